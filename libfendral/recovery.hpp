// The editors' recovery copies of changes not saved: one folder of the user's own, one copy per
// edited file named by a hash of its full path, each copy complete or refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/editorfiles.hpp"
#include "libfendral/host.hpp"
#include "libfendral/session.hpp"

namespace fendral {

// HOME/.ombrel_recovery when home is not empty; otherwise a folder of this user's own in the
// system's folder for temporary files that outlive a restart (/var/tmp/.ombrel_recovery-UID),
// or /.ombrel_recovery where the platform has no user ids.
std::string RecoveryDirFor(Files& files, std::string_view home);

// The copies of one editor in dir: the text copy KEY+textExt and the path file KEY+pathExt
// (the full path of the edited file, read only by the listing). Every file is written to a
// new name, made durable and renamed into place, so a copy is replaced whole or not at all;
// it is opened without following a link and created exclusively. The folder is made 0700 and
// refused when it is a link or belongs to another user.
//
// A copy names the session that writes it (session.hpp). A copy of another session that still
// runs is that session's alone: it is never written over, added to or removed here, and Load
// tells its process in RecoveryFacts::runningPid.
class RecoveryFolder {
  public:
    RecoveryFolder(Files& files, std::string dir, std::string textExt, std::string pathExt,
                   std::shared_ptr<const EditSession> self = nullptr)
        : files_(files), dir_(std::move(dir)), textExt_(std::move(textExt)),
          pathExt_(std::move(pathExt)), self_(std::move(self)) {}

    const std::string& dir() const { return dir_; }
    // The folder joined with the key of the full path (16 hex digits of its SHA-256).
    std::string name(std::string_view full) const;

    Status Save(const std::string& full, std::string_view data);
    // The same with a text of size bytes handed out in pieces; a text that does not come to
    // size bytes leaves the last copy as it was.
    Status Save(const std::string& full, std::uint64_t size, const TextPieces& text);
    // Adds one change to the copy that Save wrote: its lines first to first+deleted (from 0,
    // each ended by LF) replaced by the lines of data. Appended in place of the copy's end mark,
    // which follows it, and made durable, so a change costs what it changed; a torn append
    // loses that change alone. A copy that does not end with the mark is refused.
    Status Append(const std::string& full, std::uint64_t first, std::uint64_t deleted,
                  std::string_view data);
    // Starts the copy afresh as one change (as Append adds it) to the bytes base tells, which
    // are not copied: the copy rests on base.file while that file holds them. It is written to
    // outlive the process, not synced: it stands in for a whole copy only until that is made,
    // which is synced.
    Status SaveOnBase(const std::string& full, const RecoveryBase& base, std::uint64_t first,
                      std::uint64_t deleted, std::string_view data);
    // The text of the copy with its changes applied. A copy whose header promises more bytes
    // than it holds (a torn write) is refused with Errc::invalid, as is a change that does not
    // fit the text; a change cut short at the end is left out. A copy that lacks its end mark
    // was cut: it gives what it holds, and RecoveryFacts::cut says so. So does a copy without
    // a header (an empty one, or as older versions wrote them): it gives what it holds, cut.
    // A copy that rests on a file reads it; where its bytes are no longer the ones the copy was
    // made on, it gives the lines its changes left, in order, and RecoveryFacts::baseChanged.
    Result<std::string> Load(const std::string& full, RecoveryFacts* facts = nullptr);
    // A missing copy counts as removed.
    Status Remove(const std::string& full);
    // The full paths that have copies, by key; a folder that cannot be read lists none.
    std::vector<std::string> List();

    // The folder as it must be: a real folder of this user's; made first when create is set.
    // made, if given, tells whether this call made it: empty, so that it holds no copy.
    Status checkDir(bool create, bool* made = nullptr);

  private:
    // Without durable the file is not synced: it outlives the process, not the system.
    Status writeWhole(const std::string& path, std::string_view header, const TextPieces& text,
                      std::uint64_t size, std::string_view trailer, bool durable = true);
    // The file that the copy at path rests on, by its header.
    std::optional<std::string> baseNamed(const std::string& path);
    // Refuses a copy at path that another running session writes.
    Status notAnothers(const std::string& path);

    Files& files_;
    std::string dir_, textExt_, pathExt_;
    std::shared_ptr<const EditSession> self_;
};

// The header that marks a complete copy of n bytes written by session by, and the one of a
// change appended to it.
std::string RecoveryHeader(std::uint64_t n, const EditSession& by = {});
// The header of a copy that rests on the bytes base tells.
std::string RecoveryBaseHeader(const RecoveryBase& base, const EditSession& by = {});
std::string RecoveryChangeHeader(std::uint64_t first, std::uint64_t deleted, std::uint64_t n);
// The mark a copy ends with: after its text and after each change added since.
std::string RecoveryEndMark();

} // namespace fendral
