#include "libfendral/term/console_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "libfendral/oserror.hpp"
#include "libfendral/signals.hpp"

namespace fendral::term {

namespace {

// SIGWINCH wakes every waiting device through one self-pipe. Each notice is posted whatever the
// size reads now: a shrink and a grow back between two reads leave the size as it was, but not
// what the terminal shows.
int winchPipe[2] = {-1, -1};

void onWinch(int) {
    int saved = errno;
    char b = 0;
    (void)!::write(winchPipe[1], &b, 1);
    errno = saved;
}

int winchReadEnd() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(winchPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = onWinch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: a resize ends a wait
        SetSignalAction(SIGWINCH, &sa, nullptr);
    });
    return winchPipe[0];
}

void drainWinch(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

Status setAttr(int fd, const termios& t) {
    while (tcsetattr(fd, TCSANOW, &t) != 0)
        if (errno != EINTR) return fail(lastSysError());
    return {};
}

termios rawOf(termios t) {
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Whether two terminal descriptors reach one terminal. /dev/tty has a device number of its own,
// so a descriptor of it matches another one only through the session whose controlling
// terminal both are.
bool sameTerminal(int a, int b) {
    struct stat sa {
    }, sb{};
    if (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev) return true;
    pid_t ta = tcgetsid(a), tb = tcgetsid(b);
    return ta != -1 && ta == tb;
}

class posixTTY : public tty {
  public:
    posixTTY(int in, int out) : in_(in), out_(out), winch_(winchReadEnd()) {
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    }
    ~posixTTY() override {
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    posixTTY(const posixTTY&) = delete;
    posixTTY& operator=(const posixTTY&) = delete;

    Status init() {
        if (tcgetattr(in_, &inFound_) != 0) return fail(lastSysError());
        sizeFd_ = isatty(out_) ? out_ : in_;
        separateOut_ = sizeFd_ == out_ && !sameTerminal(in_, out_);
        if (separateOut_ && tcgetattr(out_, &outFound_) != 0) return fail(lastSysError());
        if (auto s = resume(); !s) {
            (void)Restore();
            return s;
        }
        if (auto sz = Size()) last_ = *sz;
        return {};
    }

    Result<size_t> ReadTimeout(std::span<char> buf, int ms) override {
        pollfd p[3] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {winch_, POLLIN, 0}};
        int r = ::poll(p, winch_ >= 0 ? 3 : 2, ms); // a negative descriptor is skipped
        if (r < 0) {
            if (errno != EINTR) return fail(lastSysError());
            checkSize();
            return 0;
        }
        if (p[1].revents) {
            drainWinch(wake_[0]);
            return 0;
        }
        if (winch_ >= 0 && p[2].revents) {
            drainWinch(winch_);
            checkSize(true);
        }
        if (r == 0 || !p[0].revents) {
            // A look that does not wait (is a key there?) leaves the size to the waits.
            if (ms != 0) checkSize();
            return 0;
        }
        if (p[0].revents & POLLNVAL) return fail(Errc::closed, "bad file descriptor");
        ssize_t n = ::read(in_, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                checkSize();
                return 0;
            }
            return fail(lastSysError());
        }
        if (n == 0) return fail(eofError());
        return size_t(n);
    }

    void WakeReader() override {
        char b = 0;
        if (wake_[1] >= 0) (void)!::write(wake_[1], &b, 1);
    }

    notifier& Resized() override { return resized_; }

    Status Restore() override {
        auto si = setAttr(in_, inFound_);
        Status so;
        if (separateOut_) so = setAttr(out_, outFound_);
        if (!si) return si;
        return so;
    }

    Status pause() override { return Restore(); }

    Status resume() override {
        if (auto s = setAttr(in_, rawOf(inFound_)); !s) return s;
        if (separateOut_) {
            termios t = outFound_;
            t.c_oflag &= ~tcflag_t(OPOST);
            return setAttr(out_, t);
        }
        return {};
    }

    Result<winSize> Size() override {
        winsize ws{};
        if (::ioctl(sizeFd_, TIOCGWINSZ, &ws) != 0) return fail(lastSysError());
        return winSize{ws.ws_col, ws.ws_row};
    }

    Result<size_t> Write(std::string_view data) override {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(out_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd p{out_, POLLOUT, 0};
                    ::poll(&p, 1, -1);
                    continue;
                }
                return fail(lastSysError());
            }
            done += size_t(n);
        }
        return done;
    }

  private:
    // Only the reading task calls it. A notice is posted even when the size is the last one.
    void checkSize(bool notice = false) {
        auto sz = Size();
        if (!sz || (!notice && sz->cols == last_.cols && sz->rows == last_.rows)) return;
        last_ = *sz;
        resized_.post();
    }

    int in_, out_, winch_;
    int sizeFd_ = -1; // the one of them that is a terminal, output first
    int wake_[2] = {-1, -1};
    termios inFound_{}, outFound_{};
    bool separateOut_ = false;
    winSize last_;
    notifier resized_;
};

// The controlling terminal for redirected standard streams, opened once for the process.
Result<int> devTTY() {
    static std::mutex mu;
    static int fd = -1;
    std::lock_guard lk(mu);
    if (fd < 0) fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(lastSysError());
    return fd;
}

} // namespace

Result<std::shared_ptr<tty>> openPosixTTY(int in, int out) {
    auto t = std::make_shared<posixTTY>(in, out);
    if (auto s = t->init(); !s) return std::unexpected(s.error());
    return t;
}

Result<consoleDevice> openPlatformTTY(bool) {
    int in = 0, out = 1;
    if (!isatty(in)) {
        auto fd = devTTY();
        if (!fd)
            return fail(Errc::noTerminal, "standard input is not a console, and there is none");
        in = *fd;
    }
    if (!isatty(out)) {
        auto fd = devTTY();
        if (!fd)
            return fail(Errc::noTerminal, "standard output is not a console, and there is none");
        out = *fd;
    }
    auto t = openPosixTTY(in, out);
    if (!t) return std::unexpected(t.error());
    return consoleDevice{.dev = *t, .altTap = false, .mouseSequences = true};
}

} // namespace fendral::term
