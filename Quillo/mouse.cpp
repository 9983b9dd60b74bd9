// Clicks and the wheel as cursor moves.
#include <algorithm>

#include "Quillo/editor.hpp"

namespace quillo {

namespace scr = fendral::screen;

void Editor::mouse(const scr::Event& ev) {
    int last = int(buf.lines.size()) - 1;
    switch (ev.Mouse) {
    case scr::MouseWheelUp:
    case scr::MouseWheelDown: {
        int step = ev.Mouse == scr::MouseWheelUp ? -3 : 3;
        cur.line = std::clamp(cur.line + step, 0, last);
        // The new line may be shorter. While inserting, moved() does not clamp the cursor, so the
        // column has to be valid here.
        cur.col = std::min(cur.col, int(buf.lines[cur.line].size()));
        moved();
        break;
    }
    case scr::MousePress:
        if (auto p = posAtCell(ev.X, ev.Y)) {
            cur = *p;
            moved();
        }
        break;
    default:
        break; // drag and release do nothing
    }
}

void Editor::moved() {
    if (!inserting) clampCursor();
    const Line& l = buf.lines[cur.line];
    // The wanted column is kept in screen cells, not characters, so that vertical moves line up
    // across tabs and wide characters.
    want = cellsOf(l).offsets[std::size_t(std::clamp(cur.col, 0, int(l.size())))];
    wantEnd = false;
}

std::optional<pos> Editor::posAtCell(int x, int y) {
    // The view must be settled first, because the rows below are counted from view.top.
    scrollToCursor();
    areaSize a = textArea();
    if (y < 0 || y >= a.rows) return std::nullopt;
    // Rows of the top line scrolled off above the area make its start negative: with 2 skipped, y
    // = 0 is its row 2.
    int before = -skippedRows();
    for (int l = view.top; l < int(buf.lines.size()); ++l) {
        cellLayout lay = cellsOf(buf.lines[l]);
        rowLayout w;
        int height = 1;
        if (opt.wrap) {
            w = wrapRows(lay.cells, a.width, false);
            height = int(w.rows.size());
        }
        // A later line that does not fit whole takes no clicks; the top line is exempt, as it may
        // be taller than the area.
        if (l != view.top && before + height > a.rows) return std::nullopt;
        if (y >= before + height) {
            before += height;
            continue;
        }
        int r = y - before;
        int cx = std::max(x - a.gutter, 0);
        int n = int(lay.cells.size());
        int cell = -1;
        if (opt.wrap) {
            for (int i = 0; i <= n; ++i)
                if (w.row[i] == r && w.col[i] <= cx) cell = i;
            if (cell < 0) cell = r != height - 1 ? n - 1 : n;
        } else {
            cell = std::min(cx + view.left, n);
        }
        int len = int(buf.lines[l].size());
        // Finds the first character whose end lies beyond the cell. With offsets 0, 8, 9, cell 5
        // gives character 0 and cell 8 gives 1.
        auto it = std::upper_bound(lay.offsets.begin() + 1, lay.offsets.end(), cell);
        return pos{l, std::min(int(it - (lay.offsets.begin() + 1)), len)};
    }
    int last = int(buf.lines.size()) - 1;
    return pos{last, int(buf.lines[last].size())};
}

} // namespace quillo
