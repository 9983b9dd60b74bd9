// The temporary folders of the file system tests on POSIX.
#include "libfendral/testfs_testutil.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fendral::testfs {

// Gives each test its own folder through mkdtemp, removes it through the shell, and supplies the
// POSIX answers for permission bits and a full disk; a forked child without root lets those bits
// be tested.
const Differences differences{
    .perm0640 = 0640,
    .perm0604 = 0604,
    .perm0444 = 0444,
    .privateFolderBits = true,
    .recoveryWithoutHome = "/var/tmp/.ombrel_recovery-" + std::to_string(::geteuid()),
};

std::string makeTempDir() {
    char tmpl[] = "/tmp/ombrel-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return "";
    ::chmod(tmpl, 0777); // reachable by an unprivileged child process
    return tmpl;
}

void removeTree(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

bool hardLink(const std::string& existing, const std::string& name) {
    return ::link(existing.c_str(), name.c_str()) == 0;
}

void setPerm(const std::string& name, std::uint32_t perm) {
    ::chmod(name.c_str(), perm);
}

int diskFullCode() {
    return ENOSPC;
}

int asNobody(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is given up first, since after setuid the process may no longer change it.
        // Without root both calls are skipped. _exit ends the child without running the exit
        // handlers it shares with the test program.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(fn());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

} // namespace fendral::testfs
