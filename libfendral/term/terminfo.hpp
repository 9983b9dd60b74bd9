// Terminal descriptions in the terminfo manner and the parameter-string interpreter.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fendral::term {

struct Terminfo {
    std::vector<std::string> Names;
    std::map<std::string, int, std::less<>> Numbers;
    std::map<std::string, std::string, std::less<>> Strings;

    // The string capability, or the empty text when the description lacks it.
    std::string_view String(std::string_view name) const;
};

// The index of a number capability in a compiled description, and its name.
struct NumberName {
    int index;
    std::string_view name;
};
inline constexpr NumberName numberNames[] = {{0, "cols"}, {2, "lines"}, {13, "colors"}};

// The built-in description of the ANSI/VT100 protocol; a new record on every call.
Terminfo ANSI();

// s with its parameter directives expanded. Arithmetic wraps in 64 bits and never traps.
std::string TParm(std::string_view s, std::span<const std::int64_t> params = {});
inline std::string TParm(std::string_view s, std::initializer_list<std::int64_t> params) {
    return TParm(s, std::span<const std::int64_t>(params.begin(), params.size()));
}

// One printf conversion ("%", flags "-+# ", width, precision, one of d o x X s) of value; for s
// the value's decimal text. Empty when a width or precision has more than three digits.
std::string sprintf(std::string_view format, std::int64_t value);

} // namespace fendral::term
