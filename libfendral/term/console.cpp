/*
 * Turns the text and escape sequences written to the terminal into console cell and cursor calls,
 * and console input records into screen events. openTTY picks the handles, saves the modes it
 * finds and sets raw ones, which pause and Restore put back. Each Write builds a short-lived
 * painter from the window as it is at that moment; what must outlive the call, such as colours, a
 * cut sequence or the saved main screen, stays in drawing_ under drawMu_. ReadKeys also watches
 * the window size and reports a change through resized_, a one-slot notifier.
 */
#include "libfendral/term/console.hpp"

#include <algorithm>

#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "libfendral/widths.hpp"

namespace fendral::term {

void notifier::post() {
    {
        std::lock_guard lk(mu_);
        // The post that set the flag does the notifying, so a second one before the signal is
        // taken has nothing to add.
        if (signalled_) return;
        signalled_ = true;
    }
    // Notifying after the lock is released lets a woken waiter take mu_ at once. Of several
    // waiters one takes the signal; the others find the flag down and sleep again.
    cv_.notify_all();
}

bool notifier::wait(std::stop_token st) {
    std::unique_lock lk(mu_);
    // The flag is looked at before the token, so a signal already pending is delivered even when a
    // stop has been requested.
    while (!signalled_) {
        if (st.stop_requested()) return false;
        cv_.wait(lk);
    }
    signalled_ = false;
    return true;
}

void notifier::wake() {
    // Taking the lock orders this after a waiter's look at its token, before it sleeps.
    std::lock_guard lk(mu_);
    cv_.notify_all();
}

bool notifier::tryTake() {
    std::lock_guard lk(mu_);
    return std::exchange(signalled_, false);
}

namespace {

// An open console handle for a redirected stream: opened once per process and kept.
Result<consoleAPI::handle> sharedConsole(consoleAPI& api, std::optional<consoleAPI::handle>& slot,
                                         std::string_view name) {
    std::lock_guard lk(api.openMu);
    if (slot) return *slot;
    auto h = api.OpenConsole(name);
    // A failure is not stored in slot, so a later call tries to open the console again.
    if (!h) return std::unexpected(h.error());
    slot = *h;
    return *h;
}

} // namespace

Result<std::shared_ptr<winTTY>> openTTY(std::shared_ptr<consoleAPI> api, bool mouse) {
    auto t = std::make_shared<winTTY>(api);
    t->in = api->StdHandle(0);
    t->out = api->StdHandle(1);

    // Reading the mode doubles as the test for a console: it fails on a file or a pipe. The
    // console opened instead then replaces h, so t->in and t->out end up as handles that later
    // calls can use.
    auto findMode = [&](consoleAPI::handle& h, std::optional<consoleAPI::handle>& slot,
                        std::string_view name, const char* msg) -> Result<std::uint32_t> {
        if (auto m = api->GetConsoleMode(h)) return *m;
        auto c = sharedConsole(*api, slot, name);
        if (!c) return fail(Errc::noTerminal, msg);
        auto m = api->GetConsoleMode(*c);
        if (!m) return fail(Errc::noTerminal, msg);
        h = *c;
        return *m;
    };
    // Both modes are read before either is changed, so a missing console on one side leaves the
    // other as it was.
    auto inMode =
        findMode(t->in, api->conin, "CONIN$", "standard input is not a console, and there is none");
    if (!inMode) return std::unexpected(inMode.error());
    auto outMode = findMode(t->out, api->conout, "CONOUT$",
                            "standard output is not a console, and there is none");
    if (!outMode) return std::unexpected(outMode.error());
    t->inMode = *inMode;
    t->outMode = *outMode;

    std::uint32_t rawIn = mouse ? rawInputScreen : rawInputKeys;
    if (auto s = api->SetConsoleMode(t->in, rawIn); !s) return std::unexpected(s.error());
    // Output bits are added to the mode found, while the input mode is replaced outright. A found
    // mode of 0x03 becomes 0x0F.
    std::uint32_t rawOut = t->outMode | rawOutputBits;
    // Input is already raw here, so it has to be put back before giving up.
    if (!api->SetConsoleMode(t->out, rawOut)) {
        (void)api->SetConsoleMode(t->in, t->inMode);
        return fail(Errc::unsupported,
                    "this console has no VT mode: the editors need Windows 10 or later");
    }
    // Must be read before the switch to UTF-8, or Restore would put UTF-8 back.
    t->outCP = api->GetConsoleOutputCP();
    (void)api->SetConsoleOutputCP(utf8CodePage);
    // Seeds the size last seen, so that the first checkSize does not report a change that never
    // happened.
    if (auto sz = t->Size()) {
        t->lastCols = sz->cols;
        t->lastRow = sz->rows;
    }
    // Colours the sequences leave at their default are taken from these attributes, so they are
    // read before anything is drawn.
    if (auto w = api->GetConsoleScreenBufferInfo(t->out)) t->foundAttributes_ = w->attributes;
    t->rawIn = rawIn;
    t->rawOut = rawOut;
    return t;
}

Result<size_t> winTTY::ReadTimeout(std::span<char>, int) {
    return fail(Errc::unsupported, "the Windows console reads keys, not bytes");
}

Status winTTY::Restore() {
    (void)api_->SetConsoleOutputCP(outCP);
    // Both modes are put back even when the first call fails; the input's error is the one
    // reported if both do.
    auto si = api_->SetConsoleMode(in, inMode);
    auto so = api_->SetConsoleMode(out, outMode);
    if (!si) return si;
    return so;
}

Status winTTY::pause() {
    (void)api_->SetConsoleMode(in, inMode);
    // 0 means the code page could not be read at opening, so there is none to put back.
    if (outCP != 0) (void)api_->SetConsoleOutputCP(outCP);
    return api_->SetConsoleMode(out, outMode);
}

Status winTTY::resume() {
    (void)api_->SetConsoleMode(in, rawIn);
    (void)api_->SetConsoleOutputCP(utf8CodePage);
    return api_->SetConsoleMode(out, rawOut);
}

Result<winSize> winTTY::Size() {
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w) return std::unexpected(w.error());
    // The window's edges are inclusive: left 0 and right 79 make 80 columns.
    return winSize{w->right - w->left + 1, w->bottom - w->top + 1};
}

