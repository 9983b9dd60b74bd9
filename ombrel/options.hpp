// The one option parser of the built-ins and utilities that take plain letters.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

// One option of a command line: its letter and its argument (empty for a flag).
struct optVal {
    char c = 0;
    std::string v;
};

// The result of parseOptions: the options in command-line order, the operands, and false when
// the parse failed (already reported).
struct optResult {
    std::vector<optVal> opts;
    std::vector<std::string> operands;
    bool ok = false;

    // True when any entry carries the letter.
    bool has(char c) const;
    // The argument of the last entry with the letter, or null.
    const std::string* value(char c) const;
};

// How parseOptions reads a command line (flags of optMode, or-ed).
namespace optMode {
inline constexpr unsigned tryLine = 1;  // errors end with "Try 'NAME --help' for more information."
inline constexpr unsigned anywhere = 2; // options may follow operands, up to "--"
inline constexpr unsigned numbers = 4;  // a word "-DIGITS" is the option '#' with the digits
inline constexpr unsigned numberOperands = 8;   // a word "-DIGIT..." or "-.": the first operand
inline constexpr unsigned unknownOperands = 16; // a word with an unknown letter: the first operand
inline constexpr unsigned oneEach = 32; // one option a word: "-ab" is "invalid option -- 'a'"
// A value is always the next word: "-mX", and "-m" as the last word, are "invalid option -- 'm'".
inline constexpr unsigned valueApart = 64;
} // namespace optMode

// The one option parser of the utilities. Short options: clustered letters; a letter followed
// by ':' in spec takes the rest of its word or else the next word as its value; "--" ends the
// options and is consumed; "-" and "" are operands. Options end at the first operand unless
// mode has anywhere. Errors ("invalid option -- '%c'", "option requires an argument -- '%c'")
// are reported under name; ok is false and the caller returns its usage status.
optResult parseOptions(const Shell& sh, std::string_view name, std::span<const std::string> words,
                       std::string_view spec, unsigned mode = 0);

} // namespace ombrel
