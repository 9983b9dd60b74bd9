/*
 * Builds, draws and runs modal dialogs. Items keep positions relative to the box; origin turns the
 * box's size into a screen position, and drawing and cursor placement both start from it.
 * runDialog redraws, flushes and waits for one event per turn, then hands it to key or mouse until
 * one of them reports that the dialog closes. key changes focus and item values in place and
 * passes typing on to textKey and listKey, so a caller reads the results from the items
 * afterwards. msgBox sizes a dialog around wrapped text and runs it.
 */
#include "Bramblet/dialog.hpp"

#include <algorithm>

#include "Bramblet/menu.hpp"
#include "Bramblet/text.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace {

item placed(itemKind kind, int x, int y, std::string id = {}) {
    item it;
    it.kind = kind;
    it.x = x;
    it.y = y;
    it.id = std::move(id);
    return it;
}

} // namespace

item labelItem(int x, int y, std::string text) {
    item it = placed(kindLabel, x, y);
    it.label = std::move(text);
    return it;
}

item textItem(int x, int y, int w, int maxLen, std::string id, std::string_view text, bool selAll) {
    item it = placed(kindText, x, y, std::move(id));
    it.w = w;
    it.maxLen = maxLen;
    it.text = fendral::decodeUtf8(text);
    it.cur = static_cast<int>(it.text.size());
    it.selAll = selAll;
    return it;
}

item listItem(int x, int y, int w, int h, std::string id) {
    item it = placed(kindList, x, y, std::move(id));
    it.w = w;
    it.h = h;
    return it;
}

item checkItem(int x, int y, std::string text, std::string id, bool on) {
    item it = placed(kindCheck, x, y, std::move(id));
    it.label = std::move(text);
    it.checked = on;
    return it;
}

item optionsItem(int x, int y, std::string id, std::vector<std::string> options, int choice) {
    item it = placed(kindOptions, x, y, std::move(id));
    it.options = std::move(options);
    it.choice = choice;
    return it;
}

namespace fs = fendral::screen;

namespace {

constexpr int slotBody = 13, slotHot = 14, slotField = 15, slotPicked = 16, slotButton = 17,
              slotBracket = 18;

char32_t lower(char32_t c) {
    // Covers ASCII and the Latin-1 capitals, which lie 0x20 below their small letters: 0xC9 gives
    // 0xE9. 0xD7 is the multiplication sign, which has no lower case.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    return c;
}

int chars(std::string_view s) {
    return static_cast<int>(fendral::decodeUtf8(s).size());
}

// Text cut to at most n characters that fit in n cells.
std::u32string cut(std::u32string_view s, int n) {
    std::u32string out;
    int cells = 0;
    for (char32_t r : s) {
        // Both limits are needed: with n = 3, a second character two cells wide would reach cell 4
        // and is dropped, while characters of width zero are stopped by the count alone.
        if (static_cast<int>(out.size()) >= n || cells + runeWidth(r) > n) break;
        cells += runeWidth(r);
        out.push_back(r);
    }
    return out;
}

bool isRune(const Event& ev) {
    return ev.key == fs::KeyRune;
}

// Focus to the next (dir 1) or previous (dir -1) item that is not a label, wrapping, at most
// once around; a text field landed on has its whole text selected.
void moveFocus(dialog& d, int dir) {
    int n = static_cast<int>(d.items.size());
    if (n == 0) return;
    int f = std::clamp(d.focus, 0, n - 1);
    for (int step = 0; step < n; ++step) {
        // The second modulo brings a negative remainder back into range: from 0 with dir -1 and n
        // = 8, -1 % 8 is -1, plus 8 gives 7.
        f = ((f + dir) % n + n) % n;
        auto& it = *d.items[f];
        if (it.kind == kindLabel) continue;
        d.focus = f;
        if (it.kind == kindText) {
            it.selAll = true;
            it.cur = static_cast<int>(it.text.size());
        }
        return;
    }
}

item* focused(const dialog& d) {
    if (d.focus < 0 || d.focus >= static_cast<int>(d.items.size())) return nullptr;
    return d.items[d.focus].get();
}

} // namespace

