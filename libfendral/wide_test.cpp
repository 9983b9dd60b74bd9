#include "libfendral/wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

namespace fendral {
namespace {

// A console that gives its reads in the order scripted, then the end (0 units).
struct ScriptedConsole {
    std::vector<std::u16string> reads;
    size_t next = 0;
    Result<size_t> operator()(std::span<char16_t> units) {
        if (next == reads.size()) return 0;
        const std::u16string& r = reads[next++];
        EXPECT_LE(r.size(), units.size());
        std::copy(r.begin(), r.end(), units.begin());
        return r.size();
    }
};

// Everything the reader gives with a buffer of bufSize bytes, up to the end of the input.
std::string drain(std::vector<std::u16string> reads, size_t bufSize) {
    ConsoleLineReader r;
    ScriptedConsole con{std::move(reads)};
    ConsoleLineReader::ReadUnits fn = [&](std::span<char16_t> u) { return con(u); };
    std::string got, buf(bufSize, '\0');
    for (int guard = 0; guard < 1000; ++guard) {
        auto n = r.Read(buf, fn);
        if (!n) {
            EXPECT_TRUE(n.error().is(Errc::eof)) << n.error().text();
            return got;
        }
        EXPECT_GT(*n, 0u);
        got.append(buf.data(), *n);
    }
    ADD_FAILURE() << "no end of input";
    return got;
}

TEST(ConsoleLineReader, GivesUtf8LinesEndingInLf) {
    struct {
        std::vector<std::u16string> reads;
        std::string want;
    } cases[] = {
        {{u"h\u00e9llo \u65e5\u672c\r\n"}, "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\n"},
        {{u"one\r\n", u"two\r\n"}, "one\ntwo\n"},
        // a CR LF or a surrogate pair split between two reads
        {{u"ab\r", u"\ncd\r\n"}, "ab\ncd\n"},
        {{std::u16string{u'x', 0xD83D}, std::u16string{0xDE00, u'\r', u'\n'}},
         "x\xf0\x9f\x98\x80\n"},
        // a CR that does not start a CR LF stays, also at a read's end or the input's end
        {{u"a\rb\r\n"}, "a\rb\n"},
        {{u"a\r", u"b\r\n"}, "a\rb\n"},
        {{u"a\r"}, "a\r"},
        // Ctrl+Z first in a read ends the input; elsewhere it is a character
        {{u"a\r\n", u"\x1a\r\n", u"never\r\n"}, "a\n"},
        {{u"a\x1a\r\n"}, "a\x1a\n"},
    };
    for (auto& c : cases)
        for (size_t size : {1, 3, 4096}) EXPECT_EQ(drain(c.reads, size), c.want) << size;
}

TEST(ConsoleLineReader, PassesReadErrorsOn) {
    ConsoleLineReader r;
    char buf[8];
    auto n = r.Read(buf, [](std::span<char16_t>) -> Result<size_t> {
        return fail(Errc::closed, "the handle is invalid");
    });
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().is(Errc::closed));
}

} // namespace
} // namespace fendral
