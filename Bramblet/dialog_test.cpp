/*
 * GoogleTest cases that drive dialogs through a fake screen. A test queues events in the screen's
 * script and calls runDialog or msgBox, whose loop polls them one by one; since an empty script
 * reads as end of input, a script has to finish with an event that closes the dialog. Drawing
 * lands in the screen's cells, and an onFlush hook reads them while the box is still up. Cases for
 * layout, textKey and listKey skip the loop and call the functions directly.
 */
#include "Bramblet/dialog.hpp"

#include <gtest/gtest.h>

#include "Bramblet/fakes_testutil.hpp"

// Items are written with designated initializers that name only the fields a case uses.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace bramblet {
namespace {

namespace fs = fendral::screen;
using fake::key;
using fake::rune;

// The fake screen keeps the cells and the cursor; row(y, x0, x1) reads columns x0 to x1-1 and
// slot() the palette slot a cell was drawn in, since the fixture gives each slot its own
// foreground.
class CellScreen : public fake::FakeScreen {
  public:
    std::string row(int y, int x0, int x1) const { return FakeScreen::row(y, x0, x1 - x0); }
    int slot(int x, int y) const { return cell(x, y).Fg; }
};

struct Fixture : ::testing::Test {
    CellScreen scr;
    fake::FakeFiles files;
    std::unique_ptr<Editor> ed = New(&scr, &files, {});

