/*
 * Classifies code points and maps their case by looking them up in sorted tables. The class tests
 * other than isSpace go through generalCategory, which indexes an array below 256 and searches
 * ranges above that, then compare the result with one category or a run of them. The case
 * functions compute ASCII directly and search caseRows for the rest. No state is kept between
 * calls.
 */
#include "libfendral/unicode.hpp"

#include <algorithm>

#include "libfendral/unicode_tables.hpp"

namespace fendral {

namespace ud = unicode_data;

namespace {

// The search finds the first range starting after c, so only the range before it can hold c. This
// needs catRanges sorted by lo and without overlaps; a c in a gap gives Cn. The stored cat is cast
// directly, so its numbering must match GenCat.
GenCat lookupCategory(char32_t c) {
    const ud::CatRange* end = ud::catRanges + ud::catRangesSize;
    const ud::CatRange* it = std::upper_bound(
        ud::catRanges, end, c, [](char32_t v, const ud::CatRange& r) { return v < r.lo; });
    if (it == ud::catRanges) return GenCat::Cn;
    --it;
    return c <= it->hi ? static_cast<GenCat>(it->cat) : GenCat::Cn;
}

const ud::CaseRow* caseRow(char32_t c) {
    const ud::CaseRow* end = ud::caseRows + ud::caseRowsSize;
    const ud::CaseRow* it = std::lower_bound(
        ud::caseRows, end, c, [](const ud::CaseRow& r, char32_t v) { return r.c < v; });
    return it != end && it->c == c ? it : nullptr;
}

// Relies on the order of the GenCat enumerators: moving one changes which categories a run such as
// Lu to Lo covers.
bool in(GenCat g, GenCat lo, GenCat hi) {
    return g >= lo && g <= hi;
}

} // namespace

GenCat generalCategory(char32_t c) {
    return c < 256 ? static_cast<GenCat>(ud::latin1Cats[c]) : lookupCategory(c);
}

bool isLetter(char32_t c) {
    return in(generalCategory(c), GenCat::Lu, GenCat::Lo);
}
bool isUpper(char32_t c) {
    return generalCategory(c) == GenCat::Lu;
}
bool isLower(char32_t c) {
    return generalCategory(c) == GenCat::Ll;
}
bool isTitle(char32_t c) {
    return generalCategory(c) == GenCat::Lt;
}
bool isMark(char32_t c) {
    return in(generalCategory(c), GenCat::Mn, GenCat::Me);
}
bool isDecimalDigit(char32_t c) {
    return generalCategory(c) == GenCat::Nd;
}
bool isNumber(char32_t c) {
    return in(generalCategory(c), GenCat::Nd, GenCat::No);
}
bool isPunct(char32_t c) {
    return in(generalCategory(c), GenCat::Pc, GenCat::Po);
}
bool isSymbol(char32_t c) {
    return in(generalCategory(c), GenCat::Sm, GenCat::So);
}
bool isControl(char32_t c) {
    return generalCategory(c) == GenCat::Cc;
}

// White_Space cuts across the categories: tab is Cc and U+00A0 is Zs, so this has its own ranges.
bool isSpace(char32_t c) {
    if (c < 256) return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0;
    const ud::Range* end = ud::spaceRanges + ud::spaceRangesSize;
    const ud::Range* it = std::upper_bound(ud::spaceRanges, end, c,
                                           [](char32_t v, const ud::Range& r) { return v < r.lo; });
    return it != ud::spaceRanges && c <= (it - 1)->hi;
}

// The run stops at So, just before Zs, so the space is admitted by hand and U+00A0 is not
// printable.
bool isPrint(char32_t c) {
    return c == ' ' || in(generalCategory(c), GenCat::Lu, GenCat::So);
}

bool isGraphic(char32_t c) {
    return in(generalCategory(c), GenCat::Lu, GenCat::Zs);
}

char32_t toUpper(char32_t c) {
    if (c < 128) return c >= 'a' && c <= 'z' ? c - 32 : c;
    const ud::CaseRow* r = caseRow(c);
    return r ? r->upper : c;
}

char32_t toLower(char32_t c) {
    if (c < 128) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const ud::CaseRow* r = caseRow(c);
    return r ? r->lower : c;
}

char32_t toTitle(char32_t c) {
    if (c < 128) return toUpper(c);
    const ud::CaseRow* r = caseRow(c);
    return r ? r->title : c;
}

char32_t foldCase(char32_t c) {
    if (c < 128) return toLower(c);
    const ud::CaseRow* r = caseRow(c);
    return r ? r->fold : c;
}

// The listed ranges are needed because joiners, direction marks and jamo are not in Mn or Me. Mc
// is left out since spacing marks take a cell.
bool zeroWidth(char32_t c) {
    if (c < 0x300) return false;
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF)
        return true;
    auto g = generalCategory(c);
    return g == GenCat::Mn || g == GenCat::Me;
}

} // namespace fendral
