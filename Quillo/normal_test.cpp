/*
 * Plays key scripts against an Editor and compares the outcome. The tables go through runTable,
 * which loads a text with a bar at the cursor, plays the keys, then checks the buffer with its
 * cursor, the message and any listed registers. The remaining tests look at editor fields directly
 * where a table row cannot show the point, such as the dot record, the command line or a size
 * limit. The fixture's editor is null at first, so each of those tests calls New before it loads
 * any text.
 */
#include <gtest/gtest.h>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/keyscript_testutil.hpp"
#include "libfendral/quote.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

struct regWant {
    char32_t r;
    std::string text; // "<none>": getReg gives nothing
    bool linewise = false;
};

struct Case {
    const char* start; // "|" stands before the cursor's character
    const char* keys;
    const char* want;
    std::vector<regWant> regs = {};
    // The default is checked too: a row that leaves this out asserts that no message is showing
    // after its last key.
    const char* msg = "";
    options opt = {};
};

options ai() {
    options o;
    o.autoIndent = true;
    return o;
}
// A shift smaller than a tab makes indents mix tabs and spaces: 6 + 4 columns come out as a tab
// and two spaces.
options sw4() {
    options o;
    o.shiftWidth = 4;
    return o;
}
// shiftWidth keeps its default of 8, so >> takes an indent of 2 columns to 10, written as ten
// spaces.
options et4() {
    options o;
    o.expandTab = true;
    o.tabStop = 4;
    return o;
}

struct ViTest : ::testing::Test {
    scriptScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e;

    // Rows do not depend on each other. Registers, marks, undo steps and the dot record live in
    // the editor, and each row gets a new one; the screen and files are shared by the whole table.
    void runTable(std::span<const Case> cases) {
        for (auto& c : cases) {
            // Quoting keeps newlines and control characters in a row readable in the failure
            // output.
            SCOPED_TRACE(std::string("start ") + fendral::quoteText(c.start) + " keys " +
                         fendral::quoteText(c.keys));
            e = New(screen, files, nullptr);
            // Options are set before the text is loaded and the keys are played, so the whole row
            // runs under them.
            e->opt = c.opt;
            load(*e, c.start);
            // A failure here leaves runTable at once and skips the remaining rows, because a
            // script that ran out in the middle of a command has no finished state to compare.
            ASSERT_TRUE(play(*e, c.keys)) << "a command read past its keys";
            EXPECT_EQ(showBuffer(*e), c.want);
            EXPECT_EQ(e->msg.text, c.msg);
            for (auto& r : c.regs) {
                auto v = e->getReg(r.r);
                EXPECT_EQ(v.ok ? v.text : "<none>", r.text) << "register " << char(r.r);
                if (v.ok) {
                    EXPECT_EQ(v.linewise, r.linewise) << "register " << char(r.r);
                }
            }
        }
    }
};

