/*
 * Tests the menus from the inside out: tables, geometry and single key steps are called directly,
 * pictures are compared cell by cell on a fake screen, and whole sessions feed scripted events to
 * Run or menuLoop. Tests that need no picture create the editor with a null screen. A session ends
 * when its script runs out or a command quits, and the text, clipboard or unread events then show
 * what happened. Entry numbers count the separators throughout.
 */
#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

// Separators become dashes, so the comparisons below also fix where they stand.
std::vector<std::string> visible(const menu& m) {
    std::vector<std::string> out;
    for (auto& it : m.items) out.push_back(it.sep ? "-" : visibleText(it.label));
    return out;
}

TEST(Menus, EntriesAndHotLetters) {
    auto e = New(nullptr, nullptr, {});
    const auto& ms = e->bar.menus;
    ASSERT_EQ(ms.size(), 5u);
    EXPECT_EQ(visible(ms[0]), (std::vector<std::string>{"New", "Open...", "Save", "Save As...", "-",
                                                        "Print...", "-", "Exit"}));
    EXPECT_EQ(visible(ms[1]),
              (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Clear", "-",
                                        "Select All", "Go To Line..."}));
    EXPECT_EQ(visible(ms[2]),
              (std::vector<std::string>{"Find...", "Find Next", "Find Previous", "Replace..."}));
    EXPECT_EQ(visible(ms[3]), (std::vector<std::string>{"Display...", "Keys..."}));
    EXPECT_EQ(visible(ms[4]), (std::vector<std::string>{"Getting Started", "Keyboard", "Key Codes",
                                                        "-", "About..."}));
    // The closed bar offers the titles' letters alone, in the order of menuHotLetters.
    EXPECT_EQ(e->bar.hotkeys(0, false), U"fesoh");
    // The entries' letters follow the titles' without removing duplicates: s and o appear twice,
    // for Search and Save, Options and Open.
    EXPECT_EQ(e->bar.hotkeys(0, true), U"fesohnosapx");
    EXPECT_EQ(e->bar.hotkeys(1, true), U"fesohudtcpeag");

    struct {
        std::string_view label;
        char32_t hot;
    } hots[] = {{"&File", U'f'},  {"Save &As...", U'a'}, {"E&xit", U'x'}, {"Plain", 0},
                {"Trailing&", 0}, {"&Ünder", U'ü'},      {"a&B&c", U'b'}};
    // Besides plain labels, the cases cover a "&" with nothing after it, a letter outside ASCII
    // that must still be lower-cased, and a second "&" that must be ignored.
    for (auto& h : hots) EXPECT_EQ(hotOf(h.label), h.hot) << h.label;
    // The label has 11 characters and the "&" is not shown.
    EXPECT_EQ(visibleWidth("Save &As..."), 10);
}

TEST(Menus, BarAndDropDownGeometry) {
    auto bar = editorMenus();
    const auto modern = KeyMode::modern, wordstar = KeyMode::wordstar;
    // File, Edit and Search take 6, 6 and 8 columns with their blanks; Help is placed from the
    // right, 80 - 4 - 3.
    EXPECT_EQ(bar.titleX(80), (std::vector<int>{1, 7, 13, 21, 73}));
    // "Go To Line..." with "Ctrl+G" is the widest entry: 13 + 6 + 3 + 4 = 26.
    EXPECT_EQ(bar.dropDown(1, 80, modern), (std::pair<int, int>{7, 26}));
    // "Getting Started" has no shortcut, so the width is 15 + 4; the 2 columns to its right are
    // for the shadow.
    EXPECT_EQ(bar.dropDown(4, 80, modern), (std::pair<int, int>{80 - 19 - 2, 19}));
    // File: "Save As..." with "Ctrl+Shift+S" is 10 + 12 + 3.
    EXPECT_EQ(bar.dropDown(0, 80, modern), (std::pair<int, int>{1, 29}));
    // Here Redo decides instead: 4 + 14 for "Shift+Alt+Bksp" + 3 + 4 = 25.
    EXPECT_EQ(bar.dropDown(1, 80, wordstar), (std::pair<int, int>{7, 25}));
    EXPECT_EQ(bar.dropDown(4, 80, wordstar).second, 19);
    // No File entry has a WordStar shortcut text.
    EXPECT_EQ(bar.dropDown(0, 80, wordstar).second, 14);

    // 20 - 4 - 3: the last title keeps its distance from the right edge on a narrow screen too.
    EXPECT_EQ(bar.titleX(20).back(), 13);
    // Box and shadow need 21 columns of 20, so the left column becomes -1.
    EXPECT_EQ(bar.dropDown(4, 20, modern), (std::pair<int, int>{-1, 19}));
    // Edit would pass the right edge with its shadow: 20 < 7 + 22 + 6.
    EXPECT_EQ(bar.dropDown(1, 20, modern), (std::pair<int, int>{20 - 28, 26}));
}

