#include <gtest/gtest.h>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

// Items are written with designated initializers that name only the fields a case uses.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace bramblet {
namespace {

using namespace bramblet::fake;

Event mouseEv(fs::MouseKind k, int x, int y, fs::Mod mod = 0) {
    Event e;
    e.key = fs::KeyMouse;
    e.Mouse = k;
    e.X = x;
    e.Y = y;
    e.mod = mod;
    return e;
}
Event press(int x, int y, fs::Mod mod = 0) {
    return mouseEv(fs::MousePress, x, y, mod);
}
Event dragEv(int x, int y) {
    return mouseEv(fs::MouseDrag, x, y);
}
Event release(int x, int y) {
    return mouseEv(fs::MouseRelease, x, y);
}

// An editor on an 80 x 25 screen that draws before every event, as the loop does.
struct Fixture {
    FakeScreen scr;
    std::unique_ptr<Editor> e;
    explicit Fixture(std::string_view text, int w = 80, int h = 25) {
        scr.w = w;
        scr.h = h;
        e = New(&scr, nullptr, {});
        e->SetText(std::string(text));
    }
    void send(const Event& ev) {
        e->draw();
        ASSERT_TRUE(e->handle(ev).has_value());
    }
    std::pair<int, int> cursor() const { return {e->cursorCol, e->cursorLine}; }
};

std::string lines(int n, std::string_view each = "") {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += "\n";
        s += each;
    }
    return s;
}

TEST(Mouse, PressPlacesTheCursor) {
    struct Case {
        std::string text;
        int top, left, x, y;
        int cursorCol, cursorLine;
    } cases[] = {
        {"ab\ncd", 0, 0, 2, 2, 1, 0},
        {"ab\ncd", 0, 0, 6, 10, 5, 1}, // below the last line, past the end of it
        {"\tx", 0, 0, 3, 2, 0, 0},     // the second cell of a tab: the tab's first column
        {"a中b", 0, 0, 3, 2, 1, 0},    // the right half of a wide character
        {"a中b", 0, 0, 4, 2, 3, 0},
        {lines(50, "0123456789abcdef"), 5, 10, 1, 2, 10, 5},
        {lines(50, "0123456789abcdef"), 5, 10, 3, 22, 12, 25},
    };
    for (auto& c : cases) {
        Fixture f(c.text);
        f.e->top = c.top;
        f.e->left = c.left;
        f.e->cursorCol = c.left;
        f.e->cursorLine = c.top;
        f.e->want = 40;
        f.send(press(c.x, c.y));
        EXPECT_EQ(f.cursor(), std::pair(c.cursorCol, c.cursorLine)) << c.x << "," << c.y;
        EXPECT_EQ(f.e->want, c.cursorCol);
        EXPECT_FALSE(f.e->sel);
        EXPECT_EQ(f.e->drag, drag::text);
        EXPECT_EQ(f.e->top, c.top);
        EXPECT_EQ(f.e->left, c.left);
    }
}

TEST(Mouse, ShiftPressAndDragSelect) {
    Fixture f("hello\nworld\nthird");
    f.e->cursorCol = 1;
    f.send(press(5, 3, fs::ModShift));
    EXPECT_TRUE(f.e->sel);
    EXPECT_EQ(std::pair(f.e->anchorCol, f.e->anchorLine), std::pair(1, 0));
    EXPECT_EQ(f.cursor(), std::pair(4, 1));
    EXPECT_EQ(f.e->Selection(), "hello\n");
    f.send(release(5, 3));
    EXPECT_EQ(f.e->drag, drag::none);
    // A second Shift+press keeps the anchor.
    f.send(press(3, 2, fs::ModShift));
    EXPECT_EQ(std::pair(f.e->anchorCol, f.e->anchorLine), std::pair(1, 0));
    EXPECT_EQ(f.e->Selection(), "e");
    // A plain press ends the selection; dragging makes a new one from the pressed cell.
    f.send(press(2, 3));
    EXPECT_FALSE(f.e->sel);
    f.send(dragEv(4, 3));
    EXPECT_EQ(f.e->Selection(), "or");
    f.send(dragEv(3, 4));
    EXPECT_EQ(f.e->Selection(), "world\n");
    EXPECT_EQ(f.e->want, 2);
    // After the release a drag does nothing.
    f.send(release(3, 4));
    f.send(dragEv(10, 2));
    EXPECT_EQ(f.cursor(), std::pair(2, 2));
}

