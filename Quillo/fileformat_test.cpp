#include "Quillo/fileformat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillo {
namespace {

std::vector<std::u32string> strs(const std::vector<Line>& ls) {
    std::vector<std::u32string> out;
    for (auto& l : ls) out.push_back(l.str());
    return out;
}

std::vector<Line> flat(const decodedChunks& d) {
    std::vector<Line> out;
    for (auto& c : d.chunks) {
        EXPECT_FALSE(c.empty());
        EXPECT_LE(c.size(), Seq<Line>::chunkMax);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

TEST(DecodeFile, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::u32string> lines;
        fileFormat format;
        std::string notes;
        std::string out; // encodeFile with the decoded dos flag
    } cases[] = {
        // clang-format off
        {"empty", "", {U""}, {}, "", "\n"},
        {"one LF", "\n", {U""}, {}, "", "\n"},
        {"two lines", "a\nb\n", {U"a", U"b"}, {}, "", "a\nb\n"},
        {"no final newline", "a\nb", {U"a", U"b"}, {.noEOL = true}, " [noeol]", "a\nb\n"},
        {"CR LF", "a\r\nb\r\n", {U"a", U"b"}, {.dos = true}, " [dos]", "a\r\nb\r\n"},
        {"CR LF without final newline", "a\r\nb", {U"a", U"b"}, {.dos = true, .noEOL = true}, " [noeol][dos]", "a\r\nb\r\n"},
        {"CR at the end of a CR LF file's last piece is text", "a\r\nb\r", {U"a", U"b\r"}, {.dos = true, .noEOL = true}, " [noeol][dos]", "a\r\nb\r\r\n"},
        {"mixed line ends are not dos", "a\r\nb\n", {U"a\r", U"b"}, {}, "", "a\r\nb\n"},
        {"an empty line ended by LF alone is not dos", "a\r\n\n", {U"a\r", U""}, {}, "", "a\r\n\n"},
        {"CR inside a line stays", "a\rb\r\n", {U"a\rb"}, {.dos = true}, " [dos]", "a\rb\r\n"},
        {"a lone CR is one line", "\r", {U"\r"}, {.noEOL = true}, " [noeol]", "\r\n"},
        {"empty lines", "\n\n\n", {U"", U"", U""}, {}, "", "\n\n\n"},
        {"UTF-8 passes", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n", {U"h\u00e9 \u20ac \U0001F600"}, {}, "", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n"},
        {"invalid byte", "\xc3\x28\n", {U"\U0010FFC3("}, {.illegalLine = 1}, " [ILLEGAL BYTE in line 1]", "\xc3\x28\n"},
        {"first illegal line counts", "ok\n\xff\n\xfe\n", {U"ok", U"\U0010FFFF", U"\U0010FFFE"}, {.illegalLine = 2}, " [ILLEGAL BYTE in line 2]", "ok\n\xff\n\xfe\n"},
        {"overlong, surrogate and cut-short forms are raw bytes", "\xc0\x80\xed\xa0\x80\xe2\x82", {U"\U0010FFC0\U0010FF80\U0010FFED\U0010FFA0\U0010FF80\U0010FFE2\U0010FF82"}, {.noEOL = true, .illegalLine = 1}, " [noeol][ILLEGAL BYTE in line 1]", "\xc0\x80\xed\xa0\x80\xe2\x82\n"},
        {"past U+10FFFF is raw", "\xf4\x90\x80\x80\n", {U"\U0010FFF4\U0010FF90\U0010FF80\U0010FF80"}, {.illegalLine = 1}, " [ILLEGAL BYTE in line 1]", "\xf4\x90\x80\x80\n"},
        {"a real reserved code point is four raw bytes, not illegal", "\xf4\x8f\xbf\xbd\n", {U"\U0010FFF4\U0010FF8F\U0010FFBF\U0010FFBD"}, {}, "", "\xf4\x8f\xbf\xbd\n"},
        {"a valid U+FFFD stays itself", "\xef\xbf\xbd\n", {U"\uFFFD"}, {}, "", "\xef\xbf\xbd\n"},
        {"NUL bytes", std::string("a\0b\n", 4), {std::u32string(U"a\0b", 3)}, {.hasNUL = true}, " [NUL bytes: not text?]", std::string("a\0b\n", 4)},
        {"all notes in order", std::string("\0\r\n\xff", 4), {std::u32string(1, 0), U"\U0010FFFF"}, {.dos = true, .noEOL = true, .hasNUL = true, .illegalLine = 2}, " [noeol][dos][NUL bytes: not text?][ILLEGAL BYTE in line 2]", std::string("\0\r\n\xff\r\n", 6)},
        // clang-format on
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decodeFile(c.in);
        EXPECT_EQ(strs(d.lines), c.lines);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.format.notes(), c.notes);
        EXPECT_EQ(encodeFile(d.lines, d.format.dos), c.out);
        // Cut into pieces decoded side by side, it is the same.
        auto cut = decodeFile(c.in, 1);
        EXPECT_EQ(strs(cut.lines), c.lines);
        EXPECT_EQ(cut.format, c.format);
        // And handed over as it is read: in two blocks cut at every byte, and a byte at a time.
        auto same = [&](fileDecoder& dec, const std::string& how) {
            SCOPED_TRACE(how);
            auto got = dec.finish();
            EXPECT_EQ(strs(flat(got)), c.lines);
            EXPECT_EQ(got.format, c.format);
            EXPECT_EQ(got.bytes, c.in.size());
            EXPECT_EQ(got.lineCount,
                      std::count(c.in.begin(), c.in.end(), '\n') + (c.format.noEOL ? 1 : 0));
        };
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            fileDecoder dec;
            dec.add(std::string_view(c.in).substr(0, at));
            dec.add(std::string_view(c.in).substr(at));
            same(dec, "cut at " + std::to_string(at));
        }
        fileDecoder dec;
        for (char ch : c.in) dec.add(std::string_view(&ch, 1));
        same(dec, "a byte at a time");
    }
}

