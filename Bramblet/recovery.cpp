// The menu editor's recovery copies: written while the user types, offered when a file is opened.
#include "Bramblet/editor.hpp"

#include <algorithm>

#include "Bramblet/file.hpp"

namespace bramblet {

using fendral::RecoveryWriter;

std::string Editor::copyName() const {
    if (!file.name.empty()) return recovery.own.empty() ? file.name : recovery.own;
    return recoveryStore ? recoveryStore->UntitledRecoveryName() : "";
}

void Editor::tellCopyFailure(const Error& e) {
    // Once for each cause: a copy retried at every key would otherwise say it at every key.
    std::string text = e.text();
    if (text == recovery.told) return;
    display.message = "Can't keep a copy of the changes: " + text;
    recovery.told = std::move(text);
}

bool Editor::anotherWritesCopy(const Error& e) {
    auto* store = recoveryStore;
    if (!store || !e.is(fendral::Errc::exist) || file.name.empty() || !recovery.own.empty())
        return false;
    RecoveryFacts facts;
    if (!store->LoadRecoveryFacts(file.name, facts) || !facts.runningPid) return false;
    std::string own = store->SessionRecoveryName(file.name);
    if (own.empty()) return false;
    recovery.running = *facts.runningPid;
    recovery.own = std::move(own);
    display.message = "The file is being edited in another session (process " +
                      std::to_string(recovery.running) + ")";
    return true;
}

Status Editor::loadRecovery() {
    auto* store = recoveryStore;
    std::string name = recovery.from.empty() ? file.name : recovery.from;
    if (!store || name.empty())
        return fendral::fail(fendral::Errc::unsupported,
                             "This editor keeps no copies of changes that were not saved");
    RecoveryFacts facts;
    auto data = store->LoadRecoveryFacts(name, facts);
    if (!data) {
        if (data.error().is(fendral::Errc::notExist))
            // Not of the missing-file kind: the offer shows this text, not "Path not found".
            return fendral::fail(fendral::Errc::other,
                                 "No changes to recover for " +
                                     (file.name.empty() ? std::string("Untitled") : file.name));
        return fendral::fail(data.error());
    }
    auto d = decodeFile(std::move(*data));
    SetText(std::move(d.text));
    file.fmt = d.fmt;
    if (facts.baseChanged) {
        // The changed lines alone: saved under the file's name they would stand for all of it.
        file.name.clear();
        file.known = false;
    }
    // A new state: the text counts as changed against the saved file.
    undo.state = ++undo.next;
    dirty = true;
    // Another session that still runs keeps the file's copy: this one's stays its own.
    recoveryState kept;
    kept.running = recovery.running;
    kept.own = std::move(recovery.own);
    kept.told = std::move(recovery.told);
    recovery = std::move(kept);
    return {};
}

void Editor::checkRecovery() {
    recovery = recoveryState{};
    auto* store = recoveryStore;
    if (!store || file.name.empty()) return;
    RecoveryFacts facts;
    if (store->LoadRecoveryFacts(file.name, facts)) {
        if (!facts.runningPid) {
            recovery.offered = true;
            recovery.cut = facts.cut;
            recovery.older = file.known && facts.written && file.info.ModTime > *facts.written;
            recovery.baseChanged = facts.baseChanged;
            return;
        }
        recovery.running = *facts.runningPid;
    }
    // A copy that a session which edited the file beside another kept under its own name.
    for (auto& name : store->EndedSessionRecoveries(file.name)) {
        if (!store->LoadRecoveryFacts(name, facts) || facts.runningPid) continue;
        recovery.offered = true;
        recovery.from = name;
        recovery.cut = facts.cut;
        recovery.older = file.known && facts.written && file.info.ModTime > *facts.written;
        recovery.baseChanged = facts.baseChanged;
        return;
    }
}

void Editor::checkUntitledRecovery() {
    recovery = recoveryState{};
    auto* store = recoveryStore;
    if (!store || !file.name.empty()) return;
    for (auto& name : store->EndedUntitledRecoveries()) {
        RecoveryFacts facts;
        if (!store->LoadRecoveryFacts(name, facts) || facts.runningPid) continue;
        recovery.offered = true;
        recovery.from = name;
        recovery.cut = facts.cut;
        return;
    }
}

void Editor::offerRecovery() {
    if (recovery.running && recovery.own.empty() && !ReadOnly()) {
        auto id = msgBox("",
                         {"The file is being edited in another session (process " +
                              std::to_string(recovery.running) + ").",
                          "Open it read-only?"},
                         {"&Yes", "&No"});
        // Only No edits it; either way its copy stays the other session's, and this session's
        // changes get a copy of their own.
        if (id != "no") {
            file.readOnly = true;
            return;
        }
        if (recoveryStore) recovery.own = recoveryStore->SessionRecoveryName(file.name);
    }
    if (!recovery.offered) return;
    std::vector<std::string> text{"Changes from an earlier session were not saved."};
    if (recovery.cut) text.push_back("The copy was cut short: the last changes are missing.");
    if (recovery.baseChanged)
        text.push_back("The file changed since: the copy keeps only the changed lines.");
    else if (recovery.older)
        text.push_back("The file is newer than the copy.");
    text.push_back("Recover them?");
    auto id = msgBox("", text, {"&Yes", "&No", "Cancel"});
    std::string from = recovery.from, name = file.name;
    if (id == "yes") {
        if (auto st = loadRecovery(); !st) {
            msgBox("", {describe(st.error())}, {"OK", "&Help"});
        } else if (!from.empty() || file.name.empty()) {
            // The text now lives in this session's copy; the old one goes once that is written.
            saveRecovery(true);
            if (recovery.state != 0)
                (void)recoveryStore->RemoveRecovery(from.empty() ? name : from);
        }
    } else if (id == "no") {
        if (!from.empty())
            (void)recoveryStore->RemoveRecovery(from);
        else
            removeRecovery(file.name);
        recovery.offered = false;
        recovery.from.clear();
    } else if (!from.empty()) {
        // Kept for the next start; this session's own copies never touch it.
        recovery.offered = false;
        recovery.from.clear();
    }
}

void Editor::saveRecovery(bool force) {
    auto* store = recoveryStore;
    std::string copy = copyName();
    if (!store || copy.empty() || recovery.offered || (recovery.running && recovery.own.empty()))
        return;
    if (recoveryWriter) recoveryFailed();
    // Forced, a change the thread failed to add is made whole before this returns.
    for (int round = 0; round < 2; ++round) {
        if (recoveryWriter && round > 0 && !recoveryFailed()) break;
        // A failure just seen may have moved the copy to this session's own name.
        copy = copyName();
        auto now = std::chrono::steady_clock::now();
        bool due = force || recovery.saved == std::chrono::steady_clock::time_point{} ||
                   now - recovery.saved >= std::chrono::seconds(1);
        if (dirty && undo.state != recovery.state && due) {
            if (!(restOnFile(copy) && appendRecovery())) {
                auto text = buf->Encoded(file.fmt);
                if (auto* writer = copyWriter()) {
                    RecoveryWriter::Job j;
                    j.name = copy;
                    j.whole = std::move(text);
                    writer->push(std::move(j));
                    recovery.base = 0; // known once written
                } else {
                    auto bytes = fendral::JoinPieces(text);
                    auto st = bytes ? store->SaveRecovery(copy, *bytes)
                                    : Status(fendral::fail(bytes.error()));
                    if (!st) {
                        recovery.held = false;
                        recovery.lines.clear();
                        // Taken by a session that started editing the file meanwhile: this
                        // one's copy goes under its own name at once.
                        if (anotherWritesCopy(st.error())) {
                            copy = copyName();
                            st = store->SaveRecovery(copy, *bytes);
                        }
                    }
                    if (!st) {
                        tellCopyFailure(st.error());
                        return;
                    }
                    recovery.told.clear();
                    recovery.base = bytes->size();
                }
                recovery.added = 0;
                recovery.changes = 0;
                recovery.onFile = false;
                recovery.start.reset();
            }
            recovery.held = true;
            recovery.lines = buf->lines;
            recovery.name = copy;
            recovery.fmt = file.fmt;
            recovery.state = undo.state;
            recovery.saved = now;
        }
        // The editor is about to lose its keys: the copy is on disk before it goes on.
        if (!force) break;
        recoveryIdle();
        if (!recoveryWriter) break;
    }
    if (force) recoveryFailed();
}

RecoveryWriter* Editor::copyWriter() {
    auto* store = recoveryStore;
    if (recoveryWriter || !store || !store->WritesInBackground()) return recoveryWriter.get();
    RecoveryWriter::Append append;
    RecoveryWriter::SaveOnBase onBase;
    if (auto* journal = store->Journal()) {
        append = [journal](const std::string& name, std::uint64_t first, std::uint64_t deleted,
                           std::string_view data) {
            return journal->AppendRecovery(name, first, deleted, data);
        };
        onBase = [journal](const std::string& name, const fendral::RecoveryBase& base,
                           std::uint64_t first, std::uint64_t deleted, std::string_view data) {
            return journal->SaveRecoveryOnBase(name, base, first, deleted, data);
        };
    }
    recoveryWriter = std::make_shared<RecoveryWriter>(
        [store](const std::string& name, std::uint64_t size, const fendral::TextPieces& text) {
            return store->SaveRecoveryInPieces(name, size, text);
        },
        std::move(append), std::move(onBase));
    return recoveryWriter.get();
}

void Editor::recoveryIdle() {
    if (recoveryWriter) recoveryWriter->idle();
}

bool Editor::recoveryFailed() {
    if (!recoveryWriter) return false;
    // A change the thread failed to add, or a copy it failed to write (which is said): the
    // next copy is whole and due now.
    bool added = recoveryWriter->appendFailed();
    auto f = recoveryWriter->failure();
    // Refused because another session writes the file's copy: the next one is this session's
    // own, and due now.
    if (f && !anotherWritesCopy(*f)) tellCopyFailure(*f);
    if (!added && !f) return false;
    wholeNext();
    return true;
}

void Editor::wholeNext() {
    recovery.held = recovery.onFile = false;
    recovery.lines.clear();
    recovery.state = 0;
    recovery.saved = {};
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
    auto* journal = recoveryStore ? recoveryStore->Journal() : nullptr;
    std::string name = copyName();
    if (!journal || !recovery.held || recovery.name != name || !(recovery.fmt == file.fmt))
        return false;
    // Made whole again once the changes outweigh the copy, so that loading it stays quick.
    if (recoveryWriter && recovery.base == 0) recovery.base = recoveryWriter->wholeBytes();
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
    // A change that would outweigh the copy (a replacement all through the text) makes a whole
    // one instead, before its lines are gathered into one more copy of the text.
    std::uint64_t limit = recovery.base / 2 + 65536, change = recovery.added;
    for (size_t i = p; i < n - s; ++i)
        if ((change += now[i].bytes().size() + 1) > limit) return false;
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
    std::uint64_t size = bytes.size();
    auto on = std::exchange(recovery.start, std::nullopt);
    // The first copy on the file is a few lines, written at once: no thread is started for it.
    // Jobs given to a thread already there come first.
    if (auto* writer = on && !recoveryWriter ? nullptr : copyWriter()) {
        RecoveryWriter::Job j;
        j.name = name;
        j.first = p;
        j.deleted = deleted;
        j.bytes = std::move(bytes);
        j.base = std::move(on);
        writer->push(std::move(j));
    } else if (!(on ? journal->SaveRecoveryOnBase(name, *on, p, deleted, bytes)
                    : journal->AppendRecovery(name, p, deleted, bytes))) {
        // What a failed append left at the copy's end is only safe under a whole copy.
        recovery.held = false;
        recovery.lines.clear();
        return false;
    }
    recovery.added += size;
    ++recovery.changes;
    return true;
}

bool Editor::restOnFile(const std::string& name) {
    if (recovery.held) return true;
    auto* journal = recoveryStore ? recoveryStore->Journal() : nullptr;
    if (!loaded.set || !journal || !journal->RestsOnFiles() || !(file.fmt == loaded.fmt))
        return false;
    // Taken once: should this copy fail, the next one is whole.
    loaded.set = false;
    loaded.base.lines = linesOnDisk(loaded.lines, loaded.fmt);
    recovery.held = recovery.onFile = true;
    recovery.start = std::move(loaded.base);
    recovery.lines = std::move(loaded.lines);
    recovery.name = name;
    recovery.fmt = loaded.fmt;
    recovery.base = recovery.start->size;
    recovery.added = 0;
    recovery.changes = 0;
    return true;
}

std::optional<std::chrono::steady_clock::time_point> Editor::wholeDue() const {
    if (!recovery.held || !recovery.onFile || recovery.start || recovery.offered || !dirty ||
        undo.state != recovery.state)
        return std::nullopt;
    return recovery.saved + std::chrono::seconds(2);
}

void Editor::makeCopyWhole() {
    if (!wholeDue()) return;
    // The next copy is whole and no longer rests on the file.
    loaded = loadedFile{};
    wholeNext();
    saveRecovery(false);
}

void Editor::removeRecovery(const std::string& name) {
    // No copy still waiting may be written after the removal.
    if (recoveryWriter) {
        recoveryWriter->cancel();
        (void)recoveryWriter->failure();
    }
    auto* store = recoveryStore;
    std::string n = name.empty() && store ? store->UntitledRecoveryName() : name;
    if (n == file.name && !recovery.own.empty()) n = recovery.own;
    if (store && !n.empty() && !(recovery.running && n == file.name))
        (void)store->RemoveRecovery(n);
    recovery.state = 0;
    recovery.held = recovery.onFile = false;
    recovery.lines.clear();
}

} // namespace bramblet
