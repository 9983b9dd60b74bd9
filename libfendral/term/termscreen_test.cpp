#include "libfendral/term/termscreen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "libfendral/term/faketty_testutil.hpp"

namespace fendral::term {
namespace {

using namespace fendral::screen;
using testing::fakeKeyTTY;
using testing::fakeTTY;

const std::string civis = "\033[?25l", cnorm = "\033[?25h", sgr0 = "\033[m",
                  clear = "\033[H\033[2J";

std::string cup(int row, int col) {
    return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

Caps colours(int n = 16) {
    return Caps{.Colors = n, .AltTap = false, .OptionChars = false};
}

struct TermScreen : ::testing::Test {
    std::shared_ptr<fakeTTY> dev = std::make_shared<fakeTTY>();
    std::shared_ptr<Screen> open(int cols, int rows, Caps caps = colours(), bool mouse = false,
                                 std::shared_ptr<fakeTTY> d = nullptr) {
        if (d) dev = d;
        dev->setSize(cols, rows);
        auto s = newScreen(dev, ANSI(), caps, true, mouse);
        EXPECT_TRUE(s.has_value());
        return s ? *s : nullptr;
    }
    // The one write a flush makes.
    std::string flush(Screen& s) {
        dev->takeWrites();
        EXPECT_TRUE(s.Flush());
        auto w = dev->takeWrites();
        EXPECT_EQ(w.size(), 1u);
        return w.empty() ? "" : w[0];
    }
};

TEST_F(TermScreen, FirstFlushRedrawsEverythingAndAnIdleFlushOnlyTheCursor) {
    auto s = open(3, 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(dev->takeWrites(),
              (std::vector<std::string>{"\033[?1049h\033[?1h\033=" + clear + "\033[?2004h"}));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) s->SetCell(x, y, Cell{.R = char32_t('a' + y * 3 + x)});
    s->SetCell(3, 0, Cell{.R = 'X'}); // outside: ignored
    s->SetCell(0, -1, Cell{.R = 'X'});
    s->ShowCursor(1, 1, CursorBlock);
    EXPECT_EQ(flush(*s), civis + sgr0 + clear + cup(0, 0) + sgr0 + "abc" + cup(1, 0) + "def" +
                             sgr0 + cup(1, 1) + "\033[1 q" + cnorm);
    // Nothing changed: the cursor part only, and no shape again.
    EXPECT_EQ(flush(*s), civis + sgr0 + cup(1, 1) + cnorm);
    s->ShowCursor(0, 0, CursorHidden);
    EXPECT_EQ(flush(*s), civis + sgr0);
    s->Sync();
    EXPECT_EQ(flush(*s),
              civis + sgr0 + clear + cup(0, 0) + sgr0 + "abc" + cup(1, 0) + "def" + sgr0);
}

// A block set in one call draws as the same cells set one by one, clipped to the screen.
TEST_F(TermScreen, ABlockOfCellsDrawsAsItsCells) {
    auto one = open(3, 2);
    ASSERT_TRUE(one);
    for (int y = 0; y < 2; y++)
        for (int x = 1; x < 3; x++) one->SetCell(x, y, Cell{.R = char32_t('a' + y * 2 + x)});
    std::string want = flush(*one);
    ASSERT_TRUE(one->Close());
    dev = std::make_shared<fakeTTY>();
    auto block = open(3, 2);
    ASSERT_TRUE(block);
    std::vector<Cell> cells;
    for (int y = 0; y < 3; y++)
        for (int x = 1; x < 4; x++) cells.push_back(Cell{.R = char32_t('a' + y * 2 + x)});
    block->SetCells(1, 0, 3, cells); // its third column and row fall outside
    EXPECT_EQ(flush(*block), want);
}

TEST_F(TermScreen, PendingWhileEventsWait) {
    dev->add(std::string("ab"));
    auto s = open(80, 24);
    ASSERT_TRUE(s);
    for (int i = 0; i < 2000 && !s->Pending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(s->Pending());
    ASSERT_TRUE(s->PollEvent());
    ASSERT_TRUE(s->PollEvent());
    EXPECT_FALSE(s->Pending());
}

TEST_F(TermScreen, OneChangedCellWritesItsPositionStyleAndCharacter) {
    auto s = open(200, 60);
    ASSERT_TRUE(s);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++) s->SetCell(x, y, Cell{.R = 'x', .Fg = 7, .Bg = 1});
    s->ShowCursor(10, 30, CursorInsert);
    std::string full = flush(*s);
    EXPECT_GT(full.size(), 12000u);
    // One style sequence for the whole frame: the style changes nowhere within it.
    EXPECT_EQ(full.find("\033[37m"), full.rfind("\033[37m"));

    s->SetCell(100, 30, Cell{.R = 'y', .Fg = 12, .Bg = 255, .attr = AttrBold | AttrReverse});
    EXPECT_EQ(flush(*s), civis + cup(30, 100) + sgr0 + "\033[1m\033[7m\033[91m" + "y" + sgr0 +
                             cup(30, 10) + cnorm);
    s->SetCell(101, 30, Cell{.R = 'z', .Fg = 12, .Bg = 255, .attr = AttrBold | AttrReverse});
    s->SetCell(102, 30, Cell{.R = 'w', .Fg = 7, .Bg = 1}); // unchanged: ends the run
    s->SetCell(103, 30, Cell{.R = 'v', .Fg = 7, .Bg = 1});
    s->SetCell(104, 30, Cell{.R = 'x', .Fg = 7, .Bg = 1});
    EXPECT_EQ(flush(*s), civis + cup(30, 101) + sgr0 + "\033[1m\033[7m\033[91mz" + sgr0 +
                             "\033[37m\033[44mwv" + sgr0 + cup(30, 10) + cnorm);
}

TEST_F(TermScreen, WideCharactersControlsAndInvalidCodePoints) {
    auto s = open(12, 1);
    ASSERT_TRUE(s);
    flush(*s);
    const char32_t runes[] = {'\t',       0x7F, 0x85,  0x9B, 0xD800, 0x110000,
                              0xFFFFFFFF, U'é', U'界', 0,    'a'};
    for (int x = 0; x < 11; x++) s->SetCell(x, 0, Cell{.R = runes[x], .Fg = 0, .Bg = 0});
    EXPECT_EQ(flush(*s), civis + cup(0, 0) + sgr0 + "\033[30m\033[40m" + "???????é界a");
    // The right half alone changing writes nothing; a changed left half rewrites the pair.
    s->SetCell(9, 0, Cell{.R = 0, .Fg = 0, .Bg = 1});
    EXPECT_EQ(flush(*s), civis + sgr0);
    s->SetCell(8, 0, Cell{.R = U'世', .Fg = 0, .Bg = 0});
    EXPECT_EQ(flush(*s), civis + cup(0, 8) + sgr0 + "\033[30m\033[40m" + "世");
}

// A code point that a terminal would draw over the cell before it gets a blank of its own to sit
// on, so the characters after it stay in their columns; a precomposed letter and a spacing mark
// are written as they are.
TEST_F(TermScreen, ZeroWidthCodePointsKeepTheirCell) {
    struct Case {
        char32_t r;
        std::string drawn;
    } cases[] = {
        {0x0301, " \u0301"},   // combining acute accent (Mn)
        {0x20DD, " \u20DD"},   // combining enclosing circle (Me)
        {0x200D, " \u200D"},   // zero-width joiner
        {0x200B, " \u200B"},   // zero-width space
        {0xFEFF, " \uFEFF"},   // zero-width no-break space
        {0x1161, " \u1161"},   // Hangul vowel jamo
        {U'\u00E9', "\u00E9"}, // é
        {0x0903, "\u0903"},    // a spacing mark (Mc) takes its own column
        {0x00AD, "\u00AD"},    // soft hyphen
    };
    for (auto& c : cases) {
        auto s = open(3, 1);
        ASSERT_TRUE(s);
        flush(*s);
        s->SetCell(0, 0, Cell{.R = 'e'});
        s->SetCell(1, 0, Cell{.R = c.r});
        s->SetCell(2, 0, Cell{.R = 'Z'});
        EXPECT_EQ(flush(*s), civis + cup(0, 0) + sgr0 + "e" + c.drawn + "Z" + sgr0)
            << std::hex << static_cast<unsigned>(c.r);
    }
}

TEST_F(TermScreen, WithoutColoursOnlyAttributesAreWritten) {
    auto s = open(4, 1, colours(0));
    ASSERT_TRUE(s);
    s->SetCell(0, 0, Cell{.R = 'a', .Fg = 4, .Bg = 2});
    s->SetCell(1, 0, Cell{.R = 'b', .Fg = 5, .Bg = 3, .attr = AttrUnderline});
    s->SetCell(2, 0, Cell{.R = 'c', .Fg = 1, .Bg = 1, .attr = AttrUnderline});
    s->SetCell(3, 0, Cell{.R = 'd', .Fg = 9, .Bg = 9});
    std::string out = flush(*s);
    EXPECT_EQ(out.find("\033[3"), std::string::npos);
    EXPECT_EQ(out.find("\033[4m"), out.rfind("\033[4m"));
    EXPECT_EQ(out, civis + sgr0 + clear + cup(0, 0) + sgr0 + "a" + sgr0 + "\033[4mbc" + sgr0 +
                       "d"); // ends in the plain style: no reset

    // A description without colour sequences gives no colours either; eight colours fold.
    Terminfo bare = ANSI();
    bare.Strings.erase("setab");
    auto b = newScreen(std::make_shared<fakeTTY>(), bare, colours(), false, false);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->GetCaps().Colors, 0);
    auto e = open(1, 1, colours(8), false, std::make_shared<fakeTTY>());
    e->SetCell(0, 0, Cell{.R = 'a', .Fg = 12, .Bg = 255});
    EXPECT_EQ(flush(*e), civis + sgr0 + clear + cup(0, 0) + sgr0 + "\033[31ma" + sgr0);
}

TEST_F(TermScreen, ResizesReallocateAndQueueAnEvent) {
    auto s = open(80, 24);
    ASSERT_TRUE(s);
    flush(*s);
    dev->setSize(100, 30);
    dev->resized.post();
    dev->setSize(120, 40);
    dev->resized.post();
    auto e = s->PollEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event{.Resize = true});
    // The watcher may have seen one change or both; wait until it has the final size.
    for (int i = 0; i < 200 && s->Size() != std::pair(120, 40); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s->Size(), std::pair(120, 40));
    std::string out = flush(*s); // everything is drawn afresh after a resize
    EXPECT_NE(out.find(clear), std::string::npos);
    EXPECT_NE(out.find(cup(39, 0)), std::string::npos);

