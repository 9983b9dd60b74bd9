#include <gtest/gtest.h>

#include "Quillo/ex.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/keyscript_testutil.hpp"
#include "Quillo/substitute.hpp"
#include "libfendral/quote.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

struct exCase {
    const char* text;              // the buffer, each line ended by a line feed
    int line;                      // cursor line before, 0-based
    std::vector<const char*> cmds; // ex lines run one after the other, each one command
    const char* want;              // text after; null: unchanged
    pos cur;                       // cursor after
    const char* msg = "";
    bool err = false;
};

struct SubTest : ::testing::Test {
    scriptScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e;

    void fresh(std::string_view text, int line) {
        e = New(screen, files, nullptr);
        e->setLines(splitLines(text));
        e->cur = pos{line, 0};
    }
    void run(std::string_view cmd) {
        e->history.stepTaken = false;
        e->ex(cmd);
    }
    std::string text() const { return joinLines(e->buf.lines); }

    void runTable(std::span<const exCase> cases) {
        for (auto& c : cases) {
            std::string trace;
            for (auto* cmd : c.cmds) trace += std::string(" :") + cmd;
            SCOPED_TRACE(fendral::quoteText(c.text) + trace);
            fresh(c.text, c.line);
            for (auto* cmd : c.cmds) run(cmd);
            EXPECT_EQ(text(), c.want ? c.want : c.text);
            EXPECT_EQ(e->cur, c.cur);
            EXPECT_EQ(e->msg.text, c.msg);
            EXPECT_EQ(e->msg.error, c.err);
        }
    }
};

