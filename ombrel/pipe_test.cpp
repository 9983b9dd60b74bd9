#include "ombrel/pipe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "ombrel/exec.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

std::string readRest(pipeReader& r) {
    std::string got;
    char buf[4096];
    for (;;) {
        auto n = r.Read(buf);
        if (!n) {
            EXPECT_TRUE(n.error().is(fendral::Errc::eof));
            return got;
        }
        got.append(buf, *n);
    }
}

TEST(Pipe, ReadAfterWriterClosedGivesTheRestThenEnd) {
    auto [r, w] = newPipe();
    ASSERT_EQ(w->Write("hello"), 5u);
    w->Close();
    char buf[3];
    EXPECT_EQ(r->Read(std::span<char>(buf, 0)), 0u); // bytes held: no wait
    EXPECT_EQ(r->Read(buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(readRest(*r), "lo");
}

TEST(Pipe, WriteAfterReaderClosedIsBrokenPipe) {
    auto [r, w] = newPipe();
    r->Close();
    EXPECT_EQ(w->Write(""), 0u); // nothing to write: no error
    EXPECT_FALSE(w->broken());
    auto n = w->Write("x");
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().is(fendral::Errc::brokenPipe));
    EXPECT_EQ(n.error().text(), "broken pipe");
    EXPECT_TRUE(w->broken());
}

TEST(Pipe, FullPipeBlocksTheWriterUntilTheReaderCloses) {
    auto [r, w] = newPipe();
    std::string big(pipeCapacity + 1000, 'a');
    auto writer = std::async(std::launch::async, [w = w, &big] { return w->Write(big); });
    // The writer cannot finish: only the capacity fits.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    r->Close();
    auto n = writer.get();
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().is(fendral::Errc::brokenPipe));
}

TEST(Pipe, LargeWriteArrivesWholeInOrder) {
    auto [r, w] = newPipe();
    std::string data;
    for (int i = 0; i < 300000; ++i) data += char('a' + i % 26);
    auto writer = std::async(std::launch::async, [w = w, &data] {
        auto n = w->Write(data);
        w->Close();
        return n;
    });
    EXPECT_EQ(readRest(*r), data);
    EXPECT_EQ(writer.get(), data.size());
}

// 10 MB through a chain of 100 pipes, each hop a copying task.
TEST(Pipe, HundredPipeChainCarriesTenMegabytes) {
    constexpr int hops = 100;
    std::vector<std::shared_ptr<pipeReader>> rs;
    std::vector<std::shared_ptr<pipeWriter>> ws;
    for (int i = 0; i < hops; ++i) {
        auto [r, w] = newPipe();
        rs.push_back(r);
        ws.push_back(w);
    }
    std::vector<std::thread> copiers;
    for (int i = 0; i + 1 < hops; ++i) {
        copiers.emplace_back([r = rs[i], w = ws[i + 1]] {
            char buf[16384];
            for (;;) {
                auto n = r->Read(buf);
                if (!n) break;
                if (!w->Write(std::string_view(buf, *n))) break;
            }
            w->Close();
        });
    }
    std::string data(10 << 20, 'z');
    data[12345] = 'q';
    std::thread src([w = ws[0], &data] {
        (void)w->Write(data);
        w->Close();
    });
    std::string got = readRest(*rs[hops - 1]);
    src.join();
    for (auto& t : copiers) t.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// A further end (a job that outlives the command that started it) keeps the reader reading after
// the first end has closed, until it goes too; while only such ends are left, an interrupt ends
// the reader's wait.
TEST(Pipe, FurtherEndKeepsTheReaderUntilItGoes) {
    auto [r, w] = newPipe();
    auto more = pipeWriter::another(*w);
    ASSERT_EQ(w->Write("a"), 1u);
    w->Close();
    auto late = std::async(std::launch::async, [more = std::move(more)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto n = more->Write("b");
        more.reset();
        return n;
    });
    EXPECT_EQ(readRest(*r), "ab");
    EXPECT_EQ(late.get(), 1u);
}

TEST(Pipe, InterruptEndsTheWaitForAFurtherEndAlone) {
    auto [r, w] = newPipe();
    std::atomic<bool> stop{false};
    r->interruptedBy([&] { return stop.load(); });
    auto more = pipeWriter::another(*w);
    auto reader = std::async(std::launch::async, [r = r] { return readRest(*r); });
    // The first end still open: the interrupt is its writer's to end.
    stop = true;
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_EQ(w->Write("a"), 1u);
    w->Close();
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "a");
}

