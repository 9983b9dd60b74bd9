/*
 * Carries out file handles and file-system operations through Win32 calls, with results and modes
 * shaped like POSIX ones. A name usually passes through HostPath and win::widePath before it
 * reaches the system, and a failed call comes back as a PathError or LinkError naming the
 * operation. File information comes either from an open handle or from folder find data, and both
 * routes meet in setMode, which turns attributes into a type and permissions. Console reads
 * register in one shared set, through which an interrupt from another thread can end them;
 * StopConsoleReadsOn supplies the flag which that set checks.
 */
#include "libfendral/osfiles.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "libfendral/longpath.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/win.hpp"

namespace fendral {

namespace win {

// Short paths are returned as converted. From longPathFrom units on, the path is made absolute
// first and then given its long form. When the system cannot make it absolute, the plain wide path
// is returned, so the caller's own file call gets to report what is wrong.
Result<std::wstring> widePath(std::string_view hostPath) {
    auto w = wide(hostPath);
    if (!w || w->size() < longPathFrom) return w;
    DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    // The first call counts the terminating NUL, this one does not: for a full path of 300 units n
    // is 301 and got is 300. A result of n or more means the full path grew between the two calls,
    // so the buffer does not hold it.
    DWORD got = GetFullPathNameW(w->c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    std::u16string lp =
        longPathForm(std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), got));
    return std::wstring(lp.begin(), lp.end());
}

void quietErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        // SetErrorMode returns the previous mode, so setting 0 first is how the old bits are
        // learned; they are kept and one is added. The mode holds for the whole process, hence the
        // once_flag.
        UINT old = SetErrorMode(0);
        SetErrorMode(old | SEM_FAILCRITICALERRORS);
    });
}

// Opens hostPath, while name is used for errors and as the name of the resulting file. The
// POSIX-like flags are translated in three steps: access rights, then what to do about an existing
// or absent file, then attributes.
Result<std::shared_ptr<File>> openFile(const std::string& hostPath, const std::string& name,
                                       int flag, std::uint32_t perm) {
    auto w = widePath(hostPath);
    if (!w) return fail(PathError("open", name, w.error()));
    DWORD access = 0;
    switch (flag & open::accmode) {
    case open::wronly:
        access = GENERIC_WRITE;
        break;
    case open::rdwr:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        access = GENERIC_READ;
        break;
    }
    // FILE_APPEND_DATA without the general write right makes the system put each write at the end
    // of the file, so wronly with append ends up with that right alone. Truncation is left out
    // because TRUNCATE_EXISTING demands GENERIC_WRITE.
    if ((flag & open::append) && !(flag & open::trunc)) {
        access &= ~DWORD(GENERIC_WRITE);
        access |= FILE_APPEND_DATA;
    }
    // The order of the tests matters: create with excl wins over trunc, since a file that must be
    // new is empty anyway. Without create, excl has no effect, and trunc fails on an absent file.
    bool create = flag & open::create, excl = flag & open::excl, trunc = flag & open::trunc;
    DWORD disp = OPEN_EXISTING;
    if (create && excl)
        disp = CREATE_NEW;
    else if (create && trunc)
        disp = CREATE_ALWAYS;
    else if (create)
        disp = OPEN_ALWAYS;
    else if (trunc)
        disp = TRUNCATE_EXISTING;
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    // Of perm only the owner's write bit counts: 0444 creates a read-only file, 0644 a normal one.
    // The attribute does not bind the handle that creates the file, which can still write.
    if (create && !(perm & 0200)) attrs = FILE_ATTRIBUTE_READONLY;
    // The link itself, never its target.
    if (flag & open::nofollow) attrs |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Backup semantics lets a folder be opened read-only, as on POSIX. The handle is not
    // inheritable: children get only the handles their start hands them.
    HANDLE h =
        CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disp, attrs | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(PathError("open", name, lastSysError()));
    // The new object owns the handle: Close or the destructor gives it back to the system.
    return std::shared_ptr<File>(std::make_shared<OSFile>(
        static_cast<long long>(reinterpret_cast<intptr_t>(h)), name, true));
}

} // namespace win

namespace {

using win::Handle;

HANDLE asHandle(long long v) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v));
}

constexpr long long epochDiff = 116444736000000000LL; // 1601 to 1970 in 100 ns units

