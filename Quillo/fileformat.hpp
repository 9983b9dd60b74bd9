// Text files as the vi editor holds them: lines of code points, with the bytes that are not
// valid UTF-8 carried as reserved code points so that every file comes back byte for byte.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillo/lineseq.hpp"
#include "libfendral/io.hpp"
#include "libfendral/utf8.hpp"

namespace quillo {

class LineStore;
class fileDecoder;

// One line of text. Lines are never changed in place: a change builds a new line, so the undo
// snapshots and the current text share every line they have in common. A line whose code
// points are all below U+0100 keeps one byte for each; any other keeps four.
//
// A line is one word, in one of three forms told by its two low bits: a pointer to a header
// with a count of holders and the code points after it (00; 0 is the empty line); up to seven
// bytes held in the word itself (01); or an ASCII line of a file read, its bytes alone in a
// LineStore block, the word holding their address and count (10) and the block counting the
// holders. A text of short lines thus costs a word a line, and a file's lines little more
// than its bytes.
class Line {
  public:
    Line() = default;
    Line(std::u32string_view s);
    Line(const std::u32string& s) : Line(std::u32string_view(s)) {}
    Line(const char32_t* s) : Line(std::u32string_view(s)) {}
    // A line of the code points U+0000 .. U+00FF given one byte each; ascii when the caller
    // already knows that every byte is below 0x80.
    static Line narrow(std::string_view bytes);
    static Line narrow(std::string_view bytes, bool ascii);
    Line(const Line& o) noexcept : w_(o.w_) { hold(); }
    Line(Line&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
    Line& operator=(Line o) noexcept {
        std::swap(w_, o.w_);
        return *this;
    }
    ~Line() { release(); }

    std::u32string str() const;
    std::size_t size() const {
        switch (w_ & formBits) {
        case inlineForm:
            return (w_ >> 2) & 7;
        case storedForm:
            return (w_ >> 2) & storedMax;
        default:
            return w_ == 0 ? 0 : p()->n != longLine ? p()->n : longSize();
        }
    }
    bool empty() const { return w_ == 0 || size() == 0; }
    char32_t operator[](std::size_t i) const {
        if ((w_ & formBits) == 0 && p()->wide) return reinterpret_cast<const char32_t*>(data())[i];
        return static_cast<unsigned char>(data()[i]);
    }
    // The one-byte form (isNarrow) or the four-byte form of the code points.
    bool isNarrow() const { return (w_ & formBits) != 0 || w_ == 0 || !p()->wide; }
    bool isAscii() const {
        switch (w_ & formBits) {
        case inlineForm:
            return w_ & inlineAscii;
        case storedForm:
            return true;
        default:
            return w_ == 0 || (p()->bits & asciiBit);
        }
    }
    // The bytes of a narrow line; those of a short line are in the line itself, so the view
    // lasts only as long as this very object stays as it is.
    std::string_view bytes() const {
        return w_ ? std::string_view(data(), size()) : std::string_view();
    }
    std::u32string_view wide() const {
        return std::u32string_view(reinterpret_cast<const char32_t*>(data()), size());
    }

    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = char32_t;
        iterator() = default;
        iterator(const Line* l, std::size_t i) : l_(l), i_(i) {}
        char32_t operator*() const { return (*l_)[i_]; }
        char32_t operator[](difference_type n) const {
            return (*l_)[std::size_t(difference_type(i_) + n)];
        }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            auto t = *this;
            ++i_;
            return t;
        }
        iterator& operator--() {
            --i_;
            return *this;
        }
        iterator operator--(int) {
            auto t = *this;
            --i_;
            return t;
        }
        iterator& operator+=(difference_type n) {
            i_ = std::size_t(difference_type(i_) + n);
            return *this;
        }
        iterator& operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator a, difference_type n) { return a += n; }
        friend iterator operator+(difference_type n, iterator a) { return a += n; }
        friend iterator operator-(iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return difference_type(a.i_) - difference_type(b.i_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

      private:
        const Line* l_ = nullptr;
        std::size_t i_ = 0;
    };
    using const_iterator = iterator;
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    // Both hold the very same characters (not merely equal ones; two short lines of the same
    // bytes are the same).
    bool same(const Line& o) const { return w_ == o.w_; }
    bool operator==(const Line& o) const;
    bool operator==(std::u32string_view o) const;

  private:
    friend class LineStore;
    friend class fileDecoder;
    // Eight bytes for a line of fewer than longLine code points, as nearly all are; a longer
    // one has its length in a size_t after the header, and its code points after that.
    struct rep {
        std::atomic<std::uint32_t> refs;
        std::uint16_t n;
        bool wide;
        std::uint8_t bits;
    };
    static constexpr std::uint8_t asciiBit = 1, storedBit = 2; // stored: in a LineStore block
    static constexpr std::uint16_t longLine = 0xFFFF;
    static_assert(sizeof(rep) == 8 && sizeof(rep) % alignof(std::size_t) == 0);
    static_assert(alignof(rep) >= 4 && sizeof(std::uint64_t) >= sizeof(void*));
    // A short line's bytes follow the word's low byte in memory.
    static_assert(std::endian::native == std::endian::little);
    static constexpr std::uint64_t formBits = 3, inlineForm = 1, storedForm = 2;
    static constexpr std::uint64_t inlineAscii = 0x20; // bits 2..4: the count, 5: all ASCII
    static constexpr std::size_t inlineMax = 7;
    // A stored line's count takes bits 2..16, its address the 47 above them.
    static constexpr std::size_t storedMax = 0x7FFF;
    static constexpr int storedShift = 17;
    rep* p() const { return reinterpret_cast<rep*>(static_cast<std::uintptr_t>(w_)); }
    std::size_t longSize() const {
        std::size_t n;
        std::memcpy(&n, p() + 1, sizeof n);
        return n;
    }
    const char* data() const {
        switch (w_ & formBits) {
        case inlineForm:
            return reinterpret_cast<const char*>(&w_) + 1;
        case storedForm:
            return reinterpret_cast<const char*>(std::uintptr_t(w_ >> storedShift));
        default:
            return reinterpret_cast<const char*>(p() + 1) +
                   (p()->n == longLine ? sizeof(std::size_t) : 0);
        }
    }
    static std::size_t repBytes(std::size_t n, bool wide) {
        return sizeof(rep) + (n >= longLine ? sizeof(std::size_t) : 0) +
               n * (wide ? sizeof(char32_t) : 1);
    }
    // The header of a line of n code points, in memory of repBytes(n, wide) bytes (its own
    // allocation when mem is null).
    static rep* make(std::size_t n, bool wide, bool ascii, void* mem = nullptr);
    // The line of up to inlineMax bytes held in the word.
    static Line inlined(std::string_view bytes, bool ascii);
    static Line narrow(std::string_view bytes, bool ascii, LineStore* store);
    static Line of(std::u32string_view s, LineStore* store);
    // Takes off the last code point of a line held nowhere else.
    void dropLast();
    void hold() const noexcept;
    void release() noexcept;
    std::uint64_t w_ = 0;
};

// Storage shared by many lines, for a file being read: the lines come out of large blocks,
// one allocation for tens of thousands of them, which the system may back with large pages.
// A block goes when its last line does; the store's own use of a block ends with the store.
class LineStore {
  public:
    static constexpr std::size_t blockBytes = std::size_t(2) << 20;
    LineStore() = default;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;
    ~LineStore() { leave(); }
    Line narrow(std::string_view bytes, bool ascii) { return Line::narrow(bytes, ascii, this); }
    Line of(std::u32string_view s) { return Line::of(s, this); }

