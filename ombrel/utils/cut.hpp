// cut's list of ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace ombrel {

// One range of a cut list, 1-based and inclusive; an open end is 2147483647.
struct cutRange {
    std::int64_t low = 1;
    std::int64_t high = 1;
};
// The ranges of a cut list ("N", "N-M", "N-", "-M", separated by commas), or none when the list
// is invalid.
std::optional<std::vector<cutRange>> cutRanges(std::string_view list);

} // namespace ombrel
