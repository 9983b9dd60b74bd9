// Process pipelines through a stage runner, against a fake runner: it records the stage records,
// commands and pipe ends it is given and hands out scripted processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ombrel/exec.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/pipejob.hpp"
#include "ombrel/shell_testutil.hpp"
#include "ombrel/stage.hpp"

namespace ombrel {
namespace {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;
using WaitResult = fendral::StoppableProcess::WaitResult;

// Every fake waits on this pair, with a bound, so that no test can hang.
std::mutex fakeMu;
std::condition_variable fakeCv;
// A fake that waits longer than this returns an Errc::timeout error from WaitOrStop, so a wrong
// order of calls ends in a failed expectation.
constexpr auto bound = std::chrono::seconds(20);

// A stoppable process. Each WaitOrStop gives the next scripted result; after a stop it first
// waits until its group leader (itself when it has none) was continued; with the script used up
// it runs until killed or interrupted. gate, when set, holds its first result until that process
// has been waited on twice (its first event then is queued before this one's).
class fakeProc : public fendral::StoppableProcess {
  public:
    explicit fakeProc(std::deque<WaitResult> script = {}) : script(std::move(script)) {}
    std::shared_ptr<fakeProc> leader, gate;
    // Changed under fakeMu. Besides being checked by the tests, conts and waits are what other
    // fakes wait on: conts of the leader ends a stop, waits of the gate lets a first result
    // through.
    int conts = 0, kills = 0, ints = 0, waits = 0;

    // Only counts and wakes the waiters. The exit status is chosen in WaitOrStop, and only once
    // the script is used up, so a scripted result wins over an earlier interrupt or kill.
    Status Interrupt() override {
        std::lock_guard lock(fakeMu);
        ++ints;
        fakeCv.notify_all();
        return {};
    }
    Status Kill() override {
        std::lock_guard lock(fakeMu);
        ++kills;
        fakeCv.notify_all();
        return {};
    }
    Status Continue(bool) override {
        std::lock_guard lock(fakeMu);
        ++conts;
        fakeCv.notify_all();
        return {};
    }
    Result<WaitResult> WaitOrStop() override {
        std::unique_lock lock(fakeMu);
        ++waits;
        fakeCv.notify_all();
        fakeProc* lead = leader ? leader.get() : this;
        // Two waits on the gate process mean that its first result was returned and the caller has
        // come back for the next one. The wait gives up fakeMu meanwhile, so the other process can
        // get there.
        if (gate && !fakeCv.wait_for(lock, bound, [&] { return gate->waits >= 2; }))
            return std::unexpected(Error(Errc::timeout, "fake: gate never opened"));
        gate = nullptr;
        if (wasStopped) {
            // Compares counts instead of waiting for a notification, so a Continue that came
            // before this call is not lost. With conts 0 and seenConts 0 it blocks; one Continue
            // makes it 1 > 0.
            if (!fakeCv.wait_for(lock, bound, [&] { return lead->conts > seenConts; }))
                return std::unexpected(Error(Errc::timeout, "fake: never continued"));
            // Takes the leader's whole count, so several continues given during one stop are used
            // up together and the next stop needs a fresh one.
            seenConts = lead->conts;
            wasStopped = false;
        }
        if (script.empty()) {
            // Kill wins when both were asked for: 137 is 128 plus signal 9, and 130 is 128 plus
            // signal 2.
            if (!fakeCv.wait_for(lock, bound, [&] { return kills > 0 || ints > 0; }))
                return std::unexpected(Error(Errc::timeout, "fake: never ended"));
            return WaitResult{kills > 0 ? 137 : 130, false};
        }
        WaitResult r = script.front();
        script.pop_front();
        wasStopped = r.stopped;
        return r;
    }
    // Passes over stops. The call after a stop blocks in WaitOrStop until the group is continued,
    // so this loop does not spin.
    Result<int> Wait() override {
        for (;;) {
            auto r = WaitOrStop();
            if (!r) return std::unexpected(r.error());
            if (!r->stopped) return r->status;
        }
    }

  private:
    std::deque<WaitResult> script;
    bool wasStopped = false;
    int seenConts = 0;
};

// A process that cannot stop: Wait gives a fixed result.
class plainProc : public fendral::Process {
  public:
    explicit plainProc(Result<int> r) : result(std::move(r)) {}
    Status Interrupt() override { return {}; }
    Status Kill() override { return {}; }
    Result<int> Wait() override { return result; }

