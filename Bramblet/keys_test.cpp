/*
 * Sends key events to an editor and compares what they leave behind with expected values. The
 * larger tests are tables of KeyCase rows: runKeys builds a new editor for each row, applies its
 * setup, presses its keys through Editor::handle and checks the text, cursor, selection and
 * prefix. Tests that must look at the editor between keys, or at a field that KeyCase lacks, drive
 * it by hand with editor and press. The last two also call the command tables and altLetter
 * directly, without going through a key press.
 */
#include "Bramblet/keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

constexpr auto M = KeyMode::modern;
constexpr auto W = KeyMode::wordstar;

// The character is passed on as given, with no change of case. Extra modifiers are joined to Ctrl,
// so ctrl('z', S) is Ctrl+Shift+Z with a lower case z.
Event ctrl(char32_t c, fs::Mod more = 0) {
    return rune(c, fs::ModCtrl | more);
}
// Like ctrl, this does not change the case: alt('X', S) carries an upper case X, which makes
// editKey do the folding.
Event alt(char32_t c, fs::Mod more = 0) {
    return rune(c, fs::ModAlt | more);
}
const Event bksp = key(fs::KeyBackspace);
const fs::Mod S = fs::ModShift, C = fs::ModCtrl, A = fs::ModAlt;

// Makes an editor with no screen, holding the text and the cursor position given. The position is
// not checked against the text, so a case can start in virtual space, past the end of a line.
std::unique_ptr<Editor> editor(KeyMode keys, std::string_view text, int cursorCol, int cursorLine) {
    auto e = New(nullptr, nullptr, {});
    e->settings.keys = keys;
    e->SetText(std::string(text));
    // Written after SetText, so the start position holds whatever loading the text does to the
    // cursor. The aim starts at the same column, as it would after a sideways move.
    e->cursorCol = e->want = cursorCol;
    e->cursorLine = cursorLine;
    return e;
}

// Must return void, as ASSERT_TRUE leaves the function with a plain return. A failure skips the
// remaining keys of this call, but the caller goes on to its own checks. The value that handle
// returns is not examined, so keys without a binding pass too.
void press(Editor& e, const std::vector<Event>& evs) {
    for (const auto& ev : evs) ASSERT_TRUE(e.handle(ev).has_value());
}

std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::to_string(i);
    return s;
}

// One row of a key table. The rows name their fields, and C++ requires those names in the order of
// declaration, so moving a field here breaks rows that use it. Fields with a default may be left
// out.
struct KeyCase {
    const char* name;
    KeyMode keys;
    std::string text;
    std::pair<int, int> at; // the cursor: column, line
    std::vector<Event> evs;
    std::string wantText;
    std::pair<int, int> wantAt;
    // Checked in every row, unlike the optional fields below: a row that leaves it out expects
    // that no selection remains.
    bool wantSel = false;
    // Runs after the editor is built and before the first key, for state that the columns above
    // cannot express, such as a selection or a window.
    std::function<void(Editor&)> setup = {};
    int wantWant = -1;                        // -1: not checked
    int wantTop = -1;                         // -1: not checked
    // Unset means not checked, which leaves the empty string free as an expected value.
    std::optional<std::string> wantClip = {}; // UTF-8
};

// Each row gets its own editor, so no clipboard, undo step or mark carries over to the next. The
// trace puts the row's name into the failure message, since all rows fail at the same source
// lines.
void runKeys(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = editor(c.keys, c.text, c.at.first, c.at.second);
        // Calling an empty std::function throws, so rows without a setup must be skipped here.
        if (c.setup) c.setup(*e);
        press(*e, c.evs);
        EXPECT_EQ(e->Text(), c.wantText);
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), c.wantAt);
        EXPECT_EQ(e->hasSel(), c.wantSel);
        // Holds for every row, so a sequence must be finished or cancelled by its last key. A row
        // ending in a lone Ctrl+K would fail here.
        EXPECT_EQ(e->prefix, 0U);
        if (c.wantWant >= 0) {
            EXPECT_EQ(e->want, c.wantWant);
        }
        if (c.wantTop >= 0) {
            EXPECT_EQ(e->top, c.wantTop);
        }
        if (c.wantClip) {
            EXPECT_EQ(fendral::encodeUtf8(e->clip), *c.wantClip);
        }
    }
}

