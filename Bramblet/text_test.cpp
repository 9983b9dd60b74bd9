/*
 * Checks the column functions and then the editor's edits, selections and cursor moves, on editors
 * made without a screen. Most edits are rows of a table that gives the text, the cursor, the
 * action and the outcome; runOps runs them and also checks that lines stored earlier are not
 * altered and that decoded text agrees with stored text. Lines of about 3000 columns get tests of
 * their own, because they are measured through a column index, and a random test compares that
 * index with the plain walk. Expected columns count a tab up to its stop and a wide character as
 * 2.
 */
#include "Bramblet/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

TEST(Columns, TabsAndWideCharacters) {
    // With stops of 8 the tab fills columns 0 to 7, "b" is at 8, the wide character at 9 and 10
    // and "c" at 11, which makes 12. With stops of 4 it is 4 + 1 + 2 + 1 = 8.
    std::u32string l = U"\tb\u4E2Dc";
    EXPECT_EQ(lineWidth(l, 8), 12);
    EXPECT_EQ(lineWidth(l, 0), 12); // a stop of 0 counts as 8
    EXPECT_EQ(lineWidth(l, 4), 8);
    struct Case {
        int col;
        std::pair<int, int> want;
    };
    // Columns 7 and 10 are the last ones of the tab and of the wide character and have to give
    // their starts. From 12 on, the answer is the length and the width, however far out the column
    // is.
    const Case cases[] = {{0, {0, 0}},  {7, {0, 0}},   {8, {1, 8}},   {9, {2, 9}},
                          {10, {2, 9}}, {11, {3, 11}}, {12, {4, 12}}, {40, {4, 12}}};
    for (const auto& c : cases) EXPECT_EQ(colIndex(l, c.col, 8), c.want) << c.col;
    EXPECT_EQ(indexCol(l, 2, 8), 9);
    EXPECT_EQ(indexCol(l, 9, 8), 12);
    // From column 3 the next stop of 4 is one column away.
    EXPECT_EQ(width(U'\t', 3, 4), 1);
    // The two sides of the limit below which runeWidth does not look a character up.
    EXPECT_EQ(runeWidth(0x1100), 2);
    EXPECT_EQ(runeWidth(0x10FF), 1);
    EXPECT_EQ(runeWidth(U'\x01'), 1);
    EXPECT_EQ(runeWidth(0x0301), 1);
    EXPECT_TRUE(isWord(U'_'));
    EXPECT_TRUE(isWord(U'\u00E9'));
    EXPECT_TRUE(isWord(U'\u0663')); // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(isWord(U'-'));
    EXPECT_FALSE(isWord(U'\u00B2')); // a number, not a decimal digit
}

// A long line is measured through its column index: after every edit, at any column and any
// tab stop, what a walk from the line's start gives, and edits land where they do on a short
// line.
TEST(Columns, LongLinesAsAWalkFromTheStart) {
    // The fixed seed makes each run use the same edits, so a failing step can be repeated.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char32_t alphabet[] = {U'a', U'\t', U'\u4E2D', U' ', U'\u00E9'};
    std::u32string start;
    // Each of the 300 steps removes at most one character, so the line keeps at least 2700 of them
    // and stays long throughout.
    for (int i = 0; i < 3000; ++i) start += alphabet[pick(5)];
    auto e = New(nullptr, nullptr, {});
    // The short second line is measured in each step as well, to show that edits to the first one
    // do not disturb it.
    e->SetText(fendral::encodeUtf8(start) + "\nshort\tline");
    std::u32string model = start;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        // Every 50th step picks stops of 2, 4, 6 or 8. An index made for the old stops would then
        // give wrong columns.
        if (step % 50 == 49) e->tabStop = 2 + 2 * pick(4);
        int ts = e->tabStop;
        ASSERT_EQ(e->line(0), model);
        int w = lineWidth(model, ts);
        EXPECT_EQ(e->widthAt(0), w);
        EXPECT_EQ(e->widthAt(1), lineWidth(U"short\tline", ts));
        for (int k = 0; k < 8; ++k) {
            // Goes up to 9 columns past the end, so the virtual space is covered too.
            int col = pick(w + 10);
            EXPECT_EQ(e->colIndexAt(0, col), colIndex(model, col, ts)) << col;
            int n = pick(static_cast<int>(model.size()) + 3);
            EXPECT_EQ(e->indexColAt(0, n), indexCol(model, n, ts)) << n;
        }
        EXPECT_EQ(e->colIndexAt(1, 7), colIndex(U"short\tline", 7, ts));
        // An edit at a column inside the line, or a little past its end.
        e->cursorLine = 0;
        // Up to 2 columns past the end, which makes typeRune pad the line before it inserts.
        int c = e->cursorCol = pick(w + 3);
        switch (pick(3)) {
        case 0: {
            char32_t r = alphabet[pick(5)];
            // The model has to be padded by hand, as the editor pads its own line.
            if (c > w) model.append(static_cast<size_t>(c - w), U' ');
            int i = colIndex(model, c, ts).first;
            model.insert(model.begin() + i, r);
            e->typeRune(r);
            // The typed character is at index i, so the cursor has to stand where character i + 1
            // starts.
            EXPECT_EQ(e->cursorCol, indexCol(model, i + 1, ts));
            break;
        }
        case 1:
            // At column 0 of the first line nothing happens, and past the end the cursor just
            // moves. Neither changes the text, so the model has nothing to follow.
            if (c == 0 || c > w) continue;
            model.erase(static_cast<size_t>(colIndex(model, c - 1, ts).first), 1);
            e->backspace();
            break;
        default:
            // At the end or past it, del would join the second line on, which the model does not
            // hold.
            if (c >= w) continue;
            model.erase(static_cast<size_t>(colIndex(model, c, ts).first), 1);
            e->del();
        }
    }
}

