/*
 * Checks what the editor puts on the screen and how it reads and scrolls, using a scripted screen
 * in place of a terminal. The fixture sets the buffer's lines, the cursor, the options and the
 * view directly on the editor, renders, and then reads cells, attributes and the cursor back from
 * the screen. Tests of line reading feed keys through the editor's queue or through screen events,
 * while scrolling tests compare the top line and the cursor after each call. Many steps run on the
 * same editor and start from the view the step before left, so their order matters. The last tests
 * call the layout, shortening and width helpers on their own.
 */
#include <gtest/gtest.h>

#include <functional>

using namespace std::string_literals;

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/width.hpp"
#include "libfendral/widths.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;

constexpr Code Enter = scr::KindCode(scr::KeyEnter);
constexpr Code Esc = scr::KindCode(scr::KeyEscape);
constexpr Code BS = scr::KindCode(scr::KeyBackspace);
constexpr Code Tab = scr::KindCode(scr::KeyTab);
constexpr Code Up = scr::KindCode(scr::KeyUp);
constexpr Code F1 = scr::KindCode(scr::KeyF1);
constexpr Code C(char c) {
    return scr::Ctrl(c);
}

// The editor is built from the screen and the files, so both are declared before it. Members are
// destroyed in reverse order, which ends the editor while the two still exist.
struct RenderTest : ::testing::Test {
    scriptScreen screen;
    memFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    void text(const std::vector<std::u32string>& ls) {
        std::vector<Line> v(ls.begin(), ls.end());
        e->setLines(v);
    }
    // Draws on a w x h screen whose cells all held "X" before, so an undrawn cell shows; the
    // rows come back without trailing blanks.
    std::vector<std::string> draw(int w, int h) {
        // Resizing comes first because the fill below walks the cells of the new size. With a
        // width or height of zero there is nothing to fill.
        screen.resize(w, h);
        for (auto& c : screen.cells) c.R = 'X';
        e->render();
        auto rows = screen.rows();
        // On a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole row is erased and compares equal to "".
        for (auto& r : rows) r.erase(r.find_last_not_of(' ') + 1);
        return rows;
    }
};

using S = std::vector<std::string>;

// One frame: the screen size, the buffer, an optional change to the editor before drawing, and
// then the rows and the cursor expected. Rows are written without trailing blanks, as draw returns
// them, and the last one is the status row. The shape defaults to the block, so only insert mode
// cases name it.
struct drawCase {
    const char* name;
    int w, h;
    std::vector<std::u32string> lines;
    std::function<void(Editor&)> setup;
    S rows;
    int cx, cy;
    scr::Cursor shape = scr::CursorBlock;
};

