#include "libfendral/term/termscreen.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "libfendral/widths.hpp"

namespace fendral::term {

using namespace fendral::screen;

namespace {

constexpr int ansiColors[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
constexpr std::string_view mouseOn = "\033[?1000h\033[?1002h\033[?1006h",
                           mouseOff = "\033[?1006l\033[?1002l\033[?1000l";
// Pasted text comes between markers, so that an editor takes it as text, not as typed keys.
constexpr std::string_view pasteOn = "\033[?2004h", pasteOff = "\033[?2004l";
constexpr Cell zeroCell{.R = 0, .Fg = 0, .Bg = 0, .attr = 0};

struct styleKey {
    Color fg, bg;
    Attr attr;
    bool operator==(const styleKey&) const = default;
};

// What a cell's code point is drawn as: controls (C0, DEL and C1), surrogates and values that
// are no code point become "?", so text never drives the terminal.
void appendRune(std::string& out, char32_t r) {
    if (r < 32 || (r >= 0x7F && r <= 0x9F) || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
        out += '?';
        return;
    }
    // A cell of its own: drawn on a blank, so it takes the one column the screen gives it.
    if (zeroWidth(r)) out += ' ';
    appendUtf8(out, r);
}

} // namespace

Screen::Screen(std::shared_ptr<tty> dev, Terminfo ti, Caps caps, bool shapes, bool mouse)
    : ti_(std::move(ti)), tty_(std::move(dev)), dec_(ti_), caps_(caps), shapes_(shapes),
      mouse_(mouse) {
    ansiMoves_ = ti_.String("cup") == "\033[%i%p1%d;%p2%dH";
    for (int c = 0; c < 16; ++c) {
        int n = caps_.Colors < 16 ? ansiColors[c] % 8 : ansiColors[c];
        fgs_[size_t(c)] = TParm(ti_.String("setaf"), {n});
        bgs_[size_t(c)] = TParm(ti_.String("setab"), {n});
    }
    pending_.reserve(64);
    evs_.reserve(64);
}

Screen::~Screen() {
    (void)Close();
}

Result<std::shared_ptr<Screen>> newScreen(std::shared_ptr<tty> dev, Terminfo ti, Caps caps,
                                          bool shapes, bool mouse) {
    if (ti.String("setaf").empty() || ti.String("setab").empty()) caps.Colors = 0;
    auto s = std::make_shared<Screen>(std::move(dev), std::move(ti), caps, shapes, mouse);
    if (auto st = s->start(); !st) return std::unexpected(st.error());
    return s;
}

Status Screen::start() {
    int cols = 0, rows = 0;
    if (auto sz = tty_->Size(); sz && sz->cols > 0 && sz->rows > 0) {
        cols = sz->cols;
        rows = sz->rows;
    } else {
        auto num = [&](std::string_view name) {
            auto it = ti_.Numbers.find(name);
            return it == ti_.Numbers.end() ? 0 : it->second;
        };
        cols = num("cols");
        rows = num("lines");
        if (cols <= 0 || rows <= 0) cols = 80, rows = 24;
    }
    resize(cols, rows);
    if (auto w = tty_->Write(opening()); !w) {
        // Nothing runs yet: mark the screen closed so that the destructor does not reset it.
        std::call_once(closing_, [] {});
        closed_ = true;
        (void)tty_->Restore();
        return std::unexpected(w.error());
    }
    hangup_ = std::make_unique<HangupGuard>();
    watcher_ = std::jthread([this, st = stop_.get_token()] { watchSize(st); });
    return {};
}

std::string Screen::opening() const {
    std::string open;
    open += ti_.String("smcup");
    open += ti_.String("smkx");
    open += ti_.String("clear");
    if (mouse_) open += mouseOn;
    open += pasteOn;
    return open;
}

std::string Screen::closing(Cursor sent) const {
    std::string out;
    out += ti_.String("sgr0");
    if (sent != 0) out += "\033[0 q";
    out += ti_.String("cnorm");
    out += ti_.String("rmkx");
    if (mouse_) out += mouseOff;
    out += pasteOff;
    out += ti_.String("rmcup");
    return out;
}

Status Screen::Suspend() {
    Cursor sent;
    {
        std::lock_guard lk(mu_);
        if (closed_ || suspended_) return {};
        suspended_ = true;
        sent = sentShape_;
        sentShape_ = 0;
    }
    {
        // No read starts from here on; one under way is ended early and waited for.
        std::unique_lock lk(qmu_);
        keysOff_ = true;
        if (reading_) tty_->WakeReader();
        qcv_.wait(lk, [&] { return !reading_; });
    }
    std::string out;
    {
        std::lock_guard lk(mu_);
        // A full screen that was never entered again is left as it is.
        if (!reopen_) out = closing(sent);
        reopen_ = false;
    }
    auto w = tty_->Write(out);
    Status p = tty_->Restore();
    if (auto q = tty_->pause(); !cannot(q)) p = q;
    if (!w) return std::unexpected(w.error());
    return p;
}

Status Screen::Resume() {
    {
        std::lock_guard lk(mu_);
        if (closed_ || !suspended_) return {};
    }
    Status r;
    if (auto q = tty_->resume(); !cannot(q)) r = q;
    {
        std::lock_guard lk(mu_);
        suspended_ = false;
        reopen_ = true;
        full_ = true;
    }
    {
        // Bytes of a sequence cut by the suspension are not joined to what comes after it.
        std::lock_guard lk(qmu_);
        keysOff_ = false;
        pending_.clear();
        qcv_.notify_all();
    }
    // The size is read again: the program that had the terminal may have seen it change where
    // this process heard nothing of it (a job of its own gets the notices).
    tty_->Resized().post();
    return r;
}

void Screen::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    front_.assign(size_t(cols) * size_t(rows), zeroCell);
    back_.assign(size_t(cols) * size_t(rows), zeroCell);
    moves_.clear();
    full_ = true;
}

void Screen::SetCell(int x, int y, Cell c) {
    std::lock_guard lk(mu_);
    if (y < 0 || y >= rows_ || x < 0 || x >= cols_) return;
    front_[size_t(y) * size_t(cols_) + size_t(x)] = c;
}

void Screen::SetCells(int x, int y, int w, std::span<const Cell> cells) {
    if (w <= 0) return;
    std::lock_guard lk(mu_);
    // A row at a time, cut to the screen.
    for (std::size_t from = 0, row = 0; from < cells.size(); from += size_t(w), ++row) {
        int cy = y + int(row);
        if (cy < 0 || cy >= rows_) continue;
        int n = int(std::min(size_t(w), cells.size() - from));
        int c0 = std::max(x, 0), c1 = std::min(x + n, cols_);
        if (c0 >= c1) continue;
        std::copy_n(cells.begin() + std::ptrdiff_t(from) + (c0 - x), c1 - c0,
                    front_.begin() + std::ptrdiff_t(size_t(cy) * size_t(cols_) + size_t(c0)));
    }
}

bool Screen::Pending() {
    std::unique_lock lk(qmu_);
    // Keys typed ahead are still in the device: a read that does not wait takes them.
    if (events_.empty() && !err_ && !reading_ && !keysOff_ && !stop_.stop_requested())
        readKeys(lk, 0);
    return !events_.empty() || err_.has_value();
}

void Screen::ShowCursor(int x, int y, Cursor shape) {
    std::lock_guard lk(mu_);
    cx_ = x;
    cy_ = y;
    shape_ = shape;
}

std::pair<int, int> Screen::Size() {
    std::lock_guard lk(mu_);
    return {cols_, rows_};
}

void Screen::Sync() {
    std::lock_guard lk(mu_);
    full_ = true;
}

void Screen::style(std::string& out, Color fg, Color bg, Attr attrs) const {
    out += ti_.String("sgr0");
    if (attrs & AttrBold) out += ti_.String("bold");
    if (attrs & AttrUnderline) out += ti_.String("smul");
    if (attrs & AttrReverse) out += ti_.String("rev");
    if (caps_.Colors > 0) {
        if (fg != ColorDefault) out += fgs_[fg % 16];
        if (bg != ColorDefault) out += bgs_[bg % 16];
    }
}

// The cursor's move to a cell of the screen; mu_ is held.
void Screen::move(std::string& out, int y, int x) {
    if (ansiMoves_) {
        char num[16];
        out += "\033[";
        out.append(num, std::to_chars(num, num + sizeof num, y + 1).ptr);
        out += ';';
        out.append(num, std::to_chars(num, num + sizeof num, x + 1).ptr);
        out += 'H';
        return;
    }
    moves_.resize(front_.size());
    std::string& m = moves_[size_t(y) * size_t(cols_) + size_t(x)];
    if (m.empty()) m = TParm(ti_.String("cup"), {y, x});
    out += m;
}

Status Screen::Flush() {
    std::lock_guard lk(mu_);
    if (closed_) return fail(Errc::closed, "the screen is closed");
    if (suspended_) return {};
    // A frame laid out for a size the terminal no longer has would be cut or wrapped there:
    // it is dropped, and the notice of the change (posted here too, in case the signal is
    // still on its way) brings a whole repaint at the new size.
    if (auto sz = tty_->Size();
        sz && sz->cols > 0 && sz->rows > 0 && (sz->cols != cols_ || sz->rows != rows_)) {
        full_ = true;
        tty_->Resized().post();
        return {};
    }
    std::string out;
    if (std::exchange(reopen_, false)) out += opening();
    out += ti_.String("civis");
    if (full_) {
        out += ti_.String("sgr0");
        out += ti_.String("clear");
        for (auto& c : back_) c = Cell{.R = ' ', .Fg = 0, .Bg = 0, .attr = 255};
        full_ = false;
    }
    styleKey last{0, 0, 255};
    for (int y = 0; y < rows_; y++) {
        Cell* f = &front_[size_t(y) * size_t(cols_)];
        Cell* b = &back_[size_t(y) * size_t(cols_)];
        int x = 0;
        // A cell holding nothing is the right half of the wide character before it; any other
        // (one left empty by a frame cut short by a resize) is drawn as a blank, so that the
        // cells after it land where they belong.
        auto half = [&](int i) { return i > 0 && f[i].R == 0 && isWide(f[i - 1].R); };
        while (x < cols_) {
            if (f[x] == b[x] || half(x)) {
                x++;
                continue;
            }
            move(out, y, x);
            for (; x < cols_ && (!(f[x] == b[x]) || half(x)); x++) {
                const Cell& c = f[x];
                if (!half(x)) {
                    styleKey s{c.Fg, c.Bg, c.attr};
                    if (caps_.Colors == 0) s.fg = s.bg = 0;
                    if (s != last) {
                        style(out, s.fg, s.bg, s.attr);
                        last = s;
                    }
                    appendRune(out, c.R == 0 ? U' ' : c.R);
                }
                b[x] = c;
            }
        }
    }
    if (last != styleKey{0, 0, 0}) out += ti_.String("sgr0");
    if (shape_ != CursorHidden) {
        if (cy_ >= 0 && cy_ < rows_ && cx_ >= 0 && cx_ < cols_)
            move(out, cy_, cx_);
        else
            out += TParm(ti_.String("cup"), {cy_, cx_});
        if (shapes_ && shape_ != sentShape_) {
            out += shape_ == CursorBlock ? "\033[1 q" : "\033[3 q";
            sentShape_ = shape_;
        }
        out += ti_.String("cnorm");
    }
    auto w = tty_->Write(out);
    if (!w) return std::unexpected(w.error());
    return {};
}

bool Screen::send(const Event& e, std::stop_token st) {
    std::unique_lock lk(qmu_);
    while (events_.size() >= eventCapacity) {
        if (st.stop_requested()) return false;
        qcv_.wait(lk);
    }
    if (st.stop_requested()) return false;
    events_.push_back(e);
    qcv_.notify_all();
    // A thread waiting in the device's read sees the event only once the read ends.
    if (reading_) tty_->WakeReader();
    return true;
}

void Screen::wait(std::unique_lock<std::mutex>& lk, int ms) {
    if (!reading_ && !keysOff_) return readKeys(lk, ms);
    if (ms < 0)
        qcv_.wait(lk);
    else
        qcv_.wait_for(lk, std::chrono::milliseconds(ms));
}

void Screen::readKeys(std::unique_lock<std::mutex>& lk, int ms) {
    reading_ = true;
    lk.unlock();
    // Once told to end, the keys already typed are still taken, so that their changes reach
    // the last recovery copy; the terminal's failure to read them ends that.
    bool last = HungUp();
    auto hungUp = [] { return Error(Errc::closed, std::string(HangupReason())); };
    std::optional<Error> failed;
    evs_.clear();
    // A device that delivers decoded events is another kind of device than a byte stream.
    if (auto* k = dynamic_cast<keyTTY*>(tty_.get())) {
        auto evs = k->ReadKeys(last ? 0 : ms < 0 ? readTimeoutMs : std::min(ms, readTimeoutMs));
        if (!evs)
            failed = last ? hungUp() : evs.error();
        else
            evs_ = std::move(*evs);
    } else {
        // A byte device is read with the short wait while undecoded bytes wait; only a read
        // given all of it settles them (a lone Escape), not one cut short by the caller's limit.
        int wait = pending_.empty() ? idleTimeoutMs : readTimeoutMs;
        if (ms >= 0) wait = std::min(wait, ms);
        if (last) wait = 0;
        char buf[256];
        auto n = tty_->ReadTimeout(buf, wait);
        if (!n) {
            failed = last ? hungUp() : n.error();
        } else {
            pending_.append(buf, *n);
            if (!pending_.empty()) {
                bool settle = last || (*n == 0 && wait == readTimeoutMs);
                pending_ = std::string(dec_.decode(pending_, settle, evs_));
            }
        }
    }
    if (last && !failed) failed = hungUp();
    lk.lock();
    reading_ = false;
    if (!stop_.stop_requested()) events_.insert(events_.end(), evs_.begin(), evs_.end());
    if (failed && !err_) err_ = std::move(*failed);
    qcv_.notify_all();
}

void Screen::watchSize(std::stop_token st) {
    while (tty_->Resized().wait(st)) {
        auto sz = tty_->Size();
        if (!sz || sz->cols <= 0 || sz->rows <= 0) continue;
        // Every notice repaints the whole screen: a shrink and a grow back between two reads
        // end at the size last read, while the terminal has cut or wrapped what it showed.
        {
            std::lock_guard lk(mu_);
            if (sz->cols != cols_ || sz->rows != rows_)
                resize(sz->cols, sz->rows);
            else
                full_ = true;
        }
        if (!send(Event{.Resize = true}, st)) return;
    }
}

Result<Event> Screen::PollEvent() {
    std::unique_lock lk(qmu_);
    auto st = stop_.get_token();
    while (events_.empty() && !err_ && !st.stop_requested()) wait(lk, -1);
    auto e = takeEvent(st);
    if (!e) return std::unexpected(e.error());
    return **e; // the wait ends only with an event, a failure or a stop
}

Result<std::optional<Event>> Screen::PollEventFor(int ms) {
    std::unique_lock lk(qmu_);
    auto st = stop_.get_token();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The device is looked at once even when the time is up: keys typed already are taken.
    for (bool looked = false; events_.empty() && !err_ && !st.stop_requested(); looked = true) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 && looked) break;
        wait(lk, int(std::max<std::int64_t>(left.count(), 0)));
    }
    return takeEvent(st);
}

