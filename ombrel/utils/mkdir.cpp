// mkdir and rmdir: make and remove folders.
#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Status;

// Makes folders and removes them. With -p mkdir climbs from the target to the nearest existing
// ancestor, then creates the missing folders from the top down; rmdir goes the other way, removing
// the target first and then its parents. Both take operands one at a time, turn them into paths
// with sh.resolve, and carry on with the next operand after a failure, which leaves the exit
// status at 1.
int utilMkdir(Shell& sh, const argList& args);
int utilRmdir(Shell& sh, const argList& args);

const utilRecord mkdirRecord{.name = "mkdir",
                             .entry = utilMkdir,
                             .group = "coreutils",
                             .usage = "mkdir [-p] [-m mode] dir...",
                             .summary = "Make folders",
                             .system = true};
const utilRecord rmdirRecord{.name = "rmdir",
                             .entry = utilRmdir,
                             .group = "coreutils",
                             .usage = "rmdir [-p] dir...",
                             .summary = "Remove empty folders",
                             .system = true};

int utilMkdir(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "mkdir", std::span(args).subspan(1),
                          "pm:", optMode::anywhere | optMode::oneEach | optMode::valueApart);
    if (!p.ok) return 1;
    bool parents = false, haveMode = false;
    std::uint32_t mode = 0;
    const std::vector<std::string>& ops = p.operands;
    // Only p and m can turn up here, so what is not p is a mode; a bad one ends the command before
    // any folder is made.
    for (const optVal& o : p.opts) {
        if (o.c == 'p') {
            parents = true;
        } else if (!parseOctalWord(o.v, mode)) {
            utilError(sh, "mkdir", "invalid mode '%s'", o.v);
            return 1;
        } else {
            haveMode = true;
        }
    }
    if (ops.empty()) {
        utilError(sh, "mkdir", "missing operand");
        return 1;
    }
    // The umask is applied here only to the default mode: 022 leaves 0755, while a mode from -m is
    // passed on as given.
    std::uint32_t plain = 0777 & ~sh.umask;
    std::uint32_t own = haveMode ? mode : plain;
    int st = 0;
    for (const auto& op : ops) {
        std::string path = sh.resolve(op);
        if (!parents) {
            if (auto r = files(sh).Mkdir(path, own); !r) {
                utilError(sh, "mkdir", "cannot create directory '%s': %s", op, errText(r.error()));
                st = 1;
            }
            continue;
        }
        std::vector<std::string> missing;
        bool bad = false;
        // Collects the missing folders from the target upwards: for /a/b/c with only /a present,
        // missing becomes /a/b/c, /a/b. The walk needs an absolute path, since it ends at / or at
        // the first name that exists.
        for (std::string dir = path; dir != "/";) {
            auto fi = files(sh).Stat(dir);
            if (fi) {
                if (!fi->IsDir()) bad = true;
                break;
            }
            missing.push_back(dir);
            size_t slash = dir.rfind('/');
            dir = slash == 0 ? "/" : dir.substr(0, slash);
        }
        if (bad) {
            utilError(sh, "mkdir", "cannot create directory '%s': Not a directory", op);
            st = 1;
            continue;
        }
        // Runs from the last item, the topmost folder, to item 0, the target. Only the target
        // takes the -m mode; those above it get owner write and search (0300) even under a strict
        // umask, or the next folder could not be made inside them.
        for (size_t k = missing.size(); k-- > 0;) {
            std::uint32_t m = k == 0 && haveMode ? mode : (plain | 0300);
            auto r = files(sh).Mkdir(missing[k], m);
            if (!r && !r.error().is(fendral::Errc::exist)) {
                utilError(sh, "mkdir", "cannot create directory '%s': %s", op, errText(r.error()));
                st = 1;
                break;
            }
        }
    }
    return st;
}

int utilRmdir(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "rmdir", std::span(args).subspan(1), "p");
    if (!o.ok) return 1;
    if (o.operands.empty()) {
        utilError(sh, "rmdir", "missing operand");
        return 1;
    }
    bool parents = o.has('p');
    int st = 0;
    for (const auto& op : o.operands) {
        std::string cur = op;
        for (;;) {
            std::string path = sh.resolve(cur);
            // Links are not followed: a link to a folder is no folder to remove.
            auto fi = files(sh).Lstat(path);
            // The folder test guards Remove: a plain file gets the not-a-directory error and stays
            // in place.
            Status r = fi ? (fi->IsDir() ? files(sh).Remove(path)
                                         : Status(std::unexpected(fendral::notDirError())))
                          : Status(std::unexpected(fi.error()));
            if (!r) {
                utilError(sh, "rmdir", "failed to remove '%s': %s", cur, errText(r.error()));
                st = 1;
                break;
            }
            if (!parents) break;
            // Works out the parent as text, dropping repeated and trailing slashes: a//b/ is
            // trimmed to a//b, cut to a/ and trimmed to a.
            size_t end = cur.find_last_not_of('/');
            std::string trimmed = end == std::string::npos ? "/" : cur.substr(0, end + 1);
            std::string parent;
            size_t slash = trimmed.rfind('/');
            if (trimmed == "/")
                parent = "/";
            else if (slash == std::string::npos)
                parent = ".";
            else {
                parent = trimmed.substr(0, slash);
                size_t e2 = parent.find_last_not_of('/');
                parent = e2 == std::string::npos ? "/" : parent.substr(0, e2 + 1);
            }
            // A relative path ends at ., so the working folder is left alone; / is its own parent,
            // so the climb must stop there.
            if (parent == cur || parent == ".") break;
            cur = parent;
        }
    }
    return st;
}

} // namespace ombrel