// One key in the menu loop, from a given state.
struct stepCase {
    // Printed when a check fails, to tell which row of the table it was.
    const char* name;
    menuState from;
    Event ev;
    // Compared as a whole, so a key that should do nothing must leave title, entry and drop-down
    // all unchanged.
    menuState to;
    menuOutcome::kind what;
    std::string topic;
};

// Drives step() alone, without a screen or a loop. The cases rely on a fresh editor, which has no
// selection: Cut, entry 3 of Edit, is disabled, while Select All, entry 8, is enabled.
TEST(Menus, KeysOfTheLoop) {
    // Menu numbers in the order of editorMenus().
    const auto F = 0, E = 1, S = 2, O = 3, H = 4;
    (void)O;
    // clang-format off
    stepCase cases[] = {
        {"x in File runs Exit", {F, 0, true}, rune('x'), {F, 7, true}, menuOutcome::run, ""},
        {"X in File runs Exit too", {F, 0, true}, rune('X'), {F, 7, true}, menuOutcome::run, ""},
        {"x in Edit does nothing", {E, 0, true}, rune('x'), {E, 0, true}, menuOutcome::stay, ""},
        {"Alt+X in Edit does nothing", {E, 0, true}, rune('x', fs::ModAlt), {E, 0, true}, menuOutcome::stay, ""},
        {"a letter of no title", {F, 0, false}, rune('q'), {F, 0, false}, menuOutcome::stay, ""},
        {"s opens Search, not Save", {F, 0, false}, rune('s'), {S, 0, true}, menuOutcome::stay, ""},
        {"e in the open File menu is no item", {F, 0, true}, rune('e'), {F, 0, true}, menuOutcome::stay, ""},
        {"Alt+E in the open File menu opens Edit", {F, 3, true}, rune('e', fs::ModAlt), {E, 0, true}, menuOutcome::stay, ""},
        {"Ctrl with a letter is ignored", {F, 0, false}, rune('e', fs::ModCtrl), {F, 0, false}, menuOutcome::stay, ""},
        {"Down skips the separator only", {E, 1, true}, key(fs::KeyDown), {E, 3, true}, menuOutcome::stay, ""},
        {"Enter on a disabled item", {E, 3, true}, key(fs::KeyEnter), {E, 3, true}, menuOutcome::stay, ""},
        {"the hot letter of a disabled item", {E, 3, true}, rune('t'), {E, 3, true}, menuOutcome::stay, ""},
        {"Enter on an enabled item", {E, 8, true}, key(fs::KeyEnter), {E, 8, true}, menuOutcome::run, ""},
        {"Down wraps from Exit", {F, 7, true}, key(fs::KeyDown), {F, 0, true}, menuOutcome::stay, ""},
        {"Up wraps from Undo", {E, 0, true}, key(fs::KeyUp), {E, 9, true}, menuOutcome::stay, ""},
        {"Up over a separator", {F, 7, true}, key(fs::KeyUp), {F, 5, true}, menuOutcome::stay, ""},
        {"Left wraps, closed stays closed", {F, 0, false}, key(fs::KeyLeft), {H, 0, false}, menuOutcome::stay, ""},
        {"Left wraps, open stays open", {F, 3, true}, key(fs::KeyLeft), {H, 0, true}, menuOutcome::stay, ""},
        {"Right wraps", {H, 4, true}, key(fs::KeyRight), {F, 0, true}, menuOutcome::stay, ""},
        {"Enter opens", {S, 0, false}, key(fs::KeyEnter), {S, 0, true}, menuOutcome::stay, ""},
        {"Down opens", {S, 0, false}, key(fs::KeyDown), {S, 0, true}, menuOutcome::stay, ""},
        {"Up opens", {S, 0, false}, key(fs::KeyUp), {S, 0, true}, menuOutcome::stay, ""},
        {"Esc closes", {E, 1, true}, key(fs::KeyEscape), {E, 1, true}, menuOutcome::close, ""},
        {"Alt tap closes", {E, 0, false}, key(fs::KeyAltTap), {E, 0, false}, menuOutcome::close, ""},
        {"F10 closes the bar", {E, 0, false}, key(fs::KeyF10), {E, 0, false}, menuOutcome::close, ""},
        {"F10 with a menu open is ignored", {E, 0, true}, key(fs::KeyF10), {E, 0, true}, menuOutcome::stay, ""},
        {"F1 on an entry", {F, 3, true}, key(fs::KeyF1), {F, 3, true}, menuOutcome::help, "Save As..."},
        {"F1 on a title", {F, 0, false}, key(fs::KeyF1), {F, 0, false}, menuOutcome::help, "File menu"},
        {"other keys", {F, 0, true}, key(fs::KeyPageDown), {F, 0, true}, menuOutcome::stay, ""},
    };
    // clang-format on
    auto e = New(nullptr, nullptr, {});
    for (auto& c : cases) {
        // A copy, since step() changes the state it is called on; the editor can be shared because
        // step() takes it as const.
        menuState st = c.from;
        auto out = st.step(e->bar, c.ev, *e);
        EXPECT_EQ(st, c.to) << c.name;
        EXPECT_EQ(out.what, c.what) << c.name;
        EXPECT_EQ(out.topic, c.topic) << c.name;
    }
}

