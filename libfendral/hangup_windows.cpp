#include "libfendral/hangup.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fendral {

namespace {

std::atomic<bool> hungUp = false;
std::mutex mu; // guards guards
std::condition_variable released;
int guards = 0;
std::once_flag registered;

// Runs on a thread of its own; the system ends the process when it returns, or some seconds
// after the event whatever it does. It holds the process until the editors have let go.
BOOL WINAPI onClose(DWORD kind) {
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
        HoldForHangup(std::chrono::milliseconds(4500));
    return FALSE;
}

} // namespace

bool HoldForHangup(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu);
    if (guards == 0) return false;
    hungUp.store(true);
    released.wait_for(lk, limit, [] { return guards == 0; });
    return true;
}

HangupGuard::HangupGuard() {
    std::call_once(registered, [] { SetConsoleCtrlHandler(onClose, TRUE); });
    std::lock_guard lk(mu);
    ++guards;
}

HangupGuard::~HangupGuard() {
    {
        std::lock_guard lk(mu);
        --guards;
    }
    released.notify_all();
}

bool HungUp() {
    return hungUp.load();
}

std::string_view HangupReason() {
    return "the console is closing";
}

} // namespace fendral
