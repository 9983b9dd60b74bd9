#include "Quillo/editor.hpp"

#include <algorithm>

namespace quillo {

RecoveryStore* Editor::recoveryStore() const {
    return dynamic_cast<RecoveryStore*>(files);
}

void Editor::saveRecovery(bool force) {
    RecoveryStore* store = recoveryStore();
    if (!store || name.empty() || recoveryBlocked) return;
    if (gen == savedGen || recoveryCurrent()) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - recoverySaved < std::chrono::seconds(1)) return;
    bool dos = opt.fileFormat == "dos";
    if (!appendRecovery(dos)) {
        std::string bytes = encodeFile(lines, dos);
        auto s = store->SaveRecovery(name, bytes);
        if (!s) {
            recoveryLines.clear();
            errorf("Can't keep a recovery copy of the changes: " + s.error().text());
            return;
        }
        recoveryBase = bytes.size();
        recoveryAdded = 0;
        recoveryChanges = 0;
        recoveryDos = dos;
    }
    recoveryLines = lines;
    recoveryGen = gen;
    recoveryEdits = edits;
    recoverySaved = now;
}

bool Editor::appendRecovery(bool dos) {
    auto* journal = dynamic_cast<RecoveryJournal*>(files);
    if (!journal || recoveryGen == 0 || recoveryLines.empty() || dos != recoveryDos) return false;
    // Made whole again once the changes outweigh the copy, so that loading it stays quick.
    if (recoveryChanges >= 256 || recoveryAdded > recoveryBase / 2 + 65536) return false;
    std::size_t n = lines.size(), m = recoveryLines.size();
    auto [p, s] = lines.sharedEnds(recoveryLines);
    p = std::min({p, n, m});
    s = std::min({s, n - p, m - p});
    // Within the chunks that differ, lines a change left alone are still the same lines.
    auto at = lines.begin(), was = recoveryLines.begin();
    while (p < n - s && p < m - s && at[std::ptrdiff_t(p)].same(was[std::ptrdiff_t(p)])) ++p;
    while (s < n - p && s < m - p &&
           at[std::ptrdiff_t(n - 1 - s)].same(was[std::ptrdiff_t(m - 1 - s)]))
        ++s;
    std::string bytes = encodeFile(lines, dos, p, n - s - p);
    if (!journal->AppendRecovery(name, p, m - s - p, bytes)) return false;
    recoveryAdded += bytes.size();
    ++recoveryChanges;
    return true;
}

std::optional<std::chrono::milliseconds> Editor::recoveryDue() const {
    if (!recoveryStore() || name.empty() || recoveryBlocked) return std::nullopt;
    if (gen == savedGen || recoveryCurrent()) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        recoverySaved + std::chrono::seconds(1) - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

void Editor::removeRecovery() {
    RecoveryStore* store = recoveryStore();
    if (!store || name.empty() || recoveryBlocked) return;
    (void)store->RemoveRecovery(name);
    recoveryGen = 0;
    recoveryLines.clear();
}

void Editor::checkRecovery() {
    recoveryBlocked = false;
    recoveryGen = 0; // another file's copy, if any, is not this one's
    recoveryLines.clear();
    RecoveryStore* store = recoveryStore();
    if (!store || name.empty()) return;
    if (store->LoadRecovery(name)) {
        recoveryBlocked = true;
        errorf("E325: ATTENTION: " + quote(name) +
               " has a recovery copy of changes not written; vi -r " + name + " gets them back");
    }
}

Status Editor::Recover(const std::string& n) {
    if (auto s = Open(n); !s) return s;
    RecoveryStore* store = recoveryStore();
    if (!store || n.empty())
        return fendral::fail(fendral::Errc::other,
                             "E305: No recovery file found for " + n + ": this editor keeps none");
    auto data = store->LoadRecovery(n);
    if (!data) {
        if (data.error().is(fendral::Errc::notExist))
            return fendral::fail(fendral::Errc::notExist, "E305: No recovery file found for " + n);
        return fendral::fail(Error(fendral::Errc::other, "recover " + n, data.error()));
    }
    auto d = decodeFile(*data);
    auto info = diskInfo;
    setLines(std::move(d.lines));
    diskInfo = info;
    opt.fileFormat = d.format.dos ? "dos" : "unix";
    gen = ++nextGen;
    recoveryBlocked = false;
    message("Recovered " + quote(n) + ": check the text, then :w writes it, or :q! gives it up");
    return {};
}

} // namespace quillo