// One row of a table: the state before, the action and the state after. The text and cursor are in
// place before setup runs, so setup can add a selection or a mode to them; it may be left empty,
// but run may not.
struct Op {
    const char* name;
    std::string text;
    int cursorCol, cursorLine;
    std::function<void(Editor&)> setup, run;
    std::string wantText;
    int wantX, wantY;
    bool changes; // the text changed (rev moved, dirty set)
};

void runOps(const std::vector<Op>& ops) {
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        auto e = New(nullptr, nullptr, {});
        e->SetText(op.text);
        // want starts equal to the cursor's column, as it would after a sideways move.
        e->cursorCol = e->want = op.cursorCol;
        e->cursorLine = op.cursorLine;
        if (op.setup) op.setup(*e);
        // Lines stored before the edit must never change in place.
        auto before = e->buf->lines;
        std::vector<std::u32string> contents;
        // The contents are decoded before the edit and compared after it. A split lets new lines
        // share the old line's bytes, so a write in place would show up here.
        for (const auto& l : before) contents.push_back(l.text());
        // Read after setup, so only what run does counts as a change.
        auto rev = e->buf->rev;
        op.run(*e);
        EXPECT_EQ(e->Text(), op.wantText);
        EXPECT_EQ(e->cursorCol, op.wantX);
        EXPECT_EQ(e->cursorLine, op.wantY);
        // rev and dirty are held to the same answer: an edit that moved one without the other
        // fails here.
        EXPECT_EQ(e->buf->rev != rev, op.changes);
        EXPECT_EQ(e->dirty, op.changes);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].text(), contents[i]);
        // What the editor keeps decoded is what its lines hold.
        for (int y = 0; y < e->buf->Lines(); ++y)
            EXPECT_TRUE(e->text(y) == e->buf->lines[static_cast<size_t>(y)].text()) << y;
    }
}

auto overwrite = [](Editor& e) { e.overtype = true; };
// Sets the anchor alone; the row's own cursor is the other end, so a selection can run either way.
// The values are captured by copy, because the lambda outlives this call.
auto selectFrom(int x, int y) {
    return [=](Editor& e) {
        e.sel = true;
        e.anchorCol = x;
        e.anchorLine = y;
    };
}