    void SetUp() override {
        ed->display.cols = 80;
        ed->display.rows = 25;
        ed->display.theme.colors = 16;
        for (int i = 0; i < 23; ++i) ed->display.theme.pal[i] = {static_cast<fs::Color>(i), 0};
    }
    // Appends without clearing: events an earlier run left unread would be polled first.
    void play(std::vector<Event> evs) {
        for (auto& e : evs) scr.script.push_back(e);
    }
    // Runs the sample dialog, its list's cursor at 3, over the keys; the dialog as it ended, the
    // button that ended it.
    dialog runSample(const std::vector<Event>& keys, std::string& id, const std::string& name) {
        dialog d = fake::sampleDialog();
        d.items[1]->cur = 3;
        scr.script.clear();
        play(keys);
        auto [got, err] = ed->runDialog(d);
        // err is a status that has a value on success; a script that runs dry before a closing key
        // fails here.
        EXPECT_TRUE(err.has_value()) << name;
        id = got;
        return d;
    }
};

// The buttons decide the width: 9 + 11 for "OK" and "&Help", plus 4, is 24, more than the text's
// 15 + 6. The height is one line plus 6. On 80 by 25 the box therefore starts at (80 - 24) / 2 =
// 28 and (25 - 7) / 2 = 9, which gives the rows and columns read below.
TEST_F(Fixture, MessageBoxLayoutAndDrawing) {
    play({key(fs::KeyEscape)});
    std::vector<std::string> rows;
    scr.onFlush = [&] {
        for (int y = 9; y <= 15; ++y) rows.push_back(scr.row(y, 28, 52));
    };
    EXPECT_EQ(ed->msgBox("", {"Match not found"}, {"OK", "&Help"}), "cancel");
    std::vector<std::string> want = {
        "┌──────────────────────┐", "│                      │", "│   Match not found    │",
        "├──────────────────────┤", "│                      │", "│  < OK >   < Help >   │",
        "└──────────────────────┘",
    };
    EXPECT_EQ(rows, want);
    // The focus is on the default button OK: its brackets are lit, Help's are not.
    EXPECT_EQ(scr.slot(31, 14), 18);
    // OK's item is at x = 2, so its brackets start at column 28 + 2 + 1 = 31, the label at 33 and
    // the closing part at 35.
    EXPECT_EQ(scr.slot(35, 14), 18);
    EXPECT_EQ(scr.slot(33, 14), 17);
    EXPECT_EQ(scr.slot(40, 14), 17);
    EXPECT_EQ(scr.slot(42, 14), 14); // the hot H
    EXPECT_EQ(scr.slot(43, 14), 17);
    EXPECT_EQ(scr.slot(32, 11), 13);
    EXPECT_EQ(std::tuple(scr.curX, scr.curY, scr.curShape), std::tuple(33, 14, fs::CursorHidden));
    EXPECT_EQ(scr.row(24, 1, 1 + static_cast<int>(defaultDialogRef.size())),
              std::string(defaultDialogRef));
}

TEST_F(Fixture, MessageBoxSizesAndButtons) {
    // Worked widths: "About" needs 5 + 6 = 11 but its button 9 + 4 = 13; the long title 19 + 6 =
    // 25; the three buttons 10 + 9 + 13 + 4 = 36. Heights are the lines plus 6.
    struct Case {
        std::string title;
        std::vector<std::string> lines, buttons;
        int w, h;
    };
    // Width: the title + 6, each line + 6 or the buttons + 4, whichever is largest.
    std::vector<Case> cases = {
        {"", {"Match not found"}, {"OK", "&Help"}, 24, 7},
        {"About", {"x"}, {"OK"}, 13, 7},
        {"A title much longer", {"a", "b"}, {"OK"}, 25, 8},
        {"", {"Fish && Chips"}, {"&Yes", "&No", "Cancel"}, 36, 7},
    };
    for (auto& c : cases) {
        dialog seen;
        scr.script.push_back(key(fs::KeyEscape));
        scr.onFlush = [&] {};
        // Reconstruct the geometry from the frame's corners on the screen.
        ed->msgBox(c.title, c.lines, c.buttons);
        int left = -1, top = -1, right = -1, bottom = -1;
        // The main window's own frame has its corners at (0, 1) and (79, 23).
        for (int y = 2; y < 23; ++y) {
            for (int x = 1; x < 79; ++x) {
                if (scr.cell(x, y).R == U'┌') left = x, top = y;
                if (scr.cell(x, y).R == U'┘') right = x, bottom = y;
            }
        }
        EXPECT_EQ(right - left + 1, c.w) << c.title;
        EXPECT_EQ(bottom - top + 1, c.h) << c.title;
        // Emptied so that no corner of this box can be found in the next case.
        scr.cells.clear();
    }
    // An ampersand in a line shows as written and marks no hot letter.
    play({key(fs::KeyEscape)});
    std::string line;
    scr.onFlush = [&] { line = scr.row(11, 28, 52); };
    ed->msgBox("", {"Fish & Chips"}, {"OK"});
    EXPECT_NE(line.find("Fish & Chips"), std::string::npos) << line;
}

// Lines wider than the screen allows are wrapped at blanks, a word longer than a row is cut,
// and the box stays within the screen's width.
TEST_F(Fixture, MessageBoxWrapsInsideTheScreen) {
    // The text gets the screen's width less 6. At 40 columns that is 34, and the first piece is
    // exactly 34 long, with the blank after it dropped. At 30 columns it is 24: "write" goes alone
    // because the path after it has no blank in reach, and the path itself is cut after 24
    // characters with nothing dropped.
    struct Case {
        int cols;
        std::string line;
        std::vector<std::string> rows;
    } cases[] = {
        // clang-format off
        {40, "The file has changed on disk since it was read. Save anyway?", {"The file has changed on disk since", "it was read. Save anyway?"}},
        {30, "write /tmp/some/folder/.c.txt.bramblet-new: no space left on device", {"write", "/tmp/some/folder/.c.txt.", "bramblet-new: no space", "left on device"}},
        // clang-format on
    };
    for (auto& c : cases) {
        scr.w = c.cols;
        scr.cells.clear();
        play({key(fs::KeyEscape)});
        std::vector<std::string> texts;
        int left = -1, right = -1;
        scr.onFlush = [&] {
            texts.clear();
            int top = -1;
            // Ends with the row that holds the top left corner; the top right one is looked for in
            // that same row.
            for (int y = 0; y < scr.h && top < 0; ++y)
                for (int x = 0; x < c.cols; ++x) {
                    if (y > 1 && scr.cell(x, y).R == U'┌') left = x, top = y;
                    if (top == y && scr.cell(x, y).R == U'┐') right = x;
                }
            if (top < 0 || right < 0) return;
            // The text rows, between the top frame and the divider, each with both frames.
            for (int y = top + 1; y < scr.h && scr.cell(left, y).R == U'│'; ++y) {
                EXPECT_EQ(scr.cell(right, y).R, U'│') << c.cols << " row " << y;
                std::u32string inner;
                for (int x = left + 1; x < right; ++x) inner.push_back(scr.cell(x, y).R);
                auto a = inner.find_first_not_of(U' '), b = inner.find_last_not_of(U' ');
                if (a != std::u32string::npos)
                    texts.push_back(fendral::encodeUtf8(inner.substr(a, b - a + 1)));
            }
        };
        ed->msgBox("", {c.line}, {"OK", "&Help"});
        EXPECT_EQ(texts, c.rows) << c.cols;
        EXPECT_GE(left, 0) << c.cols;
        EXPECT_LT(right, c.cols) << c.cols;
    }
}

// Checks the row by hand: s = 9 + 11 = 20 gives x = (24 - 20 + 1) / 2 = 2, the next button stands
// 9 further at 11, and y is 7 - 3 = 4.
TEST(Dialog, Buttons) {
    dialog d;
    d.w = 24;
    d.h = 7;
    d.buttons({"OK", "&Help"});
    ASSERT_EQ(d.items.size(), 2u);
    auto& ok = *d.items[0];
    auto& help = *d.items[1];
    EXPECT_EQ(std::tuple(ok.x, ok.y, ok.id, ok.def, ok.cancel),
              std::tuple(2, 4, "ok", true, false));
    EXPECT_EQ(std::tuple(help.x, help.y, help.id, help.def), std::tuple(11, 4, "help", false));
    dialog e;
    e.w = 30;
    e.h = 10;
    e.buttons({"&Yes", "Cancel"});
    // The cancel flag comes from the id "cancel", not from the button's place in the row.
    EXPECT_TRUE(e.byId("cancel")->cancel);
    EXPECT_FALSE(e.byId("yes")->cancel);
    EXPECT_EQ(e.byId("nothing"), nullptr);
}

// Runs the sample dialog on a script of keys and reports the id and the items' values.
struct Outcome {
    std::string id;
    std::string text;
    bool checked;
    int choice, pick, focus;
};

// Each row runs a fresh sample dialog and compares the closing id with the state left in the
// items, so a key that closes the dialog must also leave the other values alone. The items are in
// order a label, the field, a check box, an option list, a list box and three buttons, and each
// Tab moves one index on.
TEST_F(Fixture, DialogKeys) {
    struct Case {
        std::string name;
        std::vector<Event> keys;
        Outcome want;
    };
    auto tab = key(fs::KeyTab), esc = key(fs::KeyEscape), enter = key(fs::KeyEnter);
    // Tab away and back is how a case gets the field selected: moveFocus selects a text field it
    // lands on, while the first focus selects nothing.
    auto backTab = key(fs::KeyTab, fs::ModShift);
    std::vector<Case> cases = {
        // clang-format off
        // The focus starts on the text field, the first item that is no label.
        {"enter presses default", {enter}, {"ok", "abc", false, 0, 0, 1}},
        {"esc without cancel button", {esc}, {"cancel", "abc", false, 0, 0, 1}},
        {"typing goes into the field", {rune('h'), esc}, {"cancel", "abch", false, 0, 0, 1}},
        {"tab selects the field text", {tab, backTab, rune('x'), esc}, {"cancel", "x", false, 0, 0, 1}},
        {"alt hot letter unknown types nothing", {rune('z', fs::ModAlt), esc}, {"cancel", "abc", false, 0, 0, 1}},
        {"alt toggles check box from the field", {rune('M', fs::ModAlt), esc}, {"cancel", "abc", true, 0, 0, 2}},
        {"enter on check box ends with default", {tab, enter}, {"ok", "abc", false, 0, 0, 2}},
        {"blank toggles check box", {tab, rune(' '), rune(' '), rune(' '), esc}, {"cancel", "abc", true, 0, 0, 2}},
        {"letter on check box acts as alt", {tab, rune('d'), esc}, {"cancel", "abc", false, 1, 0, 3}},
        {"option list wraps", {tab, tab, key(fs::KeyUp), esc}, {"cancel", "abc", false, 1, 0, 3}},
        {"option list down", {tab, tab, key(fs::KeyRight), key(fs::KeyDown), esc}, {"cancel", "abc", false, 0, 0, 3}},
        {"list box keys", {tab, tab, tab, key(fs::KeyEnd), rune('t'), esc}, {"cancel", "abc", false, 0, 1, 4}},
        {"tab to buttons", {tab, tab, tab, tab, tab, enter}, {"cancel", "abc", false, 0, 0, 6}},
        {"shift tab wraps past the label", {backTab, enter}, {"help", "abc", false, 0, 0, 7}},
        {"h on a button presses help", {backTab, backTab, rune('h')}, {"help", "abc", false, 0, 0, 6}},
        {"blank presses focused button", {backTab, backTab, rune(' ')}, {"cancel", "abc", false, 0, 0, 6}},
        {"right from the last button selects the field", {backTab, key(fs::KeyRight), rune('x'), esc}, {"cancel", "x", false, 0, 0, 1}},
        {"left from a button", {tab, tab, tab, tab, key(fs::KeyLeft), esc}, {"cancel", "abc", false, 0, 0, 4}},
        {"label hot letter focuses the next item", {tab, tab, rune('n', fs::ModAlt), rune('q'), esc}, {"cancel", "abcq", false, 0, 0, 1}},
        {"alt on a button letter ends the dialog", {rune('h', fs::ModAlt)}, {"help", "abc", false, 0, 0, 1}},
        {"F1 shows the help, whose Esc leaves the dialog open", {key(fs::KeyF1), esc, rune('h'), esc}, {"cancel", "abch", false, 0, 0, 1}},
        // clang-format on
    };
    for (auto& c : cases) {
        std::string id;
        dialog d = runSample(c.keys, id, c.name);
        Outcome got{id,
                    fendral::encodeUtf8(d.byId("name")->text),
                    d.byId("case")->checked,
                    d.byId("dir")->choice,
                    d.byId("files")->pick,
                    d.focus};
        EXPECT_EQ(std::tuple(got.id, got.text, got.checked, got.choice, got.pick, got.focus),
                  std::tuple(c.want.id, c.want.text, c.want.checked, c.want.choice, c.want.pick,
                             c.want.focus))
            << c.name;
    }
}

// 0xDF reaches the dialog as Alt and s when the screen reports Option characters, and picks the
// second option. 0x192 stands for f, which is no hot letter here, so it is typed either way.
TEST_F(Fixture, OptionCharactersActAsAltForHotLetters) {
    // U+00DF is Option+S on a Mac keyboard; U+0192 is Option+F, and no item has f.
    for (bool optionChars : {true, false}) {
        scr.caps.OptionChars = optionChars;
        dialog d = fake::sampleDialog();
        d.items[3]->options = {"&Up", "&Sideways"};
        play({rune(0x192), rune(0xDF), key(fs::KeyEscape)});
        ed->runDialog(d);
        EXPECT_EQ(d.byId("dir")->choice, optionChars ? 1 : 0);
        // runSample is not used here, so the cursor is not moved behind "abc" and typing lands in
        // front.
        EXPECT_EQ(d.byId("name")->text, optionChars ? U"\u0192abc" : U"\u0192\u00DFabc");
    }
}

// The first Enter is handled by onEnter, as 1 < 2, and the dialog goes on. The second gets false,
// and with no button at all key falls back to "ok".
TEST_F(Fixture, DialogWithoutDefaultButtonAndOnEnter) {
    dialog d;
    d.w = 30;
    d.h = 6;
    int enters = 0;
    d.add({.kind = kindText, .x = 1, .y = 1, .w = 10, .id = "f", .onEnter = [&] {
               return ++enters < 2;
           }});
    play({key(fs::KeyEnter), key(fs::KeyEnter)});
    auto [id, err] = ed->runDialog(d);
    EXPECT_EQ(id, "ok");
    EXPECT_EQ(enters, 2);
    EXPECT_EQ(d.ref, defaultDialogRef);
}

TEST_F(Fixture, DialogScreenErrors) {
    {
        dialog d = fake::sampleDialog();
        auto [id, err] = ed->runDialog(d); // the script is empty: end of input
        EXPECT_EQ(id, "cancel");
        ASSERT_FALSE(err.has_value());
        EXPECT_TRUE(err.error().is(fendral::Errc::eof));
    }
    {
        dialog d = fake::sampleDialog();
        // The flush fails before the first poll, which is why the Enter is still in the script
        // afterwards.
        scr.flushError = fendral::Error(fendral::Errc::other, "gone");
        play({key(fs::KeyEnter)});
        auto [id, err] = ed->runDialog(d);
        EXPECT_EQ(id, "cancel");
        EXPECT_FALSE(err.has_value());
        EXPECT_EQ(scr.script.size(), 1u);
        scr.flushError.reset();
    }
    {
        dialog d = fake::sampleDialog();
        // Removes the Enter the block before left unread; otherwise it would close the dialog
        // ahead of the resize.
        scr.script.clear();
        play({fake::resize(), key(fs::KeyEnter)});
        int before = scr.flushes;
        EXPECT_EQ(ed->runDialog(d).first, "ok");
        // One flush before the resize is polled and one after it; the Enter then closes without
        // another.
        EXPECT_EQ(scr.flushes - before, 2);
    }
}

// drawDialog is called without the loop, so the values set here show what each state draws, and
// the focus is not moved first. Columns follow from the box's left edge at 20: content starts at
// 20 + x + 1, and a check box's or option's label 4 columns later.
TEST_F(Fixture, DialogDrawing) {
    dialog d = fake::sampleDialog();
    d.items[1]->selAll = true;
    d.items[2]->checked = true;
    d.items[3]->choice = 1;
    d.items[4]->pick = 1;
    d.items[1]->cur = 3;
    d.focus = 1;
    ed->drawDialog(d);
    // The box is centred: x0 = (80-40)/2 = 20, y0 = (25-16)/2 = 4.
    // The shadow lies right of the box and below it.
    EXPECT_EQ(scr.slot(60, 5), 19);
    EXPECT_EQ(scr.slot(61, 20), 19);
    EXPECT_EQ(scr.slot(22, 20), 19);
    EXPECT_EQ(scr.row(4, 20, 60), "┌─────────────── Sample ───────────────┐");
    EXPECT_EQ(scr.row(6, 22, 27), "Name:");
    EXPECT_EQ(scr.slot(22, 6), 14);
    EXPECT_EQ(scr.slot(23, 6), 13);
    // Text field frame at (28, 5), 12 wide; its text all selected and focused: slot 16.
    EXPECT_EQ(scr.row(5, 28, 40), "┌──────────┐");
    EXPECT_EQ(scr.row(6, 28, 40), "│abc       │");
    EXPECT_EQ(scr.slot(29, 6), 16);
    // Just behind the three characters: the highlight covers the text and not the rest of the
    // field.
    EXPECT_EQ(scr.slot(32, 6), 15);
    EXPECT_EQ(scr.row(9, 22, 34), "[X] Match Ca");
    EXPECT_EQ(scr.slot(26, 9), 14);
    EXPECT_EQ(scr.row(9, 41, 47), "( ) Up");
    EXPECT_EQ(scr.row(10, 41, 49), "(•) Down");
    // List box: not focused, so the picked entry is not lit.
    EXPECT_EQ(scr.row(10, 21, 31), "┌────────┐");
    EXPECT_EQ(scr.row(11, 22, 30), "one     ");
    EXPECT_EQ(scr.row(12, 22, 30), "two     ");
    EXPECT_EQ(scr.row(14, 21, 31), "└────────┘");
    EXPECT_EQ(scr.slot(22, 12), 15);
    EXPECT_EQ(scr.row(16, 20, 60), "├──────────────────────────────────────┤");
    // No button has the focus: the default's brackets are lit.
    EXPECT_EQ(scr.row(18, 20, 60), "│    < OK >   < Cancel >   < Help >    │");
    EXPECT_EQ(scr.slot(d.items[5]->x + 21, 18), 18);
    EXPECT_EQ(scr.slot(d.items[6]->x + 21, 18), 17);
    EXPECT_EQ(d.cursor(ed->display.cols, ed->display.rows),
              (dialogCursorPos{32, 6, fs::CursorInsert}));

    struct Case {
        int focus;
        dialogCursorPos want;
    };
    // The check box has its cursor between the brackets, the option list on the picked row's dot,
    // here one row down. A label or an index past the end gives the default, hidden at 0, 0.
    for (auto c : std::vector<Case>{{2, {23, 9, fs::CursorInsert}},
                                    {3, {42, 10, fs::CursorInsert}},
                                    {4, {22, 12, fs::CursorHidden}},
                                    {5, {d.items[5]->x + 20 + 3, 18, fs::CursorHidden}},
                                    {0, {0, 0, fs::CursorHidden}},
                                    {99, {0, 0, fs::CursorHidden}}}) {
        d.focus = c.focus;
        EXPECT_EQ(d.cursor(ed->display.cols, ed->display.rows), c.want) << c.focus;
    }
    d.focus = 4;
    ed->drawDialog(d);
    EXPECT_EQ(scr.slot(22, 12), 16);
    // Column 29 is the list's last and beyond the end of "two", so the highlight fills the row.
    EXPECT_EQ(scr.slot(29, 12), 16);
    EXPECT_EQ(scr.slot(22, 11), 15);
    // With the focus on a button the default is no longer lit.
    d.focus = 6;
    ed->drawDialog(d);
    EXPECT_EQ(scr.slot(d.items[5]->x + 21, 18), 17);
    EXPECT_EQ(scr.slot(d.items[6]->x + 21, 18), 18);
}

// A box taller than the screen keeps its buttons on it: the blank rows go, then the box covers
// the menu bar and the status line, then its text is cut in the middle, the last line kept.
TEST_F(Fixture, MessageBoxTooTallKeepsItsButtons) {
    // A box with blank rows may take the screen's rows less 2; a tight one has 4 rows besides its
    // text. With 6 rows that leaves 2 lines, so three lines become the first with an ellipsis and
    // the last. With 8 rows three lines need 7 and fit uncut. The two buttons need 10 + 9 + 4 = 23
    // columns, so the first case wraps at 17 although its screen is just 20 wide.
    struct Case {
        int cols, rows;
        std::vector<std::string> lines, want;
    } cases[] = {
        // clang-format off
        {20, 6, {"Open it read-only?"}, {"Open it", "read-only?"}},
        {30, 6, {"Being edited elsewhere.", "Open it read-only?"}, {"Being edited elsewhere.", "Open it read-only?"}},
        {30, 6, {"One.", "Two.", "Three?"}, {"One.…", "Three?"}},
        {30, 8, {"One.", "Two.", "Three?"}, {"One.", "Two.", "Three?"}},
        {30, 25, {"One.", "Two.", "Three?"}, {"One.", "Two.", "Three?"}},
        // clang-format on
    };
    for (auto& c : cases) {
        scr.w = c.cols;
        scr.h = c.rows;
        scr.cells.clear();
        play({key(fs::KeyEnter)});
        std::vector<std::string> shown;
        scr.onFlush = [&] {
            shown.clear();
            for (int y = 0; y < scr.h; ++y) shown.push_back(scr.row(y, 0, scr.w));
        };
        EXPECT_EQ(ed->msgBox("", c.lines, {"&Yes", "&No"}), "yes") << c.rows;
        int buttons = -1, frames = 0;
        std::vector<std::string> texts;
        for (int y = 0; y < int(shown.size()); ++y) {
            const std::string& r = shown[size_t(y)];
            if (r.find("< Yes >") != std::string::npos && r.find("< No >") != std::string::npos)
                buttons = y;
            // Counts a row once for either corner; the editor's own frame may add to it, hence the
            // check for at least 2.
            frames += r.find("┌") != std::string::npos || r.find("└") != std::string::npos;
            // Collected from top to bottom, so comparing with want checks order and count as well.
            for (auto& l : c.want)
                if (r.find(l) != std::string::npos) texts.push_back(l);
        }
        EXPECT_GE(buttons, 0) << c.rows;
        EXPECT_EQ(texts, c.want) << c.rows;
        EXPECT_GE(frames, 2) << c.rows; // the box's top and bottom are on the screen
    }
}

TEST_F(Fixture, DialogOriginKeepsOffTheMenuBar) {
    // Worked cases: 80 by 25 centres to 28 and 9. A box of 30 by 10 on 20 by 6 gives -5 and -2,
    // which become 0 and 1. On 26 by 10 the height gives (10 - 7) / 2 = 1, just below the menu
    // bar; on 25 by 11 it gives 2 and stays.
    dialog d;
    struct Case {
        int cols, rows, w, h, x0, y0;
    };
    for (auto c : std::vector<Case>{{80, 25, 24, 7, 28, 9},
                                    {20, 6, 30, 10, 0, 1},
                                    {26, 10, 24, 7, 1, 1},
                                    {25, 11, 24, 7, 0, 2}}) {
        d.w = c.w;
        d.h = c.h;
        EXPECT_EQ(d.origin(c.cols, c.rows), std::pair(c.x0, c.y0)) << c.cols << "x" << c.rows;
    }
}

TEST(Dialog, TextKey) {
    struct State {
        std::u32string text;
        int cur, off;
        bool selAll;
    };
    struct Case {
        std::string name;
        State in;
        int maxLen;
        Event ev;
        State want;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"right ends selection", {U"ab", 2, 0, true}, 0, key(fs::KeyRight), {U"ab", 2, 0, false}},
        {"left ends selection", {U"ab", 2, 0, true}, 0, key(fs::KeyLeft), {U"ab", 1, 0, false}},
        {"typing replaces selection", {U"ab", 2, 0, true}, 0, rune('x'), {U"x", 1, 0, false}},
        {"insert at cursor", {U"ab", 1, 0, false}, 0, rune('x'), {U"axb", 2, 0, false}},
        {"max length full", {U"12", 2, 0, false}, 2, rune('3'), {U"12", 2, 0, false}},
        {"max length selected", {U"12", 2, 0, true}, 2, rune('3'), {U"3", 1, 0, false}},
        {"backspace selected", {U"ab", 2, 0, true}, 0, key(fs::KeyBackspace), {U"", 0, 0, false}},
        {"backspace", {U"abc", 2, 0, false}, 0, key(fs::KeyBackspace), {U"ac", 1, 0, false}},
        {"backspace at start", {U"abc", 0, 0, false}, 0, key(fs::KeyBackspace), {U"abc", 0, 0, false}},
        {"delete", {U"abc", 1, 0, false}, 0, key(fs::KeyDelete), {U"ac", 1, 0, false}},
        {"delete at end", {U"abc", 3, 0, false}, 0, key(fs::KeyDelete), {U"abc", 3, 1, false}},
        {"delete selected", {U"abc", 3, 0, true}, 0, key(fs::KeyDelete), {U"", 0, 0, false}},
        {"ctrl character keeps selection", {U"ab", 2, 0, true}, 0, rune('a', fs::ModCtrl), {U"ab", 2, 0, true}},
        {"up keeps selection", {U"ab", 2, 0, true}, 0, key(fs::KeyUp), {U"ab", 2, 0, true}},
        {"end scrolls view", {U"abcdef", 1, 0, false}, 0, key(fs::KeyEnd), {U"abcdef", 6, 4, false}},
        {"home scrolls back", {U"abcdef", 6, 4, false}, 0, key(fs::KeyHome), {U"abcdef", 0, 0, false}},
        {"typing at the right edge", {U"abc", 3, 1, false}, 0, rune('d'), {U"abcd", 4, 2, false}},
        {"left at start", {U"abc", 0, 0, false}, 0, key(fs::KeyLeft), {U"abc", 0, 0, false}},
    };
    // clang-format on
    for (auto& c : cases) {
        // A width of 3 makes scrolling easy to reach: the offset moves once cur is 3 past it, as
        // in "delete at end", where nothing is deleted but cur 3 still shifts off to 1.
        item it{.kind = kindText,
                .w = 3,
                .text = c.in.text,
                .cur = c.in.cur,
                .off = c.in.off,
                .selAll = c.in.selAll,
                .maxLen = c.maxLen};
        textKey(it, c.ev);
        EXPECT_EQ(std::tuple(it.text, it.cur, it.off, it.selAll),
                  std::tuple(c.want.text, c.want.cur, c.want.off, c.want.selAll))
            << c.name;
    }
}

