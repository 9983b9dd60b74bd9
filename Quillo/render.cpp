// Drawing the text, the gutter and the status row; scrolling; the command-line editor.
#include <algorithm>
#include <cstdint>

#include "Quillo/editor.hpp"
#include "Quillo/keys.hpp"
#include "Quillo/width.hpp"

namespace quillo {

namespace scr = fendral::screen;

namespace {

// The colours are left at 0; setCell turns a pair of zeros into the default colours.
constexpr scr::Cell cellOf(char32_t r, scr::Attr a = 0) {
    return scr::Cell{.R = r, .Fg = 0, .Bg = 0, .attr = a};
}

bool isBlank(char32_t r) {
    return r == ' ' || r == '\t';
}

// A line of blanks gives its last column and an empty line gives 0, so the cursor can be put there
// in either case.
int firstNonBlankOf(const Line& l) {
    int n = int(l.size());
    for (int i = 0; i < n; ++i)
        if (!isBlank(l[i])) return i;
    return n > 0 ? n - 1 : 0;
}

// The clamps built on this need a buffer of at least one line; with none it would be -1, below
// their lower bound.
int lastLine(const Editor& e) {
    return int(e.buf.lines.size()) - 1;
}

int cursorLine(const Editor& e) {
    return std::clamp(e.cur.line, 0, lastLine(e));
}

// The cursor's cell offset in the layout of its line: on a tab outside insert mode (without
// list) the tab's last cell.
int cursorOffset(const Editor& e, const cellLayout& lay, const Line& line) {
    int len = int(line.size());
    int c = std::clamp(e.cur.col, 0, len);
    int off = lay.offsets[c];
    // With tab stops of 8, "a\tb" has offsets 0, 1, 8, 9: on the tab the cursor sits at 8 - 1 = 7,
    // but at 1 when inserting.
    if (!e.inserting && c < len && line[c] == '\t' && !e.opt.list) off = lay.offsets[c + 1] - 1;
    return off;
}

// True when the cursor stands past the last cell, as when inserting at the end. In list mode the
// '$' cell takes that place, and an empty line already has a free row.
bool cursorAfterEnd(const Editor& e, const cellLayout& lay, const Line& line) {
    return !lay.cells.empty() && cursorOffset(e, lay, line) >= int(lay.cells.size());
}

} // namespace

cellRow plainCells(std::u32string_view cells, scr::Attr attr) {
    cellRow out;
    out.reserve(cells.size());
    for (char32_t c : cells) out.push_back(cellOf(c, attr));
    return out;
}

// Lays a line out as cells, with one offset per character and a last one for the end of the line.
// A wide character is a cell followed by a cell of 0, which the wrapping and cutting code relies
// on.
cellLayout Editor::cellsOf(const Line& line) const {
    cellLayout lay;
    lay.offsets.reserve(line.size() + 1);
    lay.cells.reserve(line.size() + 1);
    // At least 1, since the tab width below is a remainder by it.
    int ts = std::max(opt.tabStop, 1);
    for (char32_t r : line) {
        lay.offsets.push_back(int(lay.cells.size()));
        if (r == '\t' && !opt.list) {
            // A tab fills up to the next stop: at cell 3 with stops of 8 it adds 8 - 3 = 5 blanks.
            lay.cells.append(std::size_t(ts - int(lay.cells.size()) % ts), U' ');
        } else if ((r >= 0x20 && r < 0x7F) || (r >= 0xA0 && r <= 0x10FF)) {
            lay.cells.push_back(r);
        } else {
            lay.cells += runeCells(r);
        }
    }
    lay.offsets.push_back(int(lay.cells.size()));
    // Added after the last offset was taken, so the end of the line and the '$' share a cell.
    if (opt.list) lay.cells.push_back(U'$');
    return lay;
}

int Editor::colAtScreen(int line, int x) const {
    const Line& l = buf.lines[line];
    int len = int(l.size());
    if (len == 0) return 0;
    cellLayout lay = cellsOf(l);
    // Searches the end offsets for the first one past x. For "a\tb" with stops of 8 the ends are
    // 1, 8, 9, so x = 5 finds 8 and gives column 1, the tab. An x past the end gives the last
    // character.
    auto it = std::upper_bound(lay.offsets.begin() + 1, lay.offsets.end(), x);
    return std::min(int(it - (lay.offsets.begin() + 1)), len - 1);
}

// The status row and, with number set, 8 gutter columns are taken off. Width and rows stay at
// least 1 on a tiny screen, so the layout code has room to work with.
areaSize Editor::textArea() const {
    auto [w, h] = scr->Size();
    int g = opt.number ? 8 : 0;
    return {std::max(w - g, 1), std::max(h - 1, 1), g};
}

// Splits cells into rows of the given width and records the row and column of each cell, plus one
// more entry for the position after the last.
rowLayout wrapRows(std::u32string_view cells, int width, bool cursorAfterEnd) {
    width = std::max(width, 1);
    int n = int(cells.size());
    rowLayout w;
    w.rows.emplace_back();
    w.row.resize(std::size_t(n) + 1);
    w.col.resize(std::size_t(n) + 1);
    for (int i = 0; i < n;) {
        int cw = cells[i] != 0 && i + 1 < n && cells[i + 1] == 0 ? 2 : 1;
        // A wide character is not split: with width 4 and three cells used, it needs 2, so the row
        // is padded to 4 and it starts the next. The test for an empty row lets it through at
        // width 1, where it would never fit.
        if (!w.rows.back().empty() && int(w.rows.back().size()) + cw > width) {
            w.rows.back().resize(std::size_t(width), U' ');
            w.rows.emplace_back();
        }
        auto& row = w.rows.back();
        for (int k = 0; k < cw; ++k, ++i) {
            w.row[i] = int(w.rows.size()) - 1;
            w.col[i] = int(row.size());
            row.push_back(cells[i]);
        }
    }
    // A cursor after a full last row needs a row of its own: four cells at width 4 put it at row
    // 1, column 0.
    if (cursorAfterEnd && n > 0 && int(w.rows.back().size()) >= width) w.rows.emplace_back();
    w.row[n] = int(w.rows.size()) - 1;
    w.col[n] = int(w.rows.back().size());
    return w;
}

// The height depends on the cursor too: the line it is on can be one row taller while the cursor
// stands past a full last row.
int Editor::lineHeight(int i, int width) const {
    if (!opt.wrap) return 1;
    const Line& l = buf.lines[i];
    cellLayout lay = cellsOf(l);
    bool after = i == cursorLine(*this) && cursorAfterEnd(*this, lay, l);
    return int(wrapRows(lay.cells, width, after).rows.size());
}

void Editor::scrollToCursor() {
    areaSize a = textArea();
    view.top = std::clamp(view.top, 0, lastLine(*this));
    int cl = cursorLine(*this);
    if (cl < view.top) {
        view.top = cl;
        return;
    }
    int l = cl;
    int total = lineHeight(l, a.width);
    while (l > view.top) {
        int h = lineHeight(l - 1, a.width);
        if (total + h > a.rows) break;
        total += h;
        --l;
    }
    view.top = l;
}

// The skip belongs to the line whose id was stored with it; once another line is at the top it
// counts as 0.
int Editor::skippedRows() const {
    if (view.skip == 0 || view.top >= int(buf.ids.size())) return 0;
    return buf.ids[std::size_t(view.top)] == view.skipID ? view.skip : 0;
}

std::pair<int, int> Editor::visibleLinesFrom(int start) const {
    areaSize a = textArea();
    int total = 0, last = start;
    for (int l = start; l <= lastLine(*this); ++l) {
        total += lineHeight(l, a.width);
        // The first line counts as visible even when it is taller than the area, so the range is
        // not empty for a valid start.
        if (l != start && total > a.rows) break;
        last = l;
    }
    return {start, last};
}

std::pair<int, int> Editor::visibleLines() {
    scrollToCursor();
    return visibleLinesFrom(view.top);
}

// Right-aligns the number before two blanks: 42 in a gutter of 8 is four blanks, two digits, two
// blanks. A longer number overruns the gutter, and drawRow cuts it there.
cellRow numberCells(int n, int gutter) {
    std::string digits = std::to_string(n);
    cellRow out(std::size_t(std::max(gutter - 2 - int(digits.size()), 0)), cellOf(' '));
    for (char d : digits) out.push_back(cellOf(char32_t(d)));
    out.push_back(cellOf(' '));
    out.push_back(cellOf(' '));
    return out;
}

void Editor::setCell(int x, int y, scr::Cell c) {
    if (c.Fg == 0 && c.Bg == 0) c.Fg = c.Bg = scr::ColorDefault;
    // While a frame is open, cells inside it are gathered there and their row is marked for
    // endFrame; otherwise they go straight to the screen.
    if (frame.width > 0 && x >= 0 && x < frame.width && y >= 0 && y < frame.height) {
        frame.cells[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)] = c;
        frame.drawn[std::size_t(y)] = true;
        return;
    }
    scr->SetCell(x, y, c);
}

