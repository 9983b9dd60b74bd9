#include "ombrel/exec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "ombrel/fakekeys_testutil.hpp"
#include "ombrel/interactive.hpp"
#include "ombrel/pipejob.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

TEST(Run, ExitTrapRunsOnceAndKeepsTheStatus) {
    testShell t("", {}, "/", "sh");
    t->traps.mut()["EXIT"] = "echo bye; false";
    auto r = ombrel::Run(*t, "echo a\nexit 3\necho never");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 3);
    EXPECT_EQ(t.out->contents(), "a\nbye\n");
    EXPECT_EQ(t->traps->count("EXIT"), 0u);
    EXPECT_EQ(finish(*t, 4), 4); // a second finish runs nothing
    EXPECT_EQ(t.out->contents(), "a\nbye\n");
}

TEST(Run, ExitInTheExitTrapEndsWithItsStatus) {
    testShell t("", {}, "/", "sh");
    t->traps.mut()["EXIT"] = "echo bye; exit 9; echo never";
    auto r = ombrel::Run(*t, "exit 3");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 9);
    EXPECT_EQ(t->status, 9);
    EXPECT_EQ(t.out->contents(), "bye\n");
}

TEST(Run, ExitTrapAfterAFailingLastCommand) {
    testShell t;
    t->traps.mut()["EXIT"] = "echo trap";
    auto r = ombrel::Run(*t, "false");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(t.out->contents(), "trap\n");
}

TEST(Run, NoexecStillRunsTheExitTrap) {
    testShell t;
    t->traps.mut()["EXIT"] = "echo trap";
    t->opts.noexec = true;
    auto r = ombrel::Run(*t, "echo never");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(t.out->contents(), "trap\n");
}

TEST(Run, SubshellRunsItsOwnExitTrapOnly) {
    testShell t;
    t->traps.mut()["EXIT"] = "echo outer";
    t->traps.mut()["INT"] = "";
    auto copy = t->copyShell();
    EXPECT_EQ(copy->traps->count("EXIT"), 0u);
    EXPECT_EQ(copy->traps->count("INT"), 1u);
    auto r = ombrel::Run(*t, "(exit 2); echo $?");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "2\nouter\n");
}

TEST(Run, InteractiveFatalErrorEndsOnlyTheCommand) {
    testShell t("", {}, "/", "sh");
    t->Interactive = true;
    auto r = ombrel::Run(*t, ": >/missing/f\necho next\nbreak x\necho after");
    ASSERT_TRUE(r);
    EXPECT_EQ(t.out->contents(), "next\nafter\n");
    EXPECT_EQ(t.err->contents(), "sh: 1: cannot create /missing/f: Directory nonexistent\n"
                                 "sh: 3: break: Illegal number: x\n");
}

TEST(Run, InteractiveSyntaxErrorIsReturned) {
    testShell t("", {}, "/", "sh");
    t->Interactive = true;
    auto r = ombrel::Run(*t, "fi");
    ASSERT_FALSE(r);
    EXPECT_EQ(t->status, 2);
    EXPECT_EQ(t.err->contents(), "sh: 1: Syntax error: \"fi\" unexpected\n");
}

TEST(Run, InterruptFlagStopsWith130) {
    testShell t;
    t->run->interrupted = true;
    auto r = ombrel::Run(*t, "echo never");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 130);
    EXPECT_EQ(t.out->contents(), "");
}

TEST(RunString, SyntaxErrorForms) {
    testShell t("", {}, "/", "sh");
    t->lineno = 7;
    auto st = runString(*t, "if", "eval");
    ASSERT_FALSE(st);
    EXPECT_TRUE(isCtl(st.error(), ctl::fatal));
    EXPECT_EQ(t->status, 2);
    EXPECT_EQ(t.err->contents(),
              "sh: 7: eval: Syntax error: end of file unexpected (expecting \"then\")\n");
    t.err->take();
    st = runString(*t, "\n)", "");
    ASSERT_FALSE(st);
    EXPECT_EQ(t.err->contents(), "sh: 2: Syntax error: \")\" unexpected\n");
}

