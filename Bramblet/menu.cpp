/*
 * Builds the editor's menus, places and draws them, and turns keys and mouse events into one
 * command. Drawing and hit testing both take their positions from titleX and dropDown, so a click
 * lands on what was painted. menuLoop holds a menuState, repaints from it and hands the next event
 * to its step or mouse method, which answers with a new state, an entry to run, or an order to
 * stop. Neither method runs a command itself: menuLoop passes the entry to choose and returns with
 * it. menuKey is the way in from outside the loop.
 */
#include "Bramblet/menu.hpp"

#include <algorithm>

#include "Bramblet/editor.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// Status text while the bar is lit without a drop-down; once one is open, the highlighted entry's
// own ref takes its place.
constexpr std::string_view barRef = "F1=Help  Enter=Display Menu  Esc=Cancel  Arrow=Next Item";

// Counts code points, not bytes: "Ünder" is 6 bytes but 5 columns in the layout.
int chars(std::string_view s) {
    return static_cast<int>(fendral::decodeUtf8(s).size());
}

// The command is a member pointer bound to an Editor only when act is called, so the menu table
// refers to no particular editor.
menuItem item(std::string label, std::string key, std::string mkey, std::string ref,
              void (Editor::*cmd)(), bool (*ok)(const Editor&) = nullptr) {
    menuItem m;
    m.label = std::move(label);
    m.key = std::move(key);
    m.mkey = std::move(mkey);
    m.ref = std::move(ref);
    m.act = [cmd](Editor& e) { (e.*cmd)(); };
    if (ok) m.ok = ok;
    return m;
}

// A separator has no test, so enabled() answers true for it; the hot-letter search and itemAt have
// to check sep themselves.
menuItem separator() {
    menuItem m;
    m.sep = true;
    return m;
}

// Asks hasSel() rather than the sel flag, because the flag can be set with the anchor on the
// cursor, where nothing is selected.
bool selected(const Editor& e) {
    return e.hasSel();
}

// The next entry from i in direction d that is not a separator, wrapping around.
int stepItem(const menu& m, int i, int d) {
    int n = static_cast<int>(m.items.size());
    // At most n steps, so a menu of separators alone ends the search instead of looping forever.
    for (int k = 0; k < n; ++k) {
        // In C++ the remainder of a negative number is negative, hence the added n: from 0 upwards
        // in 10 entries, -1 % 10 is -1, plus 10 gives 9.
        i = ((i + d) % n + n) % n;
        if (!m.items[i].sep) return i;
    }
    return i;
}

} // namespace

char32_t hotOf(std::string_view label) {
    auto s = fendral::decodeUtf8(label);
    auto at = s.find(U'&');
    // A "&" at the very end marks no letter and counts as none.
    if (at == std::u32string::npos || at + 1 >= s.size()) return 0;
    // Lower-cased because step() lower-cases the typed letter before comparing.
    return fendral::toLower(s[at + 1]);
}

// A byte search is enough: "&" is ASCII and cannot occur inside a longer UTF-8 sequence. Later
// ones stay, so "a&B&c" gives "aB&c".
std::string visibleText(std::string_view label) {
    std::string s(label);
    if (auto at = s.find('&'); at != std::string::npos) s.erase(at, 1);
    return s;
}

int visibleWidth(std::string_view label) {
    return chars(visibleText(label));
}

int firstItem(const menu& m) {
    for (size_t i = 0; i < m.items.size(); ++i)
        if (!m.items[i].sep) return static_cast<int>(i);
    // Also the answer for an empty menu, so 0 alone does not prove that there is an entry to use.
    return 0;
}

// Returns a reference into the item, valid only while the item lives.
const std::string& menuItem::shortcut(KeyMode keys) const {
    return keys == KeyMode::wordstar ? key : mkey;
}

