// Fuzzes printf's format interpreter: the input is a format and its arguments separated by NUL
// bytes. Every pass must end with output and at most an error, whatever the widths ask for.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/utils/printf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    for (size_t start = 0;;) {
        size_t nul = in.find('\0', start);
        words.emplace_back(in.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    std::string buf;
    std::span<const std::string> args(words.begin() + 1, words.end());
    // The passes of biPrintf, without a shell.
    for (int passes = 0; passes < 1000; ++passes) {
        auto pass = ombrel::printfOnce(buf, words[0], args);
        if (pass.stop || pass.used == 0 || pass.used >= args.size()) break;
        args = args.subspan(pass.used);
    }
    return 0;
}
