// A reference of the keys the editor uses, as a terminal, the Windows console and a browser
// deliver them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/screen/screen.hpp"

namespace bramblet {

struct KeyCode {
    std::string Name;             // as the user writes it, such as Shift+Up
    fendral::screen::Event Event; // what the key produces: key, rune and modifiers only
    std::string Seq;              // the bytes a terminal sends; empty: it cannot send the key
    std::uint16_t VK = 0;         // Windows virtual-key code; 0 none
    char32_t Char = 0;            // the character the console reports with it; 0 none
    std::string Web;              // a browser's key value; empty: a page does not get the key
    std::string WebCode;          // a browser's code value
    std::string Note;
};

// The whole table, built afresh at each call.
std::vector<KeyCode> KeyCodes();
// A byte sequence for reading: ESC, CR, TAB, DEL, ^X for the other control bytes, blank-separated;
// "-" for none.
std::string showSeq(std::string_view seq);

} // namespace bramblet
