/*
 * Feeds scripted keys to the line editor over a fake key terminal, then compares the returned line
 * and the exact bytes written. Keys are queued before the read; when they run out the terminal
 * reports a closed error, so a script without Enter ends in a failed read whose last write is the
 * redraw for its last key. A redraw returns to column 0, climbs to the line's first row, erases
 * it, writes prompt and text, erases below and places the cursor. Tables build a new editor per
 * row, since history, paste state and recorded cursor position outlive a single read.
 */
#include "ombrel/lineedit.hpp"

#include <gtest/gtest.h>

#include "ombrel/fakekeys_testutil.hpp"

namespace ombrel {
namespace {

using testing::ctrl;
using testing::fakeKeys;
using testing::key;
using testing::typed;
namespace sc = fendral::screen;
using Keys = std::vector<sc::Code>;

// Keys is an alias of a standard vector, so this operator is found only by lookup from inside this
// namespace. The left operand is taken by value, which lets a chain such as T(U"ac") + Keys{Left}
// + T(U"b") append to a copy; a single key has to be wrapped in Keys{}.
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Takes code points, so that é or 界 is one key and not several bytes.
Keys T(std::u32string_view s) {
    return typed(s);
}

// Named keys have codes of their own, apart from characters: a raw 127 in a script is not
// Backspace to the editor, nor is a raw 9 Tab. Both are dropped, as only codes from 32 to 0x10FFFF
// other than 127 are inserted.
const sc::Code Enter = key(sc::KeyEnter), Tab = key(sc::KeyTab), Left = key(sc::KeyLeft),
               Right = key(sc::KeyRight), Up = key(sc::KeyUp), Down = key(sc::KeyDown),
               Home = key(sc::KeyHome), End = key(sc::KeyEnd), BS = key(sc::KeyBackspace),
               Del = key(sc::KeyDelete), Esc = key(sc::KeyEscape);

struct editor {
    // Must stay declared before e: members are initialised in order, and e is built from this
    // pointer. Both then share one terminal, so a test can inspect the writes afterwards.
    std::shared_ptr<fakeKeys> t = std::make_shared<fakeKeys>();
    lineEditor e{t};
    // All the keys are queued first, because readLine does not return until a key ends the line or
    // reading fails. The default prompt takes two columns, so expected cursor columns are two more
    // than the width of the text before the cursor.
    fendral::Result<std::string> read(const Keys& keys, const std::string& prompt = "$ ") {
        t->add(keys);
        return e.readLine(prompt);
    }
};

// Ctrl+W first steps back over blanks and then over the word: in "ls  foo  " it goes from 9 to 7
// to 4 and leaves "ls  ". Text to the right of the cursor stays, so with the cursor after the t of
// "two" only that letter goes.
TEST(LineEditor, EditingKeys) {
    struct {
        const char* name;
        Keys keys; // Enter follows
        std::string want;
    } cases[] = {
        // clang-format off
        {"typing", T(U"echo hi"), "echo hi"},
        {"insert before the cursor", T(U"ac") + Keys{Left} + T(U"b"), "abc"},
        {"backspace", T(U"abc") + Keys{BS}, "ab"},
        {"ctrl+h", T(U"abc") + Keys{ctrl('h')}, "ab"},
        {"backspace at 0", T(U"abc") + Keys{Home, BS} + T(U"x"), "xabc"},
        {"delete under the cursor", T(U"abc") + Keys{Home, Del}, "bc"},
        {"delete at the end", T(U"abc") + Keys{Del}, "abc"},
        {"left stops at 0", T(U"ab") + Keys{Left, Left, Left} + T(U"x"), "xab"},
        {"ctrl+b", T(U"ab") + Keys{ctrl('b')} + T(U"x"), "axb"},
        {"right stops at the end", T(U"ab") + Keys{Right} + T(U"x"), "abx"},
        {"ctrl+f", T(U"ab") + Keys{Home, ctrl('f')} + T(U"x"), "axb"},
        {"home and end", T(U"bc") + Keys{Home} + T(U"a") + Keys{End} + T(U"d"), "abcd"},
        {"ctrl+a and ctrl+e", T(U"bc") + Keys{ctrl('a')} + T(U"a") + Keys{ctrl('e')} + T(U"d"), "abcd"},
        {"ctrl+k", T(U"abcd") + Keys{Left, Left, ctrl('k')} + T(U"x"), "abx"},
        {"ctrl+u", T(U"abcd") + Keys{Left, ctrl('u')} + T(U"x"), "xd"},
        {"ctrl+w takes the word and the blanks after it", T(U"ls  foo  ") + Keys{ctrl('w')}, "ls  "},
        {"ctrl+w: a tab is part of the word", T(U"ls a\tb") + Keys{ctrl('w')}, "ls "},
        {"ctrl+w inside a word", T(U"one two") + Keys{Left, Left, ctrl('w')} + T(U"X"), "one Xwo"},
        {"ctrl+w at 0", T(U"ab") + Keys{Home, ctrl('w')}, "ab"},
        {"ctrl+d deletes under the cursor", T(U"abc") + Keys{Home, ctrl('d')}, "bc"},
        {"ctrl+d at the end of a line", T(U"abc") + Keys{ctrl('d')}, "abc"},
        {"other keys are ignored", T(U"a") + Keys{Esc, key(sc::KeyPageUp), key(sc::KeyPageDown), key(sc::KeyInsert), key(sc::KeyF1), key(sc::KeyF12), sc::CtrlBit | Left, sc::CtrlBit | Enter, ctrl('z'), ctrl('g'), ctrl('r'), 127, 9, 31} + T(U"b"), "ab"},
        {"alt with a character inserts it", Keys{Esc} + T(U"x"), "x"},
        {"code points, not bytes", T(U"aé界") + Keys{Left, BS} + T(U"b"), "ab界"},
        // clang-format on
    };
    for (auto& c : cases) {
        // The write count below needs an empty terminal for each row. Keys that change nothing are
        // redrawn too and so count: "echo hi" is 7 keys and gives 10 writes, one of them the draw
        // before the first key.
        editor ed;
        auto got = ed.read(c.keys + Keys{Enter});
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
        // One write per key, and for Enter the final redraw and the line end.
        EXPECT_EQ(ed.t->writes.size(), c.keys.size() + 3) << c.name;
        EXPECT_EQ(ed.t->writes.back(), "\r\n") << c.name;
    }
}

// Home puts the cursor at column 2 before the ending key. The final redraw moves it to column 4,
// after "$ ab", so that the line end or ^C does not land in the middle of the text.
TEST(LineEditor, EnterAndCtrlCRedrawWithTheCursorAtTheEnd) {
    struct {
        sc::Code k;
        bool ok;
        std::string last;
    } cases[] = {{Enter, true, "\r\n"}, {ctrl('j'), true, "\r\n"}, {ctrl('c'), false, "^C\r\n"}};
    for (auto& c : cases) {
        editor ed;
        auto got = ed.read(T(U"ab") + Keys{Home, c.k});
        ASSERT_EQ(bool(got), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, "ab");
        } else {
            // Only a failed result has an error to read, hence the branch.
            EXPECT_EQ(got.error().text(), "interrupted");
        }
        auto& w = ed.t->writes;
        // Guards the index below, which would wrap around on fewer than two writes.
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[w.size() - 2], "\r\033[K$ ab\033[J\r\033[4C");
        EXPECT_EQ(w.back(), c.last);
    }
}

