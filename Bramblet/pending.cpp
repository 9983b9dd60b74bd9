// Stand-ins for the parts of the editor that are not built yet: the file commands, the
// dialogs, help, the key tables, the undo history and the recovery offer. Each does the least
// that keeps the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/editor.hpp"
#include "Bramblet/help.hpp"

namespace bramblet {

namespace fs = fendral::screen;

Event Editor::altLetter(const Event& ev, std::u32string_view) const {
    return ev;
}

void Editor::cmdNew() {}
void Editor::cmdOpen() {}
void Editor::cmdSave() {}
void Editor::cmdSaveAs() {}
void Editor::cmdPrint() {}
// Without the unsaved-changes question only a clean text may be left.
void Editor::cmdExit() {
    if (!dirty) quit = true;
}
void Editor::Undo() {}
void Editor::Redo() {}


std::string keyCodesTopic() {
    return {};
}

// Typing, Enter, Backspace and Delete only, until the key tables land.
bool Editor::editKey(const Event& ev) {
    if (ev.mod & (fs::ModCtrl | fs::ModAlt)) return false;
    switch (ev.key) {
    case fs::KeyRune:
        typeRune(ev.Rune);
        return true;
    case fs::KeyEnter:
        enter();
        return true;
    case fs::KeyBackspace:
        backspace();
        return true;
    case fs::KeyDelete:
        del();
        return true;
    default:
        return false;
    }
}

void Editor::recordUndo(const snapshot&, const Event&) {}

// The offer needs a message box; until there is one a pending offer stays pending, so the old
// copy is neither replaced nor removed.
void Editor::offerRecovery() {}

} // namespace bramblet
