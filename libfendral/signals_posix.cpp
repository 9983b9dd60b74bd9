#include "libfendral/signals.hpp"

#include <atomic>
#include <mutex>

namespace fendral {

namespace {

struct Dispositions {
    std::atomic<SignalSet> atStart{0};
    std::atomic<SignalSet> handled{0};
    std::atomic<SignalSet> ignored{0};
    std::mutex mu; // guards changes and saved
    struct sigaction saved[65]{};
    SignalSet savedSet = 0; // the signals IgnoreSignal ignored, their earlier action in saved
};

Dispositions& table() {
    static Dispositions d;
    static std::once_flag found;
    // Once, before any change: what the process was given, handlers a sanitizer set included.
    std::call_once(found, [] {
        SignalSet ign = 0, caught = 0;
        for (int s = 1; s <= 64; ++s) {
            struct sigaction sa {};
            if (::sigaction(s, nullptr, &sa) != 0) continue;
            if (sa.sa_handler == SIG_IGN)
                ign |= signalBit(s);
            else if (sa.sa_handler != SIG_DFL)
                caught |= signalBit(s);
        }
        d.atStart = ign;
        d.ignored = ign;
        d.handled = caught;
    });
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

} // namespace

SignalSet IgnoredAtStart() {
    return table().atStart.load();
}

SignalSet HandledSignals() {
    return table().handled.load();
}

SignalSet IgnoredSignals() {
    return table().ignored.load();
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
    int r = ::sigaction(sig, act, old);
    if (r == 0 && act) note(d, sig, *act);
    return r;
}

void IgnoreSignal(int sig, bool ignore) {
    Dispositions& d = table();
    SignalSet bit = signalBit(sig);
    if (!bit || (d.atStart.load() & bit)) return;
    std::lock_guard lk(d.mu);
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
