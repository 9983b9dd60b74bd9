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

} // namespace ombrel
