// A terminal that goes away while an editor runs: the hang-up signal on POSIX, the console's
// close event on Windows. While a guard lives, the hang-up does not end the process at once; it
// is noted, so that the editor's key input fails and the editor keeps its changes in a
// recovery copy. When the last guard goes, the process ends as the hang-up would have ended it.
#pragma once

#include <chrono>

namespace fendral {

class HangupGuard {
  public:
    HangupGuard();
    ~HangupGuard();
    HangupGuard(const HangupGuard&) = delete;
    HangupGuard& operator=(const HangupGuard&) = delete;
};

// True once a hang-up came while a guard lived.
bool HungUp();

#ifdef _WIN32
// What the console's close, logoff and shutdown events run, on a thread of the system's: with a
// guard alive the hang-up is noted and the caller held until the last guard goes or limit
// passes (the system ends the process when the caller returns). False when no guard lived.
bool HoldForHangup(std::chrono::milliseconds limit);
#endif

} // namespace fendral
