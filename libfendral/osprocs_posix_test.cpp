#include "libfendral/osprocs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "libfendral/osfiles.hpp"
#include "libfendral/osprocs_testutil.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/signals.hpp"

namespace fendral {
namespace {

using testio::StringReader;
using testio::StringWriter;

class FailingWriter : public Writer {
  public:
    explicit FailingWriter(Error e) : e_(std::move(e)) {}
    Result<size_t> Write(std::string_view) override { return fail(e_); }

  private:
    Error e_;
};

// A reader that blocks until released, as the console does while nobody types.
class BlockingReader : public Reader {
  public:
    Result<size_t> Read(std::span<char>) override {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return released_; });
        return fail(eofError());
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

// The first process of a pipeline, for Cmd::Group.
class GroupProcess : public Process {
  public:
    Status Interrupt() override { return {}; }
    Status Kill() override { return {}; }
    Result<int> Wait() override { return 0; }
};

// A new empty file under /tmp named from prefix; empty when none could be made.
std::string emptyTempFile(const std::string& prefix) {
    std::string path = "/tmp/" + prefix + "-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

class OSProcessesTest : public testio::HelperTest {
  protected:
    void SetUp() override {
        InitProcess();
        const char* h = std::getenv("OMBREL_TEST_HELPER");
        ASSERT_NE(h, nullptr) << "OMBREL_TEST_HELPER is not set";
        helper = h;
    }
};

TEST_F(OSProcessesTest, ArgumentsArriveExactly) {
    std::vector<std::string> awkward = {"a b",           "",          " ",          "\"quoted\"",
                                        "back\\slash\\", "it's",      "$HOME",      "*",
                                        "tab\there",     "new\nline", "caf\xc3\xa9"};
    expectArgumentsArrive(awkward);
}

TEST_F(OSProcessesTest, NameAsTyped) {
    Cmd c = cmd({"argv0"});
    c.Args[0] = "my-name";
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "<my-name>\n");
}

TEST_F(OSProcessesTest, EnvironmentAndFolder) {
    Cmd c = cmd({"env"});
    c.Env = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"A=1", "B=x y=z", "EMPTY="});
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "A=1\nB=x y=z\nEMPTY=\n");

    // Absent: the process's own environment block.
    ::setenv("OMBREL_OSPROCS_TEST", "inherited", 1);
    out = std::make_shared<StringWriter>();
    EXPECT_EQ(run(cmd({"env", "OMBREL_OSPROCS_TEST"})), 0);
    EXPECT_EQ(out->str(), "inherited\n");

    // The process's own folder (taken without chdir), another, and the own one again.
    auto own = StartDir();
    ASSERT_TRUE(own);
    ASSERT_NE(*own, "/tmp");
    for (const std::string& dir : {*own, std::string("/tmp"), *own}) {
        out = std::make_shared<StringWriter>();
        Cmd d = cmd({"pwd"});
        d.Dir = dir;
        EXPECT_EQ(run(d), 0);
        EXPECT_EQ(out->str(), dir + "\n");
    }

    // An environment with a NUL byte is refused each time, also after one that was not.
    auto bad = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"A=1", std::string("B=x\0y", 5)});
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            EXPECT_EQ(run(c), 0);
        }
        Cmd b = cmd({"env"});
        b.Env = bad;
        auto r = procs.Start(b);
        ASSERT_FALSE(r) << round;
        EXPECT_TRUE(r.error().is(Errc::invalid)) << round;
    }
}

// The started process's own number, as the program sees it; its parent is this process.
TEST_F(OSProcessesTest, TheProcessIdIsTheProgramsOwn) {
    Cmd c = cmd({"ids"});
    auto p = procs.Start(c);
    ASSERT_TRUE(p);
    ASSERT_TRUE((*p)->Wait());
    EXPECT_EQ(out->str(), std::to_string((*p)->Id()) + " " + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(ProcessId(), ::getpid());
    EXPECT_EQ(ParentProcessId(), ::getppid());
}

TEST_F(OSProcessesTest, ExitStatuses) {
    struct {
        std::string code;
        int want;
    } cases[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"255", 255}, {"256", 0}, {"258", 2}};
    for (auto& c : cases) EXPECT_EQ(run(cmd({"exit", c.code})), c.want) << c.code;
}

