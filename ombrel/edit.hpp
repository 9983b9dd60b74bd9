// The edit command and the services it gives the menu editor: its operand rules, its file
// service and settings store over the host's file service, and the run of one editor on a
// terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Bramblet/editor.hpp"
#include "libfendral/host.hpp"

namespace ombrel {

struct EditArgs {
    bool mono = false; // /B
    bool nohi = false; // /NOHI
    std::string name;  // empty: no file
};

// The operands of edit, without the command name.
fendral::Result<EditArgs> ParseEditArgs(const std::vector<std::string>& words);

// Opens a terminal with the host's opener, runs one editor on it (over files and config, which
// may be null) and closes it.
fendral::Status RunEdit(const fendral::Host& host, bramblet::Files& files, bramblet::Config* config,
                        bool mono, bool nohi, const std::string& name, bool crlf);

// The settings path from XDG_CONFIG_HOME, else HOME; empty when neither is set.
std::string EditConfigName(const std::function<std::string(std::string_view)>& lookup);

// The editor's files over the host's file service, on slash paths.
class EditFiles : public bramblet::Files,
                  public bramblet::SlashNamer,
                  public bramblet::Stater,
                  public bramblet::RecoveryStore,
                  public bramblet::RecoveryJournal {
  public:
    std::shared_ptr<fendral::Files> Files;
    // When set, it alone resolves names.
    std::function<fendral::Result<std::string>(std::string_view)> Path;
    // When set, resolved paths are shown through it and names count as not slash-style.
    std::function<std::string(std::string_view)> Name;
    std::string Dir; // relative names are joined to it
    std::function<std::vector<std::string>()> DriveList;
    // Bits cleared from the permission of a new file (0666).
    std::uint32_t Umask = 0;
    // The folder of the recovery copies (recovery.hpp); empty: none are kept.
    std::string RecoveryDir;
    // The most ReadFile reads, so that a device or a pipe that never ends stops.
    size_t MaxBytes = size_t(1) << 30;

    fendral::Result<std::string> Abs(std::string_view name) override;
    std::vector<std::string> Drives() override;
    std::pair<std::vector<bramblet::FileEntry>, std::optional<fendral::Error>>
    ReadDir(std::string_view name) override;
    fendral::Result<std::string> ReadFile(std::string_view name) override;
    // Through the host's careful save (filesave.hpp), with the new file ".NAME.bramblet-new".
    fendral::Status WriteFile(std::string_view name, std::string_view data) override;
    fendral::Status WriteFileForced(std::string_view name, std::string_view data) override;
    fendral::Status WriteFileInPieces(std::string_view name, const fendral::TextPieces& text,
                                      bool force) override;
    bool SlashNames() override;
    // Size and modification time, so that a save sees a file changed on disk since it was read.
    fendral::Result<bramblet::FileInfo> Stat(std::string_view name) override;

    // Copies by the names Abs gives, beside the vi editor's in the same folder.
    fendral::Result<std::string> LoadRecovery(std::string_view name) override;
    fendral::Result<std::string> LoadRecoveryFacts(std::string_view name,
                                                   bramblet::RecoveryFacts& facts) override;
    fendral::Result<std::vector<std::string>> RecoveryFiles() override;
    fendral::Status RemoveRecovery(std::string_view name) override;
    fendral::Status SaveRecovery(std::string_view name, std::string_view data) override;
    fendral::Status SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                         const fendral::TextPieces& text) override;
    // The host's files may be used from another thread: copies are written off the key path.
    bool WritesInBackground() const override { return true; }
    fendral::Status AppendRecovery(std::string_view name, std::uint64_t first,
                                   std::uint64_t deleted, std::string_view data) override;

    fendral::Result<std::string> path(std::string_view name) const;

  private:
    fendral::Status save(std::string_view name, const fendral::TextPieces& text, bool force);
};

// The settings file, at a slash path used as given.
class EditConfig : public bramblet::Config {
  public:
    std::shared_ptr<fendral::Files> Files;
    std::string Name;

    fendral::Result<std::string> Load() override;
    fendral::Status Save(std::string_view data) override;

    fendral::Status mkdirAll(const std::string& dir);
};

} // namespace ombrel
