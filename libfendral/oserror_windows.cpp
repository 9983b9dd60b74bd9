/*
 * Turns a Win32 code into an Error: kindOf sorts it into a kind, messageOf fetches and tidies the
 * system's text, and the code itself is kept in status, which IsCrossDevice later reads from the
 * root cause. The other sysError and lastSysError both lead to the overload with an insert.
 */
#include "libfendral/oserror.hpp"

#include "libfendral/win.hpp"

namespace fendral {

namespace {
Errc kindOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return Errc::notExist;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
        return Errc::exist;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return Errc::permission;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return Errc::brokenPipe;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return Errc::invalid;
    case ERROR_INVALID_HANDLE:
        return Errc::closed;
    default:
        return Errc::other;
    }
}

std::string messageOf(DWORD code, std::string_view insert) {
    wchar_t* buf = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With the allocate flag the call stores a new buffer's address in buf, hence the cast. US
    // English is tried first; failing that, language 0 lets the system choose.
    DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0)
        n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    // Inserts are ignored when fetched (the table does not say how many a text has), then
    // filled or dropped.
    if (n > 0 && buf) text = tidySystemMessage(win::narrow(buf, n), insert);
    // The buffer came from the system's local heap and is freed only after its text was converted.
    if (buf) LocalFree(buf);
    // Also covers a message that tidying left empty.
    if (text.empty()) text = "winapi error #" + std::to_string(code);
    return text;
}
} // namespace

bool IsCrossDevice(const Error& e) {
    return e.root().status == ERROR_NOT_SAME_DEVICE;
}

Error sysError(int code) {
    return sysError(code, {});
}

Error sysError(int code, std::string_view insert) {
    Error e(kindOf(DWORD(code)), messageOf(DWORD(code), insert));
    e.status = code;
    return e;
}

Error lastSysError() {
    return sysError(int(GetLastError()));
}

} // namespace fendral
