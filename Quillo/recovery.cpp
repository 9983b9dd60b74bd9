#include "Quillo/editor.hpp"

namespace quillo {

RecoveryStore* Editor::recoveryStore() const {
    return dynamic_cast<RecoveryStore*>(files);
}

void Editor::saveRecovery(bool force) {
    RecoveryStore* store = recoveryStore();
    if (!store || name.empty() || recoveryBlocked) return;
    if (gen == savedGen || gen == recoveryGen) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - recoverySaved < std::chrono::seconds(1)) return;
    auto s = store->SaveRecovery(name, encodeFile(lines, opt.fileFormat == "dos"));
    if (!s) {
        errorf("Can't keep a recovery copy of the changes: " + s.error().text());
        return;
    }
    recoveryGen = gen;
    recoverySaved = now;
}

void Editor::removeRecovery() {
    RecoveryStore* store = recoveryStore();
    if (!store || name.empty() || recoveryBlocked) return;
    (void)store->RemoveRecovery(name);
    recoveryGen = 0;
}

void Editor::checkRecovery() {
    recoveryBlocked = false;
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
