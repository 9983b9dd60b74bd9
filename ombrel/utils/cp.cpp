// cp and mv: copy, move and rename files and folders.
#include "libfendral/ioblock.hpp"
#include "libfendral/oserror.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::FileInfo;
using fendral::Status;

const utilRecord cpRecord{.name = "cp",
                          .entry = utilCp,
                          .group = "coreutils",
                          .usage = "cp [-fipRr] source... target",
                          .summary = "Copy files and folders",
                          .system = true};
const utilRecord mvRecord{.name = "mv",
                          .entry = utilMv,
                          .group = "coreutils",
                          .usage = "mv [-fi] source... target",
                          .summary = "Move or rename files and folders",
                          .system = true};

namespace {

// Whether the last names of two paths differ, but only in the case of ASCII letters.
bool onlyCaseDiffers(std::string_view a, std::string_view b) {
    a = fendral::BaseName(a);
    b = fendral::BaseName(b);
    if (a == b || a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

struct targetList {
    std::vector<std::string> sources, dests;
    bool ok = false;
};

targetList targets(Shell& sh, std::string_view name, const std::vector<std::string>& ops) {
    targetList t;
    if (ops.empty()) {
        utilError(sh, name, "missing file operand");
        return t;
    }
    if (ops.size() == 1) {
        utilError(sh, name, "missing destination file operand after '%s'", ops[0]);
        return t;
    }
    const std::string& target = ops.back();
    auto fi = files(sh).Stat(sh.resolve(target));
    bool isDir = fi && fi->IsDir();
    // mv dd DD where the file system ignores case: the folder is dd itself, to be renamed.
    if (isDir && ops.size() == 2 && name == "mv" && onlyCaseDiffers(ops[0], target))
        if (auto src = files(sh).Lstat(sh.resolve(ops[0])); src && sameFile(*src, *fi))
            isDir = false;
    if (ops.size() > 2 && !isDir) {
        utilError(sh, name, "target '%s': Not a directory", target);
        return t;
    }
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        t.sources.push_back(ops[i]);
        if (isDir) {
            std::string last(fendral::BaseName(ops[i]));
            t.dests.push_back(last == "/" ? cleanPath(target) : cleanPath(target + "/" + last));
        } else {
            t.dests.push_back(target);
        }
    }
    t.ok = true;
    return t;
}

fendral::Error plainError(std::string text) {
    return fendral::Error(fendral::Errc::other, std::move(text));
}

Status copyFile(Shell& sh, const std::string& src, const std::string& dst,
                const fendral::FileMode& mode) {
    auto in = files(sh).OpenFile(src, fendral::open::rdonly, 0);
    if (!in) return std::unexpected(in.error());
    auto out = files(sh).OpenFile(
        dst, fendral::open::wronly | fendral::open::create | fendral::open::trunc,
        mode.perm & 0777 & ~sh.umask);
    if (!out) {
        (void)(*in)->Close();
        return std::unexpected(out.error());
    }
    fendral::IOBlock buf;
    Status failure;
    for (;;) {
        if (interrupted(sh)) {
            // A copy cut short is no copy: it does not stay behind as if it were one.
            (void)(*out)->Close();
            (void)(*in)->Close();
            (void)files(sh).Remove(dst);
            return std::unexpected(interruptError());
        }
        auto n = (*in)->Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) failure = std::unexpected(n.error());
            break;
        }
        if (*n == 0) break;
        std::string_view chunk(buf.data(), *n);
        while (!chunk.empty()) {
            auto w = (*out)->Write(chunk);
            if (!w) {
                failure = std::unexpected(w.error());
                break;
            }
            chunk.remove_prefix(*w);
        }
        if (!failure) break;
    }
    if (!failure) {
        (void)(*out)->Close();
        (void)(*in)->Close();
        return failure;
    }
    Status closed = (*out)->Close();
    (void)(*in)->Close();
    return closed;
}

// The source folders being copied, outermost first, so that a link back to one of them stops
// the copy instead of recursing without end.
struct copyHow {
    bool preserve = false;
    bool ask = false;       // -i: before replacing an existing file
    bool recursive = false; // -R: special files are made anew, never read
    mutable bool failed = false;
};

