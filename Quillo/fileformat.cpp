/*
 * Turns the bytes of a text file into lines and back, and manages the packed storage the lines
 * live in. decodeFile cuts a large file at line breaks and gives each piece to its own
 * fileDecoder, which makes lines in its own LineStore; finish then joins the pieces, decides about
 * CR for the whole file and adds a last line without LF. Encoding passes the lines through
 * appendLine, which undoes the raw-byte mapping of decodeLine. Holder counts, in a line's header
 * or at the start of its block, let lines outlive the decoder that made them.
 */
#include "Quillo/fileformat.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <thread>

#include "libfendral/platform.hpp"

namespace quillo {

// Line.

Line::rep* Line::make(std::size_t n, bool wide, bool ascii, void* mem) {
    // A length of 65,535 or more does not fit the header's count, so n then holds longLine as a
    // mark and the true length follows the header. storedBit records that the memory came from a
    // block, which release needs to know.
    bool isLong = n >= longLine;
    std::uint8_t bits = (ascii ? asciiBit : 0) | (mem ? storedBit : 0);
    if (!mem) mem = ::operator new(repBytes(n, wide));
    // The count starts at one for the caller, who must put the pointer into a Line without calling
    // hold.
    rep* p = new (mem) rep{{1}, isLong ? longLine : std::uint16_t(n), wide, bits};
    if (isLong) std::memcpy(static_cast<void*>(p + 1), &n, sizeof n);
    return p;
}

void Line::hold() const noexcept {
    switch (w_ & formBits) {
    case inlineForm:
        return;
    case storedForm:
        LineStore::hold(data());
        return;
    default:
        // Relaxed order is enough, because the line being copied already keeps the memory alive.
        // The empty line is the zero word and has nothing to count.
        if (w_) p()->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

void Line::release() noexcept {
    switch (w_ & formBits) {
    case inlineForm:
        break;
    case storedForm:
        LineStore::drop(data());
        break;
    default:
        // Holders of a line with a header are counted in the header, and its block counts the line
        // just once, however many copies there are. The acquire and release order makes the other
        // holders' use of the memory happen before it is freed.
        if (w_ && p()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            rep* r = p();
            // Read before the header is destroyed, since the choice of how to free depends on it.
            bool stored = r->bits & storedBit;
            r->~rep();
            if (stored)
                LineStore::drop(r);
            else
                ::operator delete(r);
        }
    }
    // The zero word is the valid empty line, so releasing again does nothing.
    w_ = 0;
}

void Line::dropLast() {
    switch (w_ & formBits) {
    case inlineForm: {
        // For "ab\r" the size is 3 and n is 2: the CR sits in bits 24 to 31 of the word, which are
        // cleared, and the count in bits 2 to 4 becomes 2.
        std::size_t n = size() - 1;
        // The dropped byte is cleared, so that equal short lines stay the same words.
        w_ = (w_ & ~(std::uint64_t(0xFF) << (8 * (n + 1))) & ~std::uint64_t(0x1C)) | (n << 2);
        // An empty line must be the zero word; otherwise the form and ASCII bits would remain and
        // it would differ from other empty lines.
        if (n == 0) w_ = 0;
        return;
    }
    case storedForm:
        if (size() == 1)
            release();
        else
            w_ -= 1 << 2;
        // The count starts at bit 2, so taking off 1 << 2 shortens the line by one and leaves the
        // address alone.
        return;
    default:
        if (p()->n != longLine) {
            --p()->n;
        } else {
            // A long line stays in the long form even when it falls from 65,535 to 65,534: the
            // mark in n also tells data() to skip the stored length.
            std::size_t n = longSize() - 1;
            std::memcpy(static_cast<void*>(p() + 1), &n, sizeof n);
        }
    }
}

Line::Line(std::u32string_view s) : Line(of(s, nullptr)) {}

Line Line::inlined(std::string_view bytes, bool ascii) {
    Line l;
    if (bytes.empty()) return l;
    // The low byte holds the form, the count and the ASCII flag, and the text follows it. "ab"
    // gives 0x29, 0x61, 0x62, the word 0x626129. Unused bytes stay zero, so equal text with the
    // same flag is the same word.
    std::uint64_t w = inlineForm | (bytes.size() << 2) | (ascii ? inlineAscii : 0);
    std::memcpy(reinterpret_cast<char*>(&w) + 1, bytes.data(), bytes.size());
    l.w_ = w;
    return l;
}

Line Line::of(std::u32string_view s, LineStore* store) {
    Line l;
    if (s.empty()) return l;
    char32_t most = 0;
    // The highest code point picks the form: below U+0100 one byte each, otherwise four. A single
    // raw byte, held above U+10FF00, thus makes its whole line wide.
    for (char32_t r : s) most = std::max(most, r);
    bool wide = most >= 0x100;
    if (!wide && s.size() <= inlineMax) {
        char b[inlineMax];
        for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<char>(s[i]);
        return inlined(std::string_view(b, s.size()), most < 0x80);
    }
    // take gives null for a line too large for a block, and make then allocates it alone.
    rep* r =
        make(s.size(), wide, most < 0x80, store ? store->take(repBytes(s.size(), wide)) : nullptr);
    l.w_ = reinterpret_cast<std::uintptr_t>(r);
    char* d = const_cast<char*>(l.data());
    if (wide) {
        std::memcpy(d, s.data(), s.size() * sizeof(char32_t));
    } else {
        for (std::size_t i = 0; i < s.size(); ++i) d[i] = static_cast<char>(s[i]);
    }
    return l;
}

Line Line::narrow(std::string_view bytes) {
    return narrow(bytes, std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

Line Line::narrow(std::string_view bytes, bool ascii) {
    return narrow(bytes, ascii, nullptr);
}

Line Line::narrow(std::string_view bytes, bool ascii, LineStore* store) {
    if (bytes.size() <= inlineMax) return inlined(bytes, ascii);
    Line l;
    // The stored form has no room for an ASCII flag and isAscii answers true for it, so other text
    // must not get here.
    if (store && ascii && bytes.size() <= storedMax) {
        // Only the bytes, at an address that fits the word's 47 bits (every user address
        // does on the systems this runs on; any other takes the form with a header).
        if (void* mem = store->take(bytes.size(), 1);
            mem && (reinterpret_cast<std::uintptr_t>(mem) >> (64 - storedShift)) == 0) {
            std::memcpy(mem, bytes.data(), bytes.size());
            l.w_ = (std::uint64_t(reinterpret_cast<std::uintptr_t>(mem)) << storedShift) |
                   (bytes.size() << 2) | storedForm;
            return l;
        } else if (mem) {
            // take has already counted this memory as a line, so the count must be given back. The
            // bytes stay unused in the block, and the line gets a header below.
            LineStore::drop(mem);
        }
    }
    // Taken also for text that is not all ASCII and for lines longer than storedMax; these may
    // still lie in a block, with a header before their bytes.
    rep* r = make(bytes.size(), false, ascii,
                  store ? store->take(repBytes(bytes.size(), false)) : nullptr);
    l.w_ = reinterpret_cast<std::uintptr_t>(r);
    std::memcpy(const_cast<char*>(l.data()), bytes.data(), bytes.size());
    return l;
}

// LineStore. A block starts with its count of lines still held, biased by a large number
// while the store fills it, so that lines dropped meanwhile never bring it to zero.

namespace {

struct blockHead {
    std::atomic<std::size_t> live;
};
// The bias stands for the store itself. It is far above any real number of lines, so the count
// cannot reach zero before leave() takes it off.
constexpr std::size_t blockBias = std::size_t(1) << 62;
// Lines start after the head at offset 8, which is also the alignment a line's header is given.
constexpr std::size_t headBytes = 8;
static_assert(sizeof(blockHead) <= headBytes);

} // namespace

void* LineStore::take(std::size_t bytes, std::size_t align) {
    // The limit is 128 KiB. It also bounds the space left unused at the end of a block when the
    // next line does not fit.
    if (bytes > blockBytes / 16) return nullptr;
    // Rounds up to a multiple of align, which must be a power of two: from 13 with align 8 the
    // line starts at 16, with align 1 at 13.
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (!block_ || at + bytes > blockBytes) {
        leave();
        // The block is aligned to its own size, because headOf finds the head by masking a line's
        // address.
        block_ = static_cast<char*>(::operator new(blockBytes, std::align_val_t(blockBytes)));
        // The first block of a text may be all it needs; from the second on it is a large one.
        if (blocks_++ > 0) fendral::AdviseLargePages(block_, blockBytes);
        new (block_) blockHead{{blockBias}};
        at = headBytes;
    }
    void* p = block_ + at;
    used_ = at + bytes;
    // Lines are counted here without touching the shared counter; leave() settles the sum once.
    ++made_;
    return p;
}

void LineStore::leave() noexcept {
    if (!block_) return;
    // Replaces the bias by the lines made. After three lines and one drop the counter is the bias
    // less 1; taking off the bias less 3 leaves 2. Had all three gone, it would equal n and the
    // block is freed here.
    std::size_t n = blockBias - made_;
    auto* head = reinterpret_cast<blockHead*>(block_);
    if (head->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        head->~blockHead();
        ::operator delete(block_, std::align_val_t(blockBytes));
    }
    // take sees the null pointer and starts a new block, so used_ needs no reset.
    block_ = nullptr;
    made_ = 0;
}

namespace {

blockHead* headOf(const void* line) {
    // Clears the low 21 bits, the offset within a 2 MiB block. This works for an address anywhere
    // inside the block, be it a header or plain bytes.
    return reinterpret_cast<blockHead*>(reinterpret_cast<std::uintptr_t>(line) &
                                        ~std::uintptr_t(LineStore::blockBytes - 1));
}

} // namespace

void LineStore::hold(const void* line) noexcept {
    headOf(line)->live.fetch_add(1, std::memory_order_relaxed);
}

void LineStore::drop(const void* line) noexcept {
    auto* head = headOf(line);
    auto* block = reinterpret_cast<char*>(head);
    // Reaches zero only after the store has left the block, since the bias is in the count until
    // then. The last drop may come from another thread than the one that filled it.
    if (head->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        head->~blockHead();
        ::operator delete(block, std::align_val_t(blockBytes));
    }
}

std::u32string Line::str() const {
    if (!w_) return {};
    if (!isNarrow()) return std::u32string(wide());
    std::size_t n = size();
    std::u32string out(n, U'\0');
    const char* d = data();
    // The cast keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9 and is not sign-extended.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(d[i]);
    return out;
}

bool Line::operator==(const Line& o) const {
    // Equal words settle it at once, but different words may still hold equal text, in other
    // memory or another form. Two narrow lines compare as bytes; a wide one is compared by code
    // point.
    if (w_ == o.w_) return true;
    if (size() != o.size()) return false;
    if (isNarrow() && o.isNarrow()) return bytes() == o.bytes();
    return std::equal(begin(), end(), o.begin());
}

bool Line::operator==(std::u32string_view o) const {
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

std::u32string decodeLine(std::string_view bytes, fileFormat& format, int n) {
    std::u32string out;
    // Enough for every case, as a code point never comes from less than one byte.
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
            // A lone 0xC3 becomes 0x10FFC3. Only this one byte is passed over, so decoding picks
            // up again at the very next one.
            out.push_back(rawBase + c);
            // Only the first such line is kept. Characters of the reserved range below are valid
            // UTF-8 and do not count as illegal.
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

// Plain ASCII without NUL, the common case, which is taken as it stands.
bool plainAscii(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // Taking 1 from a zero byte sets its high bit, while a byte such as 0x41 becomes 0x40. The
        // borrow of a zero byte may disturb the bytes above it, but by then the answer is already
        // false.
        if ((w | ((w - ones) & ~w)) & highs) return false; // a high bit, or a zero byte
    }
    // The rest goes byte by byte in one comparison: 0 wraps to a huge number and 0x80 gives 0x7F,
    // both refused, while 0x7F gives 0x7E and passes.
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) - 1u >= 0x7Fu) return false;
    return true;
}

} // namespace

void fileDecoder::add(std::string_view bytes) {
    if (bytes.empty()) return;
    bytes_ += bytes.size();
    std::size_t start = 0;
    // The carry never holds an LF. After "ab\ncd" it is "cd", and a following "e\n" completes the
    // line "cde".
    if (!carry_.empty()) {
        std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            carry_ += bytes;
            return;
        }
        carry_.append(bytes.substr(0, lf));
        // The line is made before the carry is cleared, because its text is a view of the carry.
        line(carry_, true);
        carry_.clear();
        start = lf + 1;
    }
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            carry_.assign(bytes.substr(start));
            return;
        }
        line(bytes.substr(start, lf - start), true);
        start = lf + 1;
    }
}

