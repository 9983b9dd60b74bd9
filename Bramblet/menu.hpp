// The menu bar and its drop-down menus.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

struct Editor;

struct menuItem {
    std::string label; // "&" before the hot letter; empty for a separator
    std::string key;   // shortcut text in the wordstar scheme
    std::string mkey;  // shortcut text in the modern scheme
    std::string ref;   // status-line help while highlighted
    bool sep = false;
    std::function<void(Editor&)> act;      // the command
    std::function<bool(const Editor&)> ok; // enables the item; empty: always enabled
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

// Where the menu loop stands: the highlighted title, its drop-down, the highlighted entry.
struct menuState {
    int index = 0;
    int item = 0;
    bool open = false;
    bool operator==(const menuState&) const = default;
};

// What one key does to the menu loop.
struct menuOutcome {
    enum kind { stay, close, run, help } what = stay;
    std::string topic; // help: the topic to show
    bool operator==(const menuOutcome&) const = default;
};

// The menu loop's answer to a mouse event: the new state, an entry to run (-1: none), or the
// order to close the menus.
struct menuMouseAnswer {
    menuState state;
    int chosen = -1;
    bool close = false;
};

// The first entry of m that is not a separator, or 0.
int firstItem(const menu& m);

} // namespace bramblet