struct pipeCase {
    const char* script;
    const char* out;
    int status;
};

TEST(RunPipe, StatusesAndIsolationOfStages) {
    const pipeCase cases[] = {
        {"exit 3 | true; echo $?", "0\n", 0},
        {"true | exit 3; echo $?", "3\n", 0},
        {"false | true; echo $?", "0\n", 0},
        {"true | false; echo $?", "1\n", 0},
        {"! true | false; echo $?", "0\n", 0},
        {"x=5; x=1 | echo $x", "5\n", 0},
        {"x=5; echo a | x=2; echo $x", "5\n", 0},
        {"f() { echo in; }; echo a | f", "in\n", 0},
        {"echo a | g() { :; }; g", "", 127},
        {"while :; do echo y; done | :; echo done", "done\n", 0},
        {"for i in 1 2; do echo $i; done | { while :; do :; break; done; echo x; }", "x\n", 0},
        {"echo a | { return 4; }; echo $?", "4\n", 0},
        {"echo a | echo b | echo c", "c\n", 0},
        {"true | exit 7", "", 7},
        // A job a stage started writes into the pipe to its end, which comes later.
        {"w() { i=0; while [ $i -lt 5000 ]; do i=$((i+1)); done; }\n"
         "{ { w; echo b; } & echo a; } | wc -l",
         "2\n", 0},
        {"w() { i=0; while [ $i -lt 5000 ]; do i=$((i+1)); done; }\n"
         "f() { { w; echo b >&2; } & }; { f 2>&1; echo a; } | wc -l",
         "2\n", 0},
    };
    for (const auto& c : cases) {
        testShell t;
        auto r = ombrel::Run(*t, c.script);
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(t.out->contents(), c.out) << c.script;
        EXPECT_EQ(*r, c.status) << c.script;
    }
}

TEST(RunPipe, ErrexitTakesOnlyTheLastStatus) {
    testShell t;
    t->opts.errexit = true;
    auto r = ombrel::Run(*t, "false | true; echo on; true | false; echo never");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(t.out->contents(), "on\n");
}

TEST(RunPipe, InterruptOfAStageIsTheResult) {
    testShell t;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t->Interrupt();
    });
    auto r = ombrel::Run(*t, "echo a | while :; do :; done; echo never");
    stopper.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 130);
    EXPECT_EQ(t.out->contents(), "");
}

// A writer that loops without looking at its write errors ends once its reader has gone.
TEST(RunPipe, WriterWhoseReaderHasGoneEnds) {
    testShell t;
    auto r = ombrel::Run(*t, "{ while :; do echo y; done; echo after >&2; } | { :; }; echo $?");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "0\n");
    EXPECT_EQ(t.err->contents(), "");
}

