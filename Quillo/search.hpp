// Patterns in the vi dialect, translated to the engine's syntax, and the searches over the
// buffer that the search motions, the ex addresses and the substitute and global commands use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillo/editor.hpp"
#include "libfendral/regexp/regexp.hpp"

namespace quillo {

using fendral::regexp::Regexp;

// A match of a line in code-point indexes; end is exclusive.
struct match {
    int start = 0, end = 0;
    bool operator==(const match&) const = default;
};

// The compiled pattern, or "E383: Invalid search string: " and the pattern as written.
Result<Regexp> compilePattern(std::string_view pattern, bool ignoreCase);
// The index of the ] that closes the bracket expression opening at i, or -1.
int bracketEnd(std::u32string_view codes, int i);
// The engine's text for the inside of a bracket expression.
std::string bracket(std::u32string_view codes);

// Every successive non-overlapping match of the line, left to right.
std::vector<match> matchesIn(const Regexp& re, const Line& line);
// The same with their groups: [2g] and [2g+1] are group g's start and end in code points, both
// -1 for a group that took no part.
std::vector<std::vector<int>> groupsIn(const Regexp& re, const Line& line);

struct searchFound {
    int line = 0, col = 0;
    bool found = false, wrapped = false;
};
// Scans all lines once around from the position; the starting line is visited at both ends.
searchFound searchFwd(const Editor& e, const Regexp& re, pos from);
searchFound searchBack(const Editor& e, const Regexp& re, pos from);

// The count-th match from the cursor; sets the error or wrap message itself and does not move
// the cursor.
searchFound search(Editor& e, std::string_view pattern, bool backward, int count);

} // namespace quillo