// A motion that cannot move leaves the cursor where it is and in most rows says nothing, so equal
// start and want strings are deliberate. Motions by word stop on the last character when no
// further word exists: w on the f of a final "foo" ends on its last o. Rows with a mark that is
// unset, or whose line has been deleted, also expect a message.
TEST_F(ViTest, Motions) {
    const Case cases[] = {
        // Words.
        {"foo b|ar baz", "w", "foo bar |baz"},
        {"|foo.bar x", "w", "foo|.bar x"},
        {"|foo.bar x", "ww", "foo.|bar x"},
        {"|foo.bar x", "W", "foo.bar |x"},
        {"fo|o", "w", "fo|o"},
        {"a |foo", "w", "a fo|o"},
        {"f|oo\nbar", "w", "foo\n|bar"},
        {"f|oo\n\nbar", "w", "foo\n|\nbar"},
        {"f|oo\n\nbar", "2w", "foo\n\n|bar"},
        {"foo ba|r", "b", "foo |bar"},
        {"foo\n|bar", "b", "|foo\nbar"},
        {"foo\n\n|bar", "b", "foo\n|\nbar"},
        {"|foo", "b", "|foo"},
        {"foo.b|ar", "B", "|foo.bar"},
        {"fo|o\n\nbar", "e", "foo\n\nba|r"},
        {"|foo bar", "2e", "foo ba|r"},
        {"foo ba|r", "e", "foo ba|r"},
        {"|x.y", "E", "x.|y"},
        // Lines and columns.
        {"  ab|c", "0", "|  abc"},
        {"  ab|c", "^", "  |abc"},
        {"|   ", "^", "  | "},
        {"a|bc\nde", "$", "ab|c\nde"},
        {"a|bc\nde\nfgh", "2$", "abc\nd|e\nfgh"},
        {"|abcdef", "4|", "abc|def"},
        {"|abc", "9|", "ab|c"},
        {"a|bc", "3l", "ab|c"},
        {"ab|c", "l", "ab|c"},
        {"a|bc", "<Right><BS>", "a|bc"},
        {"ab|c", "5h", "|abc"},
        {"|abc", "h", "|abc"},
        {"a\n|b\n  c", "<CR>", "a\nb\n  |c"},
        {"a\nb\n|c", "+", "a\nb\n|c"},
        {"  a\nb\n|c", "2-", "  |a\nb\nc"},
        {"a\n|b\n  c", "2_", "a\nb\n  |c"},
        {"|a\nb\nc", "10j", "a\nb\n|c"},
        {"a\nb\n|c", "k<Up><C-p>", "|a\nb\nc"},
        {"a\n|b", "j", "a\n|b"},
        // Vertical moves keep the screen column; after $ they keep to the line end.
        {"0123456789|abc\nxy\n0123456789abcd", "j", "0123456789abc\nx|y\n0123456789abcd"},
        {"0123456789|abc\nxy\n0123456789abcd", "jj", "0123456789abc\nxy\n0123456789|abcd"},
        {"a|bc\nwxyz", "$j", "abc\nwxy|z"},
        // After a change, j and k aim at the column it left the cursor in.
        {"|abcdef\nabcdefghij", "$xjiX<Esc>", "abcde\nabcd|Xefghij"},
        {"|abcdef\nabcdefghij", "$Xj", "abcdf\nabcd|efghij"},
        {"abcdefghij\n|abc", "Ax<Esc>k", "abc|defghij\nabcx"},
        {"\tx|y\nabcdefghijk", "j", "\txy\nabcdefghi|jk"},
        // Line jumps.
        {"|a\nb", "3G", "a\n|b"},
        {"|a\nb\n c", "G", "a\nb\n |c"},
        {"a\nb\n|c", "gg", "|a\nb\nc"},
        {"a\nb\n|c", "2gg", "a\n|b\nc"},
        {"a\nb\n|c", "gx", "a\nb\n|c"},
        {"a|bc\nd\ne", "G``", "a|bc\nd\ne"},
        {"a|bc\nd\ne", "G''", "|abc\nd\ne"},
        {"|1\n2\n3\n4\n5\n6\n7", "50%", "1\n2\n3\n|4\n5\n6\n7"},
        {"|1\n2\n3\n4\n5\n6\n7", "200%", "1\n2\n3\n4\n5\n6\n|7"},
        // Screen lines (24 rows: the text fits).
        {"0\n1\n2\n3\n|4\n5\n6\n7\n8\n9", "H", "|0\n1\n2\n3\n4\n5\n6\n7\n8\n9"},
        {"0\n1\n2\n3\n|4\n5\n6\n7\n8\n9", "3H", "0\n1\n|2\n3\n4\n5\n6\n7\n8\n9"},
        {"0\n1\n2\n3\n|4\n5\n6\n7\n8\n9", "L", "0\n1\n2\n3\n4\n5\n6\n7\n8\n|9"},
        {"0\n1\n2\n3\n4\n5\n6\n7\n8\n|9", "M", "0\n1\n2\n3\n|4\n5\n6\n7\n8\n9"},
        {"0\n1\n2\n3\n4\n5\n6\n7\n8\n|9", "M``", "0\n1\n2\n3\n4\n5\n6\n7\n8\n|9"},
        // Brackets.
        {"|x ((a)b) y", "%", "x ((a)b|) y"},
        {"x ((a)b|) y", "%", "x |((a)b) y"},
        {"|f(a,\n [b])", "%", "f(a,\n [b]|)"},
        {"|(ab", "%", "|(ab"},
        {"|abc", "%", "|abc"},
        // Character finds.
        {"|axbxcx", "fx", "a|xbxcx"},
        {"|axbxcx", "2fx", "axb|xcx"},
        {"|axbxcx", "fz", "|axbxcx"},
        {"|axbxc", "tx", "|axbxc"},
        {"|axbxc", "tx;", "ax|bxc"},
        {"axbx|c", "Fx", "axb|xc"},
        {"axbx|c", "Tb", "axb|xc"},
        {"|axbxcx", "fx;,", "a|xbxcx"},
        {"|axbxcx", ";", "|axbxcx"},
        {"|axbxcx", "f<Esc>", "|axbxcx"},
        // Marks.
        {"a\n|b\nc", "maggdd'a", "|b\nc"},
        {"a\n|bcd\ne", "llmbgg`b", "a\nbc|d\ne"},
        {"a\n|b\nc", "maddgg'a", "|a\nc", {}, "E20: Mark not set"},
        {"|a", "'q", "|a", {}, "E20: Mark not set"},
        {"|a", "``", "|a", {}, "E20: Mark not set"},
        {"|a", "'1", "|a"},
        // n without a pattern says so.
        {"|a", "n", "|a", {}, "E35: No previous regular expression"},
    };
    runTable(cases);
}

