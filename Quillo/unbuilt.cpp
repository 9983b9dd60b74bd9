// The step whose real body comes with the shell commands. Until then the ! operator's filter
// runs nothing.
#include "Quillo/editor.hpp"

namespace quillo {

bool Editor::filterOperator(int, int) {
    return false;
}

} // namespace quillo
