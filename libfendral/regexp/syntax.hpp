// The parsed form of a pattern and the character-class helpers shared by the parser and the
// compiler. Internal to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/utf8.hpp"

namespace fendral::regexp {

constexpr char32_t maxRune = 0x10FFFF;
constexpr char32_t badRune = 0xFFFD; // what an invalid byte reads as
constexpr int maxRepeat = 1000;

using Ranges = std::vector<std::pair<char32_t, char32_t>>; // sorted, disjoint, inclusive

// Empty-width conditions, as bits.
enum : uint8_t {
    emptyBeginLine = 1,
    emptyEndLine = 2,
    emptyBeginText = 4,
    emptyEndText = 8,
    emptyWordBoundary = 16,
    emptyNoWordBoundary = 32,
};

enum class Op : uint8_t {
    emptyMatch,
    literal,   // rune
    charClass, // ranges
    anyChar,
    anyCharNotNL,
    empty, // an empty-width assertion: flags
    capture,
    concat,
    alternate,
    star,
    plus,
    quest,
    repeat, // min, max (-1: no upper bound)
};

struct Node {
    Op op = Op::emptyMatch;
    bool greedy = true;
    uint8_t flags = 0;
    char32_t rune = 0;
    int min = 0, max = 0;
    int cap = 0;
    Ranges ranges;
    std::vector<std::unique_ptr<Node>> subs;
};

struct Parsed {
    std::unique_ptr<Node> root;
    int numGroups = 0;
};

Result<Parsed> parse(std::string_view pattern);

// Class helpers.
void cleanRanges(Ranges& r);          // sort and merge
Ranges negateRanges(const Ranges& r); // complement over [0, maxRune]
void addFolded(Ranges& r, char32_t lo, char32_t hi);
char32_t foldNext(char32_t c); // the next rune of c's case-fold orbit, c itself when none

// UTF-8 decoding that reads an invalid or truncated sequence as badRune of width 1.
inline char32_t decodeRune(const unsigned char* p, const unsigned char* end, int& width) {
    width = 1;
    if (p[0] < 0x80) return p[0];
    char32_t c;
    size_t n =
        utf8Sequence(std::string_view(reinterpret_cast<const char*>(p), size_t(end - p)), 0, c);
    if (n == 0) return badRune;
    width = int(n);
    return c;
}

inline bool isWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

} // namespace fendral::regexp
