// Steps of the command loop whose real bodies come with the renderer, normal mode and the mouse
// handler. Until then nothing is drawn, a command takes one key and runs nothing, and a mouse
// event does nothing.
#include "Quillo/editor.hpp"

namespace quillo {

void Editor::render() {}

void Editor::command() {
    undoSaved = false;
    rec.clear();
    keyMouse();
}

void Editor::mouse(const fendral::screen::Event&) {}

} // namespace quillo
