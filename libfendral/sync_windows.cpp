/*
 * Implements the mutex and condition variable on Windows slim reader/writer locks, taken in
 * exclusive mode throughout.
 */
#include "libfendral/sync.hpp"

#include <windows.h>

namespace fendral {

// The casts below treat lock_ and cond_ as these native types, which relies on both being
// pointer-sized.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK srw(void* p) {
    return static_cast<PSRWLOCK>(p);
}
} // namespace

void Mutex::lock() {
    AcquireSRWLockExclusive(srw(&lock_));
}

bool Mutex::try_lock() {
    return TryAcquireSRWLockExclusive(srw(&lock_)) != 0;
}

void Mutex::unlock() {
    ReleaseSRWLockExclusive(srw(&lock_));
}

void CondVar::notify_one() noexcept {
    WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cond_));
}

void CondVar::notify_all() noexcept {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cond_));
}

// False covers a time-out and any other failure alike. True may be a spurious wake, so the caller
// must check its condition again.
bool CondVar::sleep(std::unique_lock<Mutex>& lk, unsigned long ms) {
    // The lock is held on return either way, as the standard waits leave it.
    return SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cond_),
                                     srw(lk.mutex()->native()), ms, 0) != 0;
}

} // namespace fendral