TEST(Menus, EnableTests) {
    auto e = New(nullptr, nullptr, {});
    e->SetText("one two\nthree");
    const auto& ms = e->bar.menus;
    // Applies the rule of menuItem::enabled to the raw test: an entry without one is on.
    auto enabledAt = [&](int menuIndex, int item) {
        auto& it = ms[menuIndex].items[item];
        return !it.ok || it.ok(*e);
    };
    // Undo, Redo, Cut, Copy, Paste and Clear start disabled; the rest is always on.
    EXPECT_FALSE(enabledAt(1, 0));
    // In Edit, 0 and 1 are Undo and Redo, 3 to 6 are Cut, Copy, Paste and Clear, and 8 is Select
    // All.
    EXPECT_FALSE(enabledAt(1, 1));
    for (int i : {3, 4, 5, 6}) EXPECT_FALSE(enabledAt(1, i)) << i;
    EXPECT_TRUE(enabledAt(1, 8));
    EXPECT_TRUE(enabledAt(0, 7));

    // A selection flag with the anchor on the cursor selects nothing.
    e->sel = true;
    EXPECT_FALSE(enabledAt(1, 3));
    // Three columns from the cursor there is text between the two. Paste, entry 5, is left out
    // below because it depends on the clipboard, not the selection.
    e->anchorCol = 3;
    for (int i : {3, 4, 6}) EXPECT_TRUE(enabledAt(1, i)) << i;

    // An empty record is enough, as the test asks only whether the list has entries.
    e->undo.undo.push_back({});
    EXPECT_TRUE(enabledAt(1, 0));
    e->undo.redo.push_back({});
    EXPECT_TRUE(enabledAt(1, 1));

    e->clip = U"x";
    EXPECT_TRUE(enabledAt(1, 5));
    // Emptied so that only the host clipboard can be what enables Paste now.
    e->clip.clear();
    FakeClipboard host;
    e->opts.Clipboard = &host;
    EXPECT_TRUE(enabledAt(1, 5));
}

TEST(Menus, LoopRunsTheChosenCommand) {
    // Alt tapped lights the bar; Right to Edit, Enter opens it, Up wraps to Go To Line, Up
    // again to Select All, Enter runs it.
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    e->SetText("ab\ncd\nef");
    scr.script = {key(fs::KeyAltTap), key(fs::KeyRight), key(fs::KeyEnter), key(fs::KeyUp),
                  key(fs::KeyUp),     key(fs::KeyEnter), rune('z')};
    // The script holds no quit command; running out of input ends Run with success.
    ASSERT_TRUE(e->Run().has_value());
    // The typed z after the menus closed replaced the whole selection.
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"z"}));
}

TEST(Menus, HotLetterRunsAnItemWhoseTestNowPasses) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    e->SetText("hello world");
    e->sel = true;
    // Anchor at 0 and cursor at 6 select the six characters "hello ", which is what makes Cut
    // available.
    e->anchorCol = 0;
    e->cursorCol = 6;
    // Alt+E drops the Edit menu, then a plain t picks Cut without moving the highlight there
    // first.
    scr.script = {rune('e', fs::ModAlt), rune('t')};
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"world"}));
    // The text left behind alone would not tell Cut from Clear, so the clipboard is checked too.
    EXPECT_EQ(e->clip, U"hello ");
}