TEST_F(ViTest, Operators) {
    // Counts multiply, so 2d3w removes six of seven words. dw on the last word of a line keeps the
    // line break, yet 2dw from there goes on into the next line. The mak^d`a rows differ by one
    // column: starting at the first nonblank takes the whole line, starting one further right
    // takes only "oo". Counts of ten or more digits are capped and still act on what the buffer
    // holds.
    const Case cases[] = {
        {"|foo bar baz", "dw", "|bar baz", {{'-', "foo "}, {'1', "<none>"}}},
        {"a |foo", "dw", "a| ", {{'"', "foo"}}},
        {"foo |bar\nbaz", "dw", "foo| \nbaz", {{'"', "bar"}}},
        {"foo ba|r\nbaz", "dw", "foo b|a\nbaz", {{'"', "r"}}},
        {"foo |bar  \nbaz", "dw", "foo| \nbaz", {{'"', "bar  "}}},
        {"a\n|\nb", "dw", "a\n|b", {{'"', "\n", true}}},
        {"|foo\nbar", "dw", "|\nbar", {{'"', "foo"}}},
        {"  |foo\nbar", "dw", " | \nbar", {{'"', "foo"}}},
        {"|foo\nbar", "2dw", "|", {{'1', "foo\nbar"}, {'-', "<none>"}}},
        {"|one two three four five six seven", "2d3w", "|seven"},
        {"|a\nb\nc", "dj", "|c", {{'1', "a\nb\n", true}}},
        {"a\nb\n|c", "dj", "a\nb\n|c"},
        {"a\n|b\nc", "dk", "|c"},
        {"|a\nb\nc", "dG", "|", {{'1', "a\nb\nc\n", true}}},
        {"a|bc", "d$", "|a", {{'-', "bc"}}},
        {"a|bc", "D", "|a"},
        {"a|bcd", "2x", "a|d"},
        {"ab|c", "dl", "a|b"},
        {"ab|c", "x", "a|b"},
        {"|", "x", "|"},
        {"ab|c", "X", "a|c", {{'-', "b"}}},
        {"|abc", "X", "|abc"},
        {"a|b(c)d", "d%", "a|d"},
        {"|axbx", "dtx", "|xbx"},
        {"axb|x", "dFx", "a|x"},
        {"a|bc", "d<Esc>", "a|bc"},
        {"a|bc", "dz", "a|bc"},
        {"a|bc", "dh", "|bc"},
        {"|abc", "dh", "|abc"},
        {"|abc", "d9999999999l", "|"},
        {"|a\nb\nc", "d999999999999j", "|"},
        {"|  a\n  b", "dd", "  |b", {{'"', "  a\n", true}}},
        {"a\n|b", "dd", "|a"},
        {"|a\nb\nc", "5dd", "|"},
        {"|a\nb\nc", "2dd", "|c"},
        // The exclusive-linewise rule.
        {"  foo\n|bar", "mak^d`a", "|bar", {{'"', "  foo\n", true}}},
        {"  foo\n|bar", "mak^ld`a", "  |f\nbar", {{'"', "oo"}}},
        {"ab|c\nde\nfg", "3w", "abc\nde\nf|g"},
        // Yanks.
        {"fo|o bar", "yw", "fo|o bar", {{'0', "o "}, {'"', "o "}, {'-', "<none>"}}},
        {"foo b|ar", "yb", "foo |bar", {{'0', "b"}}},
        {"a\n|b\nc", "yk", "|a\nb\nc", {{'0', "a\nb\n", true}}},
        {"a\n|b\nc", "yj", "a\n|b\nc", {{'0', "b\nc\n", true}}},
        {"a\n|bcd", "llY", "a\nbc|d", {{'0', "bcd\n", true}}},
        {"|abc", "\"1yl", "|abc", {{'0', "a"}, {'1', "<none>"}}},
        // Registers around counts and operators.
        {"|a\nb\nc\nd", "\"a3dd", "|d", {{'a', "a\nb\nc\n", true}}},
        {"|a\nb\nc\nd", "3\"add", "|d", {{'a', "a\nb\nc\n", true}}},
        {"|a b c d", "d2\"bw", "|c d", {{'b', "a b "}}},
        {"|a b c d", "d\"b2w", "a |b c d", {{'b', "<none>"}}},
        {"|foo\nbar", "\"ayw\"Ayy", "|foo\nbar", {{'a', "foo\nfoo\n", true}}},
        // Change.
        {"fo|o bar", "cwX<Esc>", "fo|X bar", {{'-', "o"}}},
        {"foo|   bar", "cwX<Esc>", "foo|Xbar"},
        {"|foo bar", "cwnew<Esc>", "ne|w bar"},
        {"|foo bar", "2cwX<Esc>", "|X"},
        {"|foo bar", "cWX<Esc>", "|X bar"},
        {"\t  foo\nx", "ccbar<Esc>", "\t  ba|r\nx", {{'1', "\t  foo\n", true}}, "", ai()},
        {"|\t  foo", "cc<Esc>", "\t | ", {}, "", ai()},
        {"  f|oo", "cc<Esc>", "|", {}, ""},
        {"a|bc", "Cx<Esc>", "a|x"},
        {"a|bc", "sx<Esc>", "a|xc"},
        {"|", "sx<Esc>", "|x"},
        {"a\n|bc\nd", "Sx<Esc>", "a\n|x\nd"},
        {"a|bc", "c<Esc>", "a|bc"},
        // Shifts.
        {"|a\nb\nc\nd", "3>>", "\t|a\n\tb\n\tc\nd"},
        {"|a\nb\nc", ">j", "\t|a\n\tb\nc"},
        {"|", ">>", "|"},
        {"|   ", "<<", "|"},
        {"|      x", ">>", "\t  |x", {}, "", sw4()},
        {"|\t  x", "<<", "      |x", {}, "", sw4()},
        {"|x", "<<", "|x"},
        {"a|b\nc", ">l", "\t|ab\nc"},
        {"|  x", "2>>", "          |x", {}, "", et4()},
    };
    runTable(cases);
}

