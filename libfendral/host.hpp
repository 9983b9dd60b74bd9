// The host record and the service interfaces through which the shell, its utilities and its
// editors reach files, programs and terminals. Every path here is a slash path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/screen/screen.hpp"

namespace fendral {

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// File type and permission bits. Permission bits are the POSIX ones (07777).
enum class FileType : std::uint8_t {
    regular,
    dir,
    symlink,
    namedPipe,
    socket,
    device,
    charDevice,
    other
};

struct FileMode {
    FileType type = FileType::regular;
    std::uint32_t perm = 0; // 07777

    bool isDir() const { return type == FileType::dir; }
    bool isRegular() const { return type == FileType::regular; }
    bool isSymlink() const { return type == FileType::symlink; }
};

struct FileInfo {
    std::string name; // base name
    std::int64_t size = 0;
    FileMode mode;
    Time modTime{};
    Time accTime{};
    // Identity and link count, where the platform has them (0 otherwise).
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    // Present when the information offers an owner (the Owned capability): the names, or the
    // platform's namer of uid and gid, which is asked only when a listing wants the names.
    std::optional<std::pair<std::string, std::string>> owner;
    std::pair<std::string, std::string> (*ownerNamer)(std::uint32_t uid,
                                                      std::uint32_t gid) = nullptr;

    bool IsDir() const { return mode.isDir(); }
};

struct DirEntry {
    std::string name;
    FileType type = FileType::regular; // of the entry itself, not following a link
    FileInfo info;                     // Lstat of the entry
    bool IsDir() const { return type == FileType::dir; }
};

// A folder entry's name and its own type (not following a link).
struct DirName {
    std::string name;
    FileType type = FileType::regular;
};

// The names and types of a full listing, for services whose listing carries everything anyway.
inline std::vector<DirName> namesOf(std::vector<DirEntry> ents) {
    std::vector<DirName> out;
    out.reserve(ents.size());
    for (auto& e : ents) out.push_back(DirName{std::move(e.name), e.type});
    return out;
}

// Open flags, combined with |. The file services take the permission bits exactly as given:
// callers clear the shell's umask bits themselves (a redirection, touch, cp), and the process
// umask is cleared at start (InitProcess in platform.hpp), so nothing is masked twice.
namespace open {
inline constexpr int rdonly = 0x0;
inline constexpr int wronly = 0x1;
inline constexpr int rdwr = 0x2;
inline constexpr int accmode = 0x3;
inline constexpr int append = 0x8;
inline constexpr int create = 0x40;
inline constexpr int excl = 0x80;
inline constexpr int trunc = 0x200;
// The last element must not be a symbolic link (with create and excl: never through one).
inline constexpr int nofollow = 0x400;
} // namespace open

// An open file. The end of a file is Errc::eof from Read. The operations beyond Close are those
// of a regular file on a device; the defaults fail with Errc::unsupported.
class File : public Reader, public Writer {
  public:
    virtual Status Close() = 0;
    long long nativeHandle() const override { return -1; }
    // Its data made durable before the call returns.
    virtual Status Sync() { return fail(Errc::unsupported, "the file cannot be made durable"); }
    // For one opened for writing: makes sure the first n bytes have room on the device, the file
    // growing to n bytes (zeros) when it is shorter; the bytes already there are not changed.
    // A save that must write over a file in place reserves the new text's space first, so that a
    // full device is met before any old byte is changed. Errc::unsupported also where the device
    // cannot promise the room.
    virtual Status Reserve(std::int64_t) {
        return fail(Errc::unsupported, "the file cannot be resized");
    }
    // Cuts or extends the file to n bytes.
    virtual Status Truncate(std::int64_t) {
        return fail(Errc::unsupported, "the file cannot be resized");
    }
};

// The operations after the first eight are what some services can do beyond them; where one
// cannot, the default fails with Errc::unsupported.
class Files {
  public:
    virtual ~Files() = default;
    virtual Status Chtimes(const std::string& name, Time atime, Time mtime) = 0;
    virtual Result<FileInfo> Lstat(const std::string& name) = 0;
    virtual Status Mkdir(const std::string& name, std::uint32_t perm) = 0;
    virtual Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                                   std::uint32_t perm) = 0;
    // Sorted by name, bytewise.
    virtual Result<std::vector<DirEntry>> ReadDir(const std::string& name) = 0;
    virtual Status Remove(const std::string& name) = 0;
    virtual Status Rename(const std::string& oldname, const std::string& newname) = 0;
    virtual Result<FileInfo> Stat(const std::string& name) = 0;