TEST(Dialog, ListKey) {
    item it{.kind = kindList, .w = 8, .h = 4};
    for (int i = 0; i < 10; ++i) it.list.push_back("entry" + std::to_string(i));
    int picks = 0;
    it.onPick = [&] { ++picks; };
    // The steps share one list box, so each starts from what the step before left; their order
    // matters.
    struct Step {
        Event ev;
        int pick, ltop, picks;
    };
    // With 4 rows visible, End gives pick 9 and ltop 9 - 4 + 1 = 6; a page up gives 5, above ltop,
    // which follows to 5. The second page down and the last page up change nothing, so picks
    // stays.
    std::vector<Step> steps = {
        {key(fs::KeyUp), 0, 0, 0},
        {key(fs::KeyEnd), 9, 6, 1},
        {key(fs::KeyPageUp), 5, 5, 2},
        {key(fs::KeyDown), 6, 5, 3},
        {key(fs::KeyPageDown), 10 - 1, 6, 4},
        {key(fs::KeyPageDown), 9, 6, 4},
        {key(fs::KeyHome), 0, 0, 5},
        {key(fs::KeyPageUp), 0, 0, 5},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        listKey(it, steps[i].ev);
        EXPECT_EQ(std::tuple(it.pick, it.ltop, picks),
                  std::tuple(steps[i].pick, steps[i].ltop, steps[i].picks))
            << "step " << i;
    }

    item names{
        .kind = kindList, .w = 8, .h = 2, .list = {"apple", "Banana", "cherry", "blue", "Berry"}};
    // From Banana at 1, b finds blue, then Berry, wraps to Banana and starts over; capitals match
    // too.
    names.pick = 1;
    for (int want : {3, 4, 1, 3}) {
        listKey(names, rune('b'));
        EXPECT_EQ(names.pick, want);
    }
    listKey(names, rune('B'));
    // Entry 4 in a window of 2 rows gives ltop 4 - 2 + 1 = 3.
    EXPECT_EQ(std::pair(names.pick, names.ltop), std::pair(4, 3));
    listKey(names, rune('z'));
    EXPECT_EQ(names.pick, 4);

    item empty{.kind = kindList, .h = 3};
    listKey(empty, key(fs::KeyDown));
    EXPECT_EQ(std::pair(empty.pick, empty.ltop), std::pair(0, 0));
}