TEST(LineEditor, CtrlDOnAnEmptyLineEndsInput) {
    editor ed;
    // Up recalls this entry and Ctrl+U empties it. Ctrl+D looks only at whether the line is empty,
    // so input ends here although the text came from history.
    ed.e.hist = {"older"};
    // The history position need not be at the bottom.
    auto got = ed.read(Keys{Up, ctrl('u'), ctrl('d')});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(fendral::Errc::eof));
    EXPECT_EQ(ed.t->writes.back(), "\r\n");
}

TEST(LineEditor, AKeyTerminalErrorEndsTheLineAndWritesNothingMore) {
    editor ed;
    auto got = ed.read(T(U"ab")); // the script runs out after two keys
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(fendral::Errc::closed));
    // The first draw and one per letter. The error is passed on as it came, without a line end,
    // and the typed "ab" is not returned.
    EXPECT_EQ(ed.t->writes.size(), 3u);
    EXPECT_EQ(ed.t->writes.back(), "\r\033[K$ ab\033[J\r\033[4C");
}

// The editor discards the result of each write; only a failed key read can end the line this way.
TEST(LineEditor, WriteErrorsAreIgnored) {
    editor ed;
    ed.t->writeFails = true;
    auto got = ed.read(T(U"ab") + Keys{Enter});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "ab");
}