namespace {

using cell = consoleAPI::cell;

// Colour numbers of the sequences (red 1, green 2, blue 4) as the console's bits (blue 1,
// green 2, red 4); 8 is bright in both.
std::uint16_t consoleColour(int n) {
    // Swaps bits 0 and 2 and keeps the others: 3 (red and green) becomes 6, and 12 (bright blue)
    // becomes 9.
    return std::uint16_t(((n & 1) << 2) | (n & 2) | ((n & 4) >> 2) | (n & 8));
}

// Carries out the text and control sequences the line editor and the screen write (cursor
// moves, erasing, colours, the cursor's look, the full screen and back) with the console's cell
// and cursor calls, which every console renders alike; a console's own reading of the
// sequences differs from one console to the next. Positions are window-relative, as the
// sequences number them.
class painter {
  public:
    painter(consoleAPI& api, consoleAPI::handle out, consoleDrawing& st, std::uint16_t found,
            const consoleAPI::window& w)
        : api_(api), out_(out), st_(st), found_(found) {
        take(w);
        // The window can be scrolled away from the cursor, so its place is forced inside before
        // any drawing starts from it.
        x_ = std::clamp(w.cursorX - left_, 0, cols_ - 1);
        y_ = std::clamp(w.cursorY - top_, 0, rows_ - 1);
        // A wrap left pending stands while nothing else moved the cursor.
        wrap_ = st.wrapX == w.cursorX && st.wrapY == w.cursorY && st.wrapX >= 0;
    }

