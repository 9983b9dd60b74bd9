/*
 * Finds programs in given folders and runs them with posix_spawn. Start hands a stream that has a
 * native descriptor straight to the child; for another stream it makes a pipe and a thread that
 * copies the data. The output copiers belong to the returned proc, whose Wait reaps the child and
 * then joins them, so copying is over when it returns a status. The input copier is detached and
 * nothing waits for it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "cmd/ombrel/procs.hpp"

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

namespace {

Error sysErr(int e, const std::string& what) {
    Errc k = e == ENOENT                   ? Errc::notExist
             : (e == EACCES || e == EPERM) ? Errc::permission
                                           : Errc::other;
    Error cause(k, std::strerror(e));
    return Error(k, what, cause);
}

class proc : public fendral::Process {
  public:
    proc(pid_t pid, std::vector<std::thread> copiers) : pid_(pid), copiers_(std::move(copiers)) {}
    ~proc() override {
        // Destroying a joinable std::thread terminates the process, so the copiers of a child that
        // was not waited for are let go.
        for (auto& t : copiers_)
            if (t.joinable()) t.detach();
    }
    Status Interrupt() override {
        if (!done_) kill(pid_, SIGINT);
        return {};
    }
    Status Kill() override {
        if (!done_) kill(pid_, SIGKILL);
        return {};
    }
    Result<int> Wait() override {
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0) {
            if (errno != EINTR) return fendral::fail(sysErr(errno, "wait"));
        }
        // A reaped pid may be given to another process, so Interrupt and Kill send nothing from
        // here on.
        done_ = true;
        // A copier stops at end of file, which comes once no process holds the write end; a
        // grandchild that keeps the output open therefore delays this join.
        for (auto& t : copiers_)
            if (t.joinable()) t.join();
        if (WIFEXITED(ws)) return WEXITSTATUS(ws);
        // A child ended by SIGINT, signal 2, gives 130.
        if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
        return 1;
    }

  private:
    pid_t pid_;
    std::vector<std::thread> copiers_;
    std::atomic<bool> done_ = false;
};

template <class S> int nativeFd(const std::shared_ptr<S>& s) {
    if (auto* n = dynamic_cast<fendral::NativeHandle*>(s.get())) return int(n->nativeHandle());
    return -1;
}

} // namespace

Result<std::string> entryProcesses::LookPath(const std::string& name,
                                             const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) {
        // The root folder is a case of its own so that "/" and "ls" give "/ls", not "//ls".
        std::string p = d == "/" ? "/" + name : d + "/" + name;
        struct stat st;
        // Folders usually pass the X_OK test as well, hence the check for a regular file.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0)
            return p;
    }
    return fendral::fail(Errc::notExist, name + ": not found");
}

Result<std::shared_ptr<fendral::Process>> entryProcesses::Start(fendral::Cmd& cmd) {
    struct stat st;
    if (stat(cmd.Path.c_str(), &st) != 0) return fendral::fail(sysErr(errno, cmd.Path));
    if (access(cmd.Path.c_str(), X_OK) != 0) return fendral::fail(sysErr(EACCES, cmd.Path));
    int fds[3] = {nativeFd(cmd.Stdin), nativeFd(cmd.Stdout), nativeFd(cmd.Stderr)};
    int ours[3] = {-1, -1, -1}; // the shell's ends of pipes
    int theirs[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0) continue;
        int p[2];
        if (pipe(p) != 0) return fendral::fail(sysErr(errno, "pipe"));
        // Without close-on-exec the child would inherit both ends, and its own copy of the input's
        // write end would keep it from seeing end of file. The dup2 copies made below do not carry
        // the flag.
        fcntl(p[0], F_SETFD, FD_CLOEXEC);
        fcntl(p[1], F_SETFD, FD_CLOEXEC);
        theirs[i] = i == 0 ? p[0] : p[1];
        ours[i] = i == 0 ? p[1] : p[0];
        fds[i] = theirs[i];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
    posix_spawn_file_actions_addchdir_np(&fa, cmd.Dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    // An ignored signal stays ignored across exec, so both are put back to their default action in
    // the child.
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> av, ev;
    for (auto& a : cmd.Args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (cmd.Env)
        for (auto& e : *cmd.Env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    extern char** environ;
    pid_t pid;
    // No Env passes on this process's environment, while an Env that is present but empty gives
    // the child an empty one.
    int rc =
        posix_spawn(&pid, cmd.Path.c_str(), &fa, &attr, av.data(), cmd.Env ? ev.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // While this process held an output's write end, the copier reading that pipe would never
    // reach end of file.
    for (int i = 0; i < 3; ++i)
        if (theirs[i] >= 0) close(theirs[i]);
    if (rc != 0) {
        for (int i = 0; i < 3; ++i)
            if (ours[i] >= 0) close(ours[i]);
        return fendral::fail(sysErr(rc, cmd.Path));
    }
    std::vector<std::thread> copiers;
    if (ours[0] >= 0) {
        // Input is fed by a detached task: the program may end without reading it all.
        std::thread([fd = ours[0], r = cmd.Stdin] {
            char buf[65536];
            for (;;) {
                auto n = r->Read(buf);
                if (!n) break;
                if (write(fd, buf, *n) < 0) break;
            }
            close(fd);
        }).detach();
    }
    for (int i = 1; i < 3; ++i) {
        if (ours[i] < 0) continue;
        copiers.emplace_back([fd = ours[i], w = i == 1 ? cmd.Stdout : cmd.Stderr] {
            char buf[65536];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // Leaving the loop closes the read end, so the child's next write raises SIGPIPE
                // rather than blocking on a full pipe.
                if (!w->Write(std::string_view(buf, size_t(n)))) break;
            }
            close(fd);
        });
    }
    return std::shared_ptr<fendral::Process>(std::make_shared<proc>(pid, std::move(copiers)));
}