// Starts a selection at this point; its other end is the row's cursor. With abcd, an anchor at
// column 1 and the cursor at column 3 select bc.
auto anchor(int x, int y) {
    // Captures by value, because the row calls this long after anchor has returned and its
    // parameters are gone.
    return [=](Editor& e) {
        e.sel = true;
        e.anchorCol = x;
        e.anchorLine = y;
    };
}
auto window(int top, int h) {
    return [=](Editor& e) {
        e.top = top;
        e.winH = h;
    };
}

TEST(Keys, NamedKeys) {
    // clang-format off
    runKeys({
        {.name = "Ctrl+Enter goes to the start of the next line and drops the selection", .keys = M, .text = "abc\n  def", .at = {2, 0}, .evs = {key(fs::KeyEnter, C)}, .wantText = "abc\n  def", .wantAt = {0, 1}, .setup = anchor(0, 0), .wantWant = 0},
        {.name = "Ctrl+Enter on the last line stays on it", .keys = M, .text = "abc\ndef", .at = {2, 1}, .evs = {key(fs::KeyEnter, C)}, .wantText = "abc\ndef", .wantAt = {0, 1}},
        {.name = "Left at column 0 stays", .keys = M, .text = "abc", .at = {0, 0}, .evs = {key(fs::KeyLeft)}, .wantText = "abc", .wantAt = {0, 0}},
        {.name = "Left from after a tab goes to its start", .keys = M, .text = "\tb", .at = {8, 0}, .evs = {key(fs::KeyLeft)}, .wantText = "\tb", .wantAt = {0, 0}, .wantWant = 0},
        {.name = "Left in virtual space moves one column", .keys = M, .text = "ab", .at = {5, 0}, .evs = {key(fs::KeyLeft)}, .wantText = "ab", .wantAt = {4, 0}},
        {.name = "Shift+Left extends", .keys = M, .text = "abc", .at = {2, 0}, .evs = {key(fs::KeyLeft, S)}, .wantText = "abc", .wantAt = {1, 0}, .wantSel = true},
        {.name = "Ctrl+Left goes a word left", .keys = M, .text = "foo bar", .at = {7, 0}, .evs = {key(fs::KeyLeft, C)}, .wantText = "foo bar", .wantAt = {4, 0}, .wantWant = 4},
        {.name = "Ctrl+Shift+Left selects a word", .keys = M, .text = "foo bar", .at = {7, 0}, .evs = {key(fs::KeyLeft, C | S)}, .wantText = "foo bar", .wantAt = {4, 0}, .wantSel = true},
        {.name = "Right walks into virtual space", .keys = M, .text = "ab", .at = {2, 0}, .evs = {key(fs::KeyRight)}, .wantText = "ab", .wantAt = {3, 0}, .wantWant = 3},
        {.name = "Ctrl+Right goes a word right", .keys = M, .text = "foo bar", .at = {0, 0}, .evs = {key(fs::KeyRight, C)}, .wantText = "foo bar", .wantAt = {4, 0}},
        {.name = "Home goes to the first non-blank every time", .keys = M, .text = "   abc", .at = {5, 0}, .evs = {key(fs::KeyHome), key(fs::KeyHome)}, .wantText = "   abc", .wantAt = {3, 0}, .wantWant = 3},
        {.name = "Ctrl+Home goes to the start of the text", .keys = M, .text = "a\nbc", .at = {1, 1}, .evs = {key(fs::KeyHome, C)}, .wantText = "a\nbc", .wantAt = {0, 0}},
        {.name = "Ctrl+Shift+End selects to the end of the text", .keys = M, .text = "a\nbcd", .at = {0, 0}, .evs = {key(fs::KeyEnd, C | S)}, .wantText = "a\nbcd", .wantAt = {3, 1}, .wantSel = true},
        {.name = "End goes to the end of the line", .keys = M, .text = "abc\nx", .at = {0, 0}, .evs = {key(fs::KeyEnd)}, .wantText = "abc\nx", .wantAt = {3, 0}, .wantWant = 3},
        {.name = "Up and Down keep the aim", .keys = M, .text = "abcdef\nx\nabcdef", .at = {5, 0}, .evs = {key(fs::KeyDown), key(fs::KeyDown)}, .wantText = "abcdef\nx\nabcdef", .wantAt = {5, 2}, .wantWant = 5},
        {.name = "Ctrl+Shift+Up extends like Shift+Up", .keys = M, .text = "a\nb\nc", .at = {0, 2}, .evs = {key(fs::KeyUp, C | S)}, .wantText = "a\nb\nc", .wantAt = {0, 1}, .wantSel = true},
        {.name = "Tab types blanks to the tab stop", .keys = M, .text = "ab", .at = {0, 0}, .evs = {key(fs::KeyTab)}, .wantText = "        ab", .wantAt = {8, 0}},
        {.name = "Ctrl+Tab is Tab", .keys = M, .text = "ab", .at = {0, 0}, .evs = {key(fs::KeyTab, C)}, .wantText = "        ab", .wantAt = {8, 0}},
        {.name = "Shift+Tab takes the indent back", .keys = M, .text = "   x", .at = {3, 0}, .evs = {key(fs::KeyTab, S)}, .wantText = "x", .wantAt = {0, 0}},
        {.name = "Backspace", .keys = M, .text = "ab", .at = {2, 0}, .evs = {bksp}, .wantText = "a", .wantAt = {1, 0}},
        {.name = "Ctrl+Backspace is Backspace", .keys = M, .text = "ab", .at = {2, 0}, .evs = {key(fs::KeyBackspace, C)}, .wantText = "a", .wantAt = {1, 0}},
        {.name = "Ctrl+Delete deletes one character", .keys = M, .text = "abc", .at = {1, 0}, .evs = {key(fs::KeyDelete, C)}, .wantText = "ac", .wantAt = {1, 0}},
        {.name = "Shift+Delete cuts the selection", .keys = M, .text = "abcd", .at = {3, 0}, .evs = {key(fs::KeyDelete, S)}, .wantText = "ad", .wantAt = {1, 0}, .setup = anchor(1, 0), .wantClip = "bc"},
        {.name = "Ctrl+Insert copies and Shift+Insert pastes", .keys = M, .text = "abcd", .at = {2, 0}, .evs = {key(fs::KeyInsert, C), key(fs::KeyEnd), key(fs::KeyInsert, S)}, .wantText = "abcdab", .wantAt = {6, 0}, .setup = anchor(0, 0), .wantClip = "ab"},
        {.name = "Insert toggles overwrite", .keys = M, .text = "abc", .at = {0, 0}, .evs = {key(fs::KeyInsert), rune('x'), key(fs::KeyInsert), rune('y')}, .wantText = "xybc", .wantAt = {2, 0}},
        {.name = "PgDn and PgUp move by a window", .keys = M, .text = numbered(30), .at = {0, 0}, .evs = {key(fs::KeyPageDown), key(fs::KeyPageDown), key(fs::KeyPageUp)}, .wantText = numbered(30), .wantAt = {0, 10}, .setup = window(0, 10), .wantTop = 10},
        {.name = "Shift+PgDn extends", .keys = M, .text = numbered(30), .at = {0, 0}, .evs = {key(fs::KeyPageDown, S)}, .wantText = numbered(30), .wantAt = {0, 10}, .wantSel = true, .setup = window(0, 10)},
        {.name = "Ctrl+PgDn scrolls a window width to the side", .keys = M, .text = "abc", .at = {1, 0}, .evs = {key(fs::KeyPageDown, C)}, .wantText = "abc", .wantAt = {79, 0}, .wantWant = 79},
        {.name = "Ctrl+Down scrolls under the cursor", .keys = M, .text = numbered(30), .at = {0, 5}, .evs = {key(fs::KeyDown, C)}, .wantText = numbered(30), .wantAt = {0, 5}, .setup = window(0, 10), .wantTop = 1},
        {.name = "Ctrl+Down pulls the cursor along at the top", .keys = M, .text = numbered(30), .at = {0, 0}, .evs = {key(fs::KeyDown, C)}, .wantText = numbered(30), .wantAt = {0, 1}, .setup = window(0, 10), .wantTop = 1},
        {.name = "Ctrl+Up at the start does nothing", .keys = M, .text = numbered(30), .at = {0, 3}, .evs = {key(fs::KeyUp, C)}, .wantText = numbered(30), .wantAt = {0, 3}, .setup = window(0, 10), .wantTop = 0},
        {.name = "Keys without a binding do nothing", .keys = M, .text = "ab", .at = {1, 0}, .evs = {key(fs::KeyF2), key(fs::KeyEscape, S), key(fs::KeyF10, C), key(fs::KeyF12)}, .wantText = "ab", .wantAt = {1, 0}},
    });
    // clang-format on
}