    // Joins what the last write left unfinished with data and works through it: "ESC[3" followed
    // by "1m" is carried out as "ESC[31m". An error returns at once and drops the rest of the
    // buffer, since partial was emptied at the start.
    Status write(std::string_view data) {
        std::string buf = std::move(st_.partial);
        st_.partial.clear();
        buf += data;
        size_t i = 0;
        while (i < buf.size()) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c == 0x1b) {
                size_t end = sequenceEnd(buf, i);
                if (end == 0) break; // cut short: the rest comes with the next write
                if (auto s = sequence(std::string_view(buf).substr(i, end - i)); !s) return s;
                i = end;
            } else if (c < 0x20 || c == 0x7f) {
                if (auto s = control(char(c)); !s) return s;
                i++;
            } else {
                if (c >= 0x80 && utf8CutShort(std::string_view(buf).substr(i))) break;
                // decodeUtf8At has to move i past the character, as nothing else in this branch
                // does.
                if (auto s = text(decodeUtf8At(buf, i)); !s) return s;
            }
        }
        st_.partial = buf.substr(i);
        return finish();
    }

  private:
    static constexpr size_t maxString = 4096;

    void take(const consoleAPI::window& w) {
        left_ = w.left;
        top_ = w.top;
        cols_ = std::max(1, w.right - w.left + 1);
        rows_ = std::max(1, w.bottom - w.top + 1);
    }

    // One past the escape sequence at i; 0 when the data ends inside it.
    static size_t sequenceEnd(const std::string& b, size_t i) {
        // 0 can stand for "cut short" because a complete sequence ends at i + 2 or later.
        if (i + 1 >= b.size()) return 0;
        if (b[i + 1] == '[') {
            for (size_t j = i + 2; j < b.size(); j++)
                if (b[j] >= 0x40 && b[j] <= 0x7e) return j + 1;
            return 0;
        }
        if (b[i + 1] == ']') { // a string, ended by BEL or ESC backslash
            for (size_t j = i + 2; j < b.size(); j++) {
                if (b[j] == '\a') return j + 1;
                if (b[j] == 0x1b && j + 1 < b.size() && b[j + 1] == '\\') return j + 2;
            }
            // One that never ends is dropped rather than held.
            return b.size() - i > maxString ? b.size() : 0;
        }
        return i + 2;
    }

    // Splits a CSI sequence into private mark, numbers, intermediate bytes and final byte, then
    // acts on it. What it does not know is skipped with success, so unfamiliar output never makes
    // a write fail.
    Status sequence(std::string_view s) {
        if (s.size() < 3 || s[1] != '[') return {}; // keypad modes and the like: nothing to draw
        char final = s.back();
        std::string_view body = s.substr(2, s.size() - 3);
        char priv = 0;
        if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) {
            priv = body[0];
            body.remove_prefix(1);
        }
        size_t k = body.size();
        while (k > 0 && body[k - 1] >= 0x20 && body[k - 1] <= 0x2f) k--;
        // In "ESC[2 q" the space is split off here, leaving "2" as the numbers.
        std::string_view inter = body.substr(k);
        body = body.substr(0, k);
        std::vector<int> p;
        // -1 marks a number left out, which differs from a written 0 until a default is chosen.
        int n = -1;
        for (char c : body) {
            if (c >= '0' && c <= '9') {
                // The cap keeps a long run of digits from overflowing int.
                n = std::min((n < 0 ? 0 : n) * 10 + (c - '0'), 99999);
            } else if (c == ';' || c == ':') {
                p.push_back(n);
                n = -1;
            } else {
                return {}; // not one of ours
            }
        }
        // Runs for an empty body too, so p has at least one entry and p[0] can be read below
        // without a check.
        p.push_back(n);
        // A number left out and a 0 both give the default. "ESC[;5H" makes p {-1, 5}, so the row
        // is 1 and the column 5, and the cursor goes to x 4, y 0.
        auto arg = [&](size_t at, int dflt) { return at < p.size() && p[at] > 0 ? p[at] : dflt; };
        if (priv == '?') {
            if (final != 'h' && final != 'l') return {};
            bool on = final == 'h';
            for (int m : p) {
                if (m == 25) {
                    if (auto st = showCursor(on); !st) return st;
                } else if (m == 1049 || m == 1047 || m == 47) {
                    if (auto st = on ? enterFull() : leaveFull(); !st) return st;
                }
            }
            return {};
        }
        if (priv != 0) return {};
        if (inter == " " && final == 'q') return cursorShape(p[0] < 0 ? 0 : p[0]);
        if (!inter.empty()) return {};
        switch (final) {
        case 'A':
            // No bounds are checked in these cases, as moveTo clamps to the window.
            moveTo(x_, y_ - arg(0, 1));
            return {};
        case 'B':
            moveTo(x_, y_ + arg(0, 1));
            return {};
        case 'C':
            moveTo(x_ + arg(0, 1), y_);
            return {};
        case 'D':
            moveTo(x_ - arg(0, 1), y_);
            return {};
        case 'G':
            moveTo(arg(0, 1) - 1, y_);
            return {};
        case 'd':
            moveTo(x_, arg(0, 1) - 1);
            return {};
        case 'H':
        case 'f':
            moveTo(arg(1, 1) - 1, arg(0, 1) - 1);
            return {};
        case 'J':
            return erase(p[0] < 0 ? 0 : p[0], true);
        case 'K':
            return erase(p[0] < 0 ? 0 : p[0], false);
        case 'm':
            style(p);
            return {};
        default:
            return {};
        }
    }

    Status control(char c) {
        switch (c) {
        case '\r':
            moveTo(0, y_);
            return {};
        case '\n':
            // Drops a pending wrap first, so a line end after a full row goes down one row, not
            // two. The column stays, and going to column 0 takes a '\r'.
            wrap_ = false;
            return lineFeed();
        case '\b':
            moveTo(x_ - 1, y_);
            return {};
        case '\t':
            // Goes to the next multiple of 8, 3 to 8 and 8 to 16, stopping at the last column. The
            // cells passed over are not blanked.
            moveTo((x_ / 8 + 1) * 8, y_);
            return {};
        default:
            return {};
        }
    }

    Status text(char32_t c) {
        if (zeroWidth(c)) return {}; // the cell before stands for it
        // Taken from c itself, so a character replaced by U+FFFD below still fills its own number
        // of columns.
        int width = isWide(c) ? 2 : 1;
        // A cell holds one UTF-16 unit.
        std::uint16_t unit = c > 0xFFFF ? std::uint16_t(0xFFFD) : std::uint16_t(c);
        // A wide character cannot be split over two rows, so with one column left it moves to the
        // next row whole.
        if (wrap_ || (width == 2 && x_ == cols_ - 1)) {
            if (auto s = lineFeed(); !s) return s;
            x_ = 0;
            wrap_ = false;
        }
        // Cells gather in run_ while they follow on from each other, to be written in one call. A
        // run from column 5 with 3 cells goes on at column 8; any other position flushes it first,
        // which keeps overlapping writes in order.
        if (run_.empty() || runY_ != y_ || runX_ + int(run_.size()) != x_) {
            if (auto s = flushRun(); !s) return s;
            runX_ = x_;
            runY_ = y_;
        }
        // Attributes are stored with each cell, so a change of colour does not have to end the
        // run.
        std::uint16_t a = attributes();
        if (width == 2) {
            run_.push_back(cell{unit, std::uint16_t(a | cellLeading)});
            run_.push_back(cell{unit, std::uint16_t(a | cellTrailing)});
        } else {
            run_.push_back(cell{unit, a});
        }
        x_ += width;
        // In an 80-column window a character at column 79 leaves x_ at 79 with wrap_ set. The row
        // changes when the next character comes, so filling the bottom right cell does not scroll.
        if (x_ >= cols_) {
            x_ = cols_ - 1;
            wrap_ = true;
        }
        return {};
    }

    // Down a row, the column kept; below the last row the console scrolls as it does for text.
    Status lineFeed() {
        // The run holds a window row, which a scroll would make point at other text, so it is
        // written first.
        if (auto s = flushRun(); !s) return s;
        if (y_ + 1 < rows_) {
            y_++;
            return {};
        }
        // The painter keeps its position to itself until finish, so the console's cursor must be
        // brought to the last row for the line end to scroll.
        if (auto s = api_.SetConsoleCursorPosition(out_, left_ + x_, top_ + y_); !s) return s;
        if (auto s = api_.WriteConsoleW(out_, u"\n"); !s) return s;
        if (auto w = api_.GetConsoleScreenBufferInfo(out_)) {
            // Scrolling may move the window within the buffer, so its corner and the row are read
            // anew. x_ is left alone, which keeps the column whatever the console did with its
            // cursor.
            take(*w);
            y_ = std::clamp(w->cursorY - top_, 0, rows_ - 1);
        }
        return {};
    }

    void moveTo(int x, int y) {
        x_ = std::clamp(x, 0, cols_ - 1);
        y_ = std::clamp(y, 0, rows_ - 1);
        wrap_ = false;
    }

    // Blanks: mode 0 from the cursor on, 1 up to the cursor, 2 all; of the window or the row.
    Status erase(int mode, bool window) {
        // Cells still waiting in run_ would otherwise be written after the blanks and reappear.
        if (auto s = flushRun(); !s) return s;
        // The low byte holds both colours; the mask drops the underline so that blanks are not
        // underlined.
        std::uint16_t a = attributes() & 0xff;
        int first = window ? 0 : y_, last = window ? rows_ - 1 : y_;
        for (int r = first; r <= last; r++) {
            // With the cursor at x 10, y 5 in 80 by 25, mode 0 blanks columns 10 to 79 of row 5
            // and then rows 6 to 24. Mode 1 includes the cursor's own cell, hence the + 1.
            int from = 0, to = cols_; // columns [from, to)
            if (mode == 0 && r == y_) from = x_;
            if (mode == 0 && r < y_) continue;
            if (mode == 1 && r == y_) to = x_ + 1;
            if (mode == 1 && r > y_) continue;
            if (to <= from) continue;
            if (auto s = api_.FillConsoleOutput(out_, left_ + from, top_ + r, to - from, a); !s)
                return s;
        }
        return {};
    }

    void style(const std::vector<int>& p) {
        for (size_t k = 0; k < p.size(); k++) {
            // A number left out counts as 0, so a bare "ESC[m" resets everything.
            int n = p[k] < 0 ? 0 : p[k];
            if (n == 0) {
                st_.fg = st_.bg = -1;
                st_.bold = st_.underline = st_.reverse = false;
            } else if (n == 1) {
                st_.bold = true;
            } else if (n == 22) {
                st_.bold = false;
            } else if (n == 4) {
                st_.underline = true;
            } else if (n == 24) {
                st_.underline = false;
            } else if (n == 7) {
                st_.reverse = true;
            } else if (n == 27) {
                st_.reverse = false;
            } else if (n >= 30 && n <= 37) {
                st_.fg = n - 30;
            } else if (n >= 90 && n <= 97) {
                st_.fg = n - 90 + 8;
            } else if (n == 39) {
                st_.fg = -1;
            } else if (n >= 40 && n <= 47) {
                st_.bg = n - 40;
            } else if (n >= 100 && n <= 107) {
                st_.bg = n - 100 + 8;
            } else if (n == 49) {
                st_.bg = -1;
            } else if (n == 38 || n == 48) {
                // 5;N picks from 256 colours, of which the console has the first 16; 2;R;G;B
                // has no console colour.
                int& slot = n == 38 ? st_.fg : st_.bg;
                if (k + 2 < p.size() && p[k + 1] == 5) {
                    // Numbers from 16 up leave the colour as it was.
                    if (p[k + 2] >= 0 && p[k + 2] < 16) slot = p[k + 2];
                    // The arguments are stepped over so that they are not read as styles: in
                    // 38;5;9;1 the loop goes on at the 1, which is bold.
                    k += 2;
                } else if (k + 1 < p.size() && p[k + 1] == 2) {
                    // Together with the loop's k++ this passes five entries, and the min stops a
                    // shortened sequence at the end of p.
                    k = std::min(p.size(), k + 4);
                }
            }
        }
    }

    std::uint16_t attributes() const {
        std::uint16_t fg = st_.fg < 0 ? found_ & 0x0f : consoleColour(st_.fg);
        std::uint16_t bg = st_.bg < 0 ? (found_ >> 4) & 0x0f : consoleColour(st_.bg);
        // Bold is shown as the bright bit and set before the swap, so with reverse it brightens
        // the background: found 0x07 gives 0xF0.
        if (st_.bold) fg |= 0x08;
        if (st_.reverse) std::swap(fg, bg);
        return std::uint16_t(fg | bg << 4 | (st_.underline ? cellUnderline : 0));
    }

    Status showCursor(bool on) {
        if (auto s = foundCursor(); !s) return s;
        // The console call sets size and visibility together, so st_.cursor keeps both and
        // changing one preserves the other.
        st_.cursor.visible = on;
        return api_.SetConsoleCursorInfo(out_, st_.cursor);
    }

    // 0 the console's own, 1 and 2 a block, above that a line.
    Status cursorShape(int shape) {
        if (auto s = foundCursor(); !s) return s;
        st_.cursor.size = shape == 0 ? st_.foundCursor->size : shape <= 2 ? 100 : 25;
        return api_.SetConsoleCursorInfo(out_, st_.cursor);
    }

    // Reads the console's own cursor once, before the first change to it. Read later, it would
    // record our shape as the one that shape 0 brings back.
    Status foundCursor() {
        if (st_.foundCursor) return {};
        auto c = api_.GetConsoleCursorInfo(out_);
        if (!c) return std::unexpected(c.error());
        st_.foundCursor = *c;
        st_.cursor = *c;
        return {};
    }

    // The full screen: the window's cells and cursor are kept, to come back when it is left.
    Status enterFull() {
        // Entering twice must not save the full screen's cells over those of the main one.
        if (st_.main) return {};
        // Text still in run_ belongs to the main screen and has to be on it before its cells are
        // read.
        if (auto s = flushRun(); !s) return s;
        auto cells = api_.ReadConsoleOutputW(out_, left_, top_, cols_, rows_);
        if (!cells) return std::unexpected(cells.error());
        st_.main = consoleDrawing::saved{std::move(*cells), cols_, rows_, x_, y_};
        if (auto s = erase(2, true); !s) return s;
        moveTo(0, 0);
        return {};
    }

    Status leaveFull() {
        if (!st_.main) return {};
        if (auto s = flushRun(); !s) return s;
        auto m = std::move(*st_.main);
        // Cleared before drawing, so the screen counts as left even if a call below fails.
        st_.main.reset();
        if (auto s = erase(2, true); !s) return s;
        // The window may have changed size meanwhile, so the part common to both is put back from
        // the top left. Rows lie m.cols apart in the saved cells: of 100 by 30 saved, an 80 by 25
        // window gets the first 80 cells of 25 rows.
        int w = std::min(m.cols, cols_);
        for (int r = 0; r < std::min(m.rows, rows_); r++) {
            std::span<const cell> row(m.cells.data() + size_t(r) * size_t(m.cols), size_t(w));
            if (auto s = api_.WriteConsoleOutputW(out_, left_, top_ + r, row); !s) return s;
        }
        moveTo(m.x, m.y);
        return {};
    }

    Status flushRun() {
        if (run_.empty()) return {};
        auto s = api_.WriteConsoleOutputW(out_, left_ + runX_, top_ + runY_, run_);
        // Emptied whether or not the write succeeded, so a failed run is not written again.
        run_.clear();
        return s;
    }

    Status finish() {
        if (auto s = flushRun(); !s) return s;
        // Kept in buffer coordinates, as the next painter compares them with the console's cursor
        // to tell whether something else moved it.
        st_.wrapX = wrap_ ? left_ + x_ : -1;
        st_.wrapY = wrap_ ? top_ + y_ : -1;
        // Cell writes leave the console's cursor where it was, so it is moved here, once all
        // drawing is done.
        return api_.SetConsoleCursorPosition(out_, left_ + x_, top_ + y_);
    }

    consoleAPI& api_;
    consoleAPI::handle out_;
    consoleDrawing& st_;
    std::uint16_t found_;
    // left_ and top_ are buffer coordinates of the window's corner; x_, y_ and the run's start are
    // relative to it and need it added in console calls.
    int left_ = 0, top_ = 0, cols_ = 1, rows_ = 1, x_ = 0, y_ = 0;
    bool wrap_ = false;
    int runX_ = 0, runY_ = 0;
    // A wide character takes two entries, so the size is also the run's width in columns.
    std::vector<cell> run_;
};

} // namespace