TEST(LineEditor, RedrawOfWrappedLines) {
    // With the two columns of the prompt, 78 characters fill an 80-column row exactly. The
    // terminal then holds its wrap, so the editor writes CR LF to make the cursor's row certain,
    // and the next redraw has to climb one row.
    std::string x78(78, 'x');
    struct {
        const char* name;
        std::string prompt;
        // Anything below 2 is taken as 80.
        int cols;
        std::vector<std::string> hist;
        Keys keys;
        std::string last; // the last redraw
        // The expected cursorRow, the number of rows the next redraw climbs before erasing. A
        // wrong value would leave old rows on screen or overwrite rows above the line.
        int row;
    } cases[] = {
        // clang-format off
        {"a full last row: CR LF, cursor on the next row", "$ ", 80, {}, typed(std::u32string(78, U'x')), "\r\033[K$ " + x78 + "\r\n\033[J\r", 1},
        {"then the next redraw starts one row up", "$ ", 80, {}, typed(std::u32string(78, U'x')) + Keys{Left}, "\r\033[1A\033[K$ " + x78 + "\r\n\033[J\033[1A\r\033[79C", 0},
        {"cursor at 0 of a third row, empty prompt", "", 10, {}, typed(std::u32string(25, U'y')) + Keys{Home}, "\r\033[2A\033[K" + std::string(25, 'y') + "\033[J\033[2A\r", 0},
        {"cursor inside the second row", "$ ", 10, {}, T(U"abcdefghijklmno") + Keys{Left, Left, Left}, "\r\033[1A\033[K$ abcdefghijklmno\033[J\r\033[4C", 1},
        {"editing on the second row", "$ ", 10, {}, T(U"abcdefghijklmno") + Keys{Left, Left, Left, BS, BS} + T(U"Z"), "\r\033[1A\033[K$ abcdefghijZmno\033[J\r\033[3C", 1},
        {"a window narrower than 2 columns is 80 wide", "", 1, {}, T(U"abc"), "\r\033[Kabc\033[J\r\033[3C", 0},
        {"a window with no size is 80 wide", "", 0, {}, T(U"abc"), "\r\033[Kabc\033[J\r\033[3C", 0},
        {"the prompt counts in code points", "é> ", 80, {}, T(U"a"), "\r\033[Ké> a\033[J\r\033[4C", 0},
        {"a recalled newline is written as it is and counts one column", "$ ", 80, {"if true\nfi"}, Keys{Up}, "\r\033[K$ if true\nfi\033[J\r\033[12C", 0},
        {"a wide character takes two columns", "$ ", 80, {}, T(U"日本") + Keys{Left}, "\r\033[K$ 日本\033[J\r\033[4C", 0},
        {"a combining mark takes none", "$ ", 80, {}, T(U"e\u0301x") + Keys{Left}, "\r\033[K$ e\u0301x\033[J\r\033[3C", 0},
        {"a wide character that does not fit at a row's end starts the next row", "$ ", 10, {}, T(U"abcdefg日"), "\r\033[K$ abcdefg日\033[J\r\033[2C", 1},
        {"the cursor on that character stands where it is drawn", "$ ", 10, {}, T(U"abcdefg日") + Keys{Left}, "\r\033[1A\033[K$ abcdefg日\033[J\r", 1},
        {"wide characters filling a row: CR LF", "$ ", 10, {}, T(U"日本語漢"), "\r\033[K$ 日本語漢\r\n\033[J\r", 1},
        // clang-format on
    };
    for (auto& c : cases) {
        editor ed;
        ed.t->cols = c.cols;
        ed.e.hist = c.hist;
        // No Enter follows, so the last write shows the cursor where the keys left it. For 25
        // letters at width 10, Home climbs 2 rows from the old cursor, writes three rows and
        // climbs 2 again. In "$ abcdefg日" the wide character would need columns 9 and 10 of a row
        // that ends at 9, so it starts the next row and the cursor stands at column 2.
        auto got = ed.read(c.keys, c.prompt);
        ASSERT_FALSE(got) << c.name;
        // Every key, wrapped or not, is one write of the whole redraw.
        EXPECT_EQ(ed.t->writes.size(), c.keys.size() + 1) << c.name;
        EXPECT_EQ(ed.t->writes.back(), c.last) << c.name;
        EXPECT_EQ(ed.e.cursorRow, c.row) << c.name;
    }
}

