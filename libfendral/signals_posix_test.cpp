#include "libfendral/signals.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

void onSignal(int) {}

sighandler_t current(int sig) {
    struct sigaction sa {};
    ::sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

TEST(Signals, ChangesAreNotedAndAnIgnoredTrapKeepsTheActionForLater) {
    struct sigaction handler {
    }, dfl{};
    handler.sa_handler = onSignal;
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(SetSignalAction(SIGUSR1, &handler, nullptr), 0);
    EXPECT_TRUE(HandledSignals() & signalBit(SIGUSR1));
    EXPECT_FALSE(IgnoredSignals() & signalBit(SIGUSR1));

    // Ignored, and an action set meanwhile waits until the signal is given back.
    IgnoreSignal(SIGUSR1, true);
    EXPECT_EQ(current(SIGUSR1), SIG_IGN);
    EXPECT_TRUE(IgnoredSignals() & signalBit(SIGUSR1));
    EXPECT_FALSE(HandledSignals() & signalBit(SIGUSR1));
    ASSERT_EQ(SetSignalAction(SIGUSR1, &dfl, nullptr), 0);
    EXPECT_EQ(current(SIGUSR1), SIG_IGN);
    IgnoreSignal(SIGUSR1, true);
    IgnoreSignal(SIGUSR1, false);
    EXPECT_EQ(current(SIGUSR1), SIG_DFL);
    EXPECT_FALSE((IgnoredSignals() | HandledSignals()) & signalBit(SIGUSR1));

    IgnoreSignal(SIGUSR2, true);
    IgnoreSignal(SIGUSR2, false);
    EXPECT_EQ(current(SIGUSR2), SIG_DFL);
    EXPECT_EQ(IgnoredAtStart() & (signalBit(SIGUSR1) | signalBit(SIGUSR2)), 0u);
}

} // namespace
} // namespace fendral
