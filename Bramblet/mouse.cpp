// The left button and the wheel in the editing view: placing the cursor, selecting by Shift and
// by dragging, scrolling by wheel and scroll bars, and opening a menu from the bar.
#include <algorithm>

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

Status Editor::mouse(const Event& ev) {
    switch (ev.Mouse) {
    case fs::MousePress:
        drag = drag::none;
        prefix = 0;
        if (ev.Y == 0) {
            int i = menuAt(ev.X);
            if (i >= 0) return menuLoop(menuAction{i, true});
        } else if (ev.X >= 1 && ev.X <= winW && ev.Y >= 2 && ev.Y <= winH + 1) {
            auto [col, row] = textAt(ev.X, ev.Y);
            move(col, row, ev.mod & fs::ModShift);
            want = cx;
            drag = drag::text;
        } else if (settings.scrollBars) {
            pressScrollBar(ev.X, ev.Y);
        }
        break;
    case fs::MouseDrag:
        dragTo(ev.X, ev.Y);
        break;
    case fs::MouseRelease:
        drag = drag::none;
        break;
    case fs::MouseWheelUp:
        prefix = 0;
        scroll(-3);
        break;
    case fs::MouseWheelDown:
        prefix = 0;
        scroll(3);
        break;
    default:
        break;
    }
    return {};
}

std::pair<int, int> Editor::textAt(int x, int y) const {
    int row = std::clamp(y + top - 2, 0, lastLine());
    return {snap(row, std::max(x + left - 1, 0)), row};
}

void Editor::dragTo(int x, int y) {
    int rows = ui.rows, cols = ui.cols;
    switch (drag) {
    case drag::text: {
        auto [col, row] = textAt(x, y);
        move(col, row, true);
        want = cx;
        break;
    }
    case drag::vthumb: {
        if (rows < 8) break;
        int p = std::max(std::min(rows - 7, y - 3), 0);
        int row = lastLine() * p / (rows - 7);
        move(snap(row, want), row, false);
        break;
    }
    case drag::hthumb: {
        int p = std::max(std::min(cols - 5, x - 2), 0);
        move(hMax() * p / (cols - 5), cy, false);
        want = cx;
        break;
    }
    case drag::none:
        break;
    }
}

void Editor::pressScrollBar(int x, int y) {
    int rows = ui.rows, cols = ui.cols;
    if (x == cols - 1 && y >= 2 && y <= rows - 3) {
        if (y == 2) {
            scroll(-1);
        } else if (y == rows - 3) {
            scroll(1);
        } else {
            int t = vThumb() + 3;
            if (y == t)
                drag = drag::vthumb;
            else
                page(y < t ? -1 : 1, false);
        }
        return;
    }
    if (y == rows - 2 && x >= 1 && x <= cols - 2) {
        if (x == 1 || x == cols - 2) {
            left = x == 1 ? std::max(left - 1, 0) : left + 1;
            cx = std::max(std::min(cx, left + winW - 1), left);
            want = cx;
            sel = false;
            return;
        }
        int t = 2 + hThumb();
        if (x == t)
            drag = drag::hthumb;
        else
            scrollSide(x < t ? -1 : 1);
    }
}

} // namespace bramblet
