// Stand-ins for the parts of the editor that are not built yet: the dialogs' mouse, help, the key
// tables and the undo history. Each does the least that keeps the event loop sound and testable;
// each goes when its real version lands.
#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/help.hpp"

namespace bramblet {

namespace fs = fendral::screen;

Event Editor::altLetter(const Event& ev, std::u32string_view) const {
    return ev;
}

void Editor::Undo() {}
void Editor::Redo() {}

void Editor::gotoDialog() {}
void Editor::findDialog() {}
void Editor::repeatFind() {}
void Editor::findPrevious() {}
void Editor::replaceDialog() {}
void Editor::displayDialog() {}
void Editor::keysDialog() {}

std::string keyCodesTopic() {
    return {};
}
void Editor::cmdAbout() {}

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

std::pair<std::string, bool> Editor::dialogMouse(dialog&, const Event&) {
    return {"", false};
}

} // namespace bramblet
