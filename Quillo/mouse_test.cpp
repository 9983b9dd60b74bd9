/*
 * Feeds synthetic mouse events to an Editor built over a scripted screen and in-memory files, then
 * compares the cursor with an expected position. Most tests place text, options and cursor and
 * call mouse() directly; the last one queues events on the screen and lets the editor's own key
 * readers meet them. A click becomes a line and column through the view, so screen width, gutter,
 * wrapping and scrolling all take part in the result.
 */
#include <gtest/gtest.h>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;

struct MouseTest : ::testing::Test {
    scriptScreen screen;
    memFiles files;
    // Declared last because New takes the screen and files above: members are built in order and
    // destroyed in reverse.
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    void text(const std::vector<std::u32string>& ls) {
        std::vector<Line> v(ls.begin(), ls.end());
        e->setLines(v);
    }
    void press(int x, int y) {
        e->mouse(scr::Event{.key = scr::KeyMouse, .Mouse = scr::MousePress, .X = x, .Y = y});
    }
    void wheel(scr::MouseKind k) { e->mouse(scr::Event{.key = scr::KeyMouse, .Mouse = k}); }
};

struct clickCase {
    const char* name;
    std::vector<std::u32string> lines;
    bool number, wrap, inserting;
    int w, x, y; // the screen's width; it is 5 rows high
    pos want;    // the cursor after the click; it starts at 0,0
};

// Five rows leave four for text, with the status row at y 4. With numbers on, x 9 is column 1, so
// text begins at x 8. Wrapped at 4 cells, a click at x 1 on row 1 gives 4 + 1 = column 5.
TEST_F(MouseTest, ClickTable) {
    const std::vector<std::u32string> three{U"abc", U"defgh", U"xy"};
    // clang-format off
    const clickCase cases[] = {
        {"on a character", three, false, true, false, 10, 3, 1, {1, 3}},
        {"in the gutter: column 0", three, true, true, false, 12, 3, 1, {1, 0}},
        {"after the gutter", three, true, true, false, 12, 9, 1, {1, 1}},
        {"past the end in normal mode: the last character", three, false, true, false, 10, 15, 0, {0, 2}},
        {"past the end in insert mode: after the last character", three, false, true, true, 10, 15, 0, {0, 3}},
        {"below the last line: its last character", three, false, true, false, 10, 10, 3, {2, 1}},
        {"below the last line in insert mode: its end", three, false, true, true, 10, 9, 3, {2, 2}},
        {"on the status row: nothing", three, false, true, false, 10, 1, 4, {0, 0}},
        {"on an empty line", {U"a", U""}, false, true, false, 10, 4, 1, {1, 0}},
        {"second row of a wrapped line", {U"abcdefghij"}, false, true, false, 4, 1, 1, {0, 5}},
        {"past the end of a wrapped line's last row", {U"abcdefghij"}, false, true, true, 4, 3, 2, {0, 10}},
        {"past the end of a wrapped line's first row", {U"abc\u4e2d"}, false, true, false, 4, 3, 0, {0, 2}},
        {"on the right half of a wide character", {U"a\u4e2db"}, false, true, false, 10, 2, 0, {0, 1}},
        {"on a tab's blanks", {U"\tx"}, false, true, false, 10, 5, 0, {0, 0}},
        {"on an at-sign row: nothing", {U"a", U"0123456789ABCDEFGHIJ"}, false, true, false, 4, 0, 2, {0, 0}},
        {"unwrapped", {U"abcdefghij"}, false, false, false, 4, 2, 0, {0, 2}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e = New(screen, files, nullptr);
        screen.resize(c.w, 5);
        text(c.lines);
        e->opt.number = c.number;
        e->opt.wrap = c.wrap;
        e->inserting = c.inserting;
        // Stale values that a click must replace, or the next j or k would aim at the old column.
        e->want = 7;
        e->wantEnd = true;
        press(c.x, c.y);
        EXPECT_EQ(e->cur, c.want);
        // A row that expects 0,0 may be one where the click is ignored, which need not touch want.
        if (c.want != pos{0, 0}) {
            EXPECT_EQ(e->want, e->cellsOf(e->buf.lines[e->cur.line]).offsets[e->cur.col]);
            EXPECT_FALSE(e->wantEnd);
        }
    }
}

TEST_F(MouseTest, ClickFollowsTheScrolledView) {
    screen.resize(10, 4);
    std::vector<std::u32string> ls;
    for (int i = 0; i < 20; ++i) ls.push_back(std::u32string(1, U'a' + i));
    text(ls);
    e->cur = {10, 0};
    press(0, 0); // the view ends at line 10: the top row shows line 8
    EXPECT_EQ(e->cur, (pos{8, 0}));
    e->opt.wrap = false;
    e->buf.lines.set(8, Line(U"0123456789abcdefghij"));
    e->cur = {8, 15};
    e->render(); // the view moves right to show column 15
    // Ten cells ending at column 15 begin at 6, so the click at x 3 lands on 6 + 3 = 9.
    ASSERT_EQ(e->view.left, 6);
    press(3, 0);
    EXPECT_EQ(e->cur, (pos{8, 9}));
}

TEST_F(MouseTest, WheelMovesThreeLinesAndShrinksTheColumn) {
    text({U"a", U"long line", U"b", U"c", U"d", U"eeeeee"});
    e->cur = {1, 6};
    wheel(scr::MouseWheelUp);
    EXPECT_EQ(e->cur, (pos{0, 0}));
    e->cur = {1, 6};
    wheel(scr::MouseWheelDown);
    EXPECT_EQ(e->cur, (pos{4, 0}));
    wheel(scr::MouseWheelDown);
    EXPECT_EQ(e->cur, (pos{5, 0}));
    e->cur = {5, 5};
    e->inserting = true;
    e->buf.lines.set(2, Line(U"bb"));
    wheel(scr::MouseWheelUp);
    EXPECT_EQ(e->cur, (pos{2, 2})); // insert mode keeps the column after the end
    EXPECT_EQ(e->want, 2);
}

TEST_F(MouseTest, DragAndReleaseDoNothing) {
    text({U"abc", U"def"});
    e->cur = {1, 1};
    // The events point at 0,0, away from the cursor, so one handled as a press would show.
    for (scr::MouseKind k : {scr::MouseDrag, scr::MouseRelease})
        e->mouse(scr::Event{.key = scr::KeyMouse, .Mouse = k, .X = 0, .Y = 0});
    EXPECT_EQ(e->cur, (pos{1, 1}));
}

TEST_F(MouseTest, ClicksAreActedOnOnlyWhileKeyMouseWaits) {
    text({U"abc", U"def"});
    auto click = scr::Event{.key = scr::KeyMouse, .Mouse = scr::MousePress, .X = 2, .Y = 1};
    screen.events.push_back(click);
    screen.key('x');
    // key() drops the click and returns the next key, while keyMouse() below moves the cursor
    // first. Neither click enters the command record.
    EXPECT_EQ(e->key(), 'x');
    EXPECT_EQ(e->cur, (pos{0, 0}));
    screen.events.push_back(click);
    screen.key('y');
    EXPECT_EQ(e->keyMouse(), 'y');
    EXPECT_EQ(e->cur, (pos{1, 2}));
    EXPECT_EQ(e->keys.command, (std::vector<Code>{'x', 'y'}));
}

} // namespace
} // namespace quillo
