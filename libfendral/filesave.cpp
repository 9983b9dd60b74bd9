#include "libfendral/filesave.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "libfendral/io.hpp"

namespace fendral {

namespace {

constexpr int maxLinks = 40; // as the kernel's own limit on one path

Error tooManyLinks(const std::string& path) {
    return PathError("open", path, Error(Errc::invalid, "too many levels of symbolic links"));
}

// The final target of path: every symbolic link on its last element followed. Without a way
// to read links, path itself.
Result<std::string> resolveLinks(Files& files, const std::string& path) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        auto li = files.Lstat(p);
        if (!li || !li->mode.isSymlink()) return p;
        if (hops == maxLinks) return fail(tooManyLinks(path));
        auto t = files.Readlink(p);
        if (cannot(t)) {
            // Links that cannot be read one by one are followed all at once.
            auto fp = files.FinalPath(p);
            return cannot(fp) ? p : fp;
        }
        if (!t) return fail(t.error());
        if (t->empty()) return fail(PathError("readlink", p, Error(Errc::invalid, "empty link")));
        p = (*t)[0] == '/' ? CleanPath(*t) : CleanPath(SplitPath(p).first + "/" + *t);
    }
}

// The new file over the old one, as the old one where the platform keeps more than a rename.
Status replace(Files& files, const std::string& tmp, const std::string& target, bool existed) {
    if (existed) {
        auto s = files.Replace(tmp, target);
        if (!cannot(s)) return s;
    }
    return files.Rename(tmp, target);
}

Status writeInPlace(Files& files, const std::string& path, const TextPieces& text) {
    auto f = files.OpenFile(path, open::wronly | open::trunc, 0);
    if (!f) return fail(f.error());
    return WriteAndClose(**f, text, true);
}

// The bytes text comes to, counted by making it once without keeping it.
Result<std::uint64_t> sizeOf(const TextPieces& text) {
    std::uint64_t n = 0;
    try {
        auto s = text([&](std::string_view piece) -> Status {
            n += piece.size();
            return {};
        });
        if (!s) return fail(s.error());
    } catch (const std::bad_alloc&) {
        return fail(Errc::other, "out of memory");
    }
    return n;
}

// Sync, where the file can be made durable.
Status syncIfAble(File& f) {
    auto s = f.Sync();
    return cannot(s) ? Status{} : s;
}

Error unchanged(const Error& cause) {
    return Error(cause.kind(), "not saved, the file is left as it was", cause);
}

// Writes old over the file at path from its start, cut to its length and made durable.
bool putBack(Files& files, const std::string& path, std::string_view old) {
    auto f = files.OpenFile(path, open::wronly, 0);
    if (!f) return false;
    Status s;
    if (auto w = (*f)->Write(old); !w) s = fail(w.error());
    if (s) s = (*f)->Truncate(std::int64_t(old.size()));
    if (s) s = syncIfAble(**f);
    auto c = (*f)->Close();
    return s && c;
}

// Writes text over the regular file at path from its start, keeping its identity. The room for
// the whole new text is reserved first, so that a full device fails before any old byte has
// changed. Where the room cannot be reserved, a save that has no copy of the new text elsewhere
// (copyKept false) is refused before the file is touched; one that has writes over it plainly.
Status overwrite(Files& files, const std::string& path, const TextPieces& text, bool copyKept,
                 std::optional<std::uint64_t> size = std::nullopt) {
    auto n = size ? Result<std::uint64_t>(*size) : sizeOf(text);
    if (!n) return fail(unchanged(n.error()));
    auto f = files.OpenFile(path, open::wronly, 0);
    if (!f) return fail(f.error());
    std::optional<std::int64_t> old;
    if (auto sz = (*f)->Size()) old = *sz;
    // The old bytes, kept to be put back should the write stop part way (a device failing with
    // the room held, a text that cannot be made to its end); read before the reservation grows
    // the file. Without them (no memory) the save goes on as before.
    std::optional<std::string> before;
    try {
        if (old)
            if (auto b = ReadWholeFile(files, path); b && std::int64_t(b->size()) == *old)
                before = std::move(*b);
    } catch (const std::bad_alloc&) {
    }
    Status reserved = old ? (*f)->Reserve(std::int64_t(*n))
                          : fail(Errc::unsupported, "the file cannot be resized");
    if (!reserved) {
        // The room the reservation took before it failed is given back.
        if (old) (void)(*f)->Truncate(*old);
        (void)(*f)->Close();
        if (!reserved.error().is(Errc::unsupported)) return fail(unchanged(reserved.error()));
        if (copyKept) return writeInPlace(files, path, text);
        return fail(Error(Errc::unsupported,
                          path + ": not saved: its folder takes no new file, and the room for "
                                 "the new text cannot be reserved on this device; the file is "
                                 "left as it was"));
    }
    Status s;
    std::uint64_t put = 0;
    try {
        s = text([&](std::string_view piece) -> Status {
            if (auto w = (*f)->Write(piece); !w) return fail(w.error());
            put += piece.size();
            return {};
        });
    } catch (const std::bad_alloc&) {
        s = fail(Errc::other, "out of memory");
    }
    if (s && put != *n) s = fail(Errc::other, path + ": the text changed while it was saved");
    if (s) s = (*f)->Truncate(std::int64_t(*n));
    if (s) s = syncIfAble(**f);
    auto c = (*f)->Close();
    if (!s && before && putBack(files, path, *before)) return fail(unchanged(s.error()));
    // Only a failure with the room held and no way to put the old bytes back gets here.
    if (!s) return fail(Error(s.error().kind(), path + ": the save stopped part way", s.error()));
    return c;
}

} // namespace