  private:
    Result<int> result;
};

// One end of a pipe that carries nothing: reads are at end of file at once and writes are taken
// whole. What counts is closed, atomic so that it may be set on one thread and read on another.
class fakeEnd : public fendral::File {
  public:
    std::atomic<bool> closed{false};
    Result<size_t> Read(std::span<char>) override { return std::unexpected(fendral::eofError()); }
    Result<size_t> Write(std::string_view d) override { return d.size(); }
    Status Close() override {
        closed = true;
        return {};
    }
};

class fakeRunner : public fendral::StageRunner {
  public:
    // Cmd is copied, so the streams, environment and group that a stage was given can still be
    // compared after the pipeline is over.
    struct start {
        std::string state;
        fendral::Cmd cmd;
    };
    std::vector<std::shared_ptr<fendral::Process>> procs; // handed out in order
    std::vector<start> starts;
    std::vector<std::pair<std::shared_ptr<fakeEnd>, std::shared_ptr<fakeEnd>>> pipes;
    // Both fail positions count from 0, and -1 never matches because they are compared with a
    // container's size.
    int failStartAt = -1, failPipeAt = -1, takes = 0;

    // This and Start fail, so a process can come out of this runner through StartStage only.
    Result<std::string> LookPath(const std::string&, const std::vector<std::string>&) override {
        return std::unexpected(Error(Errc::notExist, "not found"));
    }
    Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd&) override {
        return std::unexpected(Error(Errc::unsupported, "no programs here"));
    }
    Result<std::pair<std::shared_ptr<fendral::File>, std::shared_ptr<fendral::File>>>
    Pipe() override {
        // Compared with the number of pipes already made: failPipeAt = 1 lets the first pipe
        // through and refuses the second.
        if (int(pipes.size()) == failPipeAt) return std::unexpected(Error(Errc::other, "no pipes"));
        pipes.emplace_back(std::make_shared<fakeEnd>(), std::make_shared<fakeEnd>());
        return std::pair<std::shared_ptr<fendral::File>, std::shared_ptr<fendral::File>>(
            pipes.back().first, pipes.back().second);
    }
    Result<std::shared_ptr<fendral::Process>> StartStage(std::string state,
                                                         fendral::Cmd& cmd) override {
        int i = int(starts.size());
        // Recorded before the failure check, so a start that fails is counted in starts as well.
        starts.push_back({std::move(state), cmd});
        if (i == failStartAt) return std::unexpected(Error(Errc::other, "cannot start"));
        // The index is the number of starts since starts was last cleared. Too few entries in
        // procs make at() throw; a null entry is fine for a stage that must never get this far.
        return procs.at(size_t(i));
    }
    void TakeTerminal() override { ++takes; }