bool specialFile(fendral::FileType t) {
    using fendral::FileType;
    return t == FileType::namedPipe || t == FileType::socket || t == FileType::device ||
           t == FileType::charDevice;
}

// A named pipe becomes a new named pipe; a socket or a device cannot be made here.
Status copySpecial(Shell& sh, const copyHow&, const std::string& dst, const fendral::FileInfo& fi) {
    if (fi.mode.type != fendral::FileType::namedPipe)
        return std::unexpected(fendral::Error(Errc::unsupported, "Operation not supported"));
    return files(sh).Mkfifo(dst, fi.mode.perm & 0777 & ~sh.umask);
}

// shown is the destination as the user named it, for the -i question.
Status copyTree(Shell& sh, const std::string& src, const std::string& dst, const std::string& shown,
                const copyHow& how, std::vector<fendral::FileInfo>& stack) {
    if (interrupted(sh)) return std::unexpected(interruptError());
    auto fi = files(sh).Stat(src);
    if (!fi) return std::unexpected(fi.error());
    if (fi->IsDir()) {
        for (const auto& up : stack)
            if (sameFile(up, *fi)) return std::unexpected(plainError("symbolic link loop"));
        if (stack.size() >= 512) return std::unexpected(plainError("file name too long"));
        auto r = files(sh).Mkdir(dst, ((fi->mode.perm & 0777) | 0700) & ~sh.umask);
        if (!r && !r.error().is(fendral::Errc::exist)) return r;
        auto ents = files(sh).ReadDir(src);
        if (!ents) return std::unexpected(ents.error());
        stack.push_back(*fi);
        for (const auto& de : *ents) {
            auto c = copyTree(sh, joinPath(src, de.name), joinPath(dst, de.name),
                              joinPath(shown, de.name), how, stack);
            if (!c) {
                stack.pop_back();
                return c;
            }
        }
        stack.pop_back();
        return {};
    }
    if (samePath(src, dst))
        return std::unexpected(plainError("source and destination are the same file"));
    auto d = files(sh).Stat(dst);
    if (d && sameFile(*d, *fi))
        return std::unexpected(plainError("source and destination are the same file"));
    if (d && how.ask && !confirm(sh, formatf("cp: overwrite '%s'? ", shown))) return {};
    if (how.recursive && specialFile(fi->mode.type)) {
        if (auto r = copySpecial(sh, how, dst, *fi); !r) {
            // Reported here, so that the rest of the tree is still copied.
            utilError(sh, "cp", "cannot create special file '%s': %s", shown, errText(r.error()));
            how.failed = true;
        }
        return {};
    }
    if (auto r = copyFile(sh, src, dst, fi->mode); !r) return r;
    if (how.preserve) (void)files(sh).Chtimes(dst, fi->modTime, fi->modTime);
    return {};
}

// Copies from or to a descriptor name (/dev/stdin, /dev/stdout, /dev/fd/N): the shell's
// descriptor is read or written as a stream, never opened as a path of the system, whose
// descriptors are not the shell's. Reports its own failure; false when it failed.
bool copyStream(Shell& sh, const std::string& op, const std::string& dest, bool recursive) {
    if (!descriptorPath(sh, op)) {
        auto fi = files(sh).Stat(sh.resolve(op));
        if (fi && fi->IsDir()) {
            if (recursive)
                utilError(sh, "cp", "cannot overwrite non-directory '%s' with directory '%s'", dest,
                          op);
            else
                utilError(sh, "cp", "-r not specified; omitting directory '%s'", op);
            return false;
        }
    }
    auto in = openInput(sh, op, inputUse::whole);
    if (!in) {
        utilError(sh, "cp", "cannot open '%s' for reading: %s", op, errText(in.error()));
        return false;
    }
    auto out = createOutput(sh, dest, false);
    if (!out) {
        (void)in->close();
        utilError(sh, "cp", "cannot create regular file '%s': %s", dest, errText(out.error()));
        return false;
    }
    fendral::IOBlock buf;
    bool ok = true;
    for (;;) {
        if (interrupted(sh)) {
            ok = false;
            break;
        }
        auto n = in->r->Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) {
                utilError(sh, "cp", "error reading '%s': %s", op, errText(n.error()));
                ok = false;
            }
            break;
        }
        if (*n == 0) break;
        if (auto w = (*out)->Write(std::string_view(buf.data(), *n)); !w) {
            // Descriptor 1's own watch reports its failure once.
            if (descriptorPath(sh, dest))
                writeFailed(sh, "cp", w.error());
            else
                utilError(sh, "cp", "error writing '%s': %s", dest, errText(w.error()));
            ok = false;
            break;
        }
    }
    (void)in->close();
    if (auto c = (*out)->Close(); !c && ok) {
        utilError(sh, "cp", "error writing '%s': %s", dest, errText(c.error()));
        ok = false;
    }
    return ok;
}

} // namespace

