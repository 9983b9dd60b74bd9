// printf-style number formatting of our own over std::to_chars, so that every platform prints
// numbers alike (the C runtimes differ in exponents, hexadecimal floats and infinities).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fendral {

// The flags, width and precision of one directive.
struct NumSpec {
    bool left = false;  // '-': pad on the right
    bool plus = false;  // '+': a sign on positive values
    bool space = false; // ' ': a blank where a positive value has no sign
    bool alt = false;   // '#': the alternative form
    bool zero = false;  // '0': pad with zeros after the sign and prefix
    int width = 0;
    int precision = -1; // -1 when none was given
};

// The largest width or precision the formatters take; callers check user input against it, so a
// directive never asks for an unbounded buffer.
inline constexpr int maxWidth = 1'000'000;

// The flag characters of a directive ("-+ #0") from fmt at i into spec; i is left at the first
// other character.
void readFlags(std::string_view fmt, size_t& i, NumSpec& spec);

// A run of decimal digits from fmt at i (0 when there is none), i left after it. A value above
// maxWidth saturates at some larger number, never overflowing, so callers can cap or reject it.
std::int64_t readDigits(std::string_view fmt, size_t& i);

// d and i: signed decimal.
void formatInt(std::string& out, const NumSpec& spec, std::int64_t v);

// u (decimal), o (octal), x and X (hexadecimal); '#' adds 0, 0x or 0X.
void formatUint(std::string& out, const NumSpec& spec, char conv, std::uint64_t v);

// e E f F g G a A. Without a precision, g and G give the shortest decimal that reads back as the
// same double (exponent form below 1e-4 and from 1e6 on), a and A the shortest hexadecimal digits;
// exponents have at least two digits; infinities and not-a-number print as "+Inf", "-Inf", "NaN".
void formatFloat(std::string& out, const NumSpec& spec, char conv, double v);

// Appends text padded with blanks to width, counted in bytes.
void appendPadded(std::string& out, std::string_view text, int width, bool left);

// Appends v in the base (2 to 36), at least `digits` digits with leading zeros: the quick form for
// dumps and counters.
void appendUint(std::string& out, std::uint64_t v, int base = 10, int digits = 0,
                bool upper = false);

// The decimal text of v.
std::string decimal(std::int64_t v);

} // namespace fendral
