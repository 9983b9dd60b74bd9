#include "libfendral/hangup.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace fendral {
namespace {

// Each step the child lives through is written to stderr, so that a hang-up that ended it too
// early shows as a missing step.
void step(const char* s) {
    ::fputs(s, stderr);
    ::fflush(stderr);
}

// A hang-up while a guard lives is noted, not fatal; the process ends by the signal only when
// the last guard goes.
TEST(Hangup, HeldWhileAGuardLivesThenEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_DFL);
            {
                HangupGuard outer;
                {
                    HangupGuard inner;
                    if (HungUp()) step("early ");
                    ::raise(SIGHUP);
                    if (HungUp()) step("noted ");
                }
                if (HungUp()) step("held ");
            }
            step("survived");
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "^noted held $");
}

// A hang-up the caller ignores stays ignored: the guard neither notes it nor raises it.
TEST(Hangup, AnIgnoredHangupStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            {
                HangupGuard g;
                ::raise(SIGHUP);
                if (!HungUp()) step("not noted ");
            }
            struct sigaction now {};
            ::sigaction(SIGHUP, nullptr, &now);
            if (now.sa_handler == SIG_IGN) step("still ignored");
            ::_exit(7);
        },
        ::testing::ExitedWithCode(7), "^not noted still ignored$");
}

} // namespace
} // namespace fendral
