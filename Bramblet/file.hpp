// File commands: error texts, the file dialog's pattern match, and the lexical path operations
// it uses under slash rules or Windows rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace bramblet {

// The text shown for a file error.
std::string describe(const fendral::Error& err);
// A file-name pattern over a whole name, case ignored; "*.*" and "*" match every name.
bool wildMatch(std::string_view pattern, std::string_view name);

namespace paths {

struct rules {
    bool slash = true; // false: Windows rules ("/" and "\" separate, volume names kept)
};

std::string clean(std::string_view p, rules r);
std::string dir(std::string_view p, rules r);
std::string base(std::string_view p, rules r);
std::string join(const std::vector<std::string_view>& parts, rules r);
bool isAbs(std::string_view p, rules r);

// The Windows volume name at the start of p: "C:" or "\\host\share"; empty when there is none.
std::string_view volume(std::string_view p);

} // namespace paths
} // namespace bramblet
