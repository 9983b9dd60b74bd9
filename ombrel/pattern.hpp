// Shell pattern matching over code points, shared by case, the trimming operators, pathname
// expansion and find. * and ? match any character, slashes and leading dots included; the
// directory walker (Shell::globPattern) handles those.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// Whether the whole name matches the whole pattern. Never exponential: one backtracking point.
bool match(std::u32string_view pattern, std::u32string_view name);
// The same on UTF-8 texts (invalid bytes match as U+FFFD).
bool matchPattern(std::string_view pattern, std::string_view name);
// The same on texts the caller knows to be ASCII, byte by byte.
bool matchAscii(std::string_view pattern, std::string_view name);
// Whether every byte is below 0x80.
bool isAscii(std::string_view s);

struct bracketMatch {
    bool matched = false;
    std::u32string_view rest; // the pattern after the closing ]
    bool ok = false;          // well formed
};
// Matches one code point against the bracket expression at the start of pattern (at its [).
bracketMatch matchBracket(std::u32string_view pattern, char32_t c);

// Whether c belongs to the named class (alnum, alpha, blank, ...); unknown names match nothing.
bool inClass(std::u32string_view name, char32_t c);

// Removes every backslash that has a byte after it, keeping that byte.
std::string unescape(std::string_view s);
// Whether the text holds an unescaped *, ? or [.
bool hasMagic(std::string_view s);

} // namespace ombrel