    dev->sizeOK = false; // an unreadable size is ignored
    dev->resized.post();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s->Size(), std::pair(120, 40));
}

// A notice that finds the size it had (the window shrank and grew back between two reads):
// the terminal may have cut or wrapped what it showed, so all of it is drawn again.
TEST_F(TermScreen, ANoticeAtTheSameSizeRepaintsTheWholeScreen) {
    auto s = open(20, 5);
    ASSERT_TRUE(s);
    s->SetCell(3, 2, Cell{.R = 'k', .Fg = 7, .Bg = 0});
    flush(*s);
    EXPECT_EQ(flush(*s).find(clear), std::string::npos);
    dev->resized.post();
    auto e = s->PollEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event{.Resize = true});
    EXPECT_EQ(s->Size(), std::pair(20, 5));
    std::string out = flush(*s);
    EXPECT_NE(out.find(clear), std::string::npos);
    EXPECT_NE(out.find('k'), std::string::npos) << "the drawing was kept and sent again";
}

// A frame laid out for the old size can be cut short by a resize: the cells it left empty are
// drawn as blanks, so that the cells after them land in their own columns.
TEST_F(TermScreen, CellsLeftEmptyByAResizeAreDrawnAsBlanks) {
    auto s = open(4, 1);
    ASSERT_TRUE(s);
    flush(*s);
    dev->setSize(6, 2);
    dev->resized.post();
    auto e = s->PollEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event{.Resize = true});
    ASSERT_EQ(s->Size(), std::pair(6, 2));
    s->SetCell(2, 1, Cell{.R = 'x', .Fg = 0, .Bg = 0});
    EXPECT_EQ(flush(*s), civis + sgr0 + clear + cup(0, 0) + sgr0 + "\033[30m\033[40m" + "      " +
                             cup(1, 0) + "  x   ");
    // Then only what changes is drawn, each cell where the terminal shows it.
    s->SetCell(4, 1, Cell{.R = 'y', .Fg = 0, .Bg = 0});
    EXPECT_EQ(flush(*s), civis + cup(1, 4) + sgr0 + "\033[30m\033[40m" + "y");
}