    // A folder's entry names and types without the full information of each entry, where the
    // listing itself records the types (an entry whose type it does not record is looked up).
    // Sorted by name, bytewise; fails as ReadDir does.
    virtual Result<std::vector<DirName>> ReadDirNames(const std::string&) {
        return fail(Errc::unsupported, "the listing does not record the types");
    }
    // Removes a folder and everything under it (links are removed, never followed), working
    // relative to open folders where the platform can. check runs before each entry; an error
    // it returns stops the removal, as the first failure does.
    virtual Status RemoveTree(const std::string&, const std::function<Status()>&) {
        return fail(Errc::unsupported, "the service removes no tree itself");
    }
    // A new named pipe, made where a tree copy meets one (it never opens one for reading).
    virtual Status Mkfifo(const std::string&, std::uint32_t) {
        return fail(Errc::unsupported, "Operation not supported");
    }

    // What a save that never loses the old text needs beyond the plain service.
    virtual Result<std::string> Readlink(const std::string&) {
        return fail(Errc::unsupported, "links cannot be read");
    }
    // Owner and group of name itself (a link is not followed).
    virtual Status Lchown(const std::string&, std::uint32_t, std::uint32_t) {
        return fail(Errc::unsupported, "owners are not kept");
    }
    // The permission bits (07777) of name, a link followed; what a move to another device keeps.
    virtual Status Chmod(const std::string&, std::uint32_t) {
        return fail(Errc::unsupported, "modes are not kept");
    }
    // A new symbolic link name whose text is target.
    virtual Status Symlink(const std::string&, const std::string&) {
        return fail(Errc::unsupported, "links cannot be made");
    }
    // Makes the folder's entries durable (after a rename or a create in it).
    virtual Status SyncDir(const std::string&) {
        return fail(Errc::unsupported, "the folder cannot be made durable");
    }
    // Whether this process may write to the existing file name; true where the service cannot
    // tell beyond the permission bits.
    virtual bool CanWrite(const std::string&) { return true; }
    // The effective user of this process; absent where the platform has none.
    virtual std::optional<std::uint32_t> UserId() { return std::nullopt; }
    // For a platform whose links cannot be read one at a time (Windows): the cleaned slash path
    // that name leads to with every link on the way followed. A name that leads nowhere (a
    // dangling link) fails as opening it would.
    virtual Result<std::string> FinalPath(const std::string&) {
        return fail(Errc::unsupported, "links are read one at a time");
    }
    // replacement takes the place of target as target itself, keeping what the platform keeps
    // of a file's identity beyond its bits (on Windows its attributes, security and owner), also
    // when target is read-only. Where a rename does that (POSIX, whose owner and mode a save
    // gives the replacement first), it fails with Errc::unsupported.
    virtual Status Replace(const std::string&, const std::string&) {
        return fail(Errc::unsupported, "a rename replaces the file");
    }
};

class Process {
  public:
    virtual ~Process() = default;
    virtual Status Interrupt() = 0;
    virtual Status Kill() = 0;
    // The exit status, 0 to 255.
    virtual Result<int> Wait() = 0;
    // The system's id of the process; 0 for one the system does not number.
    virtual std::int64_t Id() const { return 0; }
    // After its wait: why it ended abnormally, for the shell's diagnostic (a signal, a Windows
    // exception such as an access violation); empty when it exited.
    virtual std::string EndNote() { return {}; }
    // After its wait: when an interrupt that may have reached the shell as well ended it, how long
    // the shell's own notice of that interrupt may still take to come; zero when none is due.
    virtual std::chrono::milliseconds InterruptNoticeDue() { return {}; }
};

