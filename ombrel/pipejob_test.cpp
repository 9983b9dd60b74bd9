/*
 * Checks the shell's job table through the functions behind jobs, fg, bg and wait, and through
 * whole scripts. Some tests file jobs by hand and end them with finish, so that numbering,
 * reporting and removal can be checked without real processes. Others run background commands in
 * the shell, to check statuses, interrupts and the separation between a job and its shell. The
 * stopped-job tests hand stopJob a scripted process and compare its log of calls, because the
 * order of continue, wait and kill matters as much as the status that comes back.
 */
#include "ombrel/pipejob.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "ombrel/exec.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

using fendral::Result;
using fendral::Status;
using WaitResult = fendral::StoppableProcess::WaitResult;

// A stoppable process whose waits give scripted results, one per WaitOrStop.
class fakeStoppable : public fendral::StoppableProcess {
  public:
    explicit fakeStoppable(std::deque<WaitResult> script) : script(std::move(script)) {}
    Status Interrupt() override { return {}; }
    Status Kill() override {
        std::lock_guard lock(mu);
        log += "kill;";
        return {};
    }
    // Neither logged nor scripted, so job code that called this instead of WaitOrStop would show
    // up as a missing "wait;" in the log.
    Result<int> Wait() override { return 0; }
    Status Continue(bool fg) override {
        std::lock_guard lock(mu);
        log += fg ? "cont-fg;" : "cont-bg;";
        return {};
    }
    Result<WaitResult> WaitOrStop() override {
        std::lock_guard lock(mu);
        log += "wait;";
        // A used-up script means a normal end with status 0, so no wait on this fake can block.
        if (script.empty()) return WaitResult{0, false};
        WaitResult r = script.front();
        script.pop_front();
        return r;
    }
    // Returns a copy made under the lock, since a job in the background may be adding to the log
    // from another thread.
    std::string calls() {
        std::lock_guard lock(mu);
        return log;
    }

  private:
    std::mutex mu;
    std::deque<WaitResult> script;
    std::string log;
};

// Files a job as background would, finished or not.
std::shared_ptr<job> file(Shell& sh, std::int64_t id, std::string cmd) {
    // The job has neither a process nor a task behind it, so it stays unfinished until the test
    // calls finish.
    auto j = std::make_shared<job>();
    j->id = id;
    j->cmd = std::move(cmd);
    std::lock_guard lock(sh.jobs->mu);
    sh.jobs->byID[id] = j;
    return j;
}

std::string takeOut(testShell& t) {
    return t.out->take();
}

TEST(Jobs, NumbersArePositionsAndDoneJobsLeave) {
    testShell t;
    auto a = file(*t, 1001, "sleep 1");
    auto b = file(*t, 1002, "false");
    auto c = file(*t, 1003, "x | (...)");
    // Only the second of three ends. It is reported as [2] and leaves, and the third job then
    // moves from position 3 to position 2 in the next listing.
    b->finish(1);
    reportJobs(*t);
    EXPECT_EQ(t.err->take(), "[2]  Done(1)\tfalse\n");
    EXPECT_EQ(biJobs(*t, {"jobs"}), 0);
    EXPECT_EQ(takeOut(t), "[1]  Running\tsleep 1\n[2]  Running\tx | (...)\n");
    a->finish(0);
    c->finish(0);
    reportJobs(*t);
    EXPECT_EQ(t.err->take(), "[1]  Done\tsleep 1\n[2]  Done\tx | (...)\n");
    EXPECT_EQ(biJobs(*t, {"jobs"}), 0);
    EXPECT_EQ(takeOut(t), "");
}

TEST(Jobs, JobsReportsDoneOnceAndRemoves) {
    testShell t;
    file(*t, 1001, "true")->finish(0);
    file(*t, 1002, "false")->finish(1);
    EXPECT_EQ(biJobs(*t, {"jobs"}), 0);
    // Both numbers belong to the list as it was before the call: false is still [2] although true
    // leaves in the same listing.
    EXPECT_EQ(takeOut(t), "[1]  Done\ttrue\n[2]  Done(1)\tfalse\n");
    EXPECT_TRUE(t->jobs->byID.empty());
}

