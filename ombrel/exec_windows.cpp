/*
 * Runs a callable on a temporary thread with its own stack size, or on the caller's stack if no
 * thread can be created.
 */
#include <windows.h>

#include "ombrel/exec.hpp"

namespace ombrel {

namespace {
DWORD WINAPI threadMain(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}
} // namespace

void runOnInterpreterStack(const std::function<void()>& fn) {
    // Reserve the stack without committing it.
    HANDLE th =
        CreateThread(nullptr, interpreterStack, threadMain, const_cast<std::function<void()>*>(&fn),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!th) return fn();
    // The thread borrows fn by address, so returning before it ends could leave the pointer
    // dangling.
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
}

} // namespace ombrel