TEST_F(SubTest, Substitute) {
    const exCase cases[] = {
        // clang-format off
        // First match, every match, g toggles.
        {"a a\nb\n", 0, {"s/a/b/"}, "b a\nb\n", {0, 0}},
        {"a a\nb\n", 0, {"s/a/b/g"}, "b b\nb\n", {0, 0}},
        {"a a\nb\n", 0, {"s/a/b/gg"}, "b a\nb\n", {0, 0}},
        {"x\n  xa\n", 0, {"%s/a/b/"}, "x\n  xb\n", {1, 2}},
        // Counts count from the range's last line and stop at the buffer's end.
        {"x\nx\nx\nx\n", 3, {"1s/x/y/ 3"}, "y\ny\ny\nx\n", {2, 0}, "3 substitutions on 3 lines"},
        {"x\nx\nx\n", 0, {"%s/x/y/g 2"}, "x\nx\ny\n", {2, 0}},
        {"a\n", 0, {"s/a/b/ x"}, nullptr, {0, 0}, "E488: Trailing characters: x", true},
        {"a\n", 0, {"s/a/b/ 0"}, nullptr, {0, 0}, "E488: Trailing characters: 0", true},
        {"a\n", 0, {"s/a/b/c"}, nullptr, {0, 0}, "E474: Invalid argument: Quillo has no :s///c", true},
        // Nothing found.
        {"a\n", 0, {"s/zzz/y/"}, nullptr, {0, 0}, "E486: Pattern not found: zzz", true},
        {"a\n", 0, {"s/zzz/y/e"}, nullptr, {0, 0}},
        {"a\n", 0, {"s/a\\(/y/"}, nullptr, {0, 0}, "E383: Invalid search string: a\\(", true},
        // Counting only.
        {"a\nxa\na\n", 0, {"%s/a/b/n"}, nullptr, {0, 0}, "3 matches on 3 lines"},
        {"b\nxa\nb\n", 2, {"%s/a/b/n"}, nullptr, {2, 0}, "1 match on 1 line"},
        {"aa\nb\n", 1, {"%s/a/b/gn"}, nullptr, {1, 0}, "2 matches on 1 line"},
        // The count message from three substitutions on.
        {"a\na\nb\n", 0, {"%s/a/b/"}, "b\nb\nb\n", {1, 0}},
        {"a\na\na\n", 0, {"%s/a/b/"}, "b\nb\nb\n", {2, 0}, "3 substitutions on 3 lines"},
        {"one two three\n", 0, {"s/\\w\\+/\\u&/g"}, "One Two Three\n", {0, 0}, "3 substitutions on 1 line"},
        // Groups, case and line splits.
        {"hello world\n", 0, {"s/\\(\\w\\+\\) \\(\\w\\+\\)/\\2 \\1/"}, "world hello\n", {0, 0}},
        {"abc d\n", 0, {"s/.*/\\U&/"}, "ABC D\n", {0, 0}},
        {"xay\nz\n", 0, {"s/a/\\r/"}, "x\ny\nz\n", {1, 0}},
        {"a a\nb a\n", 0, {"%s/a/-\\r-/g"}, "-\n- -\n-\nb -\n-\n", {4, 0}, "3 substitutions on 2 lines"},
        {"abc\n", 0, {"s/x*/-/g"}, "-a-b-c\n", {0, 0}, "3 substitutions on 1 line"},
        // Tilde: the previous replacement, or a plain ~ when escaped.
        {"ab\n", 0, {"s/a/x/", "s/b/~y/"}, "xxy\n", {0, 0}},
        {"a\n", 0, {"s/a/\\~/"}, "~\n", {0, 0}},
        {"a\n", 0, {"s/a/~/"}, "\n", {0, 0}},
        // Repeats: :&& keeps the flags, :& and :s do not, :s g sets them, :~ like :&.
        {"aa\naa\naa\n", 0, {"s/a/b/g", "2&&"}, "bb\nbb\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/g", "2&"}, "bb\nba\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/g", "2s"}, "bb\nba\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/", "2s g"}, "ba\nbb\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/", "2~g"}, "ba\nbb\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/g", "2s/a/c/&"}, "bb\ncc\naa\n", {1, 0}},
        {"aa\naa\naa\n", 0, {"s/a/b/g", "2s/a/c/", "3&&"}, "bb\nca\nca\n", {2, 0}},
        {"aa\n", 0, {"s"}, nullptr, {0, 0}, "E35: No previous regular expression", true},
        {"aa\n", 0, {"&&"}, nullptr, {0, 0}, "E35: No previous regular expression", true},
        // Delimiters.
        {"a/b/c\n", 0, {"s#/#\\\\#g"}, "a\\b\\c\n", {0, 0}},
        {"a/b\n", 0, {"s,/,\\,,"}, "a,b\n", {0, 0}},
        {"a\n", 0, {"s|a|b|"}, nullptr, {0, 0}, "E146: Regular expressions can't be delimited by letters", true},
        {"a\n", 0, {"s\"a\"b\""}, nullptr, {0, 0}, "E146: Regular expressions can't be delimited by letters", true},
        {"a1b\n", 0, {"s/x/y/e", "s1a1b1"}, nullptr, {0, 0}, "E488: Trailing characters: 1a1b1", true},
        // A missing closing delimiter ends the part.
        {"bab\n", 0, {"s/a/c"}, "bcb\n", {0, 0}},
        {"bab\n", 0, {"s/a"}, "bb\n", {0, 0}},
        // The empty pattern is the last search, not the last :s pattern.
        {"ab\nab\n", 0, {"s/a/x/", "1", "/b/", "s//y/"}, "xb\nay\n", {1, 0}},
        {"a\n", 0, {"s//y/"}, nullptr, {0, 0}, "E35: No previous regular expression", true},
        // Flags: case, printing.
        {"A\n", 0, {"s/a/x/i"}, "x\n", {0, 0}},
        {"xa\n", 0, {"s/a/b/p"}, "xb\n", {0, 0}, "xb"},
        {"a\x01" "aa\n", 0, {"s/a/b/g#"}, "b\x01" "bb\n", {0, 0}, "b^Abb"},
        {"a\n", 0, {"s/a/b/r l"}, nullptr, {0, 0}, "E488: Trailing characters: l", true},
        // clang-format on
    };
    runTable(cases);
}