// The same faulty texts through every loop that parses and runs text: a script (or -c), the
// same in an interactive shell, a . file, eval and an entered line. Each runs the commands before
// the error and none after it, leaves status 2 and writes its form of the message; only a script
// ends the shell (so its EXIT trap runs).
TEST(RunPaths, SyntaxErrorsThroughEachEntry) {
    using fendral::Errc;
    struct path {
        std::string name;
        std::function<std::string(testShell&, const std::string&)> run; // how it returned
        std::string returns;
        bool named; // the eval form of the message
        bool trapRuns;
    };
    auto fatalOrNot = [](const fendral::Status& st) -> std::string {
        if (st) return "ok";
        if (!isCtl(st.error(), ctl::fatal)) return "error";
        return "fatal " + std::to_string(statusOfWrapped(st.error(), ctl::fatal));
    };
    const path paths[] = {
        // clang-format off
        {"script", [](testShell& t, const std::string& text) {auto r = ombrel::Run(*t, text); return r ? "status " + std::to_string(*r) : std::string("error");}, "status 2", false, true},
        {"interactive text", [](testShell& t, const std::string& text) {t->Interactive = true; auto r = ombrel::Run(*t, text); return r ? "status " + std::to_string(*r) : std::string("error");}, "error", false, false},
        {"dot", [&](testShell& t, const std::string& text) { return fatalOrNot(runString(*t, text, "")); }, "fatal 2", false, false},
        {"eval", [&](testShell& t, const std::string& text) {return fatalOrNot(runString(*t, text, "eval"));}, "fatal 2", true, false},
        {"prompt", [](testShell& t, const std::string& text) {auto [exited, st] = runInteractive(*t, text); return exited ? "exit " + std::to_string(st) : std::string("prompt");}, "prompt", false, false},
        // clang-format on
    };
    struct {
        std::string text;
        std::string out; // of the commands before the error
        int line;        // of the error in the text
        int evalLine;    // the shell's line when eval reports: its caller's, or the last command's
        std::string msg;
        bool plain;
    } cases[] = {
        {"fi\necho b", "", 1, 7, "\"fi\" unexpected", false},
        {"echo a\n\nfi\necho b", "a\n", 3, 1, "\"fi\" unexpected", false},
        {"echo a\nif true", "a\n", 2, 1, "end of file unexpected (expecting \"then\")", false},
        {"echo a\necho 'x\necho b", "a\n", 3, 1, "Unterminated quoted string", false},
        {"echo a\necho ${1x}\necho b", "a\n", 2, 1, "Bad substitution", true},
    };
    for (const auto& p : paths) {
        for (const auto& c : cases) {
            testShell t("", {}, "/", "sh");
            t->lineno = 7;
            t->traps.mut()["EXIT"] = "echo trap";
            std::string how = p.run(t, c.text);
            std::string want =
                p.named   ? "sh: " + std::to_string(c.evalLine) + ": eval: Syntax error: " + c.msg
                : c.plain ? "sh: " + std::to_string(c.line) + ": " + c.msg
                          : "sh: " + std::to_string(c.line) + ": Syntax error: " + c.msg;
            SCOPED_TRACE(p.name + " <" + c.text + ">");
            EXPECT_EQ(how, p.returns);
            // The trap's echo leaves its own status; a script's is in what Run returned.
            if (!p.trapRuns) {
                EXPECT_EQ(t->status, 2);
            }
            EXPECT_EQ(t.err->contents(), want + "\n");
            EXPECT_EQ(t.out->contents(), c.out + (p.trapRuns ? "trap\n" : ""));
        }
    }
}

TEST(Dispatch, UtilitiesRunCommandsThroughIt) {
    testShell t;
    ASSERT_TRUE(ombrel::Run(*t, "f() { echo \"f $1\"; return 4; }"));
    ASSERT_TRUE(dispatch(*t, {"f", "a"}));
    EXPECT_EQ(t->status, 4);
    ASSERT_TRUE(dispatch(*t, {"false"}));
    EXPECT_EQ(t->status, 1);
    ASSERT_TRUE(dispatch(*t, {"nosuch"}));
    EXPECT_EQ(t->status, 127); // no process service in the test host
    EXPECT_EQ(t.out->contents(), "f a\n");
}