TEST(Typing, Table) {
    // clang-format off
    runOps({
        {"type in virtual space pads", "abc", 10, 0, {}, [](Editor& e) { e.typeRune('x'); }, "abc       x", 11, 0, true},
        {"type inserts", "ac", 1, 0, {}, [](Editor& e) { e.typeRune('b'); }, "abc", 2, 0, true},
        {"type inside a wide character inserts before it", "a\u4E2Db", 2, 0, {}, [](Editor& e) { e.typeRune('x'); }, "ax\u4E2Db", 2, 0, true},
        {"overwrite replaces", "abc", 1, 0, overwrite, [](Editor& e) { e.typeRune('X'); }, "aXc", 2, 0, true},
        {"overwrite at the end appends", "ab", 2, 0, overwrite, [](Editor& e) { e.typeRune('c'); }, "abc", 3, 0, true},
        {"type replaces a selection", "hello", 4, 0, selectFrom(1, 0), [](Editor& e) { e.typeRune('J'); }, "hJo", 2, 0, true},
        {"type after a tab", "\tb", 8, 0, {}, [](Editor& e) { e.typeRune('a'); }, "\tab", 9, 0, true},
        {"enter keeps the indent up to the cursor", "    foo", 2, 0, {}, [](Editor& e) { e.enter(); }, "  \n    foo", 2, 1, true},
        {"enter at the end indents", "   x", 4, 0, {}, [](Editor& e) { e.enter(); }, "   x\n   ", 3, 1, true},
        {"enter in virtual space does not pad", "ab", 6, 0, {}, [](Editor& e) { e.enter(); }, "ab\n", 0, 1, true},
        {"enter ignores tabs for the indent", "\tx", 9, 0, {}, [](Editor& e) { e.enter(); }, "\tx\n", 0, 1, true},
        {"split keeps the cursor", "abcd", 2, 0, {}, [](Editor& e) { e.splitHere(); }, "ab\ncd", 2, 0, true},
        {"backspace in virtual space moves only", "ab", 5, 0, {}, [](Editor& e) { e.backspace(); }, "ab", 4, 0, false},
        {"backspace deletes a whole tab", "\tb", 8, 0, {}, [](Editor& e) { e.backspace(); }, "b", 0, 0, true},
        {"backspace deletes a wide character", "a\u4E2D", 3, 0, {}, [](Editor& e) { e.backspace(); }, "a", 1, 0, true},
        {"backspace at the start joins", "ab\ncd", 0, 1, {}, [](Editor& e) { e.backspace(); }, "abcd", 2, 0, true},
        {"backspace at the start of the text", "ab", 0, 0, {}, [](Editor& e) { e.backspace(); }, "ab", 0, 0, false},
        {"backspace deletes a selection only", "abcd", 3, 0, selectFrom(1, 0), [](Editor& e) { e.backspace(); }, "ad", 1, 0, true},
        {"del deletes at the cursor", "abc", 1, 0, {}, [](Editor& e) { e.del(); }, "ac", 1, 0, true},
        {"del at the end pads and joins", "ab\ncd", 4, 0, {}, [](Editor& e) { e.del(); }, "ab  cd", 4, 0, true},
        {"del at the end of the last line", "ab", 2, 0, {}, [](Editor& e) { e.del(); }, "ab", 2, 0, false},
        {"cut line", "a\nb\nc", 1, 2, {}, [](Editor& e) { e.cutLine(); }, "a\nb", 0, 1, true},
        {"cut the only line", "only", 2, 0, {}, [](Editor& e) { e.cutLine(); }, "", 0, 0, true},
        {"cut to end", "abcd", 1, 0, {}, [](Editor& e) { e.cutToEnd(); }, "a", 1, 0, true},
        {"cut to end with nothing after still changes", "ab", 5, 0, {}, [](Editor& e) { e.cutToEnd(); }, "ab", 5, 0, true},
        {"delete word rest", "foo   bar", 0, 0, {}, [](Editor& e) { e.deleteWordRest(); }, "bar", 0, 0, true},
        {"delete word rest at a comma", "a,  bar", 1, 0, {}, [](Editor& e) { e.deleteWordRest(); }, "abar", 1, 0, true},
        {"delete word rest at the end still changes", "ab", 2, 0, {}, [](Editor& e) { e.deleteWordRest(); }, "ab", 2, 0, true},
        {"tab types blanks to the stop", "ab", 2, 0, {}, [](Editor& e) { e.tab(); }, "ab      ", 8, 0, true},
        {"tab in overwrite mode only moves", "abcdefghij", 2, 0, overwrite, [](Editor& e) { e.tab(); }, "abcdefghij", 8, 0, false},
        {"unindent stops at a tab", "\tx", 0, 0, {}, [](Editor& e) { e.indent(-1); }, "\tx", 0, 0, true},
        {"unindent removes three blanks", "   x", 3, 0, {}, [](Editor& e) { e.indent(-1); }, "x", 0, 0, true},
        {"indent moves the cursor", "x", 1, 0, {}, [](Editor& e) { e.indent(1); }, "        x", 9, 0, true},
        {"tab with a line selection indents non-empty lines", "a\n\nb\nc", 0, 3, selectFrom(0, 0), [](Editor& e) { e.tab(); }, "        a\n\n        b\nc", 0, 3, true},
    });
    // clang-format on
}