item& dialog::add(item it) {
    // Each item has its own allocation, so a returned reference stays valid when the vector grows.
    // A copy of the dialog shares its items with the original.
    items.push_back(std::make_shared<item>(std::move(it)));
    return *items.back();
}

item* dialog::byId(std::string_view id) const {
    for (auto& it : items)
        if (it->id == id) return it.get();
    return nullptr;
}

int labelWidth(std::string_view label) {
    int n = chars(label);
    // One ampersand is taken off even for "&&", which shows as one: "Fish && Chips" has 13
    // characters and a width of 12.
    return label.find('&') != std::string_view::npos ? n - 1 : n;
}

std::string buttonId(std::string_view label) {
    std::string id(label);
    if (auto at = id.find('&'); at != std::string::npos) id.erase(at, 1);
    for (char& c : id)
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return id;
}

// Needs w and h set beforehand, since positions are computed here once. Each button takes its
// label plus 7 columns: 4 for the brackets and 3 of gap. For "OK" and "&Help" in a box 24 wide, s
// is 9 + 11 = 20, so x starts at (24 - 20 + 1) / 2 = 2 and moves on to 11.
void dialog::buttons(const std::vector<std::string>& labels) {
    int s = 0;
    for (auto& l : labels) s += labelWidth(l) + 7;
    int x = (w - s + 1) / 2;
    bool first = true;
    for (auto& l : labels) {
        item b;
        b.kind = kindButton;
        b.x = x;
        b.y = h - 3;
        b.label = l;
        b.id = buttonId(l);
        b.def = first;
        b.cancel = b.id == "cancel";
        first = false;
        x += labelWidth(l) + 7;
        add(std::move(b));
    }
}

std::u32string hots(const item& it) {
    std::u32string out;
    // "&&" shows an ampersand and marks no hot letter.
    auto take = [&](std::string_view label) {
        if (char32_t c = hotOf(label); c != 0 && c != U'&') out.push_back(c);
    };
    if (it.kind == kindOptions) {
        for (auto& o : it.options) take(o);
    } else {
        take(it.label);
    }
    return out;
}

std::pair<int, int> dialog::origin(int cols, int rows) const {
    int x0 = (cols - w) / 2;
    if (x0 < 1) x0 = 0;
    int y0 = (rows - h) / 2;
    // Row 0 holds the menu bar, so the box starts no higher than row 1 here: 6 rows and h = 10
    // give -2, which becomes 1.
    if (y0 < 2) y0 = 1;
    // A message box as tall as the screen covers the menu bar too.
    if (tight && y0 + h > rows) y0 = std::max(rows - h, 0);
    return {x0, y0};
}

