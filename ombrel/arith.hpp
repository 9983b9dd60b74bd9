// Arithmetic expansion: signed 64-bit integers with wrap-around, computed in unsigned 64-bit so
// that overflow is never undefined. Shell::arith evaluates an expanded expression text.
#pragma once

#include <cstdint>
#include <string_view>

#include "libfendral/error.hpp"

namespace ombrel {

// Reads 0x/0X hexadecimal, a leading 0 octal (two or more characters), else decimal; only digits
// of the base, no sign or blanks. Values above 2^64-1 and empty digit strings are errors. Callers
// reinterpret the result as signed, so 2^64-1 reads as -1.
fendral::Result<std::uint64_t> parseArithNumber(std::string_view s);

} // namespace ombrel
