// The fixture of the tests at a real terminal: a tmux server of the test's own, whatever else
// runs on the machine, and a fresh folder, both gone after the test. Skipped where tmux is
// absent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "libfendral/command_posix_testutil.hpp"

namespace fendral::term {

class TmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testcmd::have("tmux")) GTEST_SKIP() << "no tmux";
        char tmpl[] = "/tmp/ombrel-tmux.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        unsetenv("TMUX");
        tmux = "tmux -f /dev/null -S " + testcmd::quote(dir + "/sock") + " ";
    }
    void TearDown() override {
        if (dir.empty()) return;
        (void)std::system((tmux + "kill-server >/dev/null 2>&1").c_str());
        (void)std::system(("rm -rf " + testcmd::quote(dir)).c_str());
    }

    std::string dir;  // the test's folder
    std::string tmux; // the tmux command line, up to the command, for the test's server
};

} // namespace fendral::term