TEST(Mouse, DragPastTheWindowReachesTheLinesBeyond) {
    Fixture f(lines(100, "abc"));
    f.e->top = 10;
    f.e->cursorLine = 10;
    f.send(press(2, 2));
    f.send(dragEv(3, 0)); // onto the menu bar: the line two above the window
    EXPECT_EQ(f.cursor(), std::pair(2, 8));
    EXPECT_EQ(f.e->top, 8);
    EXPECT_EQ(std::pair(f.e->anchorCol, f.e->anchorLine), std::pair(1, 10));
    f.send(dragEv(1, 24)); // onto the status line
    EXPECT_EQ(f.cursor(), std::pair(0, 8 + 22));
    f.e->top = 95;
    f.send(dragEv(1, 24)); // clamped to the text
    EXPECT_EQ(f.e->cursorLine, 99);
    EXPECT_TRUE(f.e->sel);
}

TEST(Mouse, VerticalThumb) {
    Fixture f(lines(1001));
    f.e->want = 3;
    int thumb = 3;
    f.send(press(79, thumb));
    EXPECT_EQ(f.e->drag, drag::vthumb);
    EXPECT_EQ(f.cursor(), std::pair(0, 0)); // the press alone moves nothing
    struct Step {
        int y, cursorLine;
    } steps[] = {{12, 500}, {3, 0}, {21, 1000}, {30, 1000}, {-5, 0}, {13, 555}};
    for (auto s : steps) {
        f.send(dragEv(40, s.y));
        EXPECT_EQ(f.e->cursorLine, s.cursorLine) << s.y;
        EXPECT_EQ(f.e->cursorCol, 3); // the wanted column, past the end of the empty line
        EXPECT_EQ(f.e->want, 3);
        EXPECT_FALSE(f.e->sel);
        EXPECT_GE(f.e->cursorLine, f.e->top);
        EXPECT_LT(f.e->cursorLine, f.e->top + f.e->winH);
    }
    f.send(release(40, 13));
    f.send(dragEv(40, 3));
    EXPECT_EQ(f.e->cursorLine, 555);
}

TEST(Mouse, VerticalThumbSnapsToCharacters) {
    Fixture f("\tx\n\tx\n\tx\n\tx");
    f.e->want = 3;
    f.send(press(79, 3));
    f.send(dragEv(79, 21));
    EXPECT_EQ(f.cursor(), std::pair(0, 3));
    EXPECT_EQ(f.e->want, 3);
}

TEST(Mouse, VerticalBarArrowsAndTrack) {
    struct Case {
        int cursorLine, top, y;
        int wantCy, wantTop;
        drag d;
    } cases[] = {
        {500, 490, 2, 500, 489, drag::none},  // up arrow
        {500, 490, 22, 500, 491, drag::none}, // down arrow
        {500, 490, 5, 479, 469, drag::none},  // track above the thumb (row 12): page up
        {500, 490, 20, 521, 511, drag::none}, // below it: page down
        {500, 490, 12, 500, 490, drag::vthumb}, {0, 0, 2, 0, 0, drag::none},
    };
    for (auto c : cases) {
        Fixture f(lines(1001));
        f.e->cursorLine = c.cursorLine;
        f.e->top = c.top;
        f.send(press(79, c.y));
        EXPECT_EQ(f.e->cursorLine, c.wantCy) << c.y;
        EXPECT_EQ(f.e->top, c.wantTop) << c.y;
        EXPECT_EQ(f.e->drag, c.d) << c.y;
    }
}

TEST(Mouse, HorizontalBar) {
    struct Case {
        int cursorCol, left, x;
        int wantCx, wantLeft;
        drag d;
    } cases[] = {
        {0, 0, 78, 1, 1, drag::none}, // right arrow pulls the cursor along
        {5, 0, 78, 5, 1, drag::none},
        {0, 0, 1, 0, 0, drag::none}, // left arrow at the left edge
        {100, 50, 1, 100, 49, drag::none},
        {130, 53, 1, 129, 52, drag::none}, // the cursor stays inside the window
        {0, 0, 2, 0, 0, drag::hthumb},
        {0, 0, 40, 78, 78, drag::none},  // right of the thumb: a window width
        {100, 50, 3, 22, 0, drag::none}, // left of the thumb (at 31)
        {100, 50, 27, 100, 50, drag::hthumb},
        {100, 50, 28, 178, 128, drag::none},
    };
    for (auto c : cases) {
        Fixture f(std::string(300, 'x'));
        f.e->cursorCol = f.e->want = c.cursorCol;
        f.e->left = c.left;
        f.e->sel = true;
        f.send(press(c.x, 23));
        EXPECT_EQ(f.e->cursorCol, c.wantCx) << c.cursorCol << " " << c.x;
        EXPECT_EQ(f.e->left, c.wantLeft) << c.cursorCol << " " << c.x;
        EXPECT_EQ(f.e->drag, c.d) << c.cursorCol << " " << c.x;
        if (c.d == drag::none) {
            EXPECT_EQ(f.e->want, c.wantCx);
            EXPECT_FALSE(f.e->sel);
        }
    }
}

