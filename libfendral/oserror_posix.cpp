#include "libfendral/oserror.hpp"

#include <cerrno>
#include <cstring>

namespace fendral {

namespace {
Errc kindOf(int code) {
    switch (code) {
    case ENOENT:
        return Errc::notExist;
    // A folder that is not empty counts as existing, as on the Windows host.
    case EEXIST:
    case ENOTEMPTY:
        return Errc::exist;
    case EACCES:
    case EPERM:
        return Errc::permission;
    case EINVAL:
        return Errc::invalid;
    case EPIPE:
        return Errc::brokenPipe;
    case EBADF:
        return Errc::closed;
    case EINTR:
        return Errc::interrupted;
    default:
        return Errc::other;
    }
}
} // namespace

Error sysError(int code) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be in buf.
    std::string text = strerror_r(code, buf, sizeof buf);
    // "No such file or directory" reads "no such file or directory" inside a longer message;
    // texts that begin with an abbreviation ("I/O error") keep their case.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = char(text[0] - 'A' + 'a');
    Error e(kindOf(code), std::move(text));
    e.status = code;
    return e;
}

bool IsCrossDevice(const Error& e) {
    return e.root().status == EXDEV;
}

Error lastSysError() {
    return sysError(errno);
}

Error sysError(int code, std::string_view) {
    return sysError(code);
}

} // namespace fendral