// In the padded row "a" grows to 3 columns, the tab runs from 3 to 8 and "z" ends at 9. In the
// last row the newline sets the column back to 0, so the tab reaches 8; counted on from the first
// line it would not.
TEST(Typing, InsertText) {
    // clang-format off
    runOps({
        {"characters", "ad", 1, 0, {}, [](Editor& e) { e.insertText(U"bc"); }, "abcd", 3, 0, true},
        {"lines", "ad", 1, 0, {}, [](Editor& e) { e.insertText(U"b\nc\nX"); }, "ab\nc\nXd", 1, 2, true},
        {"padded in virtual space", "a", 3, 0, {}, [](Editor& e) { e.insertText(U"\tz"); }, "a  \tz", 9, 0, true},
        {"tabs measured from the last piece", "abc", 1, 0, {}, [](Editor& e) { e.insertText(U"\n\t"); }, "a\n\tbc", 8, 1, true},
    });
    // clang-format on
}

// The edits that cut, split or join a line, on lines long enough to be kept decoded with their
// column index (a wide character and a tab before the 3000th column), both as first read and
// once the index is made, as a drawn screen leaves it.
TEST(Typing, LongLines) {
    // The x's end at 2990, the wide character at 2992, and the tab fills the 8 columns up to 3000.
    // Two blanks in front shorten the tab to 6 columns, so that line is 3000 wide as well and the
    // same cursor columns fit both.
    const std::string p = std::string(2990, 'x') + "\u4E2D\t"; // 3000 columns wide
    // Gives a check to run right after the cut, inside the action itself, since a row of the table
    // has no place for the clip. The wanted text is captured by copy and outlives the call.
    auto clipIs = [](std::u32string want) {
        return [want](Editor& e) { EXPECT_EQ(e.clip, want); };
    };
    // clang-format off
    std::vector<Op> ops = {
        {"enter keeps the indent", "  " + p + "abc", 3001, 0, {}, [](Editor& e) { e.enter(); }, "  " + p + "a\n  bc", 2, 1, true},
        {"enter after a wide character", "x\u4E2Dyz" + p, 3, 0, {}, [](Editor& e) { e.enter(); }, "x\u4E2D\nyz" + p, 0, 1, true},
        {"enter at the start", p, 0, 0, {}, [](Editor& e) { e.enter(); }, "\n" + p, 0, 1, true},
        {"enter at the end", "a\n" + p + "\nb", 3000, 1, {}, [](Editor& e) { e.enter(); }, "a\n" + p + "\n\nb", 0, 2, true},
        {"split", p + "abcd", 3002, 0, {}, [](Editor& e) { e.splitHere(); }, p + "ab\ncd", 3002, 0, true},
        {"cut to end", "a\n" + p + "yz\nb", 3001, 1, {}, [&](Editor& e) { e.cutToEnd(); clipIs(U"z")(e); }, "a\n" + p + "y\nb", 3001, 1, true},
        {"cut to end after a wide character", "x\u4E2Dyz" + p, 3, 0, {}, [&](Editor& e) { e.cutToEnd(); clipIs(U"yz" + fendral::decodeUtf8(p))(e); }, "x\u4E2D", 3, 0, true},
        {"cut to end at the tab", p, 2992, 0, {}, [&](Editor& e) { e.cutToEnd(); clipIs(U"\t")(e); }, std::string(2990, 'x') + "\u4E2D", 2992, 0, true},
        {"delete word rest", p + " foo   bar", 3001, 0, {}, [](Editor& e) { e.deleteWordRest(); }, p + " bar", 3001, 0, true},
        {"backspace joins onto it", p + "\ncd", 0, 1, {}, [](Editor& e) { e.backspace(); }, p + "cd", 3000, 0, true},
        {"del joins two", p + "\n" + p, 3000, 0, {}, [](Editor& e) { e.del(); }, p + p, 3000, 0, true},
        {"del pads and joins", p + "\ncd", 3002, 0, {}, [](Editor& e) { e.del(); }, p + "  cd", 3002, 0, true},
        {"insert lines", p + "ad", 3001, 0, {}, [](Editor& e) { e.insertText(U"b\n\tc"); }, p + "ab\n\tcd", 9, 1, true},
        {"insert a tab", p + "ad", 3001, 0, {}, [](Editor& e) { e.insertText(U"\tb"); }, p + "a\tbd", 3009, 0, true},
        {"delete a selection", p + "hello", 3004, 0, selectFrom(3001, 0), [](Editor& e) { e.deleteSel(); }, p + "ho", 3001, 0, true},
    };
    // clang-format on
    runOps(ops);
    // Asking for the width of each line before the edit makes the column index. The old setup is
    // copied into the new one, because assigning op.setup replaces it, and it still runs last.
    for (auto& op : ops) {
        auto setup = op.setup;
        op.setup = [setup](Editor& e) {
            for (int y = 0; y < e.buf->Lines(); ++y) e.widthAt(y);
            if (setup) setup(e);
        };
    }
    runOps(ops);
}

