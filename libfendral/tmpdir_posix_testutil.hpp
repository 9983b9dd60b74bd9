// The fixture of the tests on the real file system: a fresh folder under /tmp for each test,
// removed after it, and the helpers those tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libfendral/io.hpp"
#include "libfendral/platform.hpp"

namespace fendral {

// FS is the file service the helpers go through: OSFiles or a class derived from it.
template <class FS> class TmpDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitProcess();
        char tmpl[] = "/tmp/ombrel-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::chmod(dir.c_str(), 0777); // reachable by the unprivileged child of asNobody
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string p(const std::string& name) { return dir + "/" + name; }
    // Writes the file with exactly perm, also when it was there before.
    void put(const std::string& name, std::string_view data, std::uint32_t perm = 0644) {
        auto f = fs.OpenFile(p(name), open::wronly | open::create | open::trunc, perm);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->Write(data));
        ASSERT_TRUE((*f)->Close());
        ::chmod(p(name).c_str(), perm);
    }
    // The file's bytes, or the error's text in angle brackets.
    std::string get(const std::string& name) {
        auto f = fs.OpenFile(p(name), open::rdonly, 0);
        if (!f) return "<" + f.error().text() + ">";
        auto s = readAllFrom(**f);
        (void)(*f)->Close();
        return s ? *s : "<" + s.error().text() + ">";
    }
    // Runs fn in a child process that has given up root, so that permission bits apply.
    static int asNobody(const std::function<int()>& fn) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
            ::_exit(fn());
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
    }

    FS fs;
    std::string dir;
};

} // namespace fendral