int utilCp(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "cp", std::span(args).subspan(1), "fpRri");
    if (!o.ok) return 1;
    auto t = targets(sh, "cp", o.operands);
    if (!t.ok) return 1;
    bool recursive = o.has('R') || o.has('r');
    int st = 0;
    for (size_t i = 0; i < t.sources.size(); ++i) {
        const std::string& op = t.sources[i];
        if (descriptorPath(sh, op) || descriptorPath(sh, t.dests[i])) {
            if (!copyStream(sh, op, t.dests[i], recursive)) st = 1;
            continue;
        }
        std::string src = sh.resolve(op), dst = sh.resolve(t.dests[i]);
        auto fi = files(sh).Stat(src);
        if (fi && slashOnFile(sh, op)) fi = std::unexpected(fendral::notDirError());
        if (!fi) {
            utilError(sh, "cp", "cannot stat '%s': %s", op, errText(fi.error()));
            st = 1;
            continue;
        }
        if (!fi->IsDir() && namesFolder(t.dests[i])) {
            utilError(sh, "cp", "cannot create regular file '%s': Not a directory", t.dests[i]);
            st = 1;
            continue;
        }
        if (fi->IsDir() && !recursive) {
            utilError(sh, "cp", "-r not specified; omitting directory '%s'", op);
            st = 1;
            continue;
        }
        if (fi->IsDir() && within(dst, src)) {
            utilError(sh, "cp", "cannot copy a directory, '%s', into itself, '%s'", op, t.dests[i]);
            st = 1;
            continue;
        }
        if (!fi->IsDir()) {
            auto d = files(sh).Stat(dst);
            if (samePath(src, dst) || (d && sameFile(*d, *fi))) {
                utilError(sh, "cp", "'%s' and '%s' are the same file", op, t.dests[i]);
                st = 1;
                continue;
            }
        }
        std::vector<fendral::FileInfo> stack;
        copyHow how{o.has('p'), asking(o), recursive, false};
        auto r = copyTree(sh, src, dst, t.dests[i], how, stack);
        if (how.failed) st = 1;
        if (!r) {
            if (isInterrupt(r.error())) return 1;
            utilError(sh, "cp", "cannot create regular file '%s': %s", t.dests[i],
                      errText(r.error()));
            st = 1;
        }
    }
    return st;
}

