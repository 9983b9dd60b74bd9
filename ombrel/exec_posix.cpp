#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "ombrel/exec.hpp"

// The sanitizers do not follow a thread that changes stacks by hand; they get a thread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OMBREL_STACK_THREAD 1
#endif

namespace ombrel {

namespace {
void* threadMain(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

void onThread(const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fn();
    pthread_t th;
    bool started =
        pthread_attr_setstacksize(&attr, interpreterStack) == 0 &&
        pthread_create(&th, &attr, threadMain, const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return fn(); // no thread of that size: run on this one
    pthread_join(th, nullptr);
}

#ifndef OMBREL_STACK_THREAD
thread_local const std::function<void()>* switchedFn;

void switchedMain() {
    (*switchedFn)();
}

// Runs fn on this thread with its stack pointer moved onto a reserved region: nothing to start,
// schedule or tear down, which is most of a short run's time.
bool onSwitchedStack(const std::function<void()>& fn) {
    size_t guard = size_t(::sysconf(_SC_PAGESIZE));
    size_t size = interpreterStack + guard;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    (void)::mprotect(base, guard, PROT_NONE); // an overflow faults instead of running into data
    ucontext_t back{}, ctx{};
    if (::getcontext(&ctx) != 0) {
        ::munmap(base, size);
        return false;
    }
    ctx.uc_stack.ss_sp = static_cast<char*>(base) + guard;
    ctx.uc_stack.ss_size = interpreterStack;
    ctx.uc_link = &back;
    ::makecontext(&ctx, switchedMain, 0);
    const std::function<void()>* saved = switchedFn;
    switchedFn = &fn;
    bool ok = ::swapcontext(&back, &ctx) == 0;
    switchedFn = saved;
    ::munmap(base, size);
    return ok;
}
#endif
} // namespace

void runOnInterpreterStack(const std::function<void()>& fn) {
#ifndef OMBREL_STACK_THREAD
    if (onSwitchedStack(fn)) return;
#endif
    onThread(fn);
}

} // namespace ombrel