// Joins the two halves into a count of 100 ns units since 1601, shifts it to 1970 and scales to
// nanoseconds. A count of epochDiff + 10,000,000 becomes 1,000,000,000 ns, one second after the
// epoch.
Time fromFiletime(FILETIME ft) {
    long long t = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return Time(std::chrono::nanoseconds((t - epochDiff) * 100));
}

// The way back from fromFiletime. The division drops what is finer than 100 ns: 250 ns after the
// epoch becomes epochDiff + 2.
FILETIME toFiletime(Time t) {
    long long v = t.time_since_epoch().count() / 100 + epochDiff;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v & 0xFFFFFFFF);
    ft.dwHighDateTime = DWORD(static_cast<unsigned long long>(v) >> 32);
    return ft;
}

// Permissions are built from the read-only attribute alone: files get 0444 or 0666, folders 0555
// or 0777. For a plain file the type is left as the caller's fresh FileInfo has it.
void setMode(FileInfo& fi, DWORD attrs, DWORD reparseTag) {
    fi.mode.perm = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        fi.mode.type = FileType::dir;
        fi.mode.perm |= 0111;
    }
    // This must come after the folder test, because a junction or a link to a folder carries the
    // directory attribute too and has to end as a symlink. Reparse points with other tags stay the
    // file or folder they look like.
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
        fi.mode.type = FileType::symlink;
        fi.mode.perm = 0777;
    }
}

FileInfo fromFindData(const WIN32_FIND_DATAW& fd, std::string name) {
    FileInfo fi;
    fi.name = std::move(name);
    fi.size = (static_cast<std::int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    fi.modTime = fromFiletime(fd.ftLastWriteTime);
    fi.accTime = fromFiletime(fd.ftLastAccessTime);
    // Find data has no link count, volume or file index, so one link is assumed and dev and ino
    // keep their defaults. Callers that compare file identity need infoOfHandle's result.
    fi.nlink = 1;
    // For an entry with the reparse attribute, dwReserved0 holds the reparse tag.
    setMode(fi, fd.dwFileAttributes, fd.dwReserved0);
    // Reads the type setMode has just set, so it has to follow it. Folders report size 0 here and
    // in infoOfHandle, whichever way the information was obtained.
    if (fi.mode.isDir()) fi.size = 0;
    return fi;
}

Result<FileInfo> infoOfHandle(HANDLE h, std::string name, bool follow);

// Information of an existing Windows path, following a final link or not.
Result<FileInfo> statHost(const std::wstring& w, std::string name, bool follow) {
    // CreateFileW opens a folder only with backup semantics. The reparse flag makes it open a
    // final link itself instead of what the link leads to.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr));
    if (!h.valid()) {
        // Taken at once, before another call can change the last error. It is also the error
        // reported if the directory lookup below fails as well.
        Error e = lastSysError();
        if (e.status != ERROR_SHARING_VIOLATION) return fail(e);
        // A file held open exclusively (a page file) still has its directory entry.
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(w.c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return fail(e);
        FindClose(f);
        return fromFindData(fd, std::move(name));
    }
    return infoOfHandle(h.h, std::move(name), follow);
}

Result<FileInfo> infoOfHandle(HANDLE h, std::string name, bool follow) {
    FileInfo fi;
    fi.name = std::move(name);
    DWORD ft = GetFileType(h);
    // Devices and pipes have no size, times or index to ask for, so they return early with just a
    // name, a type and a mode.
    if (ft == FILE_TYPE_CHAR) {
        fi.mode.type = FileType::charDevice;
        fi.mode.perm = 0666;
        return fi;
    }
    if (ft == FILE_TYPE_PIPE) {
        fi.mode.type = FileType::namedPipe;
        fi.mode.perm = 0666;
        return fi;
    }
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(h, &bi)) return fail(lastSysError());
    // The tag stays 0 when it cannot be read, and setMode then describes the entry as an ordinary
    // file or folder.
    DWORD tag = 0;
    if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO ti;
        if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti))
            tag = ti.ReparseTag;
    }
    fi.size = (static_cast<std::int64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
    fi.modTime = fromFiletime(bi.ftLastWriteTime);
    fi.accTime = fromFiletime(bi.ftLastAccessTime);
    fi.dev = bi.dwVolumeSerialNumber;
    // Together with dev this identifies the file on this machine: two names with the same pair are
    // hard links to one file.
    fi.ino = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    fi.nlink = bi.nNumberOfLinks;
    // A caller that follows links wants the target described, so the tag is withheld and setMode
    // cannot report a symlink.
    setMode(fi, bi.dwFileAttributes, follow ? 0 : tag);
    if (fi.mode.isDir()) fi.size = 0;
    return fi;
}