// Output left without a line feed must not be drawn over: a device that knows the cursor's column
// gets a line end only when it is needed; one that does not gets a row of blanks, which wraps
// onto a row of its own only when the cursor was not at column 0.
TEST(LineEditor, FreshLineKeepsWhatTheCursorFollows) {
    struct {
        // Empty when the device cannot tell its column, which selects the row of blanks.
        std::optional<int> column;
        int cols;
        std::string want;
    } cases[] = {
        {0, 80, ""},
        {3, 80, "\r\n"},
        {std::nullopt, 10, "          \r"},
        {std::nullopt, 1, std::string(80, ' ') + "\r"}, // too narrow to believe: 80 wide
    };
    for (auto& c : cases) {
        auto keys = std::make_shared<fakeKeys>();
        keys->column = c.column;
        keys->cols = c.cols;
        lineEditor ed(keys);
        // With width 10 and the cursor at column 0, ten blanks fill the row and the carriage
        // return stays on it. From column 3, seven fill the row and three wrap, so the return
        // lands at the start of the next one.
        ed.freshLine();
        EXPECT_EQ(keys->all(), c.want) << c.cols;
    }
}

// While something else may write, each draw compares where the cursor is with where the last
// draw left it (a row that fills and a wrap at the bottom scroll the screen) and draws on a row
// of its own once they differ; with nothing else writing the cursor is never asked for.
TEST(LineEditor, DrawsBelowWhatElseWroteOnTheLine) {
    editor ed;
    ed.t->cols = 10;
    auto got = ed.read(T(U"abc") + Keys{ctrl('c')});
    ASSERT_FALSE(got);
    // With othersMayWrite unset, readLine turns watching off and draw skips the position query.
    EXPECT_EQ(ed.t->asked, 0);
    ed.t->writes.clear();

    // Asked once at the start of each readLine, so it must be set before the read below.
    ed.e.othersMayWrite = [] { return true; };
    using at = std::pair<int, int>;
    // The prompt at the start of the bottom row; each letter one column on, until "$ abcdefgh"
    // fills the row and the screen scrolls; "i" is drawn two rows up from the cursor's row.
    ed.t->places = {at{0, 23}, at{2, 23}, at{3, 23}, at{4, 23}, at{5, 23}, at{6, 23},
                    at{7, 23}, at{8, 23}, at{9, 23}, at{0, 23}, at{5, 23}, std::nullopt};
    // Each draw uses up one place: the first draw, ten letters and Ctrl+C make twelve. When "h"
    // fills the row, the editor expects the cursor at column 0 of row 23, the line's first row
    // having scrolled up to 22. The place for "i" agrees. For "j" the expected column is 1 but the
    // device says 5, so something else has written there.
    got = ed.read(T(U"abcdefghij") + Keys{ctrl('c')});
    ASSERT_FALSE(got);
    auto& w = ed.t->writes;
    // The draws up to "i" are in place, the one for "j" starts a row below what was written.
    ASSERT_EQ(w.size(), 13u); // the first draw, one per letter, Ctrl+C's draw and "^C"
    std::string i = w[9], j = w[10];
    // The move up by one shows that the full row before it was counted as wrapped and the scroll
    // was not mistaken for foreign output.
    EXPECT_EQ(i, "\r\033[1A\033[K$ abcdefghi\033[J\r\033[1C");
    // CR LF leaves the foreign text alone, and there is no move up, because the line now starts on
    // a new row.
    EXPECT_EQ(j, "\r\n\r\033[K$ abcdefghij\033[J\r\033[2C");
    // Searching backwards from position 0 can match only at the start, so this checks that none of
    // these draws begins with CR LF.
    for (size_t k = 0; k < 10; ++k) EXPECT_NE(w[k].rfind("\r\n", 0), 0u) << k;
    // Ctrl+C's draw could not ask: it takes the place the draw of "j" left.
    EXPECT_EQ(w[11].rfind("\r\033[1A", 0), 0u) << w[11];
    EXPECT_EQ(ed.t->asked, 12);

    // Written to between the start of the row and the first draw.
    ed.t->writes.clear();
    // Nothing has been drawn in this read yet, so there is no earlier position to compare with.
    // Column 5 alone shows that the row is in use, and the prompt goes one row down.
    ed.t->places = {at{5, 10}};
    got = ed.read(Keys{ctrl('c')});
    ASSERT_FALSE(got);
    // w still refers to the terminal's list, which was cleared above and now holds only this
    // read's writes.
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "\r\n\r\033[K$ \033[J\r\033[2C");
}