void Editor::drawDialog(const dialog& d) {
    auto [x0, y0] = d.origin(display.cols, display.rows);
    fill(x0, y0, d.w, d.h, U' ', slotBody);
    box(x0, y0, d.w, d.h, d.title, slotBody, slotBody);
    bool anyButton = std::any_of(d.items.begin(), d.items.end(),
                                 [](auto& it) { return it->kind == kindButton; });
    // The rule stands two rows above the buttons, with a blank row between; a tight box has it
    // directly above them. With h = 7 that is row 3, and the buttons are on row 5.
    if (anyButton)
        put(x0, y0 + d.h - (d.tight ? 3 : 4),
            U"├" + std::u32string(std::max(d.w - 2, 0), U'─') + U"┤", slotBody);
    const item* f = focused(d);
    bool focusOnButton = f && f->kind == kindButton;
    for (auto& p : d.items) {
        const item& it = *p;
        bool hasFocus = &it == f;
        int X = x0 + it.x, Y = y0 + it.y;
        switch (it.kind) {
        case kindLabel:
            label(X + 1, Y + 1, it.label, slotBody, slotHot);
            break;
        case kindText: {
            box(X, Y, it.w + 2, 3, "", slotBody, slotBody);
            fill(X + 1, Y + 1, it.w, 1, U' ', slotField);
            int off = std::clamp(it.off, 0, static_cast<int>(it.text.size()));
            bool all = it.selAll && hasFocus && !it.text.empty();
            put(X + 1, Y + 1, cut(std::u32string_view(it.text).substr(off), it.w),
                all ? slotPicked : slotField);
            break;
        }
        case kindCheck:
            put(X + 1, Y + 1, it.checked ? U"[X] " : U"[ ] ", slotBody);
            label(X + 5, Y + 1, it.label, slotBody, slotHot);
            break;
        case kindOptions:
            for (size_t j = 0; j < it.options.size(); ++j) {
                int row = Y + 1 + static_cast<int>(j);
                put(X + 1, row, static_cast<int>(j) == it.choice ? U"(•) " : U"( ) ", slotBody);
                label(X + 5, row, it.options[j], slotBody, slotHot);
            }
            break;
        case kindList:
            box(X, Y, it.w + 2, it.h + 2, "", slotBody, slotBody);
            fill(X + 1, Y + 1, it.w, it.h, U' ', slotField);
            for (int j = 0; j < it.h; ++j) {
                int e = it.ltop + j;
                if (e < 0 || e >= static_cast<int>(it.list.size())) break;
                int slot = e == it.pick && hasFocus ? slotPicked : slotField;
                fill(X + 1, Y + 1 + j, it.w, 1, U' ', slot);
                put(X + 1, Y + 1 + j, cut(fendral::decodeUtf8(it.list[e]), it.w), slot);
            }
            break;
        case kindButton: {
            bool lit = hasFocus || (it.def && !focusOnButton);
            int bracket = lit ? slotBracket : slotButton;
            int x = put(X + 1, Y + 1, U"< ", bracket);
            x = label(x, Y + 1, it.label, slotButton, slotHot);
            put(x, Y + 1, U" >", bracket);
            break;
        }
        }
    }
    shadow(x0, y0, d.w, d.h);
}

dialogCursorPos dialog::cursor(int cols, int rows) const {
    const item* f = focused(*this);
    if (!f) return {};
    auto [x0, y0] = origin(cols, rows);
    int X = x0 + f->x, Y = y0 + f->y;
    switch (f->kind) {
    case kindText:
        // Column of the character at cur in the scrolled view; textKey keeps cur between off and
        // off + w - 1, so this stays inside the field.
        return {X + 1 + f->cur - f->off, Y + 1, fs::CursorInsert};
    case kindCheck:
        return {X + 2, Y + 1, fs::CursorInsert};
    case kindOptions:
        return {X + 2, Y + 1 + f->choice, fs::CursorInsert};
    case kindList:
        return {X + 1, Y + 1 + f->pick - f->ltop, fs::CursorHidden};
    case kindButton:
        return {X + 3, Y + 1, fs::CursorHidden};
    case kindLabel:
        break;
    }
    return {};
}