TEST(Mouse, HorizontalThumbDrag) {
    Fixture f("short");
    f.send(press(2, 23));
    ASSERT_EQ(f.e->drag, drag::hthumb);
    struct Step {
        int x, cursorCol;
    } steps[] = {{40, 129}, {2, 0}, {77, 255}, {100, 255}, {0, 0}, {3, 3}};
    for (auto s : steps) {
        f.send(dragEv(s.x, 23));
        EXPECT_EQ(f.e->cursorCol, s.cursorCol) << s.x; // not snapped, past the end of the line
        EXPECT_EQ(f.e->want, s.cursorCol);
        EXPECT_EQ(f.e->cursorLine, 0);
        EXPECT_GE(f.e->cursorCol, f.e->left);
        EXPECT_LT(f.e->cursorCol, f.e->left + f.e->winW);
    }
}

TEST(Mouse, PressesOutsideTheWindowAndTheBars) {
    for (bool bars : {true, false}) {
        struct P {
            int x, y;
        } presses[] = {{0, 5}, {79, 1}, {0, 23}, {79, 23}, {40, 24}, {40, 1}, {40, 0}};
        for (auto p : presses) {
            Fixture f(lines(100, "text"));
            f.e->settings.scrollBars = bars;
            f.e->cursorLine = 50;
            f.e->cursorCol = 2;
            f.e->top = 40;
            f.send(press(p.x, p.y));
            EXPECT_EQ(f.cursor(), std::pair(2, 50)) << p.x << "," << p.y;
            EXPECT_EQ(f.e->top, 40);
            EXPECT_EQ(f.e->drag, drag::none);
        }
    }
    // With the scroll bars off the bars' cells do nothing.
    struct P {
        int x, y;
    } bars[] = {{79, 2}, {79, 10}, {79, 22}, {1, 23}, {40, 23}, {78, 23}};
    for (auto p : bars) {
        Fixture f(lines(100, std::string(300, 'x')));
        f.e->settings.scrollBars = false;
        f.e->cursorLine = 50;
        f.e->top = 40;
        f.send(press(p.x, p.y));
        EXPECT_EQ(f.cursor(), std::pair(0, 50)) << p.x << "," << p.y;
        EXPECT_EQ(f.e->top, 40);
        EXPECT_EQ(f.e->left, 0);
        EXPECT_EQ(f.e->drag, drag::none);
    }
}

TEST(Mouse, SmallScreen) {
    // 20 x 6: the vertical bar has only its arrows, and a thumb drag needs 8 rows.
    Fixture f(lines(10), 20, 6);
    f.e->cursorLine = 5;
    f.e->top = 4;
    f.send(press(19, 3));
    EXPECT_EQ(f.e->top, 5);
    f.send(press(19, 2));
    EXPECT_EQ(f.e->top, 4);
    EXPECT_EQ(f.e->drag, drag::none);
    Fixture g(lines(10), 20, 7);
    g.send(press(19, 3)); // the one-cell track is the thumb
    EXPECT_EQ(g.e->drag, drag::vthumb);
    g.send(dragEv(19, 10));
    EXPECT_EQ(g.e->cursorLine, 0);
}

TEST(Mouse, WheelScrollsThreeLines) {
    Fixture f(lines(100));
    f.e->prefix = U'k';
    f.send(mouseEv(fs::MouseWheelDown, 0, 24));
    EXPECT_EQ(f.e->top, 3);
    EXPECT_EQ(f.e->cursorLine, 3);
    EXPECT_EQ(f.e->prefix, 0);
    f.send(mouseEv(fs::MouseWheelDown, 40, 10));
    f.send(mouseEv(fs::MouseWheelUp, 40, 10));
    EXPECT_EQ(f.e->top, 3);
    EXPECT_EQ(f.e->cursorLine, 6); // still inside the window
    f.e->prefix = U'q';
    f.send(mouseEv(fs::MouseWheelUp, 79, 0));
    EXPECT_EQ(f.e->top, 0);
    EXPECT_EQ(f.e->cursorLine, 6);
    EXPECT_EQ(f.e->prefix, 0);
}