// A stage changes only its own view of the shell. What the first stage sets, unsets, exports,
// makes read-only, defines, removes, turns on, traps and changes folder to reaches neither the
// sibling stage reading the same names meanwhile nor the shell that runs the pipeline, which
// changes them in place afterwards. Repeated, this is the race check of the shared tables.
TEST(RunPipe, StageChangesStayInTheStage) {
    testShell t;
    auto r = ombrel::Run(
        *t, "mkdir /d; x=1; y=2; f() { echo f1; }; g() { echo g1; }\n"
            "trap 'echo bye' EXIT; trap '' HUP; alias a=echo\n"
            "n=0; while test $n -lt 50; do\n"
            "  { x=changed; unset y; export x; readonly x z=9; f() { echo f2; }; unset -f g\n"
            "    unalias a; set -u -f; trap - EXIT; trap 'echo int' INT; cd /d; w=$(f); } |\n"
            "  { v=\"$x ${y-unset} $(f) $(g) [$-] $PWD ${z-none} $(trap)\"\n"
            "    test \"$v\" = \"1 2 f1 g1 [] / none trap -- '' HUP\" || echo \"sibling: $v\"; }\n"
            "  n=$((n + 1))\n"
            "done\n"
            "echo \"$x ${y-unset} $(f) $(g) [$-] $PWD ${z-none}\"\n"
            "export -p; alias; trap; x=3; unset y; f() { echo f3; }; echo $x ${y-unset} $(f)\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(t.out->contents(), "1 2 f1 g1 [] / none\n"
                                 "export PWD='/'\n"
                                 "a='echo'\n"
                                 "trap -- 'echo bye' EXIT\n"
                                 "trap -- '' HUP\n"
                                 "3 unset f3\n"
                                 "bye\n");
    EXPECT_EQ(t.err->contents(), "");
}

// A first stage that only writes what it holds and the built-in filters after it run one after
// another on the shell's thread; a stage that may wait on anything else (a program, a function,
// a file it names, a redirection, a command substitution), and a stage run so whose output fills
// its pipe, start the stages not yet run on workers. Either way the result is the same.
TEST(RunPipe, FiltersOfAWholeInputRunOnTheShellsThread) {
    struct filterCase {
        const char* script;
        const char* out;
        bool workers; // whether the pool is handed a task
    };
    // x: 327,680 bytes, more than a pipe holds.
    static_assert(pipeCapacity < 327680);
    const std::string big =
        "x=aaaaaaaaaa; for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do x=$x$x; done\n";
    const filterCase cases[] = {
        {"echo a b c | tr a-z A-Z | cut -d\" \" -f2 | wc -c", "2\n", false},
        {"printf '%s\\n' c a b a | sort -r | uniq -c | head -n2 | tr -s ' '", " 1 c\n 1 b\n",
         false},
        {"echo abc | rev | fold -w1 | nl -ba | tail -1 | cut -f2", "a\n", false},
        {"echo a | cat | wc -c", "2\n", true},
        {"echo a | cut -f1 - | wc -c", "2\n", true},
        {"echo a | sort -o /out | cat; cat /out", "a\n", true},
        {"echo a | tr a \"$(echo b)\" | wc -c", "2\n", true},
        {"f() { tr a b; }; echo a | f | tr b c", "c\n", false},
        {"f() { g; }; g() { tr a b; }; echo a | f | tr b c", "c\n", false},
        {"echo a | { tr a b; } | tr b c", "c\n", false},
        {"echo a b | { read x y; echo $y; printf '%s\n' $x; } | tr ab cd", "d\nc\n", false},
        {"printf 'a\nb\n' | { read x; tr b c; } | tr c d", "d\n", false},
        {"echo a | tr a b 2>/e | tr b c", "c\n", true},
        {"f() { tr a b; }; echo a | f 2>/e | tr b c", "c\n", true},
        {"f() { tr a b & }; echo a | f | wc -c", "0\n", true},
        {"f() { cat; }; echo a | f | tr a b", "b\n", true},
        {"echo a | { tr a b | tr b c; } | tr c d", "d\n", true},
        {"echo a | { read x < /dev/null; tr a b; } | tr b c", "c\n", true},
        {"echo \"$x\" | { read y; echo \"$y\"; } | wc -c", "327681\n", true},
        {"echo \"$x\" | wc -c", "327681\n", true},
        {"echo \"$x\" | tr a b | wc -c", "327681\n", true},
        {"echo \"$x\" | tr a b | tr b c | wc -c", "327681\n", true},
        {"echo \"$x\" | tr a b | head -c 3; echo \" $?\"", "bbb 0\n", true},
        {"echo \"$x\" | tr a b | tr b c | cut -c1-2 | tr c d", "dd\n", true},
    };
    for (const auto& c : cases) {
        testShell t;
        ASSERT_TRUE(ombrel::Run(*t, big));
        size_t before = stagePoolNow().tasks;
        auto r = ombrel::Run(*t, c.script);
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(*r, 0) << c.script;
        EXPECT_EQ(t.out->contents(), c.out) << c.script;
        EXPECT_EQ(t.err->contents(), "") << c.script;
        EXPECT_EQ(stagePoolNow().tasks > before, c.workers) << c.script;
    }
}

