/*
 * Keeps a file tree in memory and answers file calls on it with errors like those of a POSIX
 * system. One State, shared by the store and the files it opens, holds the root, the mutex, the
 * clock, the injected failures and the byte counts. A typical call locks the mutex, resolves its
 * path with Tree::walk and acts on the Walk that comes back; opening yields a MemFile that works
 * on the node itself. Helpers such as statOp, mkdirOp and openOp expect the mutex to be held
 * already, and it is not recursive, so a method holding it must not call one that locks.
 */
#include "libfendral/memfiles.hpp"

#include <algorithm>
#include <deque>

namespace fendral {

// Folders own their entries and nothing points back up, so a node lives as long as a folder, a
// walk or an open file holds it, and ".." has to be answered from the stack that walk keeps.
struct MemFiles::Node {
    FileType type = FileType::regular;
    std::uint32_t perm = 0;
    Time mtime{}, atime{};
    std::string data; // the contents of a file, the target of a link
    std::map<std::string, std::shared_ptr<Node>> entries;
    std::uint64_t ino = 0;
};

struct MemFiles::State {
    std::mutex mu;
    std::shared_ptr<Node> root;
    // Called with mu held, so a clock must not call back into the same MemFiles.
    std::function<Time()> now;
    bool checkPerms = true;
    // Keyed by the operation and the path exactly as the caller spells it: a failure set for /a/f
    // is not met by a call that names /a/./f.
    std::map<std::pair<std::string, std::string>, Error> failures;
    std::uint64_t nextIno = 1;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::optional<std::uint64_t> capacity;

    // The bytes the files reachable from the root hold.
    std::uint64_t used() const {
        std::uint64_t n = 0;
        std::vector<const Node*> todo{root.get()};
        while (!todo.empty()) {
            const Node* d = todo.back();
            todo.pop_back();
            for (const auto& [name, e] : d->entries) {
                if (e->type == FileType::dir)
                    todo.push_back(e.get());
                else if (e->type == FileType::regular)
                    n += e->data.size();
            }
        }
        return n;
    }
    // How far a file now of size bytes may grow.
    std::uint64_t room(std::uint64_t size) const {
        if (!capacity) return UINT64_MAX;
        std::uint64_t u = used();
        // With a capacity of 100, 60 bytes in use and 10 of them in this file, 40 are free and the
        // file may reach 50. If the capacity was lowered below what is in use, the bound is the
        // present size: the file can be overwritten or cut but not grow.
        return *capacity > u ? *capacity - u + size : size;
    }

    // Callers hold mu, except the constructor, whose State nobody else can reach yet. Inode
    // numbers are not reused, so a file removed and made again under the same name can be told
    // from the old one.
    std::shared_ptr<Node> make(FileType type, std::uint32_t perm) {
        auto n = std::make_shared<Node>();
        n->type = type;
        n->perm = perm & 07777;
        n->mtime = n->atime = now();
        n->ino = nextIno++;
        return n;
    }
};

namespace {

using NodePtr = std::shared_ptr<MemFiles::Node>;

// The platform's causes, with the texts and kinds of the POSIX host.
Error errNoEnt() {
    return Error(Errc::notExist, "no such file or directory");
}
Error errExist() {
    return Error(Errc::exist, "file exists");
}
Error errAccess() {
    return Error(Errc::permission, "permission denied");
}
Error errNotDir() {
    return Error(Errc::other, "not a directory");
}
Error errIsDir() {
    return Error(Errc::other, "is a directory");
}
Error errNotEmpty() {
    return Error(Errc::exist, "directory not empty");
}
Error errInval() {
    return Error(Errc::invalid, "invalid argument");
}
Error errLoop() {
    return Error(Errc::other, "too many levels of symbolic links");
}
Error errBusy() {
    return Error(Errc::other, "device or resource busy");
}
Error errBadF() {
    return Error(Errc::other, "bad file descriptor");
}
Error errNoSpace() {
    return Error(Errc::other, "no space left on device");
}
Error errClosed() {
    return Error(Errc::closed, "file already closed");
}

Time systemNow() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::deque<std::string> split(std::string_view p) {
    std::vector<std::string_view> elems = PathElements(p);
    return {elems.begin(), elems.end()};
}

// Where a path leads: the folder holding the last element (absent for "/", "." and ".."), the
// element's name there, and its node when it exists.
struct Walk {
    NodePtr parent;
    std::string name;
    NodePtr node;
    std::vector<NodePtr> chain; // the folders passed through, from the root
    bool trailingSlash = false;
};

} // namespace

namespace {

class Tree {
  public:
    explicit Tree(MemFiles::State& st, bool checks) : st_(st), checks_(checks) {}

