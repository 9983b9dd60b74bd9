// The undo and redo history: whole-text snapshots, with runs of typing, Backspace or Delete
// merged into one step.
#include <cstdint>

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

constexpr int maxRun = 40;
// The line budget of the undo list; the newest snapshot stays whatever its size.
constexpr std::int64_t maxLines = 0x100000;

// Shift is ignored for typed characters, so a capital joins the run, while Backspace and Delete
// count only without modifiers. An empty result keeps the change from merging.
std::string_view kindOf(const Event& ev) {
    if (ev.key == fs::KeyRune && !(ev.mod & (fs::ModCtrl | fs::ModAlt))) return "type";
    if (ev.key == fs::KeyBackspace && ev.mod == 0) return "backspace";
    if (ev.key == fs::KeyDelete && ev.mod == 0) return "delete";
    return "";
}

int heldLines(const snapshot& s) {
    return static_cast<int>(s.lines.size());
}

} // namespace

void Editor::recordUndo(snapshot before, const Event& ev) {
    auto kind = kindOf(ev);
    // A merged change drops `before`, because the snapshot from the start of the run already leads
    // back past it: typing "abc" keeps just the empty text. The cursor must still stand where the
    // last recorded change left it.
    bool merge = !kind.empty() && kind == undo.kind && before.cursorCol == undo.endX &&
                 before.cursorLine == undo.endY && undo.run < maxRun && !undo.undo.empty();
    undo.redo.clear();
    undo.state = ++undo.next;
    if (merge) {
        ++undo.run;
    } else {
        undo.run = 1;
        undo.undo.push_back(std::move(before));
    }
    std::int64_t total = 0;
    for (auto& s : undo.undo) total += heldLines(s);
    // Snapshots go oldest first. Sizes of 1, 2 and 1048574 lines total 1048577, one over the
    // budget, so dropping the first is enough.
    size_t drop = 0;
    while (total > maxLines && undo.undo.size() - drop >= 2) total -= heldLines(undo.undo[drop++]);
    undo.undo.erase(undo.undo.begin(), undo.undo.begin() + static_cast<std::ptrdiff_t>(drop));
    undo.kind = kind;
    undo.endX = cursorCol;
    undo.endY = cursorLine;
    undo.lines = static_cast<int>(total);
}

void Editor::Undo() {
    if (undo.undo.empty()) return;
    snapshot s = std::move(undo.undo.back());
    undo.undo.pop_back();
    // The present text must be saved before restore() replaces it, or Redo could not bring it
    // back.
    undo.redo.push_back(present());
    undoOrRedo = true;
    restore(s);
}

void Editor::Redo() {
    if (undo.redo.empty()) return;
    snapshot s = std::move(undo.redo.back());
    undo.redo.pop_back();
    undo.undo.push_back(present());
    undoOrRedo = true;
    restore(s);
}

} // namespace bramblet
