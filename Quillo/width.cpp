#include "Quillo/width.hpp"

#include <algorithm>

#include "Quillo/fileformat.hpp"

namespace quillo {

int runeWidth(char32_t r) {
    if (r <= 0x10FF) return 1;
    auto it = std::lower_bound(wideTable.begin(), wideTable.end(), r,
                               [](const wideRange& w, char32_t c) { return w.last < c; });
    return it != wideTable.end() && it->first <= r ? 2 : 1;
}

std::u32string runeCells(char32_t r) {
    static constexpr char32_t hex[] = U"0123456789abcdef";
    auto bracketed = [&](unsigned b) {
        return std::u32string{U'<', hex[b >> 4], hex[b & 15], U'>'};
    };
    if (r < 0x20) return {U'^', char32_t(r + 64)};
    if (r == 0x7F) return U"^?";
    if (r >= 0x80 && r <= 0x9F) return bracketed(r);
    if (isRaw(r)) return bracketed(r - rawBase);
    if (runeWidth(r) == 2) return {r, 0};
    return {r};
}

} // namespace quillo
