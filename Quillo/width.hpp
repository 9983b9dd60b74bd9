// Cell widths of characters: two cells for the East Asian Wide and Fullwidth code points, one
// for every other printable character, and the visible forms of control characters and raw
// bytes.
#pragma once

#include <string>

namespace quillo {

// 1 or 2: the cells of an ordinary character.
int runeWidth(char32_t r);

// The cells one character is drawn as; 0 stands for the right half of a wide character.
std::u32string runeCells(char32_t r);

} // namespace quillo