// "/" stands above the drive letters and matches no Windows folder, so its information is made up:
// a folder that can be listed but not written. ReadDir answers the same name with the drives.
FileInfo rootInfo() {
    FileInfo fi;
    fi.name = "/";
    fi.mode.type = FileType::dir;
    fi.mode.perm = 0555;
    return fi;
}

bool isRoot(const std::string& name) {
    return CleanPath(name) == "/";
}

// Shared by Stat and Lstat, which differ in op and follow. The root is answered before any path
// conversion, as there is no host path to look up.
Result<FileInfo> statOp(const char* op, const std::string& name, bool follow) {
    if (isRoot(name)) return rootInfo();
    auto w = win::widePath(HostPath(name));
    if (!w) return fail(PathError(op, name, w.error()));
    auto r = statHost(*w, std::string(BaseName(name)), follow);
    if (!r) return fail(PathError(op, HostPath(name), r.error()));
    return r;
}

std::vector<DirEntry> drives() {
    // Must come before the drives are probed: otherwise a drive without a medium could raise a
    // system dialog and hold the listing up.
    win::quietErrors();
    std::vector<DirEntry> out;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for a, bit 1 for b and so on: a mask of 12 (bits 2 and 3) lists c and d.
        if (!(mask & (DWORD(1) << i))) continue;
        std::string letter(1, char('a' + i));
        // The trailing backslash matters: "c:" alone means the current folder on that drive, not
        // its root.
        std::wstring root = {wchar_t(L'a' + i), L':', L'\\'};
        auto fi = statHost(root, letter, true);
        if (!fi) continue; // no medium, or not reachable
        DirEntry e;
        e.name = letter;
        e.type = FileType::dir;
        e.info = std::move(*fi);
        // Keeps the type inside info equal to the entry's own, whatever the root's attributes
        // said.
        e.info.mode.type = FileType::dir;
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

namespace {

Error interruptedRead() {
    return Error(Errc::interrupted, "interrupted");
}

// The console reads under way, each by its handle. An interrupt ends those still waiting a
// moment later (the console's own Ctrl+C has ended them by then) by typing an Enter into their
// console: the line read ends with what was typed, which the reader drops.
class consoleReadSet {
  public:
    // Registers a read; nothing when the interrupt flag is set already.
    std::optional<std::uint64_t> begin(HANDLE h) {
        std::lock_guard lk(mu_);
        // Checked under the lock that interrupt() takes. If the flag is set before interrupt() is
        // called, a read either sees the flag here or is already in reads_ when the interrupt
        // looks, so none slips between.
        if (flag_ && flag_->load()) return std::nullopt;
        reads_.push_back(h);
        // The caller keeps this count and hands it back to end(), which compares it with the count
        // at that time.
        return interrupts_;
    }
    // Ends a read; true when an interrupt came since it began.
    bool end(HANDLE h, std::uint64_t seen) {
        {
            std::lock_guard lk(mu_);
            // Removes a single entry, so another read on the same handle stays registered. The
            // handle must be in the list: each end() has to pair with a begin() that returned a
            // count.
            reads_.erase(std::find(reads_.begin(), reads_.end(), h));
        }
        // Wakes interrupt(), which may be waiting for the list to become empty.
        cv_.notify_all();
        std::lock_guard lk(mu_);
        return interrupts_ != seen;
    }
    // Polls every 10 ms until the flag is set or the bound has passed, and returns at once when
    // there is no flag. The lock covers just the copying of the pointer, so other reads and
    // interrupts are not held up meanwhile.
    void awaitFlag(std::chrono::milliseconds bound) {
        const std::atomic<bool>* flag;
        {
            std::lock_guard lk(mu_);
            flag = flag_;
        }
        auto until = std::chrono::steady_clock::now() + bound;
        while (flag && !flag->load() && std::chrono::steady_clock::now() < until) Sleep(10);
    }
    void stopOn(const std::atomic<bool>* flag) {
        std::lock_guard lk(mu_);
        flag_ = flag;
    }
    void interrupt() {
        std::unique_lock lk(mu_);
        // Counted before looking at the reads, so a read that finishes by itself during the wait
        // below still learns from end() that it was interrupted.
        ++interrupts_;
        if (reads_.empty()) return;
        const std::uint64_t now = interrupts_;
        // The wait releases the lock, which lets end() take reads off the list. It stops early
        // once the list is empty or a newer interrupt has arrived.
        cv_.wait_for(lk, std::chrono::milliseconds(100),
                     [&] { return reads_.empty() || interrupts_ != now; });
        // One Enter per console handle is enough, so duplicates go: A, B, A becomes A, B. The lock
        // is held from here to the end, so none of these reads can leave through end() before its
        // Enter has been typed.
        std::vector<HANDLE> waiting = reads_;
        std::sort(waiting.begin(), waiting.end());
        waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
        for (HANDLE h : waiting) {
            INPUT_RECORD r[2] = {};
            for (int d = 0; d < 2; ++d) {
                r[d].EventType = KEY_EVENT;
                auto& k = r[d].Event.KeyEvent;
                // The first record is the key going down, the second the key coming up, as a real
                // key press would give.
                k.bKeyDown = d == 0;
                k.wRepeatCount = 1;
                k.wVirtualKeyCode = VK_RETURN;
                k.wVirtualScanCode = WORD(MapVirtualKeyW(VK_RETURN, 0 /* MAPVK_VK_TO_VSC */));
                k.uChar.UnicodeChar = L'\r';
            }
            DWORD put = 0;
            (void)WriteConsoleInputW(h, r, 2, &put);
        }
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    // One entry per read under way, so a handle appears twice when two reads share it.
    std::vector<HANDLE> reads_;
    std::uint64_t interrupts_ = 0;
    // Borrowed, and may be null. The flag must stay alive for as long as it is set here and reads
    // may run.
    const std::atomic<bool>* flag_ = nullptr;
};

// One set for the whole process, because an interrupt does not know which OSFile objects are
// reading.
consoleReadSet consoleReads;

} // namespace

// Keeps the pointer itself, so the flag has to outlive its use; null turns the check off.
void StopConsoleReadsOn(const std::atomic<bool>* flag) {
    consoleReads.stopOn(flag);
}

// Can block for about 100 ms while reads are under way, as they first get time to end by
// themselves.
void InterruptConsoleReads() {
    consoleReads.interrupt();
}

// With owned false the handle is borrowed: Close then only marks this object closed and leaves the
// handle open.
OSFile::OSFile(long long handle, std::string name, bool owned)
    : handle_(handle), name_(std::move(name)), owned_(owned) {}

OSFile::~OSFile() {
    if (owned_ && !closed_) CloseHandle(asHandle(handle_));
}

Result<size_t> OSFile::WriteFrom(Reader&, size_t) {
    return fail(Errc::unsupported, "cannot move bytes between files");
}

// Gives -1 after Close, because Windows may reuse the old value for an unrelated object.
long long OSFile::nativeHandle() const {
    return closed_ ? -1 : handle_;
}

bool OSFile::isConsole() {
    // A negative value means not asked yet; the answer is then kept as 0 or 1. GetConsoleMode
    // succeeds only for console handles, which is what makes it a test.
    if (console_ < 0) {
        DWORD mode = 0;
        console_ = GetConsoleMode(asHandle(handle_), &mode) ? 1 : 0;
    }
    return console_ == 1;
}

Result<size_t> OSFile::Read(std::span<char> buf) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    // An empty buffer must return here: further down, zero bytes read means the end of the file.
    if (buf.empty()) return 0;
    if (isConsole()) {
        return consoleIn_.Read(buf, [this](std::span<char16_t> units) -> Result<size_t> {
            HANDLE h = asHandle(handle_);
            auto seen = consoleReads.begin(h);
            if (!seen) return fail(interruptedRead());
            DWORD got = 0;
            BOOL ok = ReadConsoleW(h, units.data(), DWORD(units.size()), &got, nullptr);
            // Taken before anything else can set it; a read that succeeds may leave it set too.
            DWORD e = GetLastError();
            // Asked before the read's own result is looked at. Even a successful read is discarded
            // after an interrupt, since its line may have been ended by the typed Enter and not by
            // the user.
            if (consoleReads.end(h, *seen)) return fail(interruptedRead());
            // The console's own Ctrl+C ends its read with nothing read, while the interrupt's
            // handler runs on a thread of its own: the flag is set a moment later.
            if ((!ok || got == 0) && e == ERROR_OPERATION_ABORTED) {
                consoleReads.awaitFlag(std::chrono::milliseconds(500));
                return fail(interruptedRead());
            }
            if (!ok) return fail(PathError("read", name_, sysError(int(e))));
            return size_t(got);
        });
    }
    // ReadFile takes a 32-bit count, and a plain cast would turn a 4 GiB buffer into a request for
    // 0 bytes. Larger buffers are filled in part, and the caller reads again for more.
    DWORD want = DWORD(std::min<size_t>(buf.size(), 1u << 30)), got = 0;
    if (!ReadFile(asHandle(handle_), buf.data(), want, &got, nullptr)) {
        DWORD e = GetLastError();
        // The writer of a pipe has gone: that is the end of the input.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return fail(eofError());
        return fail(PathError("read", name_, sysError(int(e))));
    }
    if (got == 0) return fail(eofError());
    return size_t(got);
}

Result<size_t> OSFile::ReadAt(std::span<char> buf, std::int64_t offset) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    if (offset < 0) return fail(PathError("read", name_, sysError(ERROR_NEGATIVE_SEEK)));
    if (buf.empty()) return 0;
    DWORD want = DWORD(std::min<size_t>(buf.size(), 1u << 30)), got = 0;
    // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. On a
    // synchronous handle, such as openFile makes, the file pointer moves as well, so a following
    // Read goes on after these bytes.
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    if (!ReadFile(asHandle(handle_), buf.data(), want, &got, &at)) {
        DWORD e = GetLastError();
        // With an explicit offset, reading at or past the end fails with this code instead of
        // succeeding with 0 bytes; both mean the end.
        if (e == ERROR_HANDLE_EOF) return fail(eofError());
        return fail(PathError("read", name_, sysError(int(e))));
    }
    if (got == 0) return fail(eofError());
    return size_t(got);
}