TEST(Dialog, Hots) {
    EXPECT_EQ(hots(item{.kind = kindOptions, .options = {"&Up", "Down", "&Both"}}), U"ub");
    EXPECT_EQ(hots(item{.kind = kindButton, .label = "&Help"}), U"h");
    EXPECT_EQ(hots(item{.kind = kindLabel, .label = "Fish && Chips"}), U"");
    EXPECT_EQ(hots(item{.kind = kindText}), U"");
    EXPECT_EQ(buttonId("Save &As"), "save as");
    EXPECT_EQ(labelWidth("&Help"), 4);
    // Counts characters: the word is 7 bytes in UTF-8 but 5 columns wide.
    EXPECT_EQ(labelWidth("Größe"), 5);
}

// The events between start and end are read as one text, so the Enter, the h and the blank inside
// a paste don't act as keys. The Escape after each paste closes the dialog and shows that the loop
// went on.
TEST_F(Fixture, APasteIsTextNeverKeys) {
    auto ps = key(fs::KeyPasteStart), pe = key(fs::KeyPasteEnd), esc = key(fs::KeyEscape);
    auto tab = key(fs::KeyTab), backTab = key(fs::KeyTab, fs::ModShift);
    struct Case {
        std::string name;
        std::vector<Event> keys;
        std::string id, text;
        int focus;
    };
    const Case cases[] = {
        // clang-format off
        // A line break would press the default button: the field takes the first line.
        {"field takes the first line", {ps, rune('x'), key(fs::KeyEnter), rune('y'), pe, esc}, "cancel", "abcx", 1},
        {"a selected field text is replaced", {tab, backTab, ps, rune('y'), pe, esc}, "cancel", "y", 1},
        // On a button a letter is its hot key; a paste there does nothing.
        {"dropped on a button", {backTab, backTab, ps, rune('h'), rune(' '), pe, esc}, "cancel", "abc", 6},
        // clang-format on
    };
    for (auto& c : cases) {
        std::string id;
        dialog d = runSample(c.keys, id, c.name);
        EXPECT_EQ(std::tuple(id, fendral::encodeUtf8(d.byId("name")->text), d.focus),
                  std::tuple(c.id, c.text, c.focus))
            << c.name;
    }
}

} // namespace
} // namespace bramblet