// A frame is drawn aside and handed to the screen a block of rows at a time, so the screen
// takes its lock a few times a frame rather than once a cell.
void Editor::beginFrame(int w, int h) {
    frame.width = w;
    frame.height = h;
    frame.cells.assign(std::size_t(w) * std::size_t(h), scr::Cell{});
    frame.drawn.assign(std::size_t(h), false);
}

void Editor::endFrame() {
    const std::size_t w = std::size_t(frame.width);
    for (int y = 0; y < frame.height;) {
        if (!frame.drawn[std::size_t(y)]) {
            ++y;
            continue;
        }
        // Neighbouring drawn rows go out in one call: rows 0, 1 and 3 make two calls, and row 2 is
        // left as the screen has it.
        int end = y;
        while (end < frame.height && frame.drawn[std::size_t(end)]) ++end;
        scr->SetCells(0, y, frame.width,
                      std::span(frame.cells).subspan(std::size_t(y) * w, std::size_t(end - y) * w));
        y = end;
    }
    // Closes the frame, which sends setCell back to the screen and tells render's guard that there
    // is nothing left to do.
    frame.width = frame.height = 0;
}

// Fills the row to its full width, with blanks after the text, so nothing from an earlier drawing
// shows through.
void Editor::drawRow(int y, int width, std::span<const scr::Cell> cells, int gutterWidth,
                     std::span<const scr::Cell> gutter) {
    int x = 0;
    for (; x < gutterWidth && x < width; ++x)
        setCell(x, y, std::size_t(x) < gutter.size() ? gutter[std::size_t(x)] : cellOf(' '));
    for (std::size_t i = 0; i < cells.size() && x < width; ++i, ++x) setCell(x, y, cells[i]);
    for (; x < width; ++x) setCell(x, y, cellOf(' '));
}