// A process service that records what each start was given. Its programs end with status 0,
// after stopping once (status 148) when stops is set.
class recordingProcesses : public fendral::Processes {
  public:
    struct program : fendral::StoppableProcess {
        explicit program(bool stop) : stopFirst(stop) {}
        bool stopFirst;
        int continues = 0;
        fendral::Status Interrupt() override { return {}; }
        fendral::Status Kill() override { return {}; }
        fendral::Result<int> Wait() override { return 0; }
        fendral::Result<WaitResult> WaitOrStop() override {
            if (std::exchange(stopFirst, false)) return WaitResult{148, true};
            return WaitResult{0, false};
        }
        fendral::Status Continue(bool) override {
            ++continues;
            return {};
        }
    };
    fendral::Result<std::string> LookPath(const std::string& name,
                                          const std::vector<std::string>&) override {
        return "/bin/" + name;
    }
    fendral::Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd& c) override {
        std::lock_guard lock(mu);
        cmds.push_back(c);
        if (!keepStreams) {
            // As a program that has ended lets go of its streams: a capture waits for that.
            fendral::Cmd& kept = cmds.back();
            kept.Stdin = nullptr;
            kept.Stdout = kept.Stderr = nullptr;
            kept.Fds.clear();
        }
        programs.push_back(std::make_shared<program>(stops));
        return std::shared_ptr<fendral::Process>(programs.back());
    }
    std::mutex mu;
    std::vector<fendral::Cmd> cmds;
    std::vector<std::shared_ptr<program>> programs;
    bool stops = false;
    bool keepStreams = true; // for the tests that look at them
};

template <class T> bool isNullDevice(const std::shared_ptr<T>& s) {
    return dynamic_cast<const fendral::NullDevice*>(s.get()) != nullptr;
}

TEST(Program, GetsEveryDescriptorOfTheTableAtItsNumber) {
    auto procs = std::make_shared<recordingProcesses>();
    auto out = std::make_shared<bufferWriter>();
    auto five = std::make_shared<bufferWriter>();
    auto seven = std::make_shared<stringReader>("seven\n");
    fendral::Host h;
    h.processes = procs;
    h.Stdin = std::make_shared<stringReader>("");
    h.Stdout = out;
    h.Stderr = out;
    h.Inherited = {{5, nullptr, five}, {7, seven, nullptr}};
    auto sh = New("ombrel", h);
    ASSERT_TRUE(ombrel::Run(*sh, "echo to-five >&5; read x <&7; echo \"$x\"\n"
                                 "prog 3>&1 4</dev/null 9>/dev/null\n"
                                 "exec 7<&-; prog >/dev/null 2>&-"));
    EXPECT_EQ(five->contents(), "to-five\n");
    EXPECT_EQ(out->contents(), "seven\n");
    ASSERT_EQ(procs->cmds.size(), 2u);
    const fendral::Cmd& a = procs->cmds[0];
    EXPECT_EQ(a.Path, "/bin/prog");
    ASSERT_EQ(a.Fds.size(), 5u);
    EXPECT_EQ(a.Fds[0].Fd, 3);
    EXPECT_EQ(a.Fds[0].W, a.Stdout);
    EXPECT_EQ(a.Fds[1].Fd, 4);
    EXPECT_TRUE(isNullDevice(a.Fds[1].R));
    EXPECT_EQ(a.Fds[2].Fd, 5);
    EXPECT_EQ(a.Fds[2].W, five);
    EXPECT_EQ(a.Fds[3].Fd, 7);
    EXPECT_EQ(a.Fds[3].R, seven);
    EXPECT_EQ(a.Fds[4].Fd, 9);
    EXPECT_TRUE(isNullDevice(a.Fds[4].W));
    const fendral::Cmd& b = procs->cmds[1];
    ASSERT_EQ(b.Fds.size(), 1u);
    EXPECT_EQ(b.Fds[0].Fd, 5);
    EXPECT_TRUE(isNullDevice(b.Stdout));
    EXPECT_EQ(b.Stderr, nullptr);
}

// Not one of a pipeline, a copy of the shell, or one that stands in for the shell.
TEST(Program, AtTheTerminalOnlyTheShellsOwnProgramIsAJobOfItsOwn) {
    testShell t;
    auto procs = std::make_shared<recordingProcesses>();
    procs->keepStreams = false;
    t->host.processes = procs;
    ASSERT_TRUE(ombrel::Run(*t, "prog"));
    t->term = std::make_shared<testing::fakeKeys>();
    ASSERT_TRUE(ombrel::Run(*t, "prog; (prog); x=$(prog); prog | prog; exec prog"));
    ASSERT_EQ(procs->cmds.size(), 7u);
    EXPECT_FALSE(procs->cmds[0].Foreground);
    EXPECT_FALSE(procs->cmds[0].OwnGroup);
    EXPECT_TRUE(procs->cmds[1].Foreground);
    EXPECT_TRUE(procs->cmds[1].OwnGroup);
    for (size_t i = 2; i < 7; ++i) {
        EXPECT_TRUE(procs->cmds[i].Foreground) << i;
        EXPECT_FALSE(procs->cmds[i].OwnGroup) << i;
    }
}

