// The step of the command loop whose real body comes with normal mode. Until then a command
// takes one key and runs nothing.
#include "Quillo/editor.hpp"

namespace quillo {

void Editor::command() {
    undoSaved = false;
    rec.clear();
    keyMouse();
}

} // namespace quillo