TEST(Keys, ModernCtrlLetters) {
    // clang-format off
    runKeys({
        {.name = "Ctrl+A selects all and Ctrl+X cuts it", .keys = M, .text = "ab\ncd", .at = {0, 0}, .evs = {ctrl('a'), ctrl('x')}, .wantText = "", .wantAt = {0, 0}, .wantClip = "ab\ncd\n"},
        {.name = "Ctrl+C copies and Ctrl+V pastes", .keys = M, .text = "ab", .at = {2, 0}, .evs = {ctrl('c'), key(fs::KeyEnd), ctrl('v')}, .wantText = "abab", .wantAt = {4, 0}, .setup = anchor(0, 0)},
        {.name = "Ctrl+E, D, T and J act as in the wordstar keys", .keys = M, .text = "foo bar\nxy", .at = {0, 1}, .evs = {ctrl('e'), ctrl('d'), ctrl('t'), ctrl('j')}, .wantText = "fbar\nxy", .wantAt = {0, 1}},
        {.name = "Ctrl+W scrolls as in the wordstar keys", .keys = M, .text = numbered(30), .at = {0, 5}, .evs = {ctrl('w')}, .wantText = numbered(30), .wantAt = {0, 5}, .setup = window(2, 10), .wantTop = 1},
        {.name = "Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo", .keys = M, .text = "ab", .at = {2, 0}, .evs = {rune('c'), ctrl('z'), ctrl('z', S), ctrl('z'), ctrl('y')}, .wantText = "abc", .wantAt = {3, 0}},
        {.name = "Ctrl+B, I, M and U do nothing", .keys = M, .text = "ab", .at = {1, 0}, .evs = {ctrl('b'), ctrl('i'), ctrl('m'), ctrl('u')}, .wantText = "ab", .wantAt = {1, 0}},
    });
    // clang-format on
}

