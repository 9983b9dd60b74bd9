// Stand-ins for the parts of the editor that are not built yet: drawing, the menus, the mouse,
// help, the key tables, the undo history and the recovery offer. Each does the least that keeps
// the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/text.hpp"
#include "libfendral/utf8.hpp"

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

// Screen primitives: plain writes in the slot's colours as a 16-colour screen shows them.
int Editor::put(int x, int y, std::u32string_view text, int slot) {
    auto c = ui.theme.pal[slot];
    for (char32_t r : text) {
        if (x >= ui.cols) return x;
        scr->SetCell(x, y, fs::Cell{r, c.fg, c.bg, 0});
        if (runeWidth(r) == 2 && x + 1 < ui.cols) scr->SetCell(++x, y, fs::Cell{0, c.fg, c.bg, 0});
        ++x;
    }
    return x;
}

void Editor::fill(int x, int y, int w, int h, char32_t r, int slot) {
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            if (col >= 0 && row >= 0 && col < ui.cols && row < ui.rows)
                put(col, row, {&r, 1}, slot);
}

void Editor::box(int x, int y, int w, int h, std::string_view title, int frameSlot, int titleSlot) {
    std::u32string top = U"┌" + std::u32string(w - 2, U'─') + U"┐";
    std::u32string bottom = U"└" + std::u32string(w - 2, U'─') + U"┘";
    put(x, y, top, frameSlot);
    for (int row = y + 1; row < y + h - 1; ++row) {
        put(x, row, U"│", frameSlot);
        put(x + w - 1, row, U"│", frameSlot);
    }
    put(x, y + h - 1, bottom, frameSlot);
    if (!title.empty()) {
        auto t = U" " + fendral::decodeUtf8(title) + U" ";
        put(x + (w - static_cast<int>(t.size())) / 2, y, t, titleSlot);
    }
}

int Editor::label(int x, int y, std::string_view text, int slot, int hotSlot) {
    auto t = fendral::decodeUtf8(text);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != U'&') {
            x = put(x, y, {&t[i], 1}, slot);
        } else if (i + 1 < t.size()) {
            ++i;
            x = put(x, y, {&t[i], 1}, t[i] == U'&' ? slot : hotSlot);
        }
    }
    return x;
}

void Editor::shadow(int, int, int, int) {}

void Editor::drawRef(std::string_view text, bool) {
    fill(0, ui.rows - 1, ui.cols, 1, U' ', 12);
    put(1, ui.rows - 1, fendral::decodeUtf8(text), 12);
}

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

palette editPalette(fs::Color text, fs::Color back) {
    palette p;
    p.fill(colorPair{text, back});
    return p;
}

} // namespace bramblet
