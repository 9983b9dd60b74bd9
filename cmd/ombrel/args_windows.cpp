#include <windows.h>

#include <shellapi.h>

#include "cmd/ombrel/args.hpp"
#include "libfendral/wide.hpp"

// argv of main is in the ANSI code page, which cannot hold every character; the wide command
// line can.
std::vector<std::string> processArgs(int argc, char** argv) {
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i)
        args.push_back(fendral::fromUtf16(reinterpret_cast<const char16_t*>(w[i])));
    LocalFree(w);
    return args;
}