TEST(Keys, WordstarCtrlLetters) {
    // clang-format off
    runKeys({
        {.name = "the cursor keys drop the selection", .keys = W, .text = "ab cd\nef", .at = {0, 1}, .evs = {ctrl('e'), ctrl('d'), ctrl('f'), ctrl('s'), ctrl('a'), ctrl('x')}, .wantText = "ab cd\nef", .wantAt = {0, 1}, .setup = anchor(1, 1), .wantWant = 0},
        {.name = "Ctrl+F with Shift still drops the selection", .keys = W, .text = "ab cd", .at = {0, 0}, .evs = {ctrl('f', S)}, .wantText = "ab cd", .wantAt = {3, 0}},
        {.name = "Ctrl+G, H, T and N edit", .keys = W, .text = "abc def", .at = {1, 0}, .evs = {ctrl('g'), ctrl('h'), ctrl('t'), ctrl('n')}, .wantText = "\ndef", .wantAt = {0, 0}},
        {.name = "Ctrl+V toggles overwrite", .keys = W, .text = "abc", .at = {0, 0}, .evs = {ctrl('v'), rune('x')}, .wantText = "xbc", .wantAt = {1, 0}},
        {.name = "Ctrl+Y cuts the line", .keys = W, .text = "a\nb\nc", .at = {1, 1}, .evs = {ctrl('y')}, .wantText = "a\nc", .wantAt = {0, 1}, .wantWant = 0, .wantClip = "b\n"},
        {.name = "Ctrl+J goes to the start of the next line", .keys = W, .text = "ab\ncd", .at = {1, 0}, .evs = {ctrl('j')}, .wantText = "ab\ncd", .wantAt = {0, 1}},
        {.name = "Ctrl+C and Ctrl+R page", .keys = W, .text = numbered(30), .at = {0, 0}, .evs = {ctrl('c'), ctrl('c'), ctrl('r')}, .wantText = numbered(30), .wantAt = {0, 10}, .setup = window(0, 10), .wantTop = 10},
        {.name = "Ctrl+Z and Ctrl+W scroll", .keys = W, .text = numbered(30), .at = {0, 5}, .evs = {ctrl('z'), ctrl('z'), ctrl('w')}, .wantText = numbered(30), .wantAt = {0, 5}, .setup = window(0, 10), .wantTop = 1},
        {.name = "Ctrl+B, I, M, O and U do nothing", .keys = W, .text = "ab", .at = {1, 0}, .evs = {ctrl('b'), ctrl('i'), ctrl('m'), ctrl('o'), ctrl('u')}, .wantText = "ab", .wantAt = {1, 0}},
        {.name = "Alt keys do nothing", .keys = W, .text = "ab", .at = {1, 0}, .evs = {alt('x'), alt('2'), alt('q')}, .wantText = "ab", .wantAt = {1, 0}},
    });
    // clang-format on
}

