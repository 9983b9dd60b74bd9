/*
 * Checks searching at three levels: the pattern translation through the matches it yields, the
 * motions through typed keys, and the ex addresses through commands. Most tests are tables whose
 * rows are traced by their input. Rows that run an editor get a fresh one, so that no remembered
 * pattern leaks between them, while the last test keeps a single editor because its steps build on
 * each other. In the motion tables a | in the text marks the cursor, both before and after.
 */
#include <gtest/gtest.h>

#include "Quillo/ex.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/keyscript_testutil.hpp"
#include "Quillo/search.hpp"
#include "libfendral/quote.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

// The matches as "start-end" pairs separated by blanks.
std::string shown(const std::vector<match>& ms) {
    std::string s;
    for (auto& m : ms) {
        // No matches give an empty string, which is how a row such as \(^a\) on "ba" says that
        // nothing may match.
        if (!s.empty()) s += ' ';
        s += std::to_string(m.start) + "-" + std::to_string(m.end);
    }
    return s;
}

TEST(Pattern, TranslationAndMatches) {
    struct {
        const char* pattern;
        const char* line;
        const char* want;
        // Set only by the rows that test the option itself or \C overriding it.
        bool ignoreCase = false;
    } cases[] = {
        // ^ anchors only at the start of a branch.
        {"^a", "aa^a", "0-1"},
        {"a^", "aa^", "1-3"},
        {"\\(^a\\)", "aba", "0-1"},
        {"\\(^a\\)", "ba", ""},
        {"x\\|^y", "yxy", "0-1 1-2"},
        {"^*", "*a*", "0-1"},
        // $ anchors at the end, before \) and before \|.
        {"a$", "aa", "1-2"},
        {"a$b", "a$b", "0-3"},
        {"\\(a$\\)", "aa", "1-2"},
        {"a$\\|b", "aba", "1-2 2-3"},
        // Repeats need something to repeat.
        {"*a", "a*a", "1-3"},
        {"a**", "aa*a", "0-3"},
        {"a\\+", "baaab", "1-4"},
        {"a\\=", "ba", "0-0 1-2"},
        {"a\\?", "ba", "0-0 1-2"},
        {"\\+", "1+2", "1-2"},
        {"\\(\\+\\)", "+", "0-1"},
        {"\\(ab\\)*", "ababx", "0-4 5-5"},
        {"\\<*", "a*", "1-2"},
        // Words, classes, plain characters.
        {"\\<is\\>", "this is", "5-7"},
        {"\\d\\+", "ab12c3", "2-4 5-6"},
        {"\\s", "a b\tc", "1-2 3-4"},
        {"\\w\\W", "a-b", "0-2"},
        {"\\t", "a\tb", "1-2"},
        {"a\\{2}", "aa a{2}", "3-7"},
        {"\\n", "an", "1-2"},
        {"&~", "a&~", "1-3"},
        {"a.c", "abc a.c", "0-3 4-7"},
        {"x\\", "x\\", "0-2"},
        {"\\/", "a/", "1-2"},
        {"(a)|{b}", "(a)|{b}", "0-7"},
        // Brackets.
        {"[]x]", "a]x", "1-2 2-3"},
        {"[^]]", "]a]", "1-2"},
        {"[a\\b]", "xa\\b", "1-2 2-3 3-4"},
        {"[[:upper:][:digit:]]", "aB1c", "1-2 2-3"},
        {"[[:foo:]]", "x[:fo]", "1-2 2-3 3-4 4-5 5-6"},
        {"[abc", "x[abc", "1-5"},
        {"[a-c]\\+", "xabcd", "1-4"},
        {"[^a-c]", "abxc", "2-3"},
        // Case.
        {"\\cfoo", "FOO", "0-3"},
        {"foo", "FOO", "0-3", true},
        {"FOO\\C", "foo FOO", "4-7", true},
        {"\\Cfoo\\c", "FOO", "0-3"},
        // Indexes count code points, not bytes.
        {"x", "\xe4\xb8\xad\xc3\xa9x", "2-3"},
        {".", "\xe4\xb8\xad", "0-1"},
        {"$", "ab", "2-2"},
        {"$", "", "0-0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " line " + c.line);
        auto re = compilePattern(c.pattern, c.ignoreCase);
        // Has to stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(re) << re.error().text();
        // The line is decoded to code points first, so x after a three-byte and a two-byte
        // character is expected at 2-3 and not at its byte offset 5.
        EXPECT_EQ(shown(matchesIn(*re, Line(runesOf(c.line)))), c.want);
    }
}

// A group left open, one closed without being opened, a reversed range and an open group with two
// branches. The message must quote the pattern as typed: a\( and not the translated a(.
TEST(Pattern, Errors) {
    for (const char* p : {"a\\(", "\\)", "[z-a]", "\\(a\\|b"}) {
        auto re = compilePattern(p, false);
        ASSERT_FALSE(re) << p;
        EXPECT_EQ(re.error().text(), std::string("E383: Invalid search string: ") + p);
    }
}

// In "[]" the ] counts as a member, hence -1. "[[:a]b:]]" skips the inner ] as part of a name and
// ends at 8, while "[[:x]" has no ":]" and ends at its first ].
TEST(Pattern, BracketEnd) {
    struct {
        std::u32string_view codes;
        int want;
    } cases[] = {
        {U"[]x]", 3}, {U"[^]]", 3}, {U"[ab", -1}, {U"[]", -1}, {U"[[:a]b:]]", 8}, {U"[[:x]", 4},
    };
    for (auto& c : cases) EXPECT_EQ(bracketEnd(c.codes, 0), c.want) << stringOf(c.codes);
    // The result is an index into the whole text, not an offset from the opening bracket.
    EXPECT_EQ(bracketEnd(U"x[a]", 1), 3);
}

// The default msg is a real expectation: such a row fails if any message is showing at the end.
struct searchCase {
    const char* start;
    const char* keys;
    const char* want;
    const char* msg = "";
    bool ignoreCase = false;
};

// The editor is declared last and so destroyed before the screen and the files it was made with.
struct SearchTest : ::testing::Test {
    scriptScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e;

    void runTable(std::span<const searchCase> cases) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string("start ") + fendral::quoteText(c.start) + " keys " +
                         fendral::quoteText(c.keys));
            // Replacing the editor drops the last pattern, which the E35 rows depend on.
            e = New(screen, files, nullptr);
            // Must precede the keys, because the option is read when a search compiles its
            // pattern.
            e->opt.ignoreCase = c.ignoreCase;
            load(*e, c.start);
            ASSERT_TRUE(play(*e, c.keys)) << "a command read past its keys";
            EXPECT_EQ(showBuffer(*e), c.want);
            EXPECT_EQ(e->msg.text, c.msg);
        }
    }
};

