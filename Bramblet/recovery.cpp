#include "Bramblet/editor.hpp"

#include <algorithm>

#include "Bramblet/file.hpp"

namespace bramblet {

Status Editor::loadRecovery() {
    auto* store = recoveryStore;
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
    recovery = recoveryState{};
    return {};
}

void Editor::checkRecovery() {
    recovery = recoveryState{};
    auto* store = recoveryStore;
    if (!store || file.name.empty()) return;
    RecoveryFacts facts;
    if (!store->LoadRecoveryFacts(file.name, facts)) return;
    recovery.offered = true;
    recovery.cut = facts.cut;
    recovery.older = file.known && facts.written && file.info.ModTime > *facts.written;
}

void Editor::offerRecovery() {
    if (!recovery.offered) return;
    std::vector<std::string> text{"Changes from an earlier session were not saved."};
    if (recovery.cut) text.push_back("The copy was cut short: the last changes are missing.");
    if (recovery.older) text.push_back("The file is newer than the copy.");
    text.push_back("Recover them?");
    auto id = msgBox("", text, {"&Yes", "&No", "Cancel"});
    if (id == "yes") {
        if (auto st = loadRecovery(); !st) msgBox("", {describe(st.error())}, {"OK", "&Help"});
    } else if (id == "no") {
        removeRecovery(file.name);
        recovery.offered = false;
    }
}

void Editor::saveRecovery(bool force) {
    auto* store = recoveryStore;
    if (!store || file.name.empty() || !dirty || undo.state == recovery.state || recovery.offered)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && recovery.saved != std::chrono::steady_clock::time_point{} &&
        now - recovery.saved < std::chrono::seconds(1))
        return;
    if (!appendRecovery()) {
        auto bytes = encodeFile(buf->String(), file.fmt);
        auto st = store->SaveRecovery(file.name, bytes);
        if (!st) {
            recovery.held = false;
            recovery.lines.clear();
            display.message = "Can't keep a copy of the changes: " + st.error().text();
            return;
        }
        recovery.base = bytes.size();
        recovery.added = 0;
        recovery.changes = 0;
    }
    recovery.held = true;
    recovery.lines = buf->lines;
    recovery.name = file.name;
    recovery.fmt = file.fmt;
    recovery.state = undo.state;
    recovery.saved = now;
}

namespace {

// Whether encodeFile ends the text of these lines with a line end.
bool endsWithNL(const LineList& l, const format& fmt) {
    return fmt.finalNL && !(fmt.fresh && l.size() == 1 && l[0].bytes().empty());
}

// The lines the copy's bytes hold: an empty last line with no line end after it has none,
// unless it is the only one and holds the byte order mark.
size_t linesOnDisk(const LineList& l, const format& fmt) {
    bool mark = fmt.bom && fmt.enc == encoding::utf8 && l.size() == 1;
    return l.size() - (!endsWithNL(l, fmt) && l[l.size() - 1].bytes().empty() && !mark ? 1 : 0);
}

} // namespace

bool Editor::appendRecovery() {
    auto* journal = dynamic_cast<RecoveryJournal*>(files);
    if (!journal || !recovery.held || recovery.name != file.name || !(recovery.fmt == file.fmt))
        return false;
    // Made whole again once the changes outweigh the copy, so that loading it stays quick.
    if (recovery.changes >= 256 || recovery.added > recovery.base / 2 + 65536) return false;
    const LineList& now = buf->lines;
    const LineList& was = recovery.lines;
    const format& fmt = file.fmt;
    if (now.empty() || was.empty() || endsWithNL(now, fmt) != endsWithNL(was, fmt)) return false;
    size_t n = now.size(), m = was.size();
    auto [p, s] = now.shared(was);
    // The last line of either list is encoded by what follows it: never part of the prefix.
    p = std::min(p, std::min(n, m) - 1);
    s = std::min(s, std::min(n, m) - p);
    bool bom = fmt.bom && fmt.enc == encoding::utf8;
    // The mark belongs to the first line's bytes: a change at the start replaces the old first
    // line and writes a new one.
    if (bom && p == 0) s = std::min(s, std::min(n, m) - 1);
    size_t deleted = std::min(m - s, linesOnDisk(was, fmt)) - p;
    bool nl = endsWithNL(now, fmt);
    std::string text;
    for (size_t i = p; i < n - s; ++i) {
        text += now[i].bytes();
        if (i + 1 < n || nl) text += '\n';
    }
    format part = fmt;
    part.bom = false;
    part.finalNL = false;
    std::string bytes = encodeFile(text, part);
    if (bom && p == 0) bytes.insert(0, "\xEF\xBB\xBF");
    if (!journal->AppendRecovery(file.name, p, deleted, bytes)) {
        // What a failed append left at the copy's end is only safe under a whole copy.
        recovery.held = false;
        recovery.lines.clear();
        return false;
    }
    recovery.added += bytes.size();
    ++recovery.changes;
    return true;
}

void Editor::removeRecovery(const std::string& name) {
    auto* store = recoveryStore;
    if (store && !name.empty()) (void)store->RemoveRecovery(name);
    recovery.state = 0;
    recovery.held = false;
    recovery.lines.clear();
}

} // namespace bramblet