  private:
    friend class Line;
    // Memory for a line of the given size, at an offset of a multiple of align; null when it
    // is too large for a block.
    void* take(std::size_t bytes, std::size_t align = 8);
    void leave() noexcept;
    static void drop(const void* line) noexcept; // a line in a block has gone
    static void hold(const void* line) noexcept; // one more holder of a stored line
    char* block_ = nullptr;
    std::size_t used_ = 0, made_ = 0, blocks_ = 0;
};

// A byte that is not part of valid UTF-8 is held as rawBase plus the byte.
inline constexpr char32_t rawBase = 0x10FF00;
constexpr bool isRaw(char32_t r) {
    return r >= 0x10FF80 && r <= 0x10FFFF;
}

// What the decoder noticed about a file.
struct fileFormat {
    bool dos = false;    // at least one LF, and every LF preceded by CR
    bool noEOL = false;  // not empty, and the last byte is not LF
    bool hasNUL = false; // some line holds U+0000
    int illegalLine = 0; // first line (from 1) with a byte that is not valid UTF-8; 0 for none

    // The notes for the file message: empty, or a blank and the bracketed notes.
    std::string notes() const;
    bool operator==(const fileFormat&) const = default;
};

// The code point of valid UTF-8 at s[i] and its length in bytes; length 0 when the byte at i
// does not start a valid character (stray continuation, overlong, surrogate, cut short). The
// length is kept because each invalid byte is kept as a raw byte, which a real U+FFFD in the
// text must not be taken for.
struct utf8Char {
    char32_t r;
    int len;
};
inline utf8Char utf8At(std::string_view s, std::size_t i) {
    char32_t r;
    std::size_t n = fendral::utf8Sequence(s, i, r);
    return n == 0 ? utf8Char{0xFFFD, 0} : utf8Char{r, int(n)};
}
using fendral::appendUtf8;

struct decoded {
    std::vector<Line> lines;
    fileFormat format;
};

// A decoded file as the chunks of a line sequence (Seq::fromChunks).
struct decodedChunks {
    std::vector<std::vector<Line>> chunks; // at least one line, in chunks of at most chunkMax
    fileFormat format;
    std::uint64_t bytes = 0;     // the file's size
    std::uint64_t lineCount = 0; // its line breaks, and one for a last line without one
    // The lines in one vector, the chunks emptied.
    std::vector<Line> takeLines();
};

// Decodes a file from its bytes handed over in order, cut anywhere, so that a file need never
// be held whole: each line is made as its end arrives. A CR before LF stays on its line until
// the end, when it is known whether every line ends so (a dos file).
class fileDecoder {
  public:
    void add(std::string_view bytes);
    decodedChunks finish() { return finish(std::span<fileDecoder>(this, 1)); }
    // The parts of one file decoded apart, in order; only the last may end without LF.
    static decodedChunks finish(std::span<fileDecoder> parts);