// Unbound second keys are followed by a typed x in some rows, which shows that the prefix is gone
// and typing works again. Three line cuts in a row leave only the last line on the clipboard, so
// each cut replaces the one before. For the quoted letters, a gives code 1 and z gives 26. A
// quoted tab fills columns 0 to 7, so the A after it ends at column 9. The bottom of window(5, 10)
// is 5 + 10 - 1 = 14.
TEST(Keys, Prefixes) {
    // clang-format off
    runKeys({
        {.name = "Ctrl+K then Left drops both keys", .keys = M, .text = "abc", .at = {1, 0}, .evs = {ctrl('k'), key(fs::KeyLeft), rune('x')}, .wantText = "axbc", .wantAt = {2, 0}},
        {.name = "Ctrl+K then Escape or F10 only cancels", .keys = M, .text = "ab", .at = {0, 0}, .evs = {ctrl('k'), key(fs::KeyEscape), ctrl('k'), key(fs::KeyF10), rune('x')}, .wantText = "xab", .wantAt = {1, 0}},
        {.name = "Ctrl+K Y in every case cuts the line in the modern keys", .keys = M, .text = "a\nb\nc\nd", .at = {0, 0}, .evs = {ctrl('k'), rune('y'), ctrl('k'), ctrl('y'), ctrl('k'), rune('Y', S)}, .wantText = "d", .wantAt = {0, 0}, .wantWant = 0, .wantClip = "c\n"},
        {.name = "Ctrl+K Y does nothing in the wordstar keys", .keys = W, .text = "a\nb", .at = {0, 0}, .evs = {ctrl('k'), rune('y'), rune('x')}, .wantText = "xa\nb", .wantAt = {1, 0}},
        {.name = "Ctrl+P Ctrl+I types a tab and Ctrl+P Shift+A an A", .keys = W, .text = "", .at = {0, 0}, .evs = {ctrl('p'), ctrl('i'), ctrl('p'), rune('A', S)}, .wantText = "\tA", .wantAt = {9, 0}},
        {.name = "Ctrl+P quotes any control letter", .keys = W, .text = "", .at = {0, 0}, .evs = {ctrl('p'), ctrl('a'), ctrl('p'), ctrl('z')}, .wantText = std::string("\x01\x1a"), .wantAt = {2, 0}},
        {.name = "Ctrl+Q D and S go to the end and start of the line", .keys = W, .text = "abc def", .at = {2, 0}, .evs = {ctrl('q'), ctrl('d')}, .wantText = "abc def", .wantAt = {7, 0}, .setup = anchor(0, 0), .wantWant = 7},
        {.name = "Ctrl+Q Shift+S goes to column 0", .keys = W, .text = "abc def", .at = {5, 0}, .evs = {ctrl('q'), rune('S', S)}, .wantText = "abc def", .wantAt = {0, 0}, .wantWant = 0},
        {.name = "Ctrl+Q Y cuts the rest of the line", .keys = W, .text = "abc def", .at = {3, 0}, .evs = {ctrl('q'), rune('y')}, .wantText = "abc", .wantAt = {3, 0}, .wantWant = 3, .wantClip = " def"},
        {.name = "Ctrl+Q E goes to the window's top line at the aim", .keys = W, .text = numbered(30), .at = {3, 8}, .evs = {ctrl('q'), rune('e')}, .wantText = numbered(30), .wantAt = {3, 5}, .setup = window(5, 10), .wantWant = 3, .wantTop = 5},
        {.name = "Ctrl+Q E snaps into a tab", .keys = W, .text = "\tx\n\ty", .at = {3, 1}, .evs = {ctrl('q'), rune('e')}, .wantText = "\tx\n\ty", .wantAt = {0, 0}, .setup = window(0, 10), .wantWant = 0},
        {.name = "Ctrl+Q X goes to the window's bottom line", .keys = W, .text = numbered(30), .at = {3, 8}, .evs = {ctrl('q'), rune('x')}, .wantText = numbered(30), .wantAt = {3, 14}, .setup = window(5, 10), .wantWant = 3},
        {.name = "Ctrl+Q X stops at the last line", .keys = W, .text = numbered(30), .at = {0, 26}, .evs = {ctrl('q'), rune('x')}, .wantText = numbered(30), .wantAt = {0, 29}, .setup = window(25, 10)},
        {.name = "Ctrl+Q then another letter does nothing", .keys = W, .text = "ab", .at = {1, 0}, .evs = {ctrl('q'), rune('k')}, .wantText = "ab", .wantAt = {1, 0}},
    });
    // clang-format on
}

