/*
 * Carries out an editor's reads, saves and recovery copies on the host's file service, with names
 * resolved by the subclass's path. The three ways of writing a file meet in save. Work on copies
 * first asks copies() for a folder, built anew for each call and absent when recoveryDir is empty,
 * then copyKey for the key: a file's final path, or a name beginning with NUL, passed through
 * unchanged. Those NUL names carry the numbers of session_, by which a session knows its own
 * copies of files.
 */
#include "ombrel/hosteditorfiles.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "libfendral/filesave.hpp"
#include "libfendral/io.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::fail;
using fendral::Result;
using fendral::Status;

// The host's file service takes calls from several threads at once, so a recovery copy being
// written on an editor's writing thread never holds up an open, a save or a look at the file.

Result<std::string> HostEditorFiles::ReadFile(std::string_view name) {
    auto p = path(name);
    if (!p) return fail(p.error());
    return fendral::ReadWholeFile(host(), *p, {.limit = readLimit(), .regularOnly = true});
}

Status HostEditorFiles::ReadFileBlocks(std::string_view name,
                                       const std::function<void(std::string_view)>& take) {
    auto p = path(name);
    if (!p) return fail(p.error());
    // Checked before the open, since opening a FIFO for reading can itself wait for a writer.
    if (auto s = fendral::RefuseIrregular(host(), *p); !s) return s;
    auto f = host().OpenFile(*p, fendral::open::rdonly, 0);
    if (!f) return fail(f.error());
    // One block, read into again and again: it stays in the processor's cache.
    constexpr std::size_t blockBytes = 256 << 10;
    auto block = std::make_unique_for_overwrite<char[]>(blockBytes);
    Status s;
    for (;;) {
        auto got = (*f)->Read(std::span<char>(block.get(), blockBytes));
        if (!got) {
            // The end of the file arrives as an error and counts as success. Another error is kept
            // in s so that the file is still closed; the blocks already passed to take are not
            // called back, so the caller may hold part of a text.
            if (!got.error().is(Errc::eof)) s = fail(got.error());
            break;
        }
        if (*got == 0) break;
        // The view covers just the bytes read, as the rest of the block is uninitialised, and it
        // holds only during the call: the next read overwrites it. A caller that needs the text
        // later must copy it.
        take(std::string_view(block.get(), *got));
    }
    (void)(*f)->Close();
    return s;
}

Result<fendral::FileStamp> HostEditorFiles::Stat(std::string_view name) {
    auto p = path(name);
    if (!p) return fail(p.error());
    auto fi = host().Stat(*p);
    if (!fi) return fail(fi.error());
    return fendral::FileStamp{.Size = fi->size, .ModTime = fi->modTime};
}

bool HostEditorFiles::SameFile(std::string_view a, std::string_view b) {
    // Equal spellings count as one file even when the name does not resolve.
    if (a == b) return true;
    auto pa = path(a), pb = path(b);
    if (!pa || !pb) return false;
    if (*pa == *pb) return true;
    // One file by its device and number where both exist and the platform tells them, else by
    // the paths every link leads to.
    auto sa = host().Stat(*pa), sb = host().Stat(*pb);
    if (sa && sb && (sa->ino != 0 || sa->dev != 0)) return sa->dev == sb->dev && sa->ino == sb->ino;
    auto fa = fendral::FinalPathOf(host(), *pa), fb = fendral::FinalPathOf(host(), *pb);
    return fa && fb && *fa == *fb;
}

Result<std::string> HostEditorFiles::save(std::string_view name, const fendral::TextPieces& text,
                                          bool force) {
    auto p = path(name);
    if (!p) return fail(p.error());
    // A umask of 022, for example, gives a new file 0666 & ~022 = 0644.
    fendral::SaveOptions opt{
        .newPerm = 0666 & ~umask(), .tmpSuffix = names_.tmpSuffix, .force = force};
    if (auto s = fendral::SaveFile(host(), *p, text, opt); !s) return fail(s.error());
    return std::string(name);
}

Result<std::string> HostEditorFiles::WriteFile(std::string_view name, std::string_view data) {
    return save(name, fendral::OnePiece(data), false);
}