TEST(LineEditor, CtrlLClearsTheWindowAndDrawsAtTheTop) {
    editor ed;
    ed.t->cols = 10;
    auto got = ed.read(T(U"abcdefghijkl") + Keys{ctrl('l')});
    ASSERT_FALSE(got);
    auto& w = ed.t->writes;
    ASSERT_GE(w.size(), 2u);
    // This key makes two writes, the clear and then the redraw.
    EXPECT_EQ(w[w.size() - 2], "\033[H\033[2J");
    // Prompt and text take 14 columns, so at width 10 the cursor was on the second row. The clear
    // resets cursorRow to 0; without that, the redraw would begin with a move up from the top of
    // the window.
    EXPECT_EQ(w.back(), "\r\033[K$ abcdefghijkl\033[J\r\033[4C");
}

// The position starts one past the newest entry, at 2 here, and the typed line is saved on leaving
// that position. Up, Up, Down, Down goes 1, 0, 1, 2 and brings "cur" back. A recalled entry is
// copied from the history each time, so edits to it are lost as soon as the position moves.
TEST(LineEditor, HistoryRecall) {
    struct {
        const char* name;
        Keys keys; // Enter follows
        std::string want;
    } cases[] = {
        // clang-format off
        {"up takes the newest", Keys{Up}, "two"},
        {"up twice", Keys{Up, Up}, "one"},
        {"up stops at the oldest", Keys{Up, Up, Up}, "one"},
        {"the cursor is at the end", Keys{Up} + T(U"!"), "two!"},
        {"down back to the line being typed", T(U"cur") + Keys{Up, Up, Down, Down}, "cur"},
        {"down at the bottom does nothing", T(U"cur") + Keys{Down}, "cur"},
        {"edits of a recalled entry are dropped on moving", Keys{Up} + T(U"X") + Keys{Up, Down}, "two"},
        {"only the line being typed comes back", T(U"cur") + Keys{Up} + T(U"Z") + Keys{Down}, "cur"},
        {"ctrl+p and ctrl+n", T(U"cur") + Keys{ctrl('p'), ctrl('p'), ctrl('n')}, "two"},
        // clang-format on
    };
    for (auto& c : cases) {
        editor ed;
        ed.e.hist = {"one", "two"};
        auto got = ed.read(c.keys + Keys{Enter});
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
        // readLine neither changes nor extends the history; adding a line is left to addHistory.
        EXPECT_EQ(ed.e.hist, (std::vector<std::string>{"one", "two"})) << c.name;
    }
    // With no history the first position is also the last, so Up and Down leave the typed text
    // alone.
    editor empty;
    auto got = empty.read(T(U"ab") + Keys{Up, Down} + T(U"c") + Keys{Enter});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "abc");
}

