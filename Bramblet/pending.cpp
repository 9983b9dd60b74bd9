// Stand-ins for the parts of the editor that are not built yet: the menu bar and menus, the mouse,
// help, the key tables, the undo history and the recovery offer. Each does the least that keeps
// the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

// The bar without its titles.
void Editor::drawMenuBar(int, bool) {
    fill(0, 0, ui.cols, 1, U' ', 6);
}

Status Editor::mouse(const Event& ev) {
    if (ev.Mouse == fs::MousePress || ev.Mouse == fs::MouseWheelUp ||
        ev.Mouse == fs::MouseWheelDown)
        prefix = 0;
    return {};
}

menuMouseAnswer Editor::menuMouse(const std::vector<menu>&, int index, int item, bool open,
                                  const Event&) {
    return {{index, item, open}, -1, false};
}

Event Editor::altLetter(const Event& ev, std::u32string_view) const {
    return ev;
}

void Editor::layout() {}
int Editor::put(int x, int, std::string_view, int) {
    return x;
}
void Editor::fill(int, int, int, int, char32_t, int) {}
void Editor::box(int, int, int, int, std::string_view, int, int) {}
int Editor::label(int x, int, std::string_view, int, int) {
    return x;
}
void Editor::shadow(int, int, int, int) {}
void Editor::drawRef(std::string_view, bool) {}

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

void Editor::gotoDialog() {}
void Editor::findDialog() {}
void Editor::repeatFind() {}
void Editor::findPrevious() {}
void Editor::replaceDialog() {}
void Editor::displayDialog() {}
void Editor::keysDialog() {}

void Editor::helpFor(std::string_view) {}
void Editor::helpGettingStarted() {}
void Editor::helpKeyboard() {}
void Editor::helpKeyCodes() {}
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

// The offer needs a message box; until there is one a pending offer stays pending, so the old
// copy is neither replaced nor removed.
void Editor::offerRecovery() {}

} // namespace bramblet
