// Cutting a text into the pieces between separators (search lists such as PATH, path patterns).
#pragma once

#include <string_view>
#include <vector>

namespace fendral {

// The pieces of s between the separators, empty ones kept: "a::b" gives "a", "", "b", and ""
// gives one empty piece. They view s.
inline std::vector<std::string_view> splitAt(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

} // namespace fendral