TEST(LineEditor, TabCompletion) {
    struct {
        const char* name;
        Keys keys; // Enter follows
        // The start of the word as a byte offset, then the candidates. In "é ab" the é takes two
        // bytes and the blank one, so the word starts at 3 and the cursor is at 5, though only
        // four code points precede it.
        std::pair<int, std::vector<std::string>> found;
        std::string want;
        // A listing needs a Tab that adds nothing right after another Tab: two give one listing,
        // three give two, and any key in between starts the count again.
        int listings;
        std::string seenLine; // what the completion function got
        int seenAt;
    } cases[] = {
        // clang-format off
        {"one candidate gets a blank", T(U"ec") + Keys{Tab} + T(U"x"), {0, {"echo"}}, "echo x", 0, "ec", 2},
        {"a folder gets none", T(U"cd s") + Keys{Tab} + T(U"x"), {3, {"sub/"}}, "cd sub/x", 0, "cd s", 4},
        {"the common beginning of several", T(U"cat f") + Keys{Tab}, {4, {"foo1", "foo2"}}, "cat foo", 0, "cat f", 5},
        {"nothing to add, one Tab", T(U"c") + Keys{Tab}, {0, {"cat", "cd"}}, "c", 0, "c", 1},
        {"nothing to add, two Tabs list", T(U"c") + Keys{Tab, Tab}, {0, {"cat", "cd"}}, "c", 1, "c", 1},
        {"each further Tab lists again", T(U"c") + Keys{Tab, Tab, Tab}, {0, {"cat", "cd"}}, "c", 2, "c", 1},
        {"another key between clears the flag", T(U"c") + Keys{Tab, Left, Right, Tab}, {0, {"cat", "cd"}}, "c", 0, "c", 1},
        {"no candidate", T(U"zz") + Keys{Tab}, {0, {}}, "zz", 0, "zz", 2},
        {"inserted at the cursor", T(U"ec x") + Keys{Left, Left, Tab}, {0, {"echo"}}, "echo  x", 0, "ec x", 2},
        {"byte offsets", T(U"é ab") + Keys{Tab}, {3, {"abc"}}, "é abc ", 0, "é ab", 5},
        {"a common beginning stops before a lone escaping backslash", T(U"cat d") + Keys{Tab}, {4, {"d\\ a", "d\\$b"}}, "cat d", 0, "cat d", 5},
        // clang-format on
    };
    for (auto& c : cases) {
        editor ed;
        std::string seenLine;
        int seenAt = -1;
        ed.e.complete = [&](const std::string& line, int at) {
            seenLine = line;
            seenAt = at;
            return c.found;
        };
        auto got = ed.read(c.keys + Keys{Enter});
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
        EXPECT_EQ(seenLine, c.seenLine) << c.name;
        EXPECT_EQ(seenAt, c.seenAt) << c.name;
        int listings = 0;
        auto& w = ed.t->writes;
        for (size_t i = 0; i < w.size(); i++) {
            // Only a write equal to the whole listing counts; redraws are passed over.
            if (w[i] != "\r\ncat  cd\r\n") continue;
            listings++;
            // Drawn with the cursor at the end before, and anew below the listing after.
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, w.size());
            EXPECT_EQ(w[i - 1], "\r\033[K$ c\033[J\r\033[3C") << c.name;
            EXPECT_EQ(w[i + 1], "\r\033[K$ c\033[J\r\033[3C") << c.name;
        }
        EXPECT_EQ(listings, c.listings) << c.name;
    }
    // Without a completion function Tab only redraws.
    editor none;
    auto got = none.read(T(U"ab") + Keys{Tab, Tab, Enter});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "ab");
}

TEST(LineEditor, PastedTextGoesInAsItIs) {
    const sc::Code PS = key(sc::KeyPasteStart), PE = key(sc::KeyPasteEnd);
    struct {
        const char* name;
        Keys keys;
        std::vector<std::string> lines; // the lines read, one readLine each
    } cases[] = {
        // clang-format off
        {"a tab is a tab, not a completion", Keys{PS} + T(U"a") + Keys{Tab} + T(U"b") + Keys{Tab, PE, Enter}, {"a\tb\t"}},
        {"typed keys after the paste act again", Keys{PS} + T(U"x") + Keys{PE, Tab, Enter}, {"x! "}},
        {"control keys in a paste do nothing", Keys{PS} + T(U"a") + Keys{ctrl('c'), ctrl('d'), ctrl('u'), BS, Left} + T(U"b") + Keys{PE, Enter}, {"ab"}},
        {"each line end ends a line and the paste goes on in the next", Keys{PS} + T(U"cat <<E") + Keys{Enter, Tab} + T(U"x") + Keys{ctrl('j')} + T(U"E") + Keys{PE, Enter}, {"cat <<E", "\tx", "E"}},
        {"CR LF is one line end", Keys{PS} + T(U"a") + Keys{Enter, ctrl('j')} + T(U"b") + Keys{PE, Enter}, {"a", "b"}},
        // clang-format on
    };
    for (auto& c : cases) {
        editor ed;
        // Offers "!" at the cursor with nothing typed before it, so a completion always shows: a
        // Tab that acts adds "!" and a blank, while one inside a paste must add only a tab.
        ed.e.complete = [](const std::string&, int at) {
            return std::pair<int, std::vector<std::string>>{at, {"!"}};
        };
        // All keys are queued once, as a line end inside the paste returns from readLine and
        // leaves the remaining keys for the next call.
        ed.t->add(c.keys);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // The paste state has to survive between calls. After "a" is returned on CR, the next
            // read starts by seeing LF and must skip it; otherwise it would return an empty line
            // in place of "b".
            auto line = ed.e.readLine("$ ");
            ASSERT_TRUE(line) << c.name;
            got.push_back(*line);
        }
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_FALSE(ed.e.pasting) << c.name;
    }
    // A tab shows as the blanks up to the next stop of 8, the cursor counted after them.
    editor ed;
    // The tab starts at column 3, after "$ a", and so takes 8 - 3 = 5 blanks. Then b ends at
    // column 9, and Left puts the cursor at column 8.
    auto got = ed.read(Keys{PS} + T(U"a") + Keys{Tab} + T(U"b") + Keys{PE, Left});
    ASSERT_FALSE(got);
    EXPECT_EQ(ed.t->writes.back(), "\r\033[K$ a     b\033[J\r\033[8C");
}

