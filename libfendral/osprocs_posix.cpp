#include "libfendral/osprocs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "libfendral/oserror.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/signals.hpp"

extern char** environ;

namespace fendral {

namespace {

constexpr size_t copyBlock = 65536;

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int v) : fd(v) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A write to a pipe whose reader has gone must fail with EPIPE in this thread, not raise
// SIGPIPE, whatever the process does with the signal.
void blockSigpipe() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A child ended by a signal most often shares it with this process (Ctrl+C reaches the whole
// group, and the sender's loop finishes before the child can be collected), but another thread
// may not have run its handler yet. Masking and unmasking makes a signal still pending for the
// process run here and now, so that its handler has acted before the child's end is.
void takePendingSignals() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The terminal the shell hands to the programs it starts as jobs of their own (ControlTerminal),
// and the modes it gives the terminal back with after one that did not end by itself.
struct JobTerminal {
    std::atomic<int> fd{-1};
    pid_t shellGroup = 0;
    termios modes{};
    std::atomic<bool> restoreModes{false};
};
JobTerminal jobTerminal;

// Gives the terminal back to the shell's group, with the modes it had when the shell took it
// after a job that was stopped or killed (and so could not put its own modes back).
void takeJobTerminal() {
    int tty = jobTerminal.fd.load();
    if (tty < 0) return;
    if (::tcgetpgrp(tty) != jobTerminal.shellGroup) (void)::tcsetpgrp(tty, jobTerminal.shellGroup);
    if (jobTerminal.restoreModes.exchange(false))
        (void)::tcsetattr(tty, TCSANOW, &jobTerminal.modes);
}

// A program's input fed from a shell reader through an OS pipe. The copier stops when the
// program has ended; what it took that the program did not read (what still sits in the pipe,
// read back through the read end kept here, and what it had not written yet) goes back to the
// front of the reader, so that the next command reads it as if the program had read the shell's
// stream itself.
struct Feed {
    explicit Feed(std::shared_ptr<Reader> r) : src(std::move(r)) {}
    InputFeed src;
    Fd in;      // the pipe's read end, kept to take back what the program left
    Fd out;     // the pipe's write end, non-blocking; the copier's until done
    Fd wake[2]; // written once the program has ended, to end the copier's wait for room
};

void finishCopy(Feed& f, std::string held) {
    f.out.reset();
    f.src.Finish(std::move(held));
}

void copyIn(std::shared_ptr<Feed> f) {
    blockSigpipe();
    std::string buf(copyBlock, '\0');
    while (!f->src.Stopped()) {
        Result<size_t> n = f->src.Read(buf);
        if (!n || *n == 0) break;
        std::string_view left(buf.data(), *n);
        while (!left.empty()) {
            if (f->src.Stopped()) return finishCopy(*f, std::string(left));
            ssize_t w = ::write(f->out.fd, left.data(), left.size());
            if (w >= 0) {
                left.remove_prefix(size_t(w));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return finishCopy(*f, {}); // the program has stopped reading
            pollfd p[2] = {{f->out.fd, POLLOUT, 0}, {f->wake[0].fd, POLLIN, 0}};
            (void)::poll(p, 2, -1);
        }
    }
    finishCopy(*f, {});
}

// Ends the feed of a program that has ended and gives back to its reader what the program did
// not read. A copier sitting in a read that cannot be stopped is left to end by itself.
void endFeed(Feed& f) {
    (void)f.src.Stop();
    char one = 1;
    (void)!::write(f.wake[1].fd, &one, 1);
    auto held = f.src.AwaitHeld(std::chrono::milliseconds(20));
    if (!held) return;
    std::string back;
    char buf[4096];
    for (;;) {
        pollfd p{f.in.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(f.in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        back.append(buf, size_t(n));
    }
    back += *held;
    f.src.PutBack(back);
}

// Copies a program's output until every writer of the pipe has closed it: a background child
// of the program may still write after the program's end, and the shell reads this stream
// itself. Once told to stop (stop readable: the program was interrupted and has ended), only
// what the pipe holds at that moment is taken. A notice whose writer went without a word (the
// record was let go unwaited) changes nothing.
void copyOut(Fd fd, std::shared_ptr<Fd> stop, std::shared_ptr<Writer> w,
             std::shared_ptr<CopyErrors> errs) {
    bool last = false, watch = true;
    size_t left = 0; // once stopped: the bytes still to take
    auto read = [&](std::span<char> buf) -> Result<size_t> {
        for (;;) {
            if (!last) {
                pollfd p[2] = {{watch ? stop->fd : -1, POLLIN, 0}, {fd.fd, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return fail(PathError("poll", "|0", lastSysError()));
                }
                if (p[0].revents & POLLIN) {
                    int avail = 0;
                    if (::ioctl(fd.fd, FIONREAD, &avail) != 0) avail = 0;
                    left = size_t(std::max(avail, 0));
                    last = true;
                    continue;
                }
                if (p[0].revents) watch = false;
                if (!p[1].revents) continue;
            } else if (left == 0) {
                return 0;
            }
            size_t want = last ? std::min(buf.size(), left) : buf.size();
            ssize_t n = ::read(fd.fd, buf.data(), want);
            if (n >= 0) {
                if (last) left -= size_t(n);
                return size_t(n);
            }
            if (errno != EINTR) return fail(PathError("read", "|0", lastSysError()));
        }
    };
    copyOutput(read, *w, *errs);
}

class PosixProcess final : public StoppableProcess {
  public:
    PosixProcess(pid_t pid, pid_t group, bool terminal, std::vector<std::thread> copiers, Fd ended,
                 std::shared_ptr<CopyErrors> errs, std::vector<std::shared_ptr<Feed>> feeds,
                 bool ignoresInterrupt)
        : pid_(pid), group_(group), ignoresInterrupt_(ignoresInterrupt), terminal_(terminal),
          copiers_(std::move(copiers)), ended_(std::move(ended)), errs_(std::move(errs)),
          feeds_(std::move(feeds)) {}

    // Copiers not waited for go on to the end of their pipes by themselves.
    ~PosixProcess() override {
        for (auto& t : copiers_)
            if (t.joinable()) t.detach();
        for (auto& f : feeds_)
            if (f->src.Stop()) {
                char one = 1;
                (void)!::write(f->wake[1].fd, &one, 1);
            }
        std::lock_guard lk(mu_);
        if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
    }

    // Also once the program has ended while its output is still copied, for a child that holds
    // the pipe: the copy then stops with what the pipe holds.
    Status Interrupt() override {
        if (!ignoresInterrupt_) return signal(SIGINT);
        // A program that ignores it goes on; the copy of its output still stops at its end.
        std::lock_guard lk(mu_);
        stopped_ = true;
        if (reaped_) stopCopies();
        return {};
    }
    Status Kill() override { return signal(SIGKILL); }
    std::int64_t Id() const override { return pid_; }

    // The signal that ended the program, as "ended by signal 11 (segmentation fault)"; an
    // interrupt and a broken pipe are ordinary ends and are not told, as in other shells.
    std::string EndNote() override {
        std::lock_guard lk(mu_);
        if (endSignal_ == 0 || endSignal_ == SIGINT || endSignal_ == SIGPIPE) return {};
        std::string text = ::strsignal(endSignal_);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
        return "ended by signal " + std::to_string(endSignal_) + " (" + text + ")";
    }

    // SIGINT to a program of the shell's group most often came from the terminal to the whole
    // group, the shell too, and the shell's own may be handled on another thread a moment after
    // the program's end is seen: one that thread has taken already is past the masking in
    // collect.
    std::chrono::milliseconds InterruptNoticeDue() override {
        std::lock_guard lk(mu_);
        return std::chrono::milliseconds(endSignal_ == SIGINT && group_ == 0 ? 200 : 0);
    }

    Result<int> Wait() override {
        std::lock_guard wl(waitMu_);
        // Wait without collecting, so that the pid stays ours until the record is collected
        // under mu_, which signal() also holds.
        siginfo_t si{};
        (void)peekState(WEXITED, si); // false: collected already
        return collect();
    }

    Result<WaitResult> WaitOrStop() override {
        std::lock_guard wl(waitMu_);
        for (;;) {
            siginfo_t si{};
            if (!peekState(WEXITED | WSTOPPED, si)) break; // collected already
            if (si.si_code != CLD_STOPPED && si.si_code != CLD_TRAPPED) break;
            // Take the stop's report; it may have gone (a continue) since it was seen.
            siginfo_t taken{};
            int r;
            {
                std::lock_guard rl(reapMu());
                r = ::waitid(P_PID, id_t(pid_), &taken, WSTOPPED | WNOHANG);
            }
            if (r != 0 || taken.si_pid == 0) continue;
            if (terminal_.load()) jobTerminal.restoreModes = true;
            return WaitResult{128 + taken.si_status, true};
        }
        auto st = collect();
        if (!st) return fail(st.error());
        return WaitResult{*st, false};
    }

    Status Continue(bool foreground) override {
        std::lock_guard lk(mu_);
        if (reaped_) return fail(Errc::other, "os: process already finished");
        int tty = jobTerminal.fd.load();
        if (foreground && group_ > 0 && tty >= 0) {
            (void)::tcsetpgrp(tty, group_);
            terminal_.store(true);
        }
        if (::kill(group_ > 0 ? -group_ : pid_, SIGCONT) != 0) return fail(lastSysError());
        return {};
    }

  private:
    // The kernel's task list is one lock, which every child's start, end and collection takes
    // and which a child's end holds while it walks the list of waiters sleeping in waitid. With
    // hundreds of jobs ending at once, waiters that ask at the same moment spin on it: the
    // process's waiters ask one at a time, and beyond a few of them in waitid the others sleep
    // on the program's pidfd, which its end wakes alone.
    static std::mutex& reapMu() {
        static std::mutex* const mu = new std::mutex; // never destroyed: waiters may outlive exit
        return *mu;
    }
    static inline std::atomic<int> parkedWaiters{0};
    static constexpr int parkedMost = 4;

    // Under waitMu_, while no one else can collect the pid: waits until the program has a state
    // of flags (WEXITED, WSTOPPED) and gives it in si without taking it; false once the pid is
    // no child of ours (collected already). A stop is looked for on a growing period when the
    // waiter sleeps on the pidfd, which tells only the end; a job at the terminal's foreground
    // waits in waitid, where its stop is seen at once.
    bool peekState(int flags, siginfo_t& si) {
        Fd pidfd;
        bool apart = false; // sleeping on the pidfd
        int period = 2;     // ms
        // A wait in waitid itself: 1 with a state, 0 once collected, -1 when interrupted.
        auto park = [&] {
            parkedWaiters.fetch_add(1);
            si = {};
            int r = ::waitid(P_PID, id_t(pid_), &si, flags | WNOWAIT);
            int err = errno;
            parkedWaiters.fetch_sub(1);
            return r == 0 ? 1 : err == EINTR ? -1 : 0;
        };
        for (;;) {
            if (terminal_.load() || (!apart && parkedWaiters.load() < parkedMost)) {
                if (int got = park(); got >= 0) return got == 1;
                continue;
            }
            int r;
            {
                std::lock_guard rl(reapMu());
                si = {};
                r = ::waitid(P_PID, id_t(pid_), &si, flags | WNOHANG | WNOWAIT);
            }
            if (r == 0 && si.si_pid != 0) return true;
            if (r != 0 && errno != EINTR) return false;
            if (!apart) {
                pidfd = Fd(int(::syscall(SYS_pidfd_open, pid_, 0)));
                if (pidfd.fd < 0) { // no pidfd on this kernel: wait in waitid after all
                    if (int got = park(); got >= 0) return got == 1;
                    continue;
                }
                apart = true;
            }
            pollfd p{pidfd.fd, POLLIN, 0};
            if (::poll(&p, 1, (flags & WSTOPPED) ? period : -1) == 0)
                period = std::min(period * 2, 100);
        }
    }

    // Collects the ended program's record (under mu_, so that no signal can reach a process
    // that took over the pid), ends its copiers and gives its status.
    Result<int> collect() {
        bool byInterrupt = false;
        {
            std::lock_guard lk(mu_);
            if (!reaped_) {
                int st = 0;
                pid_t r;
                {
                    std::lock_guard rl(reapMu());
                    do r = ::waitpid(pid_, &st, WNOHANG);
                    while (r < 0 && errno == EINTR);
                }
                // Not ended yet (a wait that failed otherwise): wait for it apart.
                if (r == 0) {
                    do r = ::waitpid(pid_, &st, 0);
                    while (r < 0 && errno == EINTR);
                }
                reaped_ = true;
                if (r < 0) {
                    status_ = 1;
                } else if (WIFEXITED(st)) {
                    status_ = WEXITSTATUS(st);
                } else if (WIFSIGNALED(st)) {
                    status_ = 128 + WTERMSIG(st);
                    endSignal_ = WTERMSIG(st);
                    if (terminal_.load()) jobTerminal.restoreModes = true;
                    byInterrupt = terminal_.load() && WTERMSIG(st) == SIGINT;
                    takePendingSignals();
                } else {
                    status_ = 1;
                }
            }
            if (stopped_) stopCopies();
        }
        // The terminal's Ctrl+C reached the program alone, as its job; the shell answers it as
        // it would have had it reached the shell too.
        if (byInterrupt) interruptSelf();
        if (!feeds_.empty() || !copiers_.empty()) endCopies();
        if (!errs_) return status_;
        std::lock_guard el(errs_->mu);
        if (errs_->first) return fail(*errs_->first);
        return status_;
    }

    // Once the program has ended: its input feeds give back what it did not read, and its
    // output copiers have copied what they will.
    [[gnu::noinline]] void endCopies() {
        for (auto& f : feeds_) endFeed(*f);
        feeds_.clear();
        for (auto& t : copiers_)
            if (t.joinable()) t.join();
    }

    // Under mu_: the copiers take what their pipes hold now and stop.
    void stopCopies() {
        if (ended_.fd < 0) return;
        char one = 1;
        (void)!::write(ended_.fd, &one, 1);
        ended_.reset();
    }

    // SIGINT for this process, handled on this thread before this returns (unblocked for the
    // moment where the thread blocks it), so that the shell's interrupt flag is set by then and
    // no later than a prompt that clears it.
    static void interruptSelf() {
        sigset_t one, saved;
        sigemptyset(&one);
        sigaddset(&one, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &one, &saved);
        (void)::raise(SIGINT);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    // To the whole job when the program is one of its own, as the terminal's keys would.
    Status signal(int sig) {
        std::lock_guard lk(mu_);
        stopped_ = true;
        if (reaped_) {
            stopCopies();
            return fail(Errc::other, "os: process already finished");
        }
        if (::kill(group_ > 0 ? -group_ : pid_, sig) != 0) return fail(lastSysError());
        return {};
    }

    pid_t pid_;
    pid_t group_; // its own process group's id; 0 when it shares the shell's
    bool ignoresInterrupt_ = false;
    std::atomic<bool> terminal_; // it has been the terminal's foreground job
    std::mutex mu_, waitMu_;
    bool reaped_ = false;
    int status_ = 0;
    int endSignal_ = 0;    // the signal that ended it, or 0
    bool stopped_ = false; // interrupted or killed: its copiers stop once it has ended
    std::vector<std::thread> copiers_;
    Fd ended_; // the write end of the copiers' stop notice
    std::shared_ptr<CopyErrors> errs_;
    std::vector<std::shared_ptr<Feed>> feeds_;
};

bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

template <class T> int nativeOf(const std::shared_ptr<T>& s) {
    return int(nativeHandleOf(s.get()));
}

// The null device is a kind of stream of its own rather than something a stream can do: it
// stands for the platform's null device and is never read or written for the program.
template <class T> bool isNull(const std::shared_ptr<T>& s) {
    return dynamic_cast<const NullDevice*>(s.get()) != nullptr;
}

// What the child is given: the descriptor numbers it gets (ascending) and the parent's
// descriptor each is made from; its process group (-1: the shell's, 0: a new one) and whether
// that group takes the terminal.
struct ChildPlan {
    const int* targets;
    const int* sources;
    size_t count;
    pid_t group;
    int tty; // the terminal to make the group's foreground, -1 for none
    // The dispositions that differ from the program's: those with a handler here, those ignored
    // here, and those the program must have ignored.
    SignalSet handled, ignored, ignore;
};

// Gives the program its dispositions. Only those that differ are set: a handler must go before
// the mask opens (it would run in the parent's memory), and exec resets any that were left.
void childSignals(const ChildPlan& plan) {
    struct sigaction dfl {
    }, ign{};
    dfl.sa_handler = SIG_DFL;
    ign.sa_handler = SIG_IGN;
    SignalSet todo = (plan.handled | plan.ignored | plan.ignore) & ~(plan.ignored & plan.ignore);
    while (todo) {
        int s = __builtin_ctzll(todo) + 1;
        todo &= todo - 1;
        ::sigaction(s, (plan.ignore & signalBit(s)) ? &ign : &dfl, nullptr);
    }
}

// What the child does between vfork and exec: only async-signal-safe calls, and no writes to
// memory but its own frame and `report`, where a failure is left for the parent (it shares the
// parent's memory until exec and the parent waits until then).
[[noreturn]] void child(volatile int* report, const ChildPlan& plan, const char* path,
                        char* const* argv, char* const* envp, const char* dir, int mask) {
    auto die = [&](int stage) {
        report[1] = errno;
        report[0] = stage;
        ::_exit(127);
    };
    childSignals(plan);
    // Still with every signal blocked, so that taking the terminal from the background raises
    // no SIGTTOU.
    if (plan.group >= 0) {
        if (::setpgid(0, plan.group) != 0) die(3);
        if (plan.tty >= 0) (void)::tcsetpgrp(plan.tty, plan.group ? plan.group : ::getpid());
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A source that another entry's target would overwrite goes above every number in play
    // first, to base + its index; any other source is placed directly, and one already at its
    // number only loses close-on-exec. The process's own 0 to 2 never have it: they came with
    // the process without it, and only a standard descriptor closed at start is given one, which
    // no program gets.
    int base = 0;
    for (size_t i = 0; i < plan.count; ++i)
        base = std::max({base, plan.targets[i], plan.sources[i]});
    ++base;
    auto isTarget = [&](int fd) {
        for (size_t i = 0; i < plan.count; ++i)
            if (plan.targets[i] == fd) return true;
        return false;
    };
    for (size_t i = 0; i < plan.count; ++i)
        if (plan.sources[i] != plan.targets[i] && isTarget(plan.sources[i]))
            if (::dup3(plan.sources[i], base + int(i), O_CLOEXEC) < 0) die(0);
    for (size_t i = 0; i < plan.count; ++i) {
        int src = plan.sources[i], to = plan.targets[i];
        if (src == to) {
            if (to > 2 && ::fcntl(to, F_SETFD, 0) < 0) die(0);
        } else if (::dup2(isTarget(src) ? base + int(i) : src, to) < 0) {
            die(0);
        }
    }
    // Only the planned descriptors pass: close whatever else may lack close-on-exec, and a
    // standard one that is not planned.
    unsigned from = 0;
    for (size_t i = 0; i < plan.count; ++i) {
        unsigned t = unsigned(plan.targets[i]);
        if (t < from) continue;
        if (t > from) ::syscall(SYS_close_range, from, t - 1, 0u);
        from = t + 1;
    }
    ::syscall(SYS_close_range, from, ~0u, 0u);
    if (mask >= 0) ::umask(mode_t(mask));
    if (dir && ::chdir(dir) != 0) die(1);
    ::execve(path, argv, envp);
    die(2);
    ::_exit(127);
}

// What the child is given, and where it leaves a failure: the stage that failed and its errno.
struct ChildStart {
    const ChildPlan& plan;
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* dir;
    int mask;
    volatile int report[2] = {-1, 0};
};

// vfork in a frame of its own, so that nothing of the caller's lives across it in a register.
[[gnu::noinline]] pid_t startChild(ChildStart& s) {
    pid_t pid = ::vfork();
    if (pid == 0) child(s.report, s.plan, s.path, s.argv, s.envp, s.dir, s.mask);
    return pid;
}

} // namespace

namespace {

// A few entries on the stack, more on the heap: the arrays a start hands to the child.
template <class T, size_t N> class StartArray {
  public:
    explicit StartArray(size_t n) {
        if (n > N) heap_.resize(n);
    }
    T* data() { return heap_.empty() ? local_ : heap_.data(); }

  private:
    T local_[N];
    std::vector<T> heap_;
};

// The start's failures, made apart from the path that starts the program.
[[gnu::cold, gnu::noinline]] Error startError(const char* op, const std::string& path, int err) {
    return PathError(op, path, sysError(err));
}

// What a program's streams need beyond descriptors of their own: the null device, pipes fed
// or copied by threads of the service, and the child's ends of them, held by the parent only
// until the child has started.
struct StartStreams {
    std::vector<Fd> childEnds;
    Fd nullIn, nullOut;
    std::vector<std::shared_ptr<Feed>> feeds;
    // One feed per distinct reader: two copiers of one stream (0<&3 beside 3) would split its
    // data between descriptors of which the program may read only one.
    std::vector<std::pair<const Reader*, int>> fedReaders;
    // One pipe per distinct writer: descriptors that write to one writer (2>&1) share it.
    struct OutPipe {
        std::shared_ptr<Writer> w;
        int childFd;
        Fd ours;
    };
    std::vector<OutPipe> outs;
    std::optional<Error> failure;

    static Status makePipe(Fd& r, Fd& w) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return fail(PathError("pipe", "", lastSysError()));
        r = Fd(p[0]);
        w = Fd(p[1]);
        return {};
    }
    int hold(Fd f) {
        childEnds.push_back(std::move(f));
        return childEnds.back().fd;
    }
    // -2 with failure set when it could not be made.
    int failed(Error e) {
        failure = std::move(e);
        return -2;
    }
    [[gnu::noinline]] int devNull(bool write) {
        Fd& f = write ? nullOut : nullIn;
        if (f.fd < 0) {
            f = Fd(::open("/dev/null", (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
            if (f.fd < 0) return failed(PathError("open", "/dev/null", lastSysError()));
        }
        return f.fd;
    }
    [[gnu::noinline]] int feedFrom(const std::shared_ptr<Reader>& r) {
        for (auto& [reader, fd] : fedReaders)
            if (reader == r.get()) return fd;
        auto feed = std::make_shared<Feed>(r);
        Fd childEnd;
        Fd ourEnd;
        if (auto s = makePipe(childEnd, ourEnd); !s) return failed(s.error());
        feed->in = Fd(::fcntl(childEnd.fd, F_DUPFD_CLOEXEC, 3));
        if (feed->in.fd < 0) return failed(PathError("pipe", "", lastSysError()));
        if (auto s = makePipe(feed->wake[0], feed->wake[1]); !s) return failed(s.error());
        if (::fcntl(ourEnd.fd, F_SETFL, O_NONBLOCK) != 0)
            return failed(PathError("pipe", "", lastSysError()));
        feed->out = std::move(ourEnd);
        feeds.push_back(std::move(feed));
        int fd = hold(std::move(childEnd));
        fedReaders.emplace_back(r.get(), fd);
        return fd;
    }
    [[gnu::noinline]] int pipeTo(const std::shared_ptr<Writer>& w) {
        for (auto& o : outs)
            if (o.w == w) return o.childFd;
        Fd ours, theirs;
        if (auto s = makePipe(ours, theirs); !s) return failed(s.error());
        int fd = hold(std::move(theirs));
        outs.push_back(OutPipe{w, fd, std::move(ours)});
        return fd;
    }
    [[gnu::noinline]] int otherReader(const std::shared_ptr<Reader>& r) {
        return isNull(r) ? devNull(false) : feedFrom(r);
    }
    [[gnu::noinline]] int otherWriter(const std::shared_ptr<Writer>& w) {
        return isNull(w) ? devNull(true) : pipeTo(w);
    }
    // A stream with a descriptor first: the test for the null device is a cross-cast. -1 for
    // none (the program gets it closed), -2 for a failure.
    int reader(const std::shared_ptr<Reader>& r) {
        if (!r) return -1;
        int fd = nativeOf(r);
        return fd >= 0 ? fd : otherReader(r);
    }
    int writer(const std::shared_ptr<Writer>& w) {
        if (!w) return -1;
        int fd = nativeOf(w);
        return fd >= 0 ? fd : otherWriter(w);
    }
    StartStreams() = default;
    StartStreams(const StartStreams&) = delete;
    StartStreams& operator=(const StartStreams&) = delete;
    [[gnu::noinline]] ~StartStreams() = default;
};

// Whether any text the child is given holds a NUL, which no system call can pass; the host form
// of cmd's environment, made once for each environment (it never changes once made, and a loop
// that starts a program each round passes the same one) and kept while it is: the entries
// themselves, which execve changes none of.
bool badStartText(const Cmd& cmd, char* const*& envp) {
    bool bad = hasNul(cmd.Path) || hasNul(cmd.Dir);
    for (auto& a : cmd.Args) bad |= hasNul(a);
    for (size_t i = 0; i < cmd.Fds.size(); ++i)
        bad |= cmd.Fds[i].Fd < 3 || (i > 0 && cmd.Fds[i].Fd <= cmd.Fds[i - 1].Fd);
    envp = environ;
    if (!cmd.Env) return bad;
    thread_local std::shared_ptr<const std::vector<std::string>> checkedEnv;
    thread_local std::vector<char*> checkedEnvp;
    if (cmd.Env != checkedEnv) {
        for (auto& e : *cmd.Env)
            if (hasNul(e)) return true;
        checkedEnvp.clear();
        checkedEnvp.reserve(cmd.Env->size() + 1);
        for (const std::string& e : *cmd.Env) checkedEnvp.push_back(const_cast<char*>(e.c_str()));
        checkedEnvp.push_back(nullptr);
        checkedEnv = cmd.Env;
    }
    envp = checkedEnvp.data();
    return bad;
}

// A start the child reported as failed: the child collected, the terminal taken back.
[[gnu::cold, gnu::noinline]] Error childFailure(pid_t pid, const ChildPlan& plan, const Cmd& cmd,
                                                int stage, int err) {
    ::waitpid(pid, nullptr, 0);
    if (plan.tty >= 0) takeJobTerminal();
    if (stage == 1) return PathError("chdir", cmd.Dir, sysError(err));
    if (stage == 3) return PathError("setpgid", cmd.Path, sysError(err));
    return PathError("fork/exec", cmd.Path, sysError(err));
}

// The record of a started program, with the copiers of its streams running.
[[gnu::noinline]] std::shared_ptr<Process> started(pid_t pid, const ChildPlan& plan,
                                                   StartStreams& streams,
                                                   std::shared_ptr<Fd> endedRead, Fd endedWrite) {
    streams.childEnds.clear();
    streams.nullIn.reset();
    streams.nullOut.reset();
    // Detached: the process record ends them (endFeed) once the program has ended.
    for (auto& f : streams.feeds) std::thread(copyIn, f).detach();
    std::shared_ptr<CopyErrors> errs;
    std::vector<std::thread> copiers;
    if (!streams.outs.empty()) {
        errs = std::make_shared<CopyErrors>();
        for (auto& o : streams.outs)
            copiers.emplace_back(copyOut, std::move(o.ours), endedRead, o.w, errs);
    }
    return std::make_shared<PosixProcess>(
        pid, plan.group == 0 ? pid : 0, plan.tty >= 0, std::move(copiers), std::move(endedWrite),
        std::move(errs), std::move(streams.feeds), bool(plan.ignore & signalBit(SIGINT)));
}

} // namespace

// On this platform the host's paths are the shell's (HostPath is the identity): the command's
// own strings are passed as they are.
Result<std::shared_ptr<Process>> startOnce(Cmd& cmd) {
    if (cmd.Args.empty()) return fail(Errc::invalid, "exec: no command");
    char* const* envp = nullptr;
    if (badStartText(cmd, envp)) return fail(PathError("fork/exec", cmd.Path, invalidPathError()));

    StartArray<char*, 16> argv(cmd.Args.size() + 1);
    for (size_t i = 0; i < cmd.Args.size(); ++i) argv.data()[i] = cmd.Args[i].data();
    argv.data()[cmd.Args.size()] = nullptr;
    // Nothing in the process changes its own folder: a program started in that folder needs no
    // chdir.
    static const std::string processDir = StartDir().value_or(std::string());
    const char* dir = cmd.Dir.empty() || cmd.Dir == processDir ? nullptr : cmd.Dir.c_str();

    // The descriptors the child is given.
    const size_t most = 3 + cmd.Fds.size();
    StartArray<int, 8> targets(most), sources(most);
    size_t count = 0;
    StartStreams streams;
    // A source of -1 is a descriptor the program gets closed.
    auto place = [&](int target, int src) {
        if (src < 0) return src == -1;
        targets.data()[count] = target;
        sources.data()[count] = src;
        ++count;
        return true;
    };
    bool placed = place(0, streams.reader(cmd.Stdin)) && place(1, streams.writer(cmd.Stdout)) &&
                  place(2, streams.writer(cmd.Stderr));
    for (size_t i = 0; placed && i < cmd.Fds.size(); ++i) {
        // A file open both ways is one native descriptor; a shell stream is read or written.
        const CmdFd& d = cmd.Fds[i];
        int src = nativeOf(d.W);
        if (src < 0) src = nativeOf(d.R);
        if (src < 0) src = d.W ? streams.writer(d.W) : d.R ? streams.reader(d.R) : -1;
        placed = place(d.Fd, src);
    }
    if (!placed) return fail(std::move(*streams.failure));
    // The copiers' notice to stop: readable once the record writes to it.
    // Made only for a program with copiers, as is the record of their errors.
    std::shared_ptr<Fd> endedRead;
    Fd endedWrite;
    if (!streams.outs.empty()) {
        endedRead = std::make_shared<Fd>();
        if (auto s = StartStreams::makePipe(*endedRead, endedWrite); !s) return fail(s.error());
    }

    // A job of its own takes the terminal when the shell holds one; one apart from the terminal
    // is a group of its own all the same, so that an interrupt reaches its children too.
    // A signal the process has never changed is as the program must get it already.
    KnownSignals sigs = KnownDispositions();
    ChildPlan plan{targets.data(),
                   sources.data(),
                   count,
                   -1,
                   -1,
                   sigs.handled,
                   sigs.ignored,
                   sigs.ignoredAtStart | cmd.Ignore};
    int tty = jobTerminal.fd.load();
    // With job control the stop signals reach programs at their default, as they reach the jobs
    // of any shell at a terminal, also where the shell was started with them ignored.
    if (tty >= 0)
        plan.ignore &= ~(signalBit(SIGTSTP) | signalBit(SIGTTIN) | signalBit(SIGTTOU)) | cmd.Ignore;
    if (cmd.OwnGroup && (tty >= 0 || !cmd.Foreground)) {
        plan.group = 0;
        if (cmd.Foreground) plan.tty = tty;
    }

    int mask = -1;
    if (cmd.Umask)
        mask = int(*cmd.Umask & 0777);
    else if (auto m = StartUmask())
        mask = int(*m);

    // No handler may run in the child before it has reset them all. vfork, not fork: copying the
    // address space of a shell with many threads and their stacks costs more than the program
    // start itself, and grows with every stage of a pipeline already started.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    ChildStart start{plan, cmd.Path.c_str(), argv.data(), envp, dir, mask};
    pid_t pid = startChild(start);
    int forkErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fail(startError("fork/exec", cmd.Path, forkErr));

    // The parent goes on only once the child has started the program or ended.
    if (const int stage = start.report[0]; stage >= 0)
        return fail(childFailure(pid, plan, cmd, stage, start.report[1]));
    return started(pid, plan, streams, std::move(endedRead), std::move(endedWrite));
}

namespace {

bool executable(const std::string& p) {
    if (hasNul(p)) return false;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) &&
           ::access(p.c_str(), X_OK) == 0;
}

} // namespace

bool NotAProgram(const Error& startFailure) {
    return startFailure.root().status == ENOEXEC;
}

Result<std::string> OSProcesses::LookPath(const std::string& name,
                                          const std::vector<std::string>& dirs) {
    return lookPathIn(name, dirs, {""}, executable);
}

Result<std::string> OSProcesses::LookPathExt(const std::string& name,
                                             const std::vector<std::string>& dirs,
                                             const std::string*) {
    return LookPath(name, dirs);
}

namespace {

// The state in a new file of its own in folder: its path, or the failure (the file removed).
Result<std::string> writeStageFile(const std::string& folder, std::string_view state) {
    std::string path = folder + "/ombrel-stage-XXXXXX";
    Fd f(::mkostemp(path.data(), O_CLOEXEC));
    if (f.fd < 0) return fail(PathError("open", path, lastSysError()));
    for (std::string_view left = state; !left.empty();) {
        ssize_t n = ::write(f.fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error e = PathError("write", path, lastSysError());
            (void)::unlink(path.c_str());
            return fail(std::move(e));
        }
        left.remove_prefix(size_t(n));
    }
    return path;
}

} // namespace

Result<std::shared_ptr<Process>> OSProcesses::StartStage(std::string state, Cmd& cmd) {
    auto self = ProgramFile();
    if (!self) return fail(self.error());
    const char* tmp = ::getenv("TMPDIR");
    const bool named = tmp && *tmp;
    // A file in memory costs a job less than one on a disk's journal; a small /dev/shm that is
    // full leaves it to /tmp.
    Result<std::string> path = writeStageFile(named ? tmp : "/dev/shm", state);
    if (!path && !named) path = writeStageFile("/tmp", state);
    if (!path) return fail(path.error());
    cmd.Path = ShellPath(*self);
    cmd.Args = {*self, "--stage", *path};
    // The child removes the file once it has read it; until it has started, it is ours.
    auto r = Start(cmd);
    if (!r) {
        (void)::unlink(path->c_str());
        return fail(r.error());
    }
    return r;
}

void OSProcesses::TakeTerminal() {
    takeJobTerminal();
}

bool ControlTerminal() {
    if (jobTerminal.fd.load() >= 0) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    pid_t group = ::getpgrp();
    termios modes{};
    if (::tcgetpgrp(fd) != group || ::tcgetattr(fd, &modes) != 0) {
        ::close(fd);
        return false;
    }
    // The shell's group leaves the terminal to its jobs and takes it back: the stop signals
    // that this brings must not stop the shell (its programs get the default ones).
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) SetSignalAction(s, &ign, nullptr);
    jobTerminal.shellGroup = group;
    jobTerminal.modes = modes;
    jobTerminal.fd.store(fd);
    return true;
}

Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> OSProcesses::Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(PathError("pipe", "", lastSysError()));
    return std::pair<std::shared_ptr<File>, std::shared_ptr<File>>{
        std::make_shared<OSFile>(p[0], "|0", true), std::make_shared<OSFile>(p[1], "|1", true)};
}

} // namespace fendral