Result<std::string> HostEditorFiles::WriteFileForced(std::string_view name, std::string_view data) {
    return save(name, fendral::OnePiece(data), true);
}

Result<std::string> HostEditorFiles::WriteFileInPieces(std::string_view name,
                                                       const fendral::TextPieces& text,
                                                       bool force) {
    return save(name, text, force);
}

// ---- Recovery copies ----

std::optional<fendral::RecoveryFolder> HostEditorFiles::copies() const {
    std::string dir = recoveryDir();
    if (dir.empty()) return std::nullopt;
    // The folder is given this object's session_, so the folders made by separate calls all act
    // for the same session.
    return fendral::RecoveryFolder(host(), std::move(dir), names_.textExt, names_.pathExt,
                                   session_);
}

namespace {

// The lengths are written out because a view made from the bare literal would end at the leading
// NUL and be empty, and then starts_with would hold for any name. Here it is one NUL, eight
// letters and a blank: 10.
const std::string_view untitledPrefix{"\0untitled ", 10};
// A copy a session keeps of a file whose own copy another running session writes: the prefix,
// the session, a blank and the file's final path.
const std::string_view sessionPrefix{"\0session ", 9};

// Gives for example "12-345-6". It holds no blank, which lets EndedSessionRecoveries find where
// the session ends and the path begins. A process number can be reused by a later process, so it
// does not stand alone.
std::string sessionText(const fendral::EditSession& s) {
    return std::to_string(s.pid) + "-" + std::to_string(s.start) + "-" + std::to_string(s.run);
}

} // namespace

Result<std::string> HostEditorFiles::copyKey(std::string_view name) const {
    // These names are keys already and must not be resolved as paths. Names returned by the two
    // Ended functions can thus go straight to LoadRecovery or RemoveRecovery.
    if (name.starts_with(untitledPrefix) || name.starts_with(sessionPrefix))
        return std::string(name);
    auto p = path(name);
    if (!p) return p;
    // By the file, not by the name it was opened by: a link, its target and a path through a
    // linked folder meet one copy.
    return fendral::FinalPathOf(host(), *p);
}

std::string HostEditorFiles::UntitledRecoveryName() {
    if (!copies()) return "";
    // The name is the same at each call, so this object has one key for untitled text.
    return std::string(untitledPrefix) + sessionText(*session_);
}

std::string HostEditorFiles::SessionRecoveryName(std::string_view name) {
    if (!copies()) return "";
    auto key = copyKey(name);
    // An untitled or session key has no file path to carry, so it gets no second prefix; the empty
    // answer means that no such name can be made.
    if (!key || key->starts_with(untitledPrefix) || key->starts_with(sessionPrefix)) return "";
    return std::string(sessionPrefix) + sessionText(*session_) + " " + *key;
}

