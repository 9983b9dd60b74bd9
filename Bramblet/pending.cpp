// Stand-ins for the parts of the editor that are not built yet: the search, settings and About
// dialogs. Each does the least that keeps the event loop sound and testable; each goes when its
// real version lands.
#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/help.hpp"

namespace bramblet {

namespace fs = fendral::screen;

void Editor::gotoDialog() {}
void Editor::findDialog() {}
void Editor::repeatFind() {}
void Editor::findPrevious() {}
void Editor::replaceDialog() {}
void Editor::displayDialog() {}
void Editor::keysDialog() {}

void Editor::cmdAbout() {}

} // namespace bramblet
