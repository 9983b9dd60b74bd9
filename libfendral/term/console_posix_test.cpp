#include "libfendral/term/console_posix.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "libfendral/term/keys.hpp"
#include "libfendral/term/termscreen.hpp"

namespace fendral::term {
namespace {

using namespace fendral::screen;

// A pseudo-terminal pair: the device runs on the slave, the test types and reads on the master.
struct Pty : ::testing::Test {
    int master = -1, slave = -1;
    void SetUp() override {
        winsize ws{};
        ws.ws_col = 90;
        ws.ws_row = 30;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
    termios attrs() {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    void type(std::string_view s) {
        ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
    }
    // What the device wrote, read until nothing more comes for 50 ms.
    std::string output() {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    void resizeTo(int cols, int rows) {
        winsize ws{};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ioctl(master, TIOCSWINSZ, &ws);
    }
};

bool sameAttrs(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(Pty, RawModeOnPauseResumeAndRestoredExactly) {
    termios before = attrs();
    ASSERT_TRUE(before.c_lflag & ICANON);
    auto t = openPosixTTY(slave, slave);
    ASSERT_TRUE(t) << t.error().text();
    termios raw = attrs();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    ASSERT_TRUE((*t)->pause());
    EXPECT_TRUE(sameAttrs(attrs(), before));
    ASSERT_TRUE((*t)->resume());
    EXPECT_TRUE(sameAttrs(attrs(), raw));
    auto sz = (*t)->Size();
    ASSERT_TRUE(sz);
    EXPECT_EQ(sz->cols, 90);
    EXPECT_EQ(sz->rows, 30);
    ASSERT_TRUE((*t)->Restore());
    EXPECT_TRUE(sameAttrs(attrs(), before));
}

TEST_F(Pty, KeysArriveAsCodes) {
    auto t = openPosixTTY(slave, slave);
    ASSERT_TRUE(t);
    Keys k(*t, ANSI());
    // Ctrl+C, Ctrl+S, Ctrl+Q and Enter are keys in raw mode, not signals, flow control or NL.
    type("\033OA\003\023\021\r\033x\xc3\xa9\033[1;5D");
    std::vector<Code> want = {KindCode(KeyUp),
                              Ctrl('c'),
                              Ctrl('s'),
                              Ctrl('q'),
                              KindCode(KeyEnter),
                              KindCode(KeyEscape),
                              'x',
                              U'é',
                              KindCode(KeyLeft) | CtrlBit};
    for (Code w : want) {
        auto c = k.ReadKey();
        ASSERT_TRUE(c) << c.error().text();
        EXPECT_EQ(*c, w);
    }
    type("\033"); // alone, it is Escape once its time-out has passed
    auto c = k.ReadKey();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, KindCode(KeyEscape));

    ASSERT_TRUE(k.Write("a\nb"));
    EXPECT_EQ(output(), "a\nb"); // no output processing: the line editor writes its own CR
    ASSERT_TRUE(k.Close());
    EXPECT_TRUE(attrs().c_lflag & ICANON);
}

TEST_F(Pty, ScreenReportsAResizeAndRestoresTheTerminal) {
    termios before = attrs();
    auto t = openPosixTTY(slave, slave);
    ASSERT_TRUE(t);
    auto s = newScreen(*t, ANSI(), Caps{.Colors = 16}, true, true);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->Size(), std::pair(90, 30));
    std::string opening = output();
    EXPECT_NE(opening.find("\033[?1049h"), std::string::npos);
    EXPECT_NE(opening.find("\033[?1006h"), std::string::npos);

    resizeTo(100, 40);
    auto e = (*s)->PollEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event{.Resize = true});
    EXPECT_EQ((*s)->Size(), std::pair(100, 40));

    // A notice whose size reads as the last one (a shrink and a grow back between two reads)
    // still repaints the whole screen; the signal during a wait is a time-out, not an error.
    output();
    raise(SIGWINCH);
    e = (*s)->PollEvent();
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(*e, Event{.Resize = true});
    EXPECT_EQ((*s)->Size(), std::pair(100, 40));
    ASSERT_TRUE((*s)->Flush());
    EXPECT_NE(output().find("\033[H\033[2J"), std::string::npos);

    type("\033[<0;3;2M");
    e = (*s)->PollEvent();
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(*e, (Event{.key = KeyMouse, .Mouse = MousePress, .X = 2, .Y = 1}));

    (*s)->SetCell(0, 0, Cell{.R = 'Q', .Fg = 2, .Bg = 0});
    ASSERT_TRUE((*s)->Flush());
    EXPECT_NE(output().find("\033[32m\033[40mQ"), std::string::npos);
    ASSERT_TRUE((*s)->Close());
    EXPECT_NE(output().find("\033[?1049l"), std::string::npos);
    EXPECT_TRUE(sameAttrs(attrs(), before));
}

// An idle reader waits long; a wake ends the wait as a time-out and leaves typed bytes for
// the next read.
TEST_F(Pty, WakeEndsALongReadEarly) {
    auto t = openPosixTTY(slave, slave);
    ASSERT_TRUE(t);
    char buf[16];
    (*t)->WakeReader();
    auto start = std::chrono::steady_clock::now();
    auto n = (*t)->ReadTimeout(buf, 60000);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (*t)->WakeReader();
    });
    n = (*t)->ReadTimeout(buf, 60000);
    waker.join();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    type("k");
    n = (*t)->ReadTimeout(buf, 60000);
    ASSERT_TRUE(n);
    ASSERT_EQ(*n, 1u);
    EXPECT_EQ(buf[0], 'k');
}

TEST_F(Pty, HangUpEndsReading) {
    auto t = openPosixTTY(slave, slave);
    ASSERT_TRUE(t);
    Keys k(*t, ANSI());
    close(master);
    master = -1;
    auto c = k.ReadKey();
    EXPECT_FALSE(c);
}

TEST(PosixTTY, NotATerminal) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto t = openPosixTTY(p[0], p[1]);
    EXPECT_FALSE(t);
    close(p[0]);
    close(p[1]);
}

} // namespace
} // namespace fendral::term
