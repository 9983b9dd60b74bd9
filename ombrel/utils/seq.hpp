// seq's operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace ombrel {

// The bytes after the first '.' of a seq operand, up to an exponent; 0 without a '.'.
size_t seqDecimals(std::string_view text);

} // namespace ombrel