TEST(Mouse, PrefixDroppedByPressesOnly) {
    Fixture f("abc");
    for (auto ev : {press(40, 24), press(2, 2), press(40, 0)}) {
        f.e->prefix = U'k';
        f.send(ev);
        EXPECT_EQ(f.e->prefix, 0) << ev.X << "," << ev.Y;
    }
    f.send(press(2, 2));
    for (auto ev : {dragEv(3, 2), release(3, 2)}) {
        f.e->prefix = U'p';
        f.send(ev);
        EXPECT_EQ(f.e->prefix, U'p');
    }
}

TEST(Mouse, ReadOnlyKeepsTheMouseWorking) {
    FakeScreen scr;
    Options o;
    o.ReadOnly = true;
    auto e = New(&scr, nullptr, o);
    e->SetText("one\ntwo");
    scr.script = {press(3, 2), dragEv(3, 3), release(3, 3)};
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(e->Selection(), "one\n");
    EXPECT_EQ(scr.row(24, 1, 8), "Bramblet"); // no read-only message: nothing changed
}

// Titles on an 80-column bar: File 1-6, Edit 7-12, Search 13-20, Options 21-29, Help 73-78.
// File's drop-down is columns 1-29 with its entries on rows 2-9 (separators on rows 6 and 8);
// Edit's is columns 7-32, Cut on row 5.
TEST(Mouse, InTheMenus) {
    const int F = 0, E = 1, H = 4;
    struct Case {
        const char* name;
        menuState from;
        Event ev;
        menuState to;
        int chosen;
        bool close;
    } cases[] = {
        // clang-format off
        {"press a title", {F, 0, false}, press(3, 0), {F, 0, true}, -1, false},
        {"press the open title", {F, 3, true}, press(6, 0), {F, 3, false}, -1, false},
        {"press it again", {F, 3, false}, press(1, 0), {F, 0, true}, -1, false},
        {"press another title", {F, 3, true}, press(12, 0), {E, 0, true}, -1, false},
        {"press Help", {F, 0, false}, press(78, 0), {H, 0, true}, -1, false},
        {"drag over the open title", {F, 3, true}, dragEv(2, 0), {F, 3, true}, -1, false},
        {"drag onto another title", {F, 3, true}, dragEv(7, 0), {E, 0, true}, -1, false},
        {"drag onto the highlighted closed title", {E, 0, false}, dragEv(8, 0), {E, 0, true}, -1, false},
        {"press between titles", {F, 0, true}, press(40, 0), {F, 0, true}, -1, true},
        {"drag between titles", {F, 2, true}, dragEv(40, 0), {F, 2, true}, -1, false},
        {"press an entry", {F, 0, true}, press(5, 9), {F, 7, true}, -1, false},
        {"drag onto an entry", {F, 0, true}, dragEv(28, 4), {F, 2, true}, -1, false},
        {"press a separator", {F, 0, true}, press(5, 6), {F, 0, true}, -1, true},
        {"press the frame", {F, 0, true}, press(29, 4), {F, 0, true}, -1, true},
        {"press the box's top line", {F, 0, true}, press(5, 1), {F, 0, true}, -1, true},
        {"press below the box", {F, 0, true}, press(5, 10), {F, 0, true}, -1, true},
        {"press with no menu open", {F, 0, false}, press(5, 9), {F, 0, false}, -1, true},
        {"drag elsewhere", {F, 1, true}, dragEv(50, 12), {F, 1, true}, -1, false},
        {"release on an entry", {F, 0, true}, release(5, 9), {F, 0, true}, 7, false},
        {"release on a separator", {F, 0, true}, release(5, 8), {F, 0, true}, -1, false},
        {"release on a title", {F, 0, true}, release(3, 0), {F, 0, true}, -1, false},
        {"press a disabled entry", {E, 0, true}, press(9, 5), {E, 3, true}, -1, false},
        {"release a disabled entry", {E, 3, true}, release(9, 5), {E, 3, true}, -1, false},
        {"release an enabled one", {E, 3, true}, release(9, 10), {E, 3, true}, 8, false},
        {"wheel", {F, 2, true}, mouseEv(fs::MouseWheelDown, 5, 4), {F, 2, true}, -1, false},
        // clang-format on
    };
    for (auto& c : cases) {
        Fixture f("text");
        f.e->layout();
        auto a = c.from.mouse(f.e->bar, c.ev, f.e->display.cols, f.e->settings.keys, *f.e);
        EXPECT_EQ(a.state, c.to) << c.name;
        EXPECT_EQ(a.chosen, c.chosen) << c.name;
        EXPECT_EQ(a.close, c.close) << c.name;
    }
}

