#include "libfendral/hangup.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// While a guard lives, a write past the file size limit fails instead of ending the process;
// afterwards the limit's signal does what it did before.
TEST(Hangup, AWritePastTheFileSizeLimitFailsWhileAGuardLives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_DFL);
            char path[] = "/tmp/ombrel-fsize.XXXXXX";
            int fd = ::mkstemp(path);
            if (fd < 0) ::_exit(2);
            ::unlink(path);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string data(8192, 'x');
            {
                HangupGuard g;
                if (::write(fd, data.data(), data.size()) == 4096) step("cut ");
                if (::write(fd, data.data(), data.size()) < 0 && errno == EFBIG) step("refused ");
            }
            struct sigaction now {};
            ::sigaction(SIGXFSZ, nullptr, &now);
            if (now.sa_handler == SIG_DFL) step("restored");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "^cut refused restored$");
}

} // namespace
} // namespace fendral
