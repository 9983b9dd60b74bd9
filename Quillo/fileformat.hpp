// Text files as the vi editor holds them: lines of code points, with the bytes that are not
// valid UTF-8 carried as reserved code points so that every file comes back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// One line of text. Lines are never changed in place: a change builds a new line, so the undo
// snapshots and the current text share every line they have in common.
class Line {
  public:
    Line() = default;
    Line(std::u32string s) : p_(std::make_shared<const std::u32string>(std::move(s))) {}
    Line(std::u32string_view s) : Line(std::u32string(s)) {}
    Line(const char32_t* s) : Line(std::u32string(s)) {}

    const std::u32string& str() const { return p_ ? *p_ : empty_; }
    operator std::u32string_view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    char32_t operator[](std::size_t i) const { return str()[i]; }
    auto begin() const { return str().begin(); }
    auto end() const { return str().end(); }
    // Both hold the very same characters (not merely equal ones).
    bool same(const Line& o) const { return p_ == o.p_; }
    bool operator==(const Line& o) const { return str() == o.str(); }

  private:
    std::shared_ptr<const std::u32string> p_;
    static inline const std::u32string empty_;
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
// does not start a valid character (stray continuation, overlong, surrogate, cut short).
struct utf8Char {
    char32_t r;
    int len;
};
utf8Char utf8At(std::string_view s, std::size_t i);
// Appends the UTF-8 form of r; a code point without one (a surrogate half, past U+10FFFF)
// becomes U+FFFD.
void appendUtf8(std::string& out, char32_t r);

struct decoded {
    std::vector<Line> lines;
    fileFormat format;
};
decoded decodeFile(std::string_view bytes);
std::u32string decodeLine(std::string_view bytes, fileFormat& format, int n);
std::string encodeFile(std::span<const Line> lines, bool dos);

} // namespace quillo