TEST(Mouse, MenuAtAndMenuItemAt) {
    Fixture f("text", 20, 6);
    f.e->layout();
    const auto& bar = f.e->bar;
    int cols = f.e->display.cols;
    auto keys = f.e->settings.keys;
    // On 20 columns Help sits at 13, over Search (13-20); the first title in bar order wins.
    EXPECT_EQ(bar.titleAt(13, cols), 2);
    EXPECT_EQ(bar.titleAt(0, cols), -1);
    EXPECT_EQ(bar.titleAt(1, cols), 0);
    EXPECT_EQ(bar.titleAt(21, cols), 3); // off the screen, but still on the bar
    EXPECT_EQ(bar.titleAt(30, cols), -1);
    // Help's box starts at -1: entries are columns 0 to 16.
    EXPECT_EQ(bar.itemAt(4, 0, 2, cols, keys), 0);
    EXPECT_EQ(bar.itemAt(4, -1, 2, cols, keys), -1);
    EXPECT_EQ(bar.itemAt(4, 16, 6, cols, keys), 4);
    EXPECT_EQ(bar.itemAt(4, 17, 6, cols, keys), -1);
    EXPECT_EQ(bar.itemAt(4, 5, 5, cols, keys), -1); // separator
    EXPECT_EQ(bar.itemAt(4, 5, 7, cols, keys), -1); // past the last entry
}

// A press on a title opens its menu; dragging to an entry and releasing runs it.
TEST(Mouse, MenuFromTheBarRunsAnEntry) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    scr.script = {press(3, 0), dragEv(3, 4), dragEv(5, 9), release(5, 9), rune('z')};
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_TRUE(e->quit); // Exit ran
    EXPECT_EQ(scr.script.size(), 1u);

    // Press and release on the title keep the menu open; a press elsewhere closes it, and the
    // next key is typed into the text.
    FakeScreen scr2;
    auto e2 = New(&scr2, nullptr, {});
    // What each frame shows: the highlighted title (slot 8 is light grey on black) and the
    // first row of the drop-down.
    std::vector<std::pair<bool, std::string>> frames;
    scr2.onFlush = [&] { frames.emplace_back(scr2.cell(8, 0).Bg == 0, scr2.row(2, 9, 4)); };
    scr2.script = {press(8, 0),     release(8, 0), press(50, 15),
                   release(50, 15), press(40, 0),  rune('z')};
    ASSERT_TRUE(e2->Run().has_value());
    EXPECT_FALSE(e2->quit);
    EXPECT_EQ(linesOf(*e2), std::vector<std::string>{"z"});
    std::vector<std::pair<bool, std::string>> want = {
        {false, "    "}, {true, "Undo"},  {true, "Undo"}, {false, "    "},
        {false, "    "}, {false, "    "}, {false, "    "}};
    EXPECT_EQ(frames, want);
}

// A 40 x 16 dialog, centred on 80 x 25 at (20, 4). Inner cells on screen: the text field's row
// 6, columns 29-38; the check box "[ ] Match Case" row 9, columns 22-35; the options "( ) Up"
// and "( ) Down" rows 9 and 10 from column 41; the list box rows 11-13, columns 22-29; the
// buttons "< OK >" 25-30, "< Cancel >" 34-43 and "< Help >" 47-54 on row 18.
struct DialogFixture {
    FakeScreen scr;
    std::unique_ptr<Editor> e = New(&scr, nullptr, {});
    dialog d;
    int picks = 0;
    DialogFixture() {
        e->layout();
        d = sampleDialog();
        d.title.clear();
        d.byId("files")->onPick = [this] { ++picks; };
        d.items[1]->selAll = true;
        d.focus = 1;
    }
    // The state the mouse can change, in one line.
    std::string state() const {
        auto& t = *d.items[1];
        auto& l = *d.items[4];
        return "focus " + std::to_string(d.focus) + " cur " + std::to_string(t.cur) +
               (t.selAll ? " all" : "") + (d.items[2]->checked ? " checked" : "") + " choice " +
               std::to_string(d.items[3]->choice) + " pick " + std::to_string(l.pick) + " top " +
               std::to_string(l.ltop) + " picks " + std::to_string(picks);
    }
};