TEST(Jobs, FindJobByPositionOrNewest) {
    testShell t;
    file(*t, 1004, "a");
    file(*t, 1009, "b");
    struct {
        argList args;
        // The ids 1004 and 1009 are at positions 1 and 2. An argument is a position, so "1004"
        // finds nothing. A leading number is enough, as " +1x" gives 1, and arguments after the
        // first are ignored. A number too large to hold gives no job instead of wrapping to one.
        std::int64_t id; // 0: none
    } cases[] = {
        {{"fg"}, 1009},
        {{"fg", "%1"}, 1004},
        {{"fg", "2"}, 1009},
        {{"fg", " +1x"}, 1004},
        {{"fg", "%3"}, 0},
        {{"fg", "0"}, 0},
        {{"fg", "x"}, 0},
        {{"fg", "%"}, 0},
        {{"fg", "1004"}, 0},
        {{"fg", "1", "5"}, 1004},
        {{"fg", "-1"}, 0},
        {{"fg", "+"}, 0},
        {{"fg", "99999999999999999999"}, 0},
    };
    for (const auto& c : cases) {
        auto j = findJob(*t, "fg", c.args);
        EXPECT_EQ(j ? j->id : 0, c.id) << c.args.back();
        EXPECT_EQ(t.err->take(), j ? "" : "ombrel: 0: fg: no such job\n") << c.args.back();
    }
}

TEST(Jobs, FgAndBgWithoutJobs) {
    testShell t;
    EXPECT_EQ(biFg(*t, {"fg"}), 2);
    EXPECT_EQ(biBg(*t, {"bg", "%1"}), 2);
    EXPECT_EQ(t.err->contents(), "ombrel: 0: fg: no such job\nombrel: 0: bg: no such job\n");
}

TEST(Jobs, BackgroundJobsThroughTheShell) {
    testShell t;
    // Line by line: wait gives the subshell's 3; fg prints the command and gives 1; bg prints its
    // line and wait then clears the job, so jobs prints nothing; wait 1 gives 127; the background
    // read ends with 1.
    auto r = ombrel::Run(*t, "(exit 3) & wait $!; echo $? $!\n"
                             "false & fg; echo $?\n"
                             "true && echo x >/dev/null & bg %1; wait\n"
                             "jobs; wait 1; echo $?\n"
                             "read x & wait $!; echo $?\n");
    ASSERT_TRUE(r);
    std::string out = t.out->contents();
    // Job ids come from the process-wide counter, so compare the id of the first job with $!.
    ASSERT_GT(out.size(), 2u);
    EXPECT_EQ(out.substr(0, 2), "3 ");
    auto nl = out.find('\n');
    std::string id = out.substr(2, nl - 2);
    // Ids lie above 1000, which is why wait 1 in the script finds no job: wait takes ids, while fg
    // and bg take positions.
    EXPECT_GT(std::stoll(id), 1000);
    EXPECT_EQ(out.substr(nl + 1), "false\n1\n[1]+ true && echo x &\n127\n"
                                  "1\n");
}

