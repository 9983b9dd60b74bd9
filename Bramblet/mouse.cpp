// The left button and the wheel in the editing view: placing the cursor, selecting by Shift and
// by dragging, scrolling by wheel and scroll bars, and opening a menu from the bar; and the
// mouse inside the menu loop and dialogs.
#include <algorithm>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

// The bar is tried first, then the text area, then the scroll bars. Only a press on a title can
// return an error, the one menuLoop passes on.
Status Editor::mouse(const Event& ev) {
    switch (ev.Mouse) {
    case fs::MousePress:
        // Cleared first, so after a press on an empty spot the drag events that follow do nothing.
        drag = drag::none;
        prefix = 0;
        if (ev.Y == 0) {
            int i = bar.titleAt(ev.X, display.cols);
            if (i >= 0) return menuLoop(i, true);
        } else if (ev.X >= 1 && ev.X <= winW && ev.Y >= 2 && ev.Y <= winH + 1) {
            auto [col, row] = textAt(ev.X, ev.Y);
            // With Shift the move extends the selection, as dragging does.
            move(col, row, ev.mod & fs::ModShift);
            want = cursorCol;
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
    int rows = display.rows, cols = display.cols;
    switch (drag) {
    case drag::text: {
        auto [col, row] = textAt(x, y);
        move(col, row, true);
        want = cursorCol;
        break;
    }
    case drag::vthumb: {
        // With 7 rows or fewer the divisor below would be zero or negative.
        if (rows < 8) break;
        int p = std::max(std::min(rows - 7, y - 3), 0);
        int row = lastLine() * p / (rows - 7);
        // want is used but not updated, so passing over short lines does not lose the column.
        move(snap(row, want), row, false);
        break;
    }
    case drag::hthumb: {
        // The same sideways: on 80 columns, x from 2 to 77 gives p from 0 to 75, and hMax() of 150
        // with p = 30 gives column 60.
        int p = std::max(std::min(cols - 5, x - 2), 0);
        move(hMax() * p / (cols - 5), cursorLine, false);
        want = cursorCol;
        break;
    }
    case drag::none:
        break;
    }
}

void Editor::pressScrollBar(int x, int y) {
    int rows = display.rows, cols = display.cols;
    if (x == cols - 1 && y >= 2 && y <= rows - 3) {
        if (y == 2) {
            scroll(-1);
        } else if (y == rows - 3) {
            scroll(1);
        } else {
            // The thumb's screen row, the reverse of the y - 3 in dragTo. Pressing the thumb
            // itself only starts a drag; above or below it the view moves by a page.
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
            // The view moved without the cursor, so the cursor is pulled into the columns shown:
            // with left = 5, a cursor at 3 goes to 5.
            cursorCol = std::max(std::min(cursorCol, left + winW - 1), left);
            want = cursorCol;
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

// The menus.

menuMouseAnswer menuState::mouse(const menuBar& bar, const Event& ev, int cols, KeyMode keys,
                                 const Editor& e) const {
    // Starts from the present state, so an event that hits nothing changes nothing; menuLoop
    // adopts the copy.
    menuMouseAnswer a{*this, -1, false};
    int g = open ? bar.itemAt(index, ev.X, ev.Y, cols, keys) : -1;
    switch (ev.Mouse) {
    case fs::MousePress:
    case fs::MouseDrag: {
        bool press = ev.Mouse == fs::MousePress;
        int i = ev.Y == 0 ? bar.titleAt(ev.X, cols) : -1;
        if (i >= 0) {
            // Pressing the open title folds its menu up; dragging over it changes nothing.
            if (i == index && open) {
                if (press) a.state.open = false;
            } else {
                // Reached by dragging too, so sliding along the bar opens one menu after another.
                a.state = {i, firstItem(bar.menus[i]), true};
            }
        } else if (g >= 0) {
            a.state.item = g;
        } else if (press) {
            // Only a press outside closes; a drag that strays off the menu keeps the last
            // highlight.
            a.close = true;
        }
        break;
    }
    case fs::MouseRelease:
        // Entries run on release, not on press, so pressing a title, dragging down and letting go
        // works in one stroke. A disabled entry can be highlighted but not chosen.
        if (g >= 0 && bar.menus[index].items[g].enabled(e)) a.chosen = g;
        break;
    default:
        break;
    }
    return a;
}

// Dialogs.

std::pair<std::string, bool> dialog::mouse(const Event& ev, int cols, int rows) {
    if (ev.Mouse == fs::MouseWheelUp || ev.Mouse == fs::MouseWheelDown) {
        if (focus >= 0 && focus < static_cast<int>(items.size()) &&
            items[focus]->kind == kindList) {
            // The wheel is passed on as an arrow key to the focused list, wherever the pointer is.
            Event k;
            k.key = ev.Mouse == fs::MouseWheelUp ? fs::KeyUp : fs::KeyDown;
            listKey(*items[focus], k);
        }
        return {"", false};
    }
    if (ev.Mouse != fs::MousePress) return {"", false};
    auto [x0, y0] = origin(cols, rows);
    for (size_t n = 0; n < items.size(); ++n) {
        item& it = *items[n];
        // r = 1 is the item's first inner row, c = 0 its first inner column.
        int r = ev.Y - y0 - it.y, c = ev.X - x0 - it.x - 1;
        int at = static_cast<int>(n);
        switch (it.kind) {
        case kindText:
            if (r == 1 && c >= 0 && c < it.w) {
                focus = at;
                it.selAll = false;
                // A click past the end puts the cursor behind the last character: off = 0, c = 12
                // and 5 characters give 5.
                it.cur = std::min(it.off + c, static_cast<int>(it.text.size()));
                return {"", false};
            }
            break;
        case kindCheck:
            if (r == 1 && c >= 0 && c < labelWidth(it.label) + 4) {
                focus = at;
                it.checked = !it.checked;
                return {"", false};
            }
            break;
        case kindOptions: {
            int k = r - 1;
            if (k >= 0 && k < static_cast<int>(it.options.size()) && c >= 0 &&
                c < labelWidth(it.options[k]) + 4) {
                focus = at;
                it.choice = k;
                return {"", false};
            }
            break;
        }
        case kindList: {
            // Counted from the first entry shown: with ltop = 4, the third row is entry 6. A short
            // list can leave rows without an entry, hence the size check.
            int k = it.ltop + r - 1;
            if (r - 1 >= 0 && r - 1 < it.h && c >= 0 && c < it.w &&
                k < static_cast<int>(it.list.size())) {
                focus = at;
                bool changed = it.pick != k;
                it.pick = k;
                // Called after pick is stored, so the callback sees the new choice, and not at all
                // when the same entry is clicked again.
                if (changed && it.onPick) it.onPick();
                return {"", false};
            }
            break;
        }
        case kindButton:
            if (r == 1 && c >= 0 && c < labelWidth(it.label) + 4) {
                focus = at;
                // Only a button returns true with its id; the other kinds are dealt with here and
                // answer false.
                return {it.id, true};
            }
            break;
        case kindLabel:
            break;
        }
    }
    return {"", false};
}

} // namespace bramblet
