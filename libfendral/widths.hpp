// Cell widths of characters for the editors' screens.
#pragma once

namespace fendral {

// True for the code points whose East Asian Width is Wide or Fullwidth (Unicode 15.1): they take
// two cells.
bool isWide(char32_t c);

// The number of ranges in the table.
int wideRangeCount();

} // namespace fendral
