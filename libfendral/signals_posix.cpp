#include "libfendral/signals.hpp"

#include <atomic>
#include <mutex>

namespace fendral {

namespace {

// What the process was started with is found one signal at a time, the first time a signal is
// changed (from the action the change replaces) or asked about: a start that changes two signals
// asks the system about two, not about all 64.
struct Dispositions {
    std::mutex mu;                   // guards every change, the learning of a start, and saved
    std::atomic<SignalSet> known{0}; // the signals whose start is known
    std::atomic<SignalSet> atStart{0};
    std::atomic<SignalSet> handled{0};
    std::atomic<SignalSet> ignored{0};
    struct sigaction saved[65]{};
    SignalSet savedSet = 0; // the signals IgnoreSignal ignored, their earlier action in saved
};

Dispositions& table() {
    static Dispositions d;
    return d;
}

// Under mu: the start of sig from its action before the first change (a sanitizer's handler
// included).
void learn(Dispositions& d, int sig, const struct sigaction& was) {
    SignalSet bit = signalBit(sig);
    if (d.known.load() & bit) return;
    if (was.sa_handler == SIG_IGN) {
        d.atStart |= bit;
        d.ignored |= bit;
    } else if (was.sa_handler != SIG_DFL) {
        d.handled |= bit;
    }
    d.known |= bit;
}

// Under mu: asks the system about those of which whose start is not known yet.
void find(Dispositions& d, SignalSet which) {
    SignalSet todo = which & ~d.known.load();
    while (todo) {
        int s = __builtin_ctzll(todo) + 1;
        todo &= todo - 1;
        struct sigaction sa {};
        if (::sigaction(s, nullptr, &sa) == 0)
            learn(d, s, sa);
        else
            d.known |= signalBit(s); // not a signal a process can change
    }
}

Dispositions& found(SignalSet which) {
    Dispositions& d = table();
    if ((d.known.load() & which) != which) {
        std::lock_guard lk(d.mu);
        find(d, which);
    }
    return d;
}

void note(Dispositions& d, int sig, const struct sigaction& sa) {
    SignalSet bit = signalBit(sig);
    if (sa.sa_handler == SIG_IGN) {
        d.ignored |= bit;
        d.handled &= ~bit;
    } else if (sa.sa_handler == SIG_DFL) {
        d.ignored &= ~bit;
        d.handled &= ~bit;
    } else {
        d.ignored &= ~bit;
        d.handled |= bit;
    }
}

constexpr SignalSet everySignal = ~SignalSet(0);

} // namespace

SignalSet IgnoredAtStart(SignalSet of) {
    return found(of).atStart.load() & of;
}

SignalSet HandledSignals() {
    return found(everySignal).handled.load();
}

SignalSet IgnoredSignals() {
    return found(everySignal).ignored.load();
}

KnownSignals KnownDispositions() {
    Dispositions& d = table();
    std::lock_guard lk(d.mu);
    SignalSet known = d.known.load();
    return {known, d.handled.load() & known, d.ignored.load() & known, d.atStart.load() & known};
}

int SetSignalAction(int sig, const struct sigaction* act, struct sigaction* old) {
    Dispositions& d = table();
    std::lock_guard lk(d.mu);
    SignalSet bit = signalBit(sig);
    if (act && (d.savedSet & bit)) {
        // Ignored by the shell's trap: the action waits until the signal is given back.
        if (old) (void)::sigaction(sig, nullptr, old);
        d.saved[sig] = *act;
        return 0;
    }
    struct sigaction was {};
    int r = ::sigaction(sig, act, &was);
    if (r != 0) return r;
    learn(d, sig, was);
    if (act) note(d, sig, *act);
    if (old) *old = was;
    return 0;
}

void IgnoreSignal(int sig, bool ignore) {
    SignalSet bit = signalBit(sig);
    if (!bit) return;
    Dispositions& d = table();
    std::lock_guard lk(d.mu);
    find(d, bit);
    if (d.atStart.load() & bit) return;
    if (ignore == bool(d.savedSet & bit)) return;
    if (ignore) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        if (::sigaction(sig, &ign, &d.saved[sig]) != 0) return;
        note(d, sig, ign);
        d.savedSet |= bit;
    } else {
        if (::sigaction(sig, &d.saved[sig], nullptr) != 0) return;
        note(d, sig, d.saved[sig]);
        d.savedSet &= ~bit;
    }
}

} // namespace fendral
