/*
 * Packs and unpacks the 16 data bytes of console records and turns their fields into screen
 * events. keyOf and mouseOf read the same fixed offsets that the recordOf functions write, so a
 * record survives the round trip. The two event methods return at most one event per record and
 * often none. Both keep state between calls, so one instance must see one input stream in order of
 * arrival.
 */
#include "libfendral/term/consolekeys.hpp"

#include <array>

namespace fendral::term {

using namespace fendral::screen;

namespace {

// memcpy is used because data is only guaranteed 2-byte alignment inside inputRecord, and a direct
// 32-bit read might be misaligned.
template <class T> T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// T sets how many bytes are written, so the argument's type must match the field's width in the
// record.
template <class T> void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Virtual-key codes with a fixed meaning here.
constexpr std::uint16_t vkShift = 0x10, vkControl = 0x11, vkMenu = 0x12, vkCapital = 0x14,
                        vkLWin = 0x5B, vkRWin = 0x5C;

// Entries left unset stay Key{}, which has to equal KeyNone for event to go on to the character.
constexpr std::array<Key, 256> makeVkKeys() {
    std::array<Key, 256> t{};
    t[0x26] = KeyUp;
    t[0x28] = KeyDown;
    t[0x25] = KeyLeft;
    t[0x27] = KeyRight;
    t[0x24] = KeyHome;
    t[0x23] = KeyEnd;
    t[0x21] = KeyPageUp;
    t[0x22] = KeyPageDown;
    t[0x2D] = KeyInsert;
    t[0x2E] = KeyDelete;
    // Relies on the twelve function keys having consecutive values: 0x72 becomes KeyF1 + 2.
    for (int i = 0; i < 12; i++) t[size_t(0x70 + i)] = KeyF1 + i;
    t[0x08] = KeyBackspace;
    t[0x09] = KeyTab;
    t[0x0D] = KeyEnter;
    t[0x1B] = KeyEscape;
    return t;
}
constexpr std::array<Key, 256> vkKeys = makeVkKeys();

bool isLetterVK(std::uint16_t vk) {
    return vk >= 0x41 && vk <= 0x5A;
}
// Only valid for letter keys: 0x53 - 0x41 is 18, and 'a' + 18 is 's'.
char32_t lowerOf(std::uint16_t vk) {
    return char32_t(vk - 0x41 + 'a');
}

Event runeEvent(char32_t r, Mod m) {
    return Event{.key = KeyRune, .Rune = r, .mod = m};
}

} // namespace

// Does not look at eventType; the caller must know that this is a key record.
keyRecord keyOf(const inputRecord& r) {
    const unsigned char* d = r.data;
    return keyRecord{.down = load<std::uint32_t>(d) != 0,
                     .repeat = load<std::uint16_t>(d + 4),
                     .vk = load<std::uint16_t>(d + 6),
                     .scan = load<std::uint16_t>(d + 8),
                     .ch = load<std::uint16_t>(d + 10),
                     .state = load<std::uint32_t>(d + 12)};
}

mouseRecord mouseOf(const inputRecord& r) {
    const unsigned char* d = r.data;
    return mouseRecord{.x = load<std::int16_t>(d),
                       .y = load<std::int16_t>(d + 2),
                       .buttons = load<std::uint32_t>(d + 4),
                       .state = load<std::uint32_t>(d + 8),
                       .flags = load<std::uint32_t>(d + 12)};
}

inputRecord recordOf(const keyRecord& k) {
    inputRecord r;
    r.eventType = keyEvent;
    // The flag takes four bytes in the record, hence the explicit type instead of the bool.
    store<std::uint32_t>(r.data, k.down ? 1 : 0);
    store(r.data + 4, k.repeat);
    store(r.data + 6, k.vk);
    store(r.data + 8, k.scan);
    store(r.data + 10, k.ch);
    store(r.data + 12, k.state);
    return r;
}

inputRecord recordOf(const mouseRecord& m) {
    inputRecord r;
    r.eventType = mouseEvent;
    store(r.data, m.x);
    store(r.data + 2, m.y);
    store(r.data + 4, m.buttons);
    store(r.data + 8, m.state);
    store(r.data + 12, m.flags);
    return r;
}

// The order of the checks matters: Alt, then releases, then bare modifiers, named keys, and
// characters last.
std::optional<Event> consoleKeys::event(bool down, int /*repeat*/, std::uint16_t vk,
                                        std::uint16_t ch, std::uint32_t state) {
    const bool ctrlHeld = state & (rightCtrlPressed | leftCtrlPressed);
    const bool altHeld = state & (rightAltPressed | leftAltPressed);
    if (vk == vkMenu) {
        if (down) {
            // Alt pressed while Ctrl is held starts no tap, but a repeat of Alt never cancels one
            // already begun.
            altAlone = altAlone || !ctrlHeld;
            return std::nullopt;
        }
        if (!altAlone) return std::nullopt;
        altAlone = false;
        return Event{.key = KeyAltTap};
    }
    // Other releases leave before altAlone is touched, so letting go of a key pressed earlier does
    // not spoil a tap.
    if (!down) return std::nullopt;
    // Shift and Ctrl end a tap, yet return before high is cleared, so a surrogate pair can still
    // complete around them.
    if (vk == vkShift || vk == vkControl) {
        altAlone = false;
        return std::nullopt;
    }
    // These keys disturb neither the tap nor the pending surrogate.
    if (vk == vkCapital || vk == vkLWin || vk == vkRWin) return std::nullopt;
    altAlone = false;

    // A pending high surrogate pairs only with the very next typing key.
    const bool isLow = ch >= 0xDC00 && ch <= 0xDFFF;
    const bool isHigh = ch >= 0xD800 && ch <= 0xDBFF;
    if (!isLow && !isHigh) high = 0;

    // AltGr (right Alt with left Ctrl) typing a character carries neither Ctrl nor Alt.
    const bool altGr = (state & rightAltPressed) && (state & leftCtrlPressed);
    // AltGr with an arrow has no character, so there both modifiers are kept.
    const bool typed = altGr && ch >= 32;
    Mod mod = 0;
    if (state & shiftPressed) mod |= ModShift;
    if (ctrlHeld && !typed) mod |= ModCtrl;
    if (altHeld && !typed) mod |= ModAlt;

    // Named keys come before characters, so Enter with character 13 or 10 is KeyEnter and not a
    // Ctrl letter.
    if (vk < vkKeys.size() && vkKeys[vk] != KeyNone) return Event{.key = vkKeys[vk], .mod = mod};
    if (ch != 0) {
        if (isHigh) {
            high = ch;
            return std::nullopt;
        }
        if (isLow) {
            char32_t r = 0xFFFD;
            // For 0xD83D and 0xDE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives 0x1F600. A
            // low half with nothing pending becomes U+FFFD.
            if (high != 0) r = 0x10000 + (char32_t(high - 0xD800) << 10) + (ch - 0xDC00);
            high = 0;
            return runeEvent(r, 0);
        }
        // Some other key typed ESC, as Ctrl+[ does; Ctrl went into making the character and is
        // dropped, while Alt stays.
        if (ch == 27) return Event{.key = KeyEscape, .mod = Mod(mod & ~ModCtrl)};
        if (ch >= 32) {
            if (mod & (ModCtrl | ModAlt)) {
                // Shift already shows in the character: Ctrl+Shift+1 is '!' with Ctrl. Letters
                // come from the key code, so Alt+Shift+A is 'a' with Alt.
                mod &= Mod(~ModShift);
                return runeEvent(isLetterVK(vk) ? lowerOf(vk) : char32_t(ch), mod);
            }
            return runeEvent(ch, 0);
        }
        // Control characters 1 to 31: letters come from the key code, others by adding 64, so 28
        // becomes 92, a backslash. Shift is kept here.
        return runeEvent(isLetterVK(vk) ? lowerOf(vk) : char32_t(ch + 64), Mod(mod | ModCtrl));
    }
    // No character was given, so only letters and digits can be named; digit key codes equal their
    // ASCII values.
    if (isLetterVK(vk)) return runeEvent(lowerOf(vk), mod);
    if (vk >= 0x30 && vk <= 0x39) return runeEvent(char32_t(vk), mod);
    return std::nullopt;
}

std::optional<Event> consoleMice::event(int x, int y, std::uint32_t buttons, std::uint32_t state,
                                        std::uint32_t flags) {
    Event e{.key = KeyMouse, .X = x, .Y = y};
    if (state & shiftPressed) e.mod |= ModShift;
    if (state & (rightCtrlPressed | leftCtrlPressed)) e.mod |= ModCtrl;
    if (state & (rightAltPressed | leftAltPressed)) e.mod |= ModAlt;
    constexpr std::uint32_t moved = 1, vwheel = 4;
    if (flags & vwheel) {
        // The wheel distance is the signed upper half: 0xFF88 is -120, so down. Returning before
        // left is updated lets a drag go on after scrolling.
        e.Mouse = std::int16_t(buttons >> 16) > 0 ? MouseWheelUp : MouseWheelDown;
        return e;
    }
    // Drops the horizontal wheel (8), while a double click (2) goes on as a button change.
    if (flags > 3) return std::nullopt;
    const bool before = left;
    // Only the left button is tracked, and moves update it too. If the press was missed, the first
    // move records it and the second reports a drag.
    left = buttons & 1;
    if (!(flags & moved)) {
        if (left && !before)
            e.Mouse = MousePress;
        else if (!left && before)
            e.Mouse = MouseRelease;
        else
            return std::nullopt;
        return e;
    }
    if (left && before) {
        e.Mouse = MouseDrag;
        return e;
    }
    return std::nullopt;
}

} // namespace fendral::term
