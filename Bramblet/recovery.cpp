#include "Bramblet/editor.hpp"
#include "Bramblet/file.hpp"

namespace bramblet {

Status Editor::loadRecovery() {
    auto* store = dynamic_cast<RecoveryStore*>(files);
    if (!store || file.name.empty())
        return fendral::fail(fendral::Errc::unsupported,
                             "This editor keeps no copies of changes that were not saved");
    auto data = store->LoadRecovery(file.name);
    if (!data) {
        if (data.error().is(fendral::Errc::notExist))
            // Not of the missing-file kind: the offer shows this text, not "Path not found".
            return fendral::fail(fendral::Errc::other, "No changes to recover for " + file.name);
        return fendral::fail(data.error());
    }
    auto d = decodeFile(std::move(*data));
    SetText(std::move(d.text));
    file.fmt = d.fmt;
    // A new state: the text counts as changed against the saved file.
    undo.state = ++undo.next;
    dirty = true;
    rec = recoveryState{};
    return {};
}

void Editor::checkRecovery() {
    rec = recoveryState{};
    auto* store = dynamic_cast<RecoveryStore*>(files);
    if (store && !file.name.empty() && store->LoadRecovery(file.name)) rec.offered = true;
}

void Editor::offerRecovery() {
    if (!rec.offered) return;
    auto id = msgBox("", {"Changes from an earlier session were not saved.", "Recover them?"},
                     {"&Yes", "&No", "Cancel"});
    if (id == "yes") {
        if (auto st = loadRecovery(); !st) msgBox("", {describe(st.error())}, {"OK", "&Help"});
    } else if (id == "no") {
        removeRecovery(file.name);
        rec.offered = false;
    }
}

void Editor::saveRecovery(bool force) {
    auto* store = dynamic_cast<RecoveryStore*>(files);
    if (!store || file.name.empty() || !dirty || undo.state == rec.state || rec.offered) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && rec.saved != std::chrono::steady_clock::time_point{} &&
        now - rec.saved < std::chrono::seconds(1))
        return;
    auto st = store->SaveRecovery(file.name, encodeFile(buf->String(), file.fmt));
    if (!st) {
        ui.message = "Can't keep a copy of the changes: " + st.error().text();
        return;
    }
    rec.state = undo.state;
    rec.saved = now;
}

void Editor::removeRecovery(const std::string& name) {
    auto* store = dynamic_cast<RecoveryStore*>(files);
    if (store && !name.empty()) (void)store->RemoveRecovery(name);
    rec.state = 0;
}

} // namespace bramblet
