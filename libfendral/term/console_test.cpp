#include "libfendral/term/console.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fendral::term {
namespace {

using namespace fendral::screen;

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%#x", v);
    return b;
}

// A scripted console: handles 1 and 2 are the standard streams, 11 and 12 the consoles opened
// by name. Every mode and code-page call is logged in order.
struct fakeConsole : consoleAPI {
    std::vector<std::string> log;
    std::map<handle, std::uint32_t> modes{{1, 0x1f7}, {2, 0x3}};
    std::set<std::pair<handle, std::uint32_t>> refuse; // SetConsoleMode(h, m) fails
    bool haveConsole = true;
    int opened = 0;
    std::uint32_t cp = 437;
    bool cpReadable = true;
    window win{0, 0, 79, 24};
    bool winReadable = true;
    // Each step of ReadKeys: a batch of records, or nothing for a time-out.
    std::deque<std::optional<std::vector<inputRecord>>> input;
    std::vector<int> waits;
    size_t writeChunk = 1 << 20;
    std::string written;

    std::string name(handle h) {
        switch (h) {
        case 1:
            return "in";
        case 2:
            return "out";
        case 11:
            return "conin";
        case 12:
            return "conout";
        }
        return std::to_string(h);
    }
    handle StdHandle(int which) override { return which == 0 ? 1 : 2; }
    Result<std::uint32_t> GetConsoleMode(handle h) override {
        auto it = modes.find(h);
        if (it == modes.end()) return fail(Errc::invalid, "the handle is invalid");
        return it->second;
    }
    Status SetConsoleMode(handle h, std::uint32_t m) override {
        log.push_back("mode " + name(h) + " " + hex(m));
        if (!modes.contains(h) || refuse.contains({h, m}))
            return fail(Errc::invalid, "the parameter is incorrect");
        modes[h] = m;
        return {};
    }
    std::uint32_t GetConsoleOutputCP() override { return cpReadable ? cp : 0; }
    Status SetConsoleOutputCP(std::uint32_t c) override {
        log.push_back("cp " + std::to_string(c));
        if (c == 0) return fail(Errc::invalid, "the parameter is incorrect");
        cp = c;
        return {};
    }
    Result<window> GetConsoleScreenBufferInfo(handle) override {
        if (!winReadable) return fail(Errc::invalid, "the handle is invalid");
        return win;
    }
    Result<handle> OpenConsole(std::string_view n) override {
        if (!haveConsole) return fail(Errc::notExist, "the system cannot find the file specified");
        opened++;
        handle h = n == "CONIN$" ? 11 : 12;
        modes.try_emplace(h, h == 11 ? 0x1f7 : 0x3);
        return h;
    }
    Result<size_t> WriteFile(handle, std::string_view d) override {
        size_t n = std::min(d.size(), writeChunk);
        written.append(d.substr(0, n));
        return n;
    }
    Result<bool> WaitForSingleObject(handle, int ms) override {
        waits.push_back(ms);
        if (input.empty()) return fail(Errc::other, "script ended");
        return input.front().has_value();
    }
    Result<size_t> ReadConsoleInputW(handle, std::span<inputRecord> recs) override {
        auto batch = *input.front();
        input.pop_front();
        size_t n = std::min(batch.size(), recs.size());
        std::copy_n(batch.begin(), n, recs.begin());
        if (n < batch.size()) input.push_front(std::vector(batch.begin() + long(n), batch.end()));
        return n;
    }
    void timeout() { input.push_back(std::nullopt); }
    void records(std::vector<inputRecord> r) { input.push_back(std::move(r)); }
};

inputRecord keyRec(std::uint16_t vk, std::uint16_t ch, std::uint16_t repeat = 1, bool down = true,
                   std::uint32_t state = 0) {
    return recordOf(keyRecord{.down = down, .repeat = repeat, .vk = vk, .ch = ch, .state = state});
}
inputRecord sizeRec() {
    inputRecord r;
    r.eventType = windowBufferSizeEvent;
    return r;
}

struct ConsoleDevice : ::testing::Test {
    std::shared_ptr<fakeConsole> api = std::make_shared<fakeConsole>();
    std::shared_ptr<winTTY> open(bool mouse) {
        auto t = openTTY(api, mouse);
        EXPECT_TRUE(t.has_value()) << t.error().text();
        return t ? *t : nullptr;
    }
};

TEST_F(ConsoleDevice, RawModesAndCodePageSetAndPutBackInOrder) {
    auto t = open(true);
    ASSERT_TRUE(t);
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x98", "mode out 0xf", "cp 65001"}));
    EXPECT_EQ(t->lastCols, 80);
    EXPECT_EQ(t->lastRow, 25);
    api->log.clear();
    ASSERT_TRUE(t->pause());
    ASSERT_TRUE(t->resume());
    ASSERT_TRUE(t->Restore());
    ASSERT_TRUE(t->Restore()); // each restore writes the found state again
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x1f7", "cp 437", "mode out 0x3",
                                                  "mode in 0x98", "cp 65001", "mode out 0xf",
                                                  "cp 437", "mode in 0x1f7", "mode out 0x3",
                                                  "cp 437", "mode in 0x1f7", "mode out 0x3"}));

    auto k = open(false);
    ASSERT_TRUE(k);
    EXPECT_EQ(api->modes[1], 0x88u);
}

