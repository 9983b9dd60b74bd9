#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

struct Fixture {
    FakeScreen scr;
    std::unique_ptr<Editor> e;
    explicit Fixture(int w = 80, int h = 25, Options o = {}) {
        scr.w = w;
        scr.h = h;
        e = New(&scr, nullptr, o);
    }
    void draw() { e->draw(); }
    fs::Cell slot(int s, char32_t r = U' ') const { return e->cellOf(r, s); }
};

TEST(Screen, LayoutHasAMinimumSize) {
    struct Case {
        int w, h, cols, rows, winW, winH;
    } cases[] = {
        {80, 25, 80, 25, 78, 21},
        {10, 3, 20, 6, 18, 2},
        {20, 6, 20, 6, 18, 2},
        {132, 50, 132, 50, 130, 46},
    };
    for (auto c : cases) {
        Fixture f(c.w, c.h);
        f.e->layout();
        EXPECT_EQ(f.e->display.cols, c.cols) << c.w;
        EXPECT_EQ(f.e->display.rows, c.rows) << c.h;
        EXPECT_EQ(f.e->winW, c.winW) << c.w;
        EXPECT_EQ(f.e->winH, c.winH) << c.h;
    }
}

TEST(Screen, SlotColoursByColourCount) {
    constexpr fs::Color def = fs::ColorDefault;
    struct Case {
        int colors, slot;
        fs::Color fg, bg;
        fs::Attr attr;
    } cases[] = {
        {8, 19, 7, 0, fs::AttrBold}, // dark grey on black: bold light grey
        // White on light grey (hot letters, the focused button's brackets): red, so that
        // they differ where bold does not brighten.
        {8, 14, 4, 7, fs::AttrBold},
        {8, 7, 4, 7, fs::AttrBold},
        {8, 18, 4, 7, fs::AttrBold},
        {8, 10, 0, 7, 0}, // dark grey on light grey: black, not bold
        {8, 21, 7, 1, 0}, // white on the user's blue
        {8, 0, 7, 1, 0},
        {16, 19, 8, 0, 0},
        {16, 21, 15, 1, 0},
        // No colours: the terminal's own, and only the slot's attribute.
        {0, 0, def, def, 0},
        {0, 1, def, def, fs::AttrReverse},
        {0, 7, def, def, 7},
        {0, 9, def, def, 6},
        {0, 18, def, def, 3},
        {0, 21, def, def, fs::AttrBold},
    };
    for (auto c : cases) {
        Fixture f;
        f.e->display.theme.colors = c.colors;
        auto cell = f.e->cellOf(U'x', c.slot);
        EXPECT_EQ(cell.R, U'x');
        EXPECT_EQ(cell.Fg, c.fg) << c.colors << " slot " << c.slot;
        EXPECT_EQ(cell.Bg, c.bg) << c.colors << " slot " << c.slot;
        EXPECT_EQ(cell.attr, c.attr) << c.colors << " slot " << c.slot;
    }
    // In eight colours every hot letter differs from the label around it: on the menu bar, on
    // a highlighted title or item, in a dialog.
    for (auto [hot, around] : {std::pair{7, 6}, {9, 8}, {14, 13}}) {
        Fixture f;
        f.e->display.theme.colors = 8;
        auto h = f.e->cellOf(U'F', hot), a = f.e->cellOf(U'i', around);
        EXPECT_TRUE(h.Fg != a.Fg || h.Bg != a.Bg) << hot;
        EXPECT_EQ(h.Bg, a.Bg) << hot;
        EXPECT_EQ(h.attr, fs::AttrBold) << hot;
    }
    // The user's yellow on brown in eight colours: bold black on brown, not brown on brown.
    Fixture f;
    f.e->display.theme = {8, editPalette(14, 6)};
    auto cell = f.e->cellOf(U'x', 0);
    EXPECT_EQ(cell.Fg, 0);
    EXPECT_EQ(cell.Bg, 6);
    EXPECT_EQ(cell.attr, fs::AttrBold);
}

