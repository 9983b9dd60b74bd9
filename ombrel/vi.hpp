// The vi and view commands, and the services they give the vi editor: its files and recovery
// copies over the host's file service, and a shell that runs its commands on a copy of this one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillo/editor.hpp"
#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/recovery.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// The editor's files, named relative to the folder the command started in.
class viFiles : public quillo::Files, public quillo::RecoveryStore, public quillo::RecoveryJournal {
  public:
    viFiles(Shell& sh, std::string dir) : sh(sh), dir(std::move(dir)) {}

    fendral::Result<std::string> ReadFile(const std::string& name) override;
    fendral::Status ReadFileBlocks(const std::string& name,
                                   const std::function<void(std::string_view)>& take) override;
    fendral::Result<quillo::FileInfo> Stat(const std::string& name) override;
    // Through the host's careful save (filesave.hpp), with the new file ".NAME.ombrel-new".
    fendral::Result<std::string> WriteFile(const std::string& name, std::string_view data) override;
    fendral::Result<std::string> WriteFileForced(const std::string& name,
                                                 std::string_view data) override;
    fendral::Result<std::string> WriteFileInPieces(const std::string& name,
                                                   const fendral::TextPieces& text,
                                                   bool force) override;

    fendral::Result<std::string> LoadRecovery(const std::string& name) override;
    fendral::Result<std::string> LoadRecoveryFacts(const std::string& name,
                                                   quillo::RecoveryFacts& facts) override;
    fendral::Status RemoveRecovery(const std::string& name) override;
    fendral::Status SaveRecovery(const std::string& name, std::string_view data) override;
    fendral::Status SaveRecoveryInPieces(const std::string& name, std::uint64_t size,
                                         const fendral::TextPieces& text) override;
    fendral::Status AppendRecovery(const std::string& name, std::uint64_t first,
                                   std::uint64_t deleted, std::string_view data) override;
    // The editor writes its copies from a thread of its own, while it goes on with its files.
    bool WritesInBackground() const override { return true; }

    // A name as an absolute, cleaned slash path.
    std::string full(std::string_view name) const;
    // $HOME/.ombrel_recovery, or this user's own folder when HOME is unset or empty.
    std::string recoveryDir() const;
    // The folder joined with the key of the name (no extension).
    std::string recoveryName(std::string_view name) const;
    // The full paths of the files that have a copy, by key.
    std::vector<std::string> recoveryFiles() const;

    Shell& sh;
    std::string dir;

  private:
    // Guards what is read from the shell; the file calls themselves run side by side.
    mutable std::mutex mu;
    fendral::RecoveryFolder store() const;
};

// Runs the editor's commands, each on a fresh copy of the shell whose streams are the ones the
// editor hands over.
class viShell : public quillo::Shell {
  public:
    explicit viShell(ombrel::Shell& sh) : sh(sh) {}

    fendral::Status Run(const std::string& command, quillo::ShellIO io) override;
    fendral::Status Interactive(quillo::ShellIO io) override;

    // A copy of the shell set up on io, and the step that ends its interrupt watcher and cuts
    // its output off from io (a background job it started may outlive the command).
    std::pair<std::unique_ptr<ombrel::Shell>, std::function<void()>> console(quillo::ShellIO io);

    ombrel::Shell& sh;
};

// Descriptor 0 of a console copy: the editor console's interrupt becomes the shell's
// "interrupted", so that a prompt loop starts over.
class interruptReader : public fendral::Reader {
  public:
    explicit interruptReader(std::shared_ptr<fendral::Reader> r) : r(std::move(r)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override;

    std::shared_ptr<fendral::Reader> r;
};

} // namespace ombrel
