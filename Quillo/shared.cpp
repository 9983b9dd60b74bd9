#include "Quillo/editor.hpp"

namespace quillo {

std::vector<event> eventsOf(const fendral::screen::Event& ev) {
    if (ev.Resize) {
        event r;
        r.Resize = true;
        return {r};
    }
    if (ev.key == fendral::screen::KeyMouse) {
        event m;
        m.mouse = ev;
        return {m};
    }
    std::vector<event> out;
    for (Code c : fendral::screen::CodesOf(ev)) {
        event k;
        k.Key = c;
        out.push_back(k);
    }
    return out;
}

Result<std::vector<event>> Editor::readEvents() {
    auto ev = scr->PollEvent();
    if (!ev) return std::unexpected(ev.error());
    return eventsOf(*ev);
}

// The key pump that owns the screen's input while a shell command runs comes with the shell
// commands; until one exists, events come from the screen directly.
Result<event> Editor::pollEvent() {
    while (evbuf.empty()) {
        auto evs = readEvents();
        if (!evs) return std::unexpected(evs.error());
        evbuf.assign(evs->begin(), evs->end());
    }
    event ev = std::move(evbuf.front());
    evbuf.pop_front();
    return ev;
}

} // namespace quillo