namespace {

// The copies in folder that ended sessions left and that take, newest first.
std::vector<std::string> endedCopies(fendral::RecoveryFolder& folder,
                                     const std::function<bool(const std::string&)>& takes) {
    std::vector<std::pair<fendral::Time, std::string>> found;
    for (auto& full : folder.List()) {
        if (!takes(full)) continue;
        fendral::RecoveryFacts facts;
        // A copy that cannot be loaded is passed over like one whose session still runs. The load
        // comes before the move below, which empties full.
        if (!folder.Load(full, &facts) || facts.runningPid) continue;
        found.emplace_back(facts.written.value_or(fendral::Time{}), std::move(full));
    }
    // Copies without a written time compare as a default Time, and the order among equal times is
    // not fixed.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

} // namespace

std::vector<std::string> HostEditorFiles::EndedSessionRecoveries(std::string_view name) {
    auto folder = copies();
    auto key = copyKey(name);
    if (!folder || !key) return {};
    // The closing blank matters: without it session 12-345-6 would also take the copies of
    // 12-345-60 for its own.
    std::string mine = std::string(sessionPrefix) + sessionText(*session_) + " ";
    return endedCopies(*folder, [&](const std::string& full) {
        if (!full.starts_with(sessionPrefix) || full.starts_with(mine)) return false;
        // The search starts after the prefix, which ends in a blank itself. Only the first blank
        // found separates, so a path such as "/home/a b.txt" is compared whole.
        size_t blank = full.find(' ', sessionPrefix.size());
        return blank != std::string::npos && std::string_view(full).substr(blank + 1) == *key;
    });
}

std::vector<std::string> HostEditorFiles::EndedUntitledRecoveries() {
    auto folder = copies();
    if (!folder) return {};
    // The name alone does not tell whether a session has ended; endedCopies drops the running ones
    // by runningPid.
    return endedCopies(*folder,
                       [](const std::string& full) { return full.starts_with(untitledPrefix); });
}

Status HostEditorFiles::withCopies(
    std::string_view name,
    const std::function<Status(fendral::RecoveryFolder&, const std::string&)>& op) {
    auto folder = copies();
    // Having no folder counts as success, and it is tested before the name is resolved, so with
    // copies turned off a bad name is no error either. The folder lives only for this call; op
    // must not keep the reference.
    if (!folder) return {};
    auto p = copyKey(name);
    if (!p) return fail(p.error());
    return op(*folder, *p);
}

Result<std::string> HostEditorFiles::LoadRecovery(std::string_view name) {
    fendral::RecoveryFacts facts;
    return LoadRecoveryFacts(name, facts);
}

Result<std::string> HostEditorFiles::LoadRecoveryFacts(std::string_view name,
                                                       fendral::RecoveryFacts& facts) {
    // Cleared first, so that an early failure does not leave the facts of a previous load with the
    // caller.
    facts = {};
    auto folder = copies();
    // Unlike saving and removing, loading has a text to return, so a missing folder has to be an
    // error here.
    if (!folder) return fail(Errc::notExist, "no recovery copies are kept");
    auto p = copyKey(name);
    if (!p) return fail(p.error());
    return folder->Load(*p, &facts);
}

Result<std::vector<std::string>> HostEditorFiles::RecoveryFiles() {
    auto folder = copies();
    if (!folder) return std::vector<std::string>{};
    // The list holds keys, not just paths: untitled and session names beginning with NUL can be
    // among them.
    return folder->List();
}

Status HostEditorFiles::RemoveRecovery(std::string_view name) {
    return withCopies(name,
                      [](fendral::RecoveryFolder& f, const std::string& p) { return f.Remove(p); });
}

Status HostEditorFiles::SaveRecovery(std::string_view name, std::string_view data) {
    return withCopies(
        name, [&](fendral::RecoveryFolder& f, const std::string& p) { return f.Save(p, data); });
}

Status HostEditorFiles::SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                             const fendral::TextPieces& text) {
    return withCopies(name, [&](fendral::RecoveryFolder& f, const std::string& p) {
        return f.Save(p, size, text);
    });
}

Status HostEditorFiles::AppendRecovery(std::string_view name, std::uint64_t first,
                                       std::uint64_t deleted, std::string_view data) {
    return withCopies(name, [&](fendral::RecoveryFolder& f, const std::string& p) {
        return f.Append(p, first, deleted, data);
    });
}

Status HostEditorFiles::SaveRecoveryOnBase(std::string_view name, const fendral::RecoveryBase& base,
                                           std::uint64_t first, std::uint64_t deleted,
                                           std::string_view data) {
    auto folder = copies();
    if (!folder) return {};
    auto key = copyKey(name);
    if (!key) return fail(key.error());
    // Copied because only the file name changes to its final path; the other fields go on as they
    // came.
    fendral::RecoveryBase on = base;
    // The copy of the file itself is keyed by the final path already.
    if (name == base.file) {
        on.file = *key;
    } else {
        // Reached for instance when name is a session key: the key is then no path, and the base
        // file has to be resolved by itself. If that fails, no copy is written.
        auto p = path(base.file);
        if (!p) return fail(p.error());
        auto final = fendral::FinalPathOf(host(), *p);
        if (!final) return fail(final.error());
        on.file = std::move(*final);
    }
    return folder->SaveOnBase(*key, on, first, deleted, data);
}

} // namespace ombrel
