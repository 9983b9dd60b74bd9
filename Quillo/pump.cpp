/*
 * Moves screen events through one shared queue from a single reader task to a shell command or the
 * editor. begin opens a command with a new interrupt signal and starts a reader if needed,
 * commandKey takes keys while the command runs, and finish ends that phase but leaves unread
 * events queued. The reader gives up the mutex while it polls the screen, so the other calls can
 * go on meanwhile. An eager pump reads ahead until finish; one that is not polls only when a
 * waiter finds the queue empty.
 */
#include "Quillo/pump.hpp"

#include <algorithm>

namespace quillo {

namespace scr = fendral::screen;

keyPump::~keyPump() {
    {
        std::lock_guard lock(mu);
        stop = done = true;
    }
    cond.notify_all();
    // Joined without holding mu, which the reader needs in order to end.
    if (task_.joinable()) task_.join();
}

bool keyPump::wantsRead() const {
    if (eager && !stop) return true;
    return wanting > 0 && events.empty();
}

void keyPump::read() {
    std::unique_lock lock(mu);
    for (;;) {
        while (!wantsRead()) {
            if (stop && wanting == 0) {
                running = false;
                cond.notify_all();
                return;
            }
            cond.wait(lock);
        }
        lock.unlock();
        auto ev = scr_.PollEvent();
        lock.lock();
        if (!ev) {
            events.push_back(pumpEvent{.ev = {}, .err = ev.error()});
            running = false;
            cond.notify_all();
            return;
        }
        for (event& e : eventsOf(*ev)) {
            // Only the first Ctrl+C of a command closes the signal; it is still queued like other
            // keys, as are later ones.
            if (!done && !e.Resize && !e.mouse && e.Key == scr::Ctrl('c') && !once) {
                once = true;
                interrupt->Close();
            }
            events.push_back(pumpEvent{.ev = std::move(e), .err = std::nullopt});
        }
        cond.notify_all();
    }
}

void keyPump::begin() {
    std::lock_guard lock(mu);
    stop = done = false;
    interrupt = std::make_shared<Signal>();
    once = false;
    if (!running && (events.empty() || !events.back().err)) {
        // A reader that has cleared running no longer needs the lock: joining it is quick.
        if (task_.joinable()) task_.join();
        running = true;
        task_ = std::jthread([this] { read(); });
    }
    cond.notify_all();
}

void keyPump::finish() {
    {
        std::lock_guard lock(mu);
        stop = done = true;
    }
    cond.notify_all();
}

std::shared_ptr<const Signal> keyPump::interruptSignal() {
    std::lock_guard lock(mu);
    return interrupt;
}

bool keyPump::takeInterrupt() {
    std::lock_guard lock(mu);
    if (!once) return false;
    auto it = std::find_if(events.begin(), events.end(), [](const pumpEvent& p) {
        return !p.err && !p.ev.Resize && !p.ev.mouse && p.ev.Key == scr::Ctrl('c');
    });
    if (it != events.end()) events.erase(it);
    cond.notify_all();
    return true;
}

std::optional<Code> keyPump::commandKey() {
    std::unique_lock lock(mu);
    for (;;) {
        if (done) return std::nullopt;
        while (!events.empty()) {
            if (events.front().err) return std::nullopt;
            event e = std::move(events.front().ev);
            events.pop_front();
            cond.notify_all();
            if (e.Resize || e.mouse) continue;
            return e.Key;
        }
        if (!running) return std::nullopt;
        ++wanting;
        cond.notify_all();
        cond.wait(lock);
        // The count drops and the key is popped under one hold of mu, so a reader that is not
        // eager cannot see an empty queue with this caller still counted and poll for a key nobody
        // wants.
        --wanting;
        cond.notify_all();
    }
}

std::shared_ptr<keyPump> Editor::startPump() {
    if (!pump) {
        pump = std::make_shared<keyPump>(*scr, scr->ReadAhead());
    }
    pump->begin();
    return pump;
}

} // namespace quillo