// Nothing is written: only the length of data counts, and the file pointer goes back by it. At
// position 20, putting back 5 bytes leads to 15. The data must therefore be the bytes last read,
// and stepping back past the start fails.
Status OSFile::PutBack(std::string_view data) {
    if (closed_ || !HandleIsRegularFile(handle_))
        return fail(Errc::unsupported, "cannot put input back");
    if (data.empty()) return {};
    LARGE_INTEGER by;
    by.QuadPart = -static_cast<LONGLONG>(data.size());
    if (!SetFilePointerEx(asHandle(handle_), by, nullptr, FILE_CURRENT))
        return fail(PathError("seek", name_, lastSysError()));
    return {};
}

Result<size_t> OSFile::Peek(std::span<char> buf) {
    if (closed_) return fail(PathError("read", name_, Error(Errc::closed, "file already closed")));
    // Only pipes are looked into. Peeked bytes stay in the pipe and the next Read returns them
    // again.
    if (buf.empty() || GetFileType(asHandle(handle_)) != FILE_TYPE_PIPE)
        return fail(Errc::unsupported, "cannot look ahead");
    DWORD got = 0;
    DWORD most = DWORD(std::min<size_t>(buf.size(), 1 << 20));
    if (!PeekNamedPipe(asHandle(handle_), buf.data(), most, &got, nullptr, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return fail(eofError());
        return fail(Errc::unsupported, "cannot look ahead");
    }
    // Zero here means that nothing has arrived yet, not the end of input; the call does not wait.
    return size_t(got);
}

Result<std::int64_t> OSFile::Size() {
    if (closed_) return fail(PathError("stat", name_, Error(Errc::closed, "file already closed")));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(asHandle(handle_), &size))
        return fail(PathError("stat", name_, lastSysError()));
    return std::int64_t(size.QuadPart);
}

