/*
 * Answers questions about this process, its environment and its handles through Win32 calls, and
 * ends the process when asked. Handles travel as long long and are cast back through intptr_t, and
 * text from the system is converted by win::narrow before it is returned. InitProcess sets a flag
 * that StartUmask reads, so the mask is absent until it has run. CountEndedProgram adds to two
 * running totals that ProcessCPUTimes reports as child time; the flag and the totals are atomic,
 * so threads may share them.
 */
#include "libfendral/platform.hpp"

#include <atomic>
#include <cstdlib>

#include "libfendral/filesave.hpp"
#include "libfendral/osprocs.hpp"
#include "libfendral/win.hpp"

#include <tlhelp32.h>

namespace fendral {

namespace {
std::atomic<bool> initDone = false;
}

std::uint32_t InitProcess() {
    win::quietErrors();
    initDone = true;
    // Windows has no process umask, so a fixed one stands in: 022 turns a requested 0666 into
    // 0644.
    return 022;
}

bool StartedClosed(int) {
    return false;
}

std::optional<std::uint32_t> StartUmask() {
    if (!initDone) return std::nullopt;
    return 022u;
}

std::vector<std::string> ProcessEnv() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    // The block is a run of null-terminated strings closed by an empty one. In "A=1\0B=2\0\0" the
    // first step skips 3 + 1 characters to B, and the last null ends the loop.
    for (const wchar_t* p = block; *p;) {
        size_t n = wcslen(p);
        out.push_back(win::narrow(p, n));
        p += n + 1;
    }
    FreeEnvironmentStringsW(block);
    return out;
}

Result<std::string> StartDir() {
    // With no buffer the call returns the size including the terminating null, on success the
    // length without it: 7, then 6, for C:\tmp. A second result of n or more means that the
    // directory changed to a longer one in between.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return fail(PathError("getwd", "", lastSysError()));
    std::wstring buf(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, buf.data());
    if (got == 0 || got >= n) return fail(PathError("getwd", "", lastSysError()));
    buf.resize(got);
    return win::narrow(buf);
}

Result<std::string> ProgramFile() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return fail(PathError("GetModuleFileName", "", lastSysError()));
        // A path that does not fit is cut off and the buffer size returned, so only a smaller
        // result is complete. Otherwise the buffer doubles, from 260 to 520 and on.
        if (n < buf.size()) {
            buf.resize(n);
            return win::narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

bool StdinIsCharDevice() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    // The handle is null when the process has no standard input. The NUL device counts as a
    // character device too.
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

bool HandleIsRegularFile(long long handle) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    // -1 is INVALID_HANDLE_VALUE as a number.
    return handle != -1 && h && GetFileType(h) == FILE_TYPE_DISK;
}

bool HandleIsTerminal(long long handle) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    DWORD mode;
    // GetConsoleMode succeeds only for console handles, so NUL, though a character device, is not
    // taken for a terminal.
    return handle != -1 && h && GetConsoleMode(h, &mode);
}

bool HandleFeedsItself(long long in, long long out) {
    HANDLE hi = reinterpret_cast<HANDLE>(static_cast<intptr_t>(in));
    HANDLE ho = reinterpret_cast<HANDLE>(static_cast<intptr_t>(out));
    if (in == -1 || out == -1 || !hi || !ho) return false;
    if (GetFileType(hi) != FILE_TYPE_DISK || GetFileType(ho) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(hi, &a) || !GetFileInformationByHandle(ho, &b)) return false;
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The volume serial number and the two index halves identify a file whatever name or handle it
    // was opened by.
    if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
        a.nFileIndexLow != b.nFileIndexLow)
        return false;
    LARGE_INTEGER zero{}, pos{};
    // Moving by zero from the current position changes nothing and yields the reader's offset.
    if (!SetFilePointerEx(hi, zero, &pos, FILE_CURRENT)) return false;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    ULONGLONG size = (ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    // With 100 bytes in the file, a reader at 40 gives true and one at 100 gives false; an empty
    // file gives false as well.
    return pos.QuadPart >= 0 && ULONGLONG(pos.QuadPart) < size;
}

bool HandleReadable(long long, int) {
    return true;
}

