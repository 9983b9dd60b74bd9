// The substitute command with its repeat forms, the replacement language, and the global and
// vglobal commands.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillo/editor.hpp"

namespace quillo {

// With an argument: delimiter, pattern, replacement, flags and count. Without one: the last
// substitution again, with flagsText as its flags (after the last flags when keepFlags is set).
Status substitute(Editor& e, int first, int last, int count, std::string_view argument,
                  bool keepFlags, std::string_view flagsText);
// Whether the argument of :s begins like flags rather than a delimiter.
bool isSubFlags(std::string_view text);
// Whether the byte may not delimit a pattern.
bool badDelim(char c);
// The replacement up to the first unescaped delimiter, and what follows that delimiter.
std::pair<std::string, std::string_view> splitRep(std::string_view text, char d);
// Every ~ that is not escaped becomes the previous replacement.
std::string expandTilde(std::string_view replacement, std::string_view previous);
// The text one match is replaced with; match holds code-point index pairs as groupsIn gives
// them. A line feed in the result splits the line.
std::u32string expandRep(std::u32string_view replacement, std::u32string_view line,
                         const std::vector<int>& match);

// Runs the command on every line of the range that matches (invert: does not match).
Status global(Editor& e, int first, int last, int count, std::string_view argument, bool invert,
              std::vector<std::string>& output);

} // namespace quillo