    // Looks at the owner's three bits alone: 4 to read, 2 to write, 1 to search a folder. Changing
    // a folder's entries asks for 3, so mode 0755 passes (7 & 3 is 3) and 0555 is refused (5 & 3
    // is 1).
    bool can(const NodePtr& n, std::uint32_t bits) const {
        return !checks_ || !st_.checkPerms || ((n->perm >> 6) & bits) == bits;
    }

    std::optional<Error> injected(const std::string& op, const std::string& path) const {
        if (!checks_) return std::nullopt;
        auto it = st_.failures.find({op, path});
        if (it == st_.failures.end()) return std::nullopt;
        return it->second;
    }

    // Resolves one element at a time and keeps the folders passed through on a stack. A missing
    // last element is not an error: the result then has no node but gives the folder and the name
    // where one can be made, and the callers decide what that means. Paths without a leading slash
    // start at the root too, as there is no current folder.
    Result<Walk> walk(std::string_view path, bool followLast) const {
        if (path.empty()) return fail(errNoEnt());
        if (path.find('\0') != std::string_view::npos) return fail(errInval());
        Walk w;
        w.trailingSlash = path.size() > 1 && path.back() == '/';
        // A trailing slash asks for a folder, so a link in the last place must be resolved before
        // the type can be judged at the end.
        if (w.trailingSlash) followLast = true;
        auto comps = split(path);
        std::vector<NodePtr> stack{st_.root};
        int hops = 0;
        if (comps.empty()) {
            w.node = st_.root;
            w.name = "/";
            w.chain = stack;
            return w;
        }
        while (!comps.empty()) {
            std::string c = std::move(comps.front());
            comps.pop_front();
            bool last = comps.empty();
            NodePtr cur = stack.back();
            if (!can(cur, 1)) return fail(errAccess());
            if (c == "." || c == "..") {
                // Goes up from the folder really reached, not from the path's text: if /l is a
                // link to /a/b, then /l/.. is /a. At the root it stays where it is.
                if (c == ".." && stack.size() > 1) stack.pop_back();
                if (last) {
                    w.node = stack.back();
                    w.name = c;
                    w.chain = stack;
                    return w;
                }
                continue;
            }
            auto it = cur->entries.find(c);
            if (it == cur->entries.end()) {
                if (!last) return fail(errNoEnt());
                w.parent = cur;
                w.name = c;
                w.chain = stack;
                return w;
            }
            NodePtr child = it->second;
            if (child->type == FileType::symlink && (!last || followLast)) {
                // Counted over the whole path, so that two links pointing at each other end in an
                // error instead of looping forever; the 41st link is the one refused.
                if (++hops > 40) return fail(errLoop());
                auto target = split(child->data);
                // An absolute target starts again at the root, a relative one goes on from the
                // folder that holds the link. The target's elements are put before those still to
                // come: with l pointing to x/y, /d/l/z continues from /d with x, y, z. If the link
                // came last, the target's last element is now the last, so a link to a missing
                // file gives the place where that file can be made.
                if (!child->data.empty() && child->data[0] == '/') stack.assign(1, st_.root);
                if (child->data.empty()) return fail(errNoEnt());
                comps.insert(comps.begin(), target.begin(), target.end());
                continue;
            }
            if (!last) {
                if (child->type != FileType::dir) return fail(errNotDir());
                stack.push_back(child);
                continue;
            }
            w.parent = cur;
            w.name = c;
            w.node = child;
            w.chain = stack;
        }
        // Judges existing nodes only. A missing one is left to the callers: mkdir accepts "new/",
        // while open refuses to make a file there.
        if (w.trailingSlash && w.node && w.node->type != FileType::dir) return fail(errNotDir());
        return w;
    }

