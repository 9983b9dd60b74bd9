// The process's signal dispositions as the shell sets them. What the process was started with
// ignored stays ignored for it and for the programs it starts; a program start knows from here
// which dispositions differ from what the program must get, without asking the system for each.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <signal.h>
#endif

namespace fendral {

// POSIX signal numbers 1 to 64, bit n-1 for signal n. On Windows only SIGINT (2), the
// console's Ctrl+C, has a meaning.
using SignalSet = std::uint64_t;
constexpr SignalSet signalBit(int sig) {
    return sig >= 1 && sig <= 64 ? SignalSet(1) << (sig - 1) : 0;
}
constexpr int signalInterrupt = 2, signalQuit = 3;

// Of the signals in `of`, those the process was started with ignored. A signal's start is found
// when it is first changed through the functions here or first asked about. Always empty on
// Windows, which cannot tell.
SignalSet IgnoredAtStart(SignalSet of = ~SignalSet(0));

// Ignores sig in the process (an empty trap action of the shell), or, with ignore false, gives
// it back what it had before it was ignored here. A signal ignored at start stays ignored.
void IgnoreSignal(int sig, bool ignore);

#ifndef _WIN32
// sigaction, and every change of a disposition in the process goes through it, so that
// HandledSignals and IgnoredSignals stay true.
int SetSignalAction(int sig, const struct sigaction* act, struct sigaction* old);
// The signals that have a handler now, and those that are ignored now.
SignalSet HandledSignals();
SignalSet IgnoredSignals();
// The same of the signals whose start is known (every one the process has changed), and those
// of them it was started with ignored. Every other signal is as the process was started with
// it, and so is it for a program the process starts (exec resets a handler).
struct KnownSignals {
    SignalSet known, handled, ignored, ignoredAtStart;
};
KnownSignals KnownDispositions();
#endif

} // namespace fendral