void fileDecoder::line(std::string_view text, bool ended) {
    if (ended) {
        anyLF_ = true;
        // One LF without a CR before it rules out a dos file, and then the CRs of all the other
        // lines stay as text.
        if (text.empty() || text.back() != '\r') allCR_ = false;
    }
    // Counted before decoding, so line numbers start at 1 within this part.
    ++count_;
    Line l = plainAscii(text) ? store_.narrow(text, true)
                              : store_.of(decodeLine(text, format_, int(count_)));
    // A full chunk is never grown; the next line opens a new one with its room reserved.
    if (chunks_.empty() || chunks_.back().size() == Seq<Line>::chunkMax) {
        chunks_.emplace_back();
        chunks_.back().reserve(Seq<Line>::chunkMax);
    }
    chunks_.back().push_back(std::move(l));
}

decodedChunks fileDecoder::finish(std::span<fileDecoder> parts) {
    decodedChunks d;
    fileFormat& format = d.format;
    bool anyLF = false, allCR = true;
    std::size_t before = 0;
    // The first pass only gathers, since whether CRs are dropped depends on every part. parts must
    // not be empty.
    for (auto& p : parts) {
        anyLF = anyLF || p.anyLF_;
        allCR = allCR && p.allCR_;
        format.hasNUL = format.hasNUL || p.format_.hasNUL;
        if (format.illegalLine == 0 && p.format_.illegalLine > 0)
            format.illegalLine = int(before) + p.format_.illegalLine;
        before += p.count_;
        d.bytes += p.bytes_;
    }
    format.dos = anyLF && allCR;
    // Every line so far was ended by LF; only the last part may hold a line without one.
    for (auto& p : parts) {
        // Every line here ends in CR, so none is empty, and the chunks are its sole holder, as
        // dropLast requires.
        if (format.dos)
            for (auto& c : p.chunks_)
                for (auto& l : c) l.dropLast();
        std::move(p.chunks_.begin(), p.chunks_.end(), std::back_inserter(d.chunks));
        p.chunks_.clear();
    }
    fileDecoder& last = parts.back();
    // This line comes after the CRs were dropped, so a CR at its end stays: "a\r\nb\r" gives "a"
    // and "b\r" in a dos file.
    if (!last.carry_.empty()) {
        format.noEOL = true;
        std::size_t n = last.count_;
        last.line(last.carry_, false);
        if (format.illegalLine == 0 && last.format_.illegalLine > int(n))
            format.illegalLine = int(before) + 1;
        format.hasNUL = format.hasNUL || last.format_.hasNUL;
        // The chunks of this part were cleared above, so the back one holds just this line.
        d.chunks.push_back(std::move(last.chunks_.back()));
        last.chunks_.clear();
        last.carry_.clear();
    }
    d.lineCount = before + (format.noEOL ? 1 : 0);
    // An empty file still yields one empty line, while lineCount stays 0.
    if (d.chunks.empty()) d.chunks.push_back({Line()});
    return d;
}