// Runs d until a key or mouse event closes it. A missing screen or a failed flush, poll or paste
// read ends it with "cancel" and an error status, so the id alone doesn't tell a user's cancel
// from a broken screen.
std::pair<std::string, Status> Editor::runDialog(dialog& d) {
    if (!scr) return {"cancel", fendral::fail(fendral::errNoTerminal())};
    if (d.ref.empty()) d.ref = defaultDialogRef;
    for (int i = std::max(d.focus, 0); i < static_cast<int>(d.items.size()); ++i) {
        if (d.items[i]->kind != kindLabel) {
            d.focus = i;
            break;
        }
    }
    for (;;) {
        draw();
        drawDialog(d);
        // A box as tall as the screen keeps its bottom row over the status line.
        if (d.origin(display.cols, display.rows).second + d.h < display.rows) drawRef(d.ref, false);
        auto c = d.cursor(display.cols, display.rows);
        scr->ShowCursor(c.x, c.y, c.shape);
        if (auto st = scr->Flush(); !st) return {"cancel", st};
        auto ev = scr->PollEvent();
        if (!ev) return {"cancel", fendral::fail(ev.error())};
        if (ev->Resize || ev->key == fs::KeyPasteEnd) continue;
        if (ev->key == fs::KeyPasteStart) {
            // Text, never keys: a line break in it would press the default button. A text
            // field takes the paste's first line; elsewhere it is dropped.
            auto [t, st] = readPaste();
            if (!st) return {"cancel", st};
            item* f = focused(d);
            // The paste has been read to its end by now, so dropping it leaves none of its
            // characters behind as keys.
            if (!f || f->kind != kindText) continue;
            for (char32_t ch : t.substr(0, t.find(U'\n'))) {
                if (ch < U' ') continue;
                Event e;
                // Sent through key one by one, so the length limit and the replacing of a
                // selection work as in typing.
                e.key = fs::KeyRune;
                e.Rune = ch;
                (void)d.key(e);
            }
            continue;
        }
        std::pair<std::string, bool> r;
        if (ev->key == fs::KeyMouse) {
            r = d.mouse(*ev, display.cols, display.rows);
        } else if (ev->key == fs::KeyF1) {
            helpFor(d.help);
            continue;
        } else {
            std::u32string hot;
            // Collected anew for each key, since callbacks may change the items. altLetter turns
            // an Option character into Alt and a letter just when that letter is hot here, so
            // others can still be typed.
            for (auto& it : d.items) hot += hots(*it);
            r = d.key(altLetter(*ev, hot));
        }
        if (r.second) return {r.first, {}};
    }
}

// Order matters: Escape, Tab and Enter are answered first, then Alt letters across the whole
// dialog, and what is left goes to the focused item.
std::pair<std::string, bool> dialog::key(const Event& in) {
    Event ev = in;
    item* f = focused(*this);
    // Buttons, check boxes and option lists take no text, so a plain letter counts as its Alt
    // form. The blank is left out because it presses a button or toggles a check box.
    if (isRune(ev) && ev.mod == 0 && ev.Rune != U' ' && f &&
        (f->kind == kindButton || f->kind == kindCheck || f->kind == kindOptions))
        ev.mod = fs::ModAlt;

    if (ev.key == fs::KeyEscape) return {"cancel", true};
    if (ev.key == fs::KeyTab) {
        moveFocus(*this, (ev.mod & fs::ModShift) ? -1 : 1);
        return {"", false};
    }
    if (ev.key == fs::KeyEnter) {
        // onEnter goes first and may keep the dialog open; when it returns false, Enter goes on to
        // a button as usual.
        if (f && f->onEnter && f->onEnter()) return {"", false};
        if (f && f->kind == kindButton) return {f->id, true};
        for (auto& it : items)
            if (it->kind == kindButton && it->def) return {it->id, true};
        return {"ok", true};
    }
    if (isRune(ev) && (ev.mod & fs::ModAlt)) {
        char32_t c = lower(ev.Rune);
        int n = static_cast<int>(items.size());
        for (int i = 0; i < n; ++i) {
            item& it = *items[i];
            auto h = hots(it);
            if (h.find(c) == std::u32string::npos) continue;
            switch (it.kind) {
            case kindLabel:
                // A label passes the focus to the next item that can take it. Unlike moveFocus
                // this selects nothing, so typing adds to a field's text.
                for (int j = i + 1; j < n; ++j) {
                    if (items[j]->kind != kindLabel) {
                        focus = j;
                        break;
                    }
                }
                break;
            case kindCheck:
                focus = i;
                it.checked = !it.checked;
                break;
            case kindOptions:
                focus = i;
                for (size_t j = 0; j < it.options.size(); ++j)
                    if (hotOf(it.options[j]) == c) it.choice = static_cast<int>(j);
                break;
            case kindButton:
                return {it.id, true};
            case kindText:
            case kindList:
                focus = i;
                break;
            }
            return {"", false};
        }
        return {"", false};
    }
    if (!f) return {"", false};
    switch (f->kind) {
    case kindText:
        textKey(*f, ev);
        break;
    case kindCheck:
        if (isRune(ev) && ev.Rune == U' ') f->checked = !f->checked;
        break;
    case kindOptions: {
        int n = static_cast<int>(f->options.size());
        if (n == 0) break;
        if (ev.key == fs::KeyUp || ev.key == fs::KeyLeft) f->choice = ((f->choice - 1) % n + n) % n;
        if (ev.key == fs::KeyDown || ev.key == fs::KeyRight)
            f->choice = ((f->choice + 1) % n + n) % n;
        break;
    }
    case kindList:
        listKey(*f, ev);
        break;
    case kindButton:
        if (isRune(ev) && ev.Rune == U' ') return {f->id, true};
        if (ev.key == fs::KeyUp || ev.key == fs::KeyLeft) moveFocus(*this, -1);
        if (ev.key == fs::KeyDown || ev.key == fs::KeyRight) moveFocus(*this, 1);
        break;
    case kindLabel:
        break;
    }
    return {"", false};
}