TEST_F(OSProcessesTest, InterruptAndKill) {
    for (auto [sig, want] : {std::pair{SIGINT, 130}, std::pair{SIGKILL, 137}}) {
        Cmd c = cmd({"sleep", "20000"});
        auto p = procs.Start(c);
        ASSERT_TRUE(p);
        std::jthread t([&, sig = sig] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(sig == SIGINT ? (*p)->Interrupt() : (*p)->Kill());
        });
        auto st = (*p)->Wait();
        ASSERT_TRUE(st);
        EXPECT_EQ(*st, want);
        t.join();
        // The record is collected: no signal can reach a process that took over the pid.
        EXPECT_FALSE((*p)->Interrupt());
        EXPECT_FALSE((*p)->Kill());
    }
}

TEST_F(OSProcessesTest, PipesBothWays) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(run(cmd({"echo"}, big)), 0);
    EXPECT_EQ(out->str(), big);

    // Output and error through one writer keep their order.
    out = std::make_shared<StringWriter>();
    Cmd c = cmd({"both"});
    c.Stderr = out;
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "out\nerr\n");

    err = std::make_shared<StringWriter>();
    out = std::make_shared<StringWriter>();
    EXPECT_EQ(run(cmd({"stderr", "oops"})), 0);
    EXPECT_EQ(err->str(), "oops\n");
    EXPECT_EQ(out->str(), "");
}

TEST_F(OSProcessesTest, NativeFilesAreHandedOver) {
    const std::string tmpl = emptyTempFile("ombrel-osprocs");
    ASSERT_FALSE(tmpl.empty());
    OSFiles fs;
    auto f = fs.OpenFile(tmpl, open::wronly | open::trunc, 0);
    ASSERT_TRUE(f);
    // The program is given the file itself, not a pipe that the shell copies through: each
    // names what its descriptor is.
    Cmd c = cmd({});
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c", "\"$0\" args direct; readlink /proc/self/fd/1", helper};
    c.Stdout = *f;
    EXPECT_EQ(run(c), 0);
    ASSERT_TRUE((*f)->Close());
    auto in = fs.OpenFile(tmpl, open::rdonly, 0);
    ASSERT_TRUE(in);
    Cmd e = cmd({});
    e.Path = "/bin/sh";
    e.Args = {"sh", "-c", "\"$0\" echo; readlink /proc/self/fd/0", helper};
    e.Stdin = *in;
    EXPECT_EQ(run(e), 0);
    std::string path = std::filesystem::canonical(tmpl).string();
    EXPECT_EQ(out->str(), "<direct>\n" + path + "\n" + path + "\n");
    ::unlink(tmpl.c_str());
}

TEST_F(OSProcessesTest, WaitDoesNotWaitForTheInputCopier) {
    auto r = std::make_shared<BlockingReader>();
    Cmd c = cmd({"exit", "4"});
    c.Stdin = r;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(c), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    r->release();
}

// A shell stream as the copier sees one: data arrives while the test adds it, reads wait for it
// and can be stopped, and bytes can be given back to the front.
class ShellStream : public Reader {
  public:
    explicit ShellStream(std::string s, bool ended = true) : s_(std::move(s)), ended_(ended) {}
    Result<size_t> Read(std::span<char> buf) override {
        static const std::atomic<bool> never{false};
        return ReadUnlessStopped(buf, never);
    }
    Result<size_t> ReadUnlessStopped(std::span<char> buf, const std::atomic<bool>& stop) override {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !s_.empty() || ended_ || stop.load(); });
        if (stop.load()) return 0;
        if (s_.empty()) return fail(eofError());
        size_t n = std::min(buf.size(), s_.size());
        std::copy_n(s_.data(), n, buf.data());
        s_.erase(0, n);
        return n;
    }
    void Wake() override {
        std::lock_guard lk(mu_);
        cv_.notify_all();
    }
    Status PutBack(std::string_view d) override {
        std::lock_guard lk(mu_);
        s_.insert(0, d);
        return {};
    }
    void add(std::string_view d, bool end) {
        std::lock_guard lk(mu_);
        s_ += d;
        ended_ = end;
        cv_.notify_all();
    }
    std::string rest() {
        std::lock_guard lk(mu_);
        return ended_ ? s_ : "(not ended) " + s_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string s_;
    bool ended_;
};

