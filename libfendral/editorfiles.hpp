// The services through which both editors reach their files and their recovery copies. The
// editors know these interfaces only; the shell implements them over the host's file service
// with the careful save (filesave.hpp) and the copies folder (recovery.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"

namespace fendral {

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// What an editor remembers of a file to see it changed on disk since it was read.
struct FileStamp {
    std::int64_t Size = 0;
    Time ModTime{};
    bool operator==(const FileStamp&) const = default;
};

class RecoveryStore;
class RecoveryJournal;

// An editor's files, by the names the editor was given. ReadFile of a missing file fails with
// an error of kind Errc::notExist.
class EditorFiles {
  public:
    virtual ~EditorFiles() = default;
    virtual Result<std::string> ReadFile(std::string_view name) = 0;
    // Hands the file's bytes to take in order, a block at a time, each good only for the call,
    // so that a large file is not held whole as it is read. By default it is read whole.
    virtual Status ReadFileBlocks(std::string_view name,
                                  const std::function<void(std::string_view)>& take) {
        auto data = ReadFile(name);
        if (!data) return fail(data.error());
        take(*data);
        return {};
    }
    // Size and modification time; Errc::unsupported where the service cannot tell them (a
    // change on disk then goes unseen).
    virtual Result<FileStamp> Stat(std::string_view) {
        return fail(Errc::unsupported, "the file service cannot tell a file's size and time");
    }
    // Whether two names the editor was given name one file; by default, when they are equal.
    virtual bool SameFile(std::string_view a, std::string_view b) { return a == b; }
    // Replaces the whole file and returns the name it was written under, as a message shows it.
    // A file that is read-only is refused with Errc::readOnly.
    virtual Result<std::string> WriteFile(std::string_view name, std::string_view data) = 0;
    // The same, also over a file that is read-only (after the user asked for it).
    virtual Result<std::string> WriteFileForced(std::string_view name, std::string_view data) {
        return WriteFile(name, data);
    }
    // Either of them with the text handed out in pieces, so that a large text is not first made
    // whole. By default the pieces are joined and written with the two above.
    virtual Result<std::string> WriteFileInPieces(std::string_view name, const TextPieces& text,
                                                  bool force) {
        auto all = JoinPieces(text);
        if (!all) return fail(all.error());
        return force ? WriteFileForced(name, *all) : WriteFile(name, *all);
    }
    // The recovery copies these files keep, where they keep any (none by default).
    virtual RecoveryStore* Recovery() { return nullptr; }
};

// What a copy's text alone does not tell: whether changes at its end were cut off (a write
// torn by a crash), and when it was last written (none when that cannot be found out).
struct RecoveryFacts {
    bool cut = false;
    std::optional<Time> written;
    // The process of another editing session that still runs and writes this copy: the copy is
    // its own, not an earlier session's.
    std::optional<std::uint64_t> runningPid;
    // The copy rested on the file it was read from, which no longer holds those bytes: the text
    // is the lines changed, in their order, without the rest.
    bool baseChanged = false;
};

// The bytes an editor read from a file, told by their size and quickHash (digest.hpp): a copy
// of changes to them can rest on the file while it still holds them.
struct RecoveryBase {
    std::string file; // the file's full name
    std::uint64_t size = 0, hash = 0;
    std::uint64_t lines = 0; // the lines of those bytes, each ended by LF but maybe the last
};

// Recovery copies of an editor's text not saved, one per file.
class RecoveryStore {
  public:
    virtual ~RecoveryStore() = default;
    virtual Result<std::string> LoadRecovery(std::string_view name) = 0;
    // The same with the facts of the copy; by default none are known.
    virtual Result<std::string> LoadRecoveryFacts(std::string_view name, RecoveryFacts& facts) {
        facts = {};
        return LoadRecovery(name);
    }
    // The names of the files that have copies; by default none are listed.
    virtual Result<std::vector<std::string>> RecoveryFiles() { return std::vector<std::string>{}; }
    virtual Status RemoveRecovery(std::string_view name) = 0;
    virtual Status SaveRecovery(std::string_view name, std::string_view data) = 0;
    // The same with a copy of size bytes handed out in pieces, so that a copy of a large text
    // is not first made whole. By default the pieces are joined and saved with SaveRecovery.
    virtual Status SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                        const TextPieces& text) {
        auto all = JoinPieces(text, size);
        if (!all) return fail(all.error());
        return SaveRecovery(name, *all);
    }
    // The name under which this session copies a text that has no file, a name no file has;
    // empty (the default) when such texts get no copies.
    virtual std::string UntitledRecoveryName() { return ""; }
    // The names of the copies of texts without a file whose sessions have ended, the newest
    // first.
    virtual std::vector<std::string> EndedUntitledRecoveries() { return {}; }
    // The name under which this session copies file name while another session that still
    // runs writes that file's copy, a name no file has; empty (the default) when it gets none.
    virtual std::string SessionRecoveryName(std::string_view) { return ""; }
    // The names of the copies that sessions since ended kept of file name so, the newest first.
    virtual std::vector<std::string> EndedSessionRecoveries(std::string_view) { return {}; }
    // True when SaveRecoveryInPieces and AppendRecovery may be called from a thread of the
    // editor's own (one call at a time, while the editor goes on with its files): copies are
    // then written off the typing path.
    virtual bool WritesInBackground() const { return false; }
    // The store's way of adding one change to a copy, where it has one (none by default).
    virtual RecoveryJournal* Journal() { return nullptr; }
};

// What a RecoveryStore may offer (Journal): one change added to the last copy SaveRecovery
// wrote, so that a copy costs what changed. Lines first to first+deleted of the bytes that copy
// (with the changes added since) holds, each ended by LF and counted from 0, are replaced by the
// lines of data.
class RecoveryJournal {
  public:
    virtual ~RecoveryJournal() = default;
    virtual Status AppendRecovery(std::string_view name, std::uint64_t first, std::uint64_t deleted,
                                  std::string_view data) = 0;
    // Whether SaveRecoveryOnBase is offered (not by default).
    virtual bool RestsOnFiles() const { return false; }
    // Starts the copy of name afresh as one change to base's bytes, in the terms above, without
    // copying them: loading it reads the file again and, where it no longer holds them, gives
    // the changed lines alone (RecoveryFacts::baseChanged). By default refused.
    virtual Status SaveRecoveryOnBase(std::string_view, const RecoveryBase&, std::uint64_t,
                                      std::uint64_t, std::string_view) {
        return fail(Errc::unsupported, "copies cannot rest on the file");
    }
};

} // namespace fendral