Result<size_t> winTTY::Write(std::string_view data) {
    std::lock_guard lk(drawMu_);
    // Read afresh for each write, since the user may have scrolled or resized the window since the
    // last one.
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w) return std::unexpected(w.error());
    painter p(*api_, out, drawing_, foundAttributes_, *w);
    if (auto s = p.write(data); !s) return std::unexpected(s.error());
    // Counts bytes held back in drawing_.partial as written, so the caller must not send them
    // again.
    return data.size();
}

std::optional<int> winTTY::CursorColumn() {
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w || w->cursorX < 0) return std::nullopt;
    return w->cursorX;
}

std::optional<std::pair<int, int>> winTTY::CursorAt() {
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w || w->cursorX < 0 || w->cursorY < 0) return std::nullopt;
    // From the buffer to the window: cursor row 120 with the window's top at 100 gives row 20.
    return std::pair{w->cursorX - w->left, w->cursorY - w->top};
}

void winTTY::checkSize(bool notice) {
    auto sz = Size();
    if (!sz || (!notice && sz->cols == lastCols && sz->rows == lastRow)) return;
    lastCols = sz->cols;
    lastRow = sz->rows;
    resized_.post();
}

void winTTY::key(std::vector<screen::Event>& evs, const keyRecord& k) {
    auto e = keys.event(k.down, k.repeat, k.vk, k.ch, k.state);
    if (!e) return;
    // A held key can arrive as one record with a count, which becomes that many equal events; a
    // count of 0 still gives one.
    for (int i = 0; i < std::max<int>(1, k.repeat); i++) evs.push_back(*e);
}