// Works by hand because the text has to be checked after each undo and redo, not just at the end.
TEST(Keys, AltBackspaceUndoesInBothSchemes) {
    for (auto keys : {M, W}) {
        SCOPED_TRACE(String(keys));
        auto e = editor(keys, "ab", 2, 0);
        // One undo removes both letters, so characters typed in a row form a single undo step.
        press(*e, {rune('c'), rune('d'), key(fs::KeyBackspace, A)});
        EXPECT_EQ(e->Text(), "ab");
        press(*e, {key(fs::KeyBackspace, S | A)});
        EXPECT_EQ(e->Text(), "abcd");
        // Redo also puts the cursor back behind the restored letters, not just the text.
        EXPECT_EQ(e->cursorCol, 4);
        // The first key is a redo with nothing left to redo. It must change nothing and keep the
        // undo step, or the undo after it would not get back to ab.
        press(*e, {key(fs::KeyBackspace, S | A), key(fs::KeyBackspace, A)});
        EXPECT_EQ(e->Text(), "ab");
        EXPECT_EQ(e->cursorCol, 2);
    }
}

// F1 has to be dealt with before editKey sees it, as editKey clears the prefix on any key. The
// check falls in the middle of the sequence, where runKeys cannot look.
TEST(Keys, PrefixSurvivesHelp) {
    auto e = editor(M, "ab", 1, 0);
    press(*e, {ctrl('k'), key(fs::KeyF1)});
    EXPECT_EQ(e->prefix, U'k');
    press(*e, {rune('1')});
    // The digit completed the sequence that began before F1: it set a mark at the cursor and was
    // not typed into the text.
    EXPECT_EQ(e->marks[1], (mark{true, 1, 0}));
    EXPECT_EQ(e->Text(), "ab");
}