TEST_F(OSProcessesTest, WhatTheProgramDidNotReadGoesBack) {
    // Nothing read: all of it comes back, also past what the OS pipe holds, so that some of it
    // was still in the copier's hands.
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + "\n";
    auto s = std::make_shared<ShellStream>(big);
    Cmd c = cmd({"exit", "0"});
    c.Stdin = s;
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(s->rest(), big);

    // The shell's read takes one byte at a time: the line after the one it read stays.
    s = std::make_shared<ShellStream>("one\ntwo\nthree\n");
    Cmd d = cmd({});
    d.Path = "/bin/sh";
    d.Args = {"sh", "-c", "read x; echo \"<$x>\""};
    d.Stdin = s;
    EXPECT_EQ(run(d), 0);
    EXPECT_EQ(out->str(), "<one>\n");
    EXPECT_EQ(s->rest(), "two\nthree\n");

    // A program that reads everything leaves nothing.
    s = std::make_shared<ShellStream>("all of it\n");
    out = std::make_shared<StringWriter>();
    Cmd e = cmd({"echo"});
    e.Stdin = s;
    EXPECT_EQ(run(e), 0);
    EXPECT_EQ(out->str(), "all of it\n");
    EXPECT_EQ(s->rest(), "");
}

TEST_F(OSProcessesTest, TheCopierTakesNothingAfterTheProgramEnded) {
    // The copier waits for input that comes only after the program has gone: it must stop
    // waiting, and what comes later is for the next reader.
    auto s = std::make_shared<ShellStream>("", false);
    Cmd c = cmd({"exit", "0"});
    c.Stdin = s;
    EXPECT_EQ(run(c), 0);
    s->add("late\n", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s->rest(), "late\n");
}

TEST_F(OSProcessesTest, CopyFailures) {
    // A reader that has gone gives the program its own broken pipe: SIGPIPE, no wait error.
    Cmd c = cmd({"spew", "100000000"});
    c.Stdout = std::make_shared<FailingWriter>(Error(Errc::brokenPipe, "broken pipe"));
    EXPECT_EQ(run(c), 128 + SIGPIPE);

    Cmd d = cmd({"args", "x"});
    d.Stdout = std::make_shared<FailingWriter>(Error(Errc::other, "disk on fire"));
    auto p = procs.Start(d);
    ASSERT_TRUE(p);
    auto st = (*p)->Wait();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "disk on fire");
}

TEST_F(OSProcessesTest, ChildGetsOnlyItsStreamsDefaultSignalsAndUmask) {
    // A descriptor opened without close-on-exec does not pass either.
    int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    EXPECT_EQ(run(cmd({"fds"})), 0);
    EXPECT_EQ(out->str(), "0 1 2\n");
    ::close(leak);

    // This thread ignores SIGPIPE (InitProcess) and blocks SIGUSR1; the child has neither.
    sigset_t s, old;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &s, &old);
    out = std::make_shared<StringWriter>();
    EXPECT_EQ(run(cmd({"sigs"})), 0);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(out->str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    // What the program must ignore it ignores; what the shell ignores or handles for itself
    // (SIGPIPE, SIGUSR2, a SIGUSR1 handler) it gets at the default.
    struct sigaction ign {
    }, handler{}, oldUsr1{}, oldUsr2{};
    ign.sa_handler = SIG_IGN;
    handler.sa_handler = [](int) {};
    SetSignalAction(SIGUSR1, &handler, &oldUsr1);
    SetSignalAction(SIGUSR2, &ign, &oldUsr2);
    out = std::make_shared<StringWriter>();
    Cmd ignoring = cmd({"sigs"});
    ignoring.Ignore = signalBit(SIGINT) | signalBit(SIGQUIT) | signalBit(SIGTERM);
    EXPECT_EQ(run(ignoring), 0);
    EXPECT_EQ(out->str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000004006\n");
    out = std::make_shared<StringWriter>();
    EXPECT_EQ(run(cmd({"sigs"})), 0);
    EXPECT_EQ(out->str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    SetSignalAction(SIGUSR1, &oldUsr1, nullptr);
    SetSignalAction(SIGUSR2, &oldUsr2, nullptr);

    out = std::make_shared<StringWriter>();
    Cmd c = cmd({"umask"});
    c.Umask = 027;
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "027\n");
    out = std::make_shared<StringWriter>();
    char want[8];
    std::snprintf(want, sizeof want, "%03o\n", *StartUmask());
    EXPECT_EQ(run(cmd({"umask"})), 0);
    EXPECT_EQ(out->str(), want);
}

TEST_F(OSProcessesTest, AnAbsentStreamIsClosedInTheProgram) {
    Cmd c = cmd({"fds"});
    c.Stdin = nullptr;
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "1 2\n");
    out = std::make_shared<StringWriter>();
    Cmd d = cmd({"fds"});
    d.Stderr = nullptr;
    EXPECT_EQ(run(d), 0);
    EXPECT_EQ(out->str(), "0 1\n");
}