TEST(Screen, PaletteFollowsTheUserColours) {
    auto p = editPalette(14, 4);
    EXPECT_EQ(p[0], (colorPair{14, 4}));
    EXPECT_EQ(p[1], (colorPair{4, 14}));
    EXPECT_EQ(p[2], (colorPair{14, 4}));
    EXPECT_EQ(p[3], (colorPair{4, 14}));
    EXPECT_EQ(p[12], (colorPair{0, 3}));
    EXPECT_EQ(p[19], (colorPair{8, 0}));
    EXPECT_EQ(p[20], (colorPair{14, 4}));
    EXPECT_EQ(p[21], (colorPair{15, 4}));
    EXPECT_EQ(p[22], (colorPair{4, 14}));
    // New builds it from the settings: white on blue by default.
    Fixture f;
    EXPECT_EQ(f.e->display.theme.pal, editPalette(7, 1));
    EXPECT_EQ(colorNames[0], "Black");
    EXPECT_EQ(colorNames[13], "Pink");
    EXPECT_EQ(colorNames[15], "BrWhite");
}

TEST(Screen, MonoDrawsOnlyAttributes) {
    Fixture f(80, 25, Options{.Mono = true});
    f.e->SetText("some text\nmore");
    f.draw();
    ASSERT_EQ(f.scr.cells.size(), 80u * 25);
    bool reverse = false;
    for (auto& c : f.scr.cells) {
        EXPECT_EQ(c.Fg, fs::ColorDefault);
        EXPECT_EQ(c.Bg, fs::ColorDefault);
        reverse |= c.attr == fs::AttrReverse;
    }
    EXPECT_TRUE(reverse); // the title and the status line
}

TEST(Screen, Title) {
    struct Case {
        std::string name;
        bool ro;
        std::string want;
    } cases[] = {
        {"/c/work/notes.txt", false, "NOTES.TXT"},
        {"C:\\dir\\a.b", false, "A.B"},
        {"c:foo", false, "FOO"},
        {"/x/\u00e4.txt", false, "\u00c4.TXT"},
        {"", false, "Untitled"},
        {"", true, "Untitled (READ-ONLY)"},
        {"/a/b", true, "B (READ-ONLY)"},
    };
    for (auto& c : cases) {
        Fixture f(80, 25, Options{.ReadOnly = c.ro});
        f.e->file.name = c.name;
        EXPECT_EQ(f.e->title(), c.want) << c.name;
    }
}

TEST(Screen, FrameAndCentredTitle) {
    Fixture f;
    f.e->file.name = "/c/work/notes.txt";
    f.draw();
    // " NOTES.TXT " is 11 wide: (80 - 11) / 2 = 34.
    EXPECT_EQ(f.scr.row(1, 34, 11), " NOTES.TXT ");
    EXPECT_EQ(f.scr.row(1, 0, 2), "┌─");
    EXPECT_EQ(f.scr.row(1, 33, 1), "─");
    EXPECT_EQ(f.scr.row(1, 45, 1), "─");
    EXPECT_EQ(f.scr.row(1, 78, 2), "─┐");
    EXPECT_EQ(f.scr.cell(34, 1), f.slot(3));
    EXPECT_EQ(f.scr.cell(33, 1), f.slot(2, U'─'));
    EXPECT_EQ(f.scr.cell(0, 12).R, U'│');
    EXPECT_EQ(f.scr.row(23, 0, 1), "└");
    EXPECT_EQ(f.scr.cell(0, 0), f.slot(6)); // the menu bar row

    f.e->file.name.clear();
    f.draw();
    EXPECT_EQ(f.scr.row(1, 35, 10), " Untitled ");
}

TEST(Screen, StatusLine) {
    struct Case {
        int cursorLine, cursorCol;
        std::string message;
        bool altTap;
        std::string text;
        int posX; // where the position starts
        std::string pos;
    } cases[] = {
        {6, 11, "", true, "Bramblet  <F1=Help> Press ALT to activate menus", 70, "00007:012"},
        {6, 11, "", false, "Bramblet  <F1=Help> Press ESC to activate menus", 70, "00007:012"},
        {0, 0, "File is read-only", true, "File is read-only", 70, "00001:001"},
        {123455, 0, "", true, "Bramblet", 69, "123456:001"},
        {0, 1233, "", true, "Bramblet", 69, "00001:1234"},
    };
    for (auto& c : cases) {
        Fixture f;
        f.scr.caps.AltTap = c.altTap;
        if (c.cursorLine > 0) f.e->SetText(std::string(c.cursorLine, '\n'));
        f.e->cursorLine = c.cursorLine;
        f.e->top = c.cursorLine;
        f.e->cursorCol = c.cursorCol;
        f.e->left = c.cursorCol;
        f.e->display.message = c.message;
        f.draw();
        EXPECT_EQ(f.scr.row(24, 1, static_cast<int>(c.text.size())), c.text);
        EXPECT_EQ(f.scr.row(24, c.posX), c.pos + " ") << c.pos;
        EXPECT_EQ(f.scr.row(24, c.posX - 2, 1), "│") << c.pos;
        EXPECT_EQ(f.scr.cell(0, 24), f.slot(12));
        EXPECT_EQ(f.scr.cell(c.posX, 24), f.slot(12, c.pos[0]));
    }
}

