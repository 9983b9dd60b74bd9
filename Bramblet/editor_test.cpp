/*
 * Checks the editor's starting state, the loading of text, the storage of lines and the settings
 * text. The editor tests build one with New over fakes or null services and then read its public
 * fields directly, so no event loop runs. The LineList test makes the same random changes to a
 * list and to a plain vector and compares the two after each round. The settings tests go from
 * text to values and back, and one editor test follows such values through a fake config into New.
 */
#include "Bramblet/editor.hpp"

#include <gtest/gtest.h>

#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;
using Lines = std::vector<std::string>;

TEST(Editor, NewStartsEmptyWithDefaults) {
    FakeScreen scr;
    FakeFiles files;
    auto e = New(&scr, &files, {});
    EXPECT_EQ(linesOf(*e), Lines{""});
    EXPECT_EQ(e->buf->rev, 0u);
    EXPECT_EQ(e->tabStop, 8);
    EXPECT_EQ(e->winW, 78);
    EXPECT_EQ(e->winH, 21);
    EXPECT_EQ(e->settings, settings{});
    EXPECT_EQ(e->display.theme.colors, 16);
    EXPECT_EQ(e->file.fmt, format{});
    EXPECT_FALSE(e->dirty);
    // The first empty text takes no undo state number; each SetText after it takes one, as
    // SetTextSplitsAndStartsAfresh shows.
    EXPECT_EQ(e->undo.next, 0u);
}

TEST(Editor, NewColourCount) {
    struct Case {
        int screenColors;
        bool mono, nohi, noScreen;
        int want;
    };
    // Mono beats everything and gives 0, even together with NoHi. NoHi is only an upper limit: 16
    // becomes 8, but a screen with 0 colours stays at 0. Without a screen the count is 0 whatever
    // the options say.
    const Case cases[] = {
        {16, false, false, false, 16}, {16, true, false, false, 0}, {16, false, true, false, 8},
        {8, false, true, false, 8},    {0, false, true, false, 0},  {16, true, true, false, 0},
        {16, false, false, true, 0},
    };
    for (const auto& c : cases) {
        // Packs the case into one number for the failure message: 16 colours with mono and nohi
        // reads 1600 + 4 + 2 = 1606.
        SCOPED_TRACE(c.screenColors * 100 + c.mono * 4 + c.nohi * 2 + c.noScreen);
        FakeScreen scr;
        scr.caps.Colors = c.screenColors;
        Options o;
        o.Mono = c.mono;
        o.NoHi = c.nohi;
        auto e = New(c.noScreen ? nullptr : &scr, nullptr, o);
        EXPECT_EQ(e->display.theme.colors, c.want);
    }
}

TEST(Editor, NewKeySchemeAndTabsFromSettings) {
    struct Case {
        Result<std::string> file;
        bool keysSet;
        KeyMode keys;
        KeyMode want;
        int tabs;
    };
    // The file's Keys counts only while KeysSet is false, but its TabStops applies either way. A
    // Keys line works without a section header, and a failed load leaves the defaults.
    const Case cases[] = {
        {"[Bramblet]\nKeys=wordstar\nTabStops=4\n", false, KeyMode::modern, KeyMode::wordstar, 4},
        {"[Bramblet]\nKeys=wordstar\n", true, KeyMode::modern, KeyMode::modern, 8},
        {"Keys=modern\n", true, KeyMode::wordstar, KeyMode::wordstar, 8},
        {fendral::fail(fendral::Errc::notExist, "gone"), false, KeyMode::modern, KeyMode::modern,
         8},
    };
    for (const auto& c : cases) {
        FakeConfig cfg(c.file);
        Options o;
        o.Config = &cfg;
        o.KeysSet = c.keysSet;
        o.Keys = c.keys;
        auto e = New(nullptr, nullptr, o);
        EXPECT_EQ(e->settings.keys, c.want);
        EXPECT_EQ(e->tabStop, c.tabs);
        // Building an editor must not write the settings back, not even when Options overrode the
        // key scheme.
        EXPECT_TRUE(cfg.saved.empty());
    }
}

TEST(Editor, KeyModeNames) {
    EXPECT_EQ(String(KeyMode::modern), "modern");
    EXPECT_EQ(String(KeyMode::wordstar), "wordstar");
    // The enum has a fixed underlying type, so 7 is a valid value without a name; it must fall
    // back to modern.
    EXPECT_EQ(String(static_cast<KeyMode>(7)), "modern");
}

