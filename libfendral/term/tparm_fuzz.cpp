// Any parameter string expands without a fault, an arithmetic trap or a hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "libfendral/term/terminfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes pick the parameters, extremes included; the rest is the string.
    std::int64_t params[9] = {0, 1, -1, INT64_MIN, INT64_MAX, 7, 255, -255, 1000};
    std::size_t take = size < 9 ? size : 9;
    for (std::size_t i = 0; i < take; i++) {
        std::int64_t pick[] = {0, 1, -1, INT64_MIN, INT64_MAX, 8, 16, 999};
        params[i] = std::int64_t(std::uint64_t(pick[data[i] % 8]) + (data[i] >> 3));
    }
    std::string_view s(reinterpret_cast<const char*>(data) + take, size - take);
    fendral::term::TParm(s, params);
    fendral::term::sprintf(s, params[0]);
    return 0;
}