TEST(Mouse, InDialogs) {
    const std::string start = "focus 1 cur 0 all choice 0 pick 0 top 0 picks 0";
    struct Case {
        const char* name;
        Event ev;
        std::string id;
        bool done;
        std::string want;
    } cases[] = {
        {"text field", press(30, 6), "", false, "focus 1 cur 1 choice 0 pick 0 top 0 picks 0"},
        {"text field past its text", press(38, 6), "", false,
         "focus 1 cur 3 choice 0 pick 0 top 0 picks 0"},
        {"right of the text field", press(39, 6), "", false, start},
        {"text field frame", press(30, 5), "", false, start},
        {"label", press(23, 6), "", false, start},
        {"check box bracket", press(22, 9), "", false,
         "focus 2 cur 0 all checked choice 0 pick 0 top 0 picks 0"},
        {"check box label's last character", press(35, 9), "", false,
         "focus 2 cur 0 all checked choice 0 pick 0 top 0 picks 0"},
        {"right of the check box label", press(36, 9), "", false, start},
        {"second option", press(48, 10), "", false,
         "focus 3 cur 0 all choice 1 pick 0 top 0 picks 0"},
        {"right of the first option", press(47, 9), "", false, start},
        {"list entry", press(29, 12), "", false, "focus 4 cur 0 all choice 0 pick 1 top 0 picks 1"},
        {"picked list entry", press(22, 11), "", false,
         "focus 4 cur 0 all choice 0 pick 0 top 0 picks 0"},
        {"list frame", press(22, 14), "", false, start},
        {"button", press(34, 18), "cancel", true,
         "focus 6 cur 0 all choice 0 pick 0 top 0 picks 0"},
        {"button's last cell", press(54, 18), "help", true,
         "focus 7 cur 0 all choice 0 pick 0 top 0 picks 0"},
        {"between buttons", press(32, 18), "", false, start},
        {"outside the box", press(5, 5), "", false, start},
        {"release on a button", release(34, 18), "", false, start},
        {"drag on a check box", dragEv(22, 9), "", false, start},
        {"wheel off a list box", mouseEv(fs::MouseWheelDown, 22, 12), "", false, start},
    };
    for (auto& c : cases) {
        DialogFixture f;
        auto [id, done] = f.d.mouse(c.ev, f.e->display.cols, f.e->display.rows);
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
        EXPECT_EQ(f.state(), c.want) << c.name;
    }
}

TEST(Mouse, DialogListScrolledAndWheel) {
    DialogFixture f;
    auto& l = *f.d.items[4];
    l.ltop = 2;
    l.pick = 2;
    f.d.mouse(press(25, 12), f.e->display.cols, f.e->display.rows); // second visible row: entry 3
    EXPECT_EQ(f.state(), "focus 4 cur 0 all choice 0 pick 3 top 2 picks 1");
    f.d.mouse(press(25, 13), f.e->display.cols, f.e->display.rows); // no entry 4: nothing
    EXPECT_EQ(f.state(), "focus 4 cur 0 all choice 0 pick 3 top 2 picks 1");
    // With the list focused the wheel moves one entry per event, anywhere.
    f.d.mouse(mouseEv(fs::MouseWheelUp, 0, 24), f.e->display.cols, f.e->display.rows);
    f.d.mouse(mouseEv(fs::MouseWheelUp, 0, 24), f.e->display.cols, f.e->display.rows);
    EXPECT_EQ(f.state(), "focus 4 cur 0 all choice 0 pick 1 top 1 picks 3");
    f.d.mouse(mouseEv(fs::MouseWheelDown, 70, 2), f.e->display.cols, f.e->display.rows);
    EXPECT_EQ(f.state(), "focus 4 cur 0 all choice 0 pick 2 top 1 picks 4");
}

TEST(Mouse, DialogLoopEndsOnAPressedButton) {
    DialogFixture f;
    f.scr.script = {press(30, 6), press(22, 9), release(22, 9), press(47, 18), rune('z')};
    auto [id, st] = f.e->runDialog(f.d);
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(id, "help");
    EXPECT_EQ(f.state(), "focus 7 cur 1 checked choice 0 pick 0 top 0 picks 0");
    EXPECT_EQ(f.scr.script.size(), 1u);
}

} // namespace
} // namespace bramblet