Result<size_t> OSFile::Write(std::string_view data) {
    if (closed_) return fail(PathError("write", name_, Error(Errc::closed, "file already closed")));
    // Text for a console goes out as UTF-16, so that the console's code page cannot garble it
    // while no raw terminal has switched output to UTF-8.
    if (isConsole()) {
        std::u16string w = consoleUtf16(carry_, data);
        for (size_t done = 0; done < w.size();) {
            // Long text goes out in pieces: 100,000 units are written as 65,536 and then 34,464,
            // fewer if the console accepts less.
            DWORD chunk = DWORD(std::min<size_t>(w.size() - done, 1u << 16)), put = 0;
            if (!WriteConsoleW(asHandle(handle_), w.data() + done, chunk, &put, nullptr))
                return fail(PathError("write", name_, lastSysError()));
            // Without this a console that accepts nothing would keep the loop running forever.
            if (put == 0) return fail(PathError("write", name_, sysError(ERROR_WRITE_FAULT)));
            done += put;
        }
        // The result counts the caller's bytes, not UTF-16 units: a two-byte "é" is one unit but
        // must be reported as 2.
        return data.size();
    }
    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30)), put = 0;
        if (!WriteFile(asHandle(handle_), data.data() + done, chunk, &put, nullptr))
            return fail(PathError("write", name_, lastSysError()));
        done += put;
    }
    return done;
}

