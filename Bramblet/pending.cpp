// Stand-ins for the parts of the editor that are not built yet: the file commands, the
// recovery offer. Each does the least
// that keeps the event loop sound and testable; each goes when its real version lands.
#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/help.hpp"

namespace bramblet {

namespace fs = fendral::screen;

void Editor::cmdNew() {}
void Editor::cmdOpen() {}
void Editor::cmdSave() {}
void Editor::cmdSaveAs() {}
void Editor::cmdPrint() {}
// Without the unsaved-changes question only a clean text may be left.
void Editor::cmdExit() {
    if (!dirty) quit = true;
}

// The offer needs a message box; until there is one a pending offer stays pending, so the old
// copy is neither replaced nor removed.
void Editor::offerRecovery() {}

} // namespace bramblet
