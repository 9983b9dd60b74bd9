/*
 * Turns console control events into a flag set at once and a handler call made later on a detached
 * watcher thread. onCtrl, which the system runs on a thread of its own, sets pending under mu and
 * wakes the watcher, which clears it before calling handler. Subscribing has to come first, since
 * without a handler no watcher starts.
 */
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/ombrel/interrupts.hpp"
#include "libfendral/platform.hpp"

namespace {

std::mutex mu;
std::condition_variable cv;
bool pending = false; // the queue of capacity 1
std::atomic<bool>* interruptFlag = nullptr;
std::function<void()> handler;
std::once_flag watcherOnce;

BOOL WINAPI onCtrl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    if (interruptFlag) interruptFlag->store(true);
    {
        std::lock_guard lock(mu);
        pending = true;
    }
    cv.notify_one();
    return TRUE;
}

} // namespace

void subscribeInterrupts(std::atomic<bool>* flag, std::function<void()> onInterrupt) {
    interruptFlag = flag;
    handler = std::move(onInterrupt);
    SetConsoleCtrlHandler(onCtrl, TRUE);
}

void startInterruptWatcher() {
    // Returning ahead of call_once leaves watcherOnce unused, so a later call can still start the
    // watcher.
    if (!handler) return;
    std::call_once(watcherOnce, [] {
        std::thread([] {
            for (;;) {
                {
                    std::unique_lock lock(mu);
                    cv.wait(lock, [] { return pending; });
                    pending = false;
                }
                // Runs without mu, so an interrupt arriving meanwhile is recorded and brings one
                // more call.
                handler();
            }
        }).detach();
    });
}

// Only a console read waits for the watcher; NUL is a character device too, but nothing reads it
// for long.
void watchConsoleInput() {
    if (fendral::HandleIsTerminal(
            static_cast<long long>(reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE)))))
        startInterruptWatcher();
}
