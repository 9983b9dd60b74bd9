// Fuzz target: the input's first line is a pattern, the rest a subject. Compiles, then runs every
// search and checks that the engines agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libfendral/regexp/regexp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string_view pattern = in.substr(0, nl);
    std::string_view text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (pattern.size() > 2000 || text.size() > 10000) return 0;
    auto re = fendral::regexp::Compile(pattern);
    if (!re) return 0;
    bool matched = re->Match(text);
    auto first = re->Find(text);
    if (matched != first.has_value()) std::abort();
    auto all = re->FindAll(text);
    if (matched != !all.empty()) std::abort();
    if (first && all.front() != *first) std::abort();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t prev = 0;
    for (auto& g : all) {
        if (g.size() != 2 * static_cast<size_t>(re->NumGroups() + 1)) std::abort();
        if (g[0] < prev || g[1] < g[0] || g[1] > n) std::abort();
        for (size_t k = 2; k < g.size(); k += 2)
            if (g[k] != -1 && (g[k] < g[0] || g[k + 1] > g[1] || g[k + 1] < g[k])) std::abort();
        prev = g[1];
    }
    if (!text.empty()) re->Find(text, text.size() / 2);
    return 0;
}
