// The vi and view commands, and the services they give the vi editor: its files and recovery
// copies over the host's file service (editorfiles.hpp), and a shell that runs its commands on
// a copy of this one.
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
#include "ombrel/hosteditorfiles.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// The editor's files, named relative to the folder the command started in, with the copies in
// the folder HOME gives (looked up at each use), as ".NAME.ombrel-new" and KEY.qlr, KEY.path.
class viFiles : public HostEditorFiles {
  public:
    viFiles(Shell& sh, std::string dir)
        : HostEditorFiles({".ombrel-new", ".qlr", ".path"}), sh(sh), dir(std::move(dir)) {}

    // A name as an absolute, cleaned slash path.
    std::string full(std::string_view name) const;
    // $HOME/.ombrel_recovery, or this user's own folder when HOME is unset or empty.
    std::string recoveryDir() const override;
    // The folder joined with the key of the name (no extension).
    std::string recoveryName(std::string_view name) const;
    // The full paths of the files that have a copy, by key.
    std::vector<std::string> recoveryFiles() const;

    fendral::Result<std::string> path(std::string_view name) const override { return full(name); }

    Shell& sh;
    std::string dir;

  protected:
    fendral::Files& host() const override { return *sh.host.files; }
    std::uint32_t umask() const override;

  private:
    // Guards what is read from the shell; the file calls themselves run side by side.
    mutable std::mutex mu;
};

// Runs the editor's commands, each on a fresh copy of the shell whose streams are the ones the
// editor hands over.
class viShell : public quillo::Shell {
  public:
    explicit viShell(ombrel::Shell& sh) : sh(sh) {}

    fendral::Status Run(const std::string& command, quillo::ShellIO io) override;
    fendral::Status Interactive(quillo::ShellIO io) override;
    // At the shell's terminal: a copy of the shell with the shell's own descriptors, its
    // programs the terminal's foreground as at the prompt. So also where the shell has no key
    // terminal but its descriptors 0, 1 and 2 are terminals.
    bool HasTerminal() override;
    void RunAtTerminal(const std::string& command, const std::vector<std::string>& header,
                       std::string_view footer) override;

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