TEST(Keys, Bookmarks) {
    {
        SCOPED_TRACE("modern");
        // Column 10 lies well past the end of def, which is 3 columns wide, so the mark is set in
        // virtual space.
        auto e = editor(M, "abc\ndef\nghi", 10, 1);
        press(*e, {ctrl('k'), rune('2'), key(fs::KeyHome, C), alt('1')});
        EXPECT_EQ(e->marks[2], (mark{true, 10, 1}));
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0)); // bookmark 1 is not set
        press(*e, {alt('2')});
        // A bookmark in virtual space returns there.
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(10, 1));
        // A jump to a mark sets the aim as well, so moving up or down afterwards keeps to column
        // 10.
        EXPECT_EQ(e->want, 10);
        // Edits do not move bookmarks; a line past the end is limited to the last line.
        press(*e, {ctrl('k'), rune('y'), ctrl('k'), rune('y'), key(fs::KeyHome, C), alt('2')});
        EXPECT_EQ(e->Text(), "abc");
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(10, 0));
        EXPECT_EQ(e->marks[2], (mark{true, 10, 1}));
        // Going to a bookmark drops the selection.
        press(*e, {key(fs::KeyHome, C | S), alt('2')});
        // Ctrl+Shift+Home had selected back to the start of the text, so there was a selection to
        // drop.
        EXPECT_FALSE(e->sel);
        // SetText forgets them.
        e->SetText("x");
        EXPECT_FALSE(e->marks[2].set);
    }
    {
        SCOPED_TRACE("wordstar");
        auto e = editor(W, "abc\ndef\nghi", 2, 2);
        // Ctrl+K and a digit sets a mark in this scheme too, but Alt+3 and Alt+X are unbound. The
        // cursor therefore stays where Ctrl+Home put it, and the editor does not quit.
        press(*e, {ctrl('k'), rune('3'), key(fs::KeyHome, C), alt('3'), alt('x')});
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0));
        EXPECT_FALSE(e->quit);
        // The jump that Alt+3 did not make: here it takes Ctrl+Q and the digit.
        press(*e, {ctrl('q'), rune('3')});
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(2, 2));
    }
}

