/*
 * Answers a session's two platform questions with Win32 calls; the start is the creation time,
 * joined from the FILETIME's two halves.
 */
#include <windows.h>

#include <optional>

#include "libfendral/session.hpp"

namespace fendral {

std::uint64_t ThisProcess() {
    return GetCurrentProcessId();
}

std::optional<std::uint64_t> ProcessStart(std::uint64_t pid) {
    if (pid == 0 || pid > 0xFFFFFFFFu) return std::nullopt;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // A process that is there but may not be looked at still runs.
    if (!h) {
        if (GetLastError() == ERROR_ACCESS_DENIED) return 0;
        return std::nullopt;
    }
    std::optional<std::uint64_t> start;
    DWORD code = 0;
    FILETIME created, exited, kernel, user;
    // An ended process can still be opened while someone holds a handle to it, so the exit code is
    // asked as well.
    if (GetExitCodeProcess(h, &code) && code == STILL_ACTIVE) {
        start = 0;
        if (GetProcessTimes(h, &created, &exited, &kernel, &user))
            start = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    CloseHandle(h);
    return start;
}

} // namespace fendral
