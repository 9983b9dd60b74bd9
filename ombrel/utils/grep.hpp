// grep: the basic-pattern translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// One basic pattern in the engine's syntax. Errors: "Unmatched [, [^, [:, [., or [=" and
// "back-references are not supported".
fendral::Result<std::string> breToRE2(std::string_view pattern);

// The index of the "]" closing the bracket expression whose "[" is at start, or -1.
std::ptrdiff_t bracketEnd(std::string_view pattern, size_t start);

} // namespace ombrel