TEST(Screen, StatusLineTextWithoutPosition) {
    Fixture f;
    f.draw();
    f.e->drawRef("F1=Help", false);
    EXPECT_EQ(f.scr.row(24), " F1=Help" + std::string(72, ' '));
}

TEST(Screen, CursorFollowsTheScrollAndTheMode) {
    Fixture f;
    f.e->SetText(std::string(30, '\n'));
    f.e->cursorCol = 100;
    f.e->cursorLine = 25;
    f.e->left = 90;
    f.e->top = 20;
    f.draw();
    EXPECT_EQ(f.scr.curX, 11);
    EXPECT_EQ(f.scr.curY, 7);
    EXPECT_EQ(f.scr.curShape, fs::CursorInsert);
    f.e->overtype = true;
    f.draw();
    EXPECT_EQ(f.scr.curShape, fs::CursorBlock);
}

TEST(Screen, ScrollBars) {
    struct Case {
        int w, h, lines, cursorLine, cursorCol, width; // width: characters on the cursor's line
        int vRow;                                      // row of the vertical thumb; -1: none
        int hCol;
    } cases[] = {
        {80, 25, 1, 0, 0, 0, 3, 2},      {80, 25, 101, 100, 0, 0, 21, 2}, // 3 + 100 * 18 / 100
        {80, 25, 101, 50, 0, 0, 12, 2},                                   // 3 + 50 * 18 / 100
        {80, 25, 1, 0, 40, 40, 3, 13},                                    // 2 + 75 * 40 / 255
        {80, 25, 1, 0, 300, 300, 3, 77}, // hMax is the line's width; the thumb at cols-3
        {80, 25, 1, 0, 1000, 10, 3, 77}, // past hMax: the thumb stays at the end
        {20, 6, 5, 4, 0, 0, -1, 2},      // rows 6: only the arrows
        {20, 7, 5, 4, 0, 0, 3, 2},       // rows 7: a one-cell track
    };
    for (auto c : cases) {
        Fixture f(c.w, c.h);
        std::string text(c.width, 'x');
        for (int i = 1; i < c.lines; ++i) text += "\n";
        f.e->SetText(std::string(text));
        f.e->cursorLine = c.cursorLine;
        f.e->cursorCol = c.cursorCol;
        f.e->show();
        f.draw();
        int x = c.w - 1;
        EXPECT_EQ(f.scr.row(2, x, 1), "↑");
        EXPECT_EQ(f.scr.row(c.h - 3, x, 1), "↓");
        for (int y = 3; y <= c.h - 4; ++y) {
            EXPECT_EQ(f.scr.row(y, x, 1), y == c.vRow ? "■" : "░") << y;
            EXPECT_EQ(f.scr.cell(x, y), f.slot(y == c.vRow ? 5 : 4, f.scr.cell(x, y).R));
        }
        int y = c.h - 2;
        EXPECT_EQ(f.scr.row(y, 0, 2), "└←");
        EXPECT_EQ(f.scr.row(y, c.w - 2), "→┘");
        for (int col = 2; col <= c.w - 3; ++col)
            EXPECT_EQ(f.scr.row(y, col, 1), col == c.hCol ? "■" : "░") << col;
    }
}

TEST(Screen, ScrollBarsOffLeaveThePlainFrame) {
    Fixture f;
    f.e->settings.scrollBars = false;
    f.draw();
    for (int y = 2; y <= 22; ++y) EXPECT_EQ(f.scr.row(y, 79, 1), "│");
    EXPECT_EQ(
        f.scr.row(23), "└" + [] {
            std::string s;
            for (int i = 0; i < 78; ++i) s += "─";
            return s;
        }() + "┘");
}