// An interrupt ends wait at once and leaves the jobs running and filed; fg hands it on to the
// job it brought to the foreground and waits for the job's end.
TEST(Jobs, WaitGivesWayToAnInterruptAndFgPassesItOn) {
    for (bool named : {false, true}) {
        testShell t;
        auto j = file(*t, 41, "sleep");
        t->run->interrupted.store(true);
        argList args{"wait"};
        if (named) args.push_back("41");
        // The job never finishes, so the call can return only by noticing the interrupt.
        EXPECT_EQ(biWait(*t, args), 130) << named;
        EXPECT_FALSE(j->isDone());
        EXPECT_EQ(t->jobs->byID.size(), 1u) << named;
    }

    testShell t;
    auto j = file(*t, 42, "loop");
    // The job's own scope, separate from the shell's. The task below watches this one while the
    // test interrupts the shell's, so the job ends only if fg passes the interrupt across.
    j->run = std::make_shared<runState>();
    // The job's own task: it ends once its scope is interrupted, with 130.
    std::jthread task([j] {
        while (!j->run->interrupted.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        j->finish(130);
    });
    t->run->interrupted.store(true);
    EXPECT_EQ(biFg(*t, {"fg"}), 130);
    EXPECT_TRUE(j->isDone());
    EXPECT_TRUE(t->jobs->byID.empty());
    EXPECT_EQ(takeOut(t), "loop\n");
}

// A background job sees the shell as it was when it started while the shell goes on changing
// the same variables and functions, and neither's changes reach the other.
TEST(Jobs, JobAndShellChangeTheSameNamesApart) {
    testShell t;
    auto r =
        ombrel::Run(*t, "x=1; f() { echo f1; }\n"
                        "{ i=0; while test $i -lt 300; do v=\"$x $(f)\"; i=$((i + 1)); done\n"
                        "  x=job; f() { echo fj; }; echo \"job $v $x $(f)\"; } &\n"
                        "i=0; while test $i -lt 300; do x=p$i; f() { echo fp; }; i=$((i + 1)); "
                        "done\n"
                        "wait; echo \"shell $x $(f)\"\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "job 1 f1 job fj\nshell p299 fp\n");
}

TEST(Jobs, DescribeAndOr) {
    struct {
        const char* src;
        const char* want;
    } cases[] = {
        {"cat a && echo ok >f", "cat a && echo ok"},
        {"(echo) | tee log", "(...) | tee log"},
        {"! a 'b  c' || x=1 || f() { :; }", "a 'b  c' ||  || (...)"},
    };
    for (const auto& c : cases) {
        lexer lx = newLexer(c.src);
        parser p{&lx, std::nullopt, 0, {}};
        auto cmd = p.completeCommand();
        ASSERT_TRUE(cmd && *cmd) << c.src;
        EXPECT_EQ(describeAndOr(*(*cmd)->items[0].andOr), c.want);
    }
}

TEST(StoppedJobs, FgContinuesUntilTheNextStopThenTheEnd) {
    testShell t;
    // One result for each fg: the first brings another stop with 148, the second the end with 5.
    // The 146 given to stopJob belongs to the stop that made the job.
    auto p = std::make_shared<fakeStoppable>(std::deque<WaitResult>{{148, true}, {5, false}});
    stopJob(*t, p, "vi notes", 146);
    EXPECT_EQ(t.err->take(), "\n[1]+  Stopped\tvi notes\n");
    EXPECT_TRUE(stoppedJobs(*t));
    EXPECT_EQ(biJobs(*t, {"jobs"}), 0);
    EXPECT_EQ(takeOut(t), "[1]  Stopped\tvi notes\n");

    EXPECT_EQ(biFg(*t, {"fg"}), 148); // stops again
    EXPECT_EQ(takeOut(t), "vi notes\n");
    EXPECT_EQ(t.err->take(), "\n[1]+  Stopped\tvi notes\n");
    EXPECT_TRUE(stoppedJobs(*t));

    EXPECT_EQ(biFg(*t, {"fg", "%1"}), 5); // ends
    EXPECT_FALSE(stoppedJobs(*t));
    EXPECT_TRUE(t->jobs->byID.empty());
    // Each fg continues first and then waits once; waiting first would mean waiting on a process
    // that cannot move. Continue gets false even from fg.
    EXPECT_EQ(p->calls(), "cont-bg;wait;cont-bg;wait;");
    // fg must not leave the process registered, or later interrupts of the shell would go to one
    // that has ended.
    EXPECT_TRUE(t->run->procs.empty());
}

TEST(StoppedJobs, BgContinuesInTheBackgroundAndWaitSkipsStopped) {
    testShell t;
    auto p = std::make_shared<fakeStoppable>(std::deque<WaitResult>{{0, false}});
    stopJob(*t, p, "make", 146);
    (void)t.err->take();
    EXPECT_EQ(biWait(*t, {"wait"}), 0); // a stopped job is not waited for
    EXPECT_EQ(t->jobs->byID.size(), 1u);
    EXPECT_EQ(biBg(*t, {"bg"}), 0);
    EXPECT_EQ(takeOut(t), "[1]+ make &\n");
    EXPECT_FALSE(stoppedJobs(*t));
    auto id = t->jobs->byID.begin()->first;
    // Waits by id, not by the position 1 that bg printed, and removes the finished job from the
    // table.
    EXPECT_EQ(biWait(*t, {"wait", std::to_string(id)}), 0);
    EXPECT_TRUE(t->jobs->byID.empty());
    EXPECT_EQ(p->calls(), "cont-bg;wait;");
    EXPECT_EQ(t->jobs->last, 0); // stopped jobs do not set $!
}

TEST(StoppedJobs, KillStoppedJobsKillsThenContinues) {
    testShell t;
    auto p = std::make_shared<fakeStoppable>(std::deque<WaitResult>{});
    stopJob(*t, p, "top", 146);
    killStoppedJobs(*t);
    // The kill comes before the continue, so the process is not set going again without a kill
    // already sent.
    EXPECT_EQ(p->calls(), "kill;cont-bg;");
    // Killing does not unfile the job; it stays in the table.
    EXPECT_EQ(t->jobs->byID.size(), 1u);
}

} // namespace
} // namespace ombrel
