#include <pthread.h>

#include <thread>

#include "ombrel/exec.hpp"
#include "ombrel/pipe.hpp"

namespace ombrel {

namespace {
void* taskMain(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}
} // namespace

void startTask(std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        pthread_t th;
        bool started = pthread_attr_setstacksize(&attr, interpreterStack) == 0 &&
                       pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&th, &attr, taskMain, owned.get()) == 0;
        pthread_attr_destroy(&attr);
        if (started) {
            (void)owned.release();
            return;
        }
    }
    std::thread([f = std::move(*owned)] { f(); }).detach();
}

} // namespace ombrel
