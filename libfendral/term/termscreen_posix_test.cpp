#include "libfendral/term/termscreen.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "libfendral/term/faketty_testutil.hpp"

namespace fendral::term {
namespace {

// Says on stderr when the terminal is put back.
struct restoreWitness : testing::fakeTTY {
    Status Restore() override {
        ::fputs("restored ", stderr);
        ::fflush(stderr);
        return fakeTTY::Restore();
    }
};

// The terminal hangs up while the screen is open: the key input fails, so that the editor keeps
// its changes; the screen still puts the terminal back, and only then does the process end by
// the hang-up.
TEST(TermScreenHangup, KeyInputFailsAndTheProcessEndsAfterClose) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60); // ends the child should the key input never fail
            ::signal(SIGHUP, SIG_DFL);
            auto dev = std::make_shared<restoreWitness>();
            dev->setSize(20, 5);
            auto s = newScreen(dev, ANSI(), screen::Caps{.Colors = 16}, true, false);
            if (!s) ::_exit(2);
            ::raise(SIGHUP);
            auto e = (*s)->PollEvent();
            if (!e && e.error().is(Errc::closed)) ::fputs("input failed ", stderr);
            ::fflush(stderr);
            (void)(*s)->Close();
            ::fputs("survived", stderr);
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "^input failed restored $");
}

// Bytes that were typed but are only read once the key input is about to end: a read that
// waits finds nothing, one that does not wait finds them.
struct typedAhead : restoreWitness {
    bool given = false;
    Result<size_t> ReadTimeout(std::span<char> buf, int ms) override {
        if (ms > 0 || given) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        given = true;
        buf[0] = 'x';
        buf[1] = 'y';
        return 2;
    }
};

// A request to end (terminate, quit, hang-up) while the screen is open: the keys typed before
// it still come, then the key input fails with the reason; the terminal is put back, and only
// then does the process end by that signal.
TEST(TermScreenHangup, ARequestToEndTakesTheTypedKeysThenEndsAfterClose) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        int sig;
        const char* reason;
    } cases[] = {
        {SIGTERM, "the editor was told to end (SIGTERM)"},
        {SIGQUIT, "the editor was told to end (SIGQUIT)"},
        {SIGHUP, "the terminal went away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EXIT(
            {
                ::alarm(60);
                ::signal(c.sig, SIG_DFL);
                auto dev = std::make_shared<typedAhead>();
                auto s = newScreen(dev, ANSI(), screen::Caps{.Colors = 16}, true, false);
                if (!s) ::_exit(2);
                ::raise(c.sig);
                std::string got;
                for (;;) {
                    auto e = (*s)->PollEvent();
                    if (!e) {
                        got += e.error().text() == c.reason ? " reason " : " other ";
                        break;
                    }
                    got += char(e->Rune);
                }
                ::fputs(got.c_str(), stderr);
                ::fflush(stderr);
                (void)(*s)->Close();
                ::fputs("survived", stderr);
                ::_exit(0);
            },
            ::testing::KilledBySignal(c.sig), "^xy reason restored $");
    }
}

} // namespace
} // namespace fendral::term
