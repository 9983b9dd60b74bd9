// A terminal that goes away while an editor runs: the hang-up signal on POSIX, the console's
// close event on Windows. While a guard lives, the hang-up does not end the process at once; it
// is noted, so that the editor's key input fails and the editor keeps its changes in a
// recovery copy. When the last guard goes, the process ends as the hang-up would have ended it.
#pragma once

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

} // namespace fendral
