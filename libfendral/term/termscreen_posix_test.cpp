#include "libfendral/term/termscreen.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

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

} // namespace
} // namespace fendral::term
