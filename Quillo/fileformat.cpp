#include "Quillo/fileformat.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace quillo {

// Line.

Line::rep* Line::make(std::size_t n, bool wide, bool ascii) {
    bool isLong = n >= longLine;
    void* mem = ::operator new(sizeof(rep) + (isLong ? sizeof(std::size_t) : 0) +
                               n * (wide ? sizeof(char32_t) : 1));
    rep* p = new (mem) rep{{1}, isLong ? longLine : std::uint16_t(n), wide, ascii};
    if (isLong) std::memcpy(static_cast<void*>(p + 1), &n, sizeof n);
    return p;
}

void Line::release() noexcept {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        p_->~rep();
        ::operator delete(p_);
    }
    p_ = nullptr;
}

Line::Line(std::u32string_view s) {
    if (s.empty()) return;
    char32_t most = 0;
    for (char32_t r : s) most = std::max(most, r);
    p_ = make(s.size(), most >= 0x100, most < 0x80);
    if (p_->wide) {
        std::memcpy(const_cast<char*>(data()), s.data(), s.size() * sizeof(char32_t));
    } else {
        char* d = const_cast<char*>(data());
        for (std::size_t i = 0; i < s.size(); ++i) d[i] = static_cast<char>(s[i]);
    }
}

Line Line::narrow(std::string_view bytes) {
    return narrow(bytes, std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

Line Line::narrow(std::string_view bytes, bool ascii) {
    Line l;
    if (bytes.empty()) return l;
    l.p_ = make(bytes.size(), false, ascii);
    std::memcpy(const_cast<char*>(l.data()), bytes.data(), bytes.size());
    return l;
}

std::u32string Line::str() const {
    if (!p_) return {};
    if (p_->wide) return std::u32string(wide());
    std::size_t n = size();
    std::u32string out(n, U'\0');
    const char* d = data();
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(d[i]);
    return out;
}

bool Line::operator==(const Line& o) const {
    if (p_ == o.p_) return true;
    if (size() != o.size()) return false;
    if (isNarrow() && o.isNarrow()) return bytes() == o.bytes();
    return std::equal(begin(), end(), o.begin());
}

bool Line::operator==(std::u32string_view o) const {
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

std::u32string decodeLine(std::string_view bytes, fileFormat& format, int n) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (c == 0) format.hasNUL = true;
            out.push_back(c);
            ++i;
            continue;
        }
        utf8Char u = utf8At(bytes, i);
        if (u.len == 0) {
            out.push_back(rawBase + c);
            if (format.illegalLine == 0) format.illegalLine = n;
            ++i;
        } else if (isRaw(u.r)) {
            // A real character of the reserved range is kept as its four bytes, so that every
            // code point of the range stands for a raw byte.
            for (int k = 0; k < 4; ++k)
                out.push_back(rawBase + static_cast<unsigned char>(bytes[i + k]));
            i += 4;
        } else {
            out.push_back(u.r);
            i += u.len;
        }
    }
    return out;
}

namespace {

// The lines of bytes, which ends just after a line break or at the end of the file, into out;
// the first is line number first.
void decodeLines(std::string_view bytes, fileFormat& format, int first, Line* out) {
    std::size_t start = 0;
    int n = first;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::string_view piece =
            lf == std::string_view::npos ? bytes.substr(start) : bytes.substr(start, lf - start);
        if (format.dos && lf != std::string_view::npos) piece.remove_suffix(1);
        // Plain ASCII without NUL, the common case, is taken as it stands.
        if (std::all_of(piece.begin(), piece.end(),
                        [](char c) { return static_cast<unsigned char>(c) - 1u < 0x7Fu; })) {
            *out++ = Line::narrow(piece, true);
            ++n;
        } else {
            *out++ = Line(decodeLine(piece, format, n++));
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

} // namespace

decoded decodeFile(std::string_view bytes, std::size_t pieceBytes) {
    decoded d;
    fileFormat& format = d.format;
    std::vector<Line>& lines = d.lines;
    if (bytes.empty()) {
        lines.emplace_back();
        return d;
    }
    format.noEOL = bytes.back() != '\n';
    bool anyLF = false, allCR = true;
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        anyLF = true;
        if (at == 0 || bytes[at - 1] != '\r') {
            allCR = false;
            break;
        }
    }
    format.dos = anyLF && allCR;

    // A large file is cut at line breaks into pieces decoded side by side: making the lines
    // (an allocation each) is most of the cost of opening it.
    std::size_t pieces =
        std::clamp<std::size_t>(bytes.size() / std::max<std::size_t>(pieceBytes, 1), 1, 4);
    struct piece {
        std::string_view bytes;
        std::size_t first = 0; // index of its first line
        fileFormat format;
    };
    std::vector<piece> parts;
    std::size_t from = 0, count = 0;
    for (std::size_t k = 1; k <= pieces && from < bytes.size(); ++k) {
        std::size_t to = bytes.size();
        if (k < pieces) {
            std::size_t lf = bytes.find('\n', std::max(from, bytes.size() / pieces * k));
            if (lf == std::string_view::npos) continue;
            to = lf + 1;
        }
        piece p{bytes.substr(from, to - from), count, {}};
        p.format.dos = format.dos;
        count += std::size_t(std::count(p.bytes.begin(), p.bytes.end(), '\n'));
        if (p.bytes.back() != '\n') ++count;
        parts.push_back(p);
        from = to;
    }
    lines.resize(count);
    std::vector<std::exception_ptr> failed(parts.size());
    auto decode = [&](std::size_t k) {
        try {
            decodeLines(parts[k].bytes, parts[k].format, int(parts[k].first) + 1,
                        lines.data() + parts[k].first);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            try {
                workers.emplace_back(decode, k);
            } catch (...) {
                decode(k); // no thread to be had: this one decodes it
            }
        }
        decode(0);
    }
    for (auto& e : failed)
        if (e) std::rethrow_exception(e);
    for (auto& p : parts) {
        format.hasNUL = format.hasNUL || p.format.hasNUL;
        if (format.illegalLine == 0) format.illegalLine = p.format.illegalLine;
    }
    return d;
}

void appendLine(std::string& out, const Line& l) {
    if (l.isAscii()) {
        out += l.bytes();
        return;
    }
    for (char32_t r : l) {
        if (r < 0x80) {
            out.push_back(static_cast<char>(r));
        } else if (isRaw(r)) {
            out.push_back(static_cast<char>(r - rawBase));
        } else {
            appendUtf8(out, r);
        }
    }
}

namespace {

template <class It> std::string encodeLines(It first, It last, bool dos) {
    std::size_t size = 0;
    for (auto it = first; it != last; ++it) size += it->size() + 2;
    std::string out;
    out.reserve(size);
    for (auto it = first; it != last; ++it) {
        appendLine(out, *it);
        if (dos) out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

} // namespace

std::string encodeFile(std::span<const Line> lines, bool dos) {
    return encodeLines(lines.begin(), lines.end(), dos);
}

std::string encodeFile(const Seq<Line>& lines, bool dos, std::size_t first, std::size_t n) {
    auto from = lines.begin() + std::ptrdiff_t(first);
    return encodeLines(from, from + std::ptrdiff_t(std::min(n, lines.size() - first)), dos);
}

std::string fileFormat::notes() const {
    std::string s;
    if (noEOL) s += "[noeol]";
    if (dos) s += "[dos]";
    if (hasNUL) s += "[NUL bytes: not text?]";
    if (illegalLine > 0) s += "[ILLEGAL BYTE in line " + std::to_string(illegalLine) + "]";
    return s.empty() ? s : " " + s;
}

} // namespace quillo