// A height of h leaves h - 1 text rows above the status row. With line numbers on, the gutter
// takes 8 cells, so a width of 12 leaves 4 for text and "abcdefghij" becomes "abcd", "efgh" and
// "ij", the cursor starting at x = 8.
TEST_F(RenderTest, ScreenTable) {
    // Built from a list because the string starts with 0: a plain literal would be read as a C
    // string and end there. The six characters give ^@, ^?, <85>, <ff>, é and ^A in turn.
    const std::u32string ctl{0, 0x7F, 0x85, 0x10FFFF, U'é', 0x01};
    // clang-format off
    const drawCase cases[] = {
        {"text, empty line and tilde rows",
         10, 6, {U"abc", U"", U"x"}, nullptr, S{"abc", "", "x", "~", "~", ""}, 0, 0},
        {"gutter: line 7 and the lines around the cursor",
         12, 4, {U"a", U"b", U"c", U"d", U"e", U"f", U"g", U"h"}, [](Editor& e) { e.opt.number = true; e.cur = {6, 0}; }, S{"     5  e", "     6  f", "     7  g", ""}, 8, 2},
        {"gutter on a wrapped line",
         12, 4, {U"abcdefghij"}, [](Editor& e) { e.opt.number = true; }, S{"     1  abcd", "        efgh", "        ij", ""}, 8, 0},
        {"tab in normal mode: cursor on its last cell",
         20, 2, {U"\tx"}, nullptr, S{"        x", ""}, 7, 0},
        {"tab in insert mode: cursor on its first cell",
         20, 2, {U"\tx"}, [](Editor& e) { e.inserting = true; }, S{"        x", "-- INSERT --"}, 0, 0, scr::CursorInsert},
        {"tab after text goes to the next stop",
         20, 2, {U"ab\tc\td"}, [](Editor& e) { e.opt.tabStop = 4; }, S{"ab  c   d", ""}, 0, 0},
        {"list shows tabs as ^I and the line end as $",
         20, 2, {U"\tx"}, [](Editor& e) { e.opt.list = true; }, S{"^Ix$", ""}, 0, 0},
        {"control characters, C1 controls, raw bytes",
         30, 2, {ctl}, nullptr, S{"^@^?<85><ff>é^A", ""}, 0, 0},
        {"wide character moves whole to the next row",
         5, 3, {U"abcd中"}, [](Editor& e) { e.cur = {0, 4}; }, S{"abcd", "中", ""}, 0, 1},
        {"wide characters pad the row they do not fit",
         5, 3, {U"中中中"}, nullptr, S{"中中", "中", ""}, 0, 0},
        {"a line that does not fit becomes at-sign rows",
         5, 4, {U"ab", U"0123456789ABCDE", U"z"}, nullptr, S{"ab", "@", "@", ""}, 0, 0},
        {"the top line taller than the screen is cut",
         4, 3, {U"a", U"0123456789"}, [](Editor& e) { e.cur = {1, 5}; }, S{"0123", "4567", ""}, 1, 1},
        {"cursor in the cut part of a tall line: the line is shown from the cursor's row",
         4, 3, {U"0123456789"}, [](Editor& e) { e.cur = {0, 9}; }, S{"4567", "89", ""}, 1, 1},
        {"a tall line after the top line: at-sign rows until the cursor reaches it",
         4, 3, {U"a", U"0123456789"}, nullptr, S{"a", "@", ""}, 0, 0},
        {"cursor below the screen scrolls it to the bottom row",
         5, 4, {U"0", U"1", U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9"}, [](Editor& e) { e.cur = {7, 0}; }, S{"5", "6", "7", ""}, 0, 2},
        {"cursor above the screen becomes the top",
         5, 4, {U"0", U"1", U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9"}, [](Editor& e) { e.view.top = 6; e.cur = {2, 0}; }, S{"2", "3", "4", ""}, 0, 0},
        {"a top past the end is the last line",
         5, 4, {U"0", U"1"}, [](Editor& e) { e.view.top = 9; e.cur = {1, 0}; }, S{"1", "~", "~", ""}, 0, 0},
        {"scrolling counts wrapped rows",
         4, 4, {U"0", U"1", U"abcdef", U"3"}, [](Editor& e) { e.cur = {2, 5}; }, S{"1", "abcd", "ef", ""}, 1, 2},
        {"unwrapped: the view follows the cursor right",
         5, 3, {U"0123456789abc", U"ABCDEFGHIJ"}, [](Editor& e) { e.opt.wrap = false; e.cur = {0, 12}; }, S{"89abc", "IJ", ""}, 4, 0},
        {"unwrapped: and back left",
         5, 3, {U"0123456789abc"}, [](Editor& e) { e.opt.wrap = false; e.view.left = 8; e.cur = {0, 2}; }, S{"23456", "~", ""}, 0, 0},
        {"insert at the end of a full row opens a row for the cursor",
         4, 3, {U"abcd"}, [](Editor& e) { e.inserting = true; e.cur = {0, 4}; }, S{"abcd", "", "--"}, 0, 1, scr::CursorInsert},
        {"one column wide", 1, 3, {U"abc"}, nullptr, S{"a", "b", ""}, 0, 0},
        {"two rows high: one text row", 5, 2, {U"ab", U"cd"}, nullptr, S{"ab", ""}, 0, 0},
        {"one row high: the status row covers the text row",
         5, 1, {U"ab"}, [](Editor& e) { e.Message("hi"); }, S{"hi"}, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case keeps the options, view and cursor that one setup changed out
        // of the next case. The screen is shared, and draw resizes and refills it.
        e = New(screen, files, nullptr);
        text(c.lines);
        // A case with nullptr holds an empty function, and calling that would throw.
        if (c.setup) c.setup(*e);
        // The cursor checks below read what this render left on the screen, so the drawing has to
        // come first.
        EXPECT_EQ(draw(c.w, c.h), c.rows);
        EXPECT_EQ(screen.cursorX, c.cx);
        EXPECT_EQ(screen.cursorY, c.cy);
        EXPECT_EQ(screen.shape, c.shape);
    }
}

// On a line of five rows and a text area of two, the rows shown move only as far as the cursor
// needs; a click lands on the rows shown.
TEST_F(RenderTest, ATallLineScrollsByRowsToTheCursor) {
    // At four columns the 20 characters fill rows starting at columns 0, 4, 8, 12 and 16. The last
    // one is exactly full, which matters for the insert mode check at the end.
    text({U"0123456789abcdefghij", U"x"});
    struct step {
        int col;
        S rows;
        int cx, cy;
    };
    // Each step starts from the rows the one before left on screen. Column 19 is in the fifth row,
    // so rows four and five show; column 12 is the start of row four, already shown, so nothing
    // moves; column 9 is in row three, so the view goes up by just one row.
    const step steps[] = {
        {19, S{"cdef", "ghij", ""}, 3, 1}, {12, S{"cdef", "ghij", ""}, 0, 0},
        {9, S{"89ab", "cdef", ""}, 1, 0},  {10, S{"89ab", "cdef", ""}, 2, 0},
        {0, S{"0123", "4567", ""}, 0, 0},  {7, S{"0123", "4567", ""}, 3, 1},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.col);
        e->cur = {0, st.col};
        EXPECT_EQ(draw(4, 3), st.rows);
        EXPECT_EQ(screen.cursorX, st.cx);
        EXPECT_EQ(screen.cursorY, st.cy);
    }
    // Scrolls back down to "cdef" and "ghij" after the last step left the top rows shown. The
    // click positions depend on this frame: cell 1 of the first row is 12 + 1 = 13, and cell 2 of
    // the second is 16 + 2 = 18.
    e->cur = {0, 19};
    draw(4, 3);
    EXPECT_EQ(e->posAtCell(1, 0), (pos{0, 13}));
    EXPECT_EQ(e->posAtCell(2, 1), (pos{0, 18}));
    // In insert mode at the end, the row opened for the cursor is shown.
    e->inserting = true;
    // Column 20 is one past the last character, and 20 is a multiple of the width, so the cursor
    // needs a sixth, empty row. The mode text is cut to the three cells of room, leaving "--" once
    // its trailing blank is trimmed.
    e->cur = {0, 20};
    EXPECT_EQ(draw(4, 3), (S{"ghij", "", "--"}));
    EXPECT_EQ(screen.cursorY, 1);
    // The next line is drawn again once the cursor is on it.
    e->inserting = false;
    e->cur = {1, 0};
    EXPECT_EQ(draw(4, 3), (S{"x", "~", ""}));
}

TEST_F(RenderTest, CellsAreDrawnInTheTerminalsColours) {
    text({U"ab"});
    e->inserting = true;
    draw(4, 2);
    // Covers the status row as well as the text row: the mode text differs from the text above it
    // by attribute, not by colour.
    for (auto& c : screen.cells) {
        EXPECT_EQ(c.Fg, scr::ColorDefault);
        EXPECT_EQ(c.Bg, scr::ColorDefault);
    }
    EXPECT_EQ(screen.attrs(0), "0000");
    // Three cells carry the attribute and the fourth does not, since the status text leaves the
    // last column free.
    EXPECT_EQ(screen.attrs(1), "2220");
}

TEST_F(RenderTest, NothingIsDrawnOnAnEmptyScreen) {
    text({U"ab"});
    draw(0, 5);
    draw(5, 0);
    // Either dimension being zero is enough to skip the flush, so both are tried before the count
    // is read.
    EXPECT_EQ(screen.flushes, 0);
    draw(5, 2);
    EXPECT_EQ(screen.flushes, 1);
}

// One message on the status row. The flags pick the call that sets it, and attrs holds one digit
// for each cell of the row.
struct statusCase {
    const char* name;
    int w;
    std::string msg;
    bool err, file;
    std::string row, attrs;
};

// The room is w - 1 cells. For 12 columns that is 11: three dots leave 8, so "abcdefghijkl" keeps
// four cells at each end. A file message instead gets "<" and its last 10 cells. Where a cut falls
// inside a wide character, the half that remains is drawn as a blank, so the width still comes out
// exact.
TEST_F(RenderTest, StatusRowTable) {
    const statusCase cases[] = {
        {"plain message fits", 12, "written", false, false, "written", "000000000000"},
        {"error message reversed, last column free", 12, "E37: oops", true, false, "E37: oops",
         "111111111000"},
        {"exactly the room", 12, "abcdefghijk", false, false, "abcdefghijk", "000000000000"},
        {"one past the room is cut in the middle", 12, "abcdefghijkl", true, false, "abcd...ijkl",
         "111111111110"},
        {"long message keeps its start and its end", 12, "0123456789abcdefghij", false, false,
         "0123...ghij", "000000000000"},
        {"file message keeps its end", 12, "\"abcdefghijkl\" 3L, 9B", false, true, "<kl\" 3L, 9B",
         "000000000000"},
        {"tab in a message shows as ^I", 12, "a\tb", false, false, "a^Ib", "000000000000"},
        {"cut through a wide character in the tail", 9, "中中中中中中", false, false, "中... 中",
         "000000000"},
        {"cut through a wide character in the head", 9, "a中中中中中", true, false, "a ... 中",
         "111111110"},
        {"file message cut through a wide character", 9, "中中中中中中", false, true, "< 中中中",
         "000000000"},
        {"no room for the dots: the first cells", 4, "abcdef", false, true, "abc", "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor is the same for all cases, so each message has to replace the one before it.
        text({U"x"});
        if (c.file)
            e->fileMessage(c.msg);
        else if (c.err)
            e->errorf(c.msg);
        else
            e->message(c.msg);
        auto rows = draw(c.w, 2);
        EXPECT_EQ(rows[1], c.row);
        EXPECT_EQ(screen.attrs(1), c.attrs);
        // A blank here also shows the cell was drawn, because draw had filled it with "X".
        EXPECT_EQ(screen.at(c.w - 1, 1).R, U' ');
    }
}

// The number is right-aligned in six cells with two blanks after it. Eight digits make that ten
// cells, two more than the gutter, and numberCells returns them all.
TEST_F(RenderTest, NumbersWiderThanTheGutterAreCutWhenDrawn) {
    auto digits = [](const cellRow& r) {
        std::u32string s;
        for (auto& c : r) s += c.R;
        return stringOf(s);
    };
    EXPECT_EQ(digits(numberCells(7, 8)), "     7  ");
    EXPECT_EQ(digits(numberCells(12345678, 8)), "12345678  ");
    screen.resize(12, 2);
    // The text starts at cell 8 whatever the length of the number cells, so the two blanks at
    // cells 8 and 9 give way to it. Otherwise a long number would shift its row against the
    // others.
    e->drawRow(0, 12, plainCells(U"x"), 8, numberCells(12345678, 8));
    EXPECT_EQ(screen.row(0), "12345678x   ");
}

// After the three dots the remaining cells are split between head and tail, the odd one going to
// the tail: 4 leaves 1 for the tail alone, and 6 leaves 3, split as 1 and 2. With the flag set,
// "<" takes one cell and the end fills the rest. Two cells get neither mark, and a negative width
// gives an empty row.
TEST(Shorten, CutsToExactlyTheCellsAsked) {
    cellRow cells = plainCells(U"abcdefghij");
    auto text = [](const cellRow& r) {
        std::u32string s;
        for (auto& c : r) s += c.R;
        return stringOf(s);
    };
    EXPECT_EQ(text(shorten(cells, 4, false, 0)), "...j");
    EXPECT_EQ(text(shorten(cells, 5, false, 0)), "a...j");
    EXPECT_EQ(text(shorten(cells, 6, false, 0)), "a...ij");
    EXPECT_EQ(text(shorten(cells, 4, true, 0)), "<hij");
    EXPECT_EQ(text(shorten(cells, 2, true, 0)), "ab");
    EXPECT_EQ(text(shorten(cells, -1, true, 0)), "");
    // Index 2 is the middle dot of "a...j", so this checks that the dots take the attribute passed
    // in.
    EXPECT_EQ(shorten(cells, 5, false, scr::AttrReverse)[2].attr, scr::AttrReverse);
}

TEST_F(RenderTest, CommandLineOnTheStatusRow) {
    text({U"x"});
    e->message("hidden while the command line is edited");
    screen.key('w');
    screen.key('q');
    e->keys.queue = {};
    // Sets the state a line being read would have, so that render can be checked without waiting
    // for keys. The text includes the prompt, which is why the cursor stands at 3 for ":wq".
    e->cmdActive = true;
    e->cmdline = ":wq";
    auto rows = draw(10, 3);
    EXPECT_EQ(rows[2], ":wq");
    EXPECT_EQ(screen.cursorX, 3);
    EXPECT_EQ(screen.cursorY, 2);
    EXPECT_EQ(screen.shape, scr::CursorInsert);
    // Longer than the room: its end stays visible with the cursor after it.
    e->cmdline = ":abcdefgh";
    rows = draw(6, 3);
    EXPECT_EQ(rows[2], "defgh");
    EXPECT_EQ(screen.cursorX, 5);
    EXPECT_EQ(screen.attrs(2), "000000");
}

// Keys typed after an initial text, and the line they produce. No result means the reading was
// cancelled, which differs from accepting an empty line.
struct lineCase {
    const char* name;
    std::string initial;
    std::vector<Code> keys;
    std::optional<std::string> result;
};

TEST_F(RenderTest, ReadLineKeyTable) {
    // clang-format off
    const lineCase cases[] = {
        {"Enter", "", {'a', 'b', Enter}, "ab"},
        {"Ctrl+J", "", {'a', 'b', C('j')}, "ab"},
        {"Escape cancels", "", {'a', 'b', Esc}, std::nullopt},
        {"Ctrl+C cancels", "", {'a', C('c')}, std::nullopt},
        {"Backspace deletes the last character", "", {'a', 'b', BS, BS, 'x', Enter}, "x"},
        {"Ctrl+H likewise", "", {'a', 'b', C('h'), Enter}, "a"},
        {"Backspace on an empty line cancels", "", {BS}, std::nullopt},
        {"Backspace after deleting everything cancels", "", {'a', BS, BS}, std::nullopt},
        {"Ctrl+U deletes the text", "", {'a', 'b', C('u'), 'd', Enter}, "d"},
        {"Ctrl+W deletes the last word and trailing blanks", "", {'a', ' ', 'b', 'c', ' ', ' ', C('w'), Enter}, "a "},
        {"Ctrl+W on one word empties the line", "", {'a', 'b', C('w'), Enter}, ""},
        {"Tab, arrows, function and other Ctrl keys are ignored", "", {Tab, Up, F1, C('x'), 'z', Enter}, "z"},
        {"Ctrl+V Tab types a tab", "", {C('v'), Tab, Enter}, "\t"},
        {"Ctrl+V Escape and Ctrl+A", "", {C('v'), Esc, C('v'), C('a'), Enter}, "\x1b\x01"},
        {"Ctrl+V Enter types a carriage return", "", {C('v'), Enter, Enter}, "\r"},
        {"Ctrl+V with a key without a character", "", {C('v'), F1, 'y', Enter}, "y"},
        {"initial text is kept and extended", "1,5", {'d', Enter}, "1,5d"},
        {"initial text can be deleted", "ab", {BS, BS, 'c', Enter}, "c"},
        {"any character", "", {U'中', 0x10FFFF, Enter}, "中\U0010FFFF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued keys are taken before the screen is asked for events, so no events need to be
        // scripted.
        e->keys.queue.assign(c.keys.begin(), c.keys.end());
        auto [got, ok] = e->readLineWith(":", c.initial);
        EXPECT_EQ(ok, c.result.has_value());
        // A cancelled read returns an empty string beside false, so the text typed until then must
        // not leak out.
        EXPECT_EQ(got, c.result.value_or(""));
        EXPECT_FALSE(e->cmdActive);
        // Each list ends with the key that should end the reading. In the case of Ctrl+V and two
        // Enters, a first Enter that ended the line would leave the second one here.
        EXPECT_TRUE(e->keys.queue.empty());
    }
}

TEST_F(RenderTest, ReadLineDrawsThePromptAndTextBeforeEachWait) {
    text({U"x"});
    screen.resize(20, 3);
    // These keys come as screen events, not through the queue, so the editor has to wait for each
    // and draws before it does.
    screen.key('w');
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    EXPECT_EQ(e->readLineWith("/", "a"), (std::pair<std::string, bool>{"aw", true}));
    // The last frame was drawn while waiting for Enter.
    EXPECT_EQ(screen.row(2).substr(0, 4), "/aw ");
    EXPECT_EQ(screen.cursorX, 3);
    EXPECT_EQ(screen.shape, scr::CursorInsert);
    // A failed key read leaves the command line inactive.
    EXPECT_THROW(e->readLineWith(":", ""), errInput);
    EXPECT_FALSE(e->cmdActive);
    e->render();
    EXPECT_EQ(screen.row(2).substr(0, 1), " ");
}

// Even lines have their first nonblank at column 0 and odd lines at column 2. The cursor's column
// therefore tells whether a scroll moved it to the first nonblank or left it alone.
struct RenderScroll : RenderTest {
    void SetUp() override {
        std::vector<std::u32string> ls;
        for (int i = 0; i < 100; ++i) ls.push_back(i % 2 ? U"  odd" : U"even");
        text(ls);
        screen.resize(20, 12); // 11 text rows: a page is 9 lines, half a screen 5
    }
};

TEST_F(RenderScroll, Pages) {
    e->scrollPages(1);
    EXPECT_EQ(e->view.top, 9);
    EXPECT_EQ(e->cur, (pos{9, 2}));
    e->scrollPages(2);
    EXPECT_EQ(e->view.top, 27);
    e->view.top = 95;
    e->scrollPages(1);
    EXPECT_EQ(e->view.top, 99);
    EXPECT_EQ(e->cur, (pos{99, 2}));
    e->scrollPages(1); // at the last line already: nothing
    EXPECT_EQ(e->view.top, 99);
    // Back: the cursor below the last line shown comes up to it.
    e->view.top = 20;
    e->cur = {25, 1};
    e->scrollPages(-1);
    EXPECT_EQ(e->view.top, 11);
    EXPECT_EQ(e->cur, (pos{21, 2}));
    // Still shown: it stays.
    e->cur = {10, 3};
    e->scrollPages(-1);
    EXPECT_EQ(e->view.top, 2);
    EXPECT_EQ(e->cur, (pos{10, 3}));
    e->scrollPages(-5);
    EXPECT_EQ(e->view.top, 0);
    e->cur = {5, 1};
    e->scrollPages(-1); // at the top: nothing
    EXPECT_EQ(e->cur, (pos{5, 1}));
    // Nine lines times 2^30 pages is far beyond a 32-bit int, yet the top has to stop at the last
    // line.
    e->scrollPages(1 << 30); // no overflow
    EXPECT_EQ(e->view.top, 99);
}

// The second argument is the direction. A count of 0 means the remembered count, or half a screen
// while none is remembered, so the first call moves 5 and those after the count of 3 move 3.
TEST_F(RenderScroll, HalfScreensRememberTheirCount) {
    e->scrollHalf(0, 1);
    EXPECT_EQ(e->view.top, 5);
    EXPECT_EQ(e->cur, (pos{5, 2}));
    e->scrollHalf(3, 1);
    EXPECT_EQ(e->view.halfPage, 3);
    EXPECT_EQ(e->view.top, 8);
    EXPECT_EQ(e->cur, (pos{8, 0}));
    e->scrollHalf(0, 1);
    EXPECT_EQ(e->cur.line, 11);
    e->scrollHalf(0, -1);
    EXPECT_EQ(e->view.top, 8);
    EXPECT_EQ(e->cur, (pos{8, 0}));
    e->cur = {98, 0};
    e->view.top = 90;
    // The top and the cursor are limited separately: the top goes the full 3 lines to 93, while
    // the cursor would reach 101 and stops at 99.
    e->scrollHalf(0, 1);
    EXPECT_EQ(e->view.top, 93);
    EXPECT_EQ(e->cur.line, 99);
    e->scrollHalf(0, 1); // on the last line: nothing
    EXPECT_EQ(e->view.top, 93);
    e->cur = {0, 3};
    e->view.top = 0;
    e->scrollHalf(0, -1); // on line 0: nothing
    EXPECT_EQ(e->cur, (pos{0, 3}));
}

TEST_F(RenderScroll, LinesKeepTheCursorShownAtItsColumn) {
    e->cur = {0, 0};
    e->want = 3;
    e->scrollLines(3);
    EXPECT_EQ(e->view.top, 3);
    EXPECT_EQ(e->cur, (pos{3, 3}));
    e->cur = {13, 2};
    e->want = 9; // past the end: the last character
    e->scrollLines(-2);
    EXPECT_EQ(e->view.top, 1);
    EXPECT_EQ(e->cur, (pos{11, 4}));
    e->wantEnd = true;
    e->scrollLines(-10);
    EXPECT_EQ(e->view.top, 0);
    EXPECT_EQ(e->cur, (pos{10, 3}));
    e->scrollLines(500);
    EXPECT_EQ(e->view.top, 99);
    EXPECT_EQ(e->cur.line, 99);
}

TEST_F(RenderScroll, VisibleLines) {
    e->cur = {50, 0};
    // Nothing has been rendered since the cursor moved, so the range has to follow the cursor and
    // not the old top. Both ends are included: 40 to 50 is 11 lines.
    EXPECT_EQ(e->visibleLines(), (std::pair{40, 50}));
    std::vector<Line> ls{Line(U"a"), Line(std::u32string(300, U'x')), Line(U"b")};
    e->setLines(ls);
    e->cur = {1, 0};
    // A line taller than the screen still counts as shown.
    EXPECT_EQ(e->visibleLinesFrom(1), (std::pair{1, 1}));
    EXPECT_EQ(e->visibleLinesFrom(0), (std::pair{0, 0}));
}

TEST_F(RenderTest, LayoutOfALine) {
    e->opt.tabStop = 4;
    cellLayout lay = e->cellsOf(Line(U"a\t中\x01"));
    // The tab runs from cell 1 to the stop at 4. A wide character takes two cells, the second
    // holding 0, and the control character becomes two. The offsets have one entry more than the
    // line has characters, the last being the total of 8 cells.
    EXPECT_EQ(lay.cells, (std::u32string{U'a', ' ', ' ', ' ', U'中', 0, '^', 'A'}));
    EXPECT_EQ(lay.offsets, (std::vector<int>{0, 1, 4, 6, 8}));
    text({U"a\t中\x01", U""});
    // Any cell of a character maps to its column: cell 2 is inside the tab, cell 5 is the second
    // half of the wide character. Past the end the last character is taken, and an empty line
    // gives 0.
    EXPECT_EQ(e->colAtScreen(0, 0), 0);
    EXPECT_EQ(e->colAtScreen(0, 2), 1);
    EXPECT_EQ(e->colAtScreen(0, 5), 2);
    EXPECT_EQ(e->colAtScreen(0, 7), 3);
    EXPECT_EQ(e->colAtScreen(0, 50), 3);
    EXPECT_EQ(e->colAtScreen(1, 5), 0);

    // The s suffix keeps the 0 inside the literal. After "ab" one cell is left, too few for the
    // wide character, so a blank pads the row and the pair moves down together. The row and col
    // lists have an extra entry for the end of the text, here at column 3, just past a full row.
    rowLayout w = wrapRows(U"ab\u4e2d\0c"s, 3, false);
    EXPECT_EQ(w.rows, (std::vector<std::u32string>{U"ab ", std::u32string{U'中', 0, 'c'}}));
    EXPECT_EQ(w.row, (std::vector<int>{0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(w.col, (std::vector<int>{0, 1, 0, 1, 2, 3}));
    // With the last argument true, the end position needs a cell of its own: a full row of three
    // opens a second one, while an empty text still has one row.
    EXPECT_EQ(wrapRows(U"", 3, true).rows.size(), 1u);
    EXPECT_EQ(wrapRows(U"abc", 3, true).rows.size(), 2u);
    // Wider than the row: alone on it.
    EXPECT_EQ(wrapRows(std::u32string{U'中', 0, 'x'}, 1, false).rows.size(), 2u);
}

// Many entries sit on both sides of a boundary, such as 0xD7A3 with two cells and 0xD7A4 with one,
// so a range off by one fails here. A combining mark such as 0x300 counts as one cell, not zero.
TEST(Width, RuneWidths) {
    const std::pair<char32_t, int> widths[] = {
        {'a', 1},     {0x300, 1},   {0x10FF, 1},  {0x1100, 2},  {0x115F, 2},  {0x1160, 1},
        {0x2FFB, 2},  {0x2FFF, 2},  {0x31EF, 2},  {0x3000, 2},  {0x303F, 1},  {0xAC00, 2},
        {0xD7A3, 2},  {0xD7A4, 1},  {0xF900, 2},  {0xFAFF, 2},  {0xFF01, 2},  {0xFF60, 2},
        {0xFF61, 1},  {0xFFE0, 2},  {0xFFE6, 2},  {0xFFE7, 1},  {0x1F004, 2}, {0x1F005, 1},
        {0x20000, 2}, {0x2FFFD, 2}, {0x2FFFE, 1}, {0x3FFFD, 2}, {0x3FFFE, 1}, {0x10FFFD, 1},
    };
    for (auto [r, w] : widths) EXPECT_EQ(runeWidth(r), w) << std::hex << unsigned(r);
}

// The caret form flips bit 0x40: 0x1F becomes "_" and 0x7F becomes "?". A raw byte is held as
// 0x10FF00 plus its value, so 0x10FF80 and the control 0x80 both show as <80> and cannot be told
// apart on screen.
TEST(Width, RuneCells) {
    const std::pair<char32_t, std::u32string> cells[] = {
        {0, U"^@"},          {9, U"^I"},
        {0x1F, U"^_"},       {0x7F, U"^?"},
        {0x80, U"<80>"},     {0x9F, U"<9f>"},
        {0xA0, U"\u00a0"},   {0x10FF80, U"<80>"},
        {0x10FFFF, U"<ff>"}, {U'中', std::u32string{U'中', 0}},
        {0x301, U"\u0301"},
    };
    for (auto& [r, want] : cells) EXPECT_EQ(runeCells(r), want) << std::hex << unsigned(r);
}

} // namespace
} // namespace quillo
