#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

std::unique_ptr<Editor> editor(std::string_view text, std::string what = {}) {
    auto e = New(nullptr, nullptr, {});
    e->SetText(std::string(text));
    e->find.what = std::move(what);
    return e;
}

TEST(Search, MatchAt) {
    struct {
        std::string line, pat;
        int index;
        bool matchCase, whole, want;
    } cases[] = {
        {"ABC", "abc", 0, false, false, true},  {"aBc", "abc", 0, false, false, true},
        {"ABC", "abc", 0, true, false, false},  {"abc", "abc", 0, true, false, true},
        {"abcd", "abc", 0, false, true, false}, {"x_abc", "abc", 2, false, true, false},
        {"abc-d", "abc", 0, false, true, true}, {"(abc)", "abc", 1, false, true, true},
        {"1abc", "abc", 1, false, true, false}, {"abc", "abcd", 0, false, false, false},
        {"xab", "ab", 1, false, false, true},   {"xab", "ab", 2, false, false, false},
        {"ÄBC", "äbc", 0, false, false, true},  {"ÄBC", "äbc", 0, true, false, false},
        {"éabc", "abc", 1, false, true, false},
    };
    for (auto& c : cases) {
        auto e = editor("");
        e->find.matchCase = c.matchCase;
        e->find.wholeWord = c.whole;
        EXPECT_EQ(e->find.matchAt(fendral::decodeUtf8(c.line), c.index, fendral::decodeUtf8(c.pat)),
                  c.want)
            << c.line << " " << c.pat << " " << c.index;
    }
}

TEST(Search, WordAt) {
    struct {
        std::string text;
        int cursorCol;
        std::string want;
    } cases[] = {
        {"hello world", 2, "hello"},
        {"hello world", 5, "hello"},
        {"hello world", 6, "world"},
        {"  hello", 0, ""},
        {"  hello", 1, ""},
        {"foo  ", 9, "foo"},
        {"a_b1 c", 3, "a_b1"},
        {"x, y", 2, "x"},
        {"", 0, ""},
        {"\tword", 3, ""},
        {"\tword", 8, "word"},
        {"é.b", 1, "é"},
    };
    for (auto& c : cases) {
        auto e = editor(c.text);
        e->cursorCol = c.cursorCol;
        EXPECT_EQ(e->wordAt(), c.want) << c.text << " at " << c.cursorCol;
    }
    // A selection within one line is taken as it is; one across lines is not.
    auto e = editor("one two\nthree");
    e->sel = true;
    e->anchorCol = 6;
    e->cursorCol = 1;
    EXPECT_EQ(e->wordAt(), "ne tw");
    e->anchorLine = 1;
    e->anchorCol = 2;
    EXPECT_EQ(e->wordAt(), "one");
}

TEST(Search, ForwardSkipsTheMatchAtTheCursorOnlyWhenAsked) {
    auto e = editor("aaa", "aa");
    EXPECT_EQ(e->search(true), (textPos{0, 1}));
    EXPECT_EQ(e->search(false), (textPos{0, 0}));
    e->find.what = "aaaa";
    EXPECT_EQ(e->search(true), std::nullopt);
    e->find.what = "";
    EXPECT_EQ(e->search(false), std::nullopt);
    EXPECT_EQ(e->searchPrev(), std::nullopt);
}

TEST(Search, ForwardRunsToTheEndAndWraps) {
    auto e = editor("x ab\nab ab\nno\nab", "ab");
    struct {
        int cursorCol, cursorLine;
        textPos want;
    } cases[] = {
        {0, 0, {0, 2}}, {3, 0, {1, 0}}, {1, 1, {1, 3}},
        {4, 1, {3, 0}}, {1, 3, {0, 2}}, {0, 2, {3, 0}},
    };
    for (auto& c : cases) {
        e->cursorCol = c.cursorCol;
        e->cursorLine = c.cursorLine;
        EXPECT_EQ(e->search(true), c.want) << c.cursorCol << "," << c.cursorLine;
    }
    // Wrapping ends on the start line before the cursor.
    auto one = editor("ab x ab", "ab");
    one->cursorCol = 3;
    EXPECT_EQ(one->search(true), (textPos{0, 5}));
    one->cursorCol = 6;
    EXPECT_EQ(one->search(true), (textPos{0, 0}));
}

TEST(Search, TheOnlyMatchSelectedIsFoundAgain) {
    auto e = editor("xx abc yy\nzz", "abc");
    e->selectMatch(0, 3);
    EXPECT_EQ(e->search(true), (textPos{0, 3}));
    EXPECT_EQ(e->searchPrev(), (textPos{0, 3}));
    // With a second match, forward goes to it, and the selected one comes last.
    auto two = editor("abc abc", "abc");
    two->selectMatch(0, 4);
    EXPECT_EQ(two->search(true), (textPos{0, 0}));
    EXPECT_EQ(two->searchPrev(), (textPos{0, 0}));
}

