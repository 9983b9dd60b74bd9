// The menu bar and its drop-down menus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/screen/screen.hpp"

namespace bramblet {

using fendral::screen::Event;

struct Editor;
enum class KeyMode : std::uint8_t;

struct menuItem {
    std::string label; // "&" before the hot letter; empty for a separator
    std::string key;   // shortcut text in the wordstar scheme
    std::string mkey;  // shortcut text in the modern scheme
    std::string ref;   // status-line help while highlighted
    bool sep = false;
    std::function<void(Editor&)> act;      // the command
    std::function<bool(const Editor&)> ok; // enables the item; empty: always enabled

    bool enabled(const Editor& e) const { return !ok || ok(e); }
    // The shortcut text shown in a key scheme.
    const std::string& shortcut(KeyMode keys) const;
};

struct menu {
    std::string label;
    std::vector<menuItem> items;
};

// The character after the first "&", lower-cased; 0 when there is none.
char32_t hotOf(std::string_view label);
// The label without its first "&".
std::string visibleText(std::string_view label);
// Characters of the visible text.
int visibleWidth(std::string_view label);

// The first entry of m that is not a separator, or 0.
int firstItem(const menu& m);

// The menus of the bar and where they stand on a screen cols wide.
struct menuBar {
    std::vector<menu> menus;

    // The column of each title; the last one stands at the right end.
    std::vector<int> titleX(int cols) const;
    // The title at column x of the bar, or -1.
    int titleAt(int x, int cols) const;
    // The left column and the width of menu index's drop-down, with the shortcut texts of keys.
    std::pair<int, int> dropDown(int index, int cols, KeyMode keys) const;
    // The entry of menu index at x, y, or -1 (a separator is none).
    int itemAt(int index, int x, int y, int cols, KeyMode keys) const;
    // The titles' hot letters, then those of menu index's entries when it is open.
    std::u32string hotkeys(int index, bool open) const;
};

// The editor's menus with their commands.
menuBar editorMenus();

// What one key does to the menu loop.
struct menuOutcome {
    enum kind { stay, close, run, help } what = stay;
    std::string topic; // help: the topic to show
    bool operator==(const menuOutcome&) const = default;
};

struct menuMouseAnswer;

// Where the menu loop stands: the highlighted title, its drop-down, the highlighted entry.
struct menuState {
    int index = 0;
    int item = 0;
    bool open = false;
    bool operator==(const menuState&) const = default;

    // One key; e says which entries are enabled.
    menuOutcome step(const menuBar& bar, const Event& ev, const Editor& e);
    // A mouse event on a screen cols wide, the shortcut texts of keys shown.
    menuMouseAnswer mouse(const menuBar& bar, const Event& ev, int cols, KeyMode keys,
                          const Editor& e) const;
};

// The menu loop's answer to a mouse event: the new state, an entry to run (-1: none), or the
// order to close the menus.
struct menuMouseAnswer {
    menuState state;
    int chosen = -1;
    bool close = false;
};

// The menu bar's answer to a key outside the menus: which menu, and whether it drops down.
struct menuAction {
    int menu = 0;
    bool drop = false;
    bool operator==(const menuAction&) const = default;
};
std::optional<menuAction> menuKey(const Event& ev);

inline constexpr std::array<char32_t, 5> menuHotLetters = {U'f', U'e', U's', U'o', U'h'};

} // namespace bramblet
