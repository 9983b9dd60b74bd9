// The printf built-in: a format with backslash escapes and % directives, applied again while
// arguments remain; all output of one call goes out in one write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

struct printfError {
    std::string msg;
};

// The outcome of one pass of the format.
struct printfPass {
    size_t used = 0;   // arguments used
    bool stop = false; // a \c inside a %b argument
    std::optional<printfError> err;
};

int biPrintf(Shell& sh, const std::vector<std::string>& args);

// One pass of the format over the arguments, appending to buf.
printfPass printfOnce(std::string& buf, std::string_view format, std::span<const std::string> args);

// Appends the escape whose backslash is at format[pos]; returns the position of the last byte
// it used.
size_t printfEscape(std::string& buf, std::string_view format, size_t pos);

// The value of a numeric argument for a signed conversion (d, i), or the 64 bits of one for an
// unsigned one; on an error the partial or clamped value comes with it.
std::pair<std::int64_t, std::optional<printfError>> printfInt(std::string_view arg,
                                                              bool isSigned = true);
std::pair<double, std::optional<printfError>> printfFloat(std::string_view arg);

} // namespace ombrel
