#include <windows.h>

#include <memory>

#include "ombrel/exec.hpp"
#include "ombrel/pipe.hpp"

namespace ombrel {

namespace {
DWORD WINAPI taskMain(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return 0;
}
} // namespace

bool startStackThread(std::function<void()>& fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    // Reserve the stack without committing it.
    HANDLE th = CreateThread(nullptr, interpreterStack, taskMain, owned.get(),
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!th) {
        fn = std::move(*owned);
        return false;
    }
    (void)owned.release();
    CloseHandle(th);
    return true;
}

// Committed stack pages stay with the worker until it ends after its idle time.
void trimStack() {}

} // namespace ombrel