namespace {

// The contents of in, to its end, into out; an interrupt stops the copy.
Status copyContents(Shell& sh, fendral::File& in, fendral::File& out) {
    fendral::IOBlock buf;
    for (;;) {
        if (interrupted(sh)) return std::unexpected(interruptError());
        auto n = in.Read(buf);
        if (!n) {
            if (n.error().is(fendral::Errc::eof)) return {};
            return std::unexpected(n.error());
        }
        if (*n == 0) return {};
        std::string_view chunk(buf.data(), *n);
        while (!chunk.empty()) {
            auto w = out.Write(chunk);
            if (!w) return std::unexpected(w.error());
            chunk.remove_prefix(*w);
        }
    }
}

// Removes path and everything under it, links removed and never followed. It clears away a
// partial copy, so it goes on after an interrupt.
Status removeAll(Shell& sh, const std::string& path) {
    auto fi = files(sh).Lstat(path);
    if (!fi) return std::unexpected(fi.error());
    if (!fi->IsDir()) return files(sh).Remove(path);
    if (auto r = files(sh).RemoveTree(path, [] { return Status{}; }); !fendral::cannot(r)) return r;
    auto ents = files(sh).ReadDir(path);
    if (!ents) return std::unexpected(ents.error());
    for (const auto& de : *ents)
        if (auto r = removeAll(sh, joinPath(path, de.name)); !r) return r;
    return files(sh).Remove(path);
}

// Gives the copy dst the owner and the mode bits of src (whose Lstat is fi), once its contents
// are written (a write clears the set-id bits) and its owner set (so does a change of owner).
// The set-id bits stay only on a copy that has src's owner and group: else they would hand the
// mover's rights to whoever runs it. made: the bits that creating dst gave it already.
void carryMode(Shell& sh, const std::string& dst, const FileInfo& fi, std::uint32_t made) {
    std::uint32_t perm = fi.mode.perm & 07777;
    if (!files(sh).Lchown(dst, fi.uid, fi.gid)) perm &= ~std::uint32_t(06000);
    // Where the service keeps no more than the bits it was created with, they stay.
    if (perm != made) (void)files(sh).Chmod(dst, perm);
}

// The folders of a copy, innermost first, whose owners and modes are given once the whole tree
// is there: until then the owner may have to write in them, also to clear a partial copy away.
using folderModes = std::vector<std::pair<std::string, FileInfo>>;

// Copies src, whose Lstat is fi, to the new name dst for a move to another device: a file's
// contents, owner, mode and times, a folder's entries and times (its owner and mode go to
// folders), a named pipe and a symbolic link anew. A link the service cannot make, or another
// special file, fails the copy.
Status copyAcross(Shell& sh, const std::string& src, const std::string& dst, const FileInfo& fi,
                  size_t depth, folderModes& folders) {
    if (interrupted(sh)) return std::unexpected(interruptError());
    const std::uint32_t perm = fi.mode.perm & 0777;
    switch (fi.mode.type) {
    case fendral::FileType::regular: {
        auto in = files(sh).OpenFile(src, fendral::open::rdonly, 0);
        if (!in) return std::unexpected(in.error());
        auto out = files(sh).OpenFile(
            dst, fendral::open::wronly | fendral::open::create | fendral::open::excl, perm);
        if (!out) {
            (void)(*in)->Close();
            return std::unexpected(out.error());
        }
        Status copied = copyContents(sh, **in, **out);
        Status closed = (*out)->Close();
        (void)(*in)->Close();
        if (!copied) return copied;
        if (!closed) return closed;
        carryMode(sh, dst, fi, perm);
        break;
    }
    case fendral::FileType::dir: {
        if (depth >= 512) return std::unexpected(plainError("file name too long"));
        // The owner may have to write in it while it is filled.
        if (auto r = files(sh).Mkdir(dst, perm | 0700); !r) return r;
        auto ents = files(sh).ReadDir(src);
        if (!ents) return std::unexpected(ents.error());
        for (const auto& de : *ents)
            if (auto r = copyAcross(sh, joinPath(src, de.name), joinPath(dst, de.name), de.info,
                                    depth + 1, folders);
                !r)
                return r;
        folders.emplace_back(dst, fi);
        break;
    }
    case fendral::FileType::namedPipe: {
        if (auto r = files(sh).Mkfifo(dst, perm); !r) return r;
        carryMode(sh, dst, fi, perm);
        break;
    }
    case fendral::FileType::symlink: {
        auto target = files(sh).Readlink(src);
        Status made =
            target ? files(sh).Symlink(*target, dst) : Status(std::unexpected(target.error()));
        if (fendral::cannot(made))
            return std::unexpected(
                plainError("cannot carry a symbolic link to another device: " + src));
        if (!made) return made;
        (void)files(sh).Lchown(dst, fi.uid, fi.gid);
        // Times set through the link would be those of what it leads to.
        return {};
    }
    default:
        return std::unexpected(plainError("cannot carry a special file to another device: " + src));
    }
    return files(sh).Chtimes(dst, fi.accTime, fi.modTime);
}

// A name beside dst that nothing has, for the copy until it is whole.
std::string spareName(Shell& sh, const std::string& dst) {
    std::string_view d(dst);
    size_t slash = d.rfind('/');
    std::string dir(slash == std::string_view::npos ? "." : d.substr(0, slash == 0 ? 1 : slash));
    std::string base = "." + std::string(fendral::BaseName(dst)) + ".ombrel-mv";
    for (int i = 0;; ++i) {
        std::string cand = joinPath(dir, base + (i ? std::to_string(i) : ""));
        if (!files(sh).Lstat(cand)) return cand;
    }
}

// A move that a rename cannot make, from one device to another: the whole tree is copied under
// a spare name beside dst and closed, then takes dst's place, and only then is src removed. A
// failure on the way removes the partial copy and leaves src as it was.
Status moveAcross(Shell& sh, const std::string& src, const std::string& dst, const FileInfo& fi) {
    auto d = files(sh).Lstat(dst);
    if (d) {
        // What a rename would refuse.
        if (fi.IsDir() && !d->IsDir()) return std::unexpected(fendral::notDirError());
        if (!fi.IsDir() && d->IsDir())
            return std::unexpected(fendral::Error(Errc::isDir, "is a directory"));
        if (d->IsDir()) {
            auto ents = files(sh).ReadDir(dst);
            if (ents && !ents->empty())
                return std::unexpected(fendral::Error(Errc::notEmpty, "directory not empty"));
        }
    }
    std::string spare = spareName(sh, dst);
    folderModes folders;
    Status r = copyAcross(sh, src, spare, fi, 0, folders);
    if (r)
        for (const auto& [path, info] : folders)
            carryMode(sh, path, info, (info.mode.perm & 0777) | 0700);
    if (r && d && d->IsDir()) r = files(sh).Remove(dst);
    if (r) r = files(sh).Rename(spare, dst);
    if (!r) {
        (void)removeAll(sh, spare);
        return r;
    }
    return {};
}

} // namespace