    FileInfo info(const NodePtr& n, std::string name) const {
        FileInfo fi;
        fi.name = std::move(name);
        fi.mode.type = n->type;
        fi.mode.perm = n->perm;
        fi.modTime = n->mtime;
        fi.accTime = n->atime;
        fi.dev = 1;
        fi.ino = n->ino;
        fi.nlink = 1;
        if (n->type == FileType::dir) {
            fi.size = 4096;
            // As is usual on Unix file systems, a folder counts its name in the parent, its own
            // "." and the ".." of each subfolder: three subfolders and five files give 5.
            fi.nlink = 2;
            for (auto& [_, c] : n->entries)
                if (c->type == FileType::dir) ++fi.nlink;
        } else {
            fi.size = std::int64_t(n->data.size());
        }
        return fi;
    }

    void touch(const NodePtr& n) { n->mtime = st_.now(); }

    MemFiles::State& st_;
    bool checks_;
};

} // namespace

// An open file holds its node and not its path, so it goes on working after the name was removed
// or renamed, and its share of the State lets it outlive the MemFiles. The name stays the one
// given at opening: error texts and injected failures go by it even after a rename.
class MemFile : public File {
  public:
    MemFile(std::shared_ptr<MemFiles::State> st, NodePtr node, std::string name, int flag)
        : st_(std::move(st)), node_(std::move(node)), name_(std::move(name)), flag_(flag) {}

    Result<size_t> Read(std::span<char> buf) override {
        std::lock_guard lk(st_->mu);
        auto n = readAt(buf, static_cast<std::int64_t>(pos_));
        if (n) pos_ += *n;
        return n;
    }

    Result<size_t> ReadAt(std::span<char> buf, std::int64_t offset) override {
        std::lock_guard lk(st_->mu);
        return readAt(buf, offset);
    }

    Result<std::int64_t> Size() override {
        std::lock_guard lk(st_->mu);
        if (closed_) return fail(PathError("stat", name_, errClosed()));
        return static_cast<std::int64_t>(node_->data.size());
    }

    Result<size_t> Write(std::string_view data) override {
        std::lock_guard lk(st_->mu);
        if (closed_) return fail(PathError("write", name_, errClosed()));
        if (auto e = injected("write")) return fail(PathError("write", name_, *e));
        if ((flag_ & open::accmode) == open::rdonly)
            return fail(PathError("write", name_, errBadF()));
        auto& d = node_->data;
        // Moves to the end anew for each write, so that several handles appending to one file do
        // not overwrite each other.
        if (flag_ & open::append) pos_ = d.size();
        std::uint64_t room = st_->room(d.size());
        bool full = pos_ + data.size() > room;
        // What fits is stored before the failure is reported. With a capacity of 10 and a single
        // file of 6 bytes, writing 8 at position 6 would reach 14, so 4 bytes are stored and
        // counted and the call fails.
        if (full) data = data.substr(0, pos_ < room ? size_t(room - pos_) : 0);
        // The position lies past the end when the file was cut shorter in the meantime. The gap is
        // filled with zero bytes, as replace throws for a position beyond the end.
        if (pos_ > d.size()) d.resize(pos_, '\0');
        // Overwrites what lies under the data and appends the rest: 5 bytes at position 8 of a
        // 10-byte file replace 2 and leave 13.
        d.replace(pos_, std::min(data.size(), d.size() - pos_), data);
        pos_ += data.size();
        node_->mtime = st_->now();
        st_->bytesWritten += data.size();
        if (full) return fail(PathError("write", name_, errNoSpace()));
        return data.size();
    }

    Status Reserve(std::int64_t n) override {
        std::lock_guard lk(st_->mu);
        if (closed_) return fail(PathError("write", name_, errClosed()));
        if (auto e = injected("reserve")) return fail(PathError("reserve", name_, *e));
        auto& d = node_->data;
        // Reserving does not shrink a file, and a negative n ends here too, before the cast to
        // unsigned below. When the file does grow, Size shows the new length at once, while mtime
        // and the position stay.
        if (n <= std::int64_t(d.size())) return {};
        if (std::uint64_t(n) > st_->room(d.size()))
            return fail(PathError("write", name_, errNoSpace()));
        d.resize(size_t(n), '\0');
        return {};
    }

