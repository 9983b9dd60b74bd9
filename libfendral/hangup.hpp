// A terminal that goes away while an editor runs, or a request to end: the hang-up, terminate
// and quit signals on POSIX, the console's close, logoff and shutdown events on Windows. While a
// guard lives, such a signal does not end the process at once; it is noted, so that the
// editor's key input fails, the editor keeps its changes in a recovery copy and gives the
// terminal back. When the last guard goes, the process ends as the signal would have ended it.
// On POSIX a guard also makes a write past the file size limit fail instead of ending the
// process.
#pragma once

#include <chrono>
#include <string_view>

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
// Why the key input ended, as an editor says it.
std::string_view HangupReason();

#ifdef _WIN32
// What the console's close, logoff and shutdown events run, on a thread of the system's: with a
// guard alive the hang-up is noted and the caller held until the last guard goes or limit
// passes (the system ends the process when the caller returns). False when no guard lived.
bool HoldForHangup(std::chrono::milliseconds limit);
#endif

} // namespace fendral