TEST(LineEditor, ListingAfterAWrappedLineStartsBelowIt) {
    editor ed;
    ed.t->cols = 10;
    ed.e.complete = [](const std::string&, int at) {
        // The word is the single letter before the cursor. Both candidates share just that "a", so
        // the first Tab adds nothing and the second lists.
        return std::pair<int, std::vector<std::string>>{at - 1, {"aa", "ab"}};
    };
    auto got = ed.read(T(U"echo 12345a") + Keys{Tab, Tab});
    ASSERT_FALSE(got);
    auto& w = ed.t->writes;
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 2], "\r\naa  ab\r\n");
    EXPECT_EQ(w.back(), "\r\033[K$ echo 12345a\033[J\r\033[3C"); // no move up: the listing reset it
    // The redrawn line takes 13 columns and wraps again at 10, so the cursor is back on its second
    // row.
    EXPECT_EQ(ed.e.cursorRow, 1);
}

// A column is the widest item plus two blanks, and at least one item goes on a row whatever the
// width. With "ccc" a column is 5, so width 10 holds two and width 6 one. Padding goes by terminal
// cells, so é gets three blanks beside the two-cell "ab".
TEST(LineEditor, Columns) {
    struct {
        std::vector<std::string> items;
        int width;
        std::string want;
    } cases[] = {
        {{}, 80, ""},
        {{"cat", "cd"}, 80, "cat  cd\r\n"},
        {{"cat", "cd"}, 6, "cat\r\ncd\r\n"},
        {{"a", "bb", "ccc", "d"}, 10, "a    bb\r\nccc  d\r\n"},
        {{"a", "bb", "ccc"}, 10, "a    bb\r\nccc\r\n"},
        {{"x", "y"}, 0, "x\r\ny\r\n"},
        {{"é", "ab"}, 80, "é   ab\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(columns(c.items, c.width), c.want) << c.width;
}

// Blank covers Unicode spaces such as the ideographic one. A line is compared only with the newest
// entry, so "a" may return after "b".
TEST(LineEditor, AddHistory) {
    struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> want;
    } cases[] = {
        {"empty and blank lines", {"", "  \t", "\n", "\u3000\u00a0"}, {}},
        {"neighbouring repeats once", {"a", "a", "b", "a"}, {"a", "b", "a"}},
        {"inner newlines kept", {"if true\nfi"}, {"if true\nfi"}},
    };
    for (auto& c : cases) {
        editor ed;
        for (auto& l : c.lines) ed.e.addHistory(l);
        EXPECT_EQ(ed.e.hist, c.want) << c.name;
    }
    editor ed;
    // The lines all differ, so none is dropped as a repeat, and the one above the limit of 1000
    // pushes out "cmd 0".
    for (int i = 0; i < 1001; i++) ed.e.addHistory("cmd " + std::to_string(i));
    ASSERT_EQ(ed.e.hist.size(), 1000u);
    EXPECT_EQ(ed.e.hist.front(), "cmd 1");
    EXPECT_EQ(ed.e.hist.back(), "cmd 1000");
}

} // namespace
} // namespace ombrel
