// Stand-ins for the parts of the editor that are not built yet: drawing, the menus, the mouse,
// help, the recovery offer, the file commands and search. Each does the least that keeps
// the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

void Editor::draw() {}

Status Editor::menuLoop(menuAction) {
    return {};
}

Status Editor::mouse(const Event& ev) {
    if (ev.Mouse == fs::MousePress || ev.Mouse == fs::MouseWheelUp ||
        ev.Mouse == fs::MouseWheelDown)
        prefix = 0;
    return {};
}

void Editor::help(std::string_view) {}

// The file commands and the search dialogs need dialogs. Until they exist they do nothing,
// except that Exit leaves a text that has no unsaved changes.
void Editor::cmdNew() {}
void Editor::cmdOpen() {}
void Editor::cmdSave() {}
void Editor::cmdSaveAs() {}
void Editor::cmdPrint() {}
void Editor::cmdExit() {
    if (!dirty) quit = true;
}
void Editor::findDialog() {}
void Editor::repeatFind() {}
void Editor::findPrevious() {}
void Editor::replaceDialog() {}
void Editor::gotoDialog() {}

// The offer needs a message box; until there is one a pending offer stays pending, so the old
// copy is neither replaced nor removed.
void Editor::offerRecovery() {}

palette editPalette(fs::Color text, fs::Color back) {
    palette p;
    p.fill(colorPair{text, back});
    return p;
}

} // namespace bramblet
