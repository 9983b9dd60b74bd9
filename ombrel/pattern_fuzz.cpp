// Fuzzes the pattern matcher: the input is a pattern and a name separated by the first newline.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libfendral/utf8.hpp"
#include "ombrel/pattern.hpp"

namespace {

// Plain backtracking over *, ? and literals, for patterns small enough to afford it.
bool naive(std::u32string_view p, std::u32string_view n) {
    if (p.empty()) return n.empty();
    if (p[0] == '*') return naive(p.substr(1), n) || (!n.empty() && naive(p, n.substr(1)));
    if (n.empty()) return false;
    return (p[0] == '?' || p[0] == n[0]) && naive(p.substr(1), n.substr(1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string_view pat = in.substr(0, nl);
    std::string_view name = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    bool got = ombrel::matchPattern(pat, name);

    std::u32string p = fendral::decodeUtf8(pat), n = fendral::decodeUtf8(name);
    // The byte-wise path taken for ASCII texts agrees with the code-point one.
    if (got != ombrel::match(p, n)) std::abort();
    if (p.find_first_of(U"[\\") == std::u32string::npos && p.size() <= 10 && n.size() <= 12 &&
        got != naive(p, n))
        std::abort();
    // Every name matches itself once each special character is escaped.
    std::u32string esc;
    for (char32_t c : n) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') esc += '\\';
        esc += c;
    }
    if (!ombrel::match(esc, n)) std::abort();
    (void)ombrel::unescape(pat);
    (void)ombrel::hasMagic(pat);
    return 0;
}
