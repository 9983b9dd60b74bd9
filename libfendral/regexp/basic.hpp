// Basic (and extended) regular expressions of the utilities, translated to the engine's syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral::regexp {

// The index of the "]" closing the bracket expression whose "[" is at start, or -1. A "]" right
// after the "[" (or "[^") is a member, and so is anything inside "[:", "[." or "[=" up to its
// closing ":]", ".]" or "=]".
std::ptrdiff_t BracketEnd(std::string_view pattern, std::size_t start);

// What differs between the users of one pattern syntax.
struct BasicSyntax {
    bool extended = false;         // ( ) { } | + ? are operators bare, not after a backslash
    bool bracketBackslash = false; // a backslash in a bracket expression is a member
    bool wordEdges = false;        // \< and \> are word boundaries
    std::string_view escapes = {}; // the letters whose escape passes on as the engine's (\w ...)
    const char* unmatchedBracket = ""; // the messages of the two errors
    const char* backReference = "";
};

// The pattern in the engine's syntax. A ^ anchors only at the start (of the pattern, a group or
// an alternative), a $ only at the end, a * at the start is literal; another escaped character
// stands for itself (a multi-byte character whole). Errors (kind Errc::invalid) have the
// syntax's messages: an unterminated bracket expression, a back-reference.
Result<std::string> TranslateBasic(std::string_view pattern, const BasicSyntax& syntax);

} // namespace fendral::regexp