// These repeat the texts in search and must match them exactly. Each is named after the edge that
// was hit, so bottom belongs to forward searches.
constexpr const char* bottom = "search hit BOTTOM, continuing at TOP";
constexpr const char* top = "search hit TOP, continuing at BOTTOM";

// With five matches, 7n is cut to (7 - 1) % 5 + 1 = 2 steps: from the first x it reaches the third
// without passing the end, so no wrap message is due. In the row with :s, the substitution makes y
// the last pattern but leaves the direction backward; n then finds nothing before the cursor in z2
// y1 x, goes around and lands on y1 with the top message.
TEST_F(SearchTest, Motions) {
    const searchCase cases[] = {
        {"|ab x\nx", "/x<CR>", "ab |x\nx"},
        {"|ab x\nx", "/x<CR>n", "ab x\n|x"},
        {"|ab x\nx", "/x<CR>nn", "ab |x\nx", bottom},
        {"ab x\n|x", "/x<CR>", "ab |x\nx", bottom},
        // The only match, under the cursor: found again after going around.
        {"a|xb\nc", "/x<CR>", "a|xb\nc", bottom},
        {"a|xb", "?x<CR>", "a|xb", top},
        // Backward, and N against the last direction.
        {"x1\nx2 |y x3", "?x<CR>", "x1\n|x2 y x3"},
        {"x1\nx2 |y x3", "?x<CR>N", "x1\nx2 y |x3"},
        {"x1\nx2 |y x3", "?x<CR>NN", "|x1\nx2 y x3", bottom},
        {"|a\nx", "?x<CR>", "a\n|x", top},
        {"|x1 x2", "/x<CR>N", "|x1 x2"},
        // An empty pattern repeats the last one in the new direction.
        {"x1 |x2 x3", "/x<CR>?<CR>", "x1 |x2 x3"},
        {"x1 |x2 x3", "?x<CR>/<CR>", "x1 |x2 x3"},
        {"|ab", "/<CR>", "|ab", "E35: No previous regular expression"},
        // A cancelled line does nothing, not even remember the pattern.
        {"|ab", "/b<Esc>n", "|ab", "E35: No previous regular expression"},
        // $ stands for the last character of a non-empty line.
        {"|abc\n\ndef", "/$<CR>", "ab|c\n\ndef"},
        {"|abc\n\ndef", "/$<CR>n", "abc\n|\ndef"},
        {"|abc\n\ndef", "/$<CR>nn", "abc\n\nde|f"},
        {"abc\nd|e", "?$<CR>", "ab|c\nde"},
        // Counts: beyond the number of matches they go around again.
        {"|ax bx cx dx ex", "/x<CR>7n", "ax bx c|x dx ex"},
        {"|ax bx cx dx ex", "3/x<CR>", "ax bx c|x dx ex"},
        {"|ax bx cx dx ex", "6/x<CR>", "a|x bx cx dx ex"},
        {"ax bx cx dx e|x", "2n", "ax bx cx dx e|x", "E35: No previous regular expression"},
        {"|abc", "3/zzz<CR>", "|abc", "E486: Pattern not found: zzz"},
        {"|abc", "/zzz<CR>", "|abc", "E486: Pattern not found: zzz"},
        {"|abc", "/a\\(<CR>", "|abc", "E383: Invalid search string: a\\("},
        {"|a FOO", "/foo<CR>", "a |FOO", "", true},
        {"|a foo FOO", "/FOO\\C<CR>", "a foo |FOO", "", true},
        // A jump, exclusive under an operator.
        {"a|b\nc\nxd", "/x<CR>``", "a|b\nc\nxd"},
        {"a|bcxd", "d/x<CR>", "a|xd"},
        {"abc|xd", "d?a<CR>", "|xd"},
        // The last pattern is shared with ex; its direction is not.
        {"y2 y1 |x", "?x<CR>:s/y/z/<CR>n", "z2 |y1 x", top},
        {"|a\nb\nc", ":/c/<CR>N", "a\nb\n|c", top},
    };
    runTable(cases);
}