TEST(Program, AStoppedJobOfItsOwnIsFiledAnyOtherGoesOn) {
    testShell t;
    auto procs = std::make_shared<recordingProcesses>();
    procs->stops = true;
    t->host.processes = procs;
    t->term = std::make_shared<testing::fakeKeys>();
    ASSERT_TRUE(ombrel::Run(*t, "prog a; echo st=$?; (prog b); echo st=$?"));
    ASSERT_EQ(procs->programs.size(), 2u);
    EXPECT_EQ(procs->programs[0]->continues, 0);
    EXPECT_EQ(procs->programs[1]->continues, 1);
    EXPECT_EQ(t.out->contents(), "st=148\nst=0\n");
    EXPECT_EQ(t.err->contents(), "\n[1]+  Stopped\tprog a\n");
    ASSERT_EQ(t->jobs->byID.size(), 1u);
    EXPECT_TRUE(t->jobs->byID.begin()->second->stopped);
}

// Programs that end with status 130 and say that the shell's own notice of an interrupt may be
// due (due ms): as the console's Ctrl+C code on Windows, or the terminal's SIGINT to the shell's
// group on POSIX. Where an interrupt was pressed, its notice comes on a task of its own, 50 ms
// after the first program has ended; none comes for a program that only ended so, as one that
// was sent SIGINT alone or exited with the Ctrl+C code by itself.
class interruptedProcesses : public fendral::Processes {
  public:
    struct program : fendral::Process {
        interruptedProcesses& owner;
        explicit program(interruptedProcesses& o) : owner(o) {}
        fendral::Status Interrupt() override { return {}; }
        fendral::Status Kill() override { return {}; }
        fendral::Result<int> Wait() override {
            owner.ended();
            return 130;
        }
        std::chrono::milliseconds InterruptNoticeDue() override { return owner.due; }
    };
    interruptedProcesses(std::shared_ptr<runState> r, std::chrono::milliseconds due, bool notice)
        : run(std::move(r)), due(due), notice(notice) {}
    ~interruptedProcesses() override {
        if (notifier.joinable()) notifier.join();
    }
    fendral::Result<std::string> LookPath(const std::string& name,
                                          const std::vector<std::string>&) override {
        return "/bin/" + name;
    }
    fendral::Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd&) override {
        return std::shared_ptr<fendral::Process>(std::make_shared<program>(*this));
    }
    void ended() {
        if (!notice) return;
        std::call_once(once, [this] {
            notifier = std::thread([r = run] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                r->interrupted.store(true);
                r->interruptProcesses();
                r->noticeTaken();
            });
        });
    }
    std::shared_ptr<runState> run;
    std::chrono::milliseconds due;
    bool notice;
    std::once_flag once;
    std::thread notifier;
};

TEST(Program, AProgramEndedByTheInterruptTakesTheShellsNoticeOfItWithIt) {
    using std::chrono::milliseconds;
    for (milliseconds due : {milliseconds(2000), milliseconds(200)}) {
        for (const char* line : {"prog; echo after", "prog | prog; echo after",
                                 "prog | cat; echo after", "{ prog; echo in; }; echo after"}) {
            SCOPED_TRACE(std::string(line) + " due " + std::to_string(due.count()));
            testShell t;
            t->run->notified = true;
            t->host.processes = std::make_shared<interruptedProcesses>(t->run, due, true);
            auto r = ombrel::Run(*t, line);
            // The notice has come and gone before the command ends: clearing the flag for the
            // next command, as the prompt does, leaves nothing that could interrupt that one.
            EXPECT_EQ(t->run->notices.load(), 1u);
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 130);
            EXPECT_EQ(t.out->contents(), "");
            t->run->interrupted.store(false);
            ASSERT_TRUE(ombrel::Run(*t, "echo next"));
            EXPECT_EQ(t.out->contents(), "next\n");
        }
    }
    // No interrupt was pressed: the program's end is only its status, and the script goes on.
    for (milliseconds due : {milliseconds(300), milliseconds(0)}) {
        SCOPED_TRACE("no notice, due " + std::to_string(due.count()));
        testShell t;
        t->run->notified = true;
        t->host.processes = std::make_shared<interruptedProcesses>(t->run, due, false);
        ASSERT_TRUE(ombrel::Run(*t, "prog; echo \"after $?\""));
        EXPECT_EQ(t.out->contents(), "after 130\n");
    }
}

} // namespace
} // namespace ombrel
