// The ex command line: addresses and ranges, the command table, and the small commands that run
// here.
#include "Quillo/editor.hpp"

namespace quillo {

Code Editor::rawKey() {
    if (!queue.empty()) {
        Code k = queue.front();
        queue.pop_front();
        return k;
    }
    for (;;) {
        auto ev = pollEvent();
        if (!ev) throw errInput{ev.error()};
        if (ev->Resize || ev->mouse) continue;
        return ev->Key;
    }
}

} // namespace quillo
