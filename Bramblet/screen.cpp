// The main picture: the menu bar, the framed text window with its scroll bars, the status line,
// and the drawing primitives that menus, dialogs and help paint with.
#include <algorithm>
#include <array>
#include <cstdio>

#include "Bramblet/editor.hpp"
#include "Bramblet/text.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// How the text window shows a character that is not a tab or a wide character: NUL as a blank,
// other control codes as their code page 437 glyphs.
char32_t glyph(char32_t r) {
    if (r == 0 || r == U'\t') return U' ';
    if (r < 32 || r == 127) return cp437[r];
    return r;
}

// One display cell of an expanded line.
struct dcell {
    char32_t r = U' ';
    bool wide = false; // the left half of a double-width character
    bool cont = false; // the right half
};

} // namespace

void Editor::layout() {
    auto [w, h] = scr ? scr->Size() : std::pair{0, 0};
    display.cols = std::max(w, 20);
    display.rows = std::max(h, 6);
    winW = display.cols - 2;
    winH = display.rows - 4;
}

int Editor::put(int x, int y, std::u32string_view text, int slot) {
    // The cells go to the screen a run at a time, not one call (and one lock) a cell.
    std::array<fs::Cell, 32> run;
    size_t n = 0;
    int from = x;
    auto out = [&] {
        if (n > 0) scr->SetCells(from, y, int(n), std::span<const fs::Cell>(run.data(), n));
        from += int(n);
        n = 0;
    };
    const fs::Cell look = cellOf(U' ', slot); // the colours depend on the slot alone
    for (char32_t r : text) {
        if (x >= display.cols) break;
        if (n + 2 > run.size()) out();
        auto c = look;
        c.R = r;
        run[n++] = c;
        if (runeWidth(r) == 2 && x + 1 < display.cols) {
            c.R = 0;
            run[n++] = c;
            ++x;
        }
        ++x;
    }
    out();
    return x;
}

int Editor::put(int x, int y, std::string_view text, int slot) {
    return put(x, y, std::u32string_view(fendral::decodeUtf8(text)), slot);
}

void Editor::fill(int x, int y, int w, int h, char32_t r, int slot) {
    auto c = cellOf(r, slot);
    int x0 = std::max(x, 0), x1 = std::min(x + w, display.cols);
    int y0 = std::max(y, 0), y1 = std::min(y + h, display.rows);
    if (x1 <= x0 || y1 <= y0) return;
    std::vector<fs::Cell> cells(size_t(x1 - x0) * size_t(y1 - y0), c);
    scr->SetCells(x0, y0, x1 - x0, cells);
}

void Editor::box(int x, int y, int w, int h, std::string_view ttl, int frame, int titleSlot) {
    std::u32string bar(std::max(w - 2, 0), U'─');
    put(x, y, U"┌" + bar + U"┐", frame);
    for (int row = y + 1; row <= y + h - 2; ++row) {
        put(x, row, U"│", frame);
        put(x + w - 1, row, U"│", frame);
    }
    put(x, y + h - 1, U"└" + bar + U"┘", frame);
    if (!ttl.empty()) {
        std::u32string t = U" " + fendral::decodeUtf8(ttl) + U" ";
        put(x + (w - static_cast<int>(t.size())) / 2, y, t, titleSlot);
    }
}

int Editor::label(int x, int y, std::string_view text, int slot, int hot) {
    std::u32string t = fendral::decodeUtf8(text);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != U'&') {
            x = put(x, y, std::u32string_view(&t[i], 1), slot);
            continue;
        }
        if (++i == t.size()) break;
        x = put(x, y, std::u32string_view(&t[i], 1), t[i] == U'&' ? slot : hot);
    }
    return x;
}

void Editor::shadow(int x, int y, int w, int h) {
    for (int row = y + 1; row <= y + h; ++row) {
        dim(x + w, row);
        dim(x + w + 1, row);
    }
    for (int col = x + 2; col <= x + w - 1; ++col) dim(col, y + h);
}

void Editor::dim(int x, int y) {
    if (x < 0 || y < 0 || x >= display.cols || y >= display.rows) return;
    scr->SetCell(x, y, cellOf(shown(x, y), 19));
}

char32_t Editor::shown(int x, int y) const {
    if (y < 2 || y > display.rows - 3 || x < 1 || x > winW) return U' ';
    int row = top + y - 2;
    if (row < 0 || row >= buf->Lines()) return U' ';
    auto [i, start] = colIndexAt(row, x - 1 + left);
    const auto& l = text(row);
    if (i >= static_cast<int>(l.size())) return U' ';
    return glyph(l[i]);
}

void Editor::relayout() {
    // After a resize (seen here also when a menu or a dialog took it) the view holds the
    // cursor again.
    int w0 = winW, h0 = winH;
    layout();
    if (w0 > 0 && (winW != w0 || winH != h0)) show();
}

void Editor::draw() {
    if (!scr) return;
    relayout();
    drawMenuBar(-1, false);
    drawWindow();
    std::string_view msg = display.message;
    if (msg.empty())
        msg = scr->GetCaps().AltTap ? "Bramblet  <F1=Help> Press ALT to activate menus"
                                    : "Bramblet  <F1=Help> Press ESC to activate menus";
    drawRef(msg, true);
    placeCursor();
}

void Editor::drawWindow() {
    box(0, 1, display.cols, display.rows - 2, title(), 2, 3);
    for (int i = 0; i < winH; ++i) drawLine(i);
    if (settings.scrollBars) drawScrollBars();
}

