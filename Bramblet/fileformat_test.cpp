#include "Bramblet/fileformat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace bramblet {
namespace {

format fmtOf(encoding enc, bool bom, bool crlf, bool finalNL) {
    format f;
    f.enc = enc;
    f.bom = bom;
    f.crlf = crlf;
    f.finalNL = finalNL;
    return f;
}

constexpr auto U8 = encoding::utf8;
constexpr auto PC = encoding::cp437;

TEST(FileFormat, DecodesAndSavesBack) {
    struct Case {
        std::string data, text;
        format fmt;
    };
    const Case cases[] = {
        {"", "", fmtOf(U8, false, false, false)},
        {"\n", "", fmtOf(U8, false, false, true)},
        {"abc", "abc", fmtOf(U8, false, false, false)},
        {"a\r\nb\r\n", "a\nb", fmtOf(U8, false, true, true)},
        {"a\r\nb", "a\nb", fmtOf(U8, false, true, false)},
        // Mixed line ends: the CR stays in the text.
        {"a\r\nb\n", "a\r\nb", fmtOf(U8, false, false, true)},
        // Two final line ends keep one: the text ends with an empty line.
        {"a\n\n", "a\n", fmtOf(U8, false, false, true)},
        {"\r\n\r\n", "\n", fmtOf(U8, false, true, true)},
        // A CR alone is a character, not a line end.
        {"a\rb\r", "a\rb\r", fmtOf(U8, false, false, false)},
        {"\r\r\n", "\r", fmtOf(U8, false, true, true)},
        {"\xEF\xBB\xBFh\xC3\xA9\n", "h\xC3\xA9", fmtOf(U8, true, false, true)},
        {"\xEF\xBB\xBF", "", fmtOf(U8, true, false, false)},
        // A mark before invalid UTF-8 is read as three code page 437 characters.
        {"\xEF\xBB\xBF\x80", "\xE2\x88\xA9\xE2\x95\x97\xE2\x94\x90\xC3\x87",
         fmtOf(PC, false, false, false)},
        {"\x80", "\xC3\x87", fmtOf(PC, false, false, false)},
        // Control bytes stay control characters; 7F too.
        {"\x1A\x01\x7F\xFF\x80\r\n", "\x1A\x01\x7F\xC2\xA0\xC3\x87", fmtOf(PC, false, true, true)},
        {"\xB0\xDB\xE1\n", "\xE2\x96\x91\xE2\x96\x88\xC3\x9F", fmtOf(PC, false, false, true)},
        // Truncated, overlong and surrogate sequences are not UTF-8.
        {"\xC3", "\xE2\x94\x9C", fmtOf(PC, false, false, false)},
        {"\xC0\xAF", "\xE2\x94\x94\xC2\xBB", fmtOf(PC, false, false, false)},
        {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87", fmtOf(PC, false, false, false)},
        // A real U+FFFD is valid UTF-8.
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", fmtOf(U8, false, false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        auto d = decodeFile(c.data);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.fmt, c.fmt);
        EXPECT_FALSE(d.fmt.fresh);
        EXPECT_EQ(encodeFile(d.text, d.fmt), c.data);
    }
}

TEST(FileFormat, EncodesEditedText) {
    struct Case {
        std::string text;
        format fmt;
        std::string data;
    };
    format fresh = fmtOf(U8, false, false, true);
    fresh.fresh = true;
    format freshCRLF = fresh;
    freshCRLF.crlf = true;
    const Case cases[] = {
        // A new file is saved as no bytes while it is empty, with a final line end otherwise.
        {"", fresh, ""},
        {"x", fresh, "x\n"},
        {"", freshCRLF, ""},
        {"x\ny", freshCRLF, "x\r\ny\r\n"},
        // A loaded file that was emptied keeps its final line end.
        {"", fmtOf(U8, false, false, true), "\n"},
        {"", fmtOf(U8, false, true, true), "\r\n"},
        {"", fmtOf(U8, true, false, false), "\xEF\xBB\xBF"},
        // Characters that code page 437 lacks become "?", the glyphs of control bytes included.
        {"\xC3\x87\xE2\x82\xAC", fmtOf(PC, false, false, false), "\x80?"},
        {"\xE2\x98\xBA\xE2\x8C\x82", fmtOf(PC, false, false, false), "??"},
        {"\t\x1A\x7F", fmtOf(PC, false, false, true), "\t\x1A\x7F\n"},
        {"\xC2\xA0\xCF\x80", fmtOf(PC, false, true, true), "\xFF\xE3\r\n"},
        // No mark in code page 437, whatever bom says.
        {"a", fmtOf(PC, true, false, false), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(encodeFile(c.text, c.fmt), c.data);
    }
}

TEST(FileFormat, CodePageTableRoundTrips) {
    // Every byte from 32 up, except 127, is written back as itself.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    auto d = decodeFile(all);
    EXPECT_EQ(d.fmt.enc, PC);
    EXPECT_EQ(encodeFile(d.text, d.fmt), all);
    EXPECT_EQ(cp437[1], U'\u263A');
    EXPECT_EQ(cp437[31], U'\u25BC');
    EXPECT_EQ(cp437[127], U'\u2302');
    EXPECT_EQ(cp437[128], U'\u00C7');
    EXPECT_EQ(cp437[255], U'\u00A0');
}

TEST(FileFormat, EncodesATextGivenInPiecesAsWhole) {
    // Long enough for several blocks, with line ends and characters outside ASCII on the
    // blocks' edges.
    std::string text;
    for (int i = 0; text.size() < 3 * encoder::block; ++i)
        text += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 \xE2\x94\x80\n";
    text += "end";
    format fresh;
    fresh.fresh = fresh.finalNL = true;
    for (const format& f : {fmtOf(U8, false, false, false), fmtOf(U8, true, true, true),
                            fmtOf(PC, false, true, true), fmtOf(PC, false, false, false), fresh}) {
        for (const std::string& t : {text, std::string(), std::string("a")}) {
            std::string got;
            size_t pieces = 0, most = 0;
            encoder e(f, [&](std::string_view piece) {
                got += piece;
                ++pieces;
                most = std::max(most, piece.size());
                return fendral::Status{};
            });
            // Handed over a line at a time, as the editor does.
            for (size_t at = 0; at < t.size();) {
                size_t nl = t.find('\n', at);
                size_t end = nl == std::string::npos ? t.size() : nl + 1;
                ASSERT_TRUE(e.add(std::string_view(t).substr(at, end - at)));
                at = end;
            }
            ASSERT_TRUE(e.finish(t.empty()));
            EXPECT_EQ(got, encodeFile(t, f));
            EXPECT_LE(most, encoder::block + 3);
            if (t.size() > encoder::block) {
                EXPECT_GE(pieces, 3u);
            }
        }
    }
    // The first failure of put ends the text.
    int calls = 0;
    encoder e(format{}, [&](std::string_view) {
        ++calls;
        return fendral::Status(fendral::fail(fendral::Errc::other, "no space left on device"));
    });
    auto st = e.add(text);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no space left on device");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace bramblet