Status OSFile::Sync() {
    if (closed_) return fail(PathError("sync", name_, Error(Errc::closed, "file already closed")));
    if (!FlushFileBuffers(asHandle(handle_))) return fail(PathError("sync", name_, lastSysError()));
    return {};
}

namespace {

// Sets the size directly and leaves the file pointer where it is, unlike SetEndOfFile, which cuts
// at the pointer. It can cut as well as extend.
Status setEnd(void* h, const std::string& name, std::int64_t n) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = n;
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return fail(PathError("truncate", name, lastSysError()));
    return {};
}

} // namespace

// Moving the end of a file out allocates its clusters: a full disk fails here, before any
// byte is written, and the bytes already there stay.
Status OSFile::Reserve(std::int64_t n) {
    if (closed_) return fail(PathError("write", name_, Error(Errc::closed, "file already closed")));
    auto size = Size();
    if (!size) return fail(size.error());
    // Never shortens: with 100 bytes present, n = 60 does nothing, while n = 500 makes the file
    // 500 bytes long. The new size is visible at once, so a writer that stops short has to
    // Truncate to what it wrote.
    if (n <= *size) return {};
    return setEnd(asHandle(handle_), name_, n);
}

Status OSFile::Truncate(std::int64_t n) {
    if (closed_)
        return fail(PathError("truncate", name_, Error(Errc::closed, "file already closed")));
    return setEnd(asHandle(handle_), name_, n);
}

Status OSFile::Close() {
    // The exchange lets one caller through even when two threads close at once. The flag stays set
    // if CloseHandle fails, so the destructor does not try the handle again.
    if (closed_.exchange(true))
        return fail(PathError("close", name_, Error(Errc::closed, "file already closed")));
    if (owned_ && !CloseHandle(asHandle(handle_)))
        return fail(PathError("close", name_, lastSysError()));
    return {};
}

Result<std::shared_ptr<File>> OSFiles::OpenFile(const std::string& name, int flag,
                                                std::uint32_t perm) {
    std::string host = HostPath(name);
    return win::openFile(host, host, flag, perm);
}

Result<FileInfo> OSFiles::Stat(const std::string& name) {
    return statOp("stat", name, true);
}

// A bare handle has no name, so the name is empty. The handle is borrowed and stays open.
Result<FileInfo> HandleInfo(long long handle) {
    return infoOfHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), "", true);
}

Result<FileInfo> OSFiles::Lstat(const std::string& name) {
    return statOp("lstat", name, false);
}

