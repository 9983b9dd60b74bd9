#include "Quillo/fileformat.hpp"

#include <algorithm>

namespace quillo {

utf8Char utf8At(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char b0 = b(0);
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (cont(1)) return {char32_t(b0 & 0x1F) << 6 | (b(1) & 0x3F), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 needs A0..BF next (no overlong form), ED needs 80..9F (no surrogate).
        if (cont(1) && cont(2) && !(b0 == 0xE0 && b(1) < 0xA0) && !(b0 == 0xED && b(1) > 0x9F))
            return {char32_t(b0 & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (cont(1) && cont(2) && cont(3) && !(b0 == 0xF0 && b(1) < 0x90) &&
            !(b0 == 0xF4 && b(1) > 0x8F))
            return {char32_t(b0 & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 |
                        char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F),
                    4};
    }
    return {0xFFFD, 0};
}

void appendUtf8(std::string& out, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
        return;
    }
    if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | r >> 6));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | r >> 12));
        out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | r >> 18));
        out.push_back(static_cast<char>(0x80 | (r >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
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

decoded decodeFile(std::string_view bytes) {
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
    lines.reserve(std::count(bytes.begin(), bytes.end(), '\n') + 1);
    std::size_t start = 0;
    int n = 1;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::string_view piece =
            lf == std::string_view::npos ? bytes.substr(start) : bytes.substr(start, lf - start);
        if (format.dos && lf != std::string_view::npos) piece.remove_suffix(1);
        lines.emplace_back(decodeLine(piece, format, n++));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return d;
}

std::string encodeFile(std::span<const Line> lines, bool dos) {
    std::size_t size = 0;
    for (auto& l : lines) size += l.size() + 2;
    std::string out;
    out.reserve(size);
    for (auto& l : lines) {
        for (char32_t r : l) {
            if (r < 0x80) {
                out.push_back(static_cast<char>(r));
            } else if (isRaw(r)) {
                out.push_back(static_cast<char>(r - rawBase));
            } else {
                appendUtf8(out, r);
            }
        }
        if (dos) out.push_back('\r');
        out.push_back('\n');
    }
    return out;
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
