// head and tail: their arguments and the part of an input they print.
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

} // namespace ombrel