// A first stage that reads regular files alone (or seq, which reads nothing) runs on the shell's
// thread with the filters after it; one that may read its standard input, a folder, a
// descriptor's name or a file that is not there, or whose words are not plain, starts workers.
TEST(RunPipe, FirstStageOfRegularFilesRunsOnTheShellsThread) {
    struct sourceCase {
        const char* script;
        const char* out;
        bool workers;
    };
    const std::string setup =
        "printf 'ax\\nb\\nx\\nax\\n' >/f; mkdir /d\n"
        "x=aaaaaaaaaa; for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do x=$x$x; done\n"
        "echo \"$x\" >/big\n";
    const sourceCase cases[] = {
        {"cat /f | tr a-z A-Z | cut -c1 | wc -c", "8\n", false},
        {"cat -u /f /f | wc -l", "8\n", false},
        {"grep x /f | sort | uniq -c | wc -l", "2\n", false},
        {"grep -vc -- x /f | wc -c", "2\n", false},
        {"grep -ex /f | head -n 1", "ax\n", false},
        {"seq 3 | sort -r | head -1 | wc -c", "2\n", false},
        {"sort -r /f | head -n 1", "x\n", false},
        {"head -n 2 /f | tail -n 1 | rev", "b\n", false},
        {"cat /big | tr a b | wc -c", "327681\n", true},
        {"cat /f - | wc -l", "4\n", true},
        {"cat /dev/stdin | wc -l", "0\n", true},
        {"grep x | wc -l", "0\n", true},
        {"grep -e x /f | wc -l", "3\n", false},
        {"grep -e x | wc -l", "0\n", true},
        {"sort /f -r | head -n 1", "x\n", true},
        {"cat /f >/dev/null | wc -c", "0\n", true},
        {"f=/f; cat $f | wc -l", "4\n", true},
        {"cat /d 2>/dev/null | wc -c", "0\n", true},
    };
    for (const auto& c : cases) {
        testShell t;
        ASSERT_TRUE(ombrel::Run(*t, setup));
        size_t before = stagePoolNow().tasks;
        auto r = ombrel::Run(*t, c.script);
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(*r, 0) << c.script;
        EXPECT_EQ(t.out->contents(), c.out) << c.script;
        EXPECT_EQ(t.err->contents(), "") << c.script;
        EXPECT_EQ(stagePoolNow().tasks > before, c.workers) << c.script;
    }
}

// The stage workers are kept between pipelines: a run of many pipelines starts only about as
// many threads as its widest pipeline has stages, not one per stage.
TEST(StagePool, WorkersOutliveTheirPipelines) {
    size_t before = stagePoolNow().started;
    testShell t;
    auto r = ombrel::Run(*t, "n=0; while test $n -lt 200; do "
                             "echo $n | cat | cat | cat | cat | cat | cat | cat; "
                             "n=$((n + 1)); done | tail -n 1");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(t.out->contents(), "199\n");
    // 1,600 stages and the loop's own two: a worker may be caught between its task and the
    // idle list, so allow some spares.
    EXPECT_LE(stagePoolNow().started - before, 64u);
}

