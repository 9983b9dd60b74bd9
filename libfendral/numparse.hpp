// Locale-free number reading over std::from_chars. Every function reads the whole text: a text
// with anything left over is invalid.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace fendral {

enum class NumErr {
    invalid, // not a number of the form asked for
    range,   // a number, but beyond the type's range
};

template <class T> using NumResult = std::expected<T, NumErr>;

// Digits of the base (2 to 36, letters in either case) and nothing else: no sign, no prefix.
NumResult<std::uint64_t> parseUint(std::string_view s, int base = 10);

// An optional '+' or '-', then decimal digits.
NumResult<std::int64_t> parseInt(std::string_view s);

// Unsigned with a base prefix: "0x"/"0X" hexadecimal, then (when `more`) "0o"/"0O" octal and
// "0b"/"0B" binary, else a leading "0" octal, else decimal. No sign.
NumResult<std::uint64_t> parseBased(std::string_view s, bool more = true);

// An optional sign, then a decimal or "0x" hexadecimal floating-point literal with an optional
// exponent, or "inf", "infinity" or "nan" in any case.
NumResult<double> parseFloat(std::string_view s);

// The text without leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);

// The number of decimal digits at the start of s.
size_t digitRun(std::string_view s);

} // namespace fendral
