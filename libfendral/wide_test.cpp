#include "libfendral/wide.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(Wide, RoundTrips) {
    for (std::string s :
         {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80 x", "C:\\Users\\ann"}) {
        auto w = toUtf16(s);
        ASSERT_TRUE(w) << s;
        EXPECT_EQ(fromUtf16(*w), s);
    }
    EXPECT_EQ(*toUtf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(Wide, LoneSurrogatesSurvive) {
    std::u16string lone = {u'a', 0xD800, u'b', 0xDC01};
    std::string n = fromUtf16(lone);
    EXPECT_EQ(n, "a\xed\xa0\x80"
                 "b\xed\xb0\x81");
    EXPECT_EQ(*toUtf16(n), lone);
}

TEST(Wide, InvalidUtf8IsRefused) {
    for (std::string s :
         {"\xff", "a\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xc3(x"})
        EXPECT_FALSE(toUtf16(s)) << s;
}

TEST(Wide, ConsoleTextCarriesSplitSequences) {
    std::string carry;
    // "€" split over three writes, then "😀" over two, then invalid bytes.
    EXPECT_EQ(consoleUtf16(carry, "a\xe2"), u"a");
    EXPECT_EQ(carry, "\xe2");
    EXPECT_EQ(consoleUtf16(carry, "\x82"), u"");
    EXPECT_EQ(consoleUtf16(carry, "\xac\xf0\x9f"), u"\u20ac");
    EXPECT_EQ(consoleUtf16(carry, "\x98\x80!"), u"\U0001F600!");
    EXPECT_EQ(carry, "");
    EXPECT_EQ(consoleUtf16(carry, "x\x80\xff\xc3("), u"x\ufffd\ufffd\ufffd(");
    EXPECT_EQ(consoleUtf16(carry, "\x80\x80\x80\x80"), u"\ufffd\ufffd\ufffd\ufffd");
    EXPECT_EQ(carry, "");
}

} // namespace
} // namespace fendral