// A flush while the terminal reads another size than the screen has draws nothing (it would be
// cut or wrapped there) and asks for the size again: the resize event follows, and the next
// flush draws the whole screen at the new size.
TEST_F(TermScreen, AFrameForASizeTheTerminalNoLongerHasIsDropped) {
    auto s = open(20, 5);
    ASSERT_TRUE(s);
    flush(*s);
    dev->setSize(30, 6); // no notice yet: the signal is on its way
    s->SetCell(0, 0, Cell{.R = 'k'});
    dev->takeWrites();
    ASSERT_TRUE(s->Flush());
    EXPECT_EQ(dev->takeWrites(), std::vector<std::string>{});
    auto e = s->PollEventFor(5000);
    ASSERT_TRUE(e && *e);
    EXPECT_EQ(**e, Event{.Resize = true});
    EXPECT_EQ(s->Size(), std::pair(30, 6));
    s->SetCell(29, 5, Cell{.R = 'z'});
    std::string out = flush(*s);
    EXPECT_EQ(out.find(clear), 0u + civis.size() + sgr0.size()) << out;
    EXPECT_NE(out.find(cup(5, 0)), std::string::npos) << out;
    EXPECT_NE(out.find('z'), std::string::npos) << out;
}

TEST_F(TermScreen, ByteDeviceEventsAndTheLoneEscape) {
    // Scripted before the reader starts, so that no time-out falls between the two reads.
    dev->add(std::string("a\033[<0;10;5M\033[1;5"));
    dev->add(std::string("A\033"));
    auto s = open(80, 24, colours(), true);
    ASSERT_TRUE(s);
    EXPECT_EQ(dev->takeWrites()[0],
              "\033[?1049h\033[?1h\033=" + clear + "\033[?1000h\033[?1002h\033[?1006h\033[?2004h");
    std::vector<Event> want = {Event{.key = KeyRune, .Rune = 'a'},
                               Event{.key = KeyMouse, .Mouse = MousePress, .X = 9, .Y = 4},
                               Event{.key = KeyUp, .mod = ModCtrl}, Event{.key = KeyEscape}};
    for (auto& w : want) {
        auto e = s->PollEvent();
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, w);
    }
    // The long wait with nothing pending, the short one while "\033[1;5" and then "\033" wait;
    // the time-out of the last settles the Escape, and nothing is read until the next poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dev->timeoutsSeen(), (std::vector<int>{1000, 25, 25}));
    // A poll with less time left than the short wait does not settle what waits.
    dev->add(std::string("\033"));
    auto none = s->PollEventFor(10);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto esc = s->PollEvent();
    ASSERT_TRUE(esc);
    EXPECT_EQ(*esc, Event{.key = KeyEscape});
    ASSERT_TRUE(s->Close());
    EXPECT_EQ(dev->takeWrites().back(),
              sgr0 + cnorm + "\033[?1l\033>" +
                  "\033[?1006l\033[?1002l\033[?1000l\033[?2004l\033[?1049l");
}