// Optional capability of a started process.
class StoppableProcess : public virtual Process {
  public:
    struct WaitResult {
        int status = 0;
        bool stopped = false;
    };
    virtual Status Continue(bool foreground) = 0;
    virtual Result<WaitResult> WaitOrStop() = 0;
};

// A descriptor above 2 that a program gets at its own number: a reader, a writer, or both for
// a file open both ways.
struct CmdFd {
    int Fd = 3;
    std::shared_ptr<Reader> R;
    std::shared_ptr<Writer> W;
};

// The streams are handed over as they are: one with a native handle is the program's own
// descriptor (or handle) at its number, one offering NullDevice is the platform's null device,
// and any other is connected through an OS pipe and copied. An absent stream is closed in the
// program.
struct Cmd {
    std::string Path;
    std::vector<std::string> Args;
    std::string Dir;
    // Absent: inherit the process's own block. Shared: a shell hands the same one to every
    // program while its exported variables stay as they are.
    std::shared_ptr<const std::vector<std::string>> Env;
    std::shared_ptr<Reader> Stdin;
    std::shared_ptr<Writer> Stdout;
    std::shared_ptr<Writer> Stderr;
    // The descriptors above 2, in ascending order of Fd; the program gets no others.
    std::vector<CmdFd> Fds;
    bool Foreground = false;
    // With Foreground: the program is a job of its own at the terminal, where the platform has
    // such jobs (POSIX: a process group of its own, the terminal's foreground group while it
    // runs), so that the terminal's Ctrl+C and Ctrl+Z reach it alone. Without Foreground: a
    // process group of its own apart from the terminal (POSIX), which the terminal's keys never
    // reach, which stops when it reads the terminal, and whose children an interrupt passed on
    // reaches too. Without it the program shares the shell's group.
    bool OwnGroup = false;
    std::shared_ptr<Process> Group;
    // The shell's umask for the program (POSIX only); absent: the umask the process had when
    // InitProcess ran.
    std::optional<std::uint32_t> Umask;
    // The signals the program starts with ignored (signalBit of signals.hpp), besides those the
    // process was started with ignored; every other starts with its default. An interrupt never
    // reaches a program started with SIGINT ignored (Windows: Ctrl+C is disabled for it).
    std::uint64_t Ignore = 0;
};

class Processes {
  public:
    virtual ~Processes() = default;
    virtual Result<std::string> LookPath(const std::string& name,
                                         const std::vector<std::string>& dirs) = 0;
    // LookPath with the extensions that pathext lists where the platform tries extensions (the
    // shell's PATHEXT, null when it is unset); a platform without them ignores it.
    virtual Result<std::string> LookPathExt(const std::string& name,
                                            const std::vector<std::string>& dirs,
                                            const std::string* pathext) {
        (void)pathext;
        return LookPath(name, dirs);
    }
    virtual Result<std::shared_ptr<Process>> Start(Cmd& cmd) = 0;
    // Takes the terminal back for the shell after a foreground job; nothing for a service that
    // never hands it over.
    virtual void TakeTerminal() {}
};

// Optional capability of a Processes value: starts a child of the shell program that runs one
// stage from its stage state (the JSON record), with cmd's directory, environment, streams,
// descriptors, umask, foreground flag, own group and group; cmd has no path and no arguments. A
// service that cannot start one fails with Errc::unsupported.
class StageStarter {
  public:
    virtual ~StageStarter() = default;
    virtual Result<std::shared_ptr<Process>> StartStage(std::string state, Cmd& cmd) = 0;
};