    bool allPipeEndsClosed() const {
        for (const auto& [r, w] : pipes)
            if (!r->closed || !w->closed) return false;
        return true;
    }
};

class nullTerminal : public fendral::KeyTerminal {
  public:
    Status Pause() override { return {}; }
    Result<fendral::screen::Code> ReadKey() override {
        return std::unexpected(fendral::eofError());
    }
    Status Resume() override { return {}; }
    std::pair<int, int> Size() override { return {80, 24}; }
    Result<size_t> Write(std::string_view d) override { return d.size(); }
};

// A shell on the fake runner with a key terminal, as the interactive loop has.
struct procShell : testShell {
    std::shared_ptr<fakeRunner> runner = std::make_shared<fakeRunner>();
    procShell() {
        sh->host.processes = runner;
        sh->term = std::make_shared<nullTerminal>();
    }
    // An error becomes -1, which differs from the statuses the tests expect.
    int run(std::string_view text) {
        auto r = ombrel::Run(*sh, text);
        return r ? *r : -1;
    }
};

std::shared_ptr<fakeProc> stops(std::deque<WaitResult> script) {
    return std::make_shared<fakeProc>(std::move(script));
}

// Gives the first pipeline of the first command, or null when the text doesn't parse or holds no
// command. The result points at the pipeline but shares ownership of the whole command, which
// keeps the tree alive after the local reference is gone.
pipelineRef parsePipeline(std::string_view src) {
    lexer lx = newLexer(src);
    parser p{&lx, std::nullopt, 0, {}};
    auto cmd = p.completeCommand();
    if (!cmd || !*cmd) return nullptr;
    return pipelineRef(*cmd, (*cmd)->items[0].andOr->first.get());
}

TEST(StageProcs, StagesGetRecordsStreamsAndGroup) {
    procShell t;
    auto& r = *t.runner;
    r.procs = {std::make_shared<plainProc>(1), std::make_shared<plainProc>(0),
               std::make_shared<plainProc>(3)};
    // The stages end with 1, 0 and 3, and the last one's 3 is the result. The extra blanks in the
    // text must not show up in the stage commands below.
    EXPECT_EQ(t.run("x=val; export e=1; echo a | tr a b |  cat -u "), 3);
    ASSERT_EQ(r.starts.size(), 3u);
    ASSERT_EQ(r.pipes.size(), 2u);
    const char* want[] = {"echo a", "tr a b", "cat -u"};
    for (size_t i = 0; i < 3; ++i) {
        auto rec = parseStage(r.starts[i].state);
        ASSERT_TRUE(rec) << rec.error().text();
        EXPECT_EQ(rec->Command, want[i]);
        bool carried = false;
        // x is set but not exported, so the record is where the stage must get it from.
        for (const stageVar& v : rec->Vars)
            carried = carried || (v.Name == "x" && v.Value == "val");
        EXPECT_TRUE(carried) << i;
        const fendral::Cmd& c = r.starts[i].cmd;
        // No program is named: the state text is what tells the child its work.
        EXPECT_TRUE(c.Path.empty() && c.Args.empty());
        EXPECT_EQ(c.Dir, t->dir);
        ASSERT_TRUE(c.Env);
        EXPECT_EQ(*c.Env, *t->exported());
        EXPECT_TRUE(c.Foreground);
        // The first stage has no group to join; the later ones join the group of the first
        // process.
        EXPECT_EQ(c.Group, i == 0 ? nullptr : r.procs[0]) << i;
        // Stage i reads from pipe i-1 and writes to pipe i: the middle one takes pipes[0].first as
        // input and pipes[1].second as output.
        EXPECT_EQ(c.Stdin, i == 0 ? t->host.Stdin : r.pipes[i - 1].first) << i;
        // Descriptors 1 and 2 reach the child as the writers they guard.
        std::shared_ptr<fendral::Writer> out = t.out;
        EXPECT_EQ(c.Stdout, i == 2 ? out : r.pipes[i].second) << i;
        EXPECT_EQ(c.Stderr, std::shared_ptr<fendral::Writer>(t.err)) << i;
    }
    // The shell must let go of its own ends too; with real pipes, a reader sees no end of file
    // while a write end is still open anywhere.
    EXPECT_TRUE(r.allPipeEndsClosed());
    // Once for the pipeline, not once for each stage.
    EXPECT_EQ(r.takes, 1);
    EXPECT_TRUE(t->run->procs.empty());
    EXPECT_EQ(t.err->contents(), "");

    // The last stage's status whatever the others gave; ! applied to it.
    r.starts.clear();
    // The records must be emptied before the second run, since StartStage picks a process by
    // starts.size(): a count left at 3 would index past the two new processes.
    r.pipes.clear();
    r.procs = {std::make_shared<plainProc>(0), std::make_shared<plainProc>(4)};
    EXPECT_EQ(t.run("! true | false; echo $?"), 0);
    EXPECT_EQ(t.out->take(), "0\n");
    EXPECT_EQ(r.starts.size(), 2u);
}

TEST(StageProcs, StartFailureKillsTheStartedOnes) {
    procShell t;
    auto& r = *t.runner;
    auto first = std::make_shared<fakeProc>(); // runs until killed
    // The nulls are never handed out: the second start fails before procs is indexed, and a third
    // must not happen.
    r.procs = {first, nullptr, nullptr};
    r.failStartAt = 1;
    EXPECT_EQ(t.run("echo a | tr a b | cat"), 126);
    EXPECT_EQ(r.starts.size(), 2u); // the third is never started
    // With an empty script this process ends only by a signal, so the run can return only if the
    // kill comes before the wait for it.
    EXPECT_EQ(first->kills, 1);
    EXPECT_GE(first->waits, 1);
    EXPECT_EQ(t.err->contents(), "ombrel: 1: tr a b: cannot start\n");
    EXPECT_TRUE(r.allPipeEndsClosed());
    EXPECT_TRUE(t->run->procs.empty());
    EXPECT_EQ(r.takes, 1);
}

TEST(StageProcs, PipeFailure) {
    procShell t;
    auto& r = *t.runner;
    auto first = std::make_shared<fakeProc>();
    r.procs = {first, nullptr, nullptr};
    r.failPipeAt = 1;
    EXPECT_EQ(t.run("echo a | tr a b | cat"), 126);
    // A stage's output pipe is made before the stage after it starts, so failing the second pipe
    // leaves one process to kill.
    EXPECT_EQ(r.starts.size(), 1u);
    EXPECT_EQ(first->kills, 1);
    EXPECT_EQ(t.err->contents(), "ombrel: 1: pipe: no pipes\n");
    EXPECT_TRUE(r.allPipeEndsClosed());
}

TEST(StageProcs, WaitErrorGives126) {
    procShell t;
    t.runner->procs = {std::make_shared<plainProc>(std::unexpected(Error(Errc::other, "lost it"))),
                       std::make_shared<plainProc>(0)};
    // The error of the first stage outweighs the 0 of the last.
    EXPECT_EQ(t.run("echo a | cat"), 126);
    EXPECT_EQ(t.err->contents(), "ombrel: 1: lost it\n");
}

TEST(StageProcs, InterruptBeforeRegistrationReachesAll) {
    procShell t;
    auto a = std::make_shared<fakeProc>(), b = std::make_shared<fakeProc>();
    t.runner->procs = {a, b};
    auto p = parsePipeline("sleep 9 | cat");
    ASSERT_TRUE(p);
    // Set before the pipeline has any process, when there is nothing yet for an interrupt to
    // reach. Both fakes run until signalled, so the call returns only if the processes are
    // interrupted once they exist.
    t->run->interrupted = true;
    EXPECT_TRUE(runPipeProcs(*t, *t.runner, *p));
    EXPECT_EQ(a->ints, 1);
    EXPECT_EQ(b->ints, 1);
    EXPECT_EQ(t->status, 130);
    EXPECT_TRUE(t->run->procs.empty());
}

TEST(StageProcs, StoppedPipelineBecomesAJob) {
    procShell t;
    auto a = stops({{146, true}, {0, false}});
    auto b = stops({{148, true}, {5, false}});
    b->leader = a; // the stages share the first one's group
    b->gate = a;   // a's stop is taken first, so b's is the last
    t.runner->procs = {a, b};
    // The 0 is the status of echo, which runs after the stop and prints 148, the status of the
    // stop taken last.
    EXPECT_EQ(t.run("vi  notes |\tcat ; echo after $?"), 0);
    EXPECT_EQ(t.out->take(), "after 148\n");
    EXPECT_EQ(t.err->take(), "\n[1]+  Stopped\tvi notes | cat\n");
    EXPECT_EQ(biJobs(*t, {"jobs"}), 0);
    EXPECT_EQ(t.out->take(), "[1]  Stopped\tvi notes | cat\n");

    // fg continues the group through its first process only; the status is the last stage's.
    EXPECT_EQ(biFg(*t, {"fg"}), 5);
    EXPECT_EQ(t.out->take(), "vi notes | cat\n");
    EXPECT_EQ(a->conts, 1);
    EXPECT_EQ(b->conts, 0);
    EXPECT_TRUE(t->jobs->byID.empty());
}

TEST(StageProcs, JobWaitAndSignals) {
    // Wait goes on through stops until every process has ended; Interrupt and Kill then reach
    // no process, as all have ended.
    auto a = stops({{146, true}, {2, false}});
    auto b = stops({{7, false}});
    b->gate = a;
    auto j = newPipeJob({a, b});
    // Given before the first wait. a's first wait reports the stop, and its second finds conts 1 >
    // 0 and goes on to the status 2, so Wait needs no continue of its own.
    ASSERT_TRUE(j->Continue(false));
    auto st = j->Wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, 7);
    EXPECT_EQ(a->conts, 1);
    ASSERT_TRUE(j->Interrupt());
    ASSERT_TRUE(j->Kill());
    EXPECT_EQ(a->ints + b->ints + a->kills + b->kills, 0);
}

