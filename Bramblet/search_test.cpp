#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_test.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

std::unique_ptr<Editor> editor(std::string_view text, std::string what = {}) {
    auto e = New(nullptr, nullptr, {});
    e->SetText(text);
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
        EXPECT_EQ(e->matchAt(fendral::decodeUtf8(c.line), c.index, fendral::decodeUtf8(c.pat)),
                  c.want)
            << c.line << " " << c.pat << " " << c.index;
    }
}

TEST(Search, WordAt) {
    struct {
        std::string text;
        int cx;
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
        e->cx = c.cx;
        EXPECT_EQ(e->wordAt(), c.want) << c.text << " at " << c.cx;
    }
    // A selection within one line is taken as it is; one across lines is not.
    auto e = editor("one two\nthree");
    e->sel = true;
    e->ax = 6;
    e->cx = 1;
    EXPECT_EQ(e->wordAt(), "ne tw");
    e->ay = 1;
    e->ax = 2;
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
        int cx, cy;
        textPos want;
    } cases[] = {
        {0, 0, {0, 2}}, {3, 0, {1, 0}}, {1, 1, {1, 3}},
        {4, 1, {3, 0}}, {1, 3, {0, 2}}, {0, 2, {3, 0}},
    };
    for (auto& c : cases) {
        e->cx = c.cx;
        e->cy = c.cy;
        EXPECT_EQ(e->search(true), c.want) << c.cx << "," << c.cy;
    }
    // Wrapping ends on the start line before the cursor.
    auto one = editor("ab x ab", "ab");
    one->cx = 3;
    EXPECT_EQ(one->search(true), (textPos{0, 5}));
    one->cx = 6;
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
    e->cy = 2;
    e->cx = 0;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 3}));
    e->cy = 0;
    EXPECT_EQ(e->searchPrev(), (textPos{2, 0}));
    e->cx = 4;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 3}));
    e->cx = 3;
    EXPECT_EQ(e->searchPrev(), (textPos{0, 0}));
    // A match ending past the cursor still counts when it starts before it.
    auto m = editor("xabc", "abc");
    m->cx = 2;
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
    EXPECT_EQ(e->ax, 8);
    EXPECT_EQ(e->cx, 12);
    EXPECT_EQ(e->want, 12);
    EXPECT_TRUE(e->hasSel());
    EXPECT_FALSE(e->lineSel());
    // Far to the right: the cursor's column comes into view, then the anchor's.
    e->find.what = std::string(90, 'x');
    e->selectMatch(50, 5);
    EXPECT_EQ(e->top, 50);
    EXPECT_EQ(e->cx, 95);
    EXPECT_EQ(e->left, 5);
    e->find.what = "x";
    e->left = 0;
    e->selectMatch(50, 90);
    EXPECT_EQ(e->left, 91 - 78 + 1);
}

TEST(Search, ChangeAll) {
    auto e = editor("banana\nno\n\tabc", "a");
    e->find.to = "aa";
    e->cy = 2;
    e->cx = 3; // inside the tab
    e->sel = true;
    e->ax = 9;
    auto rev = e->buf->rev;
    EXPECT_EQ(e->changeAll(), 4);
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"baanaanaa", "no", "\taabc"}));
    EXPECT_TRUE(e->dirty);
    EXPECT_FALSE(e->sel);
    EXPECT_EQ(e->cy, 2);
    EXPECT_EQ(e->cx, 0);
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
