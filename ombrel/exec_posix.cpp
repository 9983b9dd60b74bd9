#include <pthread.h>

#include "ombrel/exec.hpp"

namespace ombrel {

namespace {
void* threadMain(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
} // namespace

void runOnInterpreterStack(const std::function<void()>& fn) {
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

} // namespace ombrel
