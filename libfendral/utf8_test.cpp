#include "libfendral/utf8.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(Utf8, DecodeOneReplacementPerInvalidByte) {
    struct Case {
        std::string in;
        std::u32string want;
    } cases[] = {
        {"", U""},
        {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", U"a\u00e9\u20ac\U0001F600"},
        {"\x80", U"\uFFFD"},
        {"\xe2\x82", U"\uFFFD\uFFFD"},                     // truncated at the end
        {"\xe2\x82x", U"\uFFFD\uFFFDx"},                   // truncated before an ASCII byte
        {"\xc0\xaf", U"\uFFFD\uFFFD"},                     // overlong
        {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},           // overlong, three bytes
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xff\xfe", U"\uFFFD\uFFFD"},
        {"\xef\xbf\xbd", U"\uFFFD"}, // an encoded U+FFFD is itself valid
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        // Long ASCII runs are taken in blocks; the blocks must stop at a multi-byte sequence.
        {"abcdefgh\xc3\xa9ijklmnopqrstuvw\xff", U"abcdefgh\u00e9ijklmnopqrstuvw\uFFFD"},
        {"abcdefg\xe2\x82\xacxyz", U"abcdefg\u20acxyz"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8(c.in), c.want) << c.in;
}

TEST(Utf8, CutShortOnlyForAValidBeginning) {
    struct Case {
        std::string s;
        bool cutShort;
        size_t tail; // of "ab" + s
    } cases[] = {
        {"", false, 0},
        {"x", false, 0},
        {"\xc3", true, 1},
        {"\xc3\xa9", false, 0}, // whole
        {"\xe2\x82", true, 2},
        {"\xf0\x9f\x98", true, 3},
        {"\xf0\x9f\x98\x80", false, 0}, // whole
        {"\xc0", false, 0},             // cannot lead
        {"\xe0\x80", false, 0},         // overlong
        {"\xed\xa0", false, 0},         // surrogate
        {"\xf4\x90", false, 0},         // past U+10FFFF
        {"\xf5", false, 0},
        {"\xe2x", false, 0},            // broken by a plain byte
        {"\x82", false, 0},             // a continuation byte alone
        {"\xe2\x82\xac\xe2", false, 1}, // a whole character, then a lead: only the tail is cut
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8CutShort(c.s), c.cutShort) << testing::PrintToString(c.s);
        EXPECT_EQ(utf8CutTail("ab" + c.s), c.tail) << testing::PrintToString(c.s);
    }
}

TEST(Utf8, EncodeRoundTripsAndReplacesInvalid) {
    std::u32string all;
    for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) all += c;
    EXPECT_EQ(decodeUtf8(encodeUtf8(all)), all);
    EXPECT_EQ(encodeUtf8(U"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(encodeUtf8(std::u32string(1, char32_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(encodeUtf8(std::u32string(1, char32_t(0x110000))), "\xef\xbf\xbd");
}

} // namespace
} // namespace fendral
