// The hand-off lock and condition variable: mutual exclusion, wake-ups and time-outs.
#include "libfendral/sync.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace fendral {
namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

TEST(Sync, MutexExcludes) {
    Mutex mu;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                std::lock_guard lk(mu);
                long seen = count;
                std::atomic_signal_fence(std::memory_order_seq_cst);
                count = seen + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 200000);

    std::unique_lock held(mu);
    bool got = true;
    std::thread([&] { got = mu.try_lock(); }).join();
    EXPECT_FALSE(got);
    held.unlock();
    std::thread([&] {
        got = mu.try_lock();
        if (got) mu.unlock();
    }).join();
    EXPECT_TRUE(got);
}

// Two threads take turns through one condition variable; every turn must be seen in order.
TEST(Sync, TurnsPassBothWays) {
    Mutex mu;
    CondVar cv;
    int turn = 0;
    std::vector<int> seen;
    std::thread other([&] {
        for (int i = 1; i < 2000; i += 2) {
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return turn == i; });
            seen.push_back(turn);
            ++turn;
            cv.notify_one();
        }
    });
    for (int i = 0; i < 2000; i += 2) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return turn == i; });
        seen.push_back(turn);
        ++turn;
        cv.notify_one();
    }
    other.join();
    ASSERT_EQ(seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(Sync, TimedWaits) {
    Mutex mu;
    CondVar cv;
    std::unique_lock lk(mu);

    // Nobody wakes it: the wait lasts its time (a wait may end a little early on a coarse
    // timer, never much) and returns with the lock held.
    auto t0 = clk::now();
    EXPECT_EQ(cv.wait_for(lk, 50ms), std::cv_status::timeout);
    EXPECT_GE(clk::now() - t0, 40ms);
    EXPECT_TRUE(lk.owns_lock());
    t0 = clk::now();
    EXPECT_FALSE(cv.wait_for(lk, 30ms, [] { return false; }));
    EXPECT_GE(clk::now() - t0, 25ms);
    // Sub-millisecond and zero times do not wait forever.
    EXPECT_FALSE(cv.wait_for(lk, 300us, [] { return false; }));
    EXPECT_FALSE(cv.wait_for(lk, 0ms, [] { return false; }));

    // A wake ends a long wait at once, and the predicate form reports what it waited for.
    bool ready = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        std::lock_guard g(mu);
        ready = true;
        cv.notify_all();
    });
    t0 = clk::now();
    EXPECT_TRUE(cv.wait_for(lk, 600s, [&] { return ready; }));
    EXPECT_LT(clk::now() - t0, 300s);
    lk.unlock();
    waker.join();
}

// Every waiter gets through notify_all.
TEST(Sync, NotifyAllWakesEveryWaiter) {
    Mutex mu;
    CondVar cv;
    bool go = false;
    int waiting = 0, through = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([&] {
            std::unique_lock lk(mu);
            ++waiting;
            cv.notify_all();
            cv.wait(lk, [&] { return go; });
            ++through;
        });
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return waiting == 5; });
        go = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(through, 5);
}

} // namespace
} // namespace fendral
