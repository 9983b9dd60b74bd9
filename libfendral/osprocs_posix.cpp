#include "libfendral/osprocs.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "libfendral/oserror.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/platform.hpp"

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

// A program's standard input fed from a shell reader through an OS pipe. The copier stops when
// the program has ended; what it took that the program did not read (what still sits in the
// pipe, read back through the read end kept here, and what it had not written yet) goes back to
// the front of the reader, so that the next command reads it as if the program had read the
// shell's stream itself.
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

void copyOut(Fd fd, std::shared_ptr<Writer> w, std::shared_ptr<CopyErrors> errs) {
    auto read = [&](std::span<char> buf) -> Result<size_t> {
        for (;;) {
            ssize_t n = ::read(fd.fd, buf.data(), buf.size());
            if (n >= 0) return size_t(n);
            if (errno != EINTR) return fail(PathError("read", "|0", lastSysError()));
        }
    };
    copyOutput(read, *w, *errs);
}

class PosixProcess : public Process {
  public:
    PosixProcess(pid_t pid, std::vector<std::thread> copiers, std::shared_ptr<CopyErrors> errs,
                 std::shared_ptr<Feed> feed)
        : pid_(pid), copiers_(std::move(copiers)), errs_(std::move(errs)), feed_(std::move(feed)) {}

    ~PosixProcess() override {
        for (auto& t : copiers_)
            if (t.joinable()) t.detach();
        if (feed_ && feed_->src.Stop()) {
            char one = 1;
            (void)!::write(feed_->wake[1].fd, &one, 1);
        }
        std::lock_guard lk(mu_);
        if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
    }

    Status Interrupt() override { return signal(SIGINT); }
    Status Kill() override { return signal(SIGKILL); }

    Result<int> Wait() override {
        std::lock_guard wl(waitMu_);
        // Wait without collecting, so that the pid stays ours until the record is collected
        // under mu_, which signal() also holds.
        siginfo_t si{};
        while (::waitid(P_PID, id_t(pid_), &si, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break; // ECHILD: collected already
        }
        {
            std::lock_guard lk(mu_);
            if (!reaped_) {
                int st = 0;
                pid_t r;
                do r = ::waitpid(pid_, &st, 0);
                while (r < 0 && errno == EINTR);
                reaped_ = true;
                if (r < 0)
                    status_ = 1;
                else if (WIFEXITED(st))
                    status_ = WEXITSTATUS(st);
                else if (WIFSIGNALED(st)) {
                    status_ = 128 + WTERMSIG(st);
                    takePendingSignals();
                } else
                    status_ = 1;
            }
        }
        if (feed_) {
            endFeed(*feed_);
            feed_.reset();
        }
        for (auto& t : copiers_)
            if (t.joinable()) t.join();
        std::lock_guard el(errs_->mu);
        if (errs_->first) return fail(*errs_->first);
        return status_;
    }

  private:
    Status signal(int sig) {
        std::lock_guard lk(mu_);
        if (reaped_) return fail(Errc::other, "os: process already finished");
        if (::kill(pid_, sig) != 0) return fail(lastSysError());
        return {};
    }

    pid_t pid_;
    std::mutex mu_, waitMu_;
    bool reaped_ = false;
    int status_ = 0;
    std::vector<std::thread> copiers_;
    std::shared_ptr<CopyErrors> errs_;
    std::shared_ptr<Feed> feed_;
};

bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

template <class T> int nativeOf(const std::shared_ptr<T>& s) {
    return int(nativeHandleOf(s.get()));
}

// What the child does between vfork and exec: only async-signal-safe calls, and no writes to
// memory but its own frame, as it shares the parent's until exec.
[[noreturn]] void child(int errFd, const int given[3], const char* path, char* const* argv,
                        char* const* envp, const char* dir, int mask) {
    int src[3] = {given[0], given[1], given[2]};
    auto die = [&](int stage) {
        int msg[2] = {stage, errno};
        (void)!::write(errFd, msg, sizeof msg);
        ::_exit(127);
    };
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Lift every source above 2 first, so that placing one never overwrites another.
    if (errFd < 3) {
        errFd = ::fcntl(errFd, F_DUPFD_CLOEXEC, 3);
        if (errFd < 0) ::_exit(127);
    }
    for (int i = 0; i < 3; ++i)
        if (src[i] < 3 && (src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 3)) < 0) die(0);
    for (int i = 0; i < 3; ++i)
        if (::dup2(src[i], i) < 0) die(0);
    // Only the three streams pass: close whatever else may lack close-on-exec.
    if (errFd > 3) ::syscall(SYS_close_range, 3u, unsigned(errFd - 1), 0u);
    ::syscall(SYS_close_range, unsigned(errFd + 1), ~0u, 0u);
    if (mask >= 0) ::umask(mode_t(mask));
    if (dir && ::chdir(dir) != 0) die(1);
    ::execve(path, argv, envp);
    die(2);
    ::_exit(127);
}

} // namespace