// Has its own row type because KeyCase has no field for quit, and because the lone wordstar Ctrl+Q
// leaves a prefix waiting, which runKeys would report as a failure.
TEST(Keys, ExitKeys) {
    struct Case {
        const char* name;
        KeyMode keys;
        std::vector<Event> evs;
        bool quits;
    };
    const Case cases[] = {
        {"Ctrl+Q", M, {ctrl('q')}, true},
        {"Alt+X", M, {alt('x')}, true},
        {"Alt+Shift+X", M, {alt('X', S)}, true},
        {"Ctrl+K Q", M, {ctrl('k'), rune('q')}, true},
        {"Ctrl+K Ctrl+Q", M, {ctrl('k'), ctrl('q')}, true},
        {"Ctrl+Q is a prefix in the wordstar keys", W, {ctrl('q')}, false},
        {"Alt+X does nothing in the wordstar keys", W, {alt('x')}, false},
        {"Ctrl+K Q does nothing in the wordstar keys", W, {ctrl('k'), rune('q')}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each row, so a quit set by one row cannot make the next one pass.
        auto e = editor(c.keys, "ab", 0, 0);
        press(*e, c.evs);
        EXPECT_EQ(e->quit, c.quits);
    }
}

// Compares the member pointers that the tables return without calling them, so no editor is needed
// and no dialog or file command runs.
TEST(Keys, CommandTables) {
    struct Case {
        char32_t letter;
        bool shift;
        command want;
    };
    // The closing rows expect null for different reasons: b is unbound, k starts a prefix and d is
    // a movement letter that modernCtrl sends to ctrlKey.
    const Case modern[] = {
        {'a', false, &Editor::selectAll},
        {'c', false, &Editor::Copy},
        {'f', false, &Editor::findDialog},
        {'g', false, &Editor::gotoDialog},
        {'h', false, &Editor::replaceDialog},
        {'r', false, &Editor::replaceDialog},
        {'n', false, &Editor::cmdNew},
        {'o', false, &Editor::cmdOpen},
        {'p', false, &Editor::cmdPrint},
        {'q', false, &Editor::cmdExit},
        {'s', false, &Editor::cmdSave},
        {'s', true, &Editor::cmdSaveAs},
        {'v', false, &Editor::Paste},
        {'x', false, &Editor::Cut},
        {'y', false, &Editor::Redo},
        {'z', false, &Editor::Undo},
        {'z', true, &Editor::Redo},
        {'b', false, nullptr},
        {'k', false, nullptr},
        {'d', false, nullptr},
    };
    // EXPECT_TRUE reports just the failed comparison, so the letter and Shift are added to the
    // message. The cast is needed to print the letter as a character.
    for (const auto& c : modern)
        EXPECT_TRUE(modernCommand(c.letter, c.shift) == c.want)
            << static_cast<char>(c.letter) << c.shift;

    struct PrefixCase {
        char32_t prefix, letter;
        KeyMode keys;
        command want;
    };
    // Some pairs appear under both schemes to show that the scheme decides: k with s saves under
    // another name in modern but is null in wordstar, and q with f is the reverse, with a command
    // in wordstar alone.
    const PrefixCase prefixed[] = {
        {'k', 'd', M, &Editor::cmdSave},
        {'k', 'q', M, &Editor::cmdExit},
        {'k', 's', M, &Editor::cmdSaveAs},
        {'k', 'y', M, &Editor::cutLine},
        {'k', 'a', M, nullptr},
        {'k', 's', W, nullptr},
        {'k', 'd', W, nullptr},
        {'q', 'a', W, &Editor::replaceDialog},
        {'q', 'f', W, &Editor::findDialog},
        {'q', 'y', W, &Editor::cutToEnd},
        {'q', 'b', W, nullptr},
        {'q', 'f', M, nullptr},
    };
    for (const auto& c : prefixed)
        EXPECT_TRUE(prefixCommand(c.prefix, c.letter, c.keys) == c.want)
            << static_cast<char>(c.prefix) << static_cast<char>(c.letter) << String(c.keys);
}

TEST(Keys, OptionCharacters) {
    // Declared before the editor, which is given its address, so that the screen is destroyed
    // last.
    FakeScreen scr;
    scr.caps.OptionChars = true;
    auto e = New(&scr, nullptr, {});
    // The letters that altLetter may turn into Alt keys in the cases below. f is among them, while
    // a and z are not, which decides the first, second and last rows.
    const std::u32string hots = U"fesoh";
    Event altF = alt('f');
    struct Case {
        const char* name;
        Event in;
        Event want;
    };
    const Case cases[] = {
        {"an Option letter that is hot", rune(U'\u0192'), altF},
        {"an Option letter that is not hot", rune(U'\u00E5'), rune(U'\u00E5')},
        {"with a modifier", rune(U'\u0192', S), rune(U'\u0192', S)},
        {"no Option character", rune('f'), rune('f')},
        {"the last of the table", rune(U'\u03A9'), rune(U'\u03A9')},
    };
    for (const auto& c : cases) EXPECT_EQ(e->altLetter(c.in, hots), c.want) << c.name;
    // The same character as in the last row, now with z as a hot letter. It shows that the row
    // left it unchanged because of the letters passed in, not because the character is unknown.
    EXPECT_EQ(e->altLetter(rune(U'\u03A9'), U"z"), alt('z'));
    EXPECT_EQ(e->altLetter(rune(U'\u2248'), U"x"), alt('x'));
    // The result is compared with an Alt+F that was never given a position, so the X set here must
    // not be carried over.
    Event withPos = rune(U'\u0192');
    withPos.X = 3;
    EXPECT_EQ(e->altLetter(withPos, hots), altF); // no position

    // Changed on the screen after the editor was made, and the next call must already follow it.
    // The character that gave Alt+F above now comes back as it was.
    scr.caps.OptionChars = false;
    EXPECT_EQ(e->altLetter(rune(U'\u0192'), hots), rune(U'\u0192'));

    // In the text an Option character is typed, even when its letter is a menu's.
    scr.caps.OptionChars = true;
    // f is a menu letter, yet menuKey must give nothing for the bare Option character; otherwise a
    // menu would take the key before it could be typed.
    EXPECT_FALSE(menuKey(rune(U'\u0192')).has_value());
    press(*e, {rune(U'\u0192')});
    EXPECT_EQ(e->Text(), "\u0192");
}

} // namespace
} // namespace bramblet
