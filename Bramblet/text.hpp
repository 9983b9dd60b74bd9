// The column model of the text: display columns with tabs and wide characters.
#pragma once

#include <string>
#include <utility>

namespace bramblet {

// Columns of a code point: 2 for the wide characters above U+10FF, else 1.
int runeWidth(char32_t r);
// Columns of r starting at column col: a tab reaches the next tab stop (a stop of 0 or less
// counts as 8).
int width(char32_t r, int col, int tabStop);
// The first character whose columns contain col, with its start column; past the end, the
// line's length and its width.
std::pair<int, int> colIndex(const std::u32string& line, int col, int tabStop);
// The column at which character n starts; past the end, the line's width.
int indexCol(const std::u32string& line, int n, int tabStop);
int lineWidth(const std::u32string& line, int tabStop);
// A letter, a decimal digit or "_".
bool isWord(char32_t r);

} // namespace bramblet
