#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cmd/ombrel/interrupts.hpp"

namespace {

int wakeFd = -1;

// Only a write to a pipe is safe here; the watcher does the rest.
void onSigint(int) {
    int saved = errno;
    char c = 1;
    (void)!write(wakeFd, &c, 1);
    errno = saved;
}

} // namespace

void subscribeInterrupts(std::function<void()> onInterrupt) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, O_NONBLOCK); // a full pipe already holds a pending interrupt
    wakeFd = fds[1];
    std::thread([rd = fds[0], fn = std::move(onInterrupt)] {
        char buf[64];
        for (;;) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n > 0)
                fn();
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}