// A plain string replaced by a plain string takes a path of its own on lines of one byte a
// character; the same pattern in a group goes through the engine: both give the same text,
// cursor and message, on ASCII, Latin-1 and wide lines.
TEST_F(SubTest, PlainStringsAsTheEngineDoesThem) {
    const char* texts[] = {
        "line a quick lazy again\nno match here\naaa\n",
        "caf\xc3\xa9 a \xc3\xa9t\xc3\xa9\n\xc3\xa9\xc3\xa9\xc3\xa9\nplain\n",
        "\xe4\xb8\xad a \xe4\xb8\xad\naa\n",
    };
    const char* pats[] = {"a", "aa", "\xc3\xa9", "\xc3\xa9t", "zz", "a (x)+?", "\xe4\xb8\xad"};
    const char* reps[] = {"b", "", "XYZ", "\xc3\xa0", "\xe4\xb8\xad"};
    const char* flags[] = {"", "g", "gn", "n"};
    for (auto* t : texts)
        for (auto* p : pats)
            for (auto* r : reps)
                for (auto* f : flags) {
                    std::string plain = std::string("%s/") + p + "/" + r + "/" + f;
                    std::string grouped = std::string("%s/\\(") + p + "\\)/" + r + "/" + f;
                    SCOPED_TRACE(fendral::quoteText(t) + " " + plain);
                    fresh(t, 1);
                    run(plain);
                    std::string got = text(), msg = e->msg.text;
                    pos cur = e->cur;
                    fresh(t, 1);
                    run(grouped);
                    EXPECT_EQ(got, text());
                    EXPECT_EQ(cur, e->cur);
                    // The message repeats the pattern when nothing was found.
                    if (msg.starts_with("E486")) msg = "E486";
                    std::string want = e->msg.text.starts_with("E486") ? "E486" : e->msg.text;
                    EXPECT_EQ(msg, want);
                }
    // And one undo step takes the whole change back.
    fresh("a a\nb\na\n", 0);
    run("%s/a/xy/g");
    EXPECT_EQ(text(), "xy xy\nb\nxy\n");
    e->undoChange(1);
    EXPECT_EQ(text(), "a a\nb\na\n");
}

TEST_F(SubTest, IgnoreCaseOption) {
    fresh("A\n", 0);
    e->opt.ignoreCase = true;
    run("s/a/x/I");
    EXPECT_EQ(e->msg.text, "E486: Pattern not found: a");
    run("s/a/x/");
    EXPECT_EQ(text(), "x\n");
}

TEST_F(SubTest, StateAfterAFailure) {
    // The c flag and a bad count come after the pattern and replacement are remembered;
    // the flags are kept only when read.
    fresh("a\n", 0);
    run("s/a/x/g");
    run("s/q/y/c");
    EXPECT_EQ(e->search.pattern, "q");
    EXPECT_EQ(e->search.subPattern, "q");
    EXPECT_EQ(e->search.replacement, "y");
    EXPECT_EQ(e->search.subFlags, "g");
    run("s/r/z/e 0");
    EXPECT_EQ(e->search.subPattern, "r");
    EXPECT_EQ(e->search.subFlags, "e");
    EXPECT_EQ(text(), "x\n");
    EXPECT_EQ(e->history.undo.size(), 1u);
}

TEST_F(SubTest, TheLastSubstitutionSurvivesEdit) {
    files.files["f.txt"] = "aa\nb\n";
    fresh("a\n", 0);
    run("s/a/y/g");
    run("e! f.txt");
    ASSERT_FALSE(e->msg.error) << e->msg.text;
    run("&&");
    EXPECT_EQ(text(), "yy\nb\n");
}

