// sort: its keys and the numbers it compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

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
