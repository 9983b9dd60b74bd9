#include "ombrel/hosteditorfiles.hpp"

#include <algorithm>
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
            if (!got.error().is(Errc::eof)) s = fail(got.error());
            break;
        }
        if (*got == 0) break;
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
    if (a == b) return true;
    auto pa = path(a), pb = path(b);
    return pa && pb && *pa == *pb;
}

Result<std::string> HostEditorFiles::save(std::string_view name, const fendral::TextPieces& text,
                                          bool force) {
    auto p = path(name);
    if (!p) return fail(p.error());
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
    return fendral::RecoveryFolder(host(), std::move(dir), names_.textExt, names_.pathExt,
                                   session_);
}

namespace {

const std::string_view untitledPrefix{"\0untitled ", 10};

} // namespace

Result<std::string> HostEditorFiles::copyKey(std::string_view name) const {
    if (name.starts_with(untitledPrefix)) return std::string(name);
    return path(name);
}

std::string HostEditorFiles::UntitledRecoveryName() {
    if (!copies()) return "";
    return std::string(untitledPrefix) + std::to_string(session_->pid) + "-" +
           std::to_string(session_->start) + "-" + std::to_string(session_->run);
}

std::vector<std::string> HostEditorFiles::EndedUntitledRecoveries() {
    auto folder = copies();
    if (!folder) return {};
    std::vector<std::pair<fendral::Time, std::string>> found;
    for (auto& full : folder->List()) {
        if (!full.starts_with(untitledPrefix)) continue;
        fendral::RecoveryFacts facts;
        if (!folder->Load(full, &facts) || facts.runningPid) continue;
        found.emplace_back(facts.written.value_or(fendral::Time{}), std::move(full));
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

Status HostEditorFiles::withCopies(
    std::string_view name,
    const std::function<Status(fendral::RecoveryFolder&, const std::string&)>& op) {
    auto folder = copies();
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
    facts = {};
    auto folder = copies();
    if (!folder) return fail(Errc::notExist, "no recovery copies are kept");
    auto p = copyKey(name);
    if (!p) return fail(p.error());
    return folder->Load(*p, &facts);
}

Result<std::vector<std::string>> HostEditorFiles::RecoveryFiles() {
    auto folder = copies();
    if (!folder) return std::vector<std::string>{};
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

} // namespace ombrel
