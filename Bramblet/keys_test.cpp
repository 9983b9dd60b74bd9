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

Event ctrl(char32_t c, fs::Mod more = 0) {
    return rune(c, fs::ModCtrl | more);
}
Event alt(char32_t c, fs::Mod more = 0) {
    return rune(c, fs::ModAlt | more);
}
const Event bksp = key(fs::KeyBackspace);
const fs::Mod S = fs::ModShift, C = fs::ModCtrl, A = fs::ModAlt;

std::unique_ptr<Editor> editor(KeyMode keys, std::string_view text, int cursorCol, int cursorLine) {
    auto e = New(nullptr, nullptr, {});
    e->settings.keys = keys;
    e->SetText(std::string(text));
    e->cursorCol = e->want = cursorCol;
    e->cursorLine = cursorLine;
    return e;
}

void press(Editor& e, const std::vector<Event>& evs) {
    for (const auto& ev : evs) ASSERT_TRUE(e.handle(ev).has_value());
}

std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::to_string(i);
    return s;
}

struct KeyCase {
    const char* name;
    KeyMode keys;
    std::string text;
    int cursorCol, cursorLine;
    std::vector<Event> evs;
    std::string wantText;
    int wantX, wantY;
    bool wantSel = false;
    std::function<void(Editor&)> setup = {};
    int wantWant = -1;                        // -1: not checked
    int wantTop = -1;                         // -1: not checked
    std::optional<std::string> wantClip = {}; // UTF-8
};

void runKeys(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = editor(c.keys, c.text, c.cursorCol, c.cursorLine);
        if (c.setup) c.setup(*e);
        press(*e, c.evs);
        EXPECT_EQ(e->Text(), c.wantText);
        EXPECT_EQ(e->cursorCol, c.wantX);
        EXPECT_EQ(e->cursorLine, c.wantY);
        EXPECT_EQ(e->hasSel(), c.wantSel);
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

auto anchor(int x, int y) {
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
        {"Ctrl+Enter goes to the start of the next line and drops the selection", M, "abc\n  def", 2, 0, {key(fs::KeyEnter, C)}, "abc\n  def", 0, 1, false, anchor(0, 0), 0},
        {"Ctrl+Enter on the last line stays on it", M, "abc\ndef", 2, 1, {key(fs::KeyEnter, C)}, "abc\ndef", 0, 1},
        {"Left at column 0 stays", M, "abc", 0, 0, {key(fs::KeyLeft)}, "abc", 0, 0},
        {"Left from after a tab goes to its start", M, "\tb", 8, 0, {key(fs::KeyLeft)}, "\tb", 0, 0, false, {}, 0},
        {"Left in virtual space moves one column", M, "ab", 5, 0, {key(fs::KeyLeft)}, "ab", 4, 0},
        {"Shift+Left extends", M, "abc", 2, 0, {key(fs::KeyLeft, S)}, "abc", 1, 0, true},
        {"Ctrl+Left goes a word left", M, "foo bar", 7, 0, {key(fs::KeyLeft, C)}, "foo bar", 4, 0, false, {}, 4},
        {"Ctrl+Shift+Left selects a word", M, "foo bar", 7, 0, {key(fs::KeyLeft, C | S)}, "foo bar", 4, 0, true},
        {"Right walks into virtual space", M, "ab", 2, 0, {key(fs::KeyRight)}, "ab", 3, 0, false, {}, 3},
        {"Ctrl+Right goes a word right", M, "foo bar", 0, 0, {key(fs::KeyRight, C)}, "foo bar", 4, 0},
        {"Home goes to the first non-blank every time", M, "   abc", 5, 0, {key(fs::KeyHome), key(fs::KeyHome)}, "   abc", 3, 0, false, {}, 3},
        {"Ctrl+Home goes to the start of the text", M, "a\nbc", 1, 1, {key(fs::KeyHome, C)}, "a\nbc", 0, 0},
        {"Ctrl+Shift+End selects to the end of the text", M, "a\nbcd", 0, 0, {key(fs::KeyEnd, C | S)}, "a\nbcd", 3, 1, true},
        {"End goes to the end of the line", M, "abc\nx", 0, 0, {key(fs::KeyEnd)}, "abc\nx", 3, 0, false, {}, 3},
        {"Up and Down keep the aim", M, "abcdef\nx\nabcdef", 5, 0, {key(fs::KeyDown), key(fs::KeyDown)}, "abcdef\nx\nabcdef", 5, 2, false, {}, 5},
        {"Ctrl+Shift+Up extends like Shift+Up", M, "a\nb\nc", 0, 2, {key(fs::KeyUp, C | S)}, "a\nb\nc", 0, 1, true},
        {"Tab types blanks to the tab stop", M, "ab", 0, 0, {key(fs::KeyTab)}, "        ab", 8, 0},
        {"Ctrl+Tab is Tab", M, "ab", 0, 0, {key(fs::KeyTab, C)}, "        ab", 8, 0},
        {"Shift+Tab takes the indent back", M, "   x", 3, 0, {key(fs::KeyTab, S)}, "x", 0, 0},
        {"Backspace", M, "ab", 2, 0, {bksp}, "a", 1, 0},
        {"Ctrl+Backspace is Backspace", M, "ab", 2, 0, {key(fs::KeyBackspace, C)}, "a", 1, 0},
        {"Ctrl+Delete deletes one character", M, "abc", 1, 0, {key(fs::KeyDelete, C)}, "ac", 1, 0},
        {"Shift+Delete cuts the selection", M, "abcd", 3, 0, {key(fs::KeyDelete, S)}, "ad", 1, 0, false, anchor(1, 0), -1, -1, "bc"},
        {"Ctrl+Insert copies and Shift+Insert pastes", M, "abcd", 2, 0, {key(fs::KeyInsert, C), key(fs::KeyEnd), key(fs::KeyInsert, S)}, "abcdab", 6, 0, false, anchor(0, 0), -1, -1, "ab"},
        {"Insert toggles overwrite", M, "abc", 0, 0, {key(fs::KeyInsert), rune('x'), key(fs::KeyInsert), rune('y')}, "xybc", 2, 0},
        {"PgDn and PgUp move by a window", M, numbered(30), 0, 0, {key(fs::KeyPageDown), key(fs::KeyPageDown), key(fs::KeyPageUp)}, numbered(30), 0, 10, false, window(0, 10), -1, 10},
        {"Shift+PgDn extends", M, numbered(30), 0, 0, {key(fs::KeyPageDown, S)}, numbered(30), 0, 10, true, window(0, 10)},
        {"Ctrl+PgDn scrolls a window width to the side", M, "abc", 1, 0, {key(fs::KeyPageDown, C)}, "abc", 79, 0, false, {}, 79},
        {"Ctrl+Down scrolls under the cursor", M, numbered(30), 0, 5, {key(fs::KeyDown, C)}, numbered(30), 0, 5, false, window(0, 10), -1, 1},
        {"Ctrl+Down pulls the cursor along at the top", M, numbered(30), 0, 0, {key(fs::KeyDown, C)}, numbered(30), 0, 1, false, window(0, 10), -1, 1},
        {"Ctrl+Up at the start does nothing", M, numbered(30), 0, 3, {key(fs::KeyUp, C)}, numbered(30), 0, 3, false, window(0, 10), -1, 0},
        {"Keys without a binding do nothing", M, "ab", 1, 0, {key(fs::KeyF2), key(fs::KeyEscape, S), key(fs::KeyF10, C), key(fs::KeyF12)}, "ab", 1, 0},
    });
    // clang-format on
}

