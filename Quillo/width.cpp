/*
 * Turns a character into the cells that show it, testing for control characters and raw bytes
 * first, so that only what is left is measured for width.
 */
#include "Quillo/width.hpp"

#include "Quillo/fileformat.hpp"
#include "libfendral/widths.hpp"

namespace quillo {

int runeWidth(char32_t r) {
    return fendral::isWide(r) ? 2 : 1;
}

std::u32string runeCells(char32_t r) {
    static constexpr char32_t hex[] = U"0123456789abcdef";
    auto bracketed = [&](unsigned b) {
        return std::u32string{U'<', hex[b >> 4], hex[b & 15], U'>'};
    };
    // Escape, 0x1B, becomes 0x5B and is shown as ^[.
    if (r < 0x20) return {U'^', char32_t(r + 64)};
    if (r == 0x7F) return U"^?";
    if (r >= 0x80 && r <= 0x9F) return bracketed(r);
    if (isRaw(r)) return bracketed(r - rawBase);
    if (runeWidth(r) == 2) return {r, 0};
    return {r};
}

} // namespace quillo
