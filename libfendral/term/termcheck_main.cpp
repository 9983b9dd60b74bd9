// A small full-screen program for the real-terminal check: draws a known frame with colours and
// a wide character, shows each event it reads, and ends on "q".
#include <cstdio>
#include <string>

#include "libfendral/term/termscreen.hpp"
#include "libfendral/utf8.hpp"

using namespace fendral;
using namespace fendral::screen;

namespace {

// Each code point takes one cell, so a wide character cannot go through here; main sets its two
// cells by hand.
void text(Terminal& t, int x, int y, std::u32string_view s, Color fg = 7, Color bg = 0,
          Attr a = 0) {
    for (char32_t r : s) t.SetCell(x++, y, Cell{.R = r, .Fg = fg, .Bg = bg, .attr = a});
}

} // namespace

int main() {
    auto opened = term::Open();
    if (!opened) {
        std::fprintf(stderr, "termcheck: %s\n", opened.error().text().c_str());
        return 1;
    }
    Terminal& t = **opened;
    auto [w, h] = t.Size();
    for (int y = 0; y < h; y++) text(t, 0, y, std::u32string(size_t(w), U' '));
    text(t, 0, 0, U"screen check", 14, 1, AttrBold);
    text(t, 0, 1, U"wide:");
    t.SetCell(6, 1, Cell{.R = U'界', .Fg = 10, .Bg = 0});
    // The wide character covers columns 6 and 7; the empty rune fills its right half, and the text
    // after it starts at column 8.
    t.SetCell(7, 1, Cell{.R = 0, .Fg = 10, .Bg = 0});
    text(t, 8, 1, U"|end");
    t.ShowCursor(0, 3, CursorBlock);
    int row = 3;
    for (;;) {
        if (!t.Flush()) break;
        auto e = t.PollEvent();
        if (!e) break;
        if (e->key == KeyRune && e->Rune == 'q' && e->mod == 0) break;
        std::string line = "key=" + std::to_string(e->key) +
                           " rune=" + std::to_string(std::uint32_t(e->Rune)) +
                           " mod=" + std::to_string(e->mod) + (e->Resize ? " resize" : "");
        // The trailing spaces wipe what a longer line left on this row in an earlier pass.
        text(t, 0, row, decodeUtf8(line + std::string(30, ' ')));
        // Rows 0 to 2 keep the frame: with h at 24, events fill rows 3 to 23 and then start again
        // at 3.
        row = row + 1 < h ? row + 1 : 3;
    }
    return t.Close() ? 0 : 1;
}