TEST(Keys, ModernCtrlLetters) {
    // clang-format off
    runKeys({
        {"Ctrl+A selects all and Ctrl+X cuts it", M, "ab\ncd", 0, 0, {ctrl('a'), ctrl('x')}, "", 0, 0, false, {}, -1, -1, "ab\ncd\n"},
        {"Ctrl+C copies and Ctrl+V pastes", M, "ab", 2, 0, {ctrl('c'), key(fs::KeyEnd), ctrl('v')}, "abab", 4, 0, false, anchor(0, 0)},
        {"Ctrl+E, D, T and J act as in the wordstar keys", M, "foo bar\nxy", 0, 1, {ctrl('e'), ctrl('d'), ctrl('t'), ctrl('j')}, "fbar\nxy", 0, 1},
        {"Ctrl+W scrolls as in the wordstar keys", M, numbered(30), 0, 5, {ctrl('w')}, numbered(30), 0, 5, false, window(2, 10), -1, 1},
        {"Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo", M, "ab", 2, 0, {rune('c'), ctrl('z'), ctrl('z', S), ctrl('z'), ctrl('y')}, "abc", 3, 0},
        {"Ctrl+B, I, M and U do nothing", M, "ab", 1, 0, {ctrl('b'), ctrl('i'), ctrl('m'), ctrl('u')}, "ab", 1, 0},
    });
    // clang-format on
}