TEST_F(SubTest, SplitsKeepTheIdAndUndoInOneStep) {
    fresh("xay\nz\n", 0);
    auto id = e->buf.ids[0];
    auto idZ = e->buf.ids[1];
    run("s/a/\\r\\r/");
    EXPECT_EQ(text(), "x\n\ny\nz\n");
    EXPECT_EQ(e->buf.ids[0], id);
    EXPECT_EQ(e->buf.ids[3], idZ);
    EXPECT_NE(e->buf.ids[1], e->buf.ids[2]);
    EXPECT_GT(e->buf.ids[1], idZ);
    EXPECT_EQ(e->cur, (pos{2, 0}));
    e->undoChange(1);
    EXPECT_EQ(text(), "xay\nz\n");
}

TEST(Replacement, Expand) {
    struct {
        const char* rep;
        const char* want;
    } cases[] = {
        {"[&]", "[xAbC]"},
        {"\\0|\\1|\\2|\\3|\\9", "xAbC|A|bC||"},
        {"\\u\\1\\2", "AbC"},
        {"\\l\\1\\2", "abC"},
        {"\\U\\2x\\Ey", "BCXy"},
        {"\\L\\u&", "Xabc"},
        {"\\U\\l&", "xABC"},
        {"\\u\\3\\2", "BC"}, // the one-shot waits across the empty group
        {"\\e\\E\\&\\\\", "&\\"},
        {"a\\nb\\tc", std::string("a\0b\tc", 5).c_str()},
        {"\\r", "\n"},
        {"\\U\\t\\ux", "\tX"},
        {"\\", "\\"},
        {"\\/\\q", "/q"},
        {"\\U\xc3\xa9", "\xc3\x89"},
    };
    // The line "-xAbC-", matched by x\(A\)\(bC\)\(z*\) with an unused fourth group.
    const std::u32string line = U"-xAbC-";
    const std::vector<int> m = {1, 5, 2, 3, 3, 5, 5, 5, -1, -1};
    for (auto& c : cases) {
        SCOPED_TRACE(c.rep);
        std::u32string got = expandRep(runesOf(c.rep), line, m);
        if (std::string_view(c.rep) == "a\\nb\\tc")
            EXPECT_EQ(got, std::u32string(U"a\0b\tc", 5));
        else
            EXPECT_EQ(stringOf(got), c.want);
    }
}

TEST(Replacement, Helpers) {
    EXPECT_EQ(expandTilde("a~b\\~c~\\", "XY"), "aXYb\\~cXY\\");
    EXPECT_EQ(splitRep("a\\/b\\&\\1/gi", '/'),
              (std::pair<std::string, std::string_view>{"a/b\\&\\1", "gi"}));
    for (char c : std::string("\"\\|aZ09 \t\n\v\f\r")) EXPECT_TRUE(badDelim(c)) << int(c);
    for (char c : std::string("/#,;!@~\x80\xff")) EXPECT_FALSE(badDelim(c)) << int(c);
    for (const char* t : {"&", " g", "3", "g", "\xe9"}) EXPECT_TRUE(isSubFlags(t)) << t;
    for (const char* t : {"", "/a/b/", "#a#", "\tg", "\xd7"}) EXPECT_FALSE(isSubFlags(t)) << t;
}