// A writer that stands for the null device.
class NullWriter : public Writer, public NullDevice {
  public:
    Result<size_t> Write(std::string_view d) override { return d.size(); }
};

TEST_F(OSProcessesTest, DescriptorsAboveTwoArriveAtTheirNumbers) {
    const std::string tmpl = emptyTempFile("ombrel-fds");
    ASSERT_FALSE(tmpl.empty());
    OSFiles fs;
    auto file = fs.OpenFile(tmpl, open::wronly | open::trunc, 0);
    ASSERT_TRUE(file);
    // A native file at 3, a shell writer at 7 shared with standard output, a shell reader at 5,
    // and the null device at 9; nothing else passes.
    auto in = std::make_shared<ShellStream>("fed\n");
    Cmd c = cmd({});
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c",
              "echo three >&3; echo seven >&7; read x <&5; echo \"<$x>\"; "
              "readlink /proc/self/fd/9 /proc/self/fd/3; \"$0\" fds",
              helper};
    c.Fds = {{3, nullptr, *file},
             {5, in, nullptr},
             {7, nullptr, out},
             {9, nullptr, std::make_shared<NullWriter>()}};
    EXPECT_EQ(run(c), 0);
    // The native file is itself at 3, not a pipe copied into it.
    EXPECT_EQ(out->str(), "seven\n<fed>\n/dev/null\n" + std::filesystem::canonical(tmpl).string() +
                              "\n0 1 2 3 5 7 9\n");
    ASSERT_TRUE((*file)->Close());
    auto got = ReadNativeFile(tmpl);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "three\n");
    ::unlink(tmpl.c_str());

    // Descriptors out of order, or at 0 to 2, are refused.
    Cmd bad = cmd({"fds"});
    bad.Fds = {{4, nullptr, out}, {3, nullptr, out}};
    EXPECT_TRUE(procs.Start(bad).error().is(Errc::invalid));
    bad.Fds = {{2, nullptr, out}};
    EXPECT_TRUE(procs.Start(bad).error().is(Errc::invalid));
}

TEST_F(OSProcessesTest, ManyArgumentsAndDescriptorsArriveWhole) {
    // More than a start keeps on its stack: forty arguments, and a dozen descriptors above two,
    // each the same native file, which must arrive at its number.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("arg" + std::to_string(i));
    expectArgumentsArrive(many);

    OSFiles fs;
    auto file = fs.OpenFile("/dev/null", open::wronly, 0);
    ASSERT_TRUE(file);
    out = std::make_shared<StringWriter>();
    Cmd c = cmd({"fds"});
    std::string want = "0 1 2";
    for (int fd = 10; fd < 22; ++fd) {
        c.Fds.push_back({fd, nullptr, *file});
        want += " " + std::to_string(fd);
    }
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), want + "\n");
    ASSERT_TRUE((*file)->Close());
}

TEST_F(OSProcessesTest, DescriptorsThatTradePlacesArriveWhole) {
    // Two native files given each at the other's number: placing one must not overwrite the
    // other before it is placed.
    const std::string pa = emptyTempFile("ombrel-swap-a"), pb = emptyTempFile("ombrel-swap-b");
    ASSERT_FALSE(pa.empty() || pb.empty());
    OSFiles fs;
    auto fa = fs.OpenFile(pa, open::wronly, 0), fb = fs.OpenFile(pb, open::wronly, 0);
    ASSERT_TRUE(fa && fb);
    long long a = (*fa)->nativeHandle(), b = (*fb)->nativeHandle();
    ASSERT_TRUE(a > 2 && b > a);
    Cmd c = cmd({});
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c",
              "readlink /proc/self/fd/" + std::to_string(a) + " /proc/self/fd/" +
                  std::to_string(b)};
    c.Fds = {{int(a), nullptr, *fb}, {int(b), nullptr, *fa}};
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), std::filesystem::canonical(pb).string() + "\n" +
                              std::filesystem::canonical(pa).string() + "\n");
    ASSERT_TRUE((*fa)->Close());
    ASSERT_TRUE((*fb)->Close());
    ::unlink(pa.c_str());
    ::unlink(pb.c_str());
}

