/*
 * Turns epoch seconds into local calendar fields, giving false where localtime_s fails.
 */
#include <ctime>

#include "ombrel/utils/diff.hpp"

namespace ombrel {

bool localParts(std::int64_t secs, std::tm& out) {
    std::time_t t = static_cast<std::time_t>(secs);
    return localtime_s(&out, &t) == 0;
}

} // namespace ombrel
