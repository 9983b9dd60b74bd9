// Modal dialogs and message boxes: a framed box of items that runs its own event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bramblet/editor.hpp"

namespace bramblet {

enum class itemKind : std::uint8_t {
    label = 0,
    text = 1,
    check = 2,
    options = 3,
    list = 4,
    button = 5
};
inline constexpr itemKind kindLabel = itemKind::label, kindText = itemKind::text,
                          kindCheck = itemKind::check, kindOptions = itemKind::options,
                          kindList = itemKind::list, kindButton = itemKind::button;

struct item {
    itemKind kind = kindLabel;
    int x = 0, y = 0;  // inside the box, from its top-left corner
    int w = 0;         // text field: visible characters; list box: visible columns
    int h = 0;         // list box: visible rows
    std::string label; // "&" before the hot letter
    std::string id;
    std::u32string text; // text field
    int cur = 0;
    int off = 0;
    bool selAll = false;
    int maxLen = 0; // 0 or less: no limit
    bool checked = false;
    std::vector<std::string> options; // each with "&" before its hot letter
    int choice = 0;
    std::vector<std::string> list;
    int pick = 0;
    int ltop = 0;
    bool def = false;
    bool cancel = false;
    std::function<void()> onPick;  // list box: after the pick changed
    std::function<bool()> onEnter; // true: Enter was handled, the dialog goes on
};

inline constexpr std::string_view defaultDialogRef =
    "F1=Help  Enter=Execute  Esc=Cancel  Tab=Next Field  Arrow=Next Item";

struct dialogCursorPos {
    int x = 0, y = 0;
    fendral::screen::Cursor shape = fendral::screen::CursorHidden;
    bool operator==(const dialogCursorPos&) const = default;
};

struct dialog {
    std::string title;
    int w = 0, h = 0;                         // outer size, frame included
    std::vector<std::shared_ptr<item>> items; // in focus order
    int focus = 0;
    std::string ref;  // status-line help; empty: defaultDialogRef
    std::string help; // the topic F1 opens
    // No blank rows around the text: the buttons' rule right below it (a box for a small
    // screen).
    bool tight = false;

    // Appends an item and returns it, so the caller can keep a handle on it.
    item& add(item it);
    // The first item with that id, or null.
    item* byId(std::string_view id) const;
    // Appends one button per label on the button row; the first is the default.
    void buttons(const std::vector<std::string>& labels);

    // Where the box stands on a screen cols by rows, and the cursor in it.
    std::pair<int, int> origin(int cols, int rows) const;
    dialogCursorPos cursor(int cols, int rows) const;
    // A key (F1 aside, which the editor answers) or a mouse event: the id of the button that
    // closes the dialog, and whether it closes.
    std::pair<std::string, bool> key(const Event& ev);
    std::pair<std::string, bool> mouse(const Event& ev, int cols, int rows);
};

// Items placed at x, y inside the box. A text field is w characters wide, takes maxLen
// characters and starts with text, the cursor after it (all of it selected with selAll). A check
// box starts checked when on, an option list with the option choice picked.
item labelItem(int x, int y, std::string text);
item textItem(int x, int y, int w, int maxLen, std::string id, std::string_view text = {},
              bool selAll = false);
item listItem(int x, int y, int w, int h, std::string id);
item checkItem(int x, int y, std::string text, std::string id, bool on);
item optionsItem(int x, int y, std::string id, std::vector<std::string> options, int choice);

// The hot letters of one item: its label's, or each option's for an option list.
std::u32string hots(const item& it);
// The visible width of a label: its characters without the first "&".
int labelWidth(std::string_view label);
// A button's id: its label without the "&", in lower case.
std::string buttonId(std::string_view label);

// A key in a focused text field or list box.
void textKey(item& it, const Event& ev);
void listKey(item& it, const Event& ev);

} // namespace bramblet
