// The stream interfaces that files, pipes, the console and the descriptor table speak.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral {

// Read fills up to buf.size() bytes and returns how many (at least one when buf is not empty);
// end of input is an Error of kind Errc::eof.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// Write writes all of data or fails; a short count comes only with an error.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual Result<size_t> Write(std::string_view data) = 0;
};

// Optional capability of a reader or writer backed by an OS descriptor or handle, so that it can
// be handed to a started program directly.
class NativeHandle {
  public:
    virtual ~NativeHandle() = default;
    // A file descriptor on POSIX, a HANDLE value on Windows; -1 when closed.
    virtual long long nativeHandle() const = 0;
};

// Reads everything up to the end of input, or the first limit bytes.
inline Result<std::string> readAllFrom(Reader& r, size_t limit = SIZE_MAX) {
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        auto n = r.Read(std::span<char>(buf, std::min(sizeof buf, limit - out.size())));
        if (!n) {
            if (n.error().is(Errc::eof)) return out;
            return std::unexpected(n.error());
        }
        out.append(buf, *n);
    }
    return out;
}

} // namespace fendral