TEST(StageProcs, PipelinesThatStayInTheShell) {
    struct tc {
        const char* name;
        std::string script;
        std::string out;
        // False takes away the key terminal, which alone is enough to keep the pipeline in the
        // shell.
        bool term = true;
    } cases[] = {
        {"a here-document pending in a stage", "cat <<E | cat\nx\nE\n", "x\n"},
        {"a subshell", "(echo a | cat)", "a\n"},
        {"a command substitution", "echo $(echo b | cat)", "b\n"},
        {"a descriptor above 2", "exec 3>/dev/null; echo c | cat", "c\n"},
        {"a function with a here-document", "f() { cat <<E\nx\nE\n}; echo d | cat", "d\n"},
        {"no key terminal", "echo e | cat", "e\n", false},
    };
    for (const tc& c : cases) {
        procShell t;
        if (!c.term) t->term = nullptr;
        EXPECT_EQ(t.run(c.script), 0) << c.name;
        EXPECT_EQ(t.out->contents(), c.out) << c.name;
        // The output would look the same either way; that no stage was started is what shows where
        // the pipeline ran.
        EXPECT_TRUE(t.runner->starts.empty()) << c.name;
    }
    // A host without a stage runner.
    testShell plain;
    plain->term = std::make_shared<nullTerminal>();
    ASSERT_TRUE(ombrel::Run(*plain, "echo f | cat"));
    EXPECT_EQ(plain.out->contents(), "f\n");
}

TEST(StageProcs, PipelineText) {
    auto p = parsePipeline("  echo   'a  b'\t|\n  tr  a b  ");
    ASSERT_TRUE(p);
    // The two blanks inside the quotes shrink to one as well, so this text is for display: parsed
    // again, it would give a different word.
    EXPECT_EQ(pipelineText(*p), "echo 'a b' | tr a b");
}

} // namespace
} // namespace ombrel
