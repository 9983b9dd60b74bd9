// Arithmetic expansion: signed 64-bit integers with wrap-around, computed in unsigned 64-bit so
// that overflow is never undefined. Shell::arith evaluates an expanded expression text.
#pragma once

#include <cstdint>
#include <string_view>

#include "libfendral/error.hpp"

namespace ombrel {

// The longest number at the start of s: 0x/0X hexadecimal, a leading 0 octal, else decimal; only
// digits of the base, no sign or blanks.
struct arithDigits {
    std::uint64_t value = 0; // 2^64-1 when too large
    size_t used = 0;         // the bytes it takes; 0 when s does not start with a digit
    bool decimal = true;
    bool tooLarge = false; // above 2^64-1
};
arithDigits readArithDigits(std::string_view s);

// s whole as readArithDigits reads it. Values above 2^64-1 and empty digit strings are errors.
// Callers reinterpret the result as signed, so 2^64-1 reads as -1.
fendral::Result<std::uint64_t> parseArithNumber(std::string_view s);

} // namespace ombrel