TEST_F(SubTest, Global) {
    const exCase cases[] = {
        // clang-format off
        {"ax\nb\ncx\nd\n", 0, {"g/x/d"}, "b\nd\n", {1, 0}},
        {"ax\nb\ncx\nd\n", 0, {"v/x/d"}, "ax\ncx\n", {1, 0}},
        {"ax\nb\ncx\nd\n", 0, {"g!/x/d"}, "ax\ncx\n", {1, 0}},
        {"ax\nb\ncx\nd\n", 0, {"v!/x/d"}, "ax\ncx\n", {1, 0}},
        {"ax\nb\ncx\nd\n", 3, {"2,3g/x/d"}, "ax\nb\nd\n", {2, 0}},
        {"ax\nb\n", 1, {"g/x/"}, nullptr, {0, 0}, "ax"},
        {"ax\nb\n", 1, {"g/zzz/d"}, nullptr, {1, 0}, "Pattern not found: zzz"},
        {"ax\nb\n", 1, {"v/./d"}, nullptr, {1, 0}, "Pattern found in every line: ."},
        {"xy\nb\nyxy\n", 0, {"g/x/s/y/z/"}, "xz\nb\nzxy\n", {2, 0}},
        {"a1\nb\na2\na3\n", 0, {"g/a/m0"}, "a3\na2\na1\nb\n", {0, 0}},
        // A count's lines are not visited again; its message is that of the last :d.
        {"x1\nx2\nb\nx3\nc\nd\n", 0, {"g/x/d 2"}, "b\nd\n", {1, 0}},
        {"x1\nx2\nb\nx3\nc\nd\ne\n", 0, {"g/x/d 3"}, "e\n", {0, 0}, "3 fewer lines"},
        {"ax\nb\n", 0, {"g/x/d 1x"}, nullptr, {0, 0}, "E488: Trailing characters: 1x", true},
        // Other line-changing commands, and :d with an address.
        {"ax\nb\ncx\nd\n", 0, {"g/x/j"}, "ax b\ncx d\n", {1, 0}},
        {"ax\nb\ncx\nd\ne\n", 0, {"g/x/.,+1d"}, "e\n", {0, 0}},
        {"ax\nb\ncx\n", 0, {"g/x/d", "u", "g/b/s/b/B/"}, "ax\nB\ncx\n", {1, 0}},
        // Lines the commands add are not visited.
        {"x\ny\n", 0, {"g/x/t$"}, "x\ny\nx\n", {2, 0}},
        {"x\ny\n", 1, {"g/x/t."}, "x\nx\ny\n", {1, 0}},
        // The cursor ends in the buffer at a first non-blank.
        {"a\n b\nax\n", 0, {"g/x/d"}, "a\n b\n", {1, 1}},
        // Errors.
        {"a\n", 0, {"g"}, nullptr, {0, 0}, "E476: Invalid command", true},
        {"a\n", 0, {"g a/d"}, nullptr, {0, 0}, "E146: Regular expressions can't be delimited by letters", true},
        {"a\n", 0, {"g//d"}, nullptr, {0, 0}, "E35: No previous regular expression", true},
        {"a\n", 0, {"g/a\\(/d"}, nullptr, {0, 0}, "E383: Invalid search string: a\\(", true},
        {"a\n", 0, {"g/a/g/b/d"}, nullptr, {0, 0}, "E147: Cannot do :global recursive", true},
        // A substitute that finds nothing on some marked lines is no failure; on none, it is.
        {"xq\nx\nxq\n", 2, {"g/x/s/q/r/"}, "xr\nx\nxr\n", {2, 0}},
        {"abc\ndef\nghi\n", 0, {"%g/^[dg]/s/h/x/"}, "abc\ndef\ngxi\n", {2, 0}},
        {"x\nx\n", 0, {"g/x/s/q/r/"}, nullptr, {1, 0}, "E486: Pattern not found: q", true},
        // Any other failure ends it; what was done stays.
        {"xq\nx\nxq\n", 2, {"g/x/s/q/r/ x"}, nullptr, {0, 0}, "E488: Trailing characters: x", true},
        // The empty pattern is the last search.
        {"ab\nb\n", 0, {"s/a/a/", "g//d"}, "b\n", {0, 0}},
        // clang-format on
    };
    runTable(cases);
}

