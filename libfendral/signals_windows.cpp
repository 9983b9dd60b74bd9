#include "libfendral/signals.hpp"

#include "libfendral/win.hpp"

namespace fendral {

SignalSet IgnoredAtStart(SignalSet) {
    return 0;
}

// The console's Ctrl+C alone can be ignored; the programs started meanwhile inherit that.
void IgnoreSignal(int sig, bool ignore) {
    if (sig == signalInterrupt) (void)SetConsoleCtrlHandler(nullptr, ignore ? TRUE : FALSE);
}

} // namespace fendral