  private:
    void line(std::string_view text, bool ended);
    LineStore store_;
    std::vector<std::vector<Line>> chunks_;
    std::string carry_; // the start of a line whose end has not arrived
    fileFormat format_; // hasNUL, and illegalLine counted from this part's first line
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;
    bool anyLF_ = false, allCR_ = true;
};
// A file of more than pieceBytes is decoded in pieces side by side.
inline constexpr std::size_t decodePieceBytes = std::size_t(8) << 20;
decoded decodeFile(std::string_view bytes, std::size_t pieceBytes = decodePieceBytes);
std::u32string decodeLine(std::string_view bytes, fileFormat& format, int n);
std::string encodeFile(std::span<const Line> lines, bool dos);
std::string encodeFile(const Seq<Line>& lines, bool dos, std::size_t first = 0,
                       std::size_t n = ~std::size_t(0));
// The bytes of the same lines handed to put in pieces of about encodePieceBytes, so that a
// large text is never made whole; put's first failure ends it and is the result.
inline constexpr std::size_t encodePieceBytes = std::size_t(256) << 10;
fendral::Status encodeFilePieces(const Seq<Line>& lines, bool dos, std::size_t first, std::size_t n,
                                 const fendral::PutPiece& put);
// The number of bytes encodeFile makes of the lines, without making them.
std::uint64_t encodedSize(const Seq<Line>& lines, bool dos);
// Appends the bytes of one line as a file holds them (raw-byte code points as their bytes).
void appendLine(std::string& out, const Line& l);

} // namespace quillo
