// basename and dirname: the parts of a path.
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilBasename(Shell& sh, const argList& args);
int utilDirname(Shell& sh, const argList& args);

const utilRecord basenameRecord{.name = "basename",
                                .entry = utilBasename,
                                .group = "coreutils",
                                .usage = "basename string [suffix]",
                                .summary = "Print a path's last part",
                                .system = true};
const utilRecord dirnameRecord{.name = "dirname",
                               .entry = utilDirname,
                               .group = "coreutils",
                               .usage = "dirname string",
                               .summary = "Print a path without its last part",
                               .system = true};

// Trailing slashes are cut first, then all up to the last remaining slash: "/usr/lib/" becomes
// "/usr/lib", whose last slash is at 4, giving "lib".
int utilBasename(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    if (i >= args.size()) {
        utilError(sh, "basename", "missing operand");
        return 1;
    }
    const std::string& s = args[i];
    std::string res;
    size_t end = s.find_last_not_of('/');
    // No character other than a slash: an empty operand prints an empty line, while "/" or "//"
    // prints one slash.
    if (end == std::string::npos) {
        res = s.empty() ? "" : "/";
    } else {
        std::string_view t(s.data(), end + 1);
        size_t slash = t.rfind('/');
        res = std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
        if (i + 1 < args.size()) {
            const std::string& suf = args[i + 1];
            // A name equal to the suffix is kept whole, so ".c" with suffix ".c" stays ".c" while
            // "a.c" becomes "a". The size test must come before the subtraction, which would wrap
            // for a longer suffix.
            if (res != suf && res.size() > suf.size() &&
                res.compare(res.size() - suf.size(), suf.size(), suf) == 0)
                res.resize(res.size() - suf.size());
        }
    }
    res += '\n';
    (void)sh.stdout_()->Write(res);
    return 0;
}

int utilDirname(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    if (i >= args.size()) {
        utilError(sh, "dirname", "missing operand");
        return 1;
    }
    const std::string& s = args[i];
    std::string res;
    size_t end = s.find_last_not_of('/');
    if (end == std::string::npos) {
        // Unlike basename, an empty operand gives ".", the same result as a name with no directory
        // part.
        res = s.empty() ? "." : "/";
    } else {
        std::string_view t(s.data(), end + 1);
        size_t slash = t.rfind('/');
        if (slash == std::string_view::npos) {
            res = ".";
        } else {
            t = t.substr(0, slash);
            // Repeated slashes before the last part go too: "/usr//lib" is cut at 5 to "/usr/",
            // then to "/usr". For "/usr" the cut at 0 leaves nothing, so the root is printed.
            size_t e2 = t.find_last_not_of('/');
            res = e2 == std::string_view::npos ? "/" : std::string(t.substr(0, e2 + 1));
        }
    }
    res += '\n';
    (void)sh.stdout_()->Write(res);
    return 0;
}

} // namespace ombrel
