// The colour scheme: the palette made from the user's colours, and a slot's cell colours on
// screens with 16, fewer or no colours.
#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// The attribute of each slot when drawing without colours.
constexpr std::array<fs::Attr, 23> monoAttr = {0, 1, 0, 1, 1, 0, 1, 7, 0, 6, 1, 0,
                                               1, 1, 7, 0, 1, 1, 3, 0, 0, 2, 1};

// The slot of the label around each hot letter's slot (menu bar, highlighted title or item,
// dialog); -1 for the others.
int hotNeighbour(int slot) {
    switch (slot) {
    case 7:
        return 6;
    case 9:
        return 8;
    case 14:
        return 13;
    default:
        return -1;
    }
}

} // namespace

const std::array<std::string_view, 16> colorNames = {
    "Black", "Blue",   "Green",   "Cyan",   "Red",   "Magenta", "Brown",  "White",
    "Gray",  "BrBlue", "BrGreen", "BrCyan", "BrRed", "Pink",    "Yellow", "BrWhite"};

palette editPalette(fs::Color t, fs::Color b) {
    return {{
        {t, b},  // 0 text
        {b, t},  // 1 selected text
        {t, b},  // 2 window frame
        {b, t},  // 3 window and help title
        {0, 7},  // 4 scroll-bar arrows and track
        {0, 7},  // 5 scroll-bar thumb
        {0, 7},  // 6 menu bar and menus
        {15, 7}, // 7 hot letter
        {7, 0},  // 8 highlighted menu title or item
        {15, 0}, // 9 hot letter of a highlighted title or item
        {8, 7},  // 10 disabled menu item
        {8, 0},  // 11 highlighted disabled menu item
        {0, 3},  // 12 status line
        {0, 7},  // 13 dialog
        {15, 7}, // 14 hot letter in a dialog
        {0, 7},  // 15 text field and list box
        {7, 0},  // 16 all-selected field text, picked list entry
        {0, 7},  // 17 button
        {15, 7}, // 18 brackets of the focused or default button
        {8, 0},  // 19 shadow
        {t, b},  // 20 help text and frame
        {15, b}, // 21 help link
        {b, t},  // 22 selected help link
    }};
}

fs::Cell Editor::cellOf(char32_t r, int slot) const {
    fs::Cell c;
    c.R = r;
    if (slot < 0 || slot >= static_cast<int>(monoAttr.size())) slot = 0;
    int colors = display.theme.colors;
    if (colors <= 0) {
        // The terminal's own colours: black on black would hide every character.
        c.Fg = c.Bg = fs::ColorDefault;
        c.attr = monoAttr[slot];
        return c;
    }
    auto [fg, bg] = display.theme.pal[slot];
    if (colors >= 16) {
        c.Fg = fg;
        c.Bg = bg;
        return c;
    }
    // Eight colours: no bright backgrounds; a bright foreground loses its bright bit, and one
    // that is the bright form of the background is drawn bold in another colour, so that it
    // stays visible where bold does not brighten: red on light grey (the hot letters), else
    // light grey on the dark colours and black on the light ones.
    c.Bg = bg & 7;
    c.Fg = fg;
    if (fg >= 8) {
        c.Fg = fg - 8;
        if (fg == bg + 8) {
            c.attr = fs::AttrBold;
            switch (c.Bg) {
            case 7:
                c.Fg = 4;
                break;
            case 2:
            case 3:
            case 6:
                c.Fg = 0;
                break;
            default:
                c.Fg = 7;
            }
        }
    }
    // A hot letter that came out in the colours of the text around it (white on black, where
    // the highlighted title is light grey on black) is drawn bold in another colour: yellow on
    // the dark ones, red on light grey.
    int around = hotNeighbour(slot);
    if (around >= 0) {
        fs::Cell n = cellOf(r, around);
        if (c.Fg == n.Fg && c.Bg == n.Bg) {
            c.attr = fs::AttrBold;
            c.Fg = c.Bg == 7 ? 4 : c.Bg == 6 ? 7 : 6;
        }
    }
    return c;
}

} // namespace bramblet
