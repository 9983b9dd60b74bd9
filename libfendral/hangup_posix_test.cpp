#include "libfendral/hangup.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fendral {
namespace {

// In a child: a hang-up while a guard lives is noted, not fatal; when the last guard goes the
// child ends by the signal. With the hang-up ignored, it stays ignored.
TEST(Hangup, HeldWhileAGuardLivesThenEndsTheProcess) {
    struct {
        bool ignored;
        int wantSignal; // 0: the child exits with status 7
    } cases[] = {{false, SIGHUP}, {true, 0}};
    for (const auto& c : cases) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGHUP, c.ignored ? SIG_IGN : SIG_DFL);
            {
                HangupGuard outer;
                {
                    HangupGuard inner;
                    ::raise(SIGHUP);
                    if (HungUp() == c.ignored) ::_exit(2);
                }
                // Still held by the outer guard.
                if (!c.ignored && !HungUp()) ::_exit(3);
            }
            ::_exit(7);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        if (c.wantSignal) {
            ASSERT_TRUE(WIFSIGNALED(st)) << "status " << WEXITSTATUS(st);
            EXPECT_EQ(WTERMSIG(st), c.wantSignal);
        } else {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 7);
        }
    }
}

} // namespace
} // namespace fendral