// The dot rows depend on what counts as a change. In xyl. the yank does not replace x as the thing
// to repeat, and a J that fails on the last line records nothing. Undo rows check that one u takes
// back a whole command, including everything typed by 3ifoo, and that u and its reverse report
// when there is nothing left to do.
TEST_F(ViTest, Commands) {
    // For dw3.. on six letters, dw removes a, the counted dot removes b, c and d, and the plain
    // dot removes only e, because the 3 was not kept. In 2:d the count becomes the range .,.+1,
    // which deletes two lines. J puts the cursor at the join: "a?", "b!" and "c" under 3J end with
    // it at column 6, before the two spaces that follow the exclamation mark.
    const Case cases[] = {
        // Put.
        {"a\n|b", "yy3p", "a\nb\n|b\nb\nb"},
        {"a\n|  b", "yyP", "a\n  |b\n  b"},
        {"|abcxyz", "y3l4lP", "abcxab|cyz"},
        {"|abc", "ylp", "a|abc"},
        {"|abc", "yl3p", "aaa|abc"},
        {"|", "\"ayy\"ap", "\n|", {{'a', "\n", true}}},
        {"|ab\ncd", "y2lj$p", "ab\ncda|b"},
        {"|a\nbc", "yj", "|a\nbc"},
        {"a|bc\nd", "dj0P", "|abc\nd\n"},
        {"x|yz", "\"ayl\"ap", "xy|yz"},
        {"|x", "p", "|x", {}, "E353: Nothing in register \""},
        {"|x", "\"qp", "|x", {}, "E353: Nothing in register q"},
        // Join.
        {"|foo.\n  bar", "J", "foo.|  bar"},
        {"|foo\n)", "J", "foo|)"},
        {"|foo \nbar", "J", "foo |bar"},
        {"a\n|foo", "J", "a\n|foo"},
        {"|foo\n", "J", "fo|o"},
        {"|a\nb\nc\nd", "3J", "a b| c\nd"},
        {"|a\nb", "5J", "a| b"},
        {"|\n  b", "J", "|b"},
        {"|a?\nb!\nc", "3J", "a?  b!|  c"},
        // Replace.
        {"a|bcdef", "3r<CR>", "a\n|ef"},
        {"a|bc", "2rx", "ax|x"},
        {"ab|c", "2rx", "ab|c"},
        {"a|bc", "r<Esc>", "a|bc"},
        {"a|bc", "r<C-v><Esc>",
         "a|\x1b"
         "c"},
        {"a|bc", "r<Up>", "a|bc"},
        {"|", "rx", "|"},
        // Case.
        {"|aBc", "10~", "Ab|C"},
        {"|aBc", "~", "A|Bc"},
        {"|äx", "~", "Ä|x"},
        {"|", "~", "|"},
        // Undo and redo: one command is one step.
        {"a\n|b\nc", "ddu", "a\n|b\nc"},
        {"a\n|b\nc", "dddduu", "a\n|b\nc"},
        {"a\n|b\nc", "ddu<C-r>", "a\n|c"},
        {"|foo bar", "cwnew<Esc>u", "|foo bar"},
        {"|abcdef", "3ifoo<Esc>u", "|abcdef"},
        {"|a", "u", "|a", {}, "Already at oldest change"},
        {"|a", "<C-r>", "|a", {}, "Already at newest change"},
        // The dot command.
        {"|abcdefgh", "3x.", "|gh"},
        {"|abcdefghij", "3x2..", "|ij"},
        {"|a\nb\nc\nd", "\"add.", "|c\nd", {{'a', "b\n", true}}},
        {"|abcd", "xyl.", "|cd"},
        {"|abc", ".", "|abc"},
        {"|a b c d e f", "dw3.", "|e f"},
        {"|a b c d e f", "dw3..", "|f"},
        {"|foo bar baz", "cwX<Esc>w.", "X |X baz"},
        {"|ab", "ix<Esc>.", "|xxab"},
        {"|a", "2ox<Esc>.", "a\nx\nx\nx\n|x"},
        {"|a\nb\nc", ">>j.", "\ta\n\t|b\nc"},
        {"|abc", "~.", "AB|c"},
        {"|abc", "J.", "|abc"},
        // Marks and unbound keys.
        {"|a", "mA", "|a"},
        {"|abc", "q<C-c>", "|abc"},
        // Keys that run ex lines.
        {"|a\nb\nc\nd", "2:d<CR>", "|c\nd"},
        {"|a\nb", ":2<CR>", "a\n|b"},
        {"|a\nb", ":2<Esc>", "|a\nb"},
        // The file message.
        {"|a", "<C-g>", "|a", {}, "\"[No Name]\" 1 line --100%--"},
        {"a\n|b", "x<C-g>", "a\n|", {}, "\"[No Name]\" [Modified] 2 lines --100%--"},
    };
    runTable(cases);
}

