#include "libfendral/quote.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(QuoteText, EscapesWhatCannotBePrinted) {
    struct {
        std::string in, want;
    } cases[] = {
        {"", "\"\""},
        {"plain.txt", "\"plain.txt\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {"\x01\x1f\x7f", "\"\\x01\\x1f\\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Bytes that are not UTF-8, one escape each: stray, truncated, overlong, surrogate.
        {"\xff", "\"\\xff\""},
        {"a\xe2\x82", "\"a\\xe2\\x82\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},
        {"\xe0\x80\xa2", "\"\\xe0\\x80\\xa2\""}, // an overlong '"'
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""}, // U+FFFD written as such prints
        // Code points that do not print: C1 controls, format characters, separators, private use.
        {"\xc2\x85", "\"\\u0085\""},
        {"\xe2\x80\x8b", "\"\\u200b\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xee\x80\x80", "\"\\ue000\""},
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.want;
}

} // namespace
} // namespace fendral
