/*
 * Packs input events into integer codes and reads codes back as characters. A character is its own
 * value below 0x200000, a named key is its number shifted left by 21 through KindCode, and CtrlBit
 * marks Ctrl. PastedText runs events through both steps to collect a paste.
 */
#include "libfendral/screen/screen.hpp"

namespace fendral::screen {

std::vector<Code> CodesOf(const Event& e) {
    Code c;
    bool ctrl = e.mod & ModCtrl;
    if (e.Resize) return {};
    if (e.key == KeyRune) {
        if (!ctrl)
            c = Code(e.Rune);
        else if (e.Rune == '?')
            c = KindCode(KeyBackspace);
        else if (e.Rune == '[')
            c = KindCode(KeyEscape);
        else
            c = Ctrl(Code(e.Rune));
    } else if (e.key == KeyEnter) {
        c = ctrl ? (CtrlBit | 'j') : KindCode(KeyEnter);
    } else if (e.key == KeyPasteStart || e.key == KeyPasteEnd) {
        c = KindCode(e.key);
    } else if (e.key >= KeyTab && e.key <= KeyF12) {
        c = KindCode(e.key) | (ctrl ? CtrlBit : 0);
    } else {
        return {};
    }
    // Alt goes out as an Escape code ahead of the key's own, so one event becomes two codes.
    if (e.mod & ModAlt) return {KindCode(KeyEscape), c};
    return {c};
}

std::optional<char32_t> RuneOf(Code c) {
    if (c >= 0 && c < 0x200000) return char32_t(c);
    switch (c) {
    case KindCode(KeyEnter):
        return 13;
    case KindCode(KeyTab):
        return 9;
    case KindCode(KeyBackspace):
        return 127;
    case KindCode(KeyEscape):
        return 27;
    }
    Code base = c & ~CtrlBit;
    if ((c & CtrlBit) && base >= 0 && base < 0x200000) {
        if (base == '?') return 127;
        // The low five bits give the control character: Ctrl with a is 0x61 & 0x1F = 1.
        if ((base >= 0x40 && base <= 0x5F) || (base >= 'a' && base <= 'z'))
            return char32_t(base & 0x1F);
    }
    return std::nullopt;
}

void PastedText::add(Code c) {
    auto r = RuneOf(c);
    if (!r) return;
    bool lf = *r == '\n';
    if (lf && cr_) { // the second half of CR LF
        cr_ = false;
        return;
    }
    cr_ = *r == '\r';
    text_.push_back(cr_ ? U'\n' : *r);
}

} // namespace fendral::screen