// The order of the menus must match menuHotLetters, since menuKey returns a position in that array
// and menuLoop uses it as the menu's index.
menuBar editorMenus() {
    std::vector<menu> ms(5);
    ms[0].label = "&File";
    // Hot letters must differ within a menu, because step() runs the first enabled match: Save
    // takes s, so Save As takes a.
    ms[0].items = {
        item("&New", "", "Ctrl+N", "Removes the file from memory, to start a new one",
             &Editor::cmdNew),
        item("&Open...", "", "Ctrl+O", "Loads a file from disk", &Editor::cmdOpen),
        item("&Save", "", "Ctrl+S", "Saves the file", &Editor::cmdSave),
        item("Save &As...", "", "Ctrl+Shift+S", "Saves the file under a new name",
             &Editor::cmdSaveAs),
        separator(),
        item("&Print...", "", "Ctrl+P", "Prints all or part of the file", &Editor::cmdPrint),
        separator(),
        item("E&xit", "", "Alt+X", "Leaves the editor", &Editor::cmdExit),
    };
    ms[1].label = "&Edit";
    // Separators count in the entry numbers, so Select All is 8. Paste is enabled by text in clip
    // or by the mere presence of a host clipboard, whose contents are not examined.
    ms[1].items = {
        item("&Undo", "Alt+Bksp", "Ctrl+Z", "Takes back the last change", &Editor::Undo,
             [](const Editor& e) { return !e.undo.undo.empty(); }),
        item("Re&do", "Shift+Alt+Bksp", "Ctrl+Y", "Puts back what Undo took", &Editor::Redo,
             [](const Editor& e) { return !e.undo.redo.empty(); }),
        separator(),
        item("Cu&t", "Shift+Del", "Ctrl+X", "Moves the selected text to the Clipboard",
             &Editor::Cut, selected),
        item("&Copy", "Ctrl+Ins", "Ctrl+C", "Copies the selected text to the Clipboard",
             &Editor::Copy, selected),
        item("&Paste", "Shift+Ins", "Ctrl+V", "Puts the Clipboard's text at the cursor",
             &Editor::Paste,
             [](const Editor& e) { return !e.clip.empty() || e.opts.Clipboard != nullptr; }),
        item("Cl&ear", "Del", "Del", "Erases the selected text", &Editor::Clear, selected),
        separator(),
        item("Select &All", "", "Ctrl+A", "Selects the whole file", &Editor::selectAll),
        item("&Go To Line...", "", "Ctrl+G", "Moves the cursor to a line", &Editor::gotoDialog),
    };
    ms[2].label = "&Search";
    ms[2].items = {
        item("&Find...", "", "Ctrl+F", "Finds text", &Editor::findDialog),
        item("Find &Next", "F3", "F3", "Finds the text of the last Find or Replace again",
             &Editor::repeatFind),
        item("Find &Previous", "Shift+F3", "Shift+F3",
             "Finds the text of the last Find or Replace again, backwards", &Editor::findPrevious),
        item("&Replace...", "", "Ctrl+R", "Finds text and replaces it", &Editor::replaceDialog),
    };
    ms[3].label = "&Options";
    ms[3].items = {
        item("&Display...", "", "", "Sets the colours, the scroll bars and the tab stops",
             &Editor::displayDialog),
        item("&Keys...", "", "", "Chooses the shortcut keys: the modern ones or WordStar's",
             &Editor::keysDialog),
    };
    // Must stay last to stand at the right end, where titleX puts the final menu.
    ms[4].label = "&Help";
    ms[4].items = {
        item("&Getting Started", "", "", "How to start using the editor",
             &Editor::helpGettingStarted),
        item("&Keyboard", "", "", "The keys of the editor", &Editor::helpKeyboard),
        item("Key &Codes", "", "",
             "What each key sends on a terminal, the Windows console and a browser",
             &Editor::helpKeyCodes),
        separator(),
        item("&About...", "", "", "The version of Bramblet", &Editor::cmdAbout),
    };
    return {std::move(ms)};
}

std::vector<int> menuBar::titleX(int cols) const {
    std::vector<int> xs;
    int x = 1;
    for (auto& m : menus) {
        xs.push_back(x);
        // A title takes its text and a blank on both sides: File is 4 + 2, so Edit starts at 1 + 6
        // = 7, Search at 13 and Options at 21.
        x += visibleWidth(m.label) + 2;
    }
    // Overrides the running position: on 80 columns Help starts at 80 - 4 - 3 = 73, fills 73 to 78
    // and leaves the last column blank.
    if (!xs.empty()) xs.back() = cols - visibleWidth(menus.back().label) - 3;
    return xs;
}

int menuBar::titleAt(int x, int cols) const {
    auto xs = titleX(cols);
    // The blanks belong to the title, so File answers for columns 1 to 6. Where titles overlap on
    // a narrow screen, the earlier one wins.
    for (size_t i = 0; i < menus.size(); ++i)
        if (x >= xs[i] && x < xs[i] + visibleWidth(menus[i].label) + 2) return static_cast<int>(i);
    return -1;
}