    Status Truncate(std::int64_t n) override {
        std::lock_guard lk(st_->mu);
        if (closed_) return fail(PathError("truncate", name_, errClosed()));
        // Has to come before the cast below, which would turn -1 into a huge size.
        if (n < 0) return fail(PathError("truncate", name_, errInval()));
        auto& d = node_->data;
        if (std::uint64_t(n) > st_->room(d.size()))
            return fail(PathError("truncate", name_, errNoSpace()));
        d.resize(size_t(n), '\0');
        node_->mtime = st_->now();
        return {};
    }

    Status Close() override {
        std::lock_guard lk(st_->mu);
        if (closed_) return fail(PathError("close", name_, errClosed()));
        closed_ = true;
        return {};
    }

  private:
    // Reads at offset, with st_->mu held.
    Result<size_t> readAt(std::span<char> buf, std::int64_t offset) {
        if (closed_) return fail(PathError("read", name_, errClosed()));
        if (auto e = injected("read")) return fail(PathError("read", name_, *e));
        if ((flag_ & open::accmode) == open::wronly)
            return fail(PathError("read", name_, errBadF()));
        if (node_->type == FileType::dir) return fail(PathError("read", name_, errIsDir()));
        if (offset < 0) return fail(PathError("read", name_, errInval()));
        // Answered before the test for the end, so an empty buffer gets 0 there and not end of
        // input.
        if (buf.empty()) return 0;
        auto at = static_cast<std::uint64_t>(offset);
        if (at >= node_->data.size()) return fail(eofError());
        size_t n = std::min<size_t>(buf.size(), node_->data.size() - at);
        std::copy_n(node_->data.data() + at, n, buf.data());
        st_->bytesRead += n;
        return n;
    }

    std::optional<Error> injected(const char* op) const {
        auto it = st_->failures.find({op, name_});
        if (it == st_->failures.end()) return std::nullopt;
        return it->second;
    }