Result<std::shared_ptr<Process>> startOnce(Cmd& cmd) {
    if (cmd.Args.empty()) return fail(Errc::invalid, "exec: no command");
    std::string path = HostPath(cmd.Path);
    bool bad = hasNul(path) || hasNul(cmd.Dir);
    for (auto& a : cmd.Args) bad |= hasNul(a);
    if (cmd.Env)
        for (auto& e : *cmd.Env) bad |= hasNul(e);
    if (bad) return fail(PathError("fork/exec", path, invalidPathError()));

    std::vector<std::string> args = cmd.Args;
    auto argv = cstrings(args);
    std::vector<std::string> env;
    std::vector<char*> envv;
    char* const* envp = environ;
    if (cmd.Env) {
        env = HostEnv(*cmd.Env);
        envv = cstrings(env);
        envp = envv.data();
    }
    std::string dir = cmd.Dir.empty() ? std::string() : HostPath(cmd.Dir);

    // The child's ends and our ends of the stream pipes.
    Fd childEnd[3], ourEnd[3];
    int src[3];
    auto makePipe = [](Fd& r, Fd& w) -> Status {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return fail(PathError("pipe", "", lastSysError()));
        r = Fd(p[0]);
        w = Fd(p[1]);
        return {};
    };
    auto devNull = [](int mode, Fd& f) -> Status {
        f = Fd(::open("/dev/null", mode | O_CLOEXEC));
        if (f.fd < 0) return fail(PathError("open", "/dev/null", lastSysError()));
        return {};
    };
    // Standard input.
    std::shared_ptr<Feed> feed;
    if (!cmd.Stdin) {
        if (auto r = devNull(O_RDONLY, childEnd[0]); !r) return fail(r.error());
        src[0] = childEnd[0].fd;
    } else if (int fd = nativeOf(cmd.Stdin); fd >= 0) {
        src[0] = fd;
    } else {
        if (auto r = makePipe(childEnd[0], ourEnd[0]); !r) return fail(r.error());
        src[0] = childEnd[0].fd;
        feed = std::make_shared<Feed>(cmd.Stdin);
        feed->in = Fd(::fcntl(childEnd[0].fd, F_DUPFD_CLOEXEC, 3));
        if (feed->in.fd < 0) return fail(PathError("pipe", "", lastSysError()));
        if (auto r = makePipe(feed->wake[0], feed->wake[1]); !r) return fail(r.error());
        if (::fcntl(ourEnd[0].fd, F_SETFL, O_NONBLOCK) != 0)
            return fail(PathError("pipe", "", lastSysError()));
    }
    // Standard output and error; one pipe serves both when they are the same writer.
    bool shared = cmd.Stdout && cmd.Stdout == cmd.Stderr && nativeOf(cmd.Stdout) < 0;
    std::shared_ptr<Writer> outs[2] = {cmd.Stdout, cmd.Stderr};
    for (int i = 1; i <= 2; ++i) {
        auto& w = outs[i - 1];
        if (i == 2 && shared) {
            src[2] = src[1];
        } else if (!w) {
            if (auto r = devNull(O_WRONLY, childEnd[i]); !r) return fail(r.error());
            src[i] = childEnd[i].fd;
        } else if (int fd = nativeOf(w); fd >= 0) {
            src[i] = fd;
        } else {
            if (auto r = makePipe(ourEnd[i], childEnd[i]); !r) return fail(r.error());
            src[i] = childEnd[i].fd;
        }
    }

    Fd errRead, errWrite;
    if (auto r = makePipe(errRead, errWrite); !r) return fail(r.error());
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
    pid_t pid = ::vfork();
    if (pid == 0)
        child(errWrite.fd, src, path.c_str(), argv.data(), envp,
              dir.empty() ? nullptr : dir.c_str(), mask);
    int forkErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fail(PathError("fork/exec", path, sysError(forkErr)));

    errWrite.reset();
    for (auto& c : childEnd) c.reset();
    int msg[2];
    ssize_t got;
    do got = ::read(errRead.fd, msg, sizeof msg);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        if (got != sizeof msg) return fail(PathError("fork/exec", path, sysError(EIO)));
        if (msg[0] == 1) return fail(PathError("chdir", dir, sysError(msg[1])));
        return fail(PathError("fork/exec", path, sysError(msg[1])));
    }

    auto errs = std::make_shared<CopyErrors>();
    std::vector<std::thread> copiers;
    if (feed) {
        feed->out = std::move(ourEnd[0]);
        // Detached: the process record ends it (endFeed) once the program has ended.
        std::thread(copyIn, feed).detach();
    }
    for (int i = 1; i <= 2; ++i)
        if (ourEnd[i].fd >= 0)
            copiers.emplace_back(copyOut, std::move(ourEnd[i]), outs[i - 1], errs);
    return std::shared_ptr<Process>(
        std::make_shared<PosixProcess>(pid, std::move(copiers), errs, std::move(feed)));
}

namespace {

bool executable(const std::string& p) {
    if (hasNul(p)) return false;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) &&
           ::access(p.c_str(), X_OK) == 0;
}

} // namespace

Result<std::string> OSProcesses::LookPath(const std::string& name,
                                          const std::vector<std::string>& dirs) {
    return lookPathIn(name, dirs, {""}, executable);
}

Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> OSProcesses::Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(PathError("pipe", "", lastSysError()));
    return std::pair<std::shared_ptr<File>, std::shared_ptr<File>>{
        std::make_shared<OSFile>(p[0], "|0", true), std::make_shared<OSFile>(p[1], "|1", true)};
}

} // namespace fendral
