// sort: its keys and the numbers it compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// A sort key: from character startChar of field start to character endChar of field end, fields
// and characters (bytes) counted from 1 (end 0: to the end of the line; endChar 0: to the end of
// its field), with the letters that order it.
struct sortKey {
    std::int64_t start = 1;
    std::int64_t startChar = 1;
    std::int64_t end = 0;
    std::int64_t endChar = 0;
    // b: characters are counted from the field's first non-blank, at the start or the end.
    bool blanksStart = false, blanksEnd = false;
    bool fold = false, numeric = false, reverse = false; // f, n, r
    bool ownLetters = false; // letters given with the key: the global options leave it alone
};

// Reads a key written "F[.C][letters][,F[.C][letters]]" into k, or the message that refuses
// it.
std::optional<std::string> parseSortKey(std::string_view text, sortKey& k);

// The stretch of the line that the key selects. With an empty separator a field is a run of
// blanks and the non-blanks after it, so the key keeps the blanks before its first field.
std::string_view sortKeyOf(std::string_view line, const sortKey& k, std::string_view sep);

// The value of a leading "-digits.digits" after blanks; 0 when there is none or it does not
// read as a number.
double leadingNumber(std::string_view s);

} // namespace ombrel