    std::shared_ptr<MemFiles::State> st_;
    NodePtr node_;
    std::string name_;
    int flag_;
    size_t pos_ = 0;
    bool closed_ = false;
};

MemFiles::MemFiles() : st_(std::make_shared<State>()) {
    // The clock must be set first, since make reads it for the root's times.
    st_->now = systemNow;
    st_->root = st_->make(FileType::dir, 0755);
}

void MemFiles::SetClock(std::function<Time()> now) {
    std::lock_guard lk(st_->mu);
    // An empty function brings back the system clock; stored as it is, it would throw at the next
    // call that needs the time.
    st_->now = now ? std::move(now) : std::function<Time()>(systemNow);
}

void MemFiles::SetCapacity(std::optional<std::uint64_t> bytes) {
    std::lock_guard lk(st_->mu);
    // Not compared with what is in use: lowering it removes nothing and takes effect when a file
    // next tries to grow.
    st_->capacity = bytes;
}

void MemFiles::FailOn(const std::string& op, const std::string& name, std::optional<Error> cause) {
    std::lock_guard lk(st_->mu);
    if (cause)
        st_->failures[{op, name}] = *cause;
    else
        st_->failures.erase({op, name});
}

void MemFiles::CheckPermissions(bool on) {
    std::lock_guard lk(st_->mu);
    st_->checkPerms = on;
}

std::uint64_t MemFiles::BytesRead() const {
    std::lock_guard lk(st_->mu);
    return st_->bytesRead;
}

std::uint64_t MemFiles::BytesWritten() const {
    std::lock_guard lk(st_->mu);
    return st_->bytesWritten;
}

namespace {

Result<FileInfo> statOp(MemFiles::State& st, const std::string& name, const char* op, bool follow) {
    Tree t(st, true);
    if (auto e = t.injected(op, name)) return fail(PathError(op, name, *e));
    auto w = t.walk(name, follow);
    if (!w) return fail(PathError(op, name, w.error()));
    if (!w->node) return fail(PathError(op, name, errNoEnt()));
    // The name is the one asked for, even through a link: Stat of /l, a link to /d/f, reports l
    // with the type, size and times of f.
    return t.info(w->node, std::string(BaseName(name)));
}

Status mkdirOp(MemFiles::State& st, const std::string& name, std::uint32_t perm, bool checks) {
    Tree t(st, checks);
    if (auto e = t.injected("mkdir", name)) return fail(PathError("mkdir", name, *e));
    auto w = t.walk(name, false);
    if (!w) return fail(PathError("mkdir", name, w.error()));
    // For "/", "." and ".." walk gives no parent, and those folders exist already. A dangling link
    // counts as existing too, because it is not followed here.
    if (w->node || !w->parent) return fail(PathError("mkdir", name, errExist()));
    if (!t.can(w->parent, 3)) return fail(PathError("mkdir", name, errAccess()));
    w->parent->entries[w->name] = st.make(FileType::dir, perm);
    t.touch(w->parent);
    return {};
}

Result<std::shared_ptr<File>> openOp(const std::shared_ptr<MemFiles::State>& sp,
                                     const std::string& name, int flag, std::uint32_t perm,
                                     bool checks) {
    auto& st = *sp;
    Tree t(st, checks);
    if (auto e = t.injected("open", name)) return fail(PathError("open", name, *e));
    bool create = flag & open::create, excl = flag & open::excl;
    int acc = flag & open::accmode;
    // An exclusive create must not look through a link in the last place, so that even a dangling
    // one fails as existing. A plain create does follow it and makes the missing target.
    auto w = t.walk(name, !(create && excl) && !(flag & open::nofollow));
    if (!w) return fail(PathError("open", name, w.error()));
    NodePtr n = w->node;
    if (!n) {
        if (!create) return fail(PathError("open", name, errNoEnt()));
        if (w->trailingSlash) return fail(PathError("open", name, errIsDir()));
        if (!t.can(w->parent, 3)) return fail(PathError("open", name, errAccess()));
        // A new file is not held to its own mode: created with 0444 for writing, it still gives a
        // handle that can write, as on POSIX.
        n = st.make(FileType::regular, perm);
        w->parent->entries[w->name] = n;
        t.touch(w->parent);
    } else {
        if (create && excl) return fail(PathError("open", name, errExist()));
        // A link is still here only with nofollow; otherwise walk has resolved it.
        if (n->type == FileType::symlink) return fail(PathError("open", name, errLoop()));
        if (n->type == FileType::dir && (acc != open::rdonly || (flag & open::trunc)))
            return fail(PathError("open", name, errIsDir()));
        if ((acc == open::rdonly || acc == open::rdwr) && !t.can(n, 4))
            return fail(PathError("open", name, errAccess()));
        if ((acc == open::wronly || acc == open::rdwr) && !t.can(n, 2))
            return fail(PathError("open", name, errAccess()));
        // Emptied only after the permission tests, so a refused open leaves the contents alone.
        // For a regular file opened read-only the flag has no effect.
        if ((flag & open::trunc) && acc != open::rdonly && n->type == FileType::regular) {
            n->data.clear();
            t.touch(n);
        }
    }
    return std::shared_ptr<File>(std::make_shared<MemFile>(sp, n, name, flag));
}

} // namespace

Result<FileInfo> MemFiles::Stat(const std::string& name) {
    std::lock_guard lk(st_->mu);
    return statOp(*st_, name, "stat", true);
}

Result<FileInfo> MemFiles::Lstat(const std::string& name) {
    std::lock_guard lk(st_->mu);
    return statOp(*st_, name, "lstat", false);
}

Status MemFiles::Mkdir(const std::string& name, std::uint32_t perm) {
    std::lock_guard lk(st_->mu);
    return mkdirOp(*st_, name, perm, true);
}

Result<std::shared_ptr<File>> MemFiles::OpenFile(const std::string& name, int flag,
                                                 std::uint32_t perm) {
    std::lock_guard lk(st_->mu);
    return openOp(st_, name, flag, perm, true);
}

Result<std::vector<DirEntry>> MemFiles::ReadDir(const std::string& name) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, true);
    // The failure is registered under readdir but reported as open, like the other failures of
    // this method.
    if (auto e = t.injected("readdir", name)) return fail(PathError("open", name, *e));
    auto w = t.walk(name, true);
    if (!w) return fail(PathError("open", name, w.error()));
    if (!w->node) return fail(PathError("open", name, errNoEnt()));
    if (w->node->type != FileType::dir) return fail(PathError("open", name, errNotDir()));
    if (!t.can(w->node, 4)) return fail(PathError("open", name, errAccess()));
    std::vector<DirEntry> out;
    out.reserve(w->node->entries.size());
    // The map yields the names in byte order, and info describes a link itself, not what it points
    // to.
    for (auto& [n, c] : w->node->entries) out.push_back(DirEntry{n, c->type, t.info(c, n)});
    return out;
}