TEST(Selection, Kinds) {
    auto e = New(nullptr, nullptr, {});
    e->SetText("l0\nl1\nl2 text\nl3\nl4\nl5");
    // Line 2 column 5 to line 4 column 0: lines 2 and 3.
    e->sel = true, e->anchorCol = 5, e->anchorLine = 2, e->cursorCol = 0, e->cursorLine = 4;
    // The anchor is on another line than the cursor, which is enough for a line selection; columns
    // 5 and 0 play no part.
    EXPECT_TRUE(e->lineSel());
    EXPECT_EQ(e->selLines(), (std::pair{2, 4}));
    EXPECT_EQ(e->Selection(), "l2 text\nl3\n");
    // Either way round.
    std::swap(e->anchorLine, e->cursorLine);
    std::swap(e->anchorCol, e->cursorCol);
    // The range is built from the smaller and the larger line, so which end holds the cursor makes
    // no difference.
    EXPECT_EQ(e->Selection(), "l2 text\nl3\n");
    // Same line: the characters between the columns; past the end counts as the end.
    e->anchorCol = 1, e->anchorLine = 2, e->cursorCol = 30, e->cursorLine = 2;
    EXPECT_FALSE(e->lineSel());
    // Column 1 skips the "l" of "l2 text", and column 30 is cut back to the line's end.
    EXPECT_EQ(e->Selection(), "2 text");
    // Anchor on the cursor: no selection.
    e->anchorCol = 30;
    // sel is still set here, so it is the equal positions that make the selection empty.
    EXPECT_EQ(e->Selection(), "");
    e->sel = false;
    e->anchorCol = 0;
    // Now the positions differ again, and it is sel that decides.
    EXPECT_EQ(e->Selection(), "");
}

TEST(Selection, SelectAllCopiesTheWholeText) {
    struct Case {
        std::string text, clip;
        bool lines;
    };
    // Two lines or more are copied as lines, each with a newline. "abc" is one line and is copied
    // as characters, so it pastes at the cursor. "a\n" holds an empty second line, which adds a
    // newline of its own.
    const Case cases[] = {{"a\nb", "a\nb\n", true}, {"abc", "abc", false}, {"a\n", "a\n\n", true}};
    for (const auto& c : cases) {
        auto e = New(nullptr, nullptr, {});
        e->SetText(c.text);
        e->selectAll();
        e->Copy();
        EXPECT_EQ(fendral::encodeUtf8(e->clip), c.clip);
        EXPECT_EQ(e->clipLine, c.lines);
        EXPECT_TRUE(e->clipOut);
        // Selecting and copying leave the text as it was, so nothing is marked for saving.
        EXPECT_FALSE(e->dirty);
    }
    // Cut of the whole text leaves one empty line.
    auto e = New(nullptr, nullptr, {});
    e->SetText("a\nb\nc");
    e->selectAll();
    e->Cut();
    // All three lines were deleted, and the one left is the empty line a text always keeps.
    EXPECT_EQ(e->Text(), "");
    EXPECT_EQ(fendral::encodeUtf8(e->clip), "a\nb\nc\n");
    EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0));
}

