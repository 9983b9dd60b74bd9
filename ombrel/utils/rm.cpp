// rm: removes files and folders.
#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::FileInfo;
using fendral::FileType;

const utilRecord rmRecord{.name = "rm",
                          .entry = utilRm,
                          .group = "coreutils",
                          .usage = "rm [-fiRr] file...",
                          .summary = "Remove files and folders",
                          .system = true};

namespace {

// The -i question for removing one entry.
std::string removeQuestion(const fendral::FileInfo& fi, std::string_view shown) {
    using fendral::FileType;
    // Stays as it is for a type without a case of its own below, so the question has a noun for
    // those entries too.
    std::string_view what = "file";
    switch (fi.mode.type) {
    case FileType::regular:
        what = fi.size == 0 ? "regular empty file" : "regular file";
        break;
    case FileType::dir:
        what = "directory";
        break;
    case FileType::symlink:
        what = "symbolic link";
        break;
    case FileType::namedPipe:
        what = "fifo";
        break;
    case FileType::socket:
        what = "socket";
        break;
    default:
        break;
    }
    return formatf("rm: remove %s '%s'? ", what, shown);
}

// shown names the path as the user wrote it, for the questions of -i (ask). True when the entry
// is gone; an entry the user keeps keeps the folders holding it too, without asking about them.
fendral::Result<bool> removeTree(Shell& sh, const std::string& path, const std::string& shown,
                                 bool ask) {
    // Looked at once per entry, so a long walk stops soon. The error passes up through the calls
    // above, and utilRm knows it by isInterrupt.
    if (interrupted(sh)) return std::unexpected(interruptError());
    // Lstat describes a symbolic link itself and not what it points to, so a link to a folder
    // skips the branch below and only the link is removed.
    auto fi = files(sh).Lstat(path);
    if (!fi) return std::unexpected(fi.error());
    if (fi->IsDir()) {
        auto ents = files(sh).ReadDir(path);
        if (!ents) return std::unexpected(ents.error());
        // An empty folder skips this question and gets only the one below. With -i, a folder
        // holding one file brings three: descend, remove the file, remove the directory. A no here
        // leaves everything below untouched.
        if (ask && !ents->empty() &&
            !confirm(sh, formatf("rm: descend into directory '%s'? ", shown)))
            return false;
        bool all = true;
        for (const auto& de : *ents) {
            auto r = removeTree(sh, joinPath(path, de.name), joinPath(shown, de.name), ask);
            // An error ends the walk of this operand at once; entries removed before it stay
            // removed.
            if (!r) return r;
            // A refusal does not end the loop: the remaining entries are still asked about, and
            // only the folder itself is kept.
            all = all && *r;
        }
        if (!all) return false;
    }
    if (ask && !confirm(sh, removeQuestion(*fi, shown))) return false;
    if (auto r = files(sh).Remove(path); !r) return std::unexpected(r.error());
    return true;
}

// The root, a drive root (/c) and a network share root (//server/share).
bool isRootFolder(std::string_view operand, std::string_view resolved) {
    if (resolved == "/") return true;
    // Two characters with a letter in second place, such as /c, count as a drive root, so a folder
    // of one letter directly under / is refused as well. /1 and /cd go on.
    if (resolved.size() == 2 &&
        ((resolved[1] >= 'a' && resolved[1] <= 'z') || (resolved[1] >= 'A' && resolved[1] <= 'Z')))
        return true;
    if (operand.size() > 2 && operand.substr(0, 2) == "//" && operand[2] != '/') {
        size_t parts = 0;
        for (size_t i = 0; i < resolved.size(); ++i)
            if (resolved[i] == '/') ++parts;
        return parts <= 2;
    }
    return false;
}

} // namespace

int utilRm(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "rm", std::span(args).subspan(1), "fiRr");
    if (!o.ok) return 1;
    bool force = o.has('f'), recursive = o.has('R') || o.has('r'), ask = asking(o);
    if (o.operands.empty()) {
        if (force) return 0;
        utilError(sh, "rm", "missing operand");
        return 1;
    }
    // Without questions the file service removes a tree itself where it can, relative to open
    // folders.
    auto stopOnInterrupt = [&]() -> fendral::Status {
        // Gives the same error as removeTree does, so an interrupt is told from a failure in one
        // way on both paths.
        if (interrupted(sh)) return std::unexpected(interruptError());
        return {};
    };
    int st = 0;
    // Operands stand alone: a failure sets st to 1 and the next one is tried. Only an interrupt
    // returns from inside the loop.
    for (const auto& op : o.operands) {
        std::string path = sh.resolve(op);
        auto fi = files(sh).Lstat(path);
        if (!fi) {
            if (!force) {
                utilError(sh, "rm", "cannot remove '%s': %s", op, errText(fi.error()));
                st = 1;
            }
            continue;
        }
        if (!fi->IsDir() && slashOnFile(sh, op)) {
            utilError(sh, "rm", "cannot remove '%s': Not a directory", op);
            st = 1;
            continue;
        }
        if (!fi->IsDir()) {
            // Answering no is not a failure, so st stays as it was.
            if (ask && !confirm(sh, removeQuestion(*fi, op))) continue;
            if (auto r = files(sh).Remove(path); !r) {
                utilError(sh, "rm", "cannot remove '%s': %s", op, errText(r.error()));
                st = 1;
            }
            continue;
        }
        if (!recursive) {
            utilError(sh, "rm", "cannot remove '%s': Is a directory", op);
            st = 1;
            continue;
        }
        // Tests the name as typed in op, not the resolved path.
        std::string_view last = fendral::BaseName(op);
        if (last == "." || last == "..") {
            utilError(sh, "rm", "refusing to remove '.' or '..' directory: skipping '%s'", op);
            st = 1;
            continue;
        }
        if (isRootFolder(op, path)) {
            utilError(sh, "rm", "refusing to remove the root folder '%s'", op);
            st = 1;
            continue;
        }
        // With questions to ask, an unsupported error is made up here, so that cannot() sends
        // control on to removeTree, just as when the service is unable to remove the tree itself.
        auto tree = ask ? fendral::Status(fail(Errc::unsupported, "questions are asked"))
                        : files(sh).RemoveTree(path, stopOnInterrupt);
        if (!fendral::cannot(tree)) {
            if (!tree) {
                if (isInterrupt(tree.error())) return 1;
                utilError(sh, "rm", "cannot remove '%s': %s", op, errText(tree.error()));
                st = 1;
            }
            continue;
        }
        // Only an error counts here. A result of false means the user kept something, which leaves
        // the exit status alone.
        if (auto r = removeTree(sh, path, op, ask); !r) {
            if (isInterrupt(r.error())) return 1;
            utilError(sh, "rm", "cannot remove '%s': %s", op, errText(r.error()));
            st = 1;
        }
    }
    return st;
}

} // namespace ombrel