TEST_F(SubTest, GlobalOutputAndUndo) {
    fresh("ax\nb\ncx\n", 1);
    std::vector<std::string> out;
    ASSERT_TRUE(exLine(*e, "g/x", out, false));
    EXPECT_EQ(out, (std::vector<std::string>{"ax", "cx"}));
    EXPECT_EQ(e->cur, (pos{2, 0}));
    EXPECT_EQ(e->search.pattern, "x");

    fresh("xy\nb\nxy\n", 0);
    run("g/x/s/y/z/");
    EXPECT_EQ(text(), "xz\nb\nxz\n");
    e->undoChange(1);
    EXPECT_EQ(text(), "xy\nb\nxy\n");
    EXPECT_TRUE(e->history.undo.empty());
}

// Kept lines keep their ids, marks on deleted lines go, the numbered registers take the
// deleted lines one at a time, and undo and redo take the whole :g back and forth in one step.
TEST_F(SubTest, GlobalDeleteKeepsIdsMarksRegistersAndUndoesInOneStep) {
    fresh("ax\nb\ncx\nd\n", 3);
    run("1k a");
    run("2k b");
    e->regs['1'] = Register{"old\n", true};
    const auto before = e->buf.ids;
    run("g/x/d");
    EXPECT_EQ(text(), "b\nd\n");
    EXPECT_EQ(e->buf.ids, (std::vector<std::uint64_t>{before[1], before[3]}));
    EXPECT_EQ(e->cur, (pos{1, 0}));
    EXPECT_EQ(e->lineOf(e->marks['a'].id), -1);
    EXPECT_EQ(e->lineOf(e->marks['b'].id), 0);
    EXPECT_EQ(e->regs['"'], (Register{"cx\n", true}));
    EXPECT_EQ(e->regs['1'], (Register{"cx\n", true}));
    EXPECT_EQ(e->regs['2'], (Register{"ax\n", true}));
    EXPECT_EQ(e->regs['3'], (Register{"old\n", true}));
    EXPECT_EQ(e->msg.text, "");
    run("'a");
    EXPECT_EQ(e->msg.text, "E20: Mark not set");

    e->undoChange(1);
    EXPECT_EQ(text(), "ax\nb\ncx\nd\n");
    EXPECT_EQ(e->buf.ids, before);
    EXPECT_EQ(e->cur, (pos{0, 0})); // where the first :d started
    EXPECT_TRUE(e->history.undo.empty());
    EXPECT_FALSE(e->Modified());
    e->redoChange(1);
    EXPECT_EQ(text(), "b\nd\n");
    EXPECT_EQ(e->buf.ids, (std::vector<std::uint64_t>{before[1], before[3]}));
    EXPECT_TRUE(e->Modified());

    // Deleting every line leaves one empty line with a new id.
    fresh("x\nx\n", 0);
    const std::uint64_t last = e->buf.ids.back();
    run("g/x/d");
    EXPECT_EQ(text(), "\n");
    ASSERT_EQ(e->buf.ids.size(), 1u);
    EXPECT_GT(e->buf.ids[0], last);
}