// Calls the scans directly with explicit positions, so the cursor plays no part. With one line,
// the first and the last visit fall on the same text, where x stands at 0 and 4.
TEST_F(SearchTest, ScansVisitTheStartingLineAtBothEnds) {
    e = New(screen, files, nullptr);
    load(*e, "|x a x");
    auto re = compilePattern("x", false);
    ASSERT_TRUE(re);
    // Nothing lies after column 4, so the second visit takes column 0 and reports the wrap.
    auto f = searchFwd(*e, *re, pos{0, 4});
    EXPECT_TRUE(f.found && f.wrapped);
    EXPECT_EQ(f.col, 0);
    // The match at the position itself is passed over in favour of the later one.
    f = searchFwd(*e, *re, pos{0, 0});
    EXPECT_TRUE(f.found && !f.wrapped);
    EXPECT_EQ(f.col, 4);
    // The second visit runs from the right, so it yields 4 and not the match at 0.
    f = searchBack(*e, *re, pos{0, 0});
    EXPECT_TRUE(f.found && f.wrapped);
    EXPECT_EQ(f.col, 4);
    // A pattern that matches nowhere must end the scan after one lap in either direction.
    auto none = compilePattern("q", false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(searchFwd(*e, *none, pos{0, 0}).found);
    EXPECT_FALSE(searchBack(*e, *none, pos{0, 0}).found);
}

// The indent of the second line gives a match a column other than 0, and the final newline adds no
// eleventh line: ?$?= from the first line answers 10.
constexpr const char* ten = "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";

TEST(SearchAddress, Table) {
    struct {
        const char* cmd;
        int line; // cursor line before, 0-based
        const char* msg;
        bool err = false;
        const char* last = ""; // the search pattern after
    } cases[] = {
        {"/e/=", 0, "3", false, "e"},
        {"/one/=", 0, "1", false, "one"},
        {"/e/+1=", 0, "4", false, "e"},
        // Without the closing delimiter the rest is the pattern.
        {"/e=", 0, "E486: Pattern not found: e=", true, "e="},
        {"?o?=", 3, "2", false, "o"},
        {"?four?=", 3, "4", false, "four"},
        {"3,/e/=", 0, "3", false, "e"},
        {"3;/e/=", 0, "5", false, "e"},
        {"/t/;/t/=", 0, "3", false, "t"},
        {"/\\/x/=", 0, "E486: Pattern not found: /x", true, "/x"},
        {"/zzz/=", 0, "E486: Pattern not found: zzz", true, "zzz"},
        {"//=", 0, "E35: No previous regular expression", true},
        {"/a\\(/=", 0, "E383: Invalid search string: a\\(", true, "a\\("},
        {"?$?=", 0, "10", false, "$"},
    };
    scriptScreen screen;
    memRecoveryFiles files;
    for (auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto e = New(screen, files, nullptr);
        e->setLines(splitLines(ten));
        e->cur = pos{c.line, 0};
        // Set beforehand so that the check after the command shows that a / address leaves the
        // direction of n alone.
        e->search.backward = true;
        e->ex(c.cmd);
        EXPECT_EQ(e->msg.text, c.msg);
        EXPECT_EQ(e->msg.error, c.err);
        // A pattern is remembered even when it fails to match or to compile; the empty one in //=
        // leaves nothing behind.
        EXPECT_EQ(e->search.pattern, c.last);
        EXPECT_TRUE(e->search.backward);
        // The = command reports a line without going there, so the cursor stays even when the
        // address matched elsewhere.
        EXPECT_EQ(e->cur, (pos{c.line, 0}));
    }
}

TEST(SearchAddress, MovesAndRanges) {
    scriptScreen screen;
    memRecoveryFiles files;
    auto e = New(screen, files, nullptr);
    e->setLines(splitLines(ten));
    e->ex("/two");
    // A bare address moves to the match itself, past the two blanks, and not to the start of the
    // line.
    EXPECT_EQ(e->cur, (pos{1, 2}));
    // Both searches start from the cursor line.
    e->ex("/i/,/i/d");
    // Only "five" goes, since both addresses find it. Had the second search started from the first
    // match, "six" would have gone too.
    EXPECT_EQ(joinLines(e->buf.lines), "one\n  two\nthree\nfour\nsix\nseven\neight\nnine\nten\n");
    EXPECT_EQ(e->cur, (pos{4, 0}));
    // Reuses i from the command before. The cursor is now on "six", which is passed over, so
    // "eight" is deleted.
    e->ex("//d");
    EXPECT_EQ(joinLines(e->buf.lines), "one\n  two\nthree\nfour\nsix\nseven\nnine\nten\n");
    // From "nine" around to "one", then on from there.
    e->ex("/o/;/e/d");
    // The first address goes around to "one"; the second, searching from there, stops at "three",
    // so the first three lines are deleted.
    EXPECT_EQ(joinLines(e->buf.lines), "four\nsix\nseven\nnine\nten\n");
}

} // namespace
} // namespace quillo
