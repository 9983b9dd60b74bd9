/*
 * Feeds the line editor from one queue of key codes, whichever kind of device is behind it:
 * decoded events go straight to push, while bytes pass through fill and the decoder first. ReadKey
 * hands out the front of the queue and waits on the device when nothing is queued. The cursor
 * query shares fill, so keys that arrive ahead of the report land in the same queue. Interrupt
 * sets a flag and wakes the reader; the queue is changed for it later, inside ReadKey.
 */
#include "libfendral/term/keys.hpp"

#include <algorithm>
#include <chrono>

namespace fendral::term {

using namespace fendral::screen;

namespace {
constexpr std::string_view pasteOn = "\033[?2004h", pasteOff = "\033[?2004l";
} // namespace

Result<std::shared_ptr<Keys>> OpenKeys() {
    auto d = openKeysTTY();
    if (!d) return std::unexpected(d.error());
    auto k = std::make_shared<Keys>(d->first, d->second);
    k->bracketPaste = !k->keyDev;
    if (k->bracketPaste) (void)k->t->Write(pasteOn);
    return k;
}

void Keys::push(const Event& e) {
    for (Code c : CodesOf(e)) queue.push_back(c);
}

Result<bool> Keys::fill(int ms) {
    char buf[256];
    // A sequence cut short gets at most 25 ms for its rest, so a lone Escape is not held back for
    // the caller's whole wait.
    auto n = t->ReadTimeout(buf, pending.empty() ? ms : std::min(ms, 25));
    // Leaving before pending is touched keeps a half-read sequence for the next call.
    if (!n) return std::unexpected(n.error());
    pending.append(buf, *n);
    if (pending.empty()) return *n > 0;
    std::vector<Event> evs;
    size_t had = reports.size();
    // An empty read tells the decoder that no more is coming, which settles a lone ESC as the
    // Escape key. Reports are looked for only while one is owed, because the same bytes can
    // otherwise be a key.
    std::string rest(reportsOwed > 0 ? dec.decode(pending, *n == 0, evs, reports)
                                     : dec.decode(pending, *n == 0, evs));
    reportsOwed = std::max(0, reportsOwed - int(reports.size() - had));
    pending = std::move(rest);
    for (auto& e : evs) push(e);
    return *n > 0;
}

void Keys::Interrupt() {
    // Set before the wake, so that the woken reader finds it.
    interruptTold_.store(true);
    t->WakeReader();
}

void Keys::takeInterrupt() {
    // What the device holds now was typed before the interrupt (as far as anyone can tell).
    for (int round = 0, empty = 0; round < 64 && empty < 2 && !closed; ++round) {
        size_t before = queue.size();
        if (keyDev) {
            auto got = keyDev->ReadKeys(0);
            if (!got) break;
            for (auto& e : *got) push(e);
        } else if (!fill(0)) {
            break;
        }
        // Two rounds in a row must add nothing, since a batch may hold only events without codes,
        // such as a resize, with keys still behind it.
        empty = queue.size() == before ? empty + 1 : 0;
    }
    const Code enter = KindCode(KeyEnter), lineFeed = Ctrl('j');
    if (std::find_if(queue.begin(), queue.end(),
                     [&](Code c) { return c == enter || c == lineFeed; }) == queue.end())
        queue.push_back(Ctrl('c'));
}

Result<Code> Keys::ReadKey() {
    for (;;) {
        // The exchange clears the notice even when interruptStands then turns it down, so each is
        // weighed once.
        if (interruptTold_.exchange(false) && (!interruptStands || interruptStands()))
            takeInterrupt();
        // Tested before closed, so codes queued before Close still come out.
        if (!queue.empty()) break;
        if (closed) return fail(Errc::closed, "the terminal is closed");
        if (keyDev) {
            auto got = keyDev->ReadKeys(1000);
            if (!got) return std::unexpected(got.error());
            for (auto& e : *got) push(e);
            continue;
        }
        if (auto r = fill(1000); !r) return std::unexpected(r.error());
    }
    Code c = queue.front();
    queue.pop_front();
    return c;
}

std::optional<std::pair<int, int>> Keys::CursorAt() {
    if (auto at = t->CursorAt()) return at;
    if (keyDev || closed || noReports || !queue.empty() || !pending.empty()) return std::nullopt;
    reports.clear();
    if (!t->Write("\033[6n")) return std::nullopt;
    ++reportsOwed;
    // A terminal answers at once; one that has not answered within the time is taken for one
    // that does not, and a late report is still taken apart from the keys.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (reports.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Spares later calls the same half second of waiting.
            noReports = true;
            return std::nullopt;
        }
        if (!fill(int(left.count()))) return std::nullopt;
    }
    auto at = reports.back();
    reports.clear();
    return at;
}

Result<size_t> Keys::Write(std::string_view data) {
    return t->Write(data);
}

std::pair<int, int> Keys::Size() {
    auto sz = t->Size();
    if (!sz || sz->cols <= 0 || sz->rows <= 0) return {80, 24};
    return {sz->cols, sz->rows};
}

std::optional<int> Keys::CursorColumn() {
    return t->CursorColumn();
}

Status Keys::Pause() {
    if (bracketPaste) (void)t->Write(pasteOff);
    auto s = t->pause();
    return cannot(s) ? Status{} : s;
}

Status Keys::Resume() {
    Status st;
    if (auto r = t->resume(); !cannot(r)) st = r;
    if (bracketPaste) (void)t->Write(pasteOn);
    return st;
}

Status Keys::Close() {
    if (bracketPaste && !closed) (void)t->Write(pasteOff);
    closed = true;
    return t->Restore();
}

} // namespace fendral::term
