// The counting and line utilities' shared reader of lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"

namespace ombrel {

struct readLinesResult {
    std::vector<std::string> lines;
    bool noFinalNewline = false;       // the input did not end with "\n"
    std::optional<fendral::Error> err; // a read error; lines hold what was read before it
};

// Reads r to its end and splits it into lines: none for empty input, one final "\n" dropped,
// the rest split at "\n" ("\r" stays in its line).
readLinesResult readLines(fendral::Reader& r);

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