Result<std::vector<DirName>> MemFiles::ReadDirNames(const std::string& name) {
    // ReadDir takes the lock itself, so it must not be held here.
    auto ents = ReadDir(name);
    if (!ents) return fail(ents.error());
    return namesOf(std::move(*ents));
}

Status MemFiles::Remove(const std::string& name) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, true);
    if (auto e = t.injected("remove", name)) return fail(PathError("remove", name, *e));
    auto w = t.walk(name, false);
    if (!w) return fail(PathError("remove", name, w.error()));
    if (!w->node) return fail(PathError("remove", name, errNoEnt()));
    // The root, whether named "/" or reached by "..", is busy; another folder named by "." or ".."
    // is an invalid argument, since there is no entry to erase.
    if (!w->parent)
        return fail(PathError("remove", name, w->node == st_->root ? errBusy() : errInval()));
    if (!t.can(w->parent, 3)) return fail(PathError("remove", name, errAccess()));
    if (w->node->type == FileType::dir && !w->node->entries.empty())
        return fail(PathError("remove", name, errNotEmpty()));
    w->parent->entries.erase(w->name);
    t.touch(w->parent);
    return {};
}

Status MemFiles::Rename(const std::string& oldname, const std::string& newname) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, true);
    auto bad = [&](Error e) { return fail(LinkError("rename", oldname, newname, std::move(e))); };
    if (auto e = t.injected("rename", oldname)) return bad(*e);
    auto from = t.walk(oldname, false);
    if (!from) return bad(from.error());
    if (!from->node) return bad(errNoEnt());
    auto to = t.walk(newname, false);
    if (!to) return bad(to.error());
    if (!from->parent || !to->parent) return bad(from->node == st_->root ? errBusy() : errInval());
    if (!t.can(from->parent, 3) || !t.can(to->parent, 3)) return bad(errAccess());
    NodePtr src = from->node;
    // Must come before the tests on an occupied target, or renaming a folder with entries to its
    // own name would fail as not empty.
    if (to->node == src) return {};
    // Refuses to move a folder into itself. For /a to /a/b/c the chain is the root, /a and /a/b,
    // and it contains the source; going on would cut /a off from the root and leave it holding
    // itself.
    if (src->type == FileType::dir &&
        std::find(to->chain.begin(), to->chain.end(), src) != to->chain.end())
        return bad(errInval());
    if (to->node) {
        bool srcDir = src->type == FileType::dir, dstDir = to->node->type == FileType::dir;
        if (dstDir && !srcDir) return bad(errIsDir());
        if (!dstDir && srcDir) return bad(errNotDir());
        if (dstDir && !to->node->entries.empty()) return bad(errNotEmpty());
    }
    // The tests are all done by now, so a refused rename has changed nothing. A node already at
    // the new name is replaced and lives on only in files open on it.
    from->parent->entries.erase(from->name);
    to->parent->entries[to->name] = src;
    t.touch(from->parent);
    t.touch(to->parent);
    return {};
}

Status MemFiles::Chtimes(const std::string& name, Time atime, Time mtime) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, true);
    if (auto e = t.injected("chtimes", name)) return fail(PathError("chtimes", name, *e));
    auto w = t.walk(name, true);
    if (!w) return fail(PathError("chtimes", name, w.error()));
    if (!w->node) return fail(PathError("chtimes", name, errNoEnt()));
    w->node->atime = atime;
    w->node->mtime = mtime;
    return {};
}