TEST(Keys, WordstarCtrlLetters) {
    // clang-format off
    runKeys({
        {"the cursor keys drop the selection", W, "ab cd\nef", 0, 1, {ctrl('e'), ctrl('d'), ctrl('f'), ctrl('s'), ctrl('a'), ctrl('x')}, "ab cd\nef", 0, 1, false, anchor(1, 1), 0},
        {"Ctrl+F with Shift still drops the selection", W, "ab cd", 0, 0, {ctrl('f', S)}, "ab cd", 3, 0},
        {"Ctrl+G, H, T and N edit", W, "abc def", 1, 0, {ctrl('g'), ctrl('h'), ctrl('t'), ctrl('n')}, "\ndef", 0, 0},
        {"Ctrl+V toggles overwrite", W, "abc", 0, 0, {ctrl('v'), rune('x')}, "xbc", 1, 0},
        {"Ctrl+Y cuts the line", W, "a\nb\nc", 1, 1, {ctrl('y')}, "a\nc", 0, 1, false, {}, 0, -1, "b\n"},
        {"Ctrl+J goes to the start of the next line", W, "ab\ncd", 1, 0, {ctrl('j')}, "ab\ncd", 0, 1},
        {"Ctrl+C and Ctrl+R page", W, numbered(30), 0, 0, {ctrl('c'), ctrl('c'), ctrl('r')}, numbered(30), 0, 10, false, window(0, 10), -1, 10},
        {"Ctrl+Z and Ctrl+W scroll", W, numbered(30), 0, 5, {ctrl('z'), ctrl('z'), ctrl('w')}, numbered(30), 0, 5, false, window(0, 10), -1, 1},
        {"Ctrl+B, I, M, O and U do nothing", W, "ab", 1, 0, {ctrl('b'), ctrl('i'), ctrl('m'), ctrl('o'), ctrl('u')}, "ab", 1, 0},
        {"Alt keys do nothing", W, "ab", 1, 0, {alt('x'), alt('2'), alt('q')}, "ab", 1, 0},
    });
    // clang-format on
}

TEST(Keys, Prefixes) {
    // clang-format off
    runKeys({
        {"Ctrl+K then Left drops both keys", M, "abc", 1, 0, {ctrl('k'), key(fs::KeyLeft), rune('x')}, "axbc", 2, 0},
        {"Ctrl+K then Escape or F10 only cancels", M, "ab", 0, 0, {ctrl('k'), key(fs::KeyEscape), ctrl('k'), key(fs::KeyF10), rune('x')}, "xab", 1, 0},
        {"Ctrl+K Y in every case cuts the line in the modern keys", M, "a\nb\nc\nd", 0, 0, {ctrl('k'), rune('y'), ctrl('k'), ctrl('y'), ctrl('k'), rune('Y', S)}, "d", 0, 0, false, {}, 0, -1, "c\n"},
        {"Ctrl+K Y does nothing in the wordstar keys", W, "a\nb", 0, 0, {ctrl('k'), rune('y'), rune('x')}, "xa\nb", 1, 0},
        {"Ctrl+P Ctrl+I types a tab and Ctrl+P Shift+A an A", W, "", 0, 0, {ctrl('p'), ctrl('i'), ctrl('p'), rune('A', S)}, "\tA", 9, 0},
        {"Ctrl+P quotes any control letter", W, "", 0, 0, {ctrl('p'), ctrl('a'), ctrl('p'), ctrl('z')}, std::string("\x01\x1a"), 2, 0},
        {"Ctrl+Q D and S go to the end and start of the line", W, "abc def", 2, 0, {ctrl('q'), ctrl('d')}, "abc def", 7, 0, false, anchor(0, 0), 7},
        {"Ctrl+Q Shift+S goes to column 0", W, "abc def", 5, 0, {ctrl('q'), rune('S', S)}, "abc def", 0, 0, false, {}, 0},
        {"Ctrl+Q Y cuts the rest of the line", W, "abc def", 3, 0, {ctrl('q'), rune('y')}, "abc", 3, 0, false, {}, 3, -1, " def"},
        {"Ctrl+Q E goes to the window's top line at the aim", W, numbered(30), 3, 8, {ctrl('q'), rune('e')}, numbered(30), 3, 5, false, window(5, 10), 3, 5},
        {"Ctrl+Q E snaps into a tab", W, "\tx\n\ty", 3, 1, {ctrl('q'), rune('e')}, "\tx\n\ty", 0, 0, false, window(0, 10), 0},
        {"Ctrl+Q X goes to the window's bottom line", W, numbered(30), 3, 8, {ctrl('q'), rune('x')}, numbered(30), 3, 14, false, window(5, 10), 3},
        {"Ctrl+Q X stops at the last line", W, numbered(30), 0, 26, {ctrl('q'), rune('x')}, numbered(30), 0, 29, false, window(25, 10)},
        {"Ctrl+Q then another letter does nothing", W, "ab", 1, 0, {ctrl('q'), rune('k')}, "ab", 1, 0},
    });
    // clang-format on
}

