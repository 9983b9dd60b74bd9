#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "cmd/ombrel/interrupts.hpp"
#include "libfendral/signals.hpp"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

int wakeFd = -1, readFd = -1;
std::atomic<bool>* interruptFlag = nullptr;
std::function<void()> handler;
std::once_flag watcherOnce;

// Only an atomic store and a write to a pipe are safe here; the watcher does the rest.
void onSigint(int) {
    int saved = errno;
    if (interruptFlag) interruptFlag->store(true);
    char c = 1;
    (void)!write(wakeFd, &c, 1);
    errno = saved;
}

} // namespace

void subscribeInterrupts(std::atomic<bool>* flag, std::function<void()> onInterrupt) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK); // a full pipe already holds a pending interrupt
    readFd = fds[0];
    wakeFd = fds[1];
    interruptFlag = flag;
    handler = std::move(onInterrupt);
    // A shell started with the interrupt ignored (a job of another shell, nohup) keeps it so.
    if (fendral::IgnoredAtStart() & fendral::signalBit(SIGINT)) return;
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    fendral::SetSignalAction(SIGINT, &sa, nullptr);
}

void startInterruptWatcher() {
    if (readFd < 0) return;
    std::call_once(watcherOnce, [] {
        std::thread([] {
            char buf[64];
            for (;;) {
                ssize_t n = read(readFd, buf, sizeof buf);
                if (n > 0)
                    handler();
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    return;
            }
        }).detach();
    });
}

void watchConsoleReads() {}