TEST_F(OSProcessesTest, AShellStreamIsCopiedUntilEveryWriterHasClosedIt) {
    // The program writes more than a pipe holds and ends, leaving a child that writes later:
    // Wait gives everything, the child's too.
    Cmd c = cmd({});
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c", "head -c 300000 /dev/zero; (sleep 0.3; echo late) &"};
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), std::string(300000, '\0') + "late\n");
    // The same with no input fed from the shell: the output's copier alone.
    out = std::make_shared<StringWriter>();
    c.Stdout = out;
    c.Stdin = nullptr;
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), std::string(300000, '\0') + "late\n");

    // A native output is the program's own: a child that holds it does not hold the wait.
    const std::string tmpl = emptyTempFile("ombrel-held");
    ASSERT_FALSE(tmpl.empty());
    OSFiles fs;
    auto file = fs.OpenFile(tmpl, open::wronly, 0);
    ASSERT_TRUE(file);
    err = std::make_shared<StringWriter>();
    Cmd d = cmd({});
    d.Path = "/bin/sh";
    d.Args = {"sh", "-c", "sleep 30 2>/dev/null & echo $! >&2"};
    d.Stdout = *file;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(d), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE((*file)->Close());
    ::unlink(tmpl.c_str());
    std::string pid = err->str();
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(::kill(pid_t(std::atoi(pid.c_str())), SIGKILL), 0) << pid;
}

TEST_F(OSProcessesTest, AnInterruptEndsTheCopyThatAChildHolds) {
    // Once the program has ended, the interrupt stops the copy that its child still holds, with
    // what the pipe held.
    out = std::make_shared<StringWriter>();
    err = std::make_shared<StringWriter>();
    Cmd c = cmd({});
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c", "echo early; sleep 30 2>/dev/null & echo $! >&2"};
    auto p = procs.Start(c);
    ASSERT_TRUE(p);
    std::jthread interrupter([&] {
        while (err->str().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)(*p)->Interrupt();
    });
    auto start = std::chrono::steady_clock::now();
    auto st = (*p)->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE(st);
    EXPECT_EQ(out->str(), "early\n");
    interrupter.join();
    std::string pid = err->str();
    EXPECT_EQ(::kill(pid_t(std::atoi(pid.c_str())), SIGKILL), 0) << pid;
}

TEST_F(OSProcessesTest, ConcurrentStartsKeepTheirPipes) {
    // A child holding another's pipe end would keep that one's output open: Wait would hang.
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto w = std::make_shared<StringWriter>();
                std::string in(1000 + t * 100 + i, char('a' + t));
                Cmd c = cmd({"echo"}, in);
                c.Stdout = w;
                auto p = procs.Start(c);
                ASSERT_TRUE(p);
                auto st = (*p)->Wait();
                ASSERT_TRUE(st);
                EXPECT_EQ(*st, 0);
                EXPECT_EQ(w->str(), in);
            }
        });
}

// Many programs waited for at once: the first waiters sleep in the system's wait, the later
// ones on each program's pidfd. Every end is seen with its status, and so is a stop that comes
// while its waiter sleeps on the pidfd.
TEST_F(OSProcessesTest, ManyWaitersSeeEveryEndAndStop) {
    struct waited {
        std::shared_ptr<Process> p;
        std::future<std::pair<int, int>> got; // the stops seen (128 + signal, the last), the end
    };
    auto wait = [](std::shared_ptr<Process> p) {
        auto* sp = dynamic_cast<StoppableProcess*>(p.get());
        int stop = 0;
        for (;;) {
            auto r = sp->WaitOrStop();
            if (!r) return std::pair{stop, -1};
            if (!r->stopped) return std::pair{stop, r->status};
            stop = r->status;
            if (!sp->Continue(false)) return std::pair{stop, -2};
        }
    };
    auto start = [&](const std::string& script) {
        Cmd c;
        c.Path = "/bin/sh";
        c.Args = {"sh", "-c", script};
        auto p = procs.Start(c);
        EXPECT_TRUE(p);
        return p ? *p : nullptr;
    };
    std::vector<waited> ends, stops;
    for (int i = 0; i < 8; ++i) ends.push_back({start("sleep 0.6; exit " + std::to_string(i)), {}});
    for (int i = 0; i < 3; ++i)
        stops.push_back({start("sleep 0.3; kill -STOP $$; exit " + std::to_string(20 + i)), {}});
    for (auto& w : ends)
        if (w.p) w.got = std::async(std::launch::async, wait, w.p);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the ends' waiters sleep now
    for (auto& w : stops)
        if (w.p) w.got = std::async(std::launch::async, wait, w.p);
    auto expect = [](std::vector<waited>& ws, int stop, int firstEnd) {
        for (size_t i = 0; i < ws.size(); ++i) {
            if (!ws[i].p) continue;
            if (ws[i].got.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "no end seen of " << firstEnd + int(i);
                (void)ws[i].p->Kill();
            }
            EXPECT_EQ(ws[i].got.get(), std::pair(stop, firstEnd + int(i)));
        }
    };
    expect(stops, 128 + SIGSTOP, 20);
    expect(ends, 0, 0);
}