Result<std::string> ReadNativeFile(const std::string& path, size_t limit) {
    auto f = win::openFile(path, path, open::rdonly, 0);
    if (!f) return fail(f.error());
    return ReadAndClose(**f, limit);
}

Status RemoveNativeFile(const std::string& path) {
    auto w = win::widePath(path);
    // A path that cannot be converted is reported before anything is deleted.
    if (!w) return fail(PathError("remove", path, w.error()));
    if (!DeleteFileW(w->c_str())) return fail(PathError("remove", path, lastSysError()));
    return {};
}

// Large pages need a right that a user seldom holds; the block stays as it is.
void AdviseLargePages(void*, size_t) {}

// The pages fault in as they are written.
void PrefaultPages(void*, size_t) {}

void ExitNow(int status) {
    std::_Exit(status);
}

void ExitByInterrupt() {
    // The value does not fit a positive int; the cast keeps its 32 bits as a negative number,
    // which the system reads back as the same unsigned exit code.
    std::_Exit(static_cast<int>(0xC000013A)); // STATUS_CONTROL_C_EXIT, a Ctrl+C's own end
}

std::array<std::shared_ptr<OSFile>, 3> StdStreams() {
    auto wrap = [](DWORD which, const char* name) {
        HANDLE h = GetStdHandle(which);
        // A missing stream still gets an OSFile around whatever GetStdHandle returned, so the
        // array holds no null pointer.
        return std::make_shared<OSFile>(static_cast<long long>(reinterpret_cast<intptr_t>(h)), name,
                                        false);
    };
    return {wrap(STD_INPUT_HANDLE, "stdin"), wrap(STD_OUTPUT_HANDLE, "stdout"),
            wrap(STD_ERROR_HANDLE, "stderr")};
}

std::vector<CmdFd> InheritedStreams() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    std::vector<CmdFd> out;
    // The C runtime hands descriptors to a child in these reserved fields; a parent that passed
    // none leaves them empty.
    if (si.cbReserved2 == 0 || !si.lpReserved2) return out;
    std::string_view block(reinterpret_cast<const char*>(si.lpReserved2), si.cbReserved2);
    for (const CrtFd& d : DecodeCrtFds(block)) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(d.Handle));
        // The standard three are the standard handles; a handle that is no longer open is none.
        if (d.Fd < 3 || GetFileType(h) == FILE_TYPE_UNKNOWN) continue;
        (void)SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        auto f = std::make_shared<OSFile>(d.Handle, "/dev/fd/" + std::to_string(d.Fd), false);
        // One file serves as both reader and writer, so a use the handle does not permit shows
        // only when the read or write fails.
        out.push_back(CmdFd{d.Fd, f, f});
    }
    return out;
}

namespace {

// Windows keeps no total for ended children, so it is gathered here. The two sums are updated
// separately, and a reader may see one before the other.
std::atomic<std::int64_t> endedUser{0}, endedSys{0};

std::int64_t micros(const FILETIME& f) {
    // FILETIME counts units of 100 nanoseconds, ten to the microsecond. A high part of 1 and a low
    // part of 0 make 4294967296 units, or 429496729 microseconds.
    return std::int64_t((std::uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 10);
}

} // namespace

CPUTimes ProcessCPUTimes() {
    CPUTimes t;
    FILETIME created, exited, kernel, user;
    // If the query fails, this process's own times stay 0 and the children's are still reported.
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        t.user = micros(user);
        t.sys = micros(kernel);
    }
    t.childUser = endedUser.load();
    t.childSys = endedSys.load();
    return t;
}

void CountEndedProgram(long long handle) {
    FILETIME created, exited, kernel, user;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    // The times stay readable after the program has ended for as long as its handle is open, so
    // this must come before the handle is closed, and once per program, or its time is added
    // twice.
    if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return;
    endedUser += micros(user);
    endedSys += micros(kernel);
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::int64_t ParentProcessId() {
    // The system keeps the creator's id in the process list; 0 when it cannot be read.
    DWORD self = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    e.dwSize = sizeof e;
    std::int64_t parent = 0;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID == self) {
            // This is the id recorded at creation; the parent may have ended since, and the system
            // may have given its number to another process.
            parent = static_cast<std::int64_t>(e.th32ParentProcessID);
            break;
        }
    CloseHandle(snap);
    return parent;
}

} // namespace fendral