// Lines of every form in a file read in blocks: long ones across blocks, one past what a
// store's block takes, wide ones, and enough short ones for many chunks.
TEST(FileDecoder, EveryFormOfLineInBlocks) {
    std::vector<std::string> lines = {std::string(0xFFFE, 'x'), std::string(0xFFFF, 'y'),
                                      std::string(200000, 'z'), "wide \xe2\x82\xac",
                                      "raw \xff byte"};
    for (int i = 0; i < 1500; ++i) lines.push_back("line " + std::to_string(i));
    std::string in;
    for (auto& l : lines) in += l + "\r\n";
    for (bool dos : {true, false}) {
        SCOPED_TRACE(dos ? "dos" : "one line end without CR");
        std::string file = dos ? in : in + "\n";
        fileDecoder dec;
        for (std::size_t at = 0; at < file.size(); at += 65536)
            dec.add(std::string_view(file).substr(at, 65536));
        auto d = dec.finish();
        auto got = flat(d);
        ASSERT_EQ(got.size(), lines.size() + (dos ? 0 : 1));
        EXPECT_EQ(d.format.dos, dos);
        EXPECT_EQ(d.format.illegalLine, 5);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(got[i].size(), lines[i].size() + (dos ? 0 : 1)) << i;
        EXPECT_EQ(got[3].str(), dos ? U"wide \u20ac" : U"wide \u20ac\r");
        EXPECT_EQ(encodeFile(got, dos), file);
    }
}

// Lines made in a store's blocks stay good after the store has gone, and each block goes with
// the last of its lines (a block freed early or never shows under the address checks).
TEST(LineStore, LinesOutliveTheStore) {
    std::vector<Line> kept;
    auto text = [](int i) { return std::string(100 + i % 7, char('a' + i % 26)); };
    {
        LineStore store;
        // A line dropped while its block is being filled leaves the block to the others.
        store.narrow("dropped at once", true);
        for (int i = 0; i < 60000; ++i) // more than three blocks
            kept.push_back(i % 5 ? store.narrow(text(i), true) : store.of(U"\u20ac wide"));
        kept.push_back(store.narrow(std::string(LineStore::blockBytes, 'b'), true));
    }
    EXPECT_EQ(kept.back().size(), LineStore::blockBytes); // too large for a block: its own
    kept.pop_back();
    for (std::size_t i = 0; i < kept.size(); i += 2) kept[i] = Line();
    for (std::size_t i = 1; i < kept.size(); i += 2) {
        if (i % 5)
            ASSERT_EQ(kept[i].bytes(), text(int(i))) << i;
        else
            ASSERT_EQ(kept[i].str(), U"\u20ac wide") << i;
    }
    kept.clear();
}

// Lines about the bounds of each form, made in a store and alone: the same bytes and flags
// whatever form holds them, and equal across forms.
TEST(LineStore, FormsAtTheirBounds) {
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(0x7FFF),
                          std::size_t(0x8000), LineStore::blockBytes / 16 + 1}) {
        for (bool ascii : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (ascii ? " ascii" : " latin-1"));
            std::string bytes(n, 'k');
            bytes.back() = ascii ? 'z' : '\xe9';
            LineStore store;
            Line stored = store.narrow(bytes, ascii), alone = Line::narrow(bytes);
            for (const Line* l : {&stored, &alone}) {
                EXPECT_EQ(l->size(), n);
                EXPECT_EQ(l->bytes(), bytes);
                EXPECT_TRUE(l->isNarrow());
                EXPECT_EQ(l->isAscii(), ascii);
                EXPECT_EQ((*l)[n - 1], char32_t(static_cast<unsigned char>(bytes.back())));
                Line copy = *l;
                EXPECT_TRUE(copy.same(*l));
                EXPECT_EQ(copy.bytes(), bytes);
            }
            EXPECT_TRUE(stored == alone);
            EXPECT_FALSE(stored == Line::narrow(bytes + "x"));
        }
    }
}