std::pair<int, int> menuBar::dropDown(int index, int cols, KeyMode keys) const {
    int W = 0;
    for (auto& it : menus[index].items) {
        if (it.sep) continue;
        int w = visibleWidth(it.label);
        // The 3 is the least gap between label and shortcut: "Go To Line..." with "Ctrl+G" needs
        // 13 + 6 + 3 = 22.
        if (auto& sc = it.shortcut(keys); !sc.empty()) w += chars(sc) + 3;
        W = std::max(W, w);
    }
    int x = titleX(cols)[index];
    // The 6 is the frame and inner blanks (4) plus two columns of shadow. Help, with W = 15 on 80
    // columns, moves from 73 to 59. On a screen too narrow for box and shadow the result is
    // negative.
    if (cols < x + W + 6) x = cols - W - 6;
    return {x, W + 4};
}

int menuBar::itemAt(int index, int x, int y, int cols, KeyMode keys) const {
    // Must come first, as dropDown indexes menus without a check.
    if (index < 0 || index >= static_cast<int>(menus.size())) return -1;
    auto [bx, bw] = dropDown(index, cols, keys);
    const auto& items = menus[index].items;
    // Row 0 is the bar and row 1 the top frame, so the first entry is on row 2.
    int k = y - 2;
    if (x > bx && x < bx + bw - 1 && k >= 0 && k < static_cast<int>(items.size()) && !items[k].sep)
        return k;
    return -1;
}

// menuLoop passes these to altLetter. Disabled entries are included, since step() does the sorting
// out, and a label without a hot letter adds a 0.
std::u32string menuBar::hotkeys(int index, bool open) const {
    std::u32string hots;
    for (auto& m : menus) hots.push_back(hotOf(m.label));
    if (open)
        for (auto& it : menus[index].items)
            if (!it.sep) hots.push_back(hotOf(it.label));
    return hots;
}

void Editor::drawMenuBar(int selectedTitle, bool hot) {
    const auto& ms = bar.menus;
    auto xs = bar.titleX(display.cols);
    fill(0, 0, display.cols, 1, U' ', 6);
    for (size_t i = 0; i < ms.size(); ++i) {
        bool on = static_cast<int>(i) == selectedTitle;
        int slot = on ? 8 : 6;
        // Without hot the marked letters take their title's own slot and do not stand out.
        int hotSlot = hot ? (on ? 9 : 7) : slot;
        label(xs[i], 0, " " + ms[i].label + " ", slot, hotSlot);
    }
}

void Editor::drawMenu(int index, int highlighted) {
    auto [x, w] = bar.dropDown(index, display.cols, settings.keys);
    const auto& items = bar.menus[index].items;
    int n = static_cast<int>(items.size());
    fill(x, 1, w, n + 2, U' ', 6);
    box(x, 1, w, n + 2, "", 6, 6);
    for (int i = 0; i < n; ++i) {
        const auto& it = items[i];
        int row = i + 2;
        if (it.sep) {
            // The end pieces replace the side frame already drawn by box(), with w - 2 dashes
            // between them.
            std::string line = "├";
            for (int k = 0; k < w - 2; ++k) line += "─";
            line += "┤";
            put(x, row, line, 6);
            continue;
        }
        bool on = it.enabled(*this);
        bool hi = i == highlighted;
        // Text and hot letter of a disabled entry share one slot, 10 or 11 when highlighted, so no
        // letter invites a key that would do nothing.
        int slot = hi ? (on ? 8 : 11) : (on ? 6 : 10);
        int hotSlot = hi ? (on ? 9 : 11) : (on ? 7 : 10);
        // Fills the whole inner width first, so the highlight also covers the blanks around label
        // and shortcut.
        fill(x + 1, row, w - 2, 1, U' ', slot);
        label(x + 2, row, it.label, slot, hotSlot);
        if (auto& sc = it.shortcut(settings.keys); !sc.empty())
            put(x + w - 2 - chars(sc), row, sc, slot);
    }
    shadow(x, 1, w, n + 2);
}

