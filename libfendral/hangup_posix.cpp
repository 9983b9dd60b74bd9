#include "libfendral/hangup.hpp"

#include "libfendral/signals.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace fendral {

namespace {

// The signals that end an editor as a lost terminal does: each is held while a guard lives.
constexpr int held[] = {SIGHUP, SIGTERM, SIGQUIT};
constexpr int nHeld = int(std::size(held));

std::atomic<int> caught = 0; // the first held signal that came, 0 for none
std::mutex mu;               // guards the four below
int guards = 0;
struct sigaction previous[nHeld] {};
bool installed[nHeld] = {};
struct sigaction previousFsize {};

void onHangup(int sig) {
    int none = 0;
    caught.compare_exchange_strong(none, sig);
}

} // namespace

HangupGuard::HangupGuard() {
    std::lock_guard lk(mu);
    if (guards++ > 0) return;
    // A write past the file size limit fails (EFBIG) instead of ending the process, so that the
    // editor reports it and the file and the recovery copy stay as they were.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    SetSignalAction(SIGXFSZ, &ign, &previousFsize);
    for (int i = 0; i < nHeld; ++i) {
        struct sigaction old {};
        SetSignalAction(held[i], nullptr, &old);
        // An ignored signal stays ignored (a lost terminal still ends the key input).
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = onHangup;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        SetSignalAction(held[i], &sa, &previous[i]);
        installed[i] = true;
    }
}

HangupGuard::~HangupGuard() {
    std::lock_guard lk(mu);
    if (--guards > 0) return;
    SetSignalAction(SIGXFSZ, &previousFsize, nullptr);
    for (int i = 0; i < nHeld; ++i) {
        if (!installed[i]) continue;
        SetSignalAction(held[i], &previous[i], nullptr);
        installed[i] = false;
    }
    // Handed on as it came, to whatever was there before the guard.
    if (int sig = caught.load()) raise(sig);
}

bool HungUp() {
    return caught.load() != 0;
}

std::string_view HangupReason() {
    int sig = caught.load();
    if (sig == SIGTERM) return "the editor was told to end (SIGTERM)";
    if (sig == SIGQUIT) return "the editor was told to end (SIGQUIT)";
    return "the terminal went away";
}

} // namespace fendral