TEST_F(TermScreen, ReaderFailureIsReturnedByEveryLaterPoll) {
    auto kdev = std::make_shared<fakeKeyTTY>();
    auto s = open(80, 24, colours(), false, kdev);
    ASSERT_TRUE(s);
    kdev->addKeys(std::vector<Event>{Event{.key = KeyF5}});
    kdev->addKeys(Error(Errc::other, "console gone"));
    auto first = s->PollEvent();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, KeyF5);
    for (int i = 0; i < 3; i++) {
        auto e = s->PollEvent();
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().text(), "console gone");
    }
}

// A device that notes a terminal put back while a read was under way.
struct readWatchTTY : fakeTTY {
    std::atomic<bool> inRead{false};
    std::atomic<bool> restoredInRead{false};
    Result<size_t> ReadTimeout(std::span<char> buf, int ms) override {
        inRead = true;
        auto r = fakeTTY::ReadTimeout(buf, ms);
        inRead = false;
        return r;
    }
    Status Restore() override {
        if (inRead) restoredInRead = true;
        return fakeTTY::Restore();
    }
};

// Keys are read by the thread that waits for them: none before a poll, Pending looks without
// waiting, and a close ends a wait under way in another thread before the terminal is put back.
TEST_F(TermScreen, KeysAreReadByTheWaitingThreadAndCloseEndsAWait) {
    auto d = std::make_shared<readWatchTTY>();
    d->add(std::string("k"));
    auto s = open(80, 24, colours(), false, d);
    ASSERT_TRUE(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(d->reads(), 0u);
    EXPECT_TRUE(s->Pending());
    EXPECT_EQ(d->timeoutsSeen(), std::vector<int>{0});
    auto k = s->PollEvent();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->Rune, U'k');
    EXPECT_FALSE(s->Pending());
    // A poll with no time at all still takes a key typed already.
    d->add(std::string("j"));
    auto j = s->PollEventFor(0);
    ASSERT_TRUE(j && *j);
    EXPECT_EQ((*j)->Rune, U'j');

    std::optional<Result<Event>> got;
    std::thread waiter([&] { got = s->PollEvent(); });
    while (d->reads() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s->Close());
    EXPECT_FALSE(d->restoredInRead) << "the terminal was put back while a read was under way";
    size_t reads = d->reads();
    waiter.join();
    ASSERT_TRUE(got && !*got);
    EXPECT_TRUE(got->error().is(Errc::eof));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(d->reads(), reads) << "a read after the close";
}