Result<std::vector<DirEntry>> OSFiles::ReadDir(const std::string& name) {
    if (isRoot(name)) return drives();
    std::string host = HostPath(name);
    auto w = win::widePath(host);
    if (!w) return fail(PathError("open", host, w.error()));
    // Checked ahead of the listing so that an absent name and a name that is not a folder give
    // distinct errors.
    DWORD attrs = GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(PathError("open", host, lastSysError()));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return fail(PathError("readdir", host, sysError(ERROR_DIRECTORY)));
    std::wstring pattern = *w;
    // "C:\dir" becomes "C:\dir\*", while "C:\" needs only the star.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
    // takes more entries per request.
    HANDLE f = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> out;
    if (f == INVALID_HANDLE_VALUE) {
        Error e = lastSysError();
        if (e.status == ERROR_FILE_NOT_FOUND) return out; // an empty drive root
        return fail(PathError("readdir", host, e));
    }
    do {
        std::string n = win::narrow(fd.cFileName, wcslen(fd.cFileName));
        // In a do-while loop, continue goes on to the condition, so the next entry is still
        // fetched.
        if (n == "." || n == "..") continue;
        DirEntry e;
        e.info = fromFindData(fd, n);
        e.type = e.info.mode.type;
        e.name = std::move(n);
        out.push_back(std::move(e));
    } while (FindNextFileW(f, &fd));
    // Read before FindClose, which may change the last error. Any code but ERROR_NO_MORE_FILES
    // means the listing broke off, and the partial result is dropped.
    Error last = lastSysError();
    FindClose(f);
    if (last.status != ERROR_NO_MORE_FILES) return fail(PathError("readdir", host, last));
    // Byte order of the narrow names, so "B" comes before "a".
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

// A listing here carries every entry's information anyway.
Result<std::vector<DirName>> OSFiles::ReadDirNames(const std::string& name) {
    auto ents = ReadDir(name);
    if (!ents) return fail(ents.error());
    return namesOf(std::move(*ents));
}

Status OSFiles::Mkfifo(const std::string& name, std::uint32_t) {
    return fail(PathError("mkfifo", HostPath(name), Error(Errc::unsupported, "not supported")));
}

// By path: each entry's type comes from the folder's find data, so nothing is looked up twice;
// a link or junction is removed as the entry it is, never followed.
Status OSFiles::RemoveTree(const std::string& name, const std::function<Status()>& check) {
    auto ents = ReadDirNames(name);
    if (!ents) return fail(ents.error());
    std::string child = name;
    if (child.empty() || child.back() != '/') child += '/';
    // One string serves for all children: for "/c/tmp" the base is 7, and each round cuts back to
    // "/c/tmp/" before adding the next name.
    const size_t childBase = child.size();
    for (const auto& e : *ents) {
        // Asked before each entry, so a failing check stops the work between two removals; what
        // was removed by then stays removed.
        if (auto c = check(); !c) return c;
        child.resize(childBase);
        child += e.name;
        auto r = e.type == FileType::dir ? RemoveTree(child, check) : Remove(child);
        if (!r) return r;
    }
    // The folder goes last, because Windows removes only empty ones.
    return Remove(name);
}

Status OSFiles::Mkdir(const std::string& name, std::uint32_t) {
    std::string host = HostPath(name);
    auto w = win::widePath(host);
    if (!w) return fail(PathError("mkdir", host, w.error()));
    // The mode argument is ignored. The parent must exist, and a name already in use is an error.
    if (!CreateDirectoryW(w->c_str(), nullptr))
        return fail(PathError("mkdir", host, lastSysError()));
    return {};
}

Status OSFiles::Remove(const std::string& name) {
    std::string host = HostPath(name);
    auto w = win::widePath(host);
    if (!w) return fail(PathError("remove", host, w.error()));
    // Tries the name as a file and then as a folder, which spares looking up its type in the usual
    // case. Both error codes are kept for the choice below.
    if (DeleteFileW(w->c_str())) return {};
    DWORD e = GetLastError();
    if (RemoveDirectoryW(w->c_str())) return {};
    DWORD e1 = GetLastError();
    if (e1 != e) {
        // Both failed: choose the reason that fits what the name is.
        DWORD a = GetFileAttributesW(w->c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            e = GetLastError();
        } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
            // For a folder with entries, DeleteFileW says access denied and RemoveDirectoryW says
            // not empty; the second is the one worth reporting.
            e = e1;
        } else if (a & FILE_ATTRIBUTE_READONLY) {
            // A read-only file goes as it would on POSIX, where its folder's mode decides.
            if (SetFileAttributesW(w->c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
                if (DeleteFileW(w->c_str())) return {};
                // Saved before the attribute is put back, since that call may change the last
                // error. A file that could not be deleted thus keeps its read-only mark.
                e = GetLastError();
                SetFileAttributesW(w->c_str(), a);
            }
        }
    }
    return fail(PathError("remove", host, sysError(int(e))));
}

// An existing file at the new name is replaced. Copying is not allowed for, so a move to another
// volume fails instead of turning into a slow copy.
Status OSFiles::Rename(const std::string& oldname, const std::string& newname) {
    std::string ho = HostPath(oldname), hn = HostPath(newname);
    auto wo = win::widePath(ho);
    if (!wo) return fail(LinkError("rename", ho, hn, wo.error()));
    auto wn = win::widePath(hn);
    if (!wn) return fail(LinkError("rename", ho, hn, wn.error()));
    // Write-through: the rename is on disk when it returns, as a folder sync makes it on POSIX.
    if (!MoveFileExW(wo->c_str(), wn->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(LinkError("rename", ho, hn, lastSysError()));
    return {};
}

Status OSFiles::Chtimes(const std::string& name, Time atime, Time mtime) {
    std::string host = HostPath(name);
    auto w = win::widePath(host);
    if (!w) return fail(PathError("chtimes", host, w.error()));
    Handle h(CreateFileW(w->c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail(PathError("chtimes", host, lastSysError()));
    FILETIME a = toFiletime(atime), m = toFiletime(mtime);
    // The null leaves the creation time alone. The handle was opened without the reparse flag, so
    // for a link the target's times change.
    if (!SetFileTime(h.h, nullptr, &a, &m)) return fail(PathError("chtimes", host, lastSysError()));
    return {};
}

// Lstat can report a symlink, but its target is not read here; FinalPath tells where a name
// finally leads.
Result<std::string> OSFiles::Readlink(const std::string& name) {
    return fail(PathError("readlink", HostPath(name), Error(Errc::unsupported, "not supported")));
}

Result<std::string> OSFiles::FinalPath(const std::string& name) {
    std::string host = HostPath(name);
    auto w = win::widePath(host);
    if (!w) return fail(PathError("open", host, w.error()));
    // No access asked: any file or folder can be opened so, and every link is followed.
    Handle h(CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail(PathError("open", host, lastSysError()));
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is large enough, n is the length without the NUL; otherwise it is the
        // size needed. A 300-unit path first gives 301, the buffer grows to that, and the next
        // round gives 300 and ends the loop.
        DWORD n = GetFinalPathNameByHandleW(h.h, buf.data(), DWORD(buf.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return fail(PathError("open", host, lastSysError()));
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n); // n counts the terminating NUL when the buffer was too small
    }
    // "\\?\C:\dir\f" or "\\?\UNC\server\share\f".
    return CleanPath(ShellPath(shortPathForm(win::narrow(buf))));
}

Status OSFiles::Lchown(const std::string& name, std::uint32_t, std::uint32_t) {
    return fail(PathError("chown", HostPath(name), Error(Errc::unsupported, "not supported")));
}

Status OSFiles::Chmod(const std::string& name, std::uint32_t) {
    return fail(PathError("chmod", HostPath(name), Error(Errc::unsupported, "not supported")));
}

Status OSFiles::Symlink(const std::string& target, const std::string& name) {
    return fail(
        LinkError("symlink", target, HostPath(name), Error(Errc::unsupported, "not supported")));
}

// A rename is written through already (MOVEFILE_WRITE_THROUGH).
Status OSFiles::SyncDir(const std::string&) {
    return {};
}

bool OSFiles::CanWrite(const std::string& name) {
    auto w = win::widePath(HostPath(name));
    if (!w) return false;
    DWORD a = GetFileAttributesW(w->c_str());
    // Looks only at the read-only attribute, so true does not promise that opening for writing
    // will succeed: access rights are not asked. An absent name gives false.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
}

std::optional<std::uint32_t> OSFiles::UserId() {
    return std::nullopt;
}

// The replaced file's attributes (hidden, system, read-only, ...), security and owner stay. A
// read-only file cannot be replaced: it is made writable for the moment of the call.
Status OSFiles::Replace(const std::string& replacement, const std::string& target) {
    std::string hr = HostPath(replacement), ht = HostPath(target);
    auto wr = win::widePath(hr);
    if (!wr) return fail(LinkError("replace", hr, ht, wr.error()));
    auto wt = win::widePath(ht);
    if (!wt) return fail(LinkError("replace", hr, ht, wt.error()));
    // Returns the attributes as they were before the change, or INVALID_FILE_ATTRIBUTES if they
    // cannot be read, so the caller knows what to restore.
    auto clearReadOnly = [](const std::wstring& w) {
        DWORD a = GetFileAttributesW(w.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
        return a;
    };
    // Some hosts (wine) put a file in the place of an empty folder.
    if (DWORD a = GetFileAttributesW(wt->c_str());
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        return fail(LinkError("replace", hr, ht, Error(Errc::isDir, "is a directory")));
    DWORD was = clearReadOnly(*wt);
    DWORD rep = clearReadOnly(*wr);
    // No backup is kept. Unlike Rename, this needs the target to exist already.
    if (!ReplaceFileW(wt->c_str(), wr->c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr)) {
        // Kept before the attributes are restored, as those calls may overwrite the last error.
        // Both files then get their old attributes back, including a read-only mark cleared above.
        Error e = lastSysError();
        if (was != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wt->c_str(), was);
        if (rep != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wr->c_str(), rep);
        return fail(LinkError("replace", hr, ht, e));
    }
    // Set again by hand: not every host's replace merges them.
    constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // Only bits SetFileAttributesW can set are passed on: read-only, archive and compressed
    // together come back as read-only and archive.
    if (was != INVALID_FILE_ATTRIBUTES && (was & settable))
        SetFileAttributesW(wt->c_str(), was & settable);
    return {};
}

} // namespace fendral
