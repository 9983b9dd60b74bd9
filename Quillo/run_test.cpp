#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;

struct RunTest : ::testing::Test {
    scriptScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    // A named buffer with a change that is not written.
    void modified() {
        files.files["f.txt"] = "a\r\nb\r\n";
        ASSERT_TRUE(e->Open("f.txt"));
        e->history.stepTaken = false;
        e->setLine(0, Line(U"changed"));
    }
};

TEST_F(RunTest, KeyTakesTheQueueFirstAndRecordsEveryKey) {
    e->keys.queue = {'x', scr::KindCode(scr::KeyEnter)};
    screen.key('s');
    EXPECT_EQ(e->key(), 'x');
    EXPECT_EQ(e->key(), scr::KindCode(scr::KeyEnter));
    EXPECT_EQ(screen.polls, 0);
    EXPECT_EQ(e->key(), 's');
    EXPECT_EQ(e->keys.command, (std::vector<Code>{'x', scr::KindCode(scr::KeyEnter), 's'}));
}

TEST_F(RunTest, KeyWaitsPastResizeMouseAndEmptyEvents) {
    screen.events.push_back(scr::Event{.Resize = true});
    screen.events.push_back(scr::Event{.key = scr::KeyMouse, .X = 1, .Y = 1});
    screen.events.push_back(scr::Event{.key = scr::KeyAltTap});
    screen.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'q', .mod = scr::ModAlt});
    EXPECT_EQ(e->key(), scr::KindCode(scr::KeyEscape));
    EXPECT_EQ(screen.polls, 4);
    // The second code of the Alt key was kept, not read again.
    EXPECT_EQ(e->key(), 'q');
    EXPECT_EQ(screen.polls, 4);
    EXPECT_EQ(e->keys.command.size(), 2u);
}

// Keys that have already arrived are handled without a frame between them; the screen is
// drawn once they run out.
TEST(RunPaste, WaitingKeysAreTakenWithoutDrawing) {
    struct pendingScreen : scriptScreen {
        bool Pending() override { return !events.empty(); }
    };
    auto typed = [](scriptScreen& screen) {
        memFiles files;
        auto e = New(screen, files, nullptr);
        for (char32_t c : std::u32string(U"ione\rtwo\x1b")) {
            if (c == '\r')
                screen.events.push_back(scr::Event{.key = scr::KeyEnter});
            else if (c == 0x1b)
                screen.events.push_back(scr::Event{.key = scr::KeyEscape});
            else
                screen.key(c);
        }
        EXPECT_FALSE(e->Run());
        EXPECT_EQ(joinLines(e->buf.lines), "one\ntwo\n");
        EXPECT_EQ(screen.row(1).substr(0, 4), "two ");
        return screen.flushes;
    };
    scriptScreen plain;
    pendingScreen pasted;
    EXPECT_GE(typed(plain), 9);
    EXPECT_EQ(typed(pasted), 1);
}

TEST_F(RunTest, KeyMouseClearsItsFlagOnEveryWayOut) {
    screen.key('k');
    EXPECT_EQ(e->keyMouse(), 'k');
    EXPECT_FALSE(e->mouseOK);
    screen.end = Error(fendral::Errc::other, "gone");
    EXPECT_THROW(e->keyMouse(), errInput);
    EXPECT_FALSE(e->mouseOK);
}

TEST_F(RunTest, AFailedKeyReadEndsRunWithTheErrorAndForcesARecoveryCopy) {
    modified();
    screen.key('i');
    screen.key('x');
    screen.end = Error(fendral::Errc::other, "the console went away");
    e->recovery.saved = std::chrono::steady_clock::now() + std::chrono::hours(1);
    auto s = e->Run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the console went away");
    ASSERT_EQ(files.copies.count("f.txt"), 1u);
    EXPECT_EQ(files.copies["f.txt"], "xchanged\r\nb\r\n"); // the x typed before the failure
    EXPECT_EQ(files.removes, 0);
    EXPECT_EQ(e->recovery.gen, e->history.gen);
}

