// The path and file helpers of the file utilities.
#include "ombrel/utils/fileops.hpp"

#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::FileInfo;
using fendral::Files;

Files& files(const Shell& sh) {
    return *sh.host.files;
}

// Adds a slash only where dir does not end in one. An empty dir gives a path from the root: "" and
// a make /a.
std::string joinPath(std::string_view dir, std::string_view name) {
    std::string p(dir);
    if (p.empty() || p.back() != '/') p += '/';
    p.append(name);
    return p;
}

bool samePath(std::string_view a, std::string_view b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded; other letters must match exactly.
        auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lo(a[i]) != lo(b[i])) return false;
    }
    return true;
#else
    return a == b;
#endif
}

bool within(std::string_view inner, std::string_view outer) {
    if (samePath(inner, outer)) return true;
    // The root already ends in its slash, so the test below for a slash after outer would fail for
    // /a.
    if (outer == "/") return !inner.empty() && inner[0] == '/';
    return inner.size() > outer.size() && inner[outer.size()] == '/' &&
           samePath(inner.substr(0, outer.size()), outer);
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
    // An inode of 0 counts as unknown, so such a file matches nothing, itself included.
    return a.ino != 0 && a.dev == b.dev && a.ino == b.ino;
}

int parseOctalWord(std::string_view w, std::uint32_t& out) {
    if (w.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '7') return 0;
        v = v * 8 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps v far from 64-bit overflow; out stays untouched on
        // failure.
        if (v > 0xffffffffu) return 0;
    }
    out = static_cast<std::uint32_t>(v);
    return 1;
}

// The last of -i and -f decides, hence the walk from the end.
bool asking(const optResult& o) {
    for (auto it = o.opts.rbegin(); it != o.opts.rend(); ++it) {
        if (it->c == 'i') return true;
        if (it->c == 'f') return false;
    }
    return false;
}

bool namesFolder(std::string_view op) {
    return op.size() > 1 && op.back() == '/';
}

// A path whose Stat fails gives false, as does one without the slash.
bool slashOnFile(const Shell& sh, std::string_view op) {
    if (!namesFolder(op)) return false;
    auto fi = files(sh).Stat(sh.resolve(op));
    return fi && !fi->IsDir();
}

} // namespace ombrel