TEST(Menus, LoopEndsWithoutRunning) {
    struct {
        const char* name;
        std::vector<Event> keys;
    } cases[] = {
        {"Esc", {key(fs::KeyEscape), key(fs::KeyEscape)}},
        {"Alt tap", {rune('f', fs::ModAlt), key(fs::KeyAltTap)}},
        {"F10 on the bar", {key(fs::KeyF10), key(fs::KeyF10)}},
        {"F1 shows help and closes", {rune('f', fs::ModAlt), key(fs::KeyF1), key(fs::KeyEscape)}},
    };
    for (auto& c : cases) {
        // A new screen and editor for each case, so nothing typed in one reaches the next.
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        for (auto& k : c.keys) scr.script.push_back(k);
        // After the menus close, x is typed into the text; had Exit run, nothing would be.
        scr.script.push_back(rune('x'));
        ASSERT_TRUE(e->Run().has_value()) << c.name;
        EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"x"})) << c.name;
        // Events left over would mean that Run had ended early.
        EXPECT_TRUE(scr.script.empty()) << c.name;
    }
}

TEST(Menus, ExitFromTheFileMenu) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    // menuKey looks only at the Alt bit, so Ctrl held as well does not stop File from opening. The
    // y is there to remain unread.
    scr.script = {rune('f', fs::ModAlt | fs::ModCtrl), rune('x'), rune('y')};
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_TRUE(e->quit);
    // Only the y is left: the editor stopped right after Exit instead of reading on.
    EXPECT_EQ(scr.script.size(), 1u);
}

TEST(Menus, ScreenErrorsEndTheLoop) {
    Error broken(fendral::Errc::other, "console gone");
    {
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        // A script entry can be an error in place of an event, and PollEvent then fails with it.
        scr.script = {fendral::fail(broken)};
        // Called directly rather than through Run, to see the very status that the loop returns.
        auto st = e->menuLoop(0, true);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text(), "console gone");
    }
    {
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        scr.flushError = broken;
        // Would run Exit if it were read, but the failed flush has to end the loop first.
        scr.script = {rune('x')};
        auto st = e->menuLoop(0, true);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(scr.polls, 0);
    }
    {
        // End of input inside the menus ends the editor normally.
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        scr.script = {key(fs::KeyF10), resize(), key(fs::KeyDown)};
        EXPECT_TRUE(e->Run().has_value());
        // Three scripted events, the resize among them, and a fourth poll that finds the script
        // empty.
        EXPECT_EQ(scr.polls, 4);
    }
}

// A cell's colours and attribute, whatever its character.
bool inSlot(const Editor& e, const fs::Cell& c, int slot) {
    // Built from the cell's own character, so only the styling can make the two differ.
    auto want = e.cellOf(c.R, slot);
    return c == want;
}

TEST(Menus, DrawBar) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    e->layout();
    e->drawMenuBar(1, true);
    // "Options" ends at column 28 and Help's leading blank is at 73, which leaves 44 blanks
    // between them.
    EXPECT_EQ(scr.row(0), "  File  Edit  Search  Options" + std::string(44, ' ') + " Help  ");
    struct {
        int x, slot;
    } cells[] = {{0, 6}, {1, 6},  {2, 7},  {3, 6},  {7, 8},  {8, 9},
                 {9, 8}, {12, 8}, {13, 6}, {14, 7}, {74, 7}, {79, 6}};
    // Edit is selected and covers 7 to 12 with its blanks, its hot letter at 8; column 13 is
    // already Search's, back in the plain slot.
    for (auto c : cells) EXPECT_TRUE(inSlot(*e, scr.cell(c.x, 0), c.slot)) << c.x;

    // The main picture: no title selected, no hot letters.
    e->drawMenuBar(-1, false);
    // These columns held the hot letters above, so the second drawing must have repainted them in
    // the plain slot.
    for (int x : {2, 8, 14, 74}) EXPECT_TRUE(inSlot(*e, scr.cell(x, 0), 6)) << x;
}