TEST(Editor, SetTextSplitsAndStartsAfresh) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // LF separates lines rather than ending them, so two LFs make three empty lines. A CR stays in
    // its line, and the invalid byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
    const Case cases[] = {
        {"", {""}},
        {"a\n", {"a", ""}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", "", ""}},
        {"a\r\nb", {"a\r", "b"}},
        {"x\xFFy", {"x\xEF\xBF\xBDy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = New(nullptr, nullptr, {});
        // Every field that SetText must reset gets a value other than its default first, or the
        // checks below would pass without any reset.
        e->cursorCol = 5, e->cursorLine = 0, e->want = 5, e->top = 3, e->left = 2;
        e->sel = e->dirty = true;
        e->prefix = U'k';
        e->marks[2] = {true, 1, 1};
        e->overtype = true;
        e->clip = U"kept";
        e->undo.undo.push_back(e->present());
        e->undo.kind = "type";
        e->undo.run = 3;
        auto next = e->undo.next;
        e->SetText(c.text);
        EXPECT_EQ(linesOf(*e), c.lines);
        EXPECT_EQ(e->Text(), c.text.find('\xFF') == std::string::npos ? c.text : "x\xEF\xBF\xBDy");
        EXPECT_EQ(e->buf->rev, 0u);
        EXPECT_EQ(e->cursorCol + e->cursorLine + e->want + e->top + e->left, 0);
        EXPECT_FALSE(e->sel);
        EXPECT_FALSE(e->dirty);
        EXPECT_EQ(e->prefix, 0u);
        EXPECT_FALSE(e->marks[2].set);
        EXPECT_TRUE(e->undo.undo.empty());
        EXPECT_EQ(e->undo.kind, "");
        EXPECT_EQ(e->undo.run, 0);
        EXPECT_EQ(e->undo.next, next + 1);
        // The new text takes a fresh state number, and state equals clean, so it counts as
        // unchanged. Numbers go on from the old text's rather than restarting.
        EXPECT_EQ(e->undo.state, e->undo.next);
        EXPECT_EQ(e->undo.clean, e->undo.next);
        // Left as they were.
        EXPECT_TRUE(e->overtype);
        EXPECT_EQ(e->clip, U"kept");
    }
}

TEST(Editor, DeleteLinesKeepsOneLine) {
    Buffer b;
    for (auto s : {U"a", U"b", U"c"}) b.lines.push_back(makeLine(s));
    b.deleteLines(1, 2);
    EXPECT_EQ(b.String(), "a\nc");
    EXPECT_EQ(b.rev, 1u);
    // Removing both remaining lines leaves one empty line, since a buffer is never without a line.
    // The revision still grows by one for the call, not per line.
    b.deleteLines(0, 2);
    EXPECT_EQ(b.Lines(), 1);
    EXPECT_EQ(b.String(), "");
    EXPECT_EQ(b.rev, 2u);
}

// Lines of one loaded text mixed with lines of their own, through random changes: the list
// holds what a plain vector would, each line is the very line stored (same() holds for it),
// and a copy taken before the changes still holds the lines it had.
TEST(LineList, ChangesKeepEveryLineAndLeaveCopiesAlone) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    auto all = std::make_shared<const std::string>(text);
    std::vector<Line> loaded;
    // Every line of the text ends in LF, so find always succeeds and the last step lands exactly
    // on the text's size.
    for (size_t at = 0; at < all->size();) {
        size_t nl = all->find('\n', at);
        loaded.emplace_back(all, at, nl - at);
        at = nl + 1;
    }
    LineList list;
    list.insert(0, loaded);
    std::vector<Line> model = loaded;
    // Walks the list by iterator and by index together, as the two find a line by different
    // routes. Since same() compares storage and place, a line copied to a new string would fail
    // even with equal text.
    auto check = [](const LineList& l, const std::vector<Line>& want) {
        ASSERT_EQ(l.size(), want.size());
        size_t i = 0;
        for (const auto& line : l) {
            ASSERT_TRUE(line.same(want[i]))
                << i << ": " << line.bytes() << " for " << want[i].bytes();
            ASSERT_TRUE(l[i].same(want[i])) << i;
            ++i;
        }
        ASSERT_EQ(i, want.size());
    };
    check(list, model);
    unsigned seed = 7;
    // A fixed seed makes every run repeat the same changes, so a failing round can be reproduced.
    // The low 8 bits are dropped because they repeat after short cycles in such a generator. n
    // must not be 0.
    auto next = [&](size_t n) {
        seed = seed * 1103515245u + 12345u;
        return size_t((seed >> 8) % n);
    };
    // A piece of the loaded text, a piece of another text, or a line of its own.
    auto other = std::make_shared<const std::string>("another text");
    auto someLine = [&] {
        switch (next(4)) {
        case 0:
            return loaded[next(loaded.size())].sub(1, 2);
        case 1:
            return Line(other, next(5), 3);
        case 2:
            return Line();
        default:
            return makeLine(U"own " + std::u32string(next(4), U'x'));
        }
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The copy shares its chunks with list, so a change that wrote into a shared chunk would
        // show up when before is checked.
        LineList before = list;
        std::vector<Line> was = model;
        // The position may be one past the last line: an insert then appends, an erase gets an
        // empty range, and set has to be skipped.
        size_t at = next(model.size() + 1);
        switch (next(4)) {
        case 0:
            if (at < model.size()) {
                Line l = someLine();
                list.set(at, l);
                model[at] = l;
            }
            break;
        case 1: {
            // Usually 1 to 5 lines, but up to 1500 in every 50th round, to mix large inserts with
            // small ones.
            std::vector<Line> add(next(round % 50 == 0 ? 1500 : 5) + 1);
            for (auto& l : add) l = someLine();
            list.insert(at, add);
            model.insert(model.begin() + std::ptrdiff_t(at), add.begin(), add.end());
            break;
        }
        default: {
            size_t to = std::min(model.size(), at + next(round % 40 == 0 ? 1200 : 4));
            // This leaves the switch only, so the checks below still run on the unchanged list.
            if (to - at >= model.size()) break; // one line stays, as the buffer keeps it
            list.erase(at, to);
            model.erase(model.begin() + std::ptrdiff_t(at), model.begin() + std::ptrdiff_t(to));
        }
        }
        check(list, model);
        check(before, was);
        // What the two share at the start and then at the end, line by line.
        size_t most = std::min(model.size(), was.size()), p = 0, s = 0;
        while (p < most && model[p].same(was[p])) ++p;
        while (s < most - p && model[model.size() - 1 - s].same(was[was.size() - 1 - s])) ++s;
        // The result must be the same from either side. The suffix counts only lines the prefix
        // left over, so no line is counted twice when the same stored line occurs repeatedly.
        EXPECT_EQ(list.shared(before), std::pair(p, s));
        EXPECT_EQ(before.shared(list), std::pair(p, s));
        // A list shares all of itself at the start, and nothing is left for the end.
        EXPECT_EQ(list.shared(list), std::pair(model.size(), size_t{0}));
    }
}

TEST(Settings, ParseTable) {
    struct Case {
        std::string text;
        settings want;
    };
    auto with = [](auto f) {
        settings s;
        f(s);
        return s;
    };
    // CRLF line ends are accepted, and the value WordStar matches in any case though the key does
    // not. Colours run from 0 to 15 and tab stops from 1 to 99. Section names do not matter:
    // TextColor=2 under [Other] counts. A number too large for an integer is ignored like any
    // other bad value.
    const Case cases[] = {
        {"", settings{}},
        {"[Bramblet]\r\nTextColor=15\r\nBackColor=0\r\nScrollBars=0\r\nTabStops=99\r\nKeys="
         "WordStar\r\n",
         with([](settings& s) {
             s.text = 15, s.back = 0, s.scrollBars = false, s.tabStops = 99;
             s.keys = KeyMode::wordstar;
         })},
        // Out of range, not integers, wrong case of the key: ignored.
        {"TextColor=16\nBackColor=-1\nTabStops=0\nTabStops=100\nTabStops=4x\nkeys=wordstar\n",
         settings{}},
        {"Keys=vi\nScrollBars=abc\nTextColor=\n", settings{}},
        // Any integer turns scroll bars on or off; a later valid line wins.
        {"ScrollBars=0\nScrollBars=-7\n  TabStops = +3  \nTabStops=5\nTabStops=500\n",
         with([](settings& s) { s.tabStops = 5; })},
        {"[Other]\nTextColor=2\nno equals sign\n=3\nBackColor=99999999999999999999\n",
         with([](settings& s) { s.text = 2; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSettings(c.text), c.want);
    }
}

TEST(Settings, EncodeRoundTrips) {
    settings s;
    EXPECT_EQ(s.encode(),
              "[Bramblet]\nTextColor=7\nBackColor=1\nScrollBars=1\nTabStops=8\nKeys=modern\n");
    // Each value differs from its default, so a field lost in writing or reading would come back
    // as the default and fail the round trip.
    s.text = 14, s.back = 4, s.scrollBars = false, s.tabStops = 3, s.keys = KeyMode::wordstar;
    EXPECT_EQ(s.encode(),
              "[Bramblet]\nTextColor=14\nBackColor=4\nScrollBars=0\nTabStops=3\nKeys=wordstar\n");
    EXPECT_EQ(parseSettings(s.encode()), s);
}

} // namespace
} // namespace bramblet
