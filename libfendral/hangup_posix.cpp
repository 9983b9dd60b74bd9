#include "libfendral/hangup.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace fendral {

namespace {

std::atomic<bool> hungUp = false;
std::mutex mu; // guards the two below
int guards = 0;
struct sigaction previous {};
bool installed = false;

void onHangup(int) {
    hungUp.store(true);
}

} // namespace

HangupGuard::HangupGuard() {
    std::lock_guard lk(mu);
    if (guards++ > 0) return;
    struct sigaction old {};
    sigaction(SIGHUP, nullptr, &old);
    // An ignored hang-up stays ignored: the lost terminal still ends the key input.
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = onHangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, &previous);
    installed = true;
}

HangupGuard::~HangupGuard() {
    std::lock_guard lk(mu);
    if (--guards > 0 || !installed) return;
    sigaction(SIGHUP, &previous, nullptr);
    installed = false;
    if (hungUp.load()) raise(SIGHUP);
}

bool HungUp() {
    return hungUp.load();
}

} // namespace fendral
