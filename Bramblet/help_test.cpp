#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "Bramblet/fakes_testutil.hpp"
#include "Bramblet/help.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

std::vector<std::string> linkNames(const helpView& v) {
    std::vector<std::string> out;
    for (auto& l : v.links()) out.push_back(l.name);
    return out;
}

helpView viewOf(std::string_view name, KeyMode keys = KeyMode::modern) {
    helpView v;
    v.keys = keys;
    v.show(name);
    return v;
}

TEST(Help, FixedTopicsAndTheirLinks) {
    using names = std::vector<std::string>;
    std::map<std::string, names> want = {
        {"Getting Started", {"Keyboard", "File menu", "Search menu"}},
        {"File menu", {"New", "Open", "Save", "Save As", "Print", "Exit"}},
        {"Edit menu",
         {"Undo", "Redo", "Cut", "Copy", "Paste", "Clear", "Select All", "Go To Line"}},
        {"Search menu", {"Find", "Find Next", "Find Previous", "Replace"}},
        {"Options menu", {"Display", "Keys"}},
        {"Help menu", {"Getting Started", "Keyboard", "Key Codes", "About"}},
        {"Keys", {"Options menu", "Keyboard"}},
        {"About", {"Help menu"}},
    };
    for (auto t : {"New", "Open", "Save", "Save As", "Print", "Exit"}) want[t] = {"File menu"};
    for (auto t : {"Cut", "Copy", "Paste", "Clear", "Undo", "Redo", "Select All", "Go To Line"})
        want[t] = {"Edit menu"};
    for (auto t : {"Find", "Find Next", "Find Previous", "Replace"}) want[t] = {"Search menu"};
    want["Display"] = {"Options menu"};

    auto all = helpTopicNames();
    ASSERT_EQ(all.size(), 27u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 27u);
    for (auto& name : all) {
        auto v = viewOf(name);
        EXPECT_EQ(v.title, name);
        ASSERT_TRUE(want.count(name)) << name;
        EXPECT_EQ(linkNames(v), want[name]) << name;
        for (auto& l : v.lines) EXPECT_LE(l.size(), 71u) << name;
        // Link lines hold links only, indented by four blanks with four between.
        for (auto& l : v.links()) {
            auto& line = v.lines[l.y];
            if (name == "Getting Started") continue;
            EXPECT_EQ(line.substr(0, 4), U"    ") << name;
            EXPECT_EQ(
                line.find_first_not_of(U"<> abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                std::u32string::npos)
                << name;
        }
    }
    // Every link of every topic, the built ones included, leads to a topic of that name.
    std::set<std::string> known(all.begin(), all.end());
    known.insert("Keyboard");
    known.insert("Key Codes");
    for (auto& name : known)
        for (auto keys : {KeyMode::modern, KeyMode::wordstar})
            for (auto& l : linkNames(viewOf(name, keys))) EXPECT_TRUE(known.count(l)) << l;
}

TEST(Help, TopicNames) {
    struct {
        std::string_view in, out;
    } cases[] = {
        {"&Open...", "Open"}, {"Save &As...", "Save As"},      {"", "Getting Started"},
        {"&Find...", "Find"}, {"File menu", "File menu"},      {"E&xit", "Exit"},
        {"..", ".."},         {"Go To Line...", "Go To Line"},
    };
    for (auto& c : cases) EXPECT_EQ(topicName(c.in), c.out) << c.in;

    // A name that is no topic, or differs in case, shows Getting Started under that title.
    for (auto name : {"", "Nothing here", "find", "File Menu"}) {
        auto v = viewOf(name);
        EXPECT_EQ(v.title, "Getting Started") << name;
        EXPECT_EQ(v.lines, viewOf("Getting Started").lines) << name;
    }
    EXPECT_EQ(viewOf("&Find...").title, "Find");
}

TEST(Help, KeyboardTopic) {
    auto modern = keyboardTopic(KeyMode::modern);
    auto ws = keyboardTopic(KeyMode::wordstar);
    EXPECT_NE(modern.find("\n  Ctrl+F                   Find\n"), std::string::npos);
    EXPECT_NE(ws.find("\n  Ctrl+Q,F                 Find\n"), std::string::npos);
    EXPECT_EQ(ws.find("\n  Ctrl+F "), std::string::npos);
    EXPECT_NE(modern.find("\n\nMoving the cursor\n  Left, Right              A character"),
              std::string::npos);
    EXPECT_NE(modern.find("\n\nMenus and help\n  Alt  "), std::string::npos);
    EXPECT_NE(modern.find("\n  Alt+X, Ctrl+Q, Ctrl+K,Q  Exit ("), std::string::npos);
    for (auto* t : {&modern, &ws}) {
        EXPECT_TRUE(t->ends_with("\n\n    <Key Codes>    <Getting Started>"));
        // Every row, and the line of links; a row too long for an 80-column screen goes on
        // under its description, so nothing runs into the frame.
        size_t rows = 0;
        std::istringstream in(*t);
        std::string all;
        for (std::string l; std::getline(in, l);) {
            EXPECT_LE(l.size(), 76u) << l;
            if (l.starts_with(std::string(27, ' '))) {
                all += " " + l.substr(27);
                continue;
            }
            rows += l.starts_with("  ");
            all += "\n" + l;
        }
        EXPECT_EQ(rows, t == &modern ? 43u : 40u);
        // Put together again, the long rows are whole, their advice at the end included.
        std::vector<std::string> whole = {
            "\n  Tab, Shift+Tab           To the next tab stop; with lines selected, indent or "
            "unindent them"};
        if (t == &modern) {
            whole.push_back("\n  Alt+X, Ctrl+Q, Ctrl+K,Q  Exit (the serial console of Plan 9 "
                            "sends no Ctrl+Q: use Ctrl+K,Q)");
            whole.push_back("\n  Ctrl+Shift+S, Ctrl+K,S   Save As (a terminal can't send "
                            "Ctrl+Shift+S: use Ctrl+K,S)");
        } else {
            whole.push_back("\n  Home, Ctrl+N             A new line above (Ctrl+N breaks the "
                            "line, the cursor stays)");
        }
        for (auto& w : whole) EXPECT_NE(all.find(w + "\n"), std::string::npos) << w;
        // The introduction: two lines, then an empty one before the first section.
        EXPECT_EQ(std::count(t->begin(), t->begin() + t->find("\n\n") + 1, '\n'), 2);
    }
    EXPECT_NE(modern.find("modern keys"), std::string::npos);
    EXPECT_NE(ws.find("WordStar keys"), std::string::npos);
}

TEST(Help, LinksCountCharacters) {
    helpView v;
    v.lines = {U"é<ab> x", U"<c <d> e> <f", U"no links", U"<>"};
    auto ls = v.links();
    std::vector<helpLink> want = {
        {0, 1, 5, "ab"},
        {1, 0, 6, "c <d"},
        {3, 0, 2, ""},
    };
    EXPECT_EQ(ls, want);
}

struct Viewer {
    FakeScreen scr;
    std::unique_ptr<Editor> e;
    helpView v;
    explicit Viewer(std::string_view topic, int rows = 25) {
        scr.h = rows;
        e = New(&scr, nullptr, {});
        e->layout();
        v.show(topic);
    }
    bool press(const Event& ev) { return v.key(ev, e->display.rows); }
};

Event mouseAt(fs::MouseKind k, int x, int y) {
    Event ev;
    ev.key = fs::KeyMouse;
    ev.Mouse = k;
    ev.X = x;
    ev.Y = y;
    return ev;
}

TEST(Help, HistoryKeepsTwentyTopics) {
    Viewer h("Print");
    EXPECT_TRUE(h.press(key(fs::KeyBackspace)));
    EXPECT_EQ(h.v.title, "Print");

    // Follow 25 links: File menu, New, File menu, New, ...
    std::vector<std::string> seen = {h.v.title};
    for (int i = 0; i < 25; ++i) {
        ASSERT_GE(h.v.link, 0);
        EXPECT_TRUE(h.press(key(fs::KeyEnter)));
        seen.push_back(h.v.title);
    }
    EXPECT_EQ(h.v.history.size(), 20u);
    // Back 25 times: the last 20 topics before the current one, newest first, then no further.
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(h.press(key(fs::KeyBackspace, fs::ModShift)));
    EXPECT_EQ(h.v.title, seen[25 - 20]);
    EXPECT_TRUE(h.v.history.empty());
}

TEST(Help, BackWithAltF1AndFollowWithF1) {
    Viewer h("Search menu");
    ASSERT_TRUE(h.press(key(fs::KeyTab)));
    EXPECT_EQ(h.v.link, 1);
    ASSERT_TRUE(h.press(key(fs::KeyF1)));
    EXPECT_EQ(h.v.title, "Find Next");
    EXPECT_EQ(h.v.link, 0);
    EXPECT_EQ(h.v.top, 0);
    ASSERT_TRUE(h.press(key(fs::KeyF1, fs::ModAlt)));
    EXPECT_EQ(h.v.title, "Search menu");
    // Going back never keeps the old position.
    EXPECT_EQ(h.v.link, 0);
    EXPECT_FALSE(h.press(key(fs::KeyEscape, fs::ModShift)));
}

TEST(Help, TabCyclesAndScrollsToTheLink) {
    Viewer h("Edit menu");
    EXPECT_EQ(h.v.link, 0);
    h.press(key(fs::KeyTab, fs::ModShift));
    EXPECT_EQ(h.v.link, 7);
    h.press(key(fs::KeyTab));
    EXPECT_EQ(h.v.link, 0);

    // The Keyboard topic's links are on its last line, far below the window.
    Viewer k("Keyboard");
    int last = static_cast<int>(k.v.lines.size()) - 1;
    ASSERT_GT(last, 40);
    k.press(key(fs::KeyTab));
    EXPECT_EQ(k.v.link, 1);
    EXPECT_EQ(k.v.top, last - 21 / 2);
    // A link already in the window does not scroll it.
    k.press(key(fs::KeyTab));
    EXPECT_EQ(k.v.top, last - 10);

    // Without links Tab and Enter do nothing.
    helpView none;
    none.lines = {U"plain"};
    none.title = "x";
    Viewer n("New");
    n.v = none;
    EXPECT_TRUE(n.press(key(fs::KeyTab)));
    EXPECT_TRUE(n.press(key(fs::KeyEnter)));
    EXPECT_EQ(n.v.title, "x");
    EXPECT_EQ(n.v.link, -1);
}

TEST(Help, Scrolling) {
    Viewer h("Keyboard");
    int n = static_cast<int>(h.v.lines.size());
    int limit = n - 21;
    ASSERT_GT(limit, 21);
    struct {
        Event ev;
        int top;
    } steps[] = {
        {key(fs::KeyUp), 0},
        {key(fs::KeyPageDown), 21},
        {key(fs::KeyDown), 22},
        {mouseAt(fs::MouseWheelDown, 5, 5), 25},
        {mouseAt(fs::MouseWheelUp, 5, 5), 22},
        {key(fs::KeyPageDown), std::min(43, limit)},
        {key(fs::KeyPageDown), limit},
        {key(fs::KeyDown), limit},
        {key(fs::KeyPageUp), limit - 21},
        {mouseAt(fs::MouseDrag, 5, 5), limit - 21},
    };
    for (auto& s : steps) {
        EXPECT_TRUE(h.press(s.ev));
        EXPECT_EQ(h.v.top, s.top);
    }
    // A short topic does not scroll at all.
    Viewer p("Print");
    p.press(key(fs::KeyPageDown));
    p.press(key(fs::KeyDown));
    EXPECT_EQ(p.v.top, 0);
}

TEST(Help, PressOnALink) {
    Viewer h("Options menu");
    auto ls = h.v.links();
    ASSERT_EQ(ls.size(), 2u);
    int row = ls[1].y + 2;
    // One column right of the ">" is no hit.
    h.press(mouseAt(fs::MousePress, ls[1].x1 + 2, row));
    EXPECT_EQ(h.v.title, "Options menu");
    h.press(mouseAt(fs::MouseRelease, ls[1].x0 + 2, row));
    EXPECT_EQ(h.v.title, "Options menu");
    h.press(mouseAt(fs::MousePress, ls[1].x1 + 1, row));
    EXPECT_EQ(h.v.title, "Keys");
    EXPECT_EQ(h.v.history, (std::vector<std::string>{"Options menu"}));

    // A link on the line just above the window would map to the frame row: no hit there.
    Viewer k("Keyboard");
    auto kl = k.v.links();
    ASSERT_FALSE(kl.empty());
    k.v.top = kl[0].y + 1;
    k.press(mouseAt(fs::MousePress, kl[0].x0 + 2, 1));
    EXPECT_EQ(k.v.title, "Keyboard");
}

TEST(Help, ViewerDrawsAndCloses) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    bool checked = false;
    scr.onFlush = [&] {
        if (scr.row(1).find("HELP:") == std::string::npos || checked) return;
        checked = true;
        // Frame title centred on row 1 in the title slot; text from column 2.
        std::string title = " HELP: Search menu ";
        auto r1 = scr.row(1);
        EXPECT_NE(r1.find(title), std::string::npos);
        int tx = (80 - static_cast<int>(title.size())) / 2;
        EXPECT_EQ(scr.cell(tx + 1, 1), e->cellOf(U'H', 3));
        EXPECT_EQ(scr.row(2, 2, 15), "The Search menu");
        EXPECT_EQ(scr.cell(2, 2), e->cellOf(U'T', 20));
        // The first link is selected, the others are plain links.
        EXPECT_EQ(scr.row(4, 6, 6), "<Find>");
        EXPECT_EQ(scr.cell(6, 4), e->cellOf(U'<', 22));
        EXPECT_EQ(scr.cell(11, 4), e->cellOf(U'>', 22));
        EXPECT_EQ(scr.cell(16, 4), e->cellOf(U'<', 21));
        EXPECT_EQ(scr.cell(2, 3), e->cellOf(U' ', 20));
        EXPECT_EQ(scr.row(24, 1, 63),
                  "F1=Help  Enter=Display  Esc=Cancel  Tab=Next Topic  Alt+F1=Back");
        EXPECT_EQ(scr.curShape, fs::CursorHidden);
    };
    // F10 lights the bar, Right twice highlights Search; F1 on the title shows its help.
    scr.script = {key(fs::KeyF10), key(fs::KeyRight),  key(fs::KeyRight), key(fs::KeyF1),
                  resize(),        key(fs::KeyEscape), rune('q')};
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_TRUE(checked);
    // The typed q reached the text after the viewer closed.
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"q"}));
}

TEST(Help, F1InTheTextAndScreenErrors) {
    {
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        std::string shown;
        scr.onFlush = [&] {
            if (shown.empty() && scr.row(1).find("HELP:") != std::string::npos) shown = scr.row(1);
        };
        scr.script = {key(fs::KeyF1, fs::ModCtrl)};
        ASSERT_TRUE(e->Run().has_value());
        EXPECT_NE(shown.find(" HELP: Getting Started "), std::string::npos);
    }
    {
        // A failed poll closes the viewer without passing the error on.
        FakeScreen scr;
        auto e = New(&scr, nullptr, {});
        scr.script = {fendral::fail(Error(fendral::Errc::other, "gone")), rune('a')};
        e->helpFor("Keys");
        EXPECT_EQ(scr.script.size(), 1u);
    }
}

} // namespace
} // namespace bramblet
