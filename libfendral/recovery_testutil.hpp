// Recovery copies as a test compares them: without the session that wrote them, which differs
// from run to run.
#pragma once

#include <string>

#include "libfendral/recovery.hpp"
#include "libfendral/session.hpp"

namespace fendral::testing {

// The copy with the header's writer made the empty session, when the writer is this process;
// a copy written by any other is given back as it is, so that a comparison fails.
inline std::string AnonymousCopy(std::string copy) {
    static const std::string magic("\0ombrel-copy 2 ", 15);
    if (!copy.starts_with(magic)) return copy;
    std::size_t nl = copy.find('\n');
    if (nl == std::string::npos) return copy;
    std::size_t size = copy.find(' ', magic.size());
    if (size == std::string::npos || size > nl) return copy;
    std::size_t pid = copy.find(' ', size + 1);
    if (pid == std::string::npos || pid > nl ||
        copy.substr(size + 1, pid - size - 1) != std::to_string(ThisProcess()))
        return copy;
    return copy.substr(0, size) + " 0 0 0" + copy.substr(nl);
}

} // namespace fendral::testing
