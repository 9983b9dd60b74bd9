#include "libfendral/hangup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace fendral {
namespace {

using namespace std::chrono_literals;

// The console's close event, as the system delivers it on a thread of its own: without a guard
// it passes at once and notes nothing; with one it is noted and held until the last guard goes,
// or until its limit when the guard stays.
TEST(Hangup, CloseEventHeldUntilTheLastGuardGoes) {
    EXPECT_FALSE(HoldForHangup(5s));
    EXPECT_FALSE(HungUp());

    std::optional<HangupGuard> outer(std::in_place), inner(std::in_place);
    std::atomic<bool> returned = false, held = false;
    std::thread system([&] {
        held = HoldForHangup(20s);
        returned = true;
    });
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!HungUp() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(HungUp());
    inner.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "let go while a guard still lived";
    outer.reset();
    system.join();
    EXPECT_TRUE(held);

    HangupGuard stays;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(HoldForHangup(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

} // namespace
} // namespace fendral
