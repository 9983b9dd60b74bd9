// Stand-ins for the parts of the editor that are not built yet: the menu bar and menus, the mouse,
// help, the key tables, the undo history and the recovery offer. Each does the least that keeps
// the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace fs = fendral::screen;

// The bar without its titles.
void Editor::drawMenuBar(int, bool) {
    fill(0, 0, ui.cols, 1, U' ', 6);
}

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

Event Editor::altLetter(const Event& ev, std::u32string_view) const {
    return ev;
}

char32_t hotOf(std::string_view label) {
    auto t = fendral::decodeUtf8(label);
    auto at = t.find(U'&');
    if (at == std::u32string::npos || at + 1 >= t.size()) return 0;
    char32_t c = t[at + 1];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    return c;
}

std::pair<std::string, bool> Editor::dialogMouse(dialog&, const Event&) {
    return {"", false};
}

} // namespace bramblet
