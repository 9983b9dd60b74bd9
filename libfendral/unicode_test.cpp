/*
 * Checks the category lookup, the class tests built on it, white space and the case mappings
 * against known code points. ASCII is checked exhaustively, the rest by samples chosen near the
 * edges of ranges and on both sides of the 256 boundary where the lookup method changes.
 */
#include "libfendral/unicode.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

// U+00A0 is answered by the Latin-1 array and U+0660 by the range search. U+0378 is an unassigned
// gap, and U+110000 lies past the last code point; both must give Cn.
TEST(Unicode, Categories) {
    struct {
        char32_t c;
        GenCat want;
    } cases[] = {
        {U'A', GenCat::Lu},     {U'z', GenCat::Ll},    {U'5', GenCat::Nd},   {U' ', GenCat::Zs},
        {U'\n', GenCat::Cc},    {0x7F, GenCat::Cc},    {0x9F, GenCat::Cc},   {0xA0, GenCat::Zs},
        {U'é', GenCat::Ll},     {U'×', GenCat::Sm},    {0x0660, GenCat::Nd}, {0x01C5, GenCat::Lt},
        {0x0301, GenCat::Mn},   {0x4E00, GenCat::Lo},  {0x9FFF, GenCat::Lo}, {0xAC00, GenCat::Lo},
        {0x0378, GenCat::Cn},   {0xE000, GenCat::Co},  {0xD800, GenCat::Cs}, {0x10FFFF, GenCat::Cn},
        {0x110000, GenCat::Cn}, {0x1F600, GenCat::So}, {0x00AB, GenCat::Pi}, {0x2028, GenCat::Zl},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generalCategory(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
}

TEST(Unicode, AsciiAgreesWithTheClassicClasses) {
    for (char32_t c = 0; c < 128; ++c) {
        bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z', dig = c >= '0' && c <= '9';
        EXPECT_EQ(isUpper(c), up) << static_cast<unsigned>(c);
        EXPECT_EQ(isLower(c), low) << static_cast<unsigned>(c);
        EXPECT_EQ(isLetter(c), up || low) << static_cast<unsigned>(c);
        EXPECT_EQ(isDecimalDigit(c), dig) << static_cast<unsigned>(c);
        EXPECT_EQ(isControl(c), c < 32 || c == 127) << static_cast<unsigned>(c);
        EXPECT_EQ(isPrint(c), c >= 32 && c < 127) << static_cast<unsigned>(c);
        // Unicode splits ASCII punctuation between P and S (a plus sign is Sm), so only the two
        // together match the classic class.
        EXPECT_EQ(isPunct(c) || isSymbol(c), c > 32 && c < 127 && !up && !low && !dig)
            << static_cast<unsigned>(c);
        EXPECT_EQ(isSpace(c), c == ' ' || (c >= 9 && c <= 13)) << static_cast<unsigned>(c);
    }
}

TEST(Unicode, Space) {
    for (char32_t c : {0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(isSpace(c)) << std::hex << static_cast<unsigned>(c);
    // U+200B directly follows the space U+200A, so it catches a range that runs one too far.
    for (char32_t c : {0x200B, 0x180E, 0xFEFF, 0x2060}) EXPECT_FALSE(isSpace(c));
}

TEST(Unicode, CaseMapping) {
    EXPECT_EQ(toUpper(U'a'), U'A');
    EXPECT_EQ(toLower(U'Z'), U'z');
    EXPECT_EQ(toUpper(U'é'), U'É');
    EXPECT_EQ(toUpper(U'ß'), U'ß'); // no one-to-one mapping
    EXPECT_EQ(toUpper(U'ÿ'), 0x0178);
    // A non-ASCII code point may map into ASCII.
    EXPECT_EQ(toLower(0x0130), U'i');
    // This letter has three forms, U+01C4 upper, U+01C5 title and U+01C6 lower, so title case
    // cannot be taken from upper case.
    EXPECT_EQ(toUpper(0x01C6), 0x01C4);
    EXPECT_EQ(toTitle(0x01C6), 0x01C5);
    EXPECT_EQ(toLower(0x0410), 0x0430); // Cyrillic A
    EXPECT_EQ(toUpper(0x10428), 0x10400);
    EXPECT_EQ(foldCase(0x212A), U'k'); // Kelvin sign
    EXPECT_EQ(foldCase(U'K'), U'k');
    EXPECT_EQ(foldCase(0x03C2), 0x03C3); // final sigma
    EXPECT_EQ(foldCase(0x1E9E), U'ß');
    EXPECT_EQ(toUpper(U'1'), U'1');
    EXPECT_EQ(toLower(0x4E00), 0x4E00);
}

} // namespace
} // namespace fendral