// A count repeats the keys typed and not just the resulting text. With 3i, a backspace and an a,
// each round deletes the a of the round before, so one a remains. After 2i, Left and a, the second
// a goes in before the first. Esc steps the cursor back one column, except at the start of a line.
TEST_F(ViTest, InsertMode) {
    // With expandTab and tabStop 4, Tab fills up to the next stop: two spaces from column 6, four
    // from column 8. Ctrl-V before Tab puts in a real tab all the same. The rows ending in E1240
    // keep what was typed once and drop the repeats: 11,000,000 characters would pass the limit of
    // 10,485,760, and 200,000 rounds are refused even though the text would not grow. Pasted line
    // breaks get no automatic indent.
    const Case cases[] = {
        {"|", "3ifoo<Esc>", "foofoofo|o"},
        {"|x", "3afoo<Esc>", "xfoofoofo|o"},
        {"|x", "3Afoo<Esc>", "xfoofoofo|o"},
        {"  |xy", "$Ia<Esc>", "  |axy"},
        {"|   ", "Ia<Esc>", "   |a"},
        {"|abc", "i<Esc>", "|abc"},
        {"ab|c", "a<Esc>", "ab|c"},
        {"|    x", "2obar<Esc>", "    x\n    bar\nba|r", {}, "", ai()},
        {"|    x", "2o<BS>a<Esc>", "    x\n   a\n  |a", {}, "", ai()},
        // Pasted text goes in as it was sent: no indent copied, repeated whole.
        {"|    x", "A<PS><CR>  a<CR>      b<PE><Esc>", "    x\n  a\n      |b", {}, "", ai()},
        {"|x", "2i<PS>a<CR><PE><Esc>", "a\na\n|x"},
        {"|xy", "<PS>ab<CR>c<PE>", "ab\n|cxy"},
        {"|xy", "<PS>ab<CR>c<PE>u", "|xy"},
        {"|xy", "<PS>ab<PE>.", "aa|bbxy"},
        {"|x", "2Oab<Esc>", "ab\na|b\nx"},
        {"|x", "3ia<CR><Esc>", "a\na\na\n|x"},
        {"|x", "2i<Left>a<Esc>", "|aax"},
        {"a\nbc\n|de", "i<BS>X<Esc>", "a\nbc|Xde"},
        {"|ab", "i<BS><Esc>", "|ab"},
        {"|abcdef", "A<Tab>x<Esc>", "abcdef  |x", {}, "", et4()},
        {"|abcdefgh", "A<Tab>x<Esc>", "abcdefgh    |x", {}, "", et4()},
        {"|a", "A<Tab><Esc>", "a|\t"},
        {"|", "i<C-v><Tab><Esc>", "|\t", {}, "", et4()},
        {"|", "i<C-v><Esc>x<Esc>", "\x1b|x"},
        {"|", "i<C-v><CR><Esc>", "|\r"},
        {"|foo.bar", "A<C-w>x<Esc>", "foo.|x"},
        {"|foo.bar", "A<C-w><C-w>x<Esc>", "foo|x"},
        {"|foo.bar", "A<C-w><C-w><C-w>x<Esc>", "|x"},
        {"|foo  bar", "A<C-w><C-w>x<Esc>", "|x"},
        {"|ab", "a<C-w>x<Esc>", "|xb"},
        {"|abcd", "lli<C-u>x<Esc>", "|xcd"},
        {"|abc", "i<Del><Del>x<Esc>", "|xc"},
        {"|a", "A<Del>x<Esc>", "a|x"},
        {"|  ab", "A<CR>c<Esc>", "  ab\n  |c", {}, "", ai()},
        {"|  abcd", "lllli<CR><Esc>", "  ab\n | cd", {}, "", ai()},
        {"|ab", "li<CR><Esc>", "a\n|b"},
        {"|abc\nx", "A<Down>y<Up><Home>z<End>w<Esc>", "zabc|w\nxy"},
        {"|abc", "i<Right><Right><Right><Right>d<Esc>", "abc|d"},
        {"|a", "i<PgUp><PgDn><Ins>x<Esc>", "|xa"},
        {"|a", "i<C-a><Esc>",
         "|\x01"
         "a"},
        {"|x", "200000i<BS>a<Esc>", "|ax", {}, "E1240: Resulting text too long"},
        {"|x", "3i<BS>a<Esc>", "|ax"},
        {"|", "11000000ia<Esc>", "|a", {}, "E1240: Resulting text too long"},
    };
    runTable(cases);
}

