// Key codes the editor's modes bind.
#pragma once

#include "libfendral/screen/screen.hpp"

namespace quillo::keys {

namespace s = fendral::screen;
using s::Code;

// Gives named keys, Ctrl chords and typed characters one shared type, Code, so a single key queue
// can hold them all and a mode can compare them directly.
inline constexpr Code Enter = s::KindCode(s::KeyEnter), Tab = s::KindCode(s::KeyTab),
                      Backspace = s::KindCode(s::KeyBackspace), Esc = s::KindCode(s::KeyEscape),
                      Up = s::KindCode(s::KeyUp), Down = s::KindCode(s::KeyDown),
                      Left = s::KindCode(s::KeyLeft), Right = s::KindCode(s::KeyRight),
                      Home = s::KindCode(s::KeyHome), End = s::KindCode(s::KeyEnd),
                      PgUp = s::KindCode(s::KeyPageUp), PgDn = s::KindCode(s::KeyPageDown),
                      Insert = s::KindCode(s::KeyInsert), Delete = s::KindCode(s::KeyDelete),
                      PasteStart = s::KindCode(s::KeyPasteStart),
                      PasteEnd = s::KindCode(s::KeyPasteEnd);

constexpr Code ctrl(char c) {
    // The character's case is passed on unchanged: <C-x> in a key script arrives here as 'x'.
    return s::Ctrl(Code(c));
}

// A code that stands for one character typed as itself.
constexpr bool isChar(Code k) {
    // Both bounds are included: space (32) passes, 31 fails, and 0x10FFFF is the last Unicode code
    // point.
    return k >= 32 && k <= 0x10FFFF;
}

} // namespace quillo::keys