// Optional capability of a Processes value: runs pipeline stages as child processes of the shell
// program, joined by operating-system pipes.
class StageRunner : public Processes, public StageStarter {
  public:
    // A new pipe: its reader end and its writer end. Both can be handed to a child as standard
    // streams and stay usable there after the shell closes its own ends.
    virtual Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> Pipe() = 0;
};

inline Status Interrupt(Process& p) {
    return p.Interrupt();
}
inline Status Kill(Process& p) {
    return p.Kill();
}

// The line editor's console.
class KeyTerminal {
  public:
    virtual ~KeyTerminal() = default;
    virtual Status Pause() = 0;
    virtual Result<screen::Code> ReadKey() = 0;
    virtual Status Resume() = 0;
    virtual std::pair<int, int> Size() = 0; // cols, rows
    virtual Result<size_t> Write(std::string_view data) = 0;
    // The cursor's column (0 first) when the device can tell it without reading input.
    virtual std::optional<int> CursorColumn() { return std::nullopt; }
    // The cursor's column and row in the window (0 first), asking the terminal where it must
    // (keys typed meanwhile are kept for ReadKey); none when it cannot be told now.
    virtual std::optional<std::pair<int, int>> CursorAt() { return std::nullopt; }
};

using TerminalOpener = std::function<Result<std::shared_ptr<screen::Terminal>>()>;

struct Host {
    std::shared_ptr<Files> files;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<Reader> Stdin;
    std::shared_ptr<Writer> Stdout;
    std::shared_ptr<Writer> Stderr;
    // The descriptors above 2 that the process inherited, in ascending order: each a reader, a
    // writer or both as it was opened.
    std::vector<CmdFd> Inherited;
    std::vector<std::string> Env;
    std::string Dir;
    TerminalOpener Screen;
    TerminalOpener EditScreen;
    // The shell program's own file, a slash path: it runs a text file that the platform does not
    // take as a program. Empty: such a file is not run.
    std::string Self;

    Result<std::shared_ptr<screen::Terminal>> GetScreen() const;
};

// "-" for each part that is empty or not offered.
std::pair<std::string, std::string> FileOwner(const FileInfo& info);

// The record of a failed file operation: message "op path", the kind of its cause, and the
// cause (the platform's text, such as "no such file or directory"). Error::paths is 1.
Error PathError(std::string_view op, std::string_view path, Error cause);
// The same for an operation on two paths (rename): message "op old new", Error::paths 2.
Error LinkError(std::string_view op, std::string_view oldpath, std::string_view newpath,
                Error cause);
// The underlying cause of a file error without its operation and paths: the cause of the
// outermost one-path record in the chain (else e itself), then of a two-path record within that.
const Error& FileErrorCause(const Error& e);

// Lexical cleaning of a slash path: repeated "/" collapsed, "." dropped, ".." resolved, a
// trailing "/" dropped, ".." above the root staying at the root. "" gives ".".
std::string CleanPath(std::string_view p);
// The elements of a slash path in order, without empty ones: "/a//b/" gives "a", "b".
std::vector<std::string_view> PathElements(std::string_view p);
// The last element of a slash path after its trailing slashes: "/" for slashes only, "." for "".
std::string_view BaseName(std::string_view p);

// The translations between the shell's slash paths and environment and the host's forms. On
// Linux they are the identity; on Windows they are the windows* functions below.
std::string ShellPath(std::string_view p);
std::string HostPath(std::string_view p);
std::vector<std::string> ShellEnv(std::vector<std::string> env);
std::vector<std::string> HostEnv(const std::vector<std::string>& env);

// The Windows translations, pure, built on every platform so that they are tested everywhere.
std::string windowsShellPath(std::string_view p);
std::string windowsHostPath(std::string_view p);
std::vector<std::string> windowsShellEnv(const std::vector<std::string>& env);
std::vector<std::string> windowsHostEnv(const std::vector<std::string>& env);

} // namespace fendral