// Cuts cells to n, marking the cut with '<' on the left or with "..." in the middle.
cellRow shorten(std::span<const scr::Cell> cells, int n, bool fromLeft, scr::Attr attr) {
    int size = int(cells.size());
    if (n >= size) return cellRow(cells.begin(), cells.end());
    // A cut through a wide character leaves its other half as a blank.
    auto head = [&](int k) {
        // The result stops short of the end here, so cells[k] exists; a 0 there means that the
        // last cell kept is the first half of a wide character.
        cellRow out(cells.begin(), cells.begin() + k);
        if (k > 0 && cells[std::size_t(k)].R == 0) out.back() = cellOf(' ', attr);
        return out;
    };
    auto tail = [&](int k) {
        cellRow out(cells.end() - k, cells.end());
        if (k > 0 && out.front().R == 0) out.front() = cellOf(' ', attr);
        return out;
    };
    // Under 4 there is no room for the dots and some text, so the start alone is kept.
    if (n < 4) return head(std::max(n, 0));
    cellRow out;
    if (fromLeft) {
        out.push_back(cellOf('<', attr));
        cellRow t = tail(n - 1);
        out.insert(out.end(), t.begin(), t.end());
        return out;
    }
    // For n = 10 the head gets (10 - 3) / 2 = 3 cells and the tail 10 - 3 - 3 = 4, with the dots
    // between.
    int h = (n - 3) / 2;
    out = head(h);
    out.insert(out.end(), 3, cellOf('.', attr));
    cellRow t = tail(n - 3 - h);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// A command being typed hides a message, and a message hides the insert mark. The cursor position
// is changed just for the command line.
void Editor::drawStatus(int width, int row, int& cursorX, int& cursorY) {
    std::string_view text;
    scr::Attr attr = 0;
    if (cmdActive) {
        text = cmdline;
    } else if (!msg.text.empty()) {
        text = msg.text;
        attr = msg.error ? scr::AttrReverse : 0;
    } else if (inserting) {
        text = "-- INSERT --";
        attr = scr::AttrBold;
    }
    cellRow cells;
    for (char32_t r : runesOf(text))
        for (char32_t c : runeCells(r)) cells.push_back(cellOf(c, attr));
    // The last column stays free, so that the cursor can stand after a full command line.
    int room = std::max(width - 1, 0);
    if (cmdActive) {
        if (int(cells.size()) > room) {
            // Drops the start of a long command, keeping the end where typing goes on.
            cells.erase(cells.begin(), cells.end() - room);
            if (!cells.empty() && cells.front().R == 0) cells.front() = cellOf(' ', attr);
        }
        cursorX = std::min(room, int(cells.size()));
        cursorY = row;
    } else if (int(cells.size()) > room) {
        cells = shorten(cells, room, msg.file, attr);
    }
    drawRow(row, width, cells, 0, {});
}

void Editor::render() {
    auto [sw, sh] = scr->Size();
    if (sw <= 0 || sh <= 0) return;
    beginFrame(sw, sh);
    // Hands over the frame if an exception leaves render early; on the normal path endFrame has
    // already set the width to 0.
    struct ending {
        Editor& e;
        ~ending() {
            if (e.frame.width > 0) e.endFrame();
        }
    } frameEnd{*this};
    scrollToCursor();
    areaSize a = textArea();
    int cl = cursorLine(*this);
    if (!opt.wrap) {
        cellLayout lay = cellsOf(buf.lines[cl]);
        int off = cursorOffset(*this, lay, buf.lines[cl]);
        // Scrolls sideways just far enough: with 80 columns and left at 0, an offset of 100 sets
        // left to 21 and the cursor to column 79.
        if (off < view.left)
            view.left = off;
        else if (off >= view.left + a.width)
            view.left = off - a.width + 1;
        view.left = std::max(view.left, 0);
    }
    const cellRow blanks(std::size_t(a.gutter), cellOf(' '));
    int cx = -1, cy = -1, y = 0;
    for (int l = view.top; l <= lastLine(*this) && y < a.rows; ++l) {
        const Line& line = buf.lines[l];
        cellLayout lay = cellsOf(line);
        bool isCur = l == cl;
        int off = isCur ? cursorOffset(*this, lay, line) : 0;
        std::vector<std::u32string> rows;
        int crow = 0, ccol = 0;
        if (opt.wrap) {
            rowLayout w = wrapRows(lay.cells, a.width,
                                   isCur && !lay.cells.empty() && off >= int(lay.cells.size()));
            rows = std::move(w.rows);
            crow = w.row[std::size_t(off)];
            ccol = w.col[std::size_t(off)];
        } else {
            std::u32string_view cells = lay.cells;
            rows.emplace_back(std::size_t(view.left) < cells.size()
                                  ? cells.substr(std::size_t(view.left), std::size_t(a.width))
                                  : std::u32string_view{});
            ccol = off - view.left;
        }
        // A top line taller than the text area keeps the cursor's row on screen, moving as
        // little as it can from the rows shown last.
        int skip = 0;
        if (l == view.top && int(rows.size()) > a.rows) {
            if (isCur) {
                skip = view.skipID == buf.ids[std::size_t(l)] ? view.skip : 0;
                // For a line of 20 rows in an area of 10, with the cursor on row 12 and nothing
                // skipped before, the range 3 to 12 gives 3, putting the cursor on the bottom row.
                // The second clamp avoids empty rows below the line's end.
                skip = std::clamp(skip, crow - a.rows + 1, crow);
                skip = std::clamp(skip, 0, int(rows.size()) - a.rows);
            }
            view.skip = skip;
            view.skipID = buf.ids[std::size_t(l)];
        } else if (l == view.top) {
            view.skip = 0;
        }
        // A line below the top is drawn whole or not at all; '@' marks the rows it would have
        // needed.
        if (l != view.top && y + int(rows.size()) > a.rows) {
            const scr::Cell at[] = {cellOf('@')};
            for (; y < a.rows; ++y) drawRow(y, sw, at, 0, {});
            break;
        }
        cellRow number = a.gutter ? numberCells(l + 1, a.gutter) : cellRow{};
        // Starts past the skipped rows. The number goes with row 0 alone, so it is out of sight
        // when that row is skipped.
        for (std::size_t r = std::size_t(skip); r < rows.size() && y < a.rows; ++r, ++y) {
            if (isCur && int(r) == crow) {
                cx = a.gutter + ccol;
                cy = y;
            }
            drawRow(y, sw, plainCells(rows[r]), a.gutter, r == 0 ? number : blanks);
        }
    }
    const scr::Cell tilde[] = {cellOf('~')};
    for (; y < a.rows; ++y) drawRow(y, sw, tilde, 0, {});
    // Comes after the text because an active command line takes the cursor over from it.
    drawStatus(sw, sh - 1, cx, cy);
    if (cy < 0) cx = cy = 0;
    // On a screen narrower than the gutter the text column lies outside it.
    cx = std::min(cx, sw - 1);
    endFrame();
    bool thin = inserting || (cmdActive && cy == sh - 1);
    scr->ShowCursor(cx, cy, thin ? scr::CursorInsert : scr::CursorBlock);
    (void)scr->Flush(); // a closed screen fails the next poll, which ends the editor
}

// Edits one line on the status row until it is accepted or given up. The second value is true for
// Enter or Ctrl-J; Escape, Ctrl-C and erasing past the start give an empty string and false. The
// guards reset both flags on every way out, exceptions from key() included.
std::pair<std::string, bool> Editor::readLineWith(std::string_view prompt,
                                                  std::string_view initial) {
    struct clear {
        bool& flag;
        ~clear() { flag = false; }
    } guard{cmdActive}, paste{pasteOK};
    cmdActive = true;
    std::u32string text = runesOf(initial);
    for (;;) {
        cmdline = std::string(prompt) + stringOf(text);
        // Pastes are let in just for this wait, not for the key read after Ctrl-V.
        pasteOK = true;
        Code k = key();
        pasteOK = false;
        if (k == keys::PasteStart) {
            // Taken as text, never as keys: a line break in it would run the command. The line
            // holds the paste's first line.
            fendral::screen::PastedText pasted;
            for (Code c; (c = key()) != keys::PasteEnd;) pasted.add(c);
            auto t = pasted.take();
            // Without a line break find gives npos, and the whole paste is added.
            text.append(t, 0, t.find(U'\n'));
            continue;
        }
        if (k == scr::KindCode(scr::KeyEnter) || k == scr::Ctrl('j')) return {stringOf(text), true};
        if (k == scr::KindCode(scr::KeyEscape) || k == scr::Ctrl('c')) return {};
        if (k == scr::KindCode(scr::KeyBackspace) || k == scr::Ctrl('h')) {
            if (text.empty()) return {};
            text.pop_back();
        } else if (k == scr::Ctrl('u')) {
            text.clear();
        } else if (k == scr::Ctrl('w')) {
            while (!text.empty() && isBlank(text.back())) text.pop_back();
            while (!text.empty() && !isBlank(text.back())) text.pop_back();
        } else if (k == scr::Ctrl('v')) {
            // The next key skips the tests above, so one that would edit or end the line can be
            // entered as text; a key with no character is ignored.
            if (auto r = scr::RuneOf(key())) text.push_back(*r);
        } else if (k >= 0 && k <= 0x10FFFF) {
            text.push_back(char32_t(k));
        }
    }
}

void Editor::scrollPages(int n) {
    int last = lastLine(*this);
    // Two rows of the old page stay in view: 23 text rows move by 21 lines.
    int page = std::max(textArea().rows - 2, 1);
    // 64 bits, so that a huge count cannot overflow before it is limited to the buffer.
    std::int64_t moveBy = std::int64_t(n) * page;
    if (n > 0) {
        if (view.top >= last) return;
        view.top = int(std::min<std::int64_t>(view.top + moveBy, last));
        // The cursor goes along to the new top; left above it, it would make scrollToCursor pull
        // the view back.
        cur = {view.top, firstNonBlankOf(buf.lines[view.top])};
    } else if (n < 0) {
        if (view.top <= 0) return;
        view.top = int(std::max<std::int64_t>(view.top + moveBy, 0));
        // Going up, the cursor stays where it is unless it has fallen below the last line shown.
        int shown = visibleLinesFrom(view.top).second;
        if (cur.line > shown) cur = {shown, firstNonBlankOf(buf.lines[shown])};
    }
}

void Editor::scrollHalf(int count, int direction) {
    // A count is remembered, and later calls without one use it again instead of half the text
    // rows.
    if (count > 0) view.halfPage = count;
    int amount = view.halfPage > 0 ? view.halfPage : std::max(textArea().rows / 2, 1);
    int last = lastLine(*this);
    if (direction > 0) {
        if (cur.line >= last) return;
        view.top = int(std::min<std::int64_t>(std::int64_t(view.top) + amount, last));
        cur.line = int(std::min<std::int64_t>(std::int64_t(cur.line) + amount, last));
    } else {
        if (cur.line <= 0) return;
        view.top = std::max(view.top - amount, 0);
        cur.line = std::max(cur.line - amount, 0);
    }
    cur.col = firstNonBlankOf(buf.lines[cur.line]);
}

void Editor::scrollLines(int n) {
    int last = lastLine(*this);
    view.top = int(std::clamp<std::int64_t>(std::int64_t(view.top) + n, 0, last));
    auto [first, shown] = visibleLinesFrom(view.top);
    // Brings the cursor inside the lines now shown, so that the next scrollToCursor does not undo
    // the scroll. The column is worked out afterwards, since it depends on the line.
    cur.line = std::clamp(cur.line, first, shown);
    cur.col = colForWant(cur.line);
}

} // namespace quillo
