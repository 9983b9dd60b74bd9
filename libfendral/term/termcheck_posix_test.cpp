// The screen in a real terminal: tmux runs the check program, types keys and shows the pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "libfendral/term/tmux_posix_testutil.hpp"

namespace {

using fendral::testcmd::output;
using fendral::testcmd::slurp;

struct Tmux : fendral::term::TmuxTest {
    std::string pane(bool escapes = false) {
        // With -e tmux keeps the colour and attribute sequences in the captured text; without it
        // the text is plain and can be searched as shown.
        return output(tmux + "capture-pane -p " + (escapes ? "-e " : "") + "-t check");
    }
    // Waits until the pane shows what, up to five seconds.
    bool waitFor(const std::string& what) {
        for (int i = 0; i < 100; i++) {
            if (pane().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Tmux, DrawsReadsKeysAndRestoresTheTerminal) {
    // The terminal's settings are saved on both sides of the run for comparison. The final sleep
    // keeps the pane alive, so it can still be captured once the program has ended.
    std::string script = "stty -g >" + dir + "/before; " TERMCHECK_PATH "; echo rc=$? >" + dir +
                         "/rc; stty -g >" + dir + "/after; sleep 60";
    std::string start = tmux + "new-session -d -s check -x 80 -y 24 \"sh -c '" + script + "'\"";
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Keys are sent only once the frame is up, when the program has set up its screen.
    ASSERT_TRUE(waitFor("screen check")) << pane();
    std::string shown = pane();
    EXPECT_NE(shown.find("wide: 界|end"), std::string::npos) << shown;
    std::string coloured = pane(true);
    EXPECT_NE(coloured.find("screen check"), std::string::npos);
    EXPECT_NE(coloured.find("\033["), std::string::npos) << "no attributes in the pane";

    struct tc {
        const char* keys;
        const char* shows;
    };
    // C-c must show up as a key, 'c' (99) with the control modifier 2, rather than end the program
    // by a signal.
    const tc cases[] = {
        {"Up", "key=6 rune=0 mod=0"},    {"C-a", "key=1 rune=97 mod=2"},
        {"M-x", "key=1 rune=120 mod=4"}, {"F5", "key=20 rune=0 mod=0"},
        {"C-c", "key=1 rune=99 mod=2"},  {"Enter", "key=2 rune=0 mod=0"},
    };
    for (auto& c : cases) {
        ASSERT_EQ(std::system((tmux + "send-keys -t check " + c.keys).c_str()), 0);
        EXPECT_TRUE(waitFor(c.shows)) << c.keys << "\n" << pane();
    }
    ASSERT_EQ(std::system((tmux + "send-keys -t check q").c_str()), 0);
    // The after file is written last, so once it has content the rc file is complete too.
    for (int i = 0; i < 100 && slurp(dir + "/after").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slurp(dir + "/rc"), "rc=0\n");
    EXPECT_EQ(slurp(dir + "/after"), slurp(dir + "/before"));
    // Without this, two failed stty calls would compare equal as empty files.
    EXPECT_FALSE(slurp(dir + "/before").empty());
    EXPECT_EQ(pane().find("screen check"), std::string::npos) << "alternate screen still shown";
}

} // namespace
