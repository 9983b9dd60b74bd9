// The counting and line utilities wc, head, tail and sort, and their shared reader of lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

struct readLinesResult {
    std::vector<std::string> lines;
    bool noFinalNewline = false;       // the input did not end with "\n"
    std::optional<fendral::Error> err; // a read error; lines hold what was read before it
};

// Reads r to its end and splits it into lines: none for empty input, one final "\n" dropped,
// the rest split at "\n" ("\r" stays in its line).
readLinesResult readLines(fendral::Reader& r);

// The arguments of head and tail.
struct headTailArgs {
    std::int64_t n = 10;
    bool bytes = false;     // -c rather than -n
    bool fromStart = false; // the value had a leading '+'
    std::vector<std::string> operands;
    bool ok = false; // false: an error was reported
};
headTailArgs parseHeadTail(const Shell& sh, std::string_view name,
                           std::span<const std::string> args);

// The part of one input that head or tail prints.
std::string_view headTailCut(std::string_view data, std::int64_t n, bool bytes, bool fromStart,
                             bool head);

// A sort key: fields start to end, counted from 1 (end 0: to the end of the line).
struct sortKey {
    std::int64_t start = 1;
    std::int64_t end = 0;
};

// The stretch of the line that the key selects. With an empty separator a field is a run of
// blanks and the non-blanks after it, so the key keeps the blanks before its first field.
std::string_view sortKeyOf(std::string_view line, const sortKey& k, std::string_view sep);

// The value of a leading "-digits.digits" after blanks; 0 when there is none or it does not
// read as a number.
double leadingNumber(std::string_view s);

} // namespace ombrel

#include <cstddef>
#include <string_view>

namespace ombrel {

// One basic pattern in the engine's syntax. Errors: "Unmatched [, [^, [:, [., or [=" and
// "back-references are not supported".
fendral::Result<std::string> breToRE2(std::string_view pattern);

// The index of the "]" closing the bracket expression whose "[" is at start, or -1.
std::ptrdiff_t bracketEnd(std::string_view pattern, size_t start);

} // namespace ombrel