TEST(Selection, CutClearPaste) {
    // clang-format off
    runOps({
        {"cut a line selection reaching the end", "a\nb\nc", 0, 2, selectFrom(0, 1), [](Editor& e) { e.Cut(); EXPECT_EQ(fendral::encodeUtf8(e.clip), "b\n"); }, "a\nc", 0, 1, true},
        {"clear keeps the clip", "abcd", 3, 0, selectFrom(1, 0), [](Editor& e) { e.clip = U"keep"; e.Clear(); EXPECT_EQ(e.clip, U"keep"); }, "ad", 1, 0, true},
        {"a line clip pastes above the cursor line", "l0\nl1\nmiddle", 3, 2, {}, [](Editor& e) { e.clip = U"x\ny\n"; e.clipLine = true; e.Paste(); }, "l0\nl1\nx\ny\nmiddle", 0, 4, true},
        {"a character clip pastes at the cursor", "ab", 1, 0, {}, [](Editor& e) { e.clip = U"X\nY"; e.Paste(); }, "aX\nYb", 1, 1, true},
        {"paste replaces a selection", "abcd", 1, 0, selectFrom(3, 0), [](Editor& e) { e.clip = U"-"; e.Paste(); }, "a-d", 2, 0, true},
        {"an empty clip pastes nothing", "ab", 1, 0, selectFrom(0, 0), [](Editor& e) { e.Paste(); }, "ab", 1, 0, false},
        {"cut without a selection", "ab", 1, 0, {}, [](Editor& e) { e.Cut(); }, "ab", 1, 0, false},
    });
    // clang-format on
}

TEST(Movement, Words) {
    auto e = New(nullptr, nullptr, {});
    e->SetText("foo bar\n\n  baz, qux\n");
    struct Case {
        int x, y;
        std::pair<int, int> left, right; // (col, line)
    };
    const Case cases[] = {
        {0, 0, {0, 0}, {4, 0}}, {5, 0, {4, 0}, {2, 2}},  {7, 0, {4, 0}, {2, 2}},
        {2, 2, {4, 0}, {7, 2}}, {7, 2, {2, 2}, {0, 3}},  {10, 2, {7, 2}, {0, 3}},
        {0, 3, {7, 2}, {0, 3}}, {20, 0, {4, 0}, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        e->cursorCol = c.x, e->cursorLine = c.y;
        auto [lx, ly] = e->wordLeft();
        EXPECT_EQ(std::pair(lx, ly), c.left);
        auto [rx, ry] = e->wordRight();
        EXPECT_EQ(std::pair(rx, ry), c.right);
    }
    e->SetText("end");
    e->cursorCol = 1;
    // The last line is not empty this time, so the move stops at its width, 3.
    EXPECT_EQ(e->wordRight(), (std::pair{3, 0}));
}

// Word moves and searches on a line kept decoded with its column index: index 2992 is the blank
// at column 3000, after a wide character and a tab.
TEST(Movement, WordsAndMatchesOnALongLine) {
    auto e = New(nullptr, nullptr, {});
    // After the blank at column 3000, "foo" fills columns 3001 to 3003 and "bar" 3005 to 3007, so
    // the line ends at 3008. Up to the tab, index and column part by 8, which is why indexes 2993
    // and 2997 stand for columns 3001 and 3005.
    e->SetText(std::string(2990, 'x') + "\u4E2D\t foo bar\nnext");
    struct Case {
        int x;
        std::pair<int, int> left, right; // (col, line)
    };
    for (const auto& c : {Case{3002, {3001, 0}, {3005, 0}}, Case{3001, {0, 0}, {3005, 0}},
                          Case{3008, {3005, 0}, {0, 1}}, Case{2996, {0, 0}, {3001, 0}}}) {
        SCOPED_TRACE(c.x);
        e->cursorCol = c.x, e->cursorLine = 0;
        EXPECT_EQ(e->wordLeft(), c.left);
        EXPECT_EQ(e->wordRight(), c.right);
    }
    e->cursorCol = 3002;
    EXPECT_EQ(e->wordAt(), "foo");
    // The capitals still find "bar", as this search does not heed case.
    e->find.what = "BAR";
    auto next = e->search(false);
    ASSERT_TRUE(next);
    // A match is given as a line and a character index, not a column.
    EXPECT_EQ(std::pair(next->y, next->index), std::pair(0, 2997));
    e->selectMatch(next->y, next->index);
    // selectMatch turns the index back into columns, with the anchor at the start of the match and
    // the cursor after it.
    EXPECT_EQ(std::tuple(e->anchorCol, e->cursorCol, e->cursorLine), std::tuple(3005, 3008, 0));
    EXPECT_EQ(e->Selection(), "bar");
    e->find.what = "foo";
    // The search backwards starts from the selected "bar", so "foo" is the nearest match before
    // it.
    auto prev = e->searchPrev();
    ASSERT_TRUE(prev);
    EXPECT_EQ(std::pair(prev->y, prev->index), std::pair(0, 2993));
    // From the next line a search wraps round to the long line.
    e->sel = false;
    e->cursorCol = 0, e->cursorLine = 1;
    next = e->search(true);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::pair(next->y, next->index), std::pair(0, 2993));
}