TEST_F(ViTest, CountsAndRegisterPrefixes) {
    e = New(screen, files, nullptr);
    std::string forty;
    // The newline goes before each number except the first, so the text has exactly 40 lines with
    // no empty one at the end.
    for (int i = 1; i <= 40; ++i) forty += (i > 1 ? "\n" : "") + std::to_string(i);
    load(*e, forty);
    // The digits on either side of the register form one count, 3 then 2, which makes 32 and not 3
    // times 2.
    ASSERT_TRUE(play(*e, "3\"a2yy"));
    auto a = e->getReg('a');
    EXPECT_TRUE(a.linewise);
    // A whole-line register has one newline for each line, so this counts the lines yanked.
    EXPECT_EQ(std::count(a.text.begin(), a.text.end(), '\n'), 32);
    EXPECT_TRUE(a.text.starts_with("1\n2\n"));
    EXPECT_TRUE(a.text.ends_with("\n32\n"));

    // A count of nine or more digits is 99,999,999.
    load(*e, "|a\nb\nc");
    ASSERT_TRUE(play(*e, "123456789012G"));
    EXPECT_EQ(e->cur.line, 2);
    // The line holds one character, so x deletes it and the dot finds nothing to delete. What
    // matters is that the capped count is recorded and survives the replay.
    ASSERT_TRUE(play(*e, "99999999999x."));
    EXPECT_EQ(e->keys.changeCount, 99'999'999);

    // The dot record: keys from the command key on, the register in front, the count apart.
    load(*e, "|abcdef");
    // Here the counts do multiply, since one precedes the operator and the other follows it: 2
    // times 3 covers all six characters. The record keeps the inner 3 among its keys and the outer
    // 2 apart.
    ASSERT_TRUE(play(*e, "2\"bd3l"));
    EXPECT_EQ(e->keys.change, parseKeys("\"bd3l"));
    EXPECT_EQ(e->keys.changeCount, 2);
    EXPECT_EQ(showBuffer(*e), "|");
    // A replay does not replace what . repeats, and leaves the keys after it waiting.
    load(*e, "|abcdef");
    ASSERT_TRUE(play(*e, "x"));
    // The queue now holds the dot and then l.
    e->keys.queue.assign({'l'});
    e->keys.queue.push_front('.');
    // Called directly so that exactly one command runs; it must replay x and leave l unread.
    e->command();
    EXPECT_EQ(e->keys.change, parseKeys("x"));
    EXPECT_EQ(e->keys.queue, std::deque<Code>{'l'});
    EXPECT_FALSE(e->keys.replaying);
}

