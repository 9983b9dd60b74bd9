#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "ombrel/exec.hpp"
#include "ombrel/pipe.hpp"

namespace ombrel {

namespace {

// Stack left committed below the worker's resting frame after a task; a deeper run is trimmed.
constexpr std::uintptr_t trimMargin = std::uintptr_t(1) << 20;

// The lowest address of this worker's stack above its guard; 0 on other threads.
thread_local std::uintptr_t stackLow = 0;

void* taskMain(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0, guard = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 &&
            pthread_attr_getguardsize(&attr, &guard) == 0)
            stackLow = reinterpret_cast<std::uintptr_t>(addr) + guard;
        pthread_attr_destroy(&attr);
    }
    (*fn)();
    return nullptr;
}

} // namespace

bool startStackThread(std::function<void()>& fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        fn = std::move(*owned);
        return false;
    }
    pthread_t th;
    bool started = pthread_attr_setstacksize(&attr, interpreterStack) == 0 &&
                   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&th, &attr, taskMain, owned.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        fn = std::move(*owned);
        return false;
    }
    (void)owned.release();
    return true;
}

void trimStack() {
    if (stackLow == 0) return;
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (sp < stackLow + trimMargin + page) return;
    std::uintptr_t keep = (sp - trimMargin) & ~(page - 1);
    // The page just below what is kept is resident only when the task ran that deep.
    unsigned char resident = 0;
    if (::mincore(reinterpret_cast<void*>(keep - page), page, &resident) != 0 || !(resident & 1))
        return;
    (void)::madvise(reinterpret_cast<void*>(stackLow), keep - stackLow, MADV_DONTNEED);
}

} // namespace ombrel