TEST_F(OSProcessesTest, StartFailures) {
    Cmd c = cmd({});
    c.Path = "/nonexistent/prog";
    auto r = procs.Start(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::notExist));
    EXPECT_EQ(r.error().text(), "fork/exec /nonexistent/prog: no such file or directory");

    const std::string tmpl = emptyTempFile("ombrel-noexec");
    ASSERT_FALSE(tmpl.empty());
    ::chmod(tmpl.c_str(), 0644);
    c.Path = tmpl;
    EXPECT_TRUE(procs.Start(c).error().is(Errc::permission));
    c.Path = "/tmp";
    EXPECT_TRUE(procs.Start(c).error().is(Errc::permission));

    Cmd d = cmd({"pwd"});
    d.Dir = "/nonexistent";
    auto dr = procs.Start(d);
    ASSERT_FALSE(dr);
    EXPECT_EQ(dr.error().text(), "chdir /nonexistent: no such file or directory");

    Cmd e = cmd({});
    e.Args.clear();
    EXPECT_TRUE(procs.Start(e).error().is(Errc::invalid));
    Cmd n = cmd({"args", std::string("a\0b", 3)});
    EXPECT_TRUE(procs.Start(n).error().is(Errc::invalid));

    // With a group set, the start is tried again without it.
    Cmd g = cmd({});
    g.Path = tmpl;
    g.Group = std::make_shared<GroupProcess>();
    EXPECT_FALSE(procs.Start(g));
    EXPECT_EQ(g.Group, nullptr);
    ::unlink(tmpl.c_str());
}

TEST_F(OSProcessesTest, LookPathNeedsExecutableFiles) {
    char tmpl[] = "/tmp/ombrel-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    auto make = [&](const std::string& n, mode_t m) {
        int fd = ::open((dir + "/" + n).c_str(), O_WRONLY | O_CREAT, m);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, m);
        ::close(fd);
    };
    make("tool", 0755);
    make("data", 0644);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(*procs.LookPath("tool", {"/nonexistent", dir + "/"}), dir + "/tool");
    EXPECT_TRUE(procs.LookPath("data", {dir}).error().is(Errc::notExist));
    EXPECT_FALSE(procs.LookPath("sub", {dir}));
    EXPECT_EQ(*procs.LookPath(dir + "/tool", {}), dir + "/tool");
    EXPECT_FALSE(procs.LookPath(dir + "/data", {dir}));
    std::string rm = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

TEST_F(OSProcessesTest, AnInterruptReachesTheChildrenOfAProgramApart) {
    // A program apart from the terminal leads a group of its own: the interrupt reaches the
    // program that a shell waits for as well, so the shell ends at once and not after it.
    Cmd c;
    c.Path = "/bin/sh";
    c.Args = {"sh", "-c", "\"$0\" sleep 20000; echo after", helper};
    c.Stdout = out;
    c.Stderr = out;
    c.OwnGroup = true;
    auto p = procs.Start(c);
    ASSERT_TRUE(p) << p.error().text();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE((*p)->Interrupt());
    auto st = (*p)->Wait();
    ASSERT_TRUE(st);
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(10));
    EXPECT_EQ(out->str(), "");

    // A program started with the interrupt ignored goes on through one.
    Cmd deaf = cmd({"sleep", "300"});
    deaf.Ignore = signalBit(SIGINT);
    auto q = procs.Start(deaf);
    ASSERT_TRUE(q);
    ASSERT_TRUE((*q)->Interrupt());
    auto qs = (*q)->Wait();
    ASSERT_TRUE(qs);
    EXPECT_EQ(*qs, 0);
}

} // namespace
} // namespace fendral
