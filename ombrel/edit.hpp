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
#include "ombrel/hosteditorfiles.hpp"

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

// The editor's files over the host's file service (editorfiles.hpp), on slash paths, with the
// new text of a save at ".NAME.bramblet-new" and the copies as KEY.blr, KEY.blr-path beside the
// vi editor's.
class EditFiles : public bramblet::Files, public HostEditorFiles {
  public:
    EditFiles() : HostEditorFiles({".bramblet-new", ".blr", ".blr-path"}) {}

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
    bool SlashNames() override;

    fendral::Result<std::string> path(std::string_view name) const override;
    std::string recoveryDir() const override { return RecoveryDir; }

  protected:
    fendral::Files& host() const override { return *Files; }
    std::uint32_t umask() const override { return Umask; }
    size_t readLimit() const override { return MaxBytes; }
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
