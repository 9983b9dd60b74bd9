// Both editors' files and recovery copies over the host's file service: reads that refuse
// what is not a regular file, the careful save (filesave.hpp), the copies folder
// (recovery.hpp). The vi and edit commands adapt it with what differs between them: how names
// resolve, where the copies go, the umask, the read limit and the file names used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/editorfiles.hpp"
#include "libfendral/host.hpp"
#include "libfendral/recovery.hpp"
#include "libfendral/session.hpp"

namespace ombrel {

class HostEditorFiles : public virtual fendral::EditorFiles,
                        public fendral::RecoveryStore,
                        public fendral::RecoveryJournal {
  public:
    // The names one editor gives its files: the new text of a save goes first to ".NAME"
    // followed by tmpSuffix; a copy is KEY+textExt beside KEY+pathExt.
    struct Names {
        std::string tmpSuffix, textExt, pathExt;
    };
    explicit HostEditorFiles(Names names) : names_(std::move(names)) {}

    fendral::RecoveryStore* Recovery() override { return this; }
    fendral::RecoveryJournal* Journal() override { return this; }
    fendral::Result<std::string> ReadFile(std::string_view name) override;
    fendral::Status ReadFileBlocks(std::string_view name,
                                   const std::function<void(std::string_view)>& take) override;
    // Size and modification time, so that a save sees a file changed on disk since it was read.
    fendral::Result<fendral::FileStamp> Stat(std::string_view name) override;
    // By the file they name: two spellings, a link and its target are one file.
    bool SameFile(std::string_view a, std::string_view b) override;
    // Through the host's careful save; the name is given back as it came.
    fendral::Result<std::string> WriteFile(std::string_view name, std::string_view data) override;
    fendral::Result<std::string> WriteFileForced(std::string_view name,
                                                 std::string_view data) override;
    fendral::Result<std::string>
    WriteFileInPieces(std::string_view name, const fendral::TextPieces& text, bool force) override;

    // Copies by the resolved names; with no copies folder none are kept (saving and removing
    // do nothing, loading finds none).
    fendral::Result<std::string> LoadRecovery(std::string_view name) override;
    fendral::Result<std::string> LoadRecoveryFacts(std::string_view name,
                                                   fendral::RecoveryFacts& facts) override;
    fendral::Result<std::vector<std::string>> RecoveryFiles() override;
    fendral::Status RemoveRecovery(std::string_view name) override;
    fendral::Status SaveRecovery(std::string_view name, std::string_view data) override;
    fendral::Status SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                         const fendral::TextPieces& text) override;
    fendral::Status AppendRecovery(std::string_view name, std::uint64_t first,
                                   std::uint64_t deleted, std::string_view data) override;
    // The file the copy rests on goes by its final path, as the copies do.
    bool RestsOnFiles() const override { return true; }
    fendral::Status SaveRecoveryOnBase(std::string_view name, const fendral::RecoveryBase& base,
                                       std::uint64_t first, std::uint64_t deleted,
                                       std::string_view data) override;
    // Untitled texts are copied under a name of this session's own, which begins with NUL (no
    // file name the editors are given holds one); the copies of ended sessions are offered.
    std::string UntitledRecoveryName() override;
    std::vector<std::string> EndedUntitledRecoveries() override;
    // A file whose copy another running session writes is copied under a name of this
    // session's own (beginning with NUL too) that carries the file's final path.
    std::string SessionRecoveryName(std::string_view name) override;
    std::vector<std::string> EndedSessionRecoveries(std::string_view name) override;
    // The name as the copies folder keys it: the file's final path (every link on the way
    // followed), or an untitled text's or a session's own name as it is.
    fendral::Result<std::string> copyKey(std::string_view name) const;
    // The session that writes this editor's copies.
    const fendral::EditSession& session() const { return *session_; }
    // The host's files may be used from another thread: copies are written off the key path.
    bool WritesInBackground() const override { return true; }

    // The folder of the copies (recovery.hpp); empty: none are kept.
    virtual std::string recoveryDir() const = 0;
    // A name as a cleaned slash path of the host's.
    virtual fendral::Result<std::string> path(std::string_view name) const = 0;

  protected:
    virtual fendral::Files& host() const = 0;
    // Bits cleared from the permission of a new file (0666).
    virtual std::uint32_t umask() const = 0;
    // The most ReadFile reads, so that a device or a pipe that never ends stops.
    virtual size_t readLimit() const { return SIZE_MAX; }

    // The copies folder, none when no copies are kept.
    std::optional<fendral::RecoveryFolder> copies() const;

  private:
    fendral::Result<std::string> save(std::string_view name, const fendral::TextPieces& text,
                                      bool force);
    // Runs op on the copies folder with the name's key; without a folder, returns none.
    fendral::Status withCopies(
        std::string_view name,
        const std::function<fendral::Status(fendral::RecoveryFolder&, const std::string&)>& op);

    Names names_;
    // The session that writes this editor's copies.
    std::shared_ptr<const fendral::EditSession> session_ = fendral::NewEditSession();
};

} // namespace ombrel