// Changes only this state and reads the editor just for the enable tests. On run the caller finds
// the entry in index and item.
menuOutcome menuState::step(const menuBar& bar, const Event& ev, const Editor& e) {
    const auto& ms = bar.menus;
    int n = static_cast<int>(ms.size());
    // Bound before the key is handled: after index changes, cur is still the old menu, which is
    // why Left and Right look up ms[index] afresh.
    const menu& cur = ms[index];
    switch (ev.key) {
    case fs::KeyEscape:
    case fs::KeyAltTap:
        return {menuOutcome::close, {}};
    case fs::KeyF10:
        if (!open) return {menuOutcome::close, {}};
        return {};
    case fs::KeyLeft:
    case fs::KeyRight:
        // Wraps as in stepItem: Left from 0 of 5 gives 4. open is left alone, so an open drop-down
        // moves along with the title.
        index = ((index + (ev.key == fs::KeyLeft ? -1 : 1)) % n + n) % n;
        item = firstItem(ms[index]);
        return {};
    case fs::KeyF1:
        if (open) return {menuOutcome::help, visibleText(cur.items[item].label)};
        return {menuOutcome::help, visibleText(cur.label) + " menu"};
    case fs::KeyUp:
    case fs::KeyDown:
        if (open)
            item = stepItem(cur, item, ev.key == fs::KeyUp ? -1 : 1);
        else
            open = true;
        return {};
    case fs::KeyEnter:
        if (!open) {
            open = true;
            return {};
        }
        if (cur.items[item].enabled(e)) return {menuOutcome::run, {}};
        return {};
    case fs::KeyRune:
        break;
    default:
        return {};
    }
    if (ev.mod & fs::ModCtrl) return {};
    char32_t c = fendral::toLower(ev.Rune);
    // Titles go first when nothing is dropped down or Alt is held. Alt with a letter of no title
    // falls through to the entries, so Alt+X in the open File menu still runs Exit.
    if (!open || (ev.mod & fs::ModAlt)) {
        for (int i = 0; i < n; ++i) {
            if (hotOf(ms[i].label) != c) continue;
            *this = {i, firstItem(ms[i]), true};
            return {};
        }
        if (!open) return {};
    }
    for (size_t i = 0; i < cur.items.size(); ++i) {
        const auto& it = cur.items[i];
        if (it.sep || hotOf(it.label) != c || !it.enabled(e)) continue;
        // Needed because menuLoop runs the entry at item, not the one that was highlighted before.
        item = static_cast<int>(i);
        return {menuOutcome::run, {}};
    }
    return {};
}

Status Editor::menuLoop(int index, bool open) {
    if (!scr) return {};
    const auto& ms = bar.menus;
    index = std::clamp(index, 0, static_cast<int>(ms.size()) - 1);
    menuState st{index, firstItem(ms[index]), open};
    for (;;) {
        // The whole picture is redrawn each turn, bar and drop-down last, so a drop-down that
        // moved or closed leaves nothing behind.
        draw();
        drawMenuBar(st.index, true);
        if (st.open) {
            drawMenu(st.index, st.item);
            drawRef(ms[st.index].items[st.item].ref, false);
        } else {
            drawRef(barRef, false);
        }
        scr->ShowCursor(0, 0, fs::CursorHidden);
        // Flushed before waiting, so the user sees the current state; an error here ends the loop
        // with no event read.
        if (auto f = scr->Flush(); !f) return f;
        auto ev = scr->PollEvent();
        if (!ev) return fendral::fail(ev.error());
        // Going round again is all a resize needs, as the next turn redraws.
        if (ev->Resize || ev->key == fs::KeyPasteEnd) continue;
        // A paste is no keys here: dropped whole.
        if (ev->key == fs::KeyPasteStart) {
            if (auto pasted = readPaste().second; !pasted) return pasted;
            continue;
        }
        if (ev->key == fs::KeyMouse) {
            auto a = st.mouse(bar, *ev, display.cols, settings.keys, *this);
            if (a.chosen >= 0) return choose(ms[a.state.index].items[a.chosen]);
            if (a.close) return {};
            st = a.state;
            continue;
        }
        // The hot letters depend on the open menu, so they are gathered anew for each key.
        auto out = st.step(bar, altLetter(*ev, bar.hotkeys(st.index, st.open)), *this);
        switch (out.what) {
        case menuOutcome::stay:
            break;
        case menuOutcome::close:
            return {};
        case menuOutcome::run:
            return choose(ms[st.index].items[st.item]);
        case menuOutcome::help:
            helpFor(out.topic);
            return {};
        }
    }
}

std::optional<menuAction> menuKey(const Event& ev) {
    if (ev.key == fs::KeyAltTap) return menuAction{0, false};
    if (ev.key == fs::KeyRune && (ev.mod & fs::ModAlt)) {
        char32_t c = ev.Rune;
        // Only A to Z are folded, which suffices for the ASCII letters in menuHotLetters.
        if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        for (size_t i = 0; i < menuHotLetters.size(); ++i)
            if (menuHotLetters[i] == c) return menuAction{static_cast<int>(i), true};
        return std::nullopt;
    }
    // Unlike Alt with a letter, these light the bar without dropping a menu, and only when no
    // modifier is held.
    if ((ev.key == fs::KeyEscape || ev.key == fs::KeyF10) && ev.mod == 0)
        return menuAction{0, false};
    return std::nullopt;
}

Status Editor::choose(const menuItem& it) {
    // Drops a flag that selects nothing before the command can see it.
    if (sel && !hasSel()) sel = false;
    if (it.act) it.act(*this);
    return {};
}

} // namespace bramblet