TEST(Search, BackwardFromTheStartOfALine) {
    auto e = editor("ab ab\nno\nab here", "ab");
    e->cursorLine = 2;
    e->cursorCol = 0;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 3}));
    e->cursorLine = 0;
    EXPECT_EQ(e->searchPrev(), (textPos{2, 0}));
    e->cursorCol = 4;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 3}));
    e->cursorCol = 3;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 0}));
    // A match ending past the cursor still counts when it starts before it.
    auto m = editor("xabc", "abc");
    m->cursorCol = 2;
    EXPECT_EQ(m->searchPrev(), (textPos{0, 1}));
}

TEST(Search, SelectMatchScrollsAsLittleAsNeeded) {
    auto e = editor("");
    std::string text;
    for (int i = 0; i < 100; ++i) text += std::string(i == 50 ? 100 : 3, 'x') + "\n";
    e->SetText(text + "\tfind me");
    e->winW = 78;
    e->winH = 21;
    e->find.what = "find";
    e->selectMatch(100, 1);
    EXPECT_EQ(e->top, 80);
    EXPECT_EQ(e->anchorCol, 8);
    EXPECT_EQ(e->cursorCol, 12);
    EXPECT_EQ(e->want, 12);
    EXPECT_TRUE(e->hasSel());
    EXPECT_FALSE(e->lineSel());
    // Far to the right: the cursor's column comes into view, then the anchor's.
    e->find.what = std::string(90, 'x');
    e->selectMatch(50, 5);
    EXPECT_EQ(e->top, 50);
    EXPECT_EQ(e->cursorCol, 95);
    EXPECT_EQ(e->left, 5);
    e->find.what = "x";
    e->left = 0;
    e->selectMatch(50, 90);
    EXPECT_EQ(e->left, 91 - 78 + 1);
}

TEST(Search, ChangeAll) {
    auto e = editor("banana\nno\n\tabc", "a");
    e->find.to = "aa";
    e->cursorLine = 2;
    e->cursorCol = 3; // inside the tab
    e->sel = true;
    e->anchorCol = 9;
    auto rev = e->buf->rev;
    EXPECT_EQ(e->changeAll(), 4);
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"baanaanaa", "no", "\taabc"}));
    EXPECT_TRUE(e->dirty);
    EXPECT_FALSE(e->sel);
    EXPECT_EQ(e->cursorLine, 2);
    EXPECT_EQ(e->cursorCol, 0);
    EXPECT_GT(e->buf->rev, rev);

    // Matches do not overlap and replaced text is not searched again.
    auto o = editor("aaaa", "aa");
    o->find.to = "a";
    EXPECT_EQ(o->changeAll(), 2);
    EXPECT_EQ(linesOf(*o), (std::vector<std::string>{"aa"}));

    auto none = editor("abc", "z");
    auto before = none->buf->rev;
    EXPECT_EQ(none->changeAll(), 0);
    EXPECT_EQ(none->buf->rev, before);
    EXPECT_FALSE(none->dirty);
}

} // namespace
} // namespace bramblet