// Queued events come before the reader's failure; the failure then stays for every call.
Result<std::optional<Event>> Screen::takeEvent(const std::stop_token& st) {
    if (st.stop_requested()) return fail(eofError());
    if (!events_.empty()) {
        Event e = events_.front();
        events_.pop_front();
        qcv_.notify_all();
        return e;
    }
    if (err_) return std::unexpected(*err_);
    return std::nullopt;
}

Status Screen::Close() {
    std::call_once(closing_, [&] { closeErr_ = close(); });
    return closeErr_;
}

Status Screen::close() {
    Cursor sent;
    {
        std::lock_guard lk(mu_);
        closed_ = true;
        sent = sentShape_;
    }
    stop_.request_stop();
    {
        // Orders the stop before any waiter's next look at its token; a read under way is ended
        // early and waited for, so that nothing reads the terminal once it is put back.
        std::unique_lock lk(qmu_);
        qcv_.notify_all();
        if (reading_) tty_->WakeReader();
        qcv_.wait(lk, [&] { return !reading_; });
    }
    tty_->Resized().wake();
    if (watcher_.joinable()) watcher_.join();
    bool away;
    {
        std::lock_guard lk(mu_);
        away = suspended_ || reopen_;
    }
    // Suspended or not entered again since: the full screen was left already.
    auto w = tty_->Write(away ? std::string() : closing(sent));
    auto r = tty_->Restore();
    hangup_.reset(); // after a hang-up the process ends here
    if (!w) return std::unexpected(w.error());
    return r;
}

Result<std::shared_ptr<screen::Terminal>> Open() {
    auto d = openPlatformTTY(true);
    if (!d) return std::unexpected(d.error());
    Caps caps{
        .Colors = std::getenv("NO_COLOR") ? 0 : 16, .AltTap = d->altTap, .OptionChars = false};
    auto s = newScreen(d->dev, ANSI(), caps, true, d->mouseSequences);
    if (!s) return std::unexpected(s.error());
    return std::shared_ptr<screen::Terminal>(*s);
}

} // namespace fendral::term
