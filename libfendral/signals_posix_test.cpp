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

// Before the tests that ask about every signal: a start is found one signal at a time, from the
// action its first change replaces or from the first question about it.
TEST(Signals, AStartIsFoundFromTheFirstChangeOrQuestion) {
    const int asked = SIGRTMIN + 10, changed = SIGRTMIN + 11, untouched = SIGRTMIN + 12;
    const SignalSet mine = signalBit(asked) | signalBit(changed) | signalBit(untouched);
    struct sigaction ign {
    }, dfl{};
    ign.sa_handler = SIG_IGN;
    dfl.sa_handler = SIG_DFL;
    // As if the process had been started with them ignored: set behind the table's back.
    for (int s : {asked, changed, untouched}) ASSERT_EQ(::sigaction(s, &ign, nullptr), 0);
    EXPECT_EQ(KnownDispositions().known & mine, 0u);

    EXPECT_EQ(IgnoredAtStart(signalBit(asked)), signalBit(asked));
    ASSERT_EQ(SetSignalAction(changed, &dfl, nullptr), 0);
    KnownSignals k = KnownDispositions();
    EXPECT_EQ(k.known & mine, signalBit(asked) | signalBit(changed));
    EXPECT_EQ(k.ignoredAtStart & mine, signalBit(asked) | signalBit(changed));
    EXPECT_EQ(k.ignored & mine, signalBit(asked));

    // Asked about every signal, the untouched one is found as well.
    EXPECT_TRUE(IgnoredAtStart() & signalBit(untouched));
    EXPECT_TRUE(IgnoredSignals() & signalBit(untouched));
    for (int s : {asked, untouched}) ASSERT_EQ(SetSignalAction(s, &dfl, nullptr), 0);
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
