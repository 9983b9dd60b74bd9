// Helpers shared by the Windows host files only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "libfendral/host.hpp"
#include "libfendral/oserror.hpp"
#include "libfendral/wide.hpp"

namespace fendral::win {

// A NUL-terminated wide path; text with a NUL byte or that is not UTF-8 is refused.
inline Result<std::wstring> wide(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return fail(invalidPathError());
    auto w = toUtf16(s);
    if (!w) return fail(invalidPathError());
    return std::wstring(w->begin(), w->end());
}

// The same for a Windows path given to a file call: one of longPathFrom characters or more is
// made full and goes in its long form (longpath.hpp), so that no length limit applies to it.
Result<std::wstring> widePath(std::string_view hostPath);

inline std::string narrow(const wchar_t* s, size_t n) {
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
inline std::string narrow(const std::wstring& s) {
    return narrow(s.data(), s.size());
}

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h, o.h);
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (valid()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    HANDLE release() {
        HANDLE v = h;
        h = INVALID_HANDLE_VALUE;
        return v;
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Opens a file by its Windows path with the host's open flags; name is what errors show.
Result<std::shared_ptr<File>> openFile(const std::string& hostPath, const std::string& name,
                                       int flag, std::uint32_t perm);

// Stops the critical-error dialogs (no medium in a drive) once for the process.
void quietErrors();

} // namespace fendral::win
