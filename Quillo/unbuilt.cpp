// Steps of the command loop whose real bodies come with the renderer, normal mode and the mouse
// handler, and the ex command line. Until then nothing is drawn, a command takes one key and runs
// nothing, a mouse event does nothing, and an ex line runs nothing.
#include "Quillo/editor.hpp"

namespace quillo {

void Editor::render() {}

void Editor::command() {
    undoSaved = false;
    rec.clear();
    keyMouse();
}

void Editor::mouse(const fendral::screen::Event&) {}

Status Editor::Ex(std::string_view) {
    return {};
}

void Editor::ex(std::string_view) {}

} // namespace quillo