std::string Editor::title() const {
    std::string t = "Untitled";
    if (!file.name.empty()) {
        auto cut = file.name.find_last_of("/\\:");
        std::u32string base =
            fendral::decodeUtf8(cut == std::string::npos ? file.name : file.name.substr(cut + 1));
        for (auto& c : base) c = fendral::toUpper(c);
        t = fendral::encodeUtf8(base);
    }
    if (ReadOnly()) t += " (READ-ONLY)";
    return t;
}

void Editor::drawLine(int i) {
    int row = top + i;
    static const std::u32string none;
    bool inText = row >= 0 && row < buf->Lines();

    // The selected display columns of this line: [s0, s1).
    int s0 = 0, s1 = 0;
    if (hasSel()) {
        if (lineSel()) {
            auto [from, to] = selLines();
            if (row >= from && row < to) s1 = left + winW;
        } else if (row == cursorLine) {
            s0 = std::min(anchorCol, cursorCol);
            s1 = std::max(anchorCol, cursorCol);
        }
    }

    // The cells are laid out from the character under the window's left edge on.
    auto [first, base] = inText ? colIndexAt(row, left) : std::pair{0, 0};
    const std::u32string& l = inText ? text(row) : none;

    std::vector<dcell> cells; // from column base on
    cells.reserve(size_t(std::max(winW, 0)) + 8);
    int end = left + winW;
    for (size_t k = static_cast<size_t>(first); k < l.size(); ++k) {
        char32_t r = l[k];
        int col = base + static_cast<int>(cells.size());
        if (col > end) break;
        if (r == U'\t') {
            cells.resize(cells.size() + width(r, col, tabStop));
        } else if (runeWidth(r) == 2) {
            cells.push_back({r, true, false});
            cells.push_back({0, false, true});
        } else {
            cells.push_back({glyph(r)});
        }
    }

    // The row goes to the screen at once, not a cell at a time.
    int y = i + 2;
    std::vector<fendral::screen::Cell> out(static_cast<size_t>(std::max(winW, 0)));
    // A cell's colours depend on its slot alone.
    const fs::Cell looks[2] = {cellOf(U' ', 0), cellOf(U' ', 1)};
    for (int j = 0; j < winW; ++j) {
        int d = left + j;
        dcell dc = d - base < static_cast<int>(cells.size()) ? cells[d - base] : dcell{};
        int slot = d >= s0 && d < s1 ? 1 : 0;
        if (dc.cont) {
            if (j != 0) continue;
            dc = dcell{};
        } else if (dc.wide && j == winW - 1) {
            dc = dcell{};
        }
        auto c = looks[slot];
        c.R = dc.r;
        out[size_t(j)] = c;
        if (dc.wide) {
            c.R = 0;
            out[size_t(j) + 1] = c;
        }
    }
    scr->SetCells(1, y, winW, out);
}

int Editor::vThumb() const {
    int n = buf->Lines();
    return n <= 1 ? 0 : cursorLine * (display.rows - 7) / (n - 1);
}

int Editor::hMax() const {
    return std::max(widthAt(cursorLine), 255);
}

int Editor::hThumb() const {
    int m = hMax();
    return (display.cols - 5) * std::min(cursorCol, m) / m;
}

void Editor::drawScrollBars() {
    int x = display.cols - 1, rows = display.rows;
    put(x, 2, U"↑", 4);
    put(x, rows - 3, U"↓", 4);
    for (int y = 3; y <= rows - 4; ++y) put(x, y, U"░", 4);
    if (rows >= 7) put(x, 3 + vThumb(), U"■", 5);

    int y = rows - 2;
    put(1, y, U"←", 4);
    put(display.cols - 2, y, U"→", 4);
    put(2, y, std::u32string(size_t(std::max(display.cols - 4, 0)), U'░'), 4);
    put(2 + hThumb(), y, U"■", 5);
}

void Editor::drawRef(std::string_view text, bool pos) {
    int y = display.rows - 1;
    fill(0, y, display.cols, 1, U' ', 12);
    char p[32];
    int n = pos ? std::snprintf(p, sizeof p, "%05d:%03d", cursorLine + 1, cursorCol + 1) : 0;
    // A message too long for the row is shortened in its middle, so that its end (a failure's
    // reason) stays in view; the key help is cut at the edge.
    int room = pos ? display.cols - 5 - n : display.cols - 2;
    std::u32string t = fendral::decodeUtf8(text);
    int cells = 0;
    for (char32_t r : t) cells += runeWidth(r);
    if (cells > room && room > 1 && !display.message.empty() && text == display.message) {
        std::u32string head, tail;
        int left = (room - 1) / 2, right = room - 1 - left;
        for (size_t i = 0; i < t.size() && runeWidth(t[i]) <= left; ++i) {
            left -= runeWidth(t[i]);
            head.push_back(t[i]);
        }
        for (size_t i = t.size(); i > 0 && runeWidth(t[i - 1]) <= right; --i) {
            right -= runeWidth(t[i - 1]);
            tail.insert(tail.begin(), t[i - 1]);
        }
        t = head + U"…" + tail;
    }
    put(1, y, std::u32string_view(t), 12);
    if (!pos) return;
    put(display.cols - 1 - n, y, std::string_view(p, n), 12);
    put(display.cols - 3 - n, y, U"│", 12);
}

void Editor::placeCursor() {
    scr->ShowCursor(cursorCol - left + 1, cursorLine - top + 2,
                    overtype ? fs::CursorBlock : fs::CursorInsert);
}

} // namespace bramblet