TEST(Keys, AltBackspaceUndoesInBothSchemes) {
    for (auto keys : {M, W}) {
        SCOPED_TRACE(String(keys));
        auto e = editor(keys, "ab", 2, 0);
        press(*e, {rune('c'), rune('d'), key(fs::KeyBackspace, A)});
        EXPECT_EQ(e->Text(), "ab");
        press(*e, {key(fs::KeyBackspace, S | A)});
        EXPECT_EQ(e->Text(), "abcd");
        EXPECT_EQ(e->cursorCol, 4);
        press(*e, {key(fs::KeyBackspace, S | A), key(fs::KeyBackspace, A)});
        EXPECT_EQ(e->Text(), "ab");
        EXPECT_EQ(e->cursorCol, 2);
    }
}

TEST(Keys, PrefixSurvivesHelp) {
    auto e = editor(M, "ab", 1, 0);
    press(*e, {ctrl('k'), key(fs::KeyF1)});
    EXPECT_EQ(e->prefix, U'k');
    press(*e, {rune('1')});
    EXPECT_EQ(e->marks[1], (mark{true, 1, 0}));
    EXPECT_EQ(e->Text(), "ab");
}

TEST(Keys, Bookmarks) {
    {
        SCOPED_TRACE("modern");
        auto e = editor(M, "abc\ndef\nghi", 10, 1);
        press(*e, {ctrl('k'), rune('2'), key(fs::KeyHome, C), alt('1')});
        EXPECT_EQ(e->marks[2], (mark{true, 10, 1}));
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0)); // bookmark 1 is not set
        press(*e, {alt('2')});
        // A bookmark in virtual space returns there.
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(10, 1));
        EXPECT_EQ(e->want, 10);
        // Edits do not move bookmarks; a line past the end is limited to the last line.
        press(*e, {ctrl('k'), rune('y'), ctrl('k'), rune('y'), key(fs::KeyHome, C), alt('2')});
        EXPECT_EQ(e->Text(), "abc");
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(10, 0));
        EXPECT_EQ(e->marks[2], (mark{true, 10, 1}));
        // Going to a bookmark drops the selection.
        press(*e, {key(fs::KeyHome, C | S), alt('2')});
        EXPECT_FALSE(e->sel);
        // SetText forgets them.
        e->SetText("x");
        EXPECT_FALSE(e->marks[2].set);
    }
    {
        SCOPED_TRACE("wordstar");
        auto e = editor(W, "abc\ndef\nghi", 2, 2);
        press(*e, {ctrl('k'), rune('3'), key(fs::KeyHome, C), alt('3'), alt('x')});
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0));
        EXPECT_FALSE(e->quit);
        press(*e, {ctrl('q'), rune('3')});
        EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(2, 2));
    }
}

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
        auto e = editor(c.keys, "ab", 0, 0);
        press(*e, c.evs);
        EXPECT_EQ(e->quit, c.quits);
    }
}

TEST(Keys, CommandTables) {
    struct Case {
        char32_t letter;
        bool shift;
        command want;
    };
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
    for (const auto& c : modern)
        EXPECT_TRUE(modernCommand(c.letter, c.shift) == c.want)
            << static_cast<char>(c.letter) << c.shift;

    struct PrefixCase {
        char32_t prefix, letter;
        KeyMode keys;
        command want;
    };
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
    FakeScreen scr;
    scr.caps.OptionChars = true;
    auto e = New(&scr, nullptr, {});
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
    EXPECT_EQ(e->altLetter(rune(U'\u03A9'), U"z"), alt('z'));
    EXPECT_EQ(e->altLetter(rune(U'\u2248'), U"x"), alt('x'));
    Event withPos = rune(U'\u0192');
    withPos.X = 3;
    EXPECT_EQ(e->altLetter(withPos, hots), altF); // no position

    scr.caps.OptionChars = false;
    EXPECT_EQ(e->altLetter(rune(U'\u0192'), hots), rune(U'\u0192'));

    // In the text an Option character is typed, even when its letter is a menu's.
    scr.caps.OptionChars = true;
    EXPECT_FALSE(menuKey(rune(U'\u0192')).has_value());
    press(*e, {rune(U'\u0192')});
    EXPECT_EQ(e->Text(), "\u0192");
}

} // namespace
} // namespace bramblet
