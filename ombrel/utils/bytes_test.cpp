/*
 * Checks the pure steps of the byte utilities against literal expected text: integer notation, od
 * and xxd dumps, base64 coding and the lines of a check list. Small helpers run a dump or an
 * encoding into a bufferWriter and return its contents, so that a test compares one string. Where
 * two routes must agree, as with a dump and its reversal or block-fed and whole-text decoding, one
 * serves as the measure for the other. The list tests carry a sumForm from line to line, as a
 * caller must.
 */
#include "ombrel/utils/bytes.hpp"

#include <gtest/gtest.h>

#include "ombrel/shell.hpp"

namespace ombrel {
namespace {

using namespace std::string_literals;

TEST(PrefixedInt, Notation) {
    // A lone "0" is decimal, but a 0 with more after it selects octal, which is why "010" is 8 and
    // "08" is refused. The two limits differ by one in magnitude, and one past the positive limit
    // gives no value.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"17", 17},
        {"+17", 17},
        {"-17", -17},
        {"0x10", 16},
        {"0X1f", 31},
        {"010", 8},
        {"0o17", 15},
        {"0O17", 15},
        {"0b101", 5},
        {"1_000", 1000},
        {"0x_10", 16},
        {"0_7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"08", std::nullopt},
        {"0b2", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"12k", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parsePrefixedInt(in), want) << in;
}

std::string od(std::string_view data, odSettings s) {
    bufferWriter w;
    odDump(data, s, w);
    return w.contents();
}

TEST(Od, TypeStrings) {
    // Letters follow one another without separators: c takes no size, x2 is given one and the
    // final d falls back to 4.
    auto t = odParseType("cx2d");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3u);
    EXPECT_EQ((*t)[0].kind, 'c');
    EXPECT_EQ((*t)[1].kind, 'x');
    EXPECT_EQ((*t)[1].size, 2);
    EXPECT_EQ((*t)[2].size, 4); // no size: 4
    auto letters = odParseType("oCuSdIxL");
    ASSERT_TRUE(letters);
    EXPECT_EQ((*letters)[0].size, 1);
    EXPECT_EQ((*letters)[1].size, 2);
    EXPECT_EQ((*letters)[2].size, 4);
    EXPECT_EQ((*letters)[3].size, 8);
    for (const char* bad : {"", "x3", "z", "c1", "x16"}) EXPECT_FALSE(odParseType(bad)) << bad;
}

TEST(Od, ValueFormats) {
    struct Case {
        unsigned char kind;
        int size;
        std::string bytes;
        std::string want;
    };
    // Bytes are little-endian: "\x34\x12" is 0x1234 and "\x00\x80" is 0x8000, which is -32768 as a
    // signed pair. Octal and hexadecimal are padded with zeros, decimal and c with blanks. The s
    // suffix keeps embedded zero bytes, at which a plain literal would end.
    const Case cases[] = {
        {'o', 1, "\xff", "377"},
        {'o', 2, "\x01\x00"s, "000001"},
        {'o', 4, "\xff\xff\xff\xff", "37777777777"},
        {'o', 8, std::string(8, '\xff'), "1777777777777777777777"},
        {'x', 2, "\x34\x12", "1234"},
        {'x', 8, "\x01\x00\x00\x00\x00\x00\x00\x00"s, "0000000000000001"},
        {'u', 1, "\xff", "255"},
        {'u', 2, "\x05\x00"s, "    5"},
        {'u', 8, std::string(8, '\xff'), "18446744073709551615"},
        {'d', 1, "\xff", "  -1"},
        {'d', 1, "\x80", "-128"},
        {'d', 2, "\x00\x80"s, "-32768"},
        {'d', 4, "\x07\x00\x00\x00"s, "          7"},
        {'d', 8, "\x00\x00\x00\x00\x00\x00\x00\x80"s, "-9223372036854775808"},
        {'c', 1, "a", "  a"},
        {'c', 1, "\n", " \\n"},
        {'c', 1, "\x1b", "033"},
    };
    for (const auto& c : cases) {
        odType t{c.kind, c.size};
        std::string out;
        t.format(out, reinterpret_cast<const unsigned char*>(c.bytes.data()));
        EXPECT_EQ(out, c.want) << c.kind << c.size;
        // The text must be as wide as width() says, or the columns of rows with different values
        // would not line up.
        EXPECT_EQ(static_cast<int>(out.size()), t.width()) << c.kind << c.size;
    }
}

TEST(Od, CharNames) {
    EXPECT_EQ(odChar(0), "\\0");
    EXPECT_EQ(odChar(7), "\\a");
    EXPECT_EQ(odChar(13), "\\r");
    EXPECT_EQ(odChar(' '), " ");
    EXPECT_EQ(odChar('~'), "~");
    EXPECT_EQ(odChar(127), "177");
    EXPECT_EQ(odChar(255), "377");
    EXPECT_EQ(odChar(1), "001");
}

TEST(Od, Dumps) {
    odSettings c;
    c.types = *odParseType("c");
    EXPECT_EQ(od("abc", c), "0000000   a   b   c\n0000003\n");

    EXPECT_EQ(od("", {}), "0000000\n");
    odSettings none;
    none.radix = 'n';
    EXPECT_EQ(od("", none), "");

    odSettings skip;
    // Skipping past the end leaves the final address at 5, the amount asked for, and not at the 3
    // bytes that exist.
    skip.skip = 5;
    EXPECT_EQ(od("abc", skip), "0000005\n");

    // Default type: octal words; an odd last byte is padded with a zero byte.
    EXPECT_EQ(od("abc", {}), "0000000 061141 000143\n0000003\n");

    odSettings x4;
    x4.types = *odParseType("x4");
    // The last two bytes, 05 06, are filled up with zeros to four and read as 0x00000605.
    EXPECT_EQ(od("\x01\x02\x03\x04\x05\x06", x4), "0000000 04030201 00000605\n0000006\n");
}

TEST(Od, FoldsRepeatedLines) {
    // 48 bytes are three equal rows: the first is printed, the two others become a single star,
    // and the end address is 48, octal 60.
    std::string zeros(48, '\0');
    odSettings s;
    s.types = *odParseType("x1");
    std::string row = "0000000";
    for (int i = 0; i < 16; ++i) row += " 00";
    EXPECT_EQ(od(zeros, s), row + "\n*\n0000060\n");
    s.all = true;
    std::string all = od(zeros, s);
    EXPECT_EQ(all.substr(0, row.size()), row);
    EXPECT_NE(all.find("0000020 00"), std::string::npos);
    EXPECT_NE(all.find("0000040 00"), std::string::npos);
    EXPECT_EQ(all.find('*'), std::string::npos);

    // A run is folded once, a different line ends it, and the short last line is never folded.
    std::string data = std::string(32, 'a') + std::string(16, 'b') + std::string(32, 'a') + "aaaa";
    s.all = false;
    std::string out = od(data, s);
    // The rows are a, a, b, a, a and a short one. The second a of each pair folds, giving two
    // stars; the short row starts at 80, octal 120, and the 84 bytes end at octal 124.
    EXPECT_EQ(std::count(out.begin(), out.end(), '*'), 2);
    EXPECT_NE(out.find("0000120 61 61 61 61\n0000124\n"), std::string::npos) << out;
}

TEST(Od, SeveralTypesAndRadixes) {
    odSettings s;
    s.radix = 'x';
    s.types = *odParseType("x1c");
    // The second type's row has six blanks in place of the address. A c value is three wide and an
    // x1 value two, so the columns of the two rows do not line up.
    EXPECT_EQ(od("hi", s), "000000 68 69\n         h   i\n000002\n");
    odSettings d;
    d.radix = 'd';
    d.types = *odParseType("u1");
    d.skip = 3;
    d.count = 2;
    // Addresses count from the start of the input: after 3 skipped bytes, d and e are 100 and 101,
    // and the end is 3 + 2 = 5.
    EXPECT_EQ(od("abcdefg", d), "0000003 100 101\n0000005\n");
    odSettings x;
    x.radix = 'x';
    x.types = *odParseType("x1");
    std::string out = od(std::string(17, 'z'), x);
    EXPECT_NE(out.find("\n000010 7a\n000011\n"), std::string::npos) << out;
}

std::string xxd(std::string_view data, xxdSettings s) {
    bufferWriter w;
    xxdDump(data, s, w);
    return w.contents();
}

TEST(Xxd, Dumps) {
    EXPECT_EQ(xxd("hello\n", {}), "00000000: 6865 6c6c 6f0a                           hello.\n");
    EXPECT_EQ(xxd("", {}), "");
    xxdSettings g3;
    g3.group = 3;
    g3.cols = 10;
    std::string line = xxd("0123456789", g3);
    EXPECT_EQ(line, "00000000: 303132 333435 363738 39  0123456789\n");
    xxdSettings one;
    one.group = 0;
    one.cols = 4;
    // One group of four bytes takes eight digits, so the short line is padded by four blanks
    // before the two that part off the text, which keeps the text column in place.
    EXPECT_EQ(xxd("abcdef", one), "00000000: 61626364  abcd\n00000004: 6566      ef\n");
    xxdSettings up;
    up.upper = true;
    up.seek = 0x10;
    std::string twenty(20, '\xab');
    EXPECT_EQ(xxd(twenty, up), "00000010: ABAB ABAB                                ....\n");
    xxdSettings far;
    far.seek = 100;
    EXPECT_EQ(xxd(twenty, far), "");
    xxdSettings plain;
    plain.plain = true;
    plain.cols = 30;
    std::string row;
    for (int i = 0; i < 30; ++i) row += "41";
    EXPECT_EQ(xxd(std::string(31, 'A'), plain), row + "\n41\n");
    xxdSettings len;
    len.len = 3;
    EXPECT_EQ(xxd("abcdef", len), "00000000: 6162 63                                  abc\n");
}

TEST(Xxd, ReverseRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Seven bytes in groups of three leave a short last group in a line, and 256 = 36 * 7 + 4
    // leaves a short last line too.
    for (auto s : {xxdSettings{}, xxdSettings{false, true, 7, 3, {}, 0},
                   xxdSettings{false, false, 32, 0, {}, 0}}) {
        EXPECT_EQ(xxdReverse(xxd(all, s), false), all) << s.cols << "/" << s.group;
    }
    xxdSettings p;
    p.plain = true;
    EXPECT_EQ(xxdReverse(xxd(all, p), true), all);
    // Plain mode ignores everything but digits; an odd digit is dropped.
    EXPECT_EQ(xxdReverse("61 62\n6\n3", true), "abc");
    EXPECT_EQ(xxdReverse("616", true), "a");
    // Lines without ": " are skipped; the text column is cut at the first two blanks, and only
    // the first ": " counts even when the text column holds another.
    EXPECT_EQ(xxdReverse("junk 4142\n00000000: 3a20 6566  : ef\n", false), ": ef");
}

std::string b64(std::string_view data, std::int64_t width) {
    bufferWriter w;
    base64Wrap(data, width, w);
    return w.contents();
}

TEST(Base64Tool, Wrapping) {
    EXPECT_EQ(b64("", 76), "");
    EXPECT_EQ(b64("", 0), "");
    EXPECT_EQ(b64("abc", 76), "YWJj\n");
    EXPECT_EQ(b64("abcdefgh", 4), "YWJj\nZGVm\nZ2g=\n");
    EXPECT_EQ(b64("abcdefgh", 0), "YWJjZGVmZ2g=\n");
    EXPECT_EQ(b64("abcdef", 8), "YWJjZGVm\n"); // exact multiple: no empty line
    // Lines continue across the encoder's internal blocks.
    std::string big(200000, 'x');
    // 200000 bytes make 66667 groups, or 266668 characters: 3508 lines of 76 and a last one of 60,
    // which the length check passes over.
    std::string out = b64(big, 76);
    size_t lines = 0;
    for (size_t i = 0; i < out.size();) {
        size_t nl = out.find('\n', i);
        ASSERT_NE(nl, std::string::npos);
        if (nl + 1 < out.size()) {
            EXPECT_EQ(nl - i, 76u) << "line " << lines;
        }
        i = nl + 1;
        ++lines;
    }
    auto back = base64DecodeText(out, false);
    EXPECT_FALSE(back.invalid);
    EXPECT_EQ(back.bytes, big);
}

TEST(Base64Tool, Decoding) {
    struct Case {
        std::string text;
        bool ignore;
        std::string bytes;
        bool invalid;
    };
    const Case cases[] = {
        {"YWJj\nZGVm\nZ2g=\n", false, "abcdefgh", false},
        {"YWJjZGVmZ2g", false, "abcdefgh", true},    // no padding: decoded, still invalid
        {"YWJj\r\nZGVm\r\n", false, "abc", true},    // CR ends the scan
        {"YWJj\r\nZGVm\r\n", true, "abcdef", false}, // -i skips it
        {"YWJjZ\r\n", false, "abc", true},           // cut to whole groups
        {"YW!Jj", true, "abc", false},
        {"", false, "", false},
        {"Zg==Zg==", false, "", true}, // padding inside: the fallback decode
    };
    for (const auto& c : cases) {
        auto r = base64DecodeText(c.text, c.ignore);
        EXPECT_EQ(r.bytes, c.bytes) << c.text;
        EXPECT_EQ(r.invalid, c.invalid) << c.text;
    }
}

// Fed in blocks of any size, the streaming decoder gives what the whole text decodes to: groups
// cut by line feeds or blocks, padding and garbage at any place.
TEST(Base64Tool, BlockDecoderAgreesWithWholeText) {
    const std::string texts[] = {
        "YWJj\nZGVm\nZ2g=\n",
        "YWJjZGVmZ2g",
        "YWJj\r\nZGVm\r\n",
        "YWJjZ\r\n",
        "YW!Jj",
        "",
        "Zg==Zg==",
        "Zm9v\nYmFy\nYg==\nYmF6\n",
        "Zm9vYmFy\n\n\nYmF6YQ==",
        "Zm9vYm=Fy",
        std::string(3000, 'A') + "\n" + std::string(4001, 'B') + "=",
    };
    for (const auto& t : texts)
        for (bool ignore : {false, true})
            for (size_t piece : {1, 2, 3, 5, 7, 64, 100000}) {
                bufferWriter w;
                bool ok;
                {
                    // byteOut flushes in its destructor, so it must go out of scope before
                    // w.contents() is read.
                    byteOut out(w);
                    base64Decoder d(ignore, out);
                    // A piece of 100000 gives one block for the whole text; the empty text gives
                    // no block at all, so finish() must cope alone. The long text has 1750 whole
                    // groups before its "=", standing for 5250 bytes, more than byteOut buffers.
                    for (size_t i = 0; i < t.size(); i += piece)
                        d.feed(std::string_view(t).substr(i, piece));
                    ok = d.finish();
                }
                auto whole = base64DecodeText(t, ignore);
                EXPECT_EQ(w.contents(), whole.bytes) << t << " by " << piece;
                EXPECT_EQ(ok, !whole.invalid) << t << " by " << piece;
            }
}

TEST(SumCheck, LineForms) {
    struct Case {
        std::string line;
        std::optional<std::pair<std::string, std::string>> want;
    };
    // Each as the first line of a list.
    const Case cases[] = {
        {"abc  file", {{"abc", "file"}}},
        {"abc *file", {{"abc", "file"}}},
        {"abc  *file", {{"abc", "*file"}}}, // text mode: a star begins the name
        {"abc **file", {{"abc", "*file"}}},
        {"abc file", {{"abc", "file"}}}, // one blank: the name as written
        {"abc x", {{"abc", "x"}}},
        {"abc   x", {{"abc", " x"}}},
        {"abc  ", {{"abc", " "}}}, // the mark alone is the name
        {"abc *", {{"abc", "*"}}},
        {"abc  a b", {{"abc", "a b"}}},
        {"abc  f\r", {{"abc", "f\r"}}},
        {"abc", std::nullopt},
        {"abc ", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts a list of its own; a form kept from the case before would change how
        // this line is read.
        sumForm form = sumForm::unknown;
        auto got = parseSumCheckLine(c.line, form);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->digest, c.want->first) << c.line;
        EXPECT_EQ(got->name, c.want->second) << c.line;
    }
}

TEST(SumCheck, AListKeepsTheFormOfItsFirstLine) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> names; // "-": the line is skipped
    };
    const Case cases[] = {
        {{"d a", "d  b", "d *c"}, {"a", " b", "*c"}},
        {{"d  a", "d b", "d *c"}, {"a", "-", "c"}},
        {{"d *a", "d b", "d  c"}, {"a", "-", "c"}},
        {{"d", "d a", "d  b"}, {"-", "a", " b"}}, // a skipped line sets no form
    };
    for (const auto& c : cases) {
        // Shared by the lines of one case, since the first line that parses settles the form for
        // those after it: after "d a" a second blank belongs to the name, and after "d  a" a line
        // with a single blank is skipped.
        sumForm form = sumForm::unknown;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            auto got = parseSumCheckLine(c.lines[i], form);
            EXPECT_EQ(got ? got->name : "-", c.names[i]) << c.lines[0] << " line " << i;
        }
    }
}

} // namespace
} // namespace ombrel