TEST_F(ConsoleDevice, UnreadableCodePageIsLeftAloneOnPauseButRestoredAsZero) {
    api->cpReadable = false;
    auto t = open(false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->outCP, 0u);
    api->log.clear();
    ASSERT_TRUE(t->pause());
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x1f7", "mode out 0x3"}));
    api->log.clear();
    EXPECT_TRUE(t->Restore()); // the failing code page is ignored
    EXPECT_EQ(api->log, (std::vector<std::string>{"cp 0", "mode in 0x1f7", "mode out 0x3"}));
}

TEST_F(ConsoleDevice, RedirectedStreamsUseConsolesOpenedOncePerProcess) {
    api->modes.erase(1);
    api->modes.erase(2);
    auto a = open(true);
    auto b = open(false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->in, 11);
    EXPECT_EQ(a->out, 12);
    EXPECT_EQ(b->in, 11);
    EXPECT_EQ(api->opened, 2); // CONIN$ and CONOUT$, once each
}

TEST_F(ConsoleDevice, OpenFailures) {
    struct tc {
        const char* name;
        std::function<void(fakeConsole&)> setup;
        std::string msg;
        std::vector<std::string> log;
    };
    // clang-format off
    std::vector<tc> cases = {
        {"no console for input",
         [](fakeConsole& f) { f.modes.erase(1); f.haveConsole = false; }, "standard input is not a console, and there is none", {}},
        {"no console for output",
         [](fakeConsole& f) { f.modes.erase(2); f.haveConsole = false; }, "standard output is not a console, and there is none", {}},
        {"raw input refused",
         [](fakeConsole& f) { f.refuse.insert({1, 0x98}); }, "the parameter is incorrect", {"mode in 0x98"}},
        {"no VT mode",
         [](fakeConsole& f) { f.refuse.insert({2, 0xf}); }, "this console has no VT mode: the editors need Windows 10 or later", {"mode in 0x98", "mode out 0xf", "mode in 0x1f7"}},
    };
    // clang-format on
    for (auto& c : cases) {
        auto f = std::make_shared<fakeConsole>();
        c.setup(*f);
        auto t = openTTY(f, true);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error().text(), c.msg) << c.name;
        EXPECT_EQ(f->log, c.log) << c.name;
    }
}

TEST_F(ConsoleDevice, ReadKeysRepeatsAndTranslatesRecordsInBatches) {
    auto t = open(true);
    ASSERT_TRUE(t);
    api->win = {10, 5, 89, 29}; // scrolled window: mouse positions become window-relative
    std::vector<inputRecord> batch;
    for (int i = 0; i < 20; i++) batch.push_back(keyRec('A', 'a'));
    batch[0] = keyRec('X', 'x', 3);
    batch[1] = keyRec('X', 'x', 1, false); // key up: nothing
    batch[2] = recordOf(mouseRecord{.x = 15, .y = 7, .buttons = 1});
    inputRecord focus;
    focus.eventType = 0x10;
    batch[3] = focus;
    api->records(batch);
    auto first = t->ReadKeys(25);
    ASSERT_TRUE(first);
    std::vector<Event> want(3, Event{.key = KeyRune, .Rune = 'x'});
    want.push_back(Event{.key = KeyMouse, .Mouse = MousePress, .X = 5, .Y = 2});
    for (int i = 0; i < 12; i++) want.push_back(Event{.key = KeyRune, .Rune = 'a'});
    EXPECT_EQ(*first, want); // 16 records at most per read
    auto second = t->ReadKeys(25);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 4u);
    EXPECT_EQ(api->waits, (std::vector<int>{25, 25}));

    auto err = t->ReadKeys(25); // a failing wait is returned
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "script ended");
    EXPECT_EQ(t->ReadTimeout({}, 25).error().text(), "the Windows console reads keys, not bytes");
}

TEST_F(ConsoleDevice, SizeChangesPostOneSignalUntilTaken) {
    auto t = open(true);
    ASSERT_TRUE(t);
    api->timeout();
    auto none = t->ReadKeys(25);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(t->Resized().tryTake()); // same size: no signal

    // Back and forth twice, seen through a size record and idle waits, before anyone looks.
    api->win = {0, 0, 99, 29};
    api->records({sizeRec()});
    api->timeout();
    api->win = {0, 0, 79, 24};
    api->timeout();
    api->win = {0, 0, 99, 29};
    api->records({sizeRec(), keyRec('A', 'a')});
    for (int i = 0; i < 4; i++) ASSERT_TRUE(t->ReadKeys(25));
    EXPECT_TRUE(t->Resized().tryTake());
    EXPECT_FALSE(t->Resized().tryTake());
    auto sz = t->Size();
    ASSERT_TRUE(sz);
    EXPECT_EQ(sz->cols, 100);
    EXPECT_EQ(sz->rows, 30);

    api->winReadable = false; // an unreadable size changes nothing
    api->timeout();
    ASSERT_TRUE(t->ReadKeys(25));
    EXPECT_FALSE(t->Resized().tryTake());
    EXPECT_FALSE(t->Size());
}

TEST_F(ConsoleDevice, WritesAreCompletedAcrossShortWrites) {
    auto t = open(true);
    ASSERT_TRUE(t);
    api->writeChunk = 3;
    auto n = t->Write("a frame of text");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 15u);
    EXPECT_EQ(api->written, "a frame of text");
}

TEST(Notifier, WaitEndsOnSignalOrStop) {
    notifier n;
    n.post();
    n.post();
    std::stop_source ss;
    EXPECT_TRUE(n.wait(ss.get_token()));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ss.request_stop();
        n.wake();
    });
    EXPECT_FALSE(n.wait(ss.get_token()));
    stopper.join();
}

} // namespace
} // namespace fendral::term
