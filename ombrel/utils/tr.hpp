// tr's sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace ombrel {

// The bytes of a tr set operand: escapes, [:class:] and ranges expanded.
fendral::Result<std::string> trSet(std::string_view operand);
// A to Z and a to z: the alpha class of tr.
bool isAlpha(unsigned char c);

} // namespace ombrel
