// Mac Option characters as Alt and a letter, for the hot letters of menus and dialogs.
#include <algorithm>
#include <array>
#include <utility>

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// What Option and a letter type on a Mac keyboard, sorted by code point for the lookup.
constexpr auto optionChars = [] {
    std::array<std::pair<char32_t, char32_t>, 22> t = {{
        {U'\u00E5', U'a'}, {U'\u222B', U'b'}, {U'\u00E7', U'c'}, {U'\u2202', U'd'},
        {U'\u0192', U'f'}, {U'\u00A9', U'g'}, {U'\u02D9', U'h'}, {U'\u2206', U'j'},
        {U'\u02DA', U'k'}, {U'\u00AC', U'l'}, {U'\u00B5', U'm'}, {U'\u00F8', U'o'},
        {U'\u03C0', U'p'}, {U'\u0153', U'q'}, {U'\u00AE', U'r'}, {U'\u00DF', U's'},
        {U'\u2020', U't'}, {U'\u221A', U'v'}, {U'\u2211', U'w'}, {U'\u2248', U'x'},
        {U'\u00A5', U'y'}, {U'\u03A9', U'z'},
    }};
    std::sort(t.begin(), t.end());
    return t;
}();

} // namespace

Event Editor::altLetter(const Event& ev, std::u32string_view hots) const {
    if (ev.key != fs::KeyRune || ev.mod != 0 || !scr || !scr->GetCaps().OptionChars) return ev;
    auto it = std::lower_bound(optionChars.begin(), optionChars.end(),
                               std::pair<char32_t, char32_t>{ev.Rune, 0});
    if (it == optionChars.end() || it->first != ev.Rune) return ev;
    if (hots.find(it->second) == std::u32string_view::npos) return ev;
    Event out;
    out.key = fs::KeyRune;
    out.Rune = it->second;
    out.mod = fs::ModAlt;
    return out;
}

} // namespace bramblet