decoded decodeFile(std::string_view bytes, std::size_t pieceBytes) {
    // A large file is cut at line breaks into pieces decoded side by side: making the lines
    // is most of the cost of opening it.
    std::size_t pieces =
        std::clamp<std::size_t>(bytes.size() / std::max<std::size_t>(pieceBytes, 1), 1, 4);
    std::vector<std::string_view> cuts;
    std::size_t from = 0;
    // Each cut but the last ends just after an LF, so only the last part can be left with an
    // unended line, as finish needs. A 20 MiB file with pieces of 8 MiB is cut into two.
    for (std::size_t k = 1; k <= pieces && from < bytes.size(); ++k) {
        std::size_t to = bytes.size();
        if (k < pieces) {
            // A very long line can carry from past the nominal cut, so the search starts at the
            // later of the two. Without another LF the rest falls to the last round.
            std::size_t lf = bytes.find('\n', std::max(from, bytes.size() / pieces * k));
            if (lf == std::string_view::npos) continue;
            to = lf + 1;
        }
        cuts.push_back(bytes.substr(from, to - from));
        from = to;
    }
    if (cuts.empty()) cuts.emplace_back();
    std::vector<fileDecoder> parts(cuts.size());
    // An exception leaving a thread would end the program, so each part keeps its own for the
    // caller to throw again.
    std::vector<std::exception_ptr> failed(parts.size());
    auto decode = [&](std::size_t k) {
        try {
            parts[k].add(cuts[k]);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    {
        // The threads are joined when this vector goes at the closing brace, so parts and failed
        // are complete before they are read below.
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
    // finish takes the parts in file order, whichever thread was done first.
    decodedChunks c = fileDecoder::finish(parts);
    return decoded{c.takeLines(), c.format};
}

std::vector<Line> decodedChunks::takeLines() {
    std::size_t n = 0;
    for (auto& c : chunks) n += c.size();
    std::vector<Line> out;
    out.reserve(n);
    for (auto& c : chunks) std::move(c.begin(), c.end(), std::back_inserter(out));
    chunks.clear();
    return out;
}

void appendLine(std::string& out, const Line& l) {
    // Only ASCII can be copied as it stands. Other narrow lines hold one byte a code point, which
    // is not UTF-8: U+00E9 must become 0xC3 0xA9.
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
    // Two more for CR and LF. This is only a first guess, as characters beyond ASCII take more
    // bytes.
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
    // first must not be beyond the end, or the difference wraps around. A larger n is cut to the
    // lines that are left.
    return encodeLines(from, from + std::ptrdiff_t(std::min(n, lines.size() - first)), dos);
}

fendral::Status encodeFilePieces(const Seq<Line>& lines, bool dos, std::size_t first, std::size_t n,
                                 const fendral::PutPiece& put) {
    auto it = lines.begin() + std::ptrdiff_t(first);
    auto end = it + std::ptrdiff_t(std::min(n, lines.size() - first));
    std::string out;
    out.reserve(encodePieceBytes);
    for (; it != end; ++it) {
        appendLine(out, *it);
        if (dos) out.push_back('\r');
        out.push_back('\n');
        // Checked after a whole line, so a piece ends at a line break and may exceed the limit by
        // most of a line. The buffer is reused once put returns.
        if (out.size() >= encodePieceBytes) {
            if (auto s = put(out); !s) return s;
            out.clear();
        }
    }
    // The remainder, if there is any; an empty range never calls put.
    if (!out.empty()) return put(out);
    return {};
}

std::uint64_t encodedSize(const Seq<Line>& lines, bool dos) {
    // The line breaks are counted first: "ab" and "c" as dos give 4, and their text brings it to
    // 7.
    std::uint64_t n = lines.size() * (dos ? 2 : 1);
    std::string scratch;
    for (const Line& l : lines) {
        if (l.isAscii()) {
            n += l.size();
        } else {
            // The rare other line is encoded to be measured, so that the count is appendLine's.
            scratch.clear();
            appendLine(scratch, l);
            n += scratch.size();
        }
    }
    return n;
}

std::string fileFormat::notes() const {
    std::string s;
    if (noEOL) s += "[noeol]";
    if (dos) s += "[dos]";
    if (hasNUL) s += "[NUL bytes: not text?]";
    if (illegalLine > 0) s += "[ILLEGAL BYTE in line " + std::to_string(illegalLine) + "]";
    // The leading blank lets the notes be appended directly to a message, as in " [noeol][dos]".
    return s.empty() ? s : " " + s;
}

} // namespace quillo