TEST_F(ViTest, ColonWithACountPrefillsTheRange) {
    e = New(screen, files, nullptr);
    load(*e, "|a\nb\nc");
    // The x comes first so that there is a dot record for the abandoned : line to leave alone. Esc
    // ends the line without running it, but its text can still be read from cmdline.
    ASSERT_TRUE(play(*e, "x3:<Esc>"));
    EXPECT_EQ(e->cmdline, ":.,.+2");
    EXPECT_FALSE(e->cmdActive);
    EXPECT_EQ(showBuffer(*e), "|\nb\nc");
    EXPECT_EQ(e->keys.change, parseKeys("x"));
    ASSERT_TRUE(play(*e, ":ab<BS>c<Esc>"));
    EXPECT_EQ(e->cmdline, ":ac");
}

TEST_F(ViTest, ZQQuits) {
    e = New(screen, files, nullptr);
    load(*e, "|a");
    // The x leaves the buffer modified, and Z followed by an unbound key must do nothing. ZQ then
    // has to quit in spite of the unsaved change.
    ASSERT_TRUE(play(*e, "xZx"));
    EXPECT_FALSE(e->quit);
    ASSERT_TRUE(play(*e, "ZQ"));
    EXPECT_TRUE(e->quit);
}

TEST_F(ViTest, MessageStaysUntilTheNextCommandsFirstKey) {
    e = New(screen, files, nullptr);
    load(*e, "|x");
    // Nothing has been changed yet, so u has no step to take back and leaves an error message.
    ASSERT_TRUE(play(*e, "u"));
    EXPECT_EQ(e->msg.text, "Already at oldest change");
    EXPECT_TRUE(e->msg.error);
    // l reports nothing and, on a one-character line, cannot move. The message still goes, since
    // reading the command's first key is what clears it.
    ASSERT_TRUE(play(*e, "l"));
    EXPECT_EQ(e->msg.text, "");
}

