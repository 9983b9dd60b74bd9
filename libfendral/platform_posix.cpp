#include "libfendral/platform.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libfendral/filesave.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/oserror.hpp"
#include "libfendral/signals.hpp"

extern char** environ;

namespace fendral {

namespace {
std::once_flag initOnce;
std::atomic<int> savedUmask = -1;
std::array<bool, 3> closedAtStart{};
} // namespace

bool StartedClosed(int fd) {
    return fd >= 0 && fd < 3 && closedAtStart[size_t(fd)];
}

std::uint32_t InitProcess() {
    std::call_once(initOnce, [] {
        // In order, so that each open takes the lowest free number: the one just found closed.
        for (int fd = 0; fd < 3; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
            int n = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (n == fd) {
                closedAtStart[size_t(fd)] = true;
            } else if (n >= 0) {
                (void)::dup3(n, fd, O_CLOEXEC);
                ::close(n);
                closedAtStart[size_t(fd)] = true;
            }
        }
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        SetSignalAction(SIGPIPE, &ign, nullptr);
        savedUmask = int(::umask(0));
        // A script that rebuilds a growing value each round frees as much as it takes, and a
        // utility's blocks freed at its end would be faulted in again by the next one: the heap
        // keeps that room (and a megabyte spare at its top) instead of giving it back and asking
        // again every time, each a system call and a flush of the other threads' address
        // translations. Large blocks are still mapped on their own and go back when freed.
        (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
        (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
        (void)::mallopt(M_TOP_PAD, 1 << 20);
    });
    return std::uint32_t(savedUmask.load());
}

std::optional<std::uint32_t> StartUmask() {
    int m = savedUmask.load();
    if (m < 0) return std::nullopt;
    return std::uint32_t(m);
}

std::vector<std::string> ProcessEnv() {
    size_t n = 0;
    for (char** e = environ; e && *e; ++e) ++n;
    std::vector<std::string> out;
    out.reserve(n);
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

Result<std::string> StartDir() {
    // The usual length first on the stack, so that the result takes no more than it holds.
    char first[PATH_MAX];
    if (::getcwd(first, sizeof first)) return std::string(first);
    if (errno != ERANGE) return fail(PathError("getwd", "", lastSysError()));
    std::string buf(2 * sizeof first, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return fail(PathError("getwd", "", lastSysError()));
        buf.resize(buf.size() * 2);
    }
}

Result<std::string> ProgramFile() {
    // Read once: every stage child started asks for it.
    static const Result<std::string> file = []() -> Result<std::string> {
        char first[PATH_MAX];
        ssize_t got = ::readlink("/proc/self/exe", first, sizeof first);
        if (got < 0) return fail(PathError("readlink", "/proc/self/exe", lastSysError()));
        if (size_t(got) < sizeof first) return std::string(first, size_t(got));
        std::string buf(2 * sizeof first, '\0');
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0) return fail(PathError("readlink", "/proc/self/exe", lastSysError()));
            if (size_t(n) < buf.size()) {
                buf.resize(size_t(n));
                return buf;
            }
            buf.resize(buf.size() * 2);
        }
    }();
    return file;
}

bool StdinIsCharDevice() {
    struct stat st;
    return ::fstat(0, &st) == 0 && S_ISCHR(st.st_mode);
}

bool HandleIsRegularFile(long long handle) {
    struct stat st;
    return handle >= 0 && ::fstat(int(handle), &st) == 0 && S_ISREG(st.st_mode);
}

bool HandleIsTerminal(long long handle) {
    return handle >= 0 && ::isatty(int(handle)) == 1;
}

bool HandleFeedsItself(long long in, long long out) {
    struct stat si, so;
    if (in < 0 || out < 0 || ::fstat(int(in), &si) != 0 || ::fstat(int(out), &so) != 0)
        return false;
    if (!S_ISREG(si.st_mode) || si.st_dev != so.st_dev || si.st_ino != so.st_ino) return false;
    // Wherever the output writes (appending, over the unread part, or at the end), what it
    // writes lies ahead of the reader.
    off_t pos = ::lseek(int(in), 0, SEEK_CUR);
    return pos >= 0 && pos < si.st_size;
}

bool HandleReadable(long long handle, int ms) {
    if (handle < 0) return true;
    struct pollfd p = {int(handle), POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    // A failed poll cannot tell: the read itself will.
    return r != 0 && !(r < 0 && errno == EINTR);
}

Result<std::string> ReadNativeFile(const std::string& path, size_t limit) {
    OSFiles fs;
    auto f = fs.OpenFile(path, open::rdonly, 0);
    if (!f) return fail(f.error());
    return ReadAndClose(**f, limit);
}

Status RemoveNativeFile(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return fail(PathError("remove", path, invalidPathError()));
    if (::unlink(path.c_str()) != 0) return fail(PathError("remove", path, lastSysError()));
    return {};
}

void AdviseLargePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    (void)::madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block, (void)bytes;
#endif
}

void PrefaultPages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes == 0) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(block) + bytes;
    // Older kernels refuse the advice; the pages then fault in as they are written.
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)block, (void)bytes;
#endif
}

void ExitNow(int status) {
    ::_exit(status);
}

void ExitByInterrupt() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    SetSignalAction(SIGINT, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    (void)::raise(SIGINT);
    ::_exit(130);
}

std::array<std::shared_ptr<OSFile>, 3> StdStreams() {
    return {std::make_shared<OSFile>(0, "/dev/stdin", false),
            std::make_shared<OSFile>(1, "/dev/stdout", false),
            std::make_shared<OSFile>(2, "/dev/stderr", false)};
}

std::vector<CmdFd> InheritedStreams() {
    std::vector<int> open;
    // Read with a small buffer of its own: a directory stream would take a large one from the
    // heap at every start for a handful of entries.
    if (int self = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); self >= 0) {
        alignas(dirent64) char buf[1024];
        for (;;) {
            ssize_t got = ::getdents64(self, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf + at);
                at += e->d_reclen;
                auto n = parseUint(e->d_name);
                if (n && *n > 2 && *n <= INT32_MAX && int(*n) != self) open.push_back(int(*n));
            }
        }
        ::close(self);
    } else {
        long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 3; fd < max; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
    }
    std::sort(open.begin(), open.end());
    std::vector<CmdFd> out;
    for (int fd : open) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || (fl & O_PATH)) continue;
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        auto f = std::make_shared<OSFile>(fd, "/dev/fd/" + std::to_string(fd), false);
        int acc = fl & O_ACCMODE;
        out.push_back(CmdFd{fd, acc != O_WRONLY ? f : nullptr, acc != O_RDONLY ? f : nullptr});
    }
    return out;
}

CPUTimes ProcessCPUTimes() {
    auto us = [](const timeval& t) { return std::int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    rusage self{}, kids{};
    (void)::getrusage(RUSAGE_SELF, &self);
    (void)::getrusage(RUSAGE_CHILDREN, &kids);
    return {us(self.ru_utime), us(self.ru_stime), us(kids.ru_utime), us(kids.ru_stime)};
}

void CountEndedProgram(long long) {}

std::int64_t ProcessId() {
    return ::getpid();
}

std::int64_t ParentProcessId() {
    return ::getppid();
}

} // namespace fendral
