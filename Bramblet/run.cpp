// The menu editor's event loop: keys, mouse and pastes read and handed to the menus or the text.
#include "Bramblet/editor.hpp"

#include <utility>

namespace bramblet {

namespace fs = fendral::screen;

Status Editor::Run() {
    if (!scr) return fendral::fail(fendral::errNoTerminal());
    if (file.name.empty()) checkUntitledRecovery();
    offerRecovery();
    while (!quit) {
        // Keys that have already come are handled before the picture is drawn, so that a key
        // held down (or typed ahead) draws once for the lot.
        if (scr->Pending()) {
            relayout();
        } else {
            draw();
            if (auto st = scr->Flush(); !st) {
                saveRecovery(true);
                return st;
            }
        }
        auto ev = nextEvent();
        if (!ev) {
            saveRecovery(true);
            if (ev.error().is(fendral::Errc::eof)) return {};
            return fendral::fail(ev.error());
        }
        // A resize redraws at once and keeps the message.
        if (ev->Resize) continue;
        display.message.clear();
        if (auto st = handle(*ev); !st) {
            saveRecovery(true);
            if (st.error().is(fendral::Errc::eof)) return {};
            return st;
        }
        // Where no thread writes the copies, the first copy of a file (the whole text) waits
        // until the key's picture is out: the next wait for a key makes it when no key is
        // already there.
        bool timed = timedScr;
        auto* store = recoveryStore;
        if (!timed || (store && store->WritesInBackground()) ||
            recovery.saved != std::chrono::steady_clock::time_point{} ||
            std::exchange(recovery.firstDeferred, true))
            saveRecovery(false);
    }
    if (!recovery.offered) removeRecovery(file.name);
    return {};
}

Result<Event> Editor::nextEvent() {
    bool timed = timedScr;
    auto* store = recoveryStore;
    // A copy due waits for its time unless a key comes first; then a copy that rests on the file
    // is made whole once the keys have stopped, so that it no longer needs the file to hold what
    // was read. A copy that fails waits for the next key.
    for (int round = 0; timed && round < 2; ++round) {
        bool due = store && !copyName().empty() && dirty && undo.state != recovery.state &&
                   !recovery.offered && !(recovery.running && recovery.own.empty());
        auto whole = due ? std::nullopt : wholeDue();
        if (!due && !whole) break;
        auto when = due ? recovery.saved + std::chrono::seconds(1) : *whole;
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
        auto ev = scr->PollEventFor(int(std::max<std::int64_t>(left.count(), 1)));
        if (!ev) return std::unexpected(ev.error());
        if (*ev) return **ev;
        if (due)
            saveRecovery(false);
        else
            makeCopyWhole();
        draw(); // a failed copy says so at once
        if (auto st = scr->Flush(); !st) return std::unexpected(st.error());
        if (undo.state != recovery.state) break;
    }
    return scr->PollEvent();
}

Status Editor::handle(const Event& ev) {
    auto* before = buf.get();
    auto rev = buf->rev;
    snapshot snap = beforeEvent();
    auto oldClip = clip;
    bool oldClipLine = clipLine;
    int line0 = cursorLine, col0 = cursorCol;

    auto st = dispatch(ev);

    // Whatever moved the cursor or changed the text (typing, a paste, Undo, a dialog), the view
    // follows the cursor; a scroll that leaves the cursor where it was keeps the view it chose.
    if (buf.get() != before || buf->rev != rev || cursorLine != line0 || cursorCol != col0) show();

    // Replacing the whole buffer (opening a file) and Undo or Redo are no changes here.
    bool changed = buf.get() == before && buf->rev != rev && !undoOrRedo;
    if (ReadOnly() && changed) {
        restore(snap);
        clip = std::move(oldClip);
        clipLine = oldClipLine;
        clipOut = false;
        display.message = "File is read-only";
        return st;
    }
    if (changed) {
        recordUndo(std::move(snap), ev);
    } else if (buf.get() == before && buf->rev == rev) {
        kept.buf = buf;
        kept.rev = rev;
        kept.lines = std::move(snap.lines);
    }
    undoOrRedo = false;
    flushClip();
    return st;
}

Status Editor::dispatch(const Event& ev) {
    if (ev.key == fs::KeyMouse) return mouse(ev);
    if (prefix == 0) {
        if (auto a = menuKey(ev)) return menuLoop(a->menu, a->drop);
    }
    if (ev.key == fs::KeyF1) {
        helpFor("Getting Started");
        return {};
    }
    if (ev.key == fs::KeyPasteStart) return pasteFromTerminal();
    if (ev.key == fs::KeyPasteEnd) return {};
    editKey(ev);
    return {};
}

std::pair<std::u32string, Status> Editor::readPaste() {
    fs::PastedText text;
    Status st;
    for (;;) {
        auto e = scr->PollEvent();
        if (!e) {
            st = fendral::fail(e.error()); // what came before the end still counts
            break;
        }
        if (e->key == fs::KeyPasteEnd) break;
        if (!e->Resize && e->key != fs::KeyMouse) text.add(*e);
    }
    return {text.take(), st};
}

Status Editor::pasteFromTerminal() {
    prefix = 0; // a pending two-key command takes no paste
    auto [t, st] = readPaste();
    if (t.empty()) return st;
    if (hasSel()) deleteSel();
    insertText(t);
    sel = false;
    dirty = true;
    want = cursorCol;
    return st;
}

} // namespace bramblet