TEST_F(ViTest, FileInfoAndPutLimit) {
    e = New(screen, files, nullptr);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "l\n";
    files.files["a.txt"] = ten;
    ASSERT_TRUE(e->Open("a.txt").has_value());
    ASSERT_TRUE(play(*e, "4j<C-g>"));
    EXPECT_EQ(e->msg.text, "\"a.txt\" 10 lines --50%--");
    EXPECT_TRUE(e->msg.file);
    EXPECT_FALSE(e->msg.error);

    // With 1024 bytes in the register, 10240 copies make 10,485,760 bytes, exactly the limit and
    // still allowed; one copy more is refused.
    e->setReg(0, std::string(1024, 'x'), false, true);
    // A copy of all lines, to show that the refused put changed none of them.
    auto before = e->buf.lines;
    ASSERT_TRUE(play(*e, "10241p"));
    EXPECT_EQ(e->msg.text, "E1240: Resulting text too long");
    EXPECT_EQ(e->buf.lines, before);
    ASSERT_TRUE(play(*e, "10240p"));
    // The extra 1 is the single l that was already on the line.
    EXPECT_EQ(e->buf.lines[4].size(), 1 + 1024u * 10240u);
}

// Calls the primitives without keys, so nothing clamps the cursor or fills a register along the
// way. The end position is exclusive for characters: 1,1 takes only the x of "xyz". A column of 99
// is cut to the line's length.
TEST_F(ViTest, TextPrimitives) {
    e = New(screen, files, nullptr);
    load(*e, "|abcd\nxyz");
    EXPECT_EQ(e->textOf({0, 2}, {1, 1}, false), (std::pair<std::string, bool>{"cd\nx", false}));
    EXPECT_EQ(e->textOf({0, 1}, {0, 99}, false).first, "bcd");
    EXPECT_EQ(e->textOf({0, 0}, {1, 0}, true), (std::pair<std::string, bool>{"abcd\nxyz\n", true}));
    e->deleteText({0, 2}, {1, 1}, false);
    EXPECT_EQ(showBuffer(*e), "|abyz");

    load(*e, "|xy");
    // The result is the position just after the inserted text, here after the b on the second
    // line. The next insertion stays on one line, so its end is the start column plus the text's
    // length, 0 + 1.
    EXPECT_EQ(e->insertText({0, 1}, "a\nb"), (pos{1, 1}));
    EXPECT_EQ(showBuffer(*e), "|xa\nby");
    EXPECT_EQ(e->insertText({1, 0}, "q"), (pos{1, 1}));
    EXPECT_EQ(e->buf.lines[1].str(), U"qby");

    load(*e, "|only");
    auto id = e->buf.ids[0];
    e->deleteText({0, 0}, {0, 0}, true);
    EXPECT_EQ(showBuffer(*e), "|");
    // Deleting the only line leaves an empty one with a new id. Marks are kept by line id, so a
    // mark on the deleted line does not pass to its replacement.
    EXPECT_NE(e->buf.ids[0], id);
}

// Several rows end in a plain x to show where the cursor is and that the next key starts a new
// command. After f with a pasted b, line break and x, the search is cancelled, so the typed x
// deletes the a under the cursor; had the pasted x also run, two characters would be gone. A paste
// holding just a line break counts as one character, so r splits the line with it.
TEST_F(ViTest, PasteWhereOneKeyIsWanted) {
    // Read whole and never run as keys: one character stands for itself, more cancel.
    const Case cases[] = {
        {"|abc", "r<PS>x<PE>", "|xbc"},
        {"|abc", "r<PS>xdd<PE>", "|abc"},
        {"|abc", "r<PS><CR><PE>", "\n|bc"},
        {"|abcb", "f<PS>b<PE>", "a|bcb"},
        {"|abcb", "f<PS>b<CR>x<PE>x", "|bcb"},
        {"|abc\nd\ne", "d<PS>j<PE>", "|e"},
        {"|abc\nd", "d<PS>dd<PE>", "|abc\nd"},
        {"|abc", "lma0`<PS>a<PE>x", "a|c"},
        {"|abc", "lma0`<PS>ab<PE>x", "|bc"},
        {"|abc", "\"<PS>ayy<PE>x", "|bc"},
        {"|abc", "i<C-v><PS>q<PE><Esc>", "|qabc"},
        // The ex line takes the paste's first line as text; only a key typed runs it.
        {"|a\nb\nc", ":<PS>3<CR>d<PE><Esc>", "|a\nb\nc"},
        {"|a\nb\nc", ":<PS>3<CR>d<PE><CR>", "a\nb\n|c"},
    };
    runTable(cases);
}

} // namespace
} // namespace quillo