std::pair<std::string, std::string> SplitPath(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {".", p};
    return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

Status RefuseIrregular(Files& files, const std::string& path) {
    auto fi = files.Stat(path);
    if (fi && !fi->mode.isRegular() && !fi->mode.isDir())
        return fail(Errc::invalid, path + ": not a regular file");
    return {};
}

Result<std::string> ReadWholeFile(Files& files, const std::string& path, const ReadOptions& opt) {
    if (opt.regularOnly)
        if (auto s = RefuseIrregular(files, path); !s) return fail(s.error());
    auto f = files.OpenFile(path, open::rdonly | (opt.noFollow ? open::nofollow : 0), 0);
    if (!f) return fail(f.error());
    auto data = ReadAndClose(**f, opt.limit == SIZE_MAX ? opt.limit : opt.limit + 1);
    if (data && data->size() > opt.limit)
        return fail(Errc::other, path + ": too large to edit (more than " +
                                     std::to_string(opt.limit >> 20) + " MiB)");
    return data;
}

Result<std::string> ReadAndClose(File& f, size_t limit) {
    size_t hint = 0;
    if (auto n = f.Size(); n && *n > 0) hint = size_t(*n);
    auto data = readAllFrom(f, limit, hint);
    (void)f.Close();
    return data;
}

Status WriteAndClose(File& f, std::initializer_list<std::string_view> pieces, bool sync) {
    return WriteAndClose(
        f,
        [&](const PutPiece& put) {
            for (std::string_view piece : pieces)
                if (auto s = put(piece); !s) return s;
            return Status{};
        },
        sync);
}

Status WriteAndClose(File& f, const TextPieces& text, bool sync) {
    Status s;
    try {
        s = text([&](std::string_view piece) -> Status {
            if (auto w = f.Write(piece); !w) return fail(w.error());
            return {};
        });
    } catch (const std::bad_alloc&) {
        // A text made as it is written can run short part way: a failed write like any other,
        // so that the file is closed and a save's copy taken away.
        s = fail(Errc::other, "out of memory");
    }
    if (s && sync) s = syncIfAble(f);
    auto c = f.Close();
    if (!s) return s;
    return c;
}

Status SaveFile(Files& files, const std::string& path, std::string_view data,
                const SaveOptions& opt) {
    return SaveFile(files, path, OnePiece(data), opt);
}

Status SaveFile(Files& files, const std::string& path, const TextPieces& data,
                const SaveOptions& opt) {
    auto resolved = resolveLinks(files, path);
    if (!resolved) return fail(resolved.error());
    const std::string& target = *resolved;
    auto li = files.Lstat(target);
    if (li && li->mode.isSymlink()) return writeInPlace(files, target, data); // links unreadable
    // A dangling link is not made into a file.
    if (!li && target != path) return fail(PathError("open", target, FileErrorCause(li.error())));
    if (li && !li->mode.isRegular() && !li->mode.isDir()) return writeInPlace(files, target, data);
    if (li && !opt.force && ((li->mode.perm & 0222) == 0 || !files.CanWrite(target)))
        return fail(PathError("write", target, Error(Errc::readOnly, "the file is read-only")));

    auto [parent, base] = SplitPath(target);
    std::string tmp = (parent == "/" ? "/" : parent + "/") + "." + base + opt.tmpSuffix;
    // Another link to the same file must see the new text: written in place, after the copy.
    bool inPlace = li && li->nlink > 1;
    std::uint32_t perm = li ? li->mode.perm & 0777 : opt.newPerm;

    // Whatever is left at the hidden name (a copy from a crashed save, or a link planted there)
    // goes; the copy is made anew, never through anything that was there.
    (void)files.Remove(tmp);
    auto f = files.OpenFile(tmp, open::wronly | open::create | open::excl | open::nofollow,
                            inPlace ? 0600 : perm);
    if (!f) {
        // A folder that takes no new file: the file itself is the only place left.
        if (li && f.error().is(Errc::permission)) return overwrite(files, target, data, false);
        return fail(f.error());
    }
    // The copy's size, counted as it is written, is the room the file needs in place.
    std::uint64_t size = 0;
    auto counted = [&](const PutPiece& put) {
        size = 0;
        return data([&](std::string_view piece) {
            size += piece.size();
            return put(piece);
        });
    };
    if (auto s = WriteAndClose(**f, counted, true); !s) {
        (void)files.Remove(tmp);
        return s;
    }
    if (inPlace) {
        (void)files.SyncDir(parent);
        if (auto s = overwrite(files, target, data, true, size); !s)
            return fail(Error(s.error().kind(), "the new text is kept in " + tmp, s.error()));
        (void)files.Remove(tmp);
        return {};
    }
    if (li) {
        // Root saving another user's file hands it back; a user may only pick a group of theirs,
        // and otherwise the new file keeps the saver's group.
        if (auto ti = files.Lstat(tmp); ti && (ti->uid != li->uid || ti->gid != li->gid)) {
            if (!files.Lchown(tmp, li->uid, li->gid)) (void)files.Lchown(tmp, ti->uid, li->gid);
        }
    }
    if (auto s = replace(files, tmp, target, li.has_value()); !s) {
        (void)files.Remove(tmp);
        return s;
    }
    (void)files.SyncDir(parent);
    return {};
}

namespace {

// The same with the links read one element at a time.
Result<std::string> finalByElements(Files& files, const std::string& path) {
    std::vector<std::string> todo; // the elements left, the next one last
    for (auto e : PathElements(path)) todo.emplace_back(e);
    std::reverse(todo.begin(), todo.end());
    std::string done = "/";
    auto join = [](const std::string& dir, const std::string& e) {
        return dir == "/" ? "/" + e : dir + "/" + e;
    };
    for (int hops = 0; !todo.empty();) {
        std::string e = std::move(todo.back());
        todo.pop_back();
        // A link's "..": up from what its folder really is.
        if (e == "." || e == "..") {
            if (e == "..") done = SplitPath(done).first;
            continue;
        }
        std::string next = join(done, e);
        auto li = files.Lstat(next);
        if (!li) {
            // Past a name that does not exist nothing more can be followed.
            done = next;
            while (!todo.empty()) {
                done = join(done, todo.back());
                todo.pop_back();
            }
            return CleanPath(done);
        }
        if (!li->mode.isSymlink()) {
            done = next;
            continue;
        }
        if (++hops > maxLinks) return fail(tooManyLinks(path));
        auto t = files.Readlink(next);
        if (!t || t->empty()) return CleanPath(path);
        // The link's elements take its place; a relative one is read from its own folder.
        if ((*t)[0] == '/') done = "/";
        auto parts = PathElements(*t);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_back(*it);
    }
    return done;
}

} // namespace

Result<std::string> FinalPathOf(Files& files, const std::string& path) {
    auto fp = files.FinalPath(path);
    if (fp) return fp;
    if (cannot(fp)) return finalByElements(files, path);
    // A name not there yet: its last element's links followed where they can be, then the
    // folder's own final path.
    auto target = resolveLinks(files, path);
    if (!target) return fail(target.error());
    if (*target != path) {
        if (auto t = files.FinalPath(*target)) return t;
    }
    auto [dir, base] = SplitPath(*target);
    if (dir == *target || base.empty()) return *target;
    auto d = files.FinalPath(dir);
    if (!d) {
        if (dir == "/" || !d.error().is(Errc::notExist)) return *target;
        auto up = FinalPathOf(files, dir);
        if (!up) return up;
        d = *up;
    }
    return *d == "/" ? "/" + base : *d + "/" + base;
}

} // namespace fendral
