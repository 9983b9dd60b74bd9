/*
 * Drives the pump and the editor from a fake screen to check which of them gets each event, when
 * the interrupt signal closes and how the reader task ends. Most tests push events into a blocking
 * screen, start a pump as for a shell command, take keys through commandKey, call finish and read
 * the rest through the editor's pollEvent. Since the reader runs on its own task, a test waits for
 * a visible effect where the order matters. The last test covers the translation of screen events
 * into key codes alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/pump.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;
using namespace std::chrono_literals;

// Every wait in these tests is bounded: a fault shows as a failure, never as a hang.
constexpr auto bound = 60s;

// A screen whose PollEvent blocks until the test pushes an event or closes it. It notes a
// second poll that starts while one is still blocked.
class blockingScreen : public scr::Screen {
  public:
    explicit blockingScreen(bool ahead) : ahead_(ahead) {}

    void push(Result<scr::Event> e) {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(e));
        cond_.notify_all();
    }
    void key(char32_t r) { push(scr::Event{.key = scr::KeyRune, .Rune = r}); }
    void ctrl(char32_t r) { push(scr::Event{.key = scr::KeyRune, .Rune = r, .mod = scr::ModCtrl}); }
    // Events already queued are still delivered after this; only then does PollEvent report end of
    // file.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cond_.notify_all();
    }
    int polls() {
        std::lock_guard lock(mu_);
        return polls_;
    }
    bool overlapped() {
        std::lock_guard lock(mu_);
        return overlapped_;
    }

    Result<scr::Event> PollEvent() override {
        std::unique_lock lock(mu_);
        ++polls_;
        // Waiting on cond_ releases mu_, so a second caller can get in here while the first is
        // blocked, and inside_ then reaches 2.
        if (++inside_ > 1) overlapped_ = true;
        // Lowers the count on every way out. It is declared after lock and so destroyed before it,
        // which keeps the decrement under mu_.
        struct leave {
            int& n;
            ~leave() { --n; }
        } l{inside_};
        if (!cond_.wait_for(lock, bound, [&] { return !queue_.empty() || closed_; }))
            return fendral::fail(fendral::Errc::other, "test screen: no event came");
        if (queue_.empty()) return std::unexpected(fendral::eofError());
        auto e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }
    bool ReadAhead() override { return ahead_; }
    scr::Caps GetCaps() override { return {}; }
    Status Flush() override { return {}; }
    void SetCell(int, int, scr::Cell) override {}
    void ShowCursor(int, int, scr::Cursor) override {}
    std::pair<int, int> Size() override { return {80, 24}; }

  private:
    bool ahead_;
    std::mutex mu_;
    std::condition_variable cond_;
    std::deque<Result<scr::Event>> queue_;
    bool closed_ = false;
    int polls_ = 0, inside_ = 0;
    bool overlapped_ = false;
};

template <class F> bool eventually(F f) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct PumpTest : ::testing::Test {
    blockingScreen screen{true};
    memFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    // Destroying the pump joins its reader, so the screen is closed before the editor is reset; in
    // the other order a blocked poll would hold up the join until its time ran out.
    void TearDown() override {
        EXPECT_FALSE(screen.overlapped());
        screen.close(); // lets a reader blocked in PollEvent end
        e.reset();
    }
    // Uses EXPECT since ASSERT needs a function returning void; an error gives -1, which then
    // fails the caller's comparison as well.
    Code next() {
        auto ev = e->pollEvent();
        EXPECT_TRUE(ev.has_value());
        return ev ? ev->Key : -1;
    }
    bool readerEnded(keyPump& p) {
        return eventually([&] {
            std::lock_guard lock(p.mu);
            return !p.running;
        });
    }
};

constexpr Code CtrlC = scr::Ctrl('c');

// Nothing calls commandKey here, so only an eager reader gets as far as the Ctrl+C. The wait for
// the signal must come before finish: once done is set, the same key would close nothing.
TEST_F(PumpTest, CtrlCInterruptsACommandThatReadsNothingAndStaysQueued) {
    auto p = e->startPump();
    EXPECT_TRUE(p->eager);
    auto sig = p->interruptSignal();
    screen.key('a');
    screen.ctrl('c');
    screen.key('b');
    ASSERT_TRUE(eventually([&] { return sig->Closed(); }));
    p->finish();
    // Everything typed during the command reaches the editor in order, the Ctrl+C included.
    EXPECT_EQ(next(), 'a');
    EXPECT_EQ(next(), CtrlC);
    EXPECT_EQ(next(), 'b');
}

TEST_F(PumpTest, CtrlCAfterFinishInterruptsNothingAndTheNextCommandGetsANewSignal) {
    auto p = e->startPump();
    auto first = p->interruptSignal();
    p->finish();
    screen.ctrl('c');
    EXPECT_EQ(next(), CtrlC);
    EXPECT_FALSE(first->Closed());
    // A reader that ended before its first poll lets the editor drop the pump: the next
    // command may get a new one, so the test must use what startPump returns.
    p = e->startPump();
    auto second = p->interruptSignal();
    EXPECT_NE(first, second);
    screen.ctrl('c');
    screen.ctrl('c');
    ASSERT_TRUE(eventually([&] { return second->Closed(); }));
    EXPECT_EQ(p->commandKey(), CtrlC);
    EXPECT_EQ(p->commandKey(), CtrlC);
    EXPECT_FALSE(first->Closed());
    p->finish();
}

TEST_F(PumpTest, CommandKeysSkipResizeAndMouseAndEndWithTheCommand) {
    auto p = e->startPump();
    screen.key('x');
    screen.push(scr::Event{.Resize = true});
    screen.push(scr::Event{.key = scr::KeyMouse, .X = 1});
    // Alt+y becomes two queued events, Escape and then y, which is why the three calls below
    // return x, Escape and y.
    screen.push(scr::Event{.key = scr::KeyRune, .Rune = 'y', .mod = scr::ModAlt});
    EXPECT_EQ(p->commandKey(), 'x');
    EXPECT_EQ(p->commandKey(), scr::KindCode(scr::KeyEscape));
    EXPECT_EQ(p->commandKey(), 'y');
    screen.push(scr::Event{.Resize = true});
    screen.key('z');
    // Wait until both are queued, then end the command: the resize is left for the editor.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(p->mu);
        return p->events.size() == 2;
    }));
    p->finish();
    // done is tested before the queue, so the call returns nothing although two events are
    // waiting. Had it run before finish, it would have dropped the resize and returned z.
    EXPECT_EQ(p->commandKey(), std::nullopt);
    auto ev = e->pollEvent();
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->Resize);
    EXPECT_EQ(next(), 'z');
}

TEST(PumpNotEager, ReadsOnlyWhileSomeoneWaits) {
    blockingScreen screen{false};
    memFiles files;
    auto e = New(screen, files, nullptr);
    auto p = e->startPump();
    EXPECT_FALSE(p->eager);
    screen.ctrl('c');
    screen.key('z');
    // The reader stops after this key because the queue is no longer empty, and it closes the
    // signal before it queues the key, so the check below needs no wait.
    EXPECT_EQ(p->commandKey(), CtrlC);
    EXPECT_TRUE(p->interruptSignal()->Closed());
    // One poll for the one key asked for: 'z' stays in the screen until someone waits.
    EXPECT_EQ(screen.polls(), 1);
    p->finish();
    auto ev = e->pollEvent();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Key, 'z');
    EXPECT_EQ(screen.polls(), 2);
    EXPECT_FALSE(screen.overlapped());
    screen.close();
}

TEST(PumpNotEager, AScreenWithoutReadAheadIsNotEager) {
    scriptScreen screen;
    memFiles files;
    auto e = New(screen, files, nullptr);
    auto p = e->startPump();
    EXPECT_FALSE(p->eager);
    p->finish();
    screen.key('k');
    auto ev = e->pollEvent();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Key, 'k');
}

TEST_F(PumpTest, AScreenFailureEndsTheCommandsInputAndThenTheEditor) {
    auto p = e->startPump();
    screen.key('a');
    screen.push(fendral::fail(fendral::Errc::other, "console gone"));
    EXPECT_EQ(p->commandKey(), 'a');
    EXPECT_EQ(p->commandKey(), std::nullopt);
    p->finish();
    // commandKey leaves the error at the front of the queue, and reading it through the editor
    // does not use it up either, so both rounds see the same error.
    for (int i = 0; i < 2; ++i) {
        auto ev = e->pollEvent();
        ASSERT_FALSE(ev);
        EXPECT_EQ(ev.error().message(), "console gone");
    }
    // No new reader starts behind the error, and Run ends with it.
    e->startPump();
    {
        std::lock_guard lock(p->mu);
        EXPECT_FALSE(p->running);
    }
    p->finish();
    auto r = e->Run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "console gone");
    // One poll brought the a and one the error; neither the second startPump nor Run asked the
    // screen again.
    EXPECT_EQ(screen.polls(), 2);
}

TEST_F(PumpTest, TheEditorReadsTheScreenItselfOnceTheReaderHasEnded) {
    auto p = e->startPump();
    p->finish();
    screen.key('k'); // the eager reader was blocked in its poll; it ends after this key
    EXPECT_EQ(next(), 'k');
    // The wait matters: while the reader could still be in PollEvent, a direct read by the editor
    // would overlap it. After it the editor's own poll gets m and the pump is dropped.
    ASSERT_TRUE(readerEnded(*p));
    screen.key('m');
    EXPECT_EQ(next(), 'm');
    EXPECT_EQ(e->pump, nullptr);
    // A later command makes a new pump.
    auto q = e->startPump();
    EXPECT_NE(q, nullptr);
    screen.key('n');
    EXPECT_EQ(q->commandKey(), 'n');
    q->finish();
}

TEST_F(PumpTest, ManyCommandsKeepEveryKeyInOrder) {
    std::vector<Code> got, sent;
    for (int c = 0; c < 40; ++c) {
        auto p = e->startPump();
        for (int i = 0; i < 5; ++i) {
            // Each round sends five letters starting one further on: abcde, then bcdef, wrapping
            // from z to a. Two go to the command and three to the editor, so a key lost or swapped
            // at a handover shows in the final comparison.
            Code k = 'a' + (c + i) % 26;
            sent.push_back(k);
            screen.key(char32_t(k));
        }
        // The command reads two keys; the rest are typed ahead for the editor.
        got.push_back(*p->commandKey());
        got.push_back(*p->commandKey());
        p->finish();
        for (int i = 0; i < 3; ++i) got.push_back(next());
    }
    EXPECT_EQ(got, sent);
}

TEST_F(PumpTest, ACommandReaderOnAnotherTaskGetsItsKeys) {
    auto p = e->startPump();
    std::mutex keysMu;
    std::vector<Code> keys;
    std::jthread reader([&] {
        while (auto k = p->commandKey()) {
            std::lock_guard lock(keysMu);
            keys.push_back(*k);
        }
    });
    screen.key('1');
    screen.key('2');
    // Both keys handed over and the reader waiting for a third.
    bool delivered = eventually([&] {
        // wanting above zero with an empty queue means that the reader is waiting inside
        // commandKey. The result is kept and checked after finish and join: leaving the test
        // earlier would make the jthread's destructor join a reader that nobody wakes.
        std::scoped_lock lock(keysMu, p->mu);
        return keys.size() >= 2 && p->events.empty() && p->wanting > 0;
    });
    p->finish(); // wakes the waiting reader, which sees the end of its input
    reader.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(keys, (std::vector<Code>{'1', '2'}));
}

struct translateCase {
    const char* name;
    scr::Event ev;
    std::vector<Code> codes;
};

TEST(EventsOf, KeyTranslationTable) {
    using namespace scr;
    // Shift is dropped, a letter under Ctrl is folded to lower case and marked with CtrlBit, and
    // Alt puts an Escape in front of what the key gives without it. Events that stand for no key
    // give an empty list.
    const translateCase cases[] = {
        {"character", {.key = KeyRune, .Rune = 'a'}, {'a'}},
        {"Shift is not kept", {.key = KeyRune, .Rune = 'A', .mod = ModShift}, {'A'}},
        {"Ctrl+letter", {.key = KeyRune, .Rune = 'c', .mod = ModCtrl}, {CtrlBit | 'c'}},
        {"Ctrl+Shift+letter",
         {.key = KeyRune, .Rune = 'c', .mod = ModCtrl | ModShift},
         {CtrlBit | 'c'}},
        {"Ctrl+upper-case letter", {.key = KeyRune, .Rune = 'H', .mod = ModCtrl}, {CtrlBit | 'h'}},
        {"Ctrl+?", {.key = KeyRune, .Rune = '?', .mod = ModCtrl}, {KindCode(KeyBackspace)}},
        {"Ctrl+[", {.key = KeyRune, .Rune = '[', .mod = ModCtrl}, {KindCode(KeyEscape)}},
        {"Ctrl+^", {.key = KeyRune, .Rune = '^', .mod = ModCtrl}, {CtrlBit | '^'}},
        {"Enter", {.key = KeyEnter}, {KindCode(KeyEnter)}},
        {"Ctrl+Enter", {.key = KeyEnter, .mod = ModCtrl}, {CtrlBit | 'j'}},
        {"Backspace", {.key = KeyBackspace}, {KindCode(KeyBackspace)}},
        {"Tab", {.key = KeyTab}, {KindCode(KeyTab)}},
        {"Ctrl+Up", {.key = KeyUp, .mod = ModCtrl}, {KindCode(KeyUp) | CtrlBit}},
        {"F12", {.key = KeyF12}, {KindCode(KeyF12)}},
        {"Alt+x", {.key = KeyRune, .Rune = 'x', .mod = ModAlt}, {KindCode(KeyEscape), 'x'}},
        {"Alt+Ctrl+c",
         {.key = KeyRune, .Rune = 'c', .mod = ModAlt | ModCtrl},
         {KindCode(KeyEscape), CtrlBit | 'c'}},
        {"Alt+PgDn",
         {.key = KeyPageDown, .mod = ModAlt},
         {KindCode(KeyEscape), KindCode(KeyPageDown)}},
        {"a lone Alt tap", {.key = KeyAltTap}, {}},
        {"no key", {.key = KeyNone}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Code> codes;
        for (const event& ev : eventsOf(c.ev)) {
            EXPECT_FALSE(ev.Resize);
            EXPECT_FALSE(ev.mouse);
            codes.push_back(ev.Key);
        }
        EXPECT_EQ(codes, c.codes);
    }
    auto resize = eventsOf(Event{.Resize = true});
    ASSERT_EQ(resize.size(), 1u);
    EXPECT_TRUE(resize[0].Resize);
    // A mouse event is passed on whole, so it is compared with the original, position included.
    Event click{.key = KeyMouse, .Mouse = MouseWheelDown, .X = 4, .Y = 2};
    auto mouse = eventsOf(click);
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0].mouse, click);
}

} // namespace
} // namespace quillo
