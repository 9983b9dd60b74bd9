// The file service over the operating system. On Linux slash paths are native paths; on
// Windows every path goes through HostPath, and "/" is a read-only virtual folder whose entries
// are the drives that exist.
#pragma once

#include <atomic>

#include "libfendral/host.hpp"
#include "libfendral/wide.hpp"

namespace fendral {

// What the system says of the file, pipe or device behind an open descriptor (POSIX) or handle
// (Windows), with an empty name.
Result<FileInfo> HandleInfo(long long handle);

// Every descriptor it opens is close-on-exec (on Windows: not inheritable). Permission bits are
// used exactly as given (see host.hpp). Failures are PathError/LinkError records whose cause is
// sysError (oserror.hpp).
class OSFiles : public Files {
  public:
    Status Mkfifo(const std::string& name, std::uint32_t perm) override;
    Status Chtimes(const std::string& name, Time atime, Time mtime) override;
    Result<FileInfo> Lstat(const std::string& name) override;
    Status Mkdir(const std::string& name, std::uint32_t perm) override;
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override;
    Result<std::vector<DirEntry>> ReadDir(const std::string& name) override;
    Result<std::vector<DirName>> ReadDirNames(const std::string& name) override;
    Status Remove(const std::string& name) override;
    Status RemoveTree(const std::string& name, const std::function<Status()>& check) override;
    Status Rename(const std::string& oldname, const std::string& newname) override;
    Result<FileInfo> Stat(const std::string& name) override;

    Result<std::string> Readlink(const std::string& name) override;
    Status Lchown(const std::string& name, std::uint32_t uid, std::uint32_t gid) override;
    // Unsupported on Windows, where the bits beyond read-only and links are not the service's.
    Status Chmod(const std::string& name, std::uint32_t perm) override;
    Status Symlink(const std::string& target, const std::string& name) override;
    Status SyncDir(const std::string& name) override;
    bool CanWrite(const std::string& name) override;
    std::optional<std::uint32_t> UserId() override;
    Result<std::string> FinalPath(const std::string& name) override;
    Status Replace(const std::string& replacement, const std::string& target) override;
};

// Console reads that give way to the interrupt. The console's line read waits for a whole line,
// and a Ctrl+C that the console does not raise itself (wine's comes as a signal) never ends it:
// InterruptConsoleReads ends the reads under way, and while *flag is set (the shell's interrupt
// flag, given once) a console read ends at once. Such a read fails with Errc::interrupted and
// drops what was typed. Nothing to do on POSIX, where a read of a terminal is waited for in
// short steps that look at the flag.
void StopConsoleReadsOn(const std::atomic<bool>* flag);
void InterruptConsoleReads();

// An open platform descriptor (a file descriptor, a HANDLE) as a File that hands it out.
// Reads retry interrupted calls; writes are completed. When owned, Close (or the last
// reference) closes the descriptor; otherwise Close only marks the File closed.
class OSFile : public File {
  public:
    OSFile(long long handle, std::string name, bool owned);
    ~OSFile() override;
    OSFile(const OSFile&) = delete;
    OSFile& operator=(const OSFile&) = delete;

    Result<size_t> Read(std::span<char> buf) override;
    Result<size_t> Write(std::string_view data) override;
    // Into a pipe of the system (POSIX); elsewhere unsupported.
    Result<size_t> WriteFrom(Reader& from, size_t most) override;
    Result<size_t> ReadAt(std::span<char> buf, std::int64_t offset) override;
    Result<std::int64_t> Size() override;
    Status Close() override;
    // On a regular file, moves the position back over data; anything else cannot take it back.
    Status PutBack(std::string_view data) override;
    // On a pipe of the system.
    Result<size_t> Peek(std::span<char> buf) override;
    // fsync; FlushFileBuffers on Windows.
    Status Sync() override;
    // posix_fallocate and ftruncate; on Windows the end of file moved (which allocates it).
    Status Reserve(std::int64_t n) override;
    Status Truncate(std::int64_t n) override;
    long long nativeHandle() const override;
    const std::string& name() const { return name_; }

  private:
    bool isConsole(); // Windows only
    long long handle_;
    std::string name_;
    bool owned_;
    std::atomic<bool> closed_ = false;
    // POSIX: what the descriptor was found to be (-1 not known yet), which cannot change while
    // it is open: a regular file (PutBack), a pipe that Peek can look into.
    std::atomic<signed char> regular_ = -1, peekable_ = -1;
    // Windows: whether the handle is a console (-1 not known yet), the unfinished end of a
    // UTF-8 sequence that the last console write left, and the console's line being read.
    std::atomic<int> console_ = -1;
    std::string carry_;
    ConsoleLineReader consoleIn_;
};

} // namespace fendral