// A :d with an address runs once per marked line; without one, :g deletes in a single pass.
// Both must leave the same editor behind.
TEST_F(SubTest, GlobalDeleteMatchesOneDeleteAtATime) {
    struct deleteCase {
        const char* text;
        int line;
        const char* fast;  // :g with a :d without an address
        const char* plain; // the same with "." before the :d
    };
    const deleteCase cases[] = {
        {"ax\nb\ncx\nd\n", 0, "g/x/d", "g/x/.d"},
        {"ax\nb\ncx\nd\n", 0, "v/x/d", "v/x/.d"},
        {"ax\nb\ncx\nd\n", 0, "g!/x/d", "g!/x/.d"},
        {"ax\nb\ncx\nd\n", 3, "2,3g/x/d", "2,3g/x/.d"},
        {"a\n b\nax\n", 0, "g/x/d", "g/x/.d"},
        {"x\nx\nx\n", 1, "g/x/d", "g/x/.d"},
        {"x\n\nx\n", 1, "g/^$/d", "g/^$/.d"},
        {"x\n", 0, "g/x/delete", "g/x/.delete"},
        {"ax\nb\ncx\n", 0, "g/x/ :de!", "g/x/ :.de!"},
        // Registers: named, appended, the black hole goes to the numbered ones like any other.
        {"ax\nb\ncx\nd\n", 0, "g/x/d a", "g/x/.d a"},
        {"ax\nb\ncx\nd\n", 0, "g/x/d A", "g/x/.d A"},
        {"ax\nb\ncx\nd\n", 0, "g/x/d_", "g/x/.d_"},
        // Counts: lines a count takes are not visited again; the count stops at the end.
        {"x1\nx2\nb\nx3\nc\nd\n", 0, "g/x/d 2", "g/x/.d 2"},
        {"x1\nx2\nb\nx3\nc\nd\ne\n", 0, "g/x/d 3", "g/x/.d 3"},
        {"a\nx\nb\n", 0, "g/x/d 5", "g/x/.d 5"},
        {"x\na\nx\nb\n", 0, "g/x/d 9", "g/x/.d 9"},
        {"a\nx\nb\n", 0, "g/x/d A 3", "g/x/.d A 3"},
        // Errors stop at the first line either way.
        {"ax\nb\n", 0, "g/x/d 1x", "g/x/.d 1x"},
    };
    struct result {
        std::string text, msg;
        bool err = false;
        std::vector<std::uint64_t> ids;
        std::uint64_t nextID = 0;
        pos cur;
        std::map<char32_t, Register> regs;
        std::string clipText;
        int clipSets = 0;
        std::vector<int> markLines;
        std::string undone, redone;
        std::vector<std::uint64_t> undoneIds, redoneIds;
        pos undoneCur, redoneCur;
        bool operator==(const result&) const = default;
    };
    auto outcome = [&](const deleteCase& c, const char* cmd) {
        memClipboard clip;
        fresh(c.text, c.line);
        e->clip = &clip;
        e->regs['a'] = Register{"held", false};
        e->regs['1'] = Register{"old\n", true};
        for (int i = 0; i < int(e->buf.lines.size()); ++i)
            e->marks[char32_t('a' + i)] = mark{e->buf.ids[i], 0};
        run(cmd);
        result r;
        r.text = text(), r.msg = e->msg.text, r.err = e->msg.error, r.ids = e->buf.ids.vec(),
        r.nextID = e->buf.lastID;
        r.cur = e->cur, r.regs = e->regs, r.clipText = clip.text, r.clipSets = clip.sets;
        for (auto& [name, m] : e->marks) r.markLines.push_back(e->lineOf(m.id));
        e->undoChange(1);
        r.undone = text(), r.undoneIds = e->buf.ids.vec(), r.undoneCur = e->cur;
        e->redoChange(1);
        r.redone = text(), r.redoneIds = e->buf.ids.vec(), r.redoneCur = e->cur;
        e->clip = nullptr;
        return r;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(fendral::quoteText(c.text) + " :" + c.fast);
        result fast = outcome(c, c.fast), plain = outcome(c, c.plain);
        EXPECT_EQ(fast.text, plain.text);
        EXPECT_EQ(fast.ids, plain.ids);
        EXPECT_EQ(fast.nextID, plain.nextID);
        EXPECT_EQ(fast.cur, plain.cur);
        EXPECT_EQ(fast.msg, plain.msg);
        EXPECT_EQ(fast.err, plain.err);
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.clipText, plain.clipText);
        EXPECT_EQ(fast.clipSets, plain.clipSets);
        EXPECT_EQ(fast.markLines, plain.markLines);
        EXPECT_TRUE(fast == plain); // undo and redo as well
    }
}

TEST_F(SubTest, NormalAmpersandRepeatsWithoutFlags) {
    fresh("aa\naa\n", 0);
    e->history.stepTaken = false;
    ASSERT_TRUE(play(*e, ":s/a/b/g<CR>j&"));
    EXPECT_EQ(text(), "bb\nba\n");
}

} // namespace
} // namespace quillo