// Idle workers end after the idle time, and pipelines still run after the pool has shrunk.
TEST(StagePool, IdleWorkersEnd) {
    struct restore {
        ~restore() { setStageIdle(std::chrono::seconds(10)); }
    } back;
    auto ended = [] {
        stagePoolCounts c = stagePoolNow();
        return c.started - c.live;
    };
    setStageIdle(std::chrono::milliseconds(20));
    size_t before = ended();
    size_t startedBefore = stagePoolNow().started;
    testShell t;
    ASSERT_TRUE(ombrel::Run(*t, "echo a | cat | cat | cat | cat | cat | cat | cat"));
    // The workers started for the stages (fewer than eight when a stage ended before a later
    // one started) are idle now and end; workers that other tests' jobs hold stay.
    size_t used = stagePoolNow().started - startedBefore;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended() < before + used && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(ended(), before + used);
    ASSERT_TRUE(ombrel::Run(*t, "echo b | cat | cat | cat | cat | cat | cat | cat"));
    EXPECT_EQ(t.out->contents(), "a\nb\n");
}

// A reused worker still gives each stage the interpreter's whole stack and call depth: after a
// stage that went deep and one that hit the depth limit, deep recursion still works.
TEST(StagePool, DeepRecursionOnReusedWorkers) {
    testShell t;
    auto r = ombrel::Run(*t, "f() { case $n in 3000) echo deep;; *) n=$((n+1)); f;; esac; }\n"
                             "g() { g; }\n"
                             "n=0; f | cat; n=0; f | cat\n"
                             "echo x | g | cat; echo $?\n"
                             "n=0; echo x | f | cat\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "deep\ndeep\n0\ndeep\n");
    EXPECT_EQ(t.err->contents(), "ombrel: 2: g: nested too deeply (more than 4000 calls)\n");
}

// Stages that block hold their workers; the pool starts more rather than queueing behind them.
TEST(StagePool, BlockedStagesDoNotHoldBackOthers) {
    testShell t;
    auto r = ombrel::Run(*t, "mkdir /w\n"
                             "for i in 1 2 3; do\n"
                             "  { while ! test -e /w/go; do :; done; echo job; } &\n"
                             "  while ! test -e /w/go; do :; done | cat &\n"
                             "done\n"
                             "echo go | cat | cat >/w/go; wait; echo end");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "job\njob\njob\nend\n");
}

// A pipeline takes about ten times as long under Windows (and wine) as on Linux: fewer
// pipelines keep the run about as long on both.
#ifdef _WIN32
constexpr int stressPipelines = 100;
#else
constexpr int stressPipelines = 1000;
#endif

// Many short pipelines: run under ThreadSanitizer this is the race check. A deadlock fails this
// test after a bound far above a loaded machine's run and leaves the loop's thread behind, so
// the tests after it still run and report.
TEST(RunPipe, StressManyShortPipelines) {
    struct Outcome {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false, ok = false;
    };
    auto out = std::make_shared<Outcome>();
    std::thread([out] {
        testShell t;
        auto r = ombrel::Run(*t, "n=0; while test $n -lt " + std::to_string(stressPipelines) +
                                     "; do echo $n | echo a | echo b | echo c | echo d | echo e | "
                                     "echo f | echo $n; n=$((n + 1)); done >/dev/null; echo end");
        bool ok = r && *r == 0 && t.out->contents() == "end\n";
        std::lock_guard lk(out->mu);
        out->done = true;
        out->ok = ok;
        out->cv.notify_all();
    }).detach();
    std::unique_lock lk(out->mu);
    if (!out->cv.wait_for(lk, std::chrono::minutes(20), [&] { return out->done; })) {
        ADD_FAILURE() << stressPipelines << " pipelines did not finish in 20 minutes: deadlocked";
        return;
    }
    EXPECT_TRUE(out->ok);
}

} // namespace
} // namespace ombrel