namespace bramblet {
namespace {

// An editor on a scripted screen that notes every text shown in a box or on row 1.
struct Scripted {
    FakeScreen scr;
    std::unique_ptr<Editor> e;
    std::vector<std::string> screens; // the whole screen at each flush
    explicit Scripted(std::string_view text, Options o = {}) {
        e = New(&scr, nullptr, o);
        e->SetText(std::string(text));
        scr.onFlush = [this] {
            std::string all;
            for (int y = 0; y < scr.h; ++y) all += scr.row(y) + "\n";
            screens.push_back(all);
        };
    }
    void keys(std::initializer_list<Event> evs) {
        for (auto& ev : evs) scr.script.push_back(ev);
    }
    void type(std::string_view s) {
        for (char32_t c : fendral::decodeUtf8(s)) scr.script.push_back(rune(c));
    }
    // The inside of the Find dialog's what field (64 by 10 on 80 by 25: corner at (8, 7)) at the
    // first flush.
    std::string firstField() const { return fields.empty() ? "" : fields.front(); }
    std::vector<std::string> fields;
    void watchField() {
        auto old = scr.onFlush;
        scr.onFlush = [this, old] {
            old();
            fields.push_back(scr.row(9, 23, 46));
        };
    }
    int shown(std::string_view what) const {
        int n = 0;
        for (auto& s : screens)
            if (s.find(what) != std::string::npos) ++n;
        return n;
    }
};

TEST(SearchDialogs, FindSelectsTheNextMatchAndKeepsTheOptions) {
    Scripted s("hello world hello");
    s.watchField();
    // The field starts with the word at the cursor, all selected: typing replaces it.
    s.type("WOR");
    s.keys({rune('u', fs::ModAlt), key(fs::KeyEnter)});
    s.e->findDialog();
    EXPECT_TRUE(s.scr.script.empty());
    EXPECT_EQ(s.e->find.what, "WOR");
    EXPECT_TRUE(s.e->find.matchCase);
    EXPECT_TRUE(s.e->find.used);
    EXPECT_EQ(s.shown("Match not found"), 1);
    EXPECT_FALSE(s.e->hasSel());
    EXPECT_EQ(s.firstField().substr(0, 6), "hello ");

    // The same with case ignored finds world; the field starts with the word at the cursor.
    s.type("WOR");
    s.keys({rune('u', fs::ModAlt), key(fs::KeyEnter)});
    s.e->findDialog();
    EXPECT_FALSE(s.e->find.matchCase);
    EXPECT_TRUE(s.e->hasSel());
    EXPECT_EQ(s.e->anchorCol, 6);
    EXPECT_EQ(s.e->cursorCol, 9);
}

TEST(SearchDialogs, FindWithAnEmptyFieldOrCancelChangesNothing) {
    Scripted s("  abc abc");
    s.watchField();
    s.e->find = {"abc", "", true, true, true};
    auto before = s.e->find;
    s.keys({key(fs::KeyBackspace), key(fs::KeyEnter)});
    s.e->findDialog();
    s.type("zzz");
    s.keys({rune('h', fs::ModAlt), key(fs::KeyEscape)});
    s.e->findDialog();
    EXPECT_TRUE(s.scr.script.empty());
    EXPECT_EQ(s.e->find.what, before.what);
    EXPECT_EQ(s.e->find.wholeWord, before.wholeWord);
    EXPECT_FALSE(s.e->sel);
    // The field started with the last search text, the cursor being on a blank at the start.
    EXPECT_EQ(s.firstField().substr(0, 4), "abc ");
}

TEST(SearchDialogs, FindNextAndPreviousTakeTheWordAtTheCursor) {
    Scripted s("one two one two");
    s.e->cursorCol = 5;
    s.e->repeatFind();
    EXPECT_EQ(s.e->find.what, "two");
    EXPECT_TRUE(s.e->find.used);
    EXPECT_EQ(s.e->anchorCol, 12);
    s.e->findPrevious();
    EXPECT_EQ(s.e->anchorCol, 4);
    // With a search text set, the word at the cursor no longer counts.
    s.e->sel = false;
    s.e->cursorCol = 0;
    s.e->repeatFind();
    EXPECT_EQ(s.e->find.what, "two");
    EXPECT_EQ(s.e->anchorCol, 4);

    // No word at the cursor: nothing at all happens, no box either.
    Scripted b("   x");
    b.e->repeatFind();
    b.e->findPrevious();
    EXPECT_FALSE(b.e->find.used);
    EXPECT_EQ(b.scr.flushes, 0);
}

TEST(SearchDialogs, ReplaceAll) {
    Scripted s("banana\nnothing");
    s.type("a");
    s.keys({key(fs::KeyTab)});
    s.type("aa");
    s.keys({rune('a', fs::ModAlt), key(fs::KeyEnter)});
    s.e->replaceDialog();
    EXPECT_TRUE(s.scr.script.empty());
    EXPECT_EQ(linesOf(*s.e), (std::vector<std::string>{"baanaanaa", "nothing"}));
    EXPECT_EQ(s.e->find.to, "aa");
    EXPECT_EQ(s.shown("Change complete"), 1);

    s.keys({key(fs::KeyBackspace)});
    s.type("q");
    s.keys({rune('a', fs::ModAlt), key(fs::KeyEnter)});
    s.e->replaceDialog();
    EXPECT_EQ(s.shown("Match not found"), 1);
}

TEST(SearchDialogs, FindAndVerify) {
    // Three matches replaced one by one; none is visited twice.
    Scripted s("x x x");
    s.type("x");
    s.keys({key(fs::KeyTab)});
    s.type("xx");
    s.keys({rune('v', fs::ModAlt), rune('r'), rune('r'), rune('r'), key(fs::KeyEnter)});
    s.e->replaceDialog();
    EXPECT_TRUE(s.scr.script.empty());
    EXPECT_EQ(linesOf(*s.e), (std::vector<std::string>{"xx xx xx"}));
    EXPECT_EQ(s.shown("Change complete"), 1);
    EXPECT_FALSE(s.e->sel);
    EXPECT_EQ(s.e->cursorCol, 8);
    EXPECT_TRUE(s.e->dirty);
}

TEST(SearchDialogs, VerifyStartsAtTheCursorSkipsAndCancels) {
    // aa in aaa: the walk starts with the match at the cursor.
    Scripted s("aaa\nb aa");
    s.e->find = {"aa", "c", false, false, true};
    s.keys({rune('s'), rune('r'), rune('r'), key(fs::KeyEnter)});
    s.e->verify();
    // Skip at 0; the next search starts one into the skipped match and finds index 1, then the
    // match on the second line; after that nothing is left.
    EXPECT_EQ(linesOf(*s.e), (std::vector<std::string>{"ac", "b c"}));
    EXPECT_EQ(s.shown("Change complete"), 1);
    EXPECT_TRUE(s.scr.script.empty());

    Scripted c("one one");
    c.e->find = {"one", "two", false, false, true};
    c.keys({rune('r'), key(fs::KeyEscape)});
    c.e->verify();
    EXPECT_EQ(linesOf(*c.e), (std::vector<std::string>{"two one"}));
    EXPECT_FALSE(c.e->sel);
    EXPECT_EQ(c.shown("Change complete"), 0);
    EXPECT_TRUE(c.scr.script.empty());

    Scripted n("abc");
    n.e->find = {"zz", "", false, false, true};
    n.keys({key(fs::KeyEnter)});
    n.e->verify();
    EXPECT_EQ(n.shown("Match not found"), 1);
}

TEST(SearchDialogs, VerifyBoxIsWideEnoughForItsButtons) {
    Scripted s("abc");
    s.e->find = {"abc", "", false, false, true};
    int width = 0;
    s.scr.onFlush = [&] {
        // The width of the box whose top line carries the title " Replace ".
        for (int y = 0; y < s.scr.h; ++y) {
            if (s.scr.row(y).find(" Replace ") == std::string::npos) continue;
            int l = -1, rr = -1;
            for (int x = 0; x < s.scr.w; ++x) {
                if (s.scr.cell(x, y).R == U'┌') l = x;
                if (s.scr.cell(x, y).R == U'┐') rr = x;
            }
            if (l >= 0 && rr > l) width = rr - l + 1;
        }
    };
    s.keys({key(fs::KeyEscape)});
    s.e->verify();
    EXPECT_EQ(width, 53);
}

TEST(SearchDialogs, GoToLine) {
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
    text.pop_back();
    for (std::string bad : {"0", "-3", "5x", "21", ""}) {
        Scripted s(text);
        s.e->cursorLine = 4;
        s.e->cursorCol = 3;
        s.keys({key(fs::KeyBackspace)});
        s.type(bad);
        s.keys({key(fs::KeyEnter), key(fs::KeyEnter), key(fs::KeyEscape)});
        s.e->gotoDialog();
        EXPECT_TRUE(s.scr.script.empty()) << bad;
        EXPECT_EQ(s.shown("Line number must be from 1 to 20"), 1) << bad;
        EXPECT_EQ(s.e->cursorLine, 4) << bad;
        EXPECT_EQ(s.e->cursorCol, 3) << bad;
    }
    Scripted s(text);
    s.e->cursorCol = 3;
    s.e->want = 3;
    s.e->sel = true;
    s.e->anchorCol = 1;
    s.type(" 12 ");
    s.keys({key(fs::KeyEnter)});
    s.e->gotoDialog();
    EXPECT_EQ(s.e->cursorLine, 11);
    EXPECT_EQ(s.e->cursorCol, 0);
    EXPECT_EQ(s.e->want, 0);
    EXPECT_FALSE(s.e->sel);

    // After an error the dialog comes back as it was left.
    Scripted again(text);
    again.type("99");
    again.keys({key(fs::KeyEnter), key(fs::KeyEnter), key(fs::KeyBackspace), key(fs::KeyEnter)});
    again.e->gotoDialog();
    EXPECT_EQ(again.e->cursorLine, 8);
}

TEST(SearchDialogs, HelpButtonShowsTheTopicAndRunsTheDialogAgain) {
    Scripted s("abc");
    // Tab from the field: OK, Cancel, Help.
    s.keys({key(fs::KeyTab), key(fs::KeyTab), key(fs::KeyTab), key(fs::KeyEnter),
            key(fs::KeyEscape), key(fs::KeyEscape)});
    s.e->gotoDialog();
    EXPECT_TRUE(s.scr.script.empty());
    EXPECT_GE(s.shown("HELP: Go To Line"), 1);
}

} // namespace
} // namespace bramblet
