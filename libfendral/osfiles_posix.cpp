/*
 * Carries out file and folder operations with Linux system calls and turns their errno into errors
 * that name the operation and the path. OSFiles works on names and refuses one holding a NUL byte
 * before it reaches the kernel; OpenFile hands back an OSFile that owns its descriptor. An OSFile
 * can be used until Close, after which its calls fail without touching the number, which the
 * system may have given to another file. State outside the objects is small: the two id tables,
 * read on first use, and a pipe per thread for look-ahead. Since errno is overwritten by the next
 * call, it is read or saved right after the call that failed.
 */
#include "libfendral/osfiles.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "libfendral/oserror.hpp"
#include "libfendral/platform.hpp"

namespace fendral {

namespace {

// The system calls take C strings, which end at the first NUL: "a\0b" would silently act on the
// file "a". Callers therefore test a name before using c_str() on it.
bool hasNul(const std::string& p) {
    return p.find('\0') != std::string::npos;
}

Time toTime(const struct timespec& ts) {
    return Time(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// The kernel wants tv_nsec between 0 and 999999999 even for times before 1970, but C++ division
// rounds towards zero and leaves a negative remainder. For -1 ns the division gives 0 s and -1 ns,
// which the correction turns into -1 s and 999999999 ns.
struct timespec toTimespec(Time t) {
    auto ns = t.time_since_epoch().count();
    struct timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// The type is one number within the mode and not a set of flags, so it is masked out and compared
// whole: the bits of a socket include those of a regular file.
FileType typeOf(mode_t m) {
    switch (m & S_IFMT) {
    case S_IFREG:
        return FileType::regular;
    case S_IFDIR:
        return FileType::dir;
    case S_IFLNK:
        return FileType::symlink;
    case S_IFIFO:
        return FileType::namedPipe;
    case S_IFSOCK:
        return FileType::socket;
    case S_IFBLK:
        return FileType::device;
    case S_IFCHR:
        return FileType::charDevice;
    default:
        return FileType::other;
    }
}

// The id to name table of /etc/passwd or /etc/group (name:password:id:...), read once. The
// files are read rather than asked of the C library, whose lookup a statically linked program
// cannot make safely.
std::unordered_map<std::uint32_t, std::string> idNames(const char* path) {
    std::unordered_map<std::uint32_t, std::string> names;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives an empty table, and the ids are then shown as numbers.
    if (fd < 0) return names;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like the end of the file and keeps what was read. The size is
        // tested before appending, so the text stops at 64 MiB plus at most one buffer.
        if (n <= 0 || text.size() > (std::size_t(64) << 20)) break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        // Without a newline nl is npos and substr takes all that is left, so a last line needs no
        // newline.
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        // a and b are the first two colons. In "root:x:0:0:" they are at 4 and 6 and the third is
        // at 8, so the id is the one character at 7. A line with fewer than two colons or with an
        // empty name is skipped.
        std::size_t a = line.find(':'), b = a == line.npos ? a : line.find(':', a + 1);
        if (b == line.npos || a == 0) continue;
        std::size_t c = line.find(':', b + 1);
        std::string_view id = line.substr(b + 1, c == line.npos ? line.npos : c - b - 1);
        std::uint64_t v = 0;
        // Ten digits are enough for 4294967295 and cannot overflow 64 bits; the 32-bit range is
        // tested after the loop. In a longer field v may wrap, but ok is already false then.
        bool ok = !id.empty() && id.size() <= 10;
        for (char d : id) {
            if (d < '0' || d > '9') ok = false;
            v = v * 10 + std::uint64_t(d - '0');
        }
        // The first entry of an id wins.
        if (ok && v <= 0xFFFFFFFFu) names.emplace(std::uint32_t(v), std::string(line.substr(0, a)));
    }
    return names;
}

// The names of user and group ids (the number where there is no name).
std::pair<std::string, std::string> ownerNames(std::uint32_t uid, std::uint32_t gid) {
    // Function statics are filled on the first call, by one thread while others wait, and are not
    // read again: a later change to the files goes unseen until the process restarts.
    static const auto users = idNames("/etc/passwd");
    static const auto groups = idNames("/etc/group");
    auto u = users.find(uid);
    auto g = groups.find(gid);
    return {u != users.end() ? u->second : std::to_string(uid),
            g != groups.end() ? g->second : std::to_string(gid)};
}

FileInfo toInfo(const struct stat& st, std::string name) {
    FileInfo fi;
    fi.name = std::move(name);
    fi.size = st.st_size;
    fi.mode.type = typeOf(st.st_mode);
    // The mask keeps the set-id and sticky bits along with the nine permission bits.
    fi.mode.perm = st.st_mode & 07777;
    fi.modTime = toTime(st.st_mtim);
    fi.accTime = toTime(st.st_atim);
    fi.dev = st.st_dev;
    fi.ino = st.st_ino;
    fi.nlink = st.st_nlink;
    fi.uid = st.st_uid;
    fi.gid = st.st_gid;
    // The function is stored and not its result, so filling in an info does not by itself read the
    // id tables.
    fi.ownerNamer = ownerNames;
    return fi;
}

// Runs f again while a signal interrupts it. f must report failure as -1 with the reason in errno;
// a call that returns its error number needs a loop of its own, as in Reserve.
template <class F> auto retry(F f) {
    for (;;) {
        auto r = f();
        if (r != -1 || errno != EINTR) return r;
    }
}

// A descriptor that another program left non-blocking (a shared terminal) is waited on, so
// that reads and writes behave as on a blocking one.
void awaitReady(int fd, short events) {
    // The timeout of -1 waits without limit. How the wait ended is not reported: the callers
    // repeat their read or write, which then gives the data, the end or the real error.
    struct pollfd p = {fd, events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// With follow the info describes what a link points to, without it the link itself. In both cases
// the name is the last part of the path asked for, not that of the link's target.
Result<FileInfo> statWith(const char* op, const std::string& name, bool follow) {
    if (hasNul(name)) return fail(PathError(op, name, invalidPathError()));
    struct stat st;
    int r = follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
    if (r != 0) return fail(PathError(op, name, lastSysError()));
    return toInfo(st, std::string(BaseName(name)));
}

} // namespace

// Takes an open descriptor as it is. With owned false the object only borrows it: neither Close
// nor the destructor closes it.
OSFile::OSFile(long long handle, std::string name, bool owned)
    : handle_(handle), name_(std::move(name)), owned_(owned) {}

// An error of this close is lost, so a caller who must know whether closing succeeded calls Close
// first.
OSFile::~OSFile() {
    if (owned_ && !closed_) ::close(int(handle_));
}

// Gives -1 once closed, so that a stale number is not used; WriteFrom refuses a source whose
// handle is negative.
long long OSFile::nativeHandle() const {
    return closed_ ? -1 : handle_;
}

void StopConsoleReadsOn(const std::atomic<bool>*) {}
void InterruptConsoleReads() {}

// May give fewer bytes than asked for. The end of the input is an error of its own, so a result of
// 0 comes only from an empty buffer.
Result<size_t> OSFile::Read(std::span<char> buf) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    // Must come before the read: reading zero bytes returns 0, which would be taken for the end of
    // the file.
    if (buf.empty()) return 0;
    ssize_t n;
    // A loop and not a single retry, since another process sharing the descriptor may take the
    // input between the wait and the read.
    while ((n = retry([&] { return ::read(int(handle_), buf.data(), buf.size()); })) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK))
        awaitReady(int(handle_), POLLIN);
    if (n < 0) return fail(PathError("read", name_, lastSysError()));
    if (n == 0) return fail(eofError());
    return size_t(n);
}

// Only the size of data is used: the position moves back and the file's own bytes are read again,
// so data must be the bytes read last. After four bytes are read, putting back two moves the
// position from 4 to 2.
Status OSFile::PutBack(std::string_view data) {
    if (closed_) return fail(Errc::unsupported, "cannot put input back");
    // A negative value means not asked yet; the answer is kept for later calls. The test stands
    // before the one for empty data, so an empty call tells whether putting back is possible.
    if (regular_ < 0) regular_ = HandleIsRegularFile(handle_);
    if (!regular_) return fail(Errc::unsupported, "cannot put input back");
    if (data.empty()) return {};
    if (::lseek(int(handle_), -off_t(data.size()), SEEK_CUR) < 0)
        return fail(PathError("seek", name_, lastSysError()));
    return {};
}

namespace {

// A pipe of this thread's own that a look-ahead copies a pipe's bytes into, to read them there;
// made anew in a forked child, which must not share its parent's.
std::atomic<unsigned> forks{0};

// made holds the value of forks at the time the pipe was created; a different value now means that
// this process is a forked child with its parent's pipe.
struct peekPipe {
    int fds[2] = {-1, -1};
    unsigned made = 0;
    ~peekPipe() { shut(); }
    void shut() {
        for (int& fd : fds)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    // Gives true with an empty pipe at hand, reusing the thread's pipe when it can. A pipe made
    // while forks was 0 meets 1 in a child, so the child closes its inherited descriptors, which
    // leaves the parent's open, and makes a new pair.
    bool ready() {
        static std::once_flag hook;
        // The handler is registered once per process and runs in the child only; a child inherits
        // it, so its own children are counted too.
        std::call_once(hook, [] { ::pthread_atfork(nullptr, nullptr, [] { ++forks; }); });
        if (fds[0] >= 0 && made == forks.load()) return true;
        shut();
        made = forks.load();
        // Non-blocking, so that reading the scratch pipe when it is empty fails and does not hang.
        return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
    }
};

} // namespace

// Copies bytes waiting in a pipe into buf and leaves them there for the next Read. A result of 0
// means nothing is waiting yet, the end error means there is nothing left and no writer, and
// unsupported tells the caller to do without looking ahead.
Result<size_t> OSFile::Peek(std::span<char> buf) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    // One pipe serves all the files this thread looks into, so each call must leave it empty or
    // shut it.
    thread_local peekPipe scratch;
    if (buf.empty() || peekable_ == 0 || !scratch.ready())
        return fail(Errc::unsupported, "cannot look ahead");
    // tee copies without taking; anything but a pipe gives EINVAL.
    ssize_t n =
        retry([&] { return ::tee(int(handle_), scratch.fds[1], buf.size(), SPLICE_F_NONBLOCK); });
    if (n < 0 && errno == EAGAIN) return 0;
    // Remembered, so that later calls on this file skip the system call. Other failures may pass
    // and are not remembered.
    if (n < 0 && errno == EINVAL) peekable_ = 0;
    if (n < 0) return fail(Errc::unsupported, "cannot look ahead");
    if (n == 0) return fail(eofError());
    size_t got = 0;
    // tee was given the size of buf as its limit, so the n bytes fit. They are all taken out here,
    // or they would come first in the next look-ahead.
    while (got < size_t(n)) {
        ssize_t r =
            retry([&] { return ::read(scratch.fds[0], buf.data() + got, size_t(n) - got); });
        if (r <= 0) {
            scratch.shut(); // whatever is left in it must not come before the next copy
            return fail(Errc::unsupported, "cannot look ahead");
        }
        got += size_t(r);
    }
    return got;
}

// Reads at offset and leaves the descriptor's position alone, so it can be mixed with Read and
// PutBack.
Result<size_t> OSFile::ReadAt(std::span<char> buf, std::int64_t offset) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    if (offset < 0) return fail(PathError("read", name_, sysError(EINVAL)));
    // As in Read, an empty buffer must not look like the end of the file.
    if (buf.empty()) return 0;
    ssize_t n = retry([&] { return ::pread(int(handle_), buf.data(), buf.size(), off_t(offset)); });
    if (n < 0) return fail(PathError("read", name_, lastSysError()));
    if (n == 0) return fail(eofError());
    return size_t(n);
}

Result<std::int64_t> OSFile::Size() {
    if (closed_) return fail(PathError("stat", name_, Error(Errc::closed, "file already closed")));
    struct stat st;
    if (::fstat(int(handle_), &st) != 0) return fail(PathError("stat", name_, lastSysError()));
    return std::int64_t(st.st_size);
}

// Goes on until all of data is written, so a success always gives data.size(). On an error some
// bytes may already be out, and their number is not reported.
Result<size_t> OSFile::Write(std::string_view data) {
    if (closed_) return fail(PathError("write", name_, Error(Errc::closed, "file already closed")));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            retry([&] { return ::write(int(handle_), data.data() + done, data.size() - done); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            awaitReady(int(handle_), POLLOUT);
            continue;
        }
        if (n < 0) return fail(PathError("write", name_, lastSysError()));
        done += size_t(n);
    }
    return done;
}

// Moves at most most bytes with one successful splice and returns how many; 0 means the source is
// at its end, so callers loop until then. The null offsets make both descriptors use and advance
// their own positions. Unsupported means nothing was moved by this call, and the caller can copy
// by Read and Write.
Result<size_t> OSFile::WriteFrom(Reader& from, size_t most) {
    long long in = from.nativeHandle();
    if (closed_ || in < 0) return fail(Errc::unsupported, "cannot move bytes between files");
    for (;;) {
        // The file's pages go into the pipe by reference; a descriptor that is not a pipe, or a
        // file system that cannot hand its pages over, refuses with EINVAL.
        ssize_t n =
            retry([&] { return ::splice(int(in), nullptr, int(handle_), nullptr, most, 0); });
        if (n >= 0) return size_t(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            awaitReady(int(handle_), POLLOUT);
            continue;
        }
        // A pipe without a reader is told apart from unsupported, since copying the bytes by other
        // means would fail the same way.
        if (errno == EPIPE) return fail(PathError("write", name_, lastSysError()));
        return fail(Errc::unsupported, "cannot move bytes between files");
    }
}

Status OSFile::Close() {
    // The exchange lets one caller through even when two threads close at once. The mark stays
    // when the close fails, so the destructor does not close the number a second time.
    if (closed_.exchange(true))
        return fail(PathError("close", name_, Error(Errc::closed, "file already closed")));
    // A close that fails with EINTR has still released the descriptor on Linux: never retry.
    if (owned_ && ::close(int(handle_)) != 0 && errno != EINTR)
        return fail(PathError("close", name_, lastSysError()));
    return {};
}

Status OSFile::Sync() {
    if (closed_) return fail(PathError("sync", name_, Error(Errc::closed, "file already closed")));
    if (retry([&] { return ::fsync(int(handle_)); }) != 0)
        return fail(PathError("sync", name_, lastSysError()));
    return {};
}

Status OSFile::Reserve(std::int64_t n) {
    if (closed_) return fail(PathError("write", name_, Error(Errc::closed, "file already closed")));
    // Zero bytes would be answered with EINVAL, which is taken below for a file system that cannot
    // reserve.
    if (n <= 0) return {};
    int r;
    // posix_fallocate returns its error number and does not set errno, so retry cannot be used.
    // Starting at 0, it makes the file at least n bytes long and keeps what is in it.
    while ((r = ::posix_fallocate(int(handle_), 0, off_t(n))) == EINTR) {
    }
    // These say that this kind of file or file system cannot reserve space, and the caller may go
    // on without it. Others, such as a full disk, are reported as the failed write they foretell.
    if (r == EOPNOTSUPP || r == EINVAL || r == ENODEV || r == ESPIPE)
        return fail(PathError("reserve", name_, Error(Errc::unsupported, sysError(r).text())));
    if (r != 0) return fail(PathError("write", name_, sysError(r)));
    return {};
}

// Cuts the file or extends it with zero bytes to n. The position does not move, even when it is
// now past the end.
Status OSFile::Truncate(std::int64_t n) {
    if (closed_)
        return fail(PathError("truncate", name_, Error(Errc::closed, "file already closed")));
    if (retry([&] { return ::ftruncate(int(handle_), off_t(n)); }) != 0)
        return fail(PathError("truncate", name_, lastSysError()));
    return {};
}

Result<std::shared_ptr<File>> OSFiles::OpenFile(const std::string& name, int flag,
                                                std::uint32_t perm) {
    if (hasNul(name)) return fail(PathError("open", name, invalidPathError()));
    // Close-on-exec is set in the open itself, so no other thread can start a program between
    // opening and marking. O_NOCTTY keeps a terminal opened by name from becoming the controlling
    // one.
    int f = O_CLOEXEC | O_NOCTTY;
    switch (flag & open::accmode) {
    case open::wronly:
        f |= O_WRONLY;
        break;
    case open::rdwr:
        f |= O_RDWR;
        break;
    // Whatever is neither wronly nor rdwr opens for reading.
    default:
        f |= O_RDONLY;
        break;
    }
    if (flag & open::append) f |= O_APPEND;
    if (flag & open::create) f |= O_CREAT;
    if (flag & open::excl) f |= O_EXCL;
    if (flag & open::trunc) f |= O_TRUNC;
    if (flag & open::nofollow) f |= O_NOFOLLOW;
    // The permission bits count only when the file is created, and the kernel takes the umask from
    // them.
    int fd = retry([&] { return ::open(name.c_str(), f, mode_t(perm & 07777)); });
    if (fd < 0) return fail(PathError("open", name, lastSysError()));
    return std::shared_ptr<File>(std::make_shared<OSFile>(fd, name, true));
}

// A bare descriptor has no path, so the name is empty and the error carries none; the caller adds
// what it knows.
Result<FileInfo> HandleInfo(long long handle) {
    struct stat st;
    if (::fstat(int(handle), &st) != 0) return fail(lastSysError());
    return toInfo(st, "");
}

Result<FileInfo> OSFiles::Stat(const std::string& name) {
    return statWith("stat", name, true);
}

Result<FileInfo> OSFiles::Lstat(const std::string& name) {
    return statWith("lstat", name, false);
}

namespace {

// Lists the folder name, passing each entry but "." and ".." to add(fd, name of the entry) with fd
// the open folder; an error from add ends the listing with it.
template <class Add> Status eachDirEntry(const std::string& name, Add&& add) {
    if (hasNul(name)) return fail(PathError("open", name, invalidPathError()));
    // opendir opens and checks in two calls; open and fdopendir would take four.
    DIR* d;
    do d = ::opendir(name.c_str());
    while (!d && errno == EINTR);
    if (!d) return fail(PathError("open", name, lastSysError()));
    // The descriptor belongs to d and goes with closedir, so add must neither close it nor keep
    // it.
    const int fd = ::dirfd(d);
    Status result;
    for (;;) {
        // readdir gives null both at the end and on failure, and only errno tells which. It is
        // cleared on each round because add may have left a value in it.
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (!de) {
            if (errno != 0) result = fail(PathError("readdirent", name, lastSysError()));
            break;
        }
        const char* n = de->d_name;
        // Only the two exact names are skipped: ".h" fails the test at its second character and
        // "..." at its third.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        if (auto r = add(fd, *de); !r) {
            result = r;
            break;
        }
    }
    ::closedir(d);
    return result;
}

// lstat of the entry n of the open folder fd; false when it was removed while listing.
Result<bool> lstatEntry(int fd, const std::string& dir, const char* n, struct stat& st) {
    // Looked up from the open folder, so it finds the entry even if the folder itself is renamed
    // meanwhile. st is filled only when the result is true.
    if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(PathError("lstat", dir + "/" + n, lastSysError()));
}

} // namespace

namespace {

// Sorts a listing by name, bytewise. A name's first eight bytes as one number decide most
// comparisons, and each entry moves once, so a large folder costs little more than its reading.
template <class E> void sortByName(std::vector<E>& v) {
    // Sorted in place of the entries: a small key and the entry's index in v. The index has 32
    // bits, so a listing must stay below 2^32 entries.
    struct keyed {
        std::uint64_t prefix;
        std::uint32_t i;
    };
    std::vector<keyed> k(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // The first character goes into the highest byte, so comparing numbers compares bytes in
        // order: "ab" becomes 0x6162000000000000. Missing characters count as 0, which no file
        // name contains, so "a" sorts before "a b".
        std::uint64_t p = 0;
        const std::string& n = v[i].name;
        for (size_t j = 0; j < 8; ++j)
            p = p << 8 | (j < n.size() ? static_cast<unsigned char>(n[j]) : 0u);
        k[i] = {p, static_cast<std::uint32_t>(i)};
    }
    // Names that share their first eight bytes, such as "longname1" and "longname2", are compared
    // in full. The names are read through v, so nothing may be moved out of it before the sort is
    // done.
    std::sort(k.begin(), k.end(), [&](const keyed& a, const keyed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return v[a.i].name < v[b.i].name;
    });
    std::vector<E> out;
    out.reserve(v.size());
    for (const keyed& e : k) out.push_back(std::move(v[e.i]));
    v = std::move(out);
}

} // namespace

Result<std::vector<DirEntry>> OSFiles::ReadDir(const std::string& name) {
    std::vector<DirEntry> out;
    auto listed = eachDirEntry(name, [&](int fd, const struct dirent& de) -> Status {
        struct stat st;
        auto there = lstatEntry(fd, name, de.d_name, st);
        if (!there) return std::unexpected(there.error());
        // An entry removed since it was read is left out; it does not fail the whole listing.
        if (!*there) return {};
        DirEntry e;
        e.name = de.d_name;
        e.info = toInfo(st, e.name);
        e.type = e.info.mode.type;
        out.push_back(std::move(e));
        return {};
    });
    // After an error the entries gathered so far are dropped: a caller gets the full listing or
    // none.
    if (!listed) return std::unexpected(listed.error());
    sortByName(out);
    return out;
}

Result<std::vector<DirName>> OSFiles::ReadDirNames(const std::string& name) {
    std::vector<DirName> out;
    auto listed = eachDirEntry(name, [&](int fd, const struct dirent& de) -> Status {
        const char* n = de.d_name;
        FileType t;
        // The type usually comes with the entry, which saves the call per entry that ReadDir
        // makes.
        switch (de.d_type) {
        case DT_REG:
            t = FileType::regular;
            break;
        case DT_DIR:
            t = FileType::dir;
            break;
        case DT_LNK:
            t = FileType::symlink;
            break;
        case DT_FIFO:
            t = FileType::namedPipe;
            break;
        case DT_SOCK:
            t = FileType::socket;
            break;
        case DT_BLK:
            t = FileType::device;
            break;
        case DT_CHR:
            t = FileType::charDevice;
            break;
        // Some file systems leave the type unknown; only then is the entry looked up, with the
        // same rule for one that has vanished.
        default: {
            struct stat st;
            auto there = lstatEntry(fd, name, n, st);
            if (!there) return std::unexpected(there.error());
            if (!*there) return {};
            t = typeOf(st.st_mode);
        }
        }
        out.push_back(DirName{n, t});
        return {};
    });
    if (!listed) return std::unexpected(listed.error());
    sortByName(out);
    return out;
}

// Makes one level only: a missing parent is an error, and so is a name that exists already. The
// umask applies to perm.
Status OSFiles::Mkdir(const std::string& name, std::uint32_t perm) {
    if (hasNul(name)) return fail(PathError("mkdir", name, invalidPathError()));
    if (::mkdir(name.c_str(), mode_t(perm & 07777)) != 0)
        return fail(PathError("mkdir", name, lastSysError()));
    return {};
}

Status OSFiles::Mkfifo(const std::string& name, std::uint32_t perm) {
    if (hasNul(name)) return fail(PathError("mkfifo", name, invalidPathError()));
    if (::mkfifo(name.c_str(), mode_t(perm & 07777)) != 0)
        return fail(PathError("mkfifo", name, lastSysError()));
    return {};
}

// Tries the name as a file and then as an empty folder, so no lookup is needed first. A link is
// removed itself, not its target.
Status OSFiles::Remove(const std::string& name) {
    if (hasNul(name)) return fail(PathError("remove", name, invalidPathError()));
    if (::unlink(name.c_str()) == 0) return {};
    // Saved because rmdir overwrites errno. For a folder with entries unlink fails for its being a
    // folder, rmdir for its not being empty, and the second is reported.
    int e = errno;
    if (::rmdir(name.c_str()) == 0) return {};
    // Both failed: the folder's reason counts unless the name was no folder at all.
    if (errno != ENOTDIR) e = errno;
    return fail(PathError("remove", name, sysError(e)));
}

namespace {

// Folders this deep and deeper are worked on by full path, so a deep tree holds no more than
// this many descriptors open.
constexpr int maxOpenDepth = 32;

// Empties the folder open as fd (which it closes), whose path is full. Entries are removed
// relative to the open folder; their types come from the listing.
Status clearFolder(int fd, const std::string& full, int depth,
                   const std::function<Status()>& check) {
    // From here on closedir closes fd too. Only when fdopendir fails is fd still to be closed by
    // itself, after the error is taken.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        Error e = lastSysError();
        ::close(fd);
        return fail(PathError("open", full, e));
    }
    struct entry {
        std::string name;
        bool dir;
    };
    // The whole listing is read before anything is removed: removing entries while reading could
    // make readdir miss some, and deep levels can close the folder before going down.
    std::vector<entry> ents;
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (!de) {
            if (errno != 0) {
                Error e = lastSysError();
                ::closedir(d);
                return fail(PathError("readdirent", full, e));
            }
            break;
        }
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        bool dir = de->d_type == DT_DIR;
        if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            // When this lookup fails the entry is treated as a file, and the removal below finds
            // out what it is.
            dir = ::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        ents.push_back({n, dir});
    }
    // Depths 0 to 31 keep their folder open while its subfolders are emptied. From 32 on it is
    // closed here, and entries are named by full path from the current directory.
    const bool relative = depth < maxOpenDepth;
    if (!relative) ::closedir(d);
    const int base = relative ? ::dirfd(d) : AT_FDCWD;
    Status result;
    std::string child = full + "/";
    const size_t childBase = child.size();
    for (auto& e : ents) {
        // Asked before each entry at every level, so a long removal can be stopped. What has been
        // removed by then stays removed.
        if (auto c = check(); !c) {
            result = c;
            break;
        }
        // One buffer serves all entries: it is cut back to the folder and its slash, then the next
        // name is added.
        child.resize(childBase);
        child += e.name;
        const char* at = relative ? e.name.c_str() : child.c_str();
        if (!e.dir) {
            // An entry that is already gone is what was wanted, so ENOENT counts as success here
            // and below.
            if (::unlinkat(base, at, 0) == 0 || errno == ENOENT) continue;
            // Linux answers EISDIR when asked to unlink a folder, POSIX names EPERM; either may
            // mean a folder, so both go on to the open below.
            if (errno != EISDIR && errno != EPERM) {
                result = fail(PathError("remove", child, lastSysError()));
                break;
            }
            // A folder after all (its type changed since the listing): emptied below.
        }
        // Opened without following links, so an entry that has become a link is not emptied
        // through it.
        int sub = retry(
            [&] { return ::openat(base, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (sub < 0) {
            // Saved because the unlinkat below may change errno before the error is reported.
            int err = errno;
            // No folder any more (a link, or gone): removed as what it is now.
            if (err == ENOENT) continue;
            if ((err == ENOTDIR || err == ELOOP) &&
                (::unlinkat(base, at, 0) == 0 || errno == ENOENT))
                continue;
            result = fail(PathError("open", child, sysError(err)));
            break;
        }
        // sub is closed by the call whatever its result, so it must not be used or closed
        // afterwards.
        if (auto r = clearFolder(sub, child, depth + 1, check); !r) {
            result = r;
            break;
        }
        if (::unlinkat(base, at, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            result = fail(PathError("remove", child, lastSysError()));
            break;
        }
    }
    if (relative) ::closedir(d);
    return result;
}

} // namespace

// Removes name with all that is in it, or just name if it is a file or a link. check can end the
// work between entries with its own error. On any error the tree may be partly emptied. A missing
// name is an error, unlike an entry that vanishes inside the tree.
Status OSFiles::RemoveTree(const std::string& name, const std::function<Status()>& check) {
    if (hasNul(name)) return fail(PathError("remove", name, invalidPathError()));
    int fd = retry(
        [&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        // Not a folder: removed as a file.
        if (errno == ENOTDIR || errno == ELOOP) return Remove(name);
        return fail(PathError("open", name, lastSysError()));
    }
    if (auto r = clearFolder(fd, name, 0, check); !r) return r;
    if (::rmdir(name.c_str()) != 0) return fail(PathError("remove", name, lastSysError()));
    return {};
}

// An existing file at newname is replaced in one step, so others see the old or the new one. Both
// names must be on the same file system.
Status OSFiles::Rename(const std::string& oldname, const std::string& newname) {
    if (hasNul(oldname) || hasNul(newname))
        return fail(LinkError("rename", oldname, newname, invalidPathError()));
    if (::rename(oldname.c_str(), newname.c_str()) != 0)
        return fail(LinkError("rename", oldname, newname, lastSysError()));
    return {};
}

Status OSFiles::Chtimes(const std::string& name, Time atime, Time mtime) {
    if (hasNul(name)) return fail(PathError("chtimes", name, invalidPathError()));
    // The call expects the access time first. Its flags of 0 make it follow a link to its target.
    struct timespec ts[2] = {toTimespec(atime), toTimespec(mtime)};
    if (::utimensat(AT_FDCWD, name.c_str(), ts, 0) != 0)
        return fail(PathError("chtimes", name, lastSysError()));
    return {};
}

Result<std::string> OSFiles::Readlink(const std::string& name) {
    if (hasNul(name)) return fail(PathError("readlink", name, invalidPathError()));
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(name.c_str(), buf.data(), buf.size());
        if (n < 0) return fail(PathError("readlink", name, lastSysError()));
        // readlink neither ends the text with a NUL nor says that it cut it, so a full buffer may
        // be incomplete. A target of 256 bytes fills the first buffer and is read again with 512.
        if (size_t(n) < buf.size()) {
            buf.resize(size_t(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

Result<std::string> OSFiles::FinalPath(const std::string& name) {
    if (hasNul(name)) return fail(PathError("open", name, invalidPathError()));
    // With a null buffer realpath allocates the result with malloc, so it must go back through
    // free, also if making the string throws.
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(name.c_str(), nullptr), &std::free);
    if (!p) return fail(PathError("open", name, lastSysError()));
    return std::string(p.get());
}

// Changes a link itself, not its target. An id of 0xFFFFFFFF leaves that owner or group as it is.
Status OSFiles::Lchown(const std::string& name, std::uint32_t uid, std::uint32_t gid) {
    if (hasNul(name)) return fail(PathError("chown", name, invalidPathError()));
    if (::lchown(name.c_str(), uid_t(uid), gid_t(gid)) != 0)
        return fail(PathError("chown", name, lastSysError()));
    return {};
}

Status OSFiles::Chmod(const std::string& name, std::uint32_t perm) {
    if (hasNul(name)) return fail(PathError("chmod", name, invalidPathError()));
    if (::chmod(name.c_str(), mode_t(perm & 07777)) != 0)
        return fail(PathError("chmod", name, lastSysError()));
    return {};
}

// target is stored as given and need not exist; a relative one is later resolved from the folder
// of the link.
Status OSFiles::Symlink(const std::string& target, const std::string& name) {
    if (hasNul(name) || hasNul(target))
        return fail(LinkError("symlink", target, name, invalidPathError()));
    if (::symlink(target.c_str(), name.c_str()) != 0)
        return fail(LinkError("symlink", target, name, lastSysError()));
    return {};
}

// Makes changes to the folder's entries, such as a rename, last through a crash; syncing a file
// alone does not cover its name.
Status OSFiles::SyncDir(const std::string& name) {
    if (hasNul(name)) return fail(PathError("sync", name, invalidPathError()));
    int fd = retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return fail(PathError("sync", name, lastSysError()));
    int r = retry([&] { return ::fsync(fd); });
    // Taken before the close, which could change errno.
    Error e = r != 0 ? lastSysError() : Error();
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has still happened.
    if (r != 0 && e.status != EINVAL && e.status != EROFS) return fail(PathError("sync", name, e));
    return {};
}

// Asks with the effective ids, which opening uses too, where plain access would take the real
// ones. A missing name gives false. The answer can be outdated by the time of the write.
bool OSFiles::CanWrite(const std::string& name) {
    return !hasNul(name) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<std::uint32_t> OSFiles::UserId() {
    return std::uint32_t(::geteuid());
}

// A rename keeps all that a save must keep here.
Status OSFiles::Replace(const std::string& replacement, const std::string&) {
    // Refuses without touching either file.
    return fail(PathError("replace", replacement, Error(Errc::unsupported, "not supported")));
}

} // namespace fendral
