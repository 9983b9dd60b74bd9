// The platform's error codes as Error values, for the host's own services.
#pragma once

#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral {

// The cause of a failed system call: the kind its code belongs to (does not exist, already
// exists, permission denied, ...), the platform's text for it with a lower-case first letter
// ("no such file or directory"), and the code in Error::status. On POSIX code is an errno value;
// on Windows a Win32 error code.
Error sysError(int code);
// The same for the calling thread's last error (errno, GetLastError).
Error lastSysError();
// The same with the text's first insert (%1) filled by insert: Windows texts name what they are
// about that way ("%1 is not a valid Win32 application."). POSIX texts have no inserts.
Error sysError(int code, std::string_view insert);

// Whether a failed file operation failed because its paths are on different devices (POSIX:
// EXDEV; Windows: ERROR_NOT_SAME_DEVICE), so that a rename cannot move the file.
bool IsCrossDevice(const Error& e);

// A system message table's text as fetched with its inserts ignored, made fit to show: the
// insert %1 becomes insert when that is not empty; every other insert (%1 to %99, with or
// without a !format!) is dropped with the blank before it; the escapes %n %r %t %b become a
// blank and %% %. %! their character, %0 ends the text; blank runs become one blank, a blank
// before . , ; : goes, and the ends are trimmed.
std::string tidySystemMessage(std::string_view text, std::string_view insert = {});

// The cause "invalid argument" for a path that cannot reach the platform (a NUL byte, text that
// is not valid UTF-8 on Windows).
inline Error invalidPathError() {
    return Error(Errc::invalid, "invalid argument");
}

} // namespace fendral