// A screen that can wait for an event with a time-out: the first timed waits time out (after
// really waiting), later ones take the next event.
struct timedScreen : scriptScreen {
    int timeouts = 1;
    std::vector<int> waits;
    bool CanPollFor() override { return true; }
    Result<std::optional<scr::Event>> PollEventFor(int ms) override {
        waits.push_back(ms);
        if (timeouts > 0) {
            --timeouts;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return std::nullopt;
        }
        auto ev = PollEvent();
        if (!ev) return std::unexpected(ev.error());
        return *ev;
    }
};

// A change held back by the one-second pacing is copied once the second has passed while the
// editor waits for a key, not only after the next command.
TEST(RunPacing, TheHeldBackCopyIsMadeWhileWaitingForAKey) {
    timedScreen screen;
    memRecoveryFiles files;
    auto e = New(screen, files, nullptr);
    files.files["f.txt"] = "a\n";
    ASSERT_TRUE(e->Open("f.txt"));
    e->history.stepTaken = false;
    e->setLine(0, Line(U"changed"));
    e->recovery.saved = std::chrono::steady_clock::now() - std::chrono::milliseconds(900);
    for (char32_t k : U":q!") screen.key(k);
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    ASSERT_TRUE(e->Run());
    ASSERT_FALSE(screen.waits.empty());
    EXPECT_GT(screen.waits[0], 0);
    EXPECT_LE(screen.waits[0], 1000);
    EXPECT_EQ(files.saves, 1);
    EXPECT_EQ(files.removes, 1); // :q! still removes it
    // Nothing waits once the copy holds the text.
    EXPECT_EQ(screen.waits.size(), 1u);
}

// One insert is one undo step: keys typed after a copy was made within it still reach the next
// copy, the one forced by a failed key read included.
TEST(RunPacing, KeysTypedLaterInTheSameInsertAreCopiedToo) {
    timedScreen screen;
    memRecoveryFiles files;
    auto e = New(screen, files, nullptr);
    files.files["f.txt"] = "a\n";
    ASSERT_TRUE(e->Open("f.txt"));
    // No copy is due while the text is unchanged: the first timed wait, the one that times out
    // and makes a copy, is the one after x.
    for (char32_t k : std::u32string_view(U"ixy")) screen.key(k);
    screen.end = Error(fendral::Errc::other, "the console went away");
    ASSERT_FALSE(e->Run());
    EXPECT_EQ(files.saves, 2);
    EXPECT_EQ(files.copies["f.txt"], "xya\n");
}

