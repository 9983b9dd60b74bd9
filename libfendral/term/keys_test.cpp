#include "libfendral/term/keys.hpp"

#include <gtest/gtest.h>

#include "libfendral/term/faketty_testutil.hpp"

namespace fendral::term {
namespace {

using namespace fendral::screen;
using testing::fakeKeyTTY;
using testing::fakeTTY;

Event rune(char32_t r, Mod m = 0) {
    return Event{.key = KeyRune, .Rune = r, .mod = m};
}

std::vector<Code> readN(Keys& k, int n) {
    std::vector<Code> out;
    for (int i = 0; i < n; i++) {
        auto c = k.ReadKey();
        if (!c) {
            ADD_FAILURE() << c.error().text();
            break;
        }
        out.push_back(*c);
    }
    return out;
}

TEST(Keys, EventsBecomeCodesAndNonKeysAreSwallowed) {
    auto dev = std::make_shared<fakeKeyTTY>();
    Keys k(dev, ANSI());
    dev->addKeys(std::vector<Event>{rune('x', ModAlt), Event{.Resize = true}});
    dev->addKeys(std::vector<Event>{}); // a time-out: read again
    dev->addKeys(std::vector<Event>{Event{.key = KeyMouse, .Mouse = MousePress},
                                    Event{.key = KeyAltTap}, Event{.key = KeyUp, .mod = ModCtrl},
                                    rune('a', ModCtrl)});
    EXPECT_EQ(readN(k, 4),
              (std::vector<Code>{KindCode(KeyEscape), 'x', KindCode(KeyUp) | CtrlBit, Ctrl('a')}));
    EXPECT_EQ(dev->timeouts, (std::vector<int>{1000, 1000, 1000}));

    dev->addKeys(Error(Errc::other, "read failed"));
    auto e = k.ReadKey();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "read failed");
}

TEST(Keys, ByteDeviceDecodesWithShortWaitsWhileBytesArePending) {
    auto dev = std::make_shared<fakeTTY>();
    Keys k(dev, ANSI());
    for (const char* s : {"\033[1;", "5A", "\003\xc3", "\xa9", "\033", "", "\033x", "\033OB"})
        dev->add(std::string(s));
    EXPECT_EQ(readN(k, 7),
              (std::vector<Code>{KindCode(KeyUp) | CtrlBit, Ctrl('c'), U'é', KindCode(KeyEscape),
                                 KindCode(KeyEscape), 'x', KindCode(KeyDown)}));
    // 25 ms while an unfinished sequence waits; the empty read settles the lone Escape.
    EXPECT_EQ(dev->timeouts, (std::vector<int>{1000, 25, 1000, 25, 1000, 25, 1000, 1000}));

    // A read error leaves the pending bytes for later.
    dev->add(std::string("\033["));
    dev->add(Error(Errc::other, "gone"));
    dev->add(std::string("C"));
    auto e = k.ReadKey();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "gone");
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{KindCode(KeyRight)}));
}