// Edits at cur and then scrolls. A key it doesn't handle returns before the last lines, leaving
// selection and offset as they were.
void textKey(item& it, const Event& ev) {
    int len = static_cast<int>(it.text.size());
    it.cur = std::clamp(it.cur, 0, len);
    auto clearAll = [&] {
        it.text.clear();
        it.cur = 0;
    };
    if (isRune(ev) && !(ev.mod & fs::ModCtrl)) {
        if (it.selAll) clearAll();
        // Tested after a selection is cleared, so a full field still accepts a replacement: typing
        // 3 over a selected "12" with maxLen 2 gives "3".
        if (it.maxLen <= 0 || static_cast<int>(it.text.size()) < it.maxLen) {
            it.text.insert(it.text.begin() + it.cur, ev.Rune);
            ++it.cur;
        }
    } else if (ev.key == fs::KeyBackspace) {
        if (it.selAll) {
            clearAll();
        } else if (it.cur > 0) {
            it.text.erase(it.cur - 1, 1);
            --it.cur;
        }
    } else if (ev.key == fs::KeyDelete) {
        if (it.selAll) {
            clearAll();
        } else if (it.cur < len) {
            it.text.erase(it.cur, 1);
        }
    } else if (ev.key == fs::KeyLeft) {
        it.cur = std::max(it.cur - 1, 0);
    } else if (ev.key == fs::KeyRight) {
        it.cur = std::min(it.cur + 1, len);
    } else if (ev.key == fs::KeyHome) {
        it.cur = 0;
    } else if (ev.key == fs::KeyEnd) {
        it.cur = len;
    } else {
        return;
    }
    it.selAll = false;
    if (it.cur < it.off) it.off = it.cur;
    // Keeps a cell for the cursor behind the last character: with w = 3, End in six characters
    // gives cur 6 and off 6 - 3 + 1 = 4.
    if (it.w > 0 && it.cur >= it.off + it.w) it.off = it.cur - it.w + 1;
}

void listKey(item& it, const Event& ev) {
    int n = static_cast<int>(it.list.size());
    if (n == 0) return;
    // Taken before clamping, so pulling an out-of-range pick back counts as a change and calls
    // onPick.
    int before = it.pick;
    int pick = std::clamp(it.pick, 0, n - 1);
    if (isRune(ev)) {
        char32_t c = lower(ev.Rune);
        // Starts after the pick and comes back to it last, so repeating a letter cycles through
        // its entries: from entry 1 of apple, Banana, cherry, blue, b goes to 3.
        for (int k = 1; k <= n; ++k) {
            int e = (pick + k) % n;
            auto name = fendral::decodeUtf8(it.list[e]);
            if (!name.empty() && lower(name[0]) == c) {
                pick = e;
                break;
            }
        }
    } else if (ev.key == fs::KeyUp) {
        --pick;
    } else if (ev.key == fs::KeyDown) {
        ++pick;
    } else if (ev.key == fs::KeyHome) {
        pick = 0;
    } else if (ev.key == fs::KeyEnd) {
        pick = n - 1;
    } else if (ev.key == fs::KeyPageUp) {
        pick -= it.h;
    } else if (ev.key == fs::KeyPageDown) {
        pick += it.h;
    }
    it.pick = std::clamp(pick, 0, n - 1);
    if (it.pick < it.ltop) it.ltop = it.pick;
    if (it.h > 0 && it.pick >= it.ltop + it.h) it.ltop = it.pick - it.h + 1;
    if (it.pick != before && it.onPick) it.onPick();
}

