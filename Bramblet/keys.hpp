// The commands that the shortcut keys run, as tables, so that a binding can be looked up
// without running it.
#pragma once

#include "Bramblet/editor.hpp"

namespace bramblet {

using command = void (Editor::*)();

// The command of a modern Ctrl+letter; null for the letters that are no command (the movement
// and editing letters shared with the wordstar table, the prefix K and the unbound ones).
command modernCommand(char32_t letter, bool shift);
// The command of a letter (already lower case) after a prefix key in a scheme; null for none.
command prefixCommand(char32_t prefix, char32_t letter, KeyMode keys);

} // namespace bramblet
