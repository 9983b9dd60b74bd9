// Steps whose real bodies come with the ex command line and the shell commands. Until then an
// ex line runs nothing and the ! operator's filter runs nothing.
#include "Quillo/editor.hpp"

namespace quillo {

void Editor::ex(std::string_view) {}

bool Editor::filterOperator(int, int) {
    return false;
}

} // namespace quillo
