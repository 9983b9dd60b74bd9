#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/ombrel/interrupts.hpp"

namespace {

std::mutex mu;
std::condition_variable cv;
bool pending = false; // the queue of capacity 1

BOOL WINAPI onCtrl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    {
        std::lock_guard lock(mu);
        pending = true;
    }
    cv.notify_one();
    return TRUE;
}

} // namespace

void subscribeInterrupts(std::function<void()> onInterrupt) {
    std::thread([fn = std::move(onInterrupt)] {
        for (;;) {
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [] { return pending; });
                pending = false;
            }
            fn();
        }
    }).detach();
    SetConsoleCtrlHandler(onCtrl, TRUE);
}
