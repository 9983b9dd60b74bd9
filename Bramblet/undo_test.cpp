/*
 * Feeds key events to an editor through handle() and checks the text, cursor and history fields
 * after Ctrl+Z and Ctrl+Y. Small helpers build the editor and the event lists, which the tests
 * join with + and hand to press(). Where keys alone would be too slow or can't reach a state, a
 * test writes the history fields or the buffer directly, so those tests depend on the editor's
 * internals.
 */
#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

const Event undoKey = rune('z', fs::ModCtrl);
const Event redoKey = rune('y', fs::ModCtrl);
const Event bksp = key(fs::KeyBackspace);

// `want` starts equal to the column, which is why the cursor test can expect Undo to bring both
// back as 5.
std::unique_ptr<Editor> editor(std::string_view text, int cursorCol, int cursorLine) {
    auto e = New(nullptr, nullptr, {});
    e->SetText(std::string(text));
    e->cursorCol = e->want = cursorCol;
    e->cursorLine = cursorLine;
    return e;
}

// A failed ASSERT leaves only this function; the calling test goes on with its own checks.
void press(Editor& e, const std::vector<Event>& evs) {
    for (const auto& ev : evs) ASSERT_TRUE(e.handle(ev).has_value());
}

// Makes one event per byte, so it suits ASCII text only. The cast keeps a byte above 127 from
// turning negative where char is signed.
std::vector<Event> typing(std::string_view s) {
    std::vector<Event> evs;
    for (char c : s) evs.push_back(rune(static_cast<unsigned char>(c)));
    return evs;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text after each Undo, in turn, until the history is used up.
TEST(Undo, Steps) {
    struct Case {
        const char* name;
        std::string text;
        int cursorCol;
        std::vector<Event> evs;
        // The last entry must be the starting text, since the test then expects an empty undo list
        // and an unmodified editor.
        std::vector<std::string> steps;
    };
    // clang-format off
    const Case cases[] = {
        {"a run of typing is one step", "", 0, typing("abc"), {""}},
        {"a run holds at most 40 events", "", 0, typing(std::string(41, 'x')), {std::string(40, 'x'), ""}},
        {"moving away and back still merges", "", 0, typing("ab") + std::vector{key(fs::KeyLeft), key(fs::KeyRight)} + typing("c"), {""}},
        {"typing elsewhere starts a new step", "", 0, typing("ab") + std::vector{key(fs::KeyHome)} + typing("c"), {"ab", ""}},
        {"Shift keeps typing in the run", "", 0, typing("a") + std::vector{rune('B', 1)}, {""}},
        {"Backspaces in a row are one step", "abcdef", 6, {bksp, bksp, bksp}, {"abcdef"}},
        {"Backspace then Delete are two steps", "abcd", 2, {bksp, key(fs::KeyDelete)}, {"acd", "abcd"}},
        {"Shift+Backspace is a step of its own", "abcd", 4, {bksp, key(fs::KeyBackspace, fs::ModShift), bksp}, {"ab", "abc", "abcd"}},
        {"typing and Backspace do not merge", "", 0, typing("ab") + std::vector{bksp}, {"ab", ""}},
        {"Enter never merges", "", 0, {key(fs::KeyEnter), key(fs::KeyEnter)}, {"\n", ""}},
        {"a Ctrl key never merges", "ab", 0, {rune('t', fs::ModCtrl), rune('t', fs::ModCtrl)}, {"", "ab"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names the case in failure messages, as the cases share the same checks.
        SCOPED_TRACE(c.name);
        auto e = editor(c.text, c.cursorCol, 0);
        press(*e, c.evs);
        for (const auto& want : c.steps) {
            press(*e, {undoKey});
            EXPECT_EQ(e->Text(), want);
        }
        EXPECT_TRUE(e->undo.undo.empty());
        EXPECT_FALSE(e->dirty);
        // Redo walks the same steps forward again.
        for (size_t i = c.steps.size(); i-- > 1;) {
            // With steps {"ab", ""} the loop runs once, with i = 1, and expects "ab". The final
            // text is not in the list, so the Redo that would reach it is not pressed, and a case
            // with one step presses none.
            press(*e, {redoKey});
            EXPECT_EQ(e->Text(), c.steps[i - 1]);
        }
    }
}

TEST(Undo, RestoresCursorAndScroll) {
    auto e = editor("0\n1\n2\n3\nabcde\n5", 5, 4);
    e->top = 3;
    e->left = 2;
    // After the "x", Ctrl+Home scrolls to the top and Shift+End selects the "0" of the first line.
    // Cursor, scroll and selection therefore all differ from the snapshot when Undo is pressed.
    press(*e,
          typing("x") + std::vector{key(fs::KeyHome, fs::ModCtrl), key(fs::KeyEnd, fs::ModShift)});
    EXPECT_EQ(e->top, 0);
    ASSERT_TRUE(e->hasSel());
    press(*e, {undoKey});
    EXPECT_EQ(e->Text(), "0\n1\n2\n3\nabcde\n5");
    EXPECT_EQ((std::array{e->cursorCol, e->cursorLine, e->top, e->left, e->want}),
              (std::array{5, 4, 3, 2, 5}));
    EXPECT_FALSE(e->sel);
    // Redo brings back the cursor of the moment Undo was pressed.
    press(*e, {redoKey});
    EXPECT_EQ(e->Text(), "0\n1\n2\n3\nabcdex\n5");
    EXPECT_EQ((std::array{e->cursorCol, e->cursorLine, e->top, e->left}), (std::array{1, 0, 0, 0}));
}

TEST(Undo, TypingEmptiesRedo) {
    auto e = editor("", 0, 0);
    // Undo takes back "ab" in one step and leaves the undo list empty, so "c" has no run to join
    // and starts a step of its own.
    press(*e, typing("ab") + std::vector{undoKey} + typing("c"));
    EXPECT_TRUE(e->undo.redo.empty());
    press(*e, {redoKey});
    EXPECT_EQ(e->Text(), "c");
    press(*e, {undoKey});
    EXPECT_EQ(e->Text(), "");
}

TEST(Undo, CleanStateAndIds) {
    auto e = editor("", 0, 0);
    // With both lists empty, Undo and Redo return at once and must leave the state id alone.
    press(*e, {undoKey, redoKey});
    EXPECT_FALSE(e->dirty);
    EXPECT_EQ(e->undo.state, e->undo.clean);

    press(*e, typing("ab"));
    EXPECT_TRUE(e->dirty);
    // What a save does to the history.
    e->undo.clean = e->undo.state;
    // Without this, "cd" would join the run of "ab", and one Undo would jump over the saved text
    // to the empty one.
    e->undo.kind.clear();
    e->dirty = false;
    press(*e, typing("cd"));
    EXPECT_TRUE(e->dirty);
    // The history now holds "", "ab" and "abcd", with "ab" saved. The text must count as
    // unmodified when "ab" is reached from either side, and as modified on both sides of it.
    press(*e, {undoKey});
    EXPECT_EQ(e->Text(), "ab");
    EXPECT_FALSE(e->dirty);
    press(*e, {undoKey});
    EXPECT_EQ(e->Text(), "");
    EXPECT_TRUE(e->dirty);
    press(*e, {redoKey});
    EXPECT_FALSE(e->dirty);
    press(*e, {redoKey});
    EXPECT_TRUE(e->dirty);
    // Ids only grow: every recorded change gets a fresh one.
    auto before = e->undo.next;
    press(*e, typing("e"));
    EXPECT_EQ(e->undo.next, before + 1);
    EXPECT_EQ(e->undo.state, e->undo.next);
}

TEST(Undo, ReadOnlyRollbackIsNoStep) {
    Options o;
    o.ReadOnly = true;
    auto e = New(nullptr, nullptr, o);
    e->SetText("ab");
    // handle() must still report success for both keys, although neither may leave a trace.
    press(*e, typing("x") + std::vector{key(fs::KeyDelete)});
    EXPECT_EQ(e->Text(), "ab");
    EXPECT_TRUE(e->undo.undo.empty());
    EXPECT_FALSE(e->dirty);
}

TEST(Undo, LineBudget) {
    constexpr int budget = 0x100000;
    // Swaps the lines without recording a step, so the history sees the new size only at the next
    // key. The cursor goes to the start to be valid in the new text.
    auto big = [](Editor& e, int n) {
        e.buf->lines.assign(n, makeLine(U"x"));
        ++e.buf->rev;
        e.cursorLine = 0;
        e.cursorCol = 0;
    };
    {
        SCOPED_TRACE("older snapshots go until the total fits");
        auto e = editor("a", 0, 0);
        press(*e, {key(fs::KeyEnter)}); // holds 1 line
        press(*e, {key(fs::KeyEnter)}); // holds 2 lines
        // The next Enter records budget - 2 lines, for a total of 1 + 2 + budget - 2 = budget + 1.
        // Dropping the one-line snapshot gives exactly the budget, which is still allowed.
        big(*e, budget - 2);
        press(*e, {key(fs::KeyEnter)});
        ASSERT_EQ(e->undo.undo.size(), 2U);
        EXPECT_EQ(e->undo.undo[0].lines.size(), 2U);
        EXPECT_EQ(e->undo.lines, budget);
    }
    {
        SCOPED_TRACE("the newest snapshot stays however large");
        auto e = editor("a", 0, 0);
        press(*e, typing("b"));
        big(*e, budget + 1);
        press(*e, {key(fs::KeyEnter)});
        // The small snapshot from typing "b" is gone, yet the one left is over the budget by
        // itself.
        ASSERT_EQ(e->undo.undo.size(), 1U);
        EXPECT_EQ(e->undo.lines, budget + 1);
        press(*e, {key(fs::KeyEnter)});
        ASSERT_EQ(e->undo.undo.size(), 1U);
        EXPECT_EQ(e->undo.lines, budget + 2);
        press(*e, {undoKey});
        EXPECT_EQ(e->buf->Lines(), budget + 2);
        // The list is empty by now, so this Undo changes nothing.
        press(*e, {undoKey});
        EXPECT_EQ(e->buf->Lines(), budget + 2);
    }
}

} // namespace
} // namespace bramblet