TEST(Menus, DrawDropDown) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    e->SetText("abc");
    e->layout();
    e->drawMenu(1, 8); // Edit, Select All highlighted; nothing selected
    // Box at column 7, 26 wide, rows 1 to 12.
    EXPECT_EQ(
        scr.row(1, 7, 26), "┌" + [] {
            std::string s;
            for (int i = 0; i < 24; ++i) s += "─";
            return s;
        }() + "┐");
    // The label starts two columns into the box and the shortcut ends one blank before the frame.
    EXPECT_EQ(scr.row(2, 7, 26), "│ Undo            Ctrl+Z │");
    EXPECT_EQ(scr.row(3, 7, 26), "│ Redo            Ctrl+Y │");
    EXPECT_EQ(scr.row(4, 7, 1) + scr.row(4, 32, 1), "├┤");
    // Entry 8 is on row 10: the bar and the top frame take rows 0 and 1.
    EXPECT_EQ(scr.row(10, 7, 26), "│ Select All      Ctrl+A │");
    EXPECT_EQ(scr.row(11, 7, 26), "│ Go To Line...   Ctrl+G │");
    struct {
        int x, y, slot;
    } cells[] = {
        {9, 2, 10},  {8, 2, 10},  // Undo disabled, its hot letter too
        {9, 10, 8},  {16, 10, 9}, // Select All highlighted, hot letter A
        {30, 10, 8}, {31, 10, 8}, // its shortcut, and the blank before the frame
        {9, 11, 7},  {10, 11, 6}, // Go To Line: hot letter G, then plain
        {9, 5, 10},               // Cut disabled
        {7, 1, 6},   {7, 4, 6},   // frame and separator
        {33, 2, 19}, {34, 12, 19}, {9, 13, 19}, {32, 13, 19}, // shadow
    };
    for (auto c : cells) EXPECT_TRUE(inSlot(*e, scr.cell(c.x, c.y), c.slot)) << c.x << "," << c.y;
    // The shadow starts two columns in below the box.
    EXPECT_FALSE(inSlot(*e, scr.cell(8, 13), 19));

    // A highlighted disabled entry is in slot 11 throughout.
    e->drawMenu(1, 3);
    // Column 11 is the hot letter t of Cut and column 25 the start of its shortcut; neither
    // differs from the rest of the row.
    for (int x : {9, 10, 11, 25}) EXPECT_TRUE(inSlot(*e, scr.cell(x, 5), 11)) << x;

    // WordStar shortcut texts.
    e->settings.keys = KeyMode::wordstar;
    e->drawMenu(1, 0);
    // Redo is now the widest entry, so just the least gap of three blanks remains.
    EXPECT_EQ(scr.row(3, 7, 25), "│ Redo   Shift+Alt+Bksp │");
}

TEST(Menus, LoopShowsTheStatusHelp) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    std::vector<std::string> status, bar;
    // Records the screen at each flush, which is the only way to see the pictures inside the loop
    // once Run has returned.
    scr.onFlush = [&] {
        status.push_back(scr.row(24, 1, 60));
        bar.push_back(scr.row(0, 0, 12));
    };
    scr.script = {key(fs::KeyF10), key(fs::KeyDown), key(fs::KeyDown), key(fs::KeyEscape)};
    ASSERT_TRUE(e->Run().has_value());
    // The rows are read at a fixed width and so end in blanks.
    auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    // One flush for the main picture, three in the loop for the lit bar, New and Open, and one
    // after Esc. The first Down only opens the menu; the second moves to Open.
    ASSERT_EQ(status.size(), 5u);
    EXPECT_EQ(trim(status[1]), "F1=Help  Enter=Display Menu  Esc=Cancel  Arrow=Next Item");
    EXPECT_EQ(trim(status[2]), "Removes the file from memory, to start a new one");
    EXPECT_EQ(trim(status[3]), "Loads a file from disk");
    // Inside the loop the cursor is hidden; after it the main picture is back.
    EXPECT_TRUE(inSlot(*e, scr.cell(1, 0), 6));
    EXPECT_EQ(trim(status[4]).substr(0, 8), "Bramblet");
}

TEST(Menus, ChooseDropsAnEmptySelection) {
    auto e = New(nullptr, nullptr, {});
    e->SetText("abc");
    const auto& ms = e->bar.menus;
    e->sel = true;
    // Getting Started leaves the selection alone, so the change to sel comes from choose itself.
    ASSERT_TRUE(e->choose(ms[4].items[0]).has_value());
    EXPECT_FALSE(e->sel);
    e->sel = true;
    // Now the anchor is away from the cursor, and a real selection has to survive.
    e->anchorCol = 2;
    ASSERT_TRUE(e->choose(ms[4].items[0]).has_value());
    EXPECT_TRUE(e->sel);
}

} // namespace
} // namespace bramblet