// Text rows on a 20 x 6 screen: 18 columns, 2 rows.
TEST(Screen, TextRows) {
    struct Case {
        std::u32string line;
        int left, tabStop;
        std::string want; // window columns 1 to 18
    } cases[] = {
        {U"a\tb", 0, 8, "a       b         "},
        {U"a\tb", 0, 0, "a       b         "}, // a tab stop of 0 counts as 8
        {U"a\tb", 0, 4, "a   b             "},
        {U"\x01\x7f\x1f", 0, 8, "☺⌂▼               "},
        {std::u32string(U"x\0y", 3), 0, 8, std::string("x y               ")},
        {U"a中b", 0, 8, "a中b              "},
        {U"中ab", 1, 8, " ab               "},                // left half scrolled off
        {U"xxxxxxxxxxxxxxxxx中", 0, 8, "xxxxxxxxxxxxxxxxx "}, // no room for the right half
        {U"0123456789abcdefghij", 2, 8, "23456789abcdefghij"},
        {U"\tz", 3, 8, "     z            "},
    };
    for (auto& c : cases) {
        Fixture f(20, 6);
        f.e->SetText(fendral::encodeUtf8(c.line));
        f.e->left = c.left;
        f.e->tabStop = c.tabStop;
        f.e->cursorCol = c.left;
        f.draw();
        EXPECT_EQ(f.scr.row(2, 1, 18), c.want) << fendral::encodeUtf8(c.line);
        EXPECT_EQ(f.scr.row(2, 19, 1), "↑"); // the frame is never overwritten
        EXPECT_EQ(f.scr.row(3, 1, 18), std::string(18, ' '));
    }
    Fixture f(20, 6);
    f.e->SetText("a中b");
    f.draw();
    EXPECT_EQ(f.scr.cell(2, 2), f.slot(0, U'中'));
    EXPECT_EQ(f.scr.cell(3, 2), f.slot(0, 0));
}

// Which window columns of the first three rows are drawn selected (slot 1), as "#" and ".".
std::vector<std::string> selectedCells(Fixture& f) {
    f.draw();
    std::vector<std::string> out;
    for (int y = 2; y < 5; ++y) {
        std::string s;
        for (int x = 1; x <= f.e->winW; ++x) s += f.scr.cell(x, y).Bg == 7 ? '#' : '.';
        out.push_back(s);
    }
    return out;
}

TEST(Screen, SelectionHighlight) {
    struct Case {
        std::string text;
        int anchorCol, anchorLine, cursorCol, cursorLine;
        bool all;
        std::vector<std::string> want;
    } cases[] = {
        // clang-format off
        // Anchor and cursor on different lines: whole rows, past the text's end.
        {"ab\n\ncd", 1, 0, 0, 2, false, {"##################", "##################", ".................."}},
        {"ab\n\ncd", 0, 2, 1, 1, false, {"..................", "##################", ".................."}},
        // Within a line: the display columns between anchor and cursor, a tab over its blanks.
        {"a\tb", 0, 0, 8, 0, false, {"########..........", "..................", ".................."}},
        {"a\tb", 9, 0, 1, 0, false, {".########.........", "..................", ".................."}},
        {"a中b", 1, 0, 3, 0, false, {".##...............", "..................", ".................."}},
        // Select All takes the last line too.
        {"ab\ncd", 0, 0, 2, 1, true, {"##################", "##################", ".................."}},
        // An empty selection shows nothing.
        {"ab\ncd", 1, 1, 1, 1, false, {"..................", "..................", ".................."}},
        // clang-format on
    };
    for (auto& c : cases) {
        Fixture f(20, 7);
        f.e->SetText(c.text);
        f.e->sel = true;
        f.e->selectedAll = c.all;
        f.e->anchorCol = c.anchorCol;
        f.e->anchorLine = c.anchorLine;
        f.e->cursorCol = c.cursorCol;
        f.e->cursorLine = c.cursorLine;
        EXPECT_EQ(selectedCells(f), c.want) << c.text << " " << c.anchorCol << "," << c.anchorLine;
    }
    // Selected cells use slot 1, the rest slot 0.
    Fixture f(20, 7);
    f.e->SetText("ab\ncd");
    f.e->sel = true;
    f.e->cursorLine = 1;
    f.draw();
    EXPECT_EQ(f.scr.cell(1, 2), f.slot(1, U'a'));
    EXPECT_EQ(f.scr.cell(1, 3), f.slot(0, U'c'));
}

