// vi's events: the screen's keys, mouse, resizes and pastes read and turned into the editor's own.
#include "Quillo/editor.hpp"
#include "Quillo/pump.hpp"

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
    // A copy held back by the one-second pacing is made once that second has passed, if no key
    // comes first: no change waits in the text alone for longer than that.
    if (auto wait = scr->CanPollFor() ? recoveryDue() : std::nullopt) {
        auto ev = scr->PollEventFor(int(wait->count()));
        if (!ev) return std::unexpected(ev.error());
        if (*ev) return eventsOf(**ev);
        saveRecovery(false);
    }
    auto ev = scr->PollEvent();
    if (!ev) return std::unexpected(ev.error());
    return eventsOf(*ev);
}

bool Editor::eventWaiting() {
    if (!pendingEvents.empty()) return true;
    if (pump) {
        std::lock_guard lock(pump->mu);
        return !pump->events.empty();
    }
    return scr && scr->Pending();
}

// While a key pump exists it owns the screen's input: events come from its queue, and once its
// reader has ended with nothing queued the pump is dropped and the screen is read directly.
Result<event> Editor::pollEvent() {
    if (pump) {
        std::unique_lock lock(pump->mu);
        while (pump->events.empty() && pump->running) {
            ++pump->wanting;
            pump->cond.notify_all();
            pump->cond.wait(lock);
            --pump->wanting;
            pump->cond.notify_all();
        }
        if (!pump->events.empty()) {
            pumpEvent item = pump->events.front();
            // An error item stays at the head: every later poll gets the same error.
            if (item.err) return std::unexpected(*item.err);
            pump->events.pop_front();
            pump->cond.notify_all();
            return item.ev;
        }
        lock.unlock();
        pump.reset();
    }
    while (pendingEvents.empty()) {
        auto evs = readEvents();
        if (!evs) return std::unexpected(evs.error());
        pendingEvents.assign(evs->begin(), evs->end());
    }
    event ev = std::move(pendingEvents.front());
    pendingEvents.pop_front();
    return ev;
}

} // namespace quillo
