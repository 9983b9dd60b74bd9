/*
 * Acts as a small terminal on the editor's screen: output is decoded from UTF-8, stripped of
 * escape sequences and kept as lines, and input is edited a line at a time before Read hands it
 * over. Write and report go through decode and put to draw, which repaints the last rows with the
 * unfinished input behind them. One mutex guards the shared state, and key() releases it while
 * waiting on a pump, so output can appear during a Read. After close(), output is discarded and
 * Read gives end of input.
 */
#include "Quillo/console.hpp"

#include <algorithm>

#include "Quillo/keys.hpp"
#include "Quillo/pump.hpp"
#include "Quillo/width.hpp"
#include "libfendral/utf8.hpp"

namespace quillo {

namespace scr = fendral::screen;

Error errInterrupt() {
    return Error(fendral::Errc::interrupted, "interrupt");
}

// The message and the absence of a cause are checked too, so that another error of the same kind
// is not taken for Ctrl+C.
bool isInterrupt(const Error& e) {
    return e.kind() == fendral::Errc::interrupted && e.message() == "interrupt" && !e.cause();
}

// A character cut off at the end of the data waits in partial_ for the next call: C3 alone prints
// nothing, and a following A9 completes U+00E9. Other bad bytes each become U+FFFD.
void console::decode(std::string_view data) {
    std::string bytes = std::move(partial_);
    partial_.clear();
    bytes.append(data);
    std::string_view s = bytes;
    for (std::size_t i = 0; i < s.size();) {
        utf8Char u = utf8At(s, i);
        if (u.len > 0) {
            put(u.r);
            i += std::size_t(u.len);
        } else if (fendral::utf8CutShort(s.substr(i))) {
            partial_ = std::string(s.substr(i));
            break;
        } else {
            put(0xFFFD);
            ++i;
        }
    }
}

Result<std::size_t> console::Write(std::string_view data) {
    std::lock_guard lock(mu_);
    // Claims full success, so a program still writing does not see an error.
    if (closed_) return data.size();
    decode(data);
    draw();
    return data.size();
}

void console::report(std::string_view text) {
    std::lock_guard lock(mu_);
    if (!lines_.back().empty()) put('\n');
    decode(text);
    draw();
}

void console::close() {
    std::lock_guard lock(mu_);
    closed_ = eof_ = true;
    pump = nullptr;
    // One empty line must remain, because put, report and draw rely on there being a last line.
    lines_ = {std::u32string()};
    typed_.clear();
    pending_.clear();
    partial_.clear();
}

// esc_ is 0 in plain text, 1 after ESC, 2 inside ESC [, 3 inside a string such as ESC ], and 4
// after an ESC within that string. It outlives the call, so a sequence may be split between
// writes. In ESC [ 3 1 m, the m ends the sequence and nothing is shown.
void console::put(char32_t ch) {
    switch (esc_) {
    case 1:
        esc_ = 0;
        if (ch == '[')
            esc_ = 2;
        else if (ch == 'P' || ch == ']' || ch == '^' || ch == '_')
            esc_ = 3;
        return;
    case 2:
        if (ch >= 0x40 && ch <= 0x7E) esc_ = 0;
        return;
    case 3:
        if (ch == 7)
            esc_ = 0;
        else if (ch == 27)
            esc_ = 4;
        return;
    case 4:
        esc_ = ch == '\\' ? 0 : 3;
        return;
    }
    std::u32string& line = lines_.back();
    switch (ch) {
    case 8:
        if (col_ > 0) --col_;
        return;
    case '\t':
        // Puts at least one space: five from column 3, eight from column 8.
        do put(' ');
        while (col_ % 8 != 0);
        return;
    case '\n':
        lines_.emplace_back();
        while (lines_.size() > maxLines) lines_.pop_front();
        col_ = 0;
        return;
    case '\r':
        // The old text stays until overwritten: "abc", a return and "X" show "Xbc".
        col_ = 0;
        return;
    case 27:
        esc_ = 1;
        return;
    }
    if (ch < 32 || ch == 127) return;
    if (col_ < line.size()) {
        line[col_] = ch;
    } else {
        // The column is at or past the end here, so resize can only pad, not cut.
        line.resize(col_, U' ');
        line.push_back(ch);
    }
    ++col_;
}

void console::draw() {
    auto [w, h] = e_.scr->Size();
    if (w < 1 || h < 1) return;
    // Rows from the bottom up: only the last h are shown.
    std::vector<std::u32string> rows;
    int cursorRow = 0, cursorCol = 0, lastRows = 0;
    for (std::size_t i = lines_.size(); i-- > 0 && int(rows.size()) < h;) {
        bool last = i + 1 == lines_.size();
        std::u32string cells;
        std::size_t cursorAt = 0;
        // Counts characters up to the cursor, while cursorAt counts cells; the two differ where
        // runeCells gives more than one cell for a character.
        std::size_t upTo =
            last ? std::min(col_ + typed_.size(), lines_[i].size() + typed_.size()) : 0;
        std::size_t k = 0;
        auto add = [&](const std::u32string& text) {
            for (char32_t c : text) {
                if (k++ == upTo) cursorAt = cells.size();
                cells += runeCells(c);
            }
        };
        add(lines_[i]);
        if (last) add(typed_);
        if (k <= upTo) cursorAt = cells.size();
        // The cursor may stand one past the last cell, and the layout is indexed there below, so
        // wrapRows is told.
        rowLayout lay = wrapRows(cells, w, last && cursorAt >= cells.size());
        if (last) {
            lastRows = int(lay.rows.size());
            cursorRow = lay.row[cursorAt];
            cursorCol = lay.col[cursorAt];
        }
        for (std::size_t r = lay.rows.size(); r-- > 0 && int(rows.size()) < h;)
            rows.push_back(std::move(lay.rows[r]));
    }
    int blank = h - int(rows.size());
    for (int y = 0; y < h; ++y) {
        cellRow cells;
        if (y >= blank)
            for (char32_t c : rows[std::size_t(h - 1 - y)])
                cells.push_back(scr::Cell{.R = c, .Fg = 0, .Bg = 0});
        e_.drawRow(y, w, cells, 0, {});
    }
    // With 24 rows and a last line of 30, a cursor in its row 2 would land at -4; the clamp puts
    // it on the top row.
    int y = std::clamp(h - lastRows + cursorRow, 0, h - 1);
    e_.scr->ShowCursor(std::min(cursorCol, w - 1), y, scr::CursorInsert);
    (void)e_.scr->Flush();
}

// Must be called with the lock held, and returns with it held. No value means that input has
// ended.
std::optional<Code> console::key(std::unique_lock<std::mutex>& lock) {
    if (!pump) {
        try {
            return e_.rawKey();
        } catch (const errInput&) {
            return std::nullopt;
        }
    }
    // The copy keeps the pump alive if close() clears the member during the wait.
    std::shared_ptr<keyPump> p = pump;
    lock.unlock();
    std::optional<Code> k = p->commandKey();
    lock.lock();
    return k;
}

// Typed text joins the kept lines only here; until then draw() just shows it behind them.
void console::echo() {
    for (char32_t c : typed_) put(c);
    put('\n');
    typed_.clear();
}

Result<std::size_t> console::Read(std::span<char> buf) {
    std::unique_lock lock(mu_);
    // What does not fit waits for the next Read: "hello" and its newline in a buffer of 4 give
    // "hell", then the rest.
    auto give = [&](std::string_view from) {
        std::size_t n = std::min(from.size(), buf.size());
        std::copy_n(from.begin(), n, buf.begin());
        pending_ = std::string(from.substr(n));
        return n;
    };
    if (!pending_.empty()) {
        // Moved out first, because give() assigns pending_ while still reading from its argument.
        std::string rest = std::move(pending_);
        return give(rest);
    }
    if (eof_ || closed_) return std::unexpected(fendral::eofError());
    for (;;) {
        draw();
        std::optional<Code> k = key(lock);
        if (!k) {
            eof_ = true;
            return std::unexpected(fendral::eofError());
        }
        Code c = *k;
        if (c == keys::Enter || c == keys::ctrl('j')) {
            // Must come before echo(), which empties typed_.
            std::string line = stringOf(typed_) + "\n";
            echo();
            draw();
            return give(line);
        }
        if (c == keys::Backspace || c == keys::ctrl('h')) {
            if (!typed_.empty()) typed_.pop_back();
        } else if (c == keys::ctrl('c')) {
            // Gives up the typed line but leaves eof_ unset, so a later Read can ask again.
            typed_ += U"^C";
            echo();
            draw();
            return std::unexpected(errInterrupt());
        } else if (c == keys::ctrl('d') || c == keys::ctrl('z')) {
            // Ends the input only on an empty line, and for good; with text typed, the key is
            // ignored.
            if (typed_.empty()) {
                eof_ = true;
                return std::unexpected(fendral::eofError());
            }
        } else if (c == keys::ctrl('u')) {
            typed_.clear();
        } else if (c == keys::ctrl('w')) {
            while (!typed_.empty() && typed_.back() == ' ') typed_.pop_back();
            while (!typed_.empty() && typed_.back() != ' ') typed_.pop_back();
        } else if (c == keys::ctrl('v')) {
            // The next key skips the editing tests above and is taken as text if it has a
            // character.
            if (std::optional<Code> next = key(lock))
                if (auto r = scr::RuneOf(*next)) typed_ += *r;
        } else if (c == keys::Tab) {
            typed_ += U'\t';
        } else if (c >= 32 && c <= 0x10FFFF && c != 127) {
            typed_ += char32_t(c);
        }
    }
}

void console::waitForEnter() {
    {
        // The lock covers only the drawing, so writers are not held up while the key is awaited.
        std::lock_guard lock(mu_);
        if (col_ != 0 || !lines_.back().empty()) put('\n');
        for (char32_t c : std::u32string_view(U"Press ENTER or type command to continue")) put(c);
        draw();
    }
    Code k = e_.rawKey();
    // A key that does more than dismiss the prompt goes back to the front of the queue, so that it
    // starts the next command.
    if (k != ' ' && k != keys::Enter && k != keys::Esc && k != keys::ctrl('c') &&
        k != keys::ctrl('j'))
        e_.keys.queue.push_front(k);
}

} // namespace quillo
