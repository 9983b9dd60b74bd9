// An in-memory file service for tests: folders, files and symbolic links with modes and times,
// failing with the kinds and texts of a POSIX file system (as a non-root owner of every file).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libfendral/host.hpp"

namespace fendral {

class MemFiles : public Files {
  public:
    // Starts with the root folder "/" (mode 0755) alone.
    MemFiles();

    Status Chtimes(const std::string& name, Time atime, Time mtime) override;
    Result<FileInfo> Lstat(const std::string& name) override;
    Status Mkdir(const std::string& name, std::uint32_t perm) override;
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override;
    Result<std::vector<DirEntry>> ReadDir(const std::string& name) override;
    Result<std::vector<DirName>> ReadDirNames(const std::string& name) override;
    Status Remove(const std::string& name) override;
    Status Rename(const std::string& oldname, const std::string& newname) override;
    Result<FileInfo> Stat(const std::string& name) override;

    Result<std::string> Readlink(const std::string& name) override;
    // Owners are not kept: unsupported.
    Status Lchown(const std::string& name, std::uint32_t uid, std::uint32_t gid) override;
    Status Chmod(const std::string& name, std::uint32_t perm) override;
    Status Symlink(const std::string& target, const std::string& name) override;
    Status SyncDir(const std::string& name) override;
    bool CanWrite(const std::string& name) override;
    std::optional<std::uint32_t> UserId() override;

    // Set-up and inspection for tests. Paths are slash paths; a relative one is taken from "/".
    // WriteFile creates or truncates name (and makes its missing parent folders, 0755).
    Status WriteFile(const std::string& name, std::string_view data, std::uint32_t perm = 0644);
    Result<std::string> ReadFile(const std::string& name);
    Status MkdirAll(const std::string& name, std::uint32_t perm = 0755);

    // The clock that stamps new and changed entries; the system clock unless set.
    void SetClock(std::function<Time()> now);
    // Makes every later operation op ("open", "stat", "lstat", "readdir", "mkdir", "remove",
    // "rename", "chtimes", or "write", "read" and "reserve" on files opened by that name) on the
    // path as the caller writes it fail with cause; an empty cause clears it.
    void FailOn(const std::string& op, const std::string& name, std::optional<Error> cause);
    // The bytes all files together may hold; a write past it puts what fits and fails as on a
    // full device, and so does a Reserve past it. None: no limit (the default).
    void SetCapacity(std::optional<std::uint64_t> bytes);
    // When false, the permission bits are not checked (as for root).
    void CheckPermissions(bool on);
    // The bytes that reads of files have handed out so far, over all files.
    std::uint64_t BytesRead() const;
    // The bytes that writes to files have taken so far, over all files (not WriteFile's).
    std::uint64_t BytesWritten() const;

    struct Node;
    struct State;

  private:
    std::shared_ptr<State> st_;
};

} // namespace fendral