TEST(Screen, LabelsAndHotLetters) {
    struct Case {
        std::string text;
        std::string shown;
        int hot; // column of the hot letter; -1: none
    } cases[] = {
        {"Save &As...", "Save As...", 5},
        {"Fish && Chips", "Fish & Chips", -1},
        {"&New", "New", 0},
        {"ab&", "ab", -1},
        {"", "", -1},
    };
    for (auto& c : cases) {
        Fixture f;
        f.e->layout();
        int end = f.e->label(0, 5, c.text, 6, 7);
        EXPECT_EQ(end, static_cast<int>(fendral::decodeUtf8(c.shown).size())) << c.text;
        EXPECT_EQ(f.scr.row(5, 0, end), c.shown);
        for (int x = 0; x < end; ++x)
            EXPECT_EQ(f.scr.cell(x, 5), f.slot(x == c.hot ? 7 : 6, f.scr.cell(x, 5).R))
                << c.text << " " << x;
    }
}

TEST(Screen, PutStopsAtTheRightEdge) {
    Fixture f;
    f.e->layout();
    EXPECT_EQ(f.e->put(0, 3, "a中b", 0), 4);
    EXPECT_EQ(f.scr.cell(1, 3), f.slot(0, U'中'));
    EXPECT_EQ(f.scr.cell(2, 3), f.slot(0, 0));
    EXPECT_EQ(f.e->put(78, 4, "abc", 0), 80);
    EXPECT_EQ(f.scr.row(4, 78), "ab");
    // A wide character in the last column gets no right half.
    EXPECT_EQ(f.e->put(79, 5, U"中", 0), 80);
    EXPECT_EQ(f.scr.cell(79, 5).R, U'中');
}

TEST(Screen, BoxFillAndShadow) {
    Fixture f;
    f.e->SetText("he\x01lo\tx\nsecond");
    f.draw();
    f.e->fill(2, 3, 6, 4, U'.', 13);
    f.e->box(2, 3, 6, 4, "Hi", 13, 14);
    EXPECT_EQ(f.scr.row(3, 1, 8), "s┌ Hi ┐ ");
    EXPECT_EQ(f.scr.row(4, 2, 6), "│....│");
    EXPECT_EQ(f.scr.row(5, 2, 6), "│....│");
    EXPECT_EQ(f.scr.row(6, 2, 6), "└────┘");
    EXPECT_EQ(f.scr.cell(3, 3), f.slot(14));
    EXPECT_EQ(f.scr.cell(2, 3), f.slot(13, U'┌'));

    // A box whose shadow falls on the title row and on the text: the text beneath shows
    // dimmed (a control code as its glyph, a tab as blanks), blanks elsewhere.
    f.e->shadow(0, 0, 3, 2);
    EXPECT_EQ(f.scr.row(1, 3, 2), "  ");
    EXPECT_EQ(f.scr.cell(3, 1), f.slot(19));
    EXPECT_EQ(f.scr.row(2, 0, 6), "│he☺lo");
    for (int x = 2; x <= 4; ++x) EXPECT_EQ(f.scr.cell(x, 2), f.slot(19, f.scr.cell(x, 2).R));
    EXPECT_EQ(f.scr.cell(1, 2), f.slot(0, U'h')); // left of the shadow: untouched
    EXPECT_EQ(f.scr.cell(5, 2), f.slot(0, U'o'));
    f.e->shadow(4, 1, 3, 1);
    EXPECT_EQ(f.scr.row(2, 7, 2), "  "); // the tab's blanks
    EXPECT_EQ(f.scr.cell(7, 2), f.slot(19));
    // Below the last line, and on the frame and scroll bar, the shadow is blank.
    EXPECT_EQ(f.e->shown(1, 4), U' ');
    EXPECT_EQ(f.e->shown(0, 2), U' ');
    EXPECT_EQ(f.e->shown(79, 2), U' ');
    EXPECT_EQ(f.e->shown(1, 3), U's');
    f.e->left = 1;
    EXPECT_EQ(f.e->shown(1, 3), U'e');
}

TEST(Screen, RunDrawsBeforeEveryPoll) {
    FakeScreen scr;
    scr.script = {rune('h'), rune('i'), key(fs::KeyEnter), rune('x')};
    auto e = New(&scr, nullptr, {});
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(scr.row(2, 1, 3), "hi ");
    EXPECT_EQ(scr.row(3, 1, 2), "x ");
    EXPECT_EQ(scr.curX, 2);
    EXPECT_EQ(scr.curY, 3);
    EXPECT_EQ(scr.row(24, 70), "00002:002 ");
}

} // namespace
} // namespace bramblet