int utilMv(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "mv", std::span(args).subspan(1), "fi");
    if (!o.ok) return 1;
    auto t = targets(sh, "mv", o.operands);
    if (!t.ok) return 1;
    const bool ask = asking(o);
    int st = 0;
    for (size_t i = 0; i < t.sources.size(); ++i) {
        const std::string& op = t.sources[i];
        std::string src = sh.resolve(op), dst = sh.resolve(t.dests[i]);
        auto fi = files(sh).Lstat(src);
        if (fi && slashOnFile(sh, op)) fi = std::unexpected(fendral::notDirError());
        if (!fi) {
            utilError(sh, "mv", "cannot stat '%s': %s", op, errText(fi.error()));
            st = 1;
            continue;
        }
        // A folder may be renamed to a new name written with a slash; a file may not.
        if (!fi->IsDir() && namesFolder(t.dests[i])) {
            utilError(sh, "mv", "cannot move '%s' to '%s': Not a directory", op, t.dests[i]);
            st = 1;
            continue;
        }
        if (ask && files(sh).Lstat(dst) &&
            !confirm(sh, formatf("mv: overwrite '%s'? ", t.dests[i])))
            continue;
        Status r;
        auto d = files(sh).Lstat(dst);
        if (d && sameFile(*d, *fi) && onlyCaseDiffers(src, dst)) {
            // A new spelling of the same name: through a spare name, as a file system that
            // ignores case may take the new name for the old file and change nothing.
            std::string spare = spareName(sh, dst);
            r = files(sh).Rename(src, spare);
            if (r && !(r = files(sh).Rename(spare, dst))) (void)files(sh).Rename(spare, src);
        } else {
            r = files(sh).Rename(src, dst);
        }
        if (!r && fendral::IsCrossDevice(r.error())) {
            r = moveAcross(sh, src, dst, *fi);
            if (!r && isInterrupt(r.error())) return 1;
            if (r && !(r = removeAll(sh, src))) {
                utilError(sh, "mv", "cannot remove '%s': %s", op, errText(r.error()));
                st = 1;
                continue;
            }
        }
        if (!r) {
            utilError(sh, "mv", "cannot move '%s' to '%s': %s", op, t.dests[i], errText(r.error()));
            st = 1;
        }
    }
    return st;
}

} // namespace ombrel