std::optional<screen::Event> winTTY::mouse(const mouseRecord& m) {
    int x = m.x, y = m.y;
    // Mouse records carry buffer positions, while events are relative to the window. If the window
    // cannot be read, the position is passed on unshifted.
    if (auto w = api_->GetConsoleScreenBufferInfo(out)) {
        x -= w->left;
        y -= w->top;
    }
    return mice.event(x, y, m.buttons, m.state, m.flags);
}

// Waits up to ms for input and returns the events decoded from one batch of records. The list is
// empty on a time-out, and also when the batch held nothing but records that make no event, such
// as a resize.
Result<std::vector<screen::Event>> winTTY::ReadKeys(int ms) {
    std::vector<screen::Event> evs;
    auto ready = api_->WaitForInput(in, ms);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) {
        // A quiet spell is used to poll the size, which catches a change that brought no record.
        checkSize();
        return evs;
    }
    // Records beyond 16 stay in the console's queue for the next call.
    inputRecord recs[16];
    auto n = api_->ReadConsoleInputW(in, recs);
    if (!n) return std::unexpected(n.error());
    for (size_t i = 0; i < *n && i < std::size(recs); i++) {
        switch (recs[i].eventType) {
        case keyEvent:
            key(evs, keyOf(recs[i]));
            break;
        case mouseEvent:
            if (auto e = mouse(mouseOf(recs[i]))) evs.push_back(*e);
            break;
        case windowBufferSizeEvent:
            // Posts even when the size equals the last one seen, since the window may have changed
            // and changed back.
            checkSize(true);
            break;
        default:
            break;
        }
    }
    return evs;
}

Result<std::pair<std::shared_ptr<tty>, Terminfo>> openKeysTTY() {
    auto d = openPlatformTTY(false);
    if (!d) return std::unexpected(d.error());
    return std::pair{d->dev, ANSI()};
}

} // namespace fendral::term