// An interrupt told as a notice lands after every key typed before it: a line not ended yet is
// dropped by the Ctrl+C that follows those keys; one whose Enter was typed is left to run (the
// interrupt is its command's), and so are the keys after it.
TEST(Keys, AnInterruptNoticeLandsAfterTheKeysTypedBeforeIt) {
    const Code enter = KindCode(KeyEnter);
    struct row {
        const char* name;
        std::vector<std::vector<Event>> typed; // batches the device holds at the notice
        bool stands;
        std::vector<Code> want;
    } rows[] = {
        {"a line being typed", {{rune('b')}, {rune('c')}}, true, {'a', 'b', 'c', Ctrl('c')}},
        {"nothing typed since", {}, true, {'a', Ctrl('c')}},
        {"a line whose Enter came",
         {{rune('b'), Event{.key = KeyEnter}}, {rune('e')}},
         true,
         {'a', 'b', enter, 'e'}},
        {"an interrupt answered since", {{rune('b')}}, false, {'a', 'b'}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto dev = std::make_shared<fakeKeyTTY>();
        Keys k(dev, ANSI());
        k.interruptStands = [&] { return r.stands; };
        dev->addKeys(std::vector<Event>{rune('a')});
        EXPECT_EQ(readN(k, 1), std::vector<Code>{'a'});
        for (const auto& b : r.typed) dev->addKeys(b);
        // Ends the taking of what was typed; a read that waited for more would fail on it.
        if (r.stands) dev->addKeys(Error(Errc::other, "no more keys"));
        k.Interrupt();
        EXPECT_EQ(dev->wakes, 1);
        // The next read takes the keys the device holds; the rest waits in the queue.
        std::vector<Code> got = readN(k, 1);
        got.insert(got.end(), k.queue.begin(), k.queue.end());
        k.queue.clear();
        EXPECT_EQ(got, std::vector<Code>(r.want.begin() + 1, r.want.end()));
        // Taken once: the next read waits for keys again.
        dev->addKeys(std::vector<Event>{rune('z')});
        EXPECT_EQ(readN(k, 1), std::vector<Code>{'z'});
    }

    // A device read as bytes: the bytes it holds come first.
    auto dev = std::make_shared<fakeTTY>();
    Keys k(dev, ANSI());
    dev->add(std::string("xy"));
    k.Interrupt();
    std::vector<Code> got = readN(k, 1);
    got.insert(got.end(), k.queue.begin(), k.queue.end());
    EXPECT_EQ(got, (std::vector<Code>{'x', 'y', Ctrl('c')}));
}

TEST(Keys, CursorReportsAreTakenApartFromKeysWhileOwed) {
    auto dev = std::make_shared<fakeTTY>();
    Keys k(dev, ANSI());
    // Keys typed before the report, and a report cut in two.
    for (const char* s : {"ab\033[5;1", "2R", "c"}) dev->add(std::string(s));
    auto at = k.CursorAt();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, (std::pair{11, 4}));
    EXPECT_EQ(dev->writes.back(), "\033[6n");
    EXPECT_EQ(readN(k, 3), (std::vector<Code>{'a', 'b', 'c'}));

    // With keys waiting nothing is asked.
    dev->add(std::string("xy"));
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{'x'}));
    size_t writes = dev->writes.size();
    EXPECT_FALSE(k.CursorAt());
    EXPECT_EQ(dev->writes.size(), writes);
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{'y'}));

    // No answer in time: never asked again, and the late report is still no key.
    EXPECT_FALSE(k.CursorAt());
    dev->add(std::string("\033[3;3Rd"));
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{'d'}));
    writes = dev->writes.size();
    EXPECT_FALSE(k.CursorAt());
    EXPECT_EQ(dev->writes.size(), writes);

    // Owed nothing, the same bytes are the key they always were.
    auto [evs, rest] = keyDecoder(ANSI()).decode("\033[1;2R", true);
    ASSERT_EQ(evs.size(), 1u);
    dev->add(std::string("\033[1;2Re"));
    auto codes = CodesOf(evs[0]);
    codes.push_back('e');
    EXPECT_EQ(readN(k, int(codes.size())), codes);
}

TEST(Keys, SizeFallsBackTo80By24) {
    auto dev = std::make_shared<fakeTTY>();
    Keys k(dev, ANSI());
    EXPECT_EQ(k.Size(), std::pair(80, 24));
    dev->setSize(132, 50);
    EXPECT_EQ(k.Size(), std::pair(132, 50));
    dev->setSize(0, 50);
    EXPECT_EQ(k.Size(), std::pair(80, 24));
    dev->setSize(132, 50);
    dev->sizeOK = false;
    EXPECT_EQ(k.Size(), std::pair(80, 24));
}

TEST(Keys, CloseHandsOutQueuedCodesThenFailsWithoutTouchingTheDevice) {
    auto dev = std::make_shared<fakeKeyTTY>();
    Keys k(dev, ANSI());
    dev->addKeys(std::vector<Event>{rune('y', ModAlt)});
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{KindCode(KeyEscape)}));
    ASSERT_TRUE(k.Close());
    EXPECT_EQ(dev->restores, 1);
    size_t reads = dev->reads();
    EXPECT_EQ(readN(k, 1), (std::vector<Code>{'y'}));
    auto e = k.ReadKey();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "the terminal is closed");
    EXPECT_EQ(dev->reads(), reads);
}

TEST(Keys, PauseAndResumeUseTheDeviceWhenItCan) {
    auto dev = std::make_shared<fakeKeyTTY>();
    Keys k(dev, ANSI());
    EXPECT_TRUE(k.Pause());
    auto r = k.Resume();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "resume failed");
    EXPECT_EQ(dev->calls, (std::vector<std::string>{"pause", "resume"}));

    Keys plain(std::make_shared<fakeTTY>(), ANSI());
    EXPECT_TRUE(plain.Pause());
    EXPECT_TRUE(plain.Resume());
    auto w = plain.Write("prompt$ ");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, 8u);
}

} // namespace
} // namespace fendral::term
