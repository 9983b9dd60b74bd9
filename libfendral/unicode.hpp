// Unicode character classes and simple case mapping from the generated tables; never the C
// library's locale-dependent classification.
#pragma once

#include <cstdint>

namespace fendral {

// General categories; Cn also for unassigned code points and values past U+10FFFF.
enum class GenCat : std::uint8_t {
    Cn,
    Lu,
    Ll,
    Lt,
    Lm,
    Lo,
    Mn,
    Mc,
    Me,
    Nd,
    Nl,
    No,
    Pc,
    Pd,
    Ps,
    Pe,
    Pi,
    Pf,
    Po,
    Sm,
    Sc,
    Sk,
    So,
    Zs,
    Zl,
    Zp,
    Cc,
    Cf,
    Cs,
    Co,
};

GenCat generalCategory(char32_t c);

bool isLetter(char32_t c);       // L
bool isUpper(char32_t c);        // Lu
bool isLower(char32_t c);        // Ll
bool isTitle(char32_t c);        // Lt
bool isMark(char32_t c);         // M
bool isDecimalDigit(char32_t c); // Nd
bool isNumber(char32_t c);       // N
bool isPunct(char32_t c);        // P
bool isSymbol(char32_t c);       // S
bool isControl(char32_t c);      // Cc
bool isSpace(char32_t c);        // the White_Space property
// Letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrint(char32_t c);
// Letters, marks, numbers, punctuation, symbols and the space separators (Zs).
bool isGraphic(char32_t c);

// Code points that a terminal draws over the cell before them (combining marks, joiners,
// direction marks, Hangul vowel and final jamo): they take no cell of their own.
bool zeroWidth(char32_t c);

// Simple (one code point to one) mappings; a code point without one maps to itself.
char32_t toUpper(char32_t c);
char32_t toLower(char32_t c);
char32_t toTitle(char32_t c);
// Simple case folding: the code point that all case variants of c fold to.
char32_t foldCase(char32_t c);

} // namespace fendral