namespace {

// The lines cut into lines of at most n characters, at the last blank that lets a piece fit
// (the blank goes), else just before the character that does not fit.
std::vector<std::string> wrapLines(const std::vector<std::string>& lines, int n) {
    // At least 1, so each pass removes a character and the loop ends.
    n = std::max(n, 1);
    std::vector<std::string> out;
    for (auto& l : lines) {
        std::u32string rest = fendral::decodeUtf8(l);
        while (static_cast<int>(rest.size()) > n) {
            // The search includes index n: a blank there means exactly n characters fit. "ab cd
            // ef" with n = 5 breaks at 5 into "ab cd" and "ef".
            size_t at = rest.find_last_of(U' ', static_cast<size_t>(n));
            size_t next = at;
            // A blank at 0 would give an empty piece, so it is treated like none: cut at n and
            // drop nothing.
            if (at == std::u32string::npos || at == 0) {
                at = next = static_cast<size_t>(n);
            } else {
                ++next;
            }
            out.push_back(fendral::encodeUtf8(rest.substr(0, at)));
            rest.erase(0, next);
        }
        out.push_back(fendral::encodeUtf8(rest));
    }
    return out;
}

} // namespace

std::string Editor::msgBox(std::string_view title, const std::vector<std::string>& text,
                           const std::vector<std::string>& buttonLabels) {
    int s = 0;
    for (auto& b : buttonLabels) s += labelWidth(b) + 7;
    dialog d;
    d.title = title;
    d.help = title;
    d.w = std::max(chars(title) + 6, s + 4);
    // The box is at most the screen's width: longer lines are wrapped inside it.
    int cols = std::max(scr ? scr->Size().first : 0, 20); // as layout takes it
    auto lines = wrapLines(text, std::max(cols, d.w) - 6);
    for (auto& l : lines) d.w = std::max(d.w, chars(l) + 6);
    // Six rows besides the text: two of frame, a blank above the text, the rule, a blank under it
    // and the buttons.
    d.h = static_cast<int>(lines.size()) + 6;
    // A box too tall for the screen loses its blank rows, then spreads over the menu bar and
    // the status line, then cuts its text in the middle; never its buttons.
    int rows = std::max(scr ? scr->Size().second : 0, 6);
    if (d.h > rows - 2) {
        d.tight = true;
        int fit = std::max(rows - 4, 1);
        if (static_cast<int>(lines.size()) > fit) {
            // The first lines and the last (the question, as a rule) stay.
            std::string lastLine = lines.back();
            // With fit = 2, "One.", "Two.", "Three?" becomes "One.…" and "Three?".
            lines.resize(static_cast<size_t>(fit - 1));
            if (!lines.empty()) lines.back() += "…";
            lines.push_back(std::move(lastLine));
            for (auto& l : lines) d.w = std::max(d.w, chars(l) + 6);
        }
        d.h = static_cast<int>(lines.size()) + 4;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        item l;
        l.kind = kindLabel;
        l.y = static_cast<int>(i) + (d.tight ? 0 : 1);
        // Labels are drawn one column right of x, inside the frame: 15 characters in 24 columns
        // give x = 3 and start in column 4.
        l.x = (d.w - chars(lines[i]) - 2) / 2;
        for (char c : lines[i]) {
            l.label.push_back(c);
            // Doubled so label shows it as written and marks no hot letter; the bytes of other
            // UTF-8 characters never equal '&'.
            if (c == '&') l.label.push_back('&');
        }
        d.add(std::move(l));
    }
    d.buttons(buttonLabels);
    // The status is dropped, so a failed screen answers "cancel" like Escape.
    return runDialog(d).first;
}

} // namespace bramblet