Status MemFiles::MkdirAll(const std::string& name, std::uint32_t perm) {
    std::lock_guard lk(st_->mu);
    // With checks off, neither modes nor injected failures stand in the way.
    Tree t(*st_, false);
    std::string prefix;
    for (auto& c : split(name)) {
        prefix += "/" + c;
        // Links are followed, so a link to a folder will do for an element. A dangling link has no
        // node here, but mkdirOp then finds the link itself and fails as existing. Folders made
        // before a failure stay.
        auto w = t.walk(prefix, true);
        if (!w) return fail(PathError("mkdir", prefix, w.error()));
        if (w->node) {
            if (w->node->type != FileType::dir)
                return fail(PathError("mkdir", prefix, errNotDir()));
            continue;
        }
        if (auto r = mkdirOp(*st_, prefix, perm, false); !r) return r;
    }
    return {};
}

Status MemFiles::WriteFile(const std::string& name, std::string_view data, std::uint32_t perm) {
    // The text before the last slash: "/a/b/f" gives "/a/b", while "/f" and "f" give nothing and
    // need no folder made. MkdirAll locks mu itself, so it has to run before the lock is taken.
    std::string dir = name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
    if (!dir.empty())
        if (auto r = MkdirAll(dir); !r) return r;
    std::lock_guard lk(st_->mu);
    auto f = openOp(st_, name, open::wronly | open::create | open::trunc, perm, false);
    if (!f) return fail(f.error());
    // The bytes go straight into the node, as the file's Write would lock mu a second time.
    // Capacity, injected write failures and BytesWritten therefore play no part here.
    Tree t(*st_, false);
    auto w = t.walk(name, true);
    if (w && w->node) {
        w->node->data.assign(data);
        t.touch(w->node);
    }
    return {};
}

Result<std::string> MemFiles::ReadFile(const std::string& name) {
    std::lock_guard lk(st_->mu);
    // Reads the node directly with checks off, so a mode without read permission does not matter
    // and BytesRead does not move.
    Tree t(*st_, false);
    auto w = t.walk(name, true);
    if (!w) return fail(PathError("open", name, w.error()));
    if (!w->node) return fail(PathError("open", name, errNoEnt()));
    if (w->node->type == FileType::dir) return fail(PathError("read", name, errIsDir()));
    return w->node->data;
}

Status MemFiles::Symlink(const std::string& target, const std::string& name) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, false);
    auto bad = [&](Error e) { return fail(LinkError("symlink", target, name, std::move(e))); };
    auto w = t.walk(name, false);
    if (!w) return bad(w.error());
    if (w->node || !w->parent) return bad(errExist());
    auto n = st_->make(FileType::symlink, 0777);
    // Stored as given without being looked up, so the target may be missing; walk resolves it anew
    // each time the link is followed.
    n->data = target;
    w->parent->entries[w->name] = n;
    t.touch(w->parent);
    return {};
}

Result<std::string> MemFiles::Readlink(const std::string& name) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, false);
    auto w = t.walk(name, false);
    if (!w) return fail(PathError("readlink", name, w.error()));
    if (!w->node) return fail(PathError("readlink", name, errNoEnt()));
    if (w->node->type != FileType::symlink) return fail(PathError("readlink", name, errInval()));
    return w->node->data;
}

Status MemFiles::Chmod(const std::string& name, std::uint32_t perm) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, false);
    auto w = t.walk(name, true);
    if (!w) return fail(PathError("chmod", name, w.error()));
    if (!w->node) return fail(PathError("chmod", name, errNoEnt()));
    w->node->perm = perm & 07777;
    return {};
}

Status MemFiles::Lchown(const std::string& name, std::uint32_t, std::uint32_t) {
    // Nodes carry no owner, so there is nothing that could be changed.
    return fail(PathError("chown", name, Error(Errc::unsupported, "not supported")));
}

Status MemFiles::SyncDir(const std::string&) {
    return {};
}

bool MemFiles::CanWrite(const std::string& name) {
    std::lock_guard lk(st_->mu);
    Tree t(*st_, true);
    auto w = t.walk(name, true);
    // A path that cannot be resolved, or that leads to nothing, counts as not writable. Injected
    // failures are not consulted.
    return w && w->node && t.can(w->node, 2);
}

std::optional<std::uint32_t> MemFiles::UserId() {
    return std::nullopt;
}

} // namespace fendral
