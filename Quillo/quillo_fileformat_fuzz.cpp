// Any bytes decode and encode back to themselves, the last line ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quillo/fileformat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto d = quillo::decodeFile(in);
    std::string want(in);
    // Empty input still decodes to one line, which encodes as a lone newline.
    if (in.empty())
        want = "\n";
    else if (d.format.noEOL)
        want += d.format.dos ? "\r\n" : "\n";
    if (quillo::encodeFile(d.lines, d.format.dos) != want) std::abort();
    std::size_t lfs = 0;
    for (char c : in) lfs += c == '\n';
    // noEOL adds the unended tail: "a\nb" holds one '\n' and has noEOL set, so two lines; "a\n"
    // gives one.
    if (d.lines.size() != (in.empty() ? 1 : lfs + d.format.noEOL)) std::abort();
    // Bad bytes must not surface as surrogates or out-of-range values.
    for (auto& l : d.lines)
        for (char32_t r : l)
            if (r == '\n' || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) std::abort();
    return 0;
}