TEST(Movement, ColumnsAndLines) {
    auto e = New(nullptr, nullptr, {});
    e->SetText("\tb\nx\n\u4E2D\u4E2D\n  \t y");
    // The cursor is at column 0, and the tab there takes it to 8 in one step.
    EXPECT_EQ(e->right(), 8);
    e->cursorCol = 8;
    EXPECT_EQ(e->right(), 9);
    e->cursorCol = 9;
    EXPECT_EQ(e->right(), 10); // virtual space
    EXPECT_EQ(e->snap(0, 3), 0);
    // The second wide character fills columns 2 and 3, so 3 goes back to 2, while column 5 of the
    // one-character line stays in virtual space.
    EXPECT_EQ(e->snap(2, 3), 2);
    EXPECT_EQ(e->snap(1, 5), 5);
    // Two blanks lead to column 2, the tab to 8 and the last blank to 9.
    EXPECT_EQ(e->firstNonBlank(3), 9);
    EXPECT_EQ(e->firstNonBlank(1), 0);
    // Vertical moves aim for want and snap into wide characters.
    e->cursorCol = e->want = 3, e->cursorLine = 0;
    e->vertical(2, false);
    EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(2, 2));
    // The cursor was drawn back to 2, but the aim stays 3 for the next vertical move.
    EXPECT_EQ(e->want, 3);
    // Ten lines down is held at the last line, 3. Extending sets the anchor to where the cursor
    // stood before the move.
    e->vertical(10, true);
    EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine),
              std::pair(2, 3)); // inside the tab that starts at 2
    EXPECT_TRUE(e->sel);
    EXPECT_EQ(std::pair(e->anchorCol, e->anchorLine), std::pair(2, 2));
    // A move that does not extend drops the selection.
    e->vertical(-1, false);
    EXPECT_FALSE(e->sel);
    e->move(-4, -9, false);
    EXPECT_EQ(std::pair(e->cursorCol, e->cursorLine), std::pair(0, 0));
}

TEST(Movement, ScrollingAndPages) {
    auto e = New(nullptr, nullptr, {});
    std::string text;
    // The last newline adds an empty line, so the last line is number 100.
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    e->SetText(std::string(text));
    // There is no screen to set the window's size, so the test gives it by hand.
    e->winH = 10, e->winW = 20;
    e->cursorLine = 3, e->cursorCol = e->want = 2;
    e->scroll(5);
    EXPECT_EQ(e->top, 5);
    EXPECT_EQ(e->cursorLine, 5);
    e->scroll(1);
    EXPECT_EQ(e->cursorLine, 6);
    e->sel = true;
    e->scroll(-6);
    EXPECT_EQ(std::pair(e->top, e->cursorLine), std::pair(0, 6));
    EXPECT_FALSE(e->sel);
    e->scroll(-3);
    EXPECT_EQ(e->top, 0);
    e->page(1, false);
    EXPECT_EQ(std::pair(e->top, e->cursorLine), std::pair(10, 16));
    e->page(20, false);
    EXPECT_EQ(std::pair(e->top, e->cursorLine), std::pair(100, 100));
    e->page(-1, true);
    EXPECT_EQ(std::pair(e->top, e->cursorLine), std::pair(90, 90));
    EXPECT_TRUE(e->sel);
    e->scrollSide(1);
    // The cursor has kept column 2 through the vertical moves, and the window's width of 20 is
    // added to both.
    EXPECT_EQ(std::pair(e->left, e->cursorCol), std::pair(20, 22));
    e->scrollSide(-5);
    EXPECT_EQ(std::pair(e->left, e->cursorCol), std::pair(0, 0));
    // Showing the cursor scrolls the window to it.
    e->move(45, 5, false);
    EXPECT_EQ(std::pair(e->top, e->left), std::pair(5, 26));
}

} // namespace
} // namespace bramblet