// A store that keeps the copy as lines and applies each change added to it, as loading the
// journal does.
struct journalFiles : memRecoveryFiles, RecoveryJournal {
    RecoveryJournal* Journal() override { return this; }
    std::vector<std::string> copy;
    std::vector<std::size_t> added; // lines written by each change added
    static std::vector<std::string> split(std::string_view data) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < data.size();) {
            std::size_t nl = data.find('\n', at);
            out.emplace_back(data.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    Status SaveRecovery(std::string_view name, std::string_view data) override {
        copy = split(data);
        return memRecoveryFiles::SaveRecovery(name, data);
    }
    Status AppendRecovery(std::string_view, std::uint64_t first, std::uint64_t deleted,
                          std::string_view data) override {
        if (first + deleted > copy.size())
            return fendral::fail(fendral::Errc::other, "past the end");
        auto lines = split(data);
        auto at = copy.begin() + std::ptrdiff_t(first);
        copy.erase(at, at + std::ptrdiff_t(deleted));
        copy.insert(copy.begin() + std::ptrdiff_t(first), lines.begin(), lines.end());
        added.push_back(lines.size());
        return {};
    }
};

// Each copy after the first adds only the lines around the change, and the copy with its
// changes applied is the text, through edits at both ends, in the middle, undo and redo.
TEST(RunJournal, EachCopyAddsWhatChangedAndReplaysToTheText) {
    scriptScreen screen;
    journalFiles files;
    auto e = New(screen, files, nullptr);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    files.files["f.txt"] = text;
    ASSERT_TRUE(e->Open("f.txt"));
    auto edit = [&](auto f) {
        e->history.stepTaken = false;
        f();
        e->history.stepTaken = false;
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    } steps[] = {
        {"set in the middle", [&] { edit([&] { e->setLine(10000, Line(U"middle")); }); }},
        {"set the first", [&] { edit([&] { e->setLine(0, Line(U"first")); }); }},
        {"delete the last", [&] { edit([&] { e->replaceLines(19999, 20000, {}); }); }},
        {"insert many",
         [&] { edit([&] { e->replaceLines(500, 500, std::vector<Line>(3000, Line(U"new"))); }); }},
        {"two changes in one step",
         [&] {
             edit([&] {
                 e->setLine(2, Line(U"two"));
                 e->setLine(40, Line(U"forty"));
             });
         }},
        {"undo", [&] { e->undoChange(1); }},
        {"undo more", [&] { e->undoChange(1); }},
        {"redo", [&] { e->redoChange(2); }},
    };
    for (auto& st : steps) {
        SCOPED_TRACE(st.name);
        st.run();
        e->saveRecovery(true);
        std::vector<std::string> want;
        for (auto& l : e->buf.lines) want.push_back(stringOf(l));
        EXPECT_EQ(files.copy, want);
    }
    EXPECT_EQ(files.saves, 1); // the rest were added changes
    ASSERT_EQ(files.added.size(), std::size(steps) - 1);
    for (std::size_t n : files.added) EXPECT_LE(n, 3000 + 2 * Seq<Line>::chunkMax);
    EXPECT_LE(files.added[0], 1u); // set the first: that line alone
}

// A store written from the editor's thread, slow enough that copies queue up behind it.
struct slowBackgroundFiles : journalFiles {
    std::atomic<int> calls{0};
    std::atomic<int> delay{30}; // ms
    bool WritesInBackground() const override { return true; }
    Status SaveRecovery(std::string_view name, std::string_view data) override {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return journalFiles::SaveRecovery(name, data);
    }
    Status AppendRecovery(std::string_view name, std::uint64_t first, std::uint64_t deleted,
                          std::string_view data) override {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return journalFiles::AppendRecovery(name, first, deleted, data);
    }
};

// Copies handed to the writing thread come out in order and whole; a forced copy is on disk
// when saveRecovery returns; removal drops what still waits, so nothing is written after it.
TEST(RunBackground, CopiesAreWrittenInOrderAndNoneOutlivesTheRemoval) {
    scriptScreen screen;
    slowBackgroundFiles files;
    auto e = New(screen, files, nullptr);
    files.files["f.txt"] = "a\nb\nc\n";
    ASSERT_TRUE(e->Open("f.txt"));
    auto change = [&](int i, const char32_t* text) {
        e->history.stepTaken = false;
        e->setLine(i, Line(text));
        e->recovery.saved = {}; // the pacing is not what is tested here
        e->saveRecovery(false);
    };
    change(0, U"A");
    change(1, U"B");
    change(2, U"C");
    e->saveRecovery(true);
    EXPECT_EQ(files.copy, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(files.saves, 1);
    EXPECT_EQ(files.added.size(), 2u);

    // Slow enough that the last two still wait while the first is written.
    files.delay = 300;
    int before = files.calls;
    change(0, U"x");
    change(1, U"y");
    change(2, U"z");
    e->removeRecovery();
    EXPECT_LE(files.calls - before, 1); // at most the one begun
    EXPECT_TRUE(files.copies.empty());
    int after = files.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(files.calls, after); // nothing was written after the removal
    EXPECT_TRUE(files.copies.empty());
    EXPECT_EQ(e->recovery.gen, 0);
}

// A copy the thread failed to write is reported at the next command, and the copy after it is
// whole: a change added to a copy that missed the one before would not fit.
TEST(RunBackground, AFailedCopyIsReportedAndTheNextIsWhole) {
    scriptScreen screen;
    struct failingFiles : slowBackgroundFiles {
        std::atomic<bool> failAppend{false};
        Status AppendRecovery(std::string_view name, std::uint64_t first, std::uint64_t deleted,
                              std::string_view data) override {
            if (failAppend) return fendral::fail(fendral::Errc::other, "no space left on device");
            return slowBackgroundFiles::AppendRecovery(name, first, deleted, data);
        }
    } files;
    auto e = New(screen, files, nullptr);
    files.files["f.txt"] = "a\nb\n";
    ASSERT_TRUE(e->Open("f.txt"));
    e->history.stepTaken = false;
    e->setLine(0, Line(U"one"));
    e->saveRecovery(true);
    ASSERT_EQ(files.saves, 1);
    files.failAppend = true;
    e->history.stepTaken = false;
    e->setLine(1, Line(U"two"));
    e->recovery.saved = {};
    e->saveRecovery(false);
    e->recoveryIdle();
    e->msg.text.clear();
    files.failAppend = false;
    e->history.stepTaken = false;
    e->setLine(0, Line(U"three"));
    e->recovery.saved = {};
    e->saveRecovery(false);
    EXPECT_EQ(e->msg.text, "Can't keep a recovery copy of the changes: no space left on device");
    EXPECT_TRUE(e->msg.error);
    e->saveRecovery(true);
    EXPECT_EQ(files.saves, 2);
    EXPECT_EQ(files.copy, (std::vector<std::string>{"three", "two"}));
}

TEST_F(RunTest, RunEndsNormallyAndRemovesTheCopy) {
    modified();
    e->saveRecovery(true);
    ASSERT_EQ(files.copies.size(), 1u);
    e->quit = true;
    EXPECT_TRUE(e->Run());
    EXPECT_TRUE(files.copies.empty());
    EXPECT_EQ(e->recovery.gen, 0);
}

TEST_F(RunTest, SaveRecoveryRules) {
    struct Case {
        const char* name;
        bool named, modify, block, recent, force;
        int saves;
    } cases[] = {
        {"modified, a second since the last copy", true, true, false, false, false, 1},
        {"within the second", true, true, false, true, false, 0},
        {"forced within the second", true, true, false, true, true, 1},
        {"not modified", true, false, false, false, true, 0},
        {"unnamed", false, true, false, false, true, 0},
        {"blocked by an old copy", true, true, true, false, true, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = memRecoveryFiles{};
        e = New(screen, files, nullptr);
        if (c.named) e->file.name = "n";
        if (c.modify) {
            e->history.stepTaken = false;
            e->setLine(0, Line(U"x"));
        }
        e->recovery.blocked = c.block;
        if (c.recent) e->recovery.saved = std::chrono::steady_clock::now() + std::chrono::hours(1);
        e->saveRecovery(c.force);
        EXPECT_EQ(files.saves, c.saves);
        if (c.saves == 1) {
            // The same generation is copied only once.
            e->saveRecovery(true);
            EXPECT_EQ(files.saves, 1);
            EXPECT_EQ(files.copies["n"], "x\n");
        }
    }
}

TEST_F(RunTest, SaveFailureIsShownAndTriedAgain) {
    modified();
    files.saveFailure = Error(fendral::Errc::permission, "permission denied");
    e->saveRecovery(true);
    EXPECT_EQ(e->msg.text, "Can't keep a recovery copy of the changes: permission denied");
    EXPECT_TRUE(e->msg.error);
    files.saveFailure.reset();
    e->saveRecovery(true);
    EXPECT_EQ(files.copies.count("f.txt"), 1u);
}

// A write that fails for the cause that fails the copy too (a full disk, a size limit): the
// status row shows the write's own error after :w, and the copy's failure after the next key.
TEST(RunMessages, AFailedWriteIsShownBeforeTheCopysFailure) {
    struct rowScreen : scriptScreen {
        std::vector<std::string> shown; // the status row at each flush
        Status Flush() override {
            shown.push_back(row(h - 1));
            return scriptScreen::Flush();
        }
    } screen;
    memRecoveryFiles files;
    files.files["f.txt"] = "a\nb\n";
    auto e = New(screen, files, nullptr);
    ASSERT_TRUE(e->Open("f.txt"));
    const Error full(fendral::Errc::other, "file too large");
    files.failures["f.txt"] = full;
    files.saveFailure = full;
    for (char32_t c : std::u32string(U"x:w")) screen.key(c);
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    screen.key('l');
    EXPECT_FALSE(e->Run());
    const std::string written = "E212: Can't open file for writing: f.txt: file too large",
                      copy = "Can't keep a recovery copy of the changes: file too large";
    auto at = [&](const std::string& text, std::size_t from) {
        for (std::size_t i = from; i < screen.shown.size(); ++i)
            if (screen.shown[i].starts_with(text)) return i;
        return screen.shown.size();
    };
    std::size_t w = at(written, 0);
    ASSERT_LT(w, screen.shown.size()) << "the write's error was never shown";
    EXPECT_LT(at(copy, w + 1), screen.shown.size()) << "the copy's failure was never told";
    EXPECT_EQ(files.files["f.txt"], "a\nb\n");
}

TEST_F(RunTest, AnOldCopyWarnsAndBlocks) {
    files.copies["f"] = "saved\n";
    files.files["f"] = "disk\n";
    ASSERT_TRUE(e->Open("f"));
    EXPECT_EQ(e->msg.text,
              "E325: ATTENTION: \"f\" has a recovery copy of changes not written; vi -r f "
              "gets them back");
    EXPECT_TRUE(e->msg.error);
    EXPECT_TRUE(e->recovery.blocked);
    e->history.stepTaken = false;
    e->setLine(0, Line(U"new"));
    e->saveRecovery(true);
    e->removeRecovery();
    EXPECT_EQ(files.copies["f"], "saved\n");
    EXPECT_EQ(files.saves + files.removes, 0);
}

TEST_F(RunTest, Recover) {
    files.files["f"] = "disk\n";
    files.copies["f"] = "one\r\ntwo\r\n";
    ASSERT_TRUE(e->Recover("f"));
    EXPECT_EQ(e->buf.lines.size(), 2u);
    EXPECT_EQ(e->buf.lines[1].str(), U"two");
    EXPECT_EQ(e->opt.fileFormat, "dos");
    EXPECT_TRUE(e->Modified());
    EXPECT_FALSE(e->recovery.blocked);
    EXPECT_TRUE(e->file.disk);
    EXPECT_EQ(e->msg.text,
              "Recovered \"f\": check the text, then :w writes it, or :q! gives it up");
    e->quit = true;
    ASSERT_TRUE(e->Run());
    EXPECT_TRUE(files.copies.empty());
}

TEST_F(RunTest, RecoverFailures) {
    files.files["f"] = "disk\n";
    auto s = e->Recover("f");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E305: No recovery file found for f");
    memFiles plain;
    auto e2 = New(screen, plain, nullptr);
    plain.files["f"] = "x\n";
    s = e2->Recover("f");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E305: No recovery file found for f: this editor keeps none");
    files.failures["g"] = Error(fendral::Errc::permission, "permission denied");
    s = e->Recover("g");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "open g: permission denied");
}

TEST(Signal, CloseWakesAWaiterAndStopEndsAWait) {
    Signal sig;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(sig.Wait(stop.get_token()));
    std::jthread t([&] { sig.Close(); });
    EXPECT_TRUE(sig.Wait(std::stop_source().get_token()));
    EXPECT_TRUE(sig.Closed());
}

TEST(Signal, AStopRequestedDuringTheWaitEndsIt) {
    Signal sig;
    std::stop_source stop;
    std::jthread t([&] { stop.request_stop(); });
    EXPECT_FALSE(sig.Wait(stop.get_token()));
    EXPECT_FALSE(sig.Closed());
}

TEST(EventsOf, Table) {
    EXPECT_EQ(eventsOf(scr::Event{.Resize = true}).size(), 1u);
    EXPECT_TRUE(eventsOf(scr::Event{.Resize = true})[0].Resize);
    auto m = eventsOf(scr::Event{.key = scr::KeyMouse, .Mouse = scr::MouseWheelUp, .X = 3});
    ASSERT_EQ(m.size(), 1u);
    ASSERT_TRUE(m[0].mouse);
    EXPECT_EQ(m[0].mouse->X, 3);
    EXPECT_TRUE(eventsOf(scr::Event{.key = scr::KeyAltTap}).empty());
    auto k = eventsOf(scr::Event{.key = scr::KeyRune, .Rune = 'h', .mod = scr::ModCtrl});
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].Key, scr::CtrlBit | 'h');
}

} // namespace
} // namespace quillo
