// The lock and condition variable of hand-offs between threads that wait on each other often
// (pipeline stages, the stage pool). On POSIX they are the standard ones. On Windows the
// standard ones are built on kernel semaphores and events, so every wait and wake is a system
// call (under wine a round trip to the wine server, about a millisecond on a loaded machine);
// there they are the system's slim reader/writer lock and condition variable, which wait in
// user space until they must block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fendral {

#ifndef _WIN32

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#else

class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();
    void* native() { return &lock_; }

  private:
    void* lock_ = nullptr; // an SRWLOCK: one pointer, zero when free
};

class CondVar {
  public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;

    void wait(std::unique_lock<Mutex>& lk) { (void)sleep(lk, infinite); }
    template <class Pred> void wait(std::unique_lock<Mutex>& lk, Pred pred) {
        while (!pred()) wait(lk);
    }

    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<Mutex>& lk,
                            const std::chrono::duration<Rep, Period>& d) {
        return sleep(lk, millis(d)) ? std::cv_status::no_timeout : std::cv_status::timeout;
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(std::unique_lock<Mutex>& lk, const std::chrono::duration<Rep, Period>& d,
                  Pred pred) {
        auto end = std::chrono::steady_clock::now() + d;
        while (!pred()) {
            auto left = end - std::chrono::steady_clock::now();
            if (left <= left.zero()) return pred();
            (void)sleep(lk, millis(left));
        }
        return true;
    }

  private:
    static constexpr unsigned long infinite = 0xFFFFFFFF;
    // A wait of at most ms milliseconds (infinite: no limit); false when it timed out.
    bool sleep(std::unique_lock<Mutex>& lk, unsigned long ms);
    // Whole milliseconds, rounded up so that a wait never ends early, below infinite.
    template <class Rep, class Period>
    static unsigned long millis(const std::chrono::duration<Rep, Period>& d) {
        if (d <= d.zero()) return 0;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
        return ms >= static_cast<long long>(infinite) ? infinite - 1
                                                      : static_cast<unsigned long>(ms);
    }

    void* cond_ = nullptr; // a CONDITION_VARIABLE: one pointer, zero when nobody waits
};

#endif

} // namespace fendral