// A device whose read waits until it is woken, however long it was given.
struct wakeOnlyTTY : fakeTTY {
    std::condition_variable cv;
    bool woken = false;
    int waiting = 0;
    Result<size_t> ReadTimeout(std::span<char>, int) override {
        std::unique_lock lk(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [&] { return woken; });
        woken = false;
        return 0;
    }
    void WakeReader() override {
        std::lock_guard lk(mu);
        woken = true;
        cv.notify_all();
    }
};

// An event that does not come from the device (a resize) ends a wait under way in its read.
TEST_F(TermScreen, AResizeEndsAWaitInTheDevicesRead) {
    auto d = std::make_shared<wakeOnlyTTY>();
    auto s = open(80, 24, colours(), false, d);
    ASSERT_TRUE(s);
    std::promise<Result<Event>> got;
    std::thread waiter([&] { got.set_value(s->PollEvent()); });
    {
        std::unique_lock lk(d->mu);
        d->cv.wait(lk, [&] { return d->waiting > 0; });
    }
    d->setSize(100, 30);
    d->resized.post();
    auto f = got.get_future();
    bool came = f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(came) << "the wait in the read was not ended";
    if (!came) (void)s->Close(); // so that the wait ends after all
    waiter.join();
    auto e = f.get();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event{.Resize = true});
}

// Between Suspend and Resume the program run has the keys: a wait under way stops reading and
// waits, and takes the key typed meanwhile once the keys are back.
TEST_F(TermScreen, ASuspendedScreenReadsNoKeysUntilResumed) {
    auto s = open(80, 24);
    ASSERT_TRUE(s);
    std::optional<Result<Event>> got;
    // The notice of Resume (the size is read again) may come first.
    std::thread waiter([&] {
        do got = s->PollEvent();
        while (*got && (*got)->Resize);
    });
    while (dev->reads() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s->Suspend());
    size_t reads = dev->reads();
    dev->add(std::string("k"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dev->reads(), reads);
    EXPECT_FALSE(s->Pending());
    ASSERT_TRUE(s->Resume());
    waiter.join();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->Rune, U'k');
}

TEST_F(TermScreen, CloseRunsOnceAndKeepsItsResult) {
    auto s = open(10, 2);
    ASSERT_TRUE(s);
    s->ShowCursor(0, 0, CursorInsert);
    flush(*s);
    dev->restoreResult = fail(Errc::other, "restore failed");
    auto a = s->Close();
    auto b = s->Close();
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().text(), "restore failed");
    EXPECT_EQ(b.error().text(), "restore failed");
    EXPECT_EQ(dev->restores, 1);
    EXPECT_EQ(dev->takeWrites(), (std::vector<std::string>{sgr0 + "\033[0 q" + cnorm +
                                                           "\033[?1l\033>\033[?2004l\033[?1049l"}));
    auto f = s->Flush();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "the screen is closed");
    auto p = s->PollEvent();
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(Errc::eof));
    s->SetCell(1, 1, Cell{.R = 'x'}); // the buffers still work
    EXPECT_EQ(s->Size(), std::pair(10, 2));
    EXPECT_TRUE(s->ReadAhead());
}

TEST_F(TermScreen, SizeFallbacksAndAFailedOpeningWrite) {
    dev->sizeOK = false;
    auto s = newScreen(dev, ANSI(), colours(), true, false);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->Size(), std::pair(80, 24));
    Terminfo t = ANSI();
    t.Numbers["cols"] = 132;
    t.Numbers["lines"] = 43;
    auto d = std::make_shared<fakeTTY>();
    d->setSize(0, 10);
    auto u = newScreen(d, t, colours(), true, false);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)->Size(), std::pair(132, 43));

    auto w = std::make_shared<fakeTTY>();
    w->writeFails = true;
    auto f = newScreen(w, ANSI(), colours(), true, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "write failed");
    EXPECT_EQ(w->restores, 1);
    EXPECT_EQ(w->writes.size(), 1u);
}

} // namespace
} // namespace fendral::term