// A file decoded in pieces: line numbers of the notes count from the file's start, and what
// one piece notices is the file's.
TEST(DecodeFile, PiecesAreOneFile) {
    std::string in;
    for (int i = 1; i <= 1000; ++i) {
        in += "line " + std::to_string(i);
        if (i == 700 || i == 800) in += "\xff";
        if (i == 900) in += '\0';
        in += "\r\n";
    }
    in += "last";
    auto whole = decodeFile(in, std::size_t(-1));
    auto cut = decodeFile(in, in.size() / 4);
    EXPECT_EQ(whole.format,
              (fileFormat{.dos = true, .noEOL = true, .hasNUL = true, .illegalLine = 700}));
    EXPECT_EQ(cut.format, whole.format);
    EXPECT_EQ(strs(cut.lines), strs(whole.lines));
    EXPECT_EQ(cut.lines.size(), 1001u);
}

// In pieces the bytes are encodeFile's, each piece but the last of at least the piece size,
// and a failed piece ends it at once with its error.
TEST(EncodeFile, InPieces) {
    std::vector<Line> lines;
    for (int i = 0; i < 40000; ++i)
        lines.push_back(Line(U"line \u20ac " + std::u32string(i % 9, U'x')));
    lines.push_back(Line(std::u32string(300000, U'y')));
    lines.push_back(Line(std::u32string{0xD800, U'\u00e9', 0x110000, rawBase + 0xff}));
    lines.push_back(Line(U"last"));
    Seq<Line> seq(lines);
    for (bool dos : {false, true}) {
        EXPECT_EQ(encodedSize(seq, dos), encodeFile(seq, dos).size());
        std::string whole = encodeFile(seq, dos, 5, 40000);
        std::vector<std::string> got;
        ASSERT_TRUE(encodeFilePieces(seq, dos, 5, 40000, [&](std::string_view p) {
            got.emplace_back(p);
            return fendral::Status{};
        }));
        ASSERT_GE(got.size(), 3u);
        std::string joined;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i + 1 < got.size()) {
                EXPECT_GE(got[i].size(), encodePieceBytes) << i;
            }
            joined += got[i];
        }
        EXPECT_EQ(joined, whole);
    }
    int calls = 0;
    auto s = encodeFilePieces(seq, false, 0, seq.size(), [&](std::string_view) {
        ++calls;
        return fendral::fail(fendral::Errc::other, "disk full");
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "disk full");
    EXPECT_EQ(calls, 1);
}

TEST(EncodeFile, LineEndsAndCodePointsWithoutUtf8Form) {
    std::vector<Line> one{Line()};
    EXPECT_EQ(encodeFile(one, false), "\n");
    EXPECT_EQ(encodeFile(one, true), "\r\n");
    std::vector<Line> odd{Line(std::u32string{0xD800, U'x', 0x110000})};
    EXPECT_EQ(encodeFile(odd, false), "\xef\xbf\xbdx\xef\xbf\xbd\n");
    std::vector<Line> lines{Line(U"\u007f\u0080\u07ff\u0800\uffff\U00010000"), Line(U"z")};
    EXPECT_EQ(encodeFile(lines, true),
              "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\r\nz\r\n");
}

// Every byte value in every position: what is not valid UTF-8 survives a round trip.
TEST(DecodeFile, EveryByteRoundTrips) {
    std::string in;
    for (int i = 0; i < 256; ++i) {
        if (i == '\n') continue;
        in += static_cast<char>(i);
        in += "\xe2\x82";
        in += static_cast<char>(i);
        in += '\n';
    }
    auto d = decodeFile(in);
    EXPECT_FALSE(d.format.dos);
    EXPECT_EQ(d.lines.size(), 255u);
    EXPECT_EQ(encodeFile(d.lines, false), in);
}

TEST(DecodeFile, HugeLine) {
    std::string big(3 << 20, 'x');
    big[12345] = '\xff';
    big += "\r\n";
    auto d = decodeFile(big);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].size(), size_t(3 << 20));
    EXPECT_EQ(d.lines[0][12345], U'\U0010FFFF');
    EXPECT_TRUE(d.format.dos);
    EXPECT_EQ(d.format.illegalLine, 1);
    EXPECT_EQ(encodeFile(d.lines, true), big);
}

TEST(DecodeLine, UpdatesTheRecordItIsGiven) {
    fileFormat f{.illegalLine = 3};
    EXPECT_EQ(decodeLine("\x80", f, 7), U"\U0010FF80");
    EXPECT_EQ(f.illegalLine, 3);
    fileFormat g;
    EXPECT_EQ(decodeLine(std::string("\x80\0", 2), g, 7), std::u32string(U"\U0010FF80\0", 2));
    EXPECT_EQ(g.illegalLine, 7);
    EXPECT_TRUE(g.hasNUL);
}

} // namespace
} // namespace quillo
