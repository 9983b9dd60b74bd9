/*
 * Runs tables of hand-made records through the key and mouse decoders and compares the resulting
 * events in order, then checks the byte layout of the records themselves. Every case gets a new
 * decoder, so state carries from record to record within a case but never into the next one. An
 * empty expected list means that the records must produce no event.
 */
#include "libfendral/term/consolekeys.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fendral::term {
namespace {

using namespace fendral::screen;

// The arguments of one consoleKeys::event call, without the repeat count. Character and state
// default to zero, so {false, vkAlt} is Alt released with no modifier left down.
struct rec {
    bool down;
    std::uint16_t vk;
    std::uint16_t ch = 0;
    std::uint32_t state = 0;
};

// Letter and digit keys appear in the tables as 'A' or '2', because their key codes equal the
// upper-case ASCII codes.
constexpr std::uint16_t vkAlt = 0x12, vkShift = 0x10, vkCtrl = 0x11, vkCaps = 0x14;
constexpr std::uint32_t lAlt = leftAltPressed, rAlt = rightAltPressed, lCtrl = leftCtrlPressed,
                        rCtrl = rightCtrlPressed, shift = shiftPressed;

// Passes all records through one decoder in order. Records without an event leave no trace in the
// result, so a case checks which events come out, not which record caused them.
std::vector<Event> feed(const std::vector<rec>& recs) {
    consoleKeys k;
    std::vector<Event> out;
    for (auto& r : recs)
        if (auto e = k.event(r.down, 1, r.vk, r.ch, r.state)) out.push_back(*e);
    return out;
}

Event rune(char32_t r, Mod m = 0) {
    return Event{.key = KeyRune, .Rune = r, .mod = m};
}
Event key(Key k, Mod m = 0) {
    return Event{.key = k, .mod = m};
}

// Turns events into text so that a failed comparison prints readable values. It covers key, rune
// and modifiers only; the mouse test compares Events directly instead.
std::string show(const std::vector<Event>& es) {
    std::string s;
    for (auto& e : es) {
        // Large enough: the widest long long takes 20 characters, each unsigned 10, and the
        // punctuation and terminator 5.
        char buf[64];
        std::snprintf(buf, sizeof buf, "{%lld,%u,%u}", static_cast<long long>(e.key),
                      unsigned(e.Rune), unsigned(e.mod));
        s += buf;
    }
    return s;
}

// A tap is reported on release, so each case ends with Alt going up. Where Ctrl is down before
// Alt, the tap never starts, and releasing Ctrl first does not start it afterwards. Caps Lock and
// the Windows key leave a tap intact, unlike Shift or a letter.
TEST(ConsoleKeys, AltTap) {
    struct Case {
        const char* name;
        std::vector<rec> recs;
        std::vector<Event> want;
    } cases[] = {
        // clang-format off
        {"alone", {{true, vkAlt, 0, lAlt}, {false, vkAlt}}, {key(KeyAltTap)}},
        {"held down repeats", {{true, vkAlt, 0, lAlt}, {true, vkAlt, 0, lAlt}, {false, vkAlt}}, {key(KeyAltTap)}},
        {"with a key", {{true, vkAlt, 0, lAlt}, {true, 'X', 'x', lAlt}, {false, 'X', 'x', lAlt}, {false, vkAlt}}, {rune('x', ModAlt)}},
        {"with shift", {{true, vkAlt, 0, lAlt}, {true, vkShift, 0, lAlt | shift}, {false, vkAlt}}, {}},
        {"with ctrl held", {{true, vkAlt, 0, lAlt | lCtrl}, {false, vkAlt, 0, lCtrl}}, {}},
        {"ctrl then released", {{true, vkCtrl, 0, lCtrl}, {true, vkAlt, 0, lAlt | lCtrl}, {false, vkCtrl, 0, lAlt}, {false, vkAlt}}, {}},
        {"caps lock between", {{true, vkAlt, 0, lAlt}, {true, vkCaps, 0, lAlt}, {false, vkAlt}}, {key(KeyAltTap)}},
        {"windows key between", {{true, vkAlt, 0, lAlt}, {true, 0x5B, 0, lAlt}, {false, vkAlt}}, {key(KeyAltTap)}},
        {"up without down", {{false, vkAlt}}, {}},
        {"once only", {{true, vkAlt, 0, lAlt}, {false, vkAlt}, {false, vkAlt}}, {key(KeyAltTap)}},
        // clang-format on
    };
    for (auto& c : cases) EXPECT_EQ(show(feed(c.recs)), show(c.want)) << c.name;
}

// One record per case, so this covers the mapping alone and no carried state. Shift shows the
// difference between branches: Ctrl+Shift+A arrives as control character 1 and keeps Shift, while
// Ctrl+Shift+1 arrives as '!' and loses it. Right Alt with right Ctrl is not AltGr, so '@' is
// ignored and the letter comes from the key code.
TEST(ConsoleKeys, Keys) {
    struct Case {
        const char* name;
        rec r;
        std::vector<Event> want;
    } cases[] = {
        // clang-format off
        {"ctrl+a", {true, 'A', 1, lCtrl}, {rune('a', ModCtrl)}},
        {"ctrl+shift+a keeps shift", {true, 'A', 1, lCtrl | shift}, {rune('a', ModCtrl | ModShift)}},
        {"ctrl+2 without a character", {true, '2', 0, rCtrl}, {rune('2', ModCtrl)}},
        {"ctrl+a without a character", {true, 'A', 0, lCtrl | lAlt}, {rune('a', ModCtrl | ModAlt)}},
        {"shift+a", {true, 'A', 'A', shift}, {rune('A')}},
        {"alt+shift+a", {true, 'A', 'A', lAlt | shift}, {rune('a', ModAlt)}},
        {"ctrl+shift+1 typing !", {true, '1', '!', lCtrl | shift}, {rune('!', ModCtrl)}},
        {"plain", {true, 'Q', 'q'}, {rune('q')}},
        {"altgr+q typing @", {true, 'Q', '@', rAlt | lCtrl}, {rune('@')}},
        {"altgr+shift typing", {true, 0xBA, 0xD6, rAlt | lCtrl | shift}, {rune(0xD6)}},
        {"altgr+up", {true, 0x26, 0, rAlt | lCtrl}, {key(KeyUp, ModCtrl | ModAlt)}},
        {"right alt + right ctrl is not altgr", {true, 'Q', '@', rAlt | rCtrl}, {rune('q', ModCtrl | ModAlt)}},
        {"shift+up", {true, 0x26, 0, shift}, {key(KeyUp, ModShift)}},
        {"ctrl+shift+f12", {true, 0x7B, 0, lCtrl | shift}, {key(KeyF12, ModCtrl | ModShift)}},
        {"enter by its key", {true, 0x0D, 13}, {key(KeyEnter)}},
        {"ctrl+enter", {true, 0x0D, 10, lCtrl}, {key(KeyEnter, ModCtrl)}},
        {"backspace", {true, 0x08, 8}, {key(KeyBackspace)}},
        {"escape", {true, 0x1B, 27}, {key(KeyEscape)}},
        {"ctrl+[ typing escape", {true, 0xDB, 27, lCtrl | lAlt}, {key(KeyEscape, ModAlt)}},
        {"ctrl+backslash", {true, 0xDC, 28, lCtrl}, {rune('\\', ModCtrl)}},
        {"ctrl+]", {true, 0xDD, 29, lCtrl}, {rune(']', ModCtrl)}},
        {"ctrl+space", {true, 0x20, 0, lCtrl}, {}},
        {"unknown key without character", {true, 0xAD, 0}, {}},
        {"key up", {false, 'A', 'a'}, {}},
        {"shift alone", {true, vkShift, 0, shift}, {}},
        {"ctrl alone", {true, vkCtrl, 0, lCtrl}, {}},
        // clang-format on
    };
    for (auto& c : cases) EXPECT_EQ(show(feed({c.r})), show(c.want)) << c.name;
}

// Most of these records use key code 0, which matches no modifier and no named key, so only the
// character decides. In the replaced case the second high half counts: 0xD83C gives 0x3C << 10 =
// 0xF000, and 0xDF89 adds 0x389, which with 0x10000 makes 0x1F389.
TEST(ConsoleKeys, Surrogates) {
    struct Case {
        const char* name;
        std::vector<rec> recs;
        std::vector<Event> want;
    } cases[] = {
        // clang-format off
        {"pair", {{true, 0, 0xD83D}, {true, 0, 0xDE00}}, {rune(0x1F600)}},
        {"pair with releases between", {{true, 0, 0xD83D}, {false, 0, 0xD83D}, {true, 0, 0xDE00}, {false, 0, 0xDE00}}, {rune(0x1F600)}},
        {"pair typed with modifiers", {{true, 0, 0xD83D, lAlt}, {true, 0, 0xDE00, lAlt}}, {rune(0x1F600)}},
        {"low alone", {{true, 0, 0xDE00}}, {rune(0xFFFD)}},
        {"second high replaces the first", {{true, 0, 0xD83D}, {true, 0, 0xD83C}, {true, 0, 0xDF89}}, {rune(0x1F389)}},
        // A stale high half is dropped by the next key, so it never pairs with a later low one.
        {"stale high", {{true, 0, 0xD83D}, {true, 'A', 'a'}, {true, 0, 0xDE00}}, {rune('a'), rune(0xFFFD)}},
        {"stale high before a named key", {{true, 0, 0xD83D}, {true, 0x26, 0}, {true, 0, 0xDE00}}, {key(KeyUp), rune(0xFFFD)}},
        {"high then shift still pairs", {{true, 0, 0xD83D}, {true, vkShift, 0, shift}, {true, 0, 0xDE00, shift}}, {rune(0x1F600)}},
        {"pair cleared after use", {{true, 0, 0xD83D}, {true, 0, 0xDE00}, {true, 0, 0xDE00}}, {rune(0x1F600), rune(0xFFFD)}},
        // clang-format on
    };
    for (auto& c : cases) EXPECT_EQ(show(feed(c.recs)), show(c.want)) << c.name;
}

// Covers changes of the left button, moves and the wheel. A drag needs the button down in two
// records running, so a first move with the button already down gives nothing.
TEST(ConsoleMice, Events) {
    // In the order of the last three arguments of consoleMice::event.
    struct mrec {
        std::uint32_t buttons, state, flags;
    };
    // Position 3, 4 matches what the loop below passes in, so equality also shows that coordinates
    // come through unchanged.
    auto mouse = [](MouseKind k, Mod m = 0) {
        return Event{.key = KeyMouse, .mod = m, .Mouse = k, .X = 3, .Y = 4};
    };
    // Wheel rows put the distance in the upper 16 bits: -120 shifted left by 16 is 0xFF880000,
    // whose upper half reads back as -120. Their low bit is 0 even with the button held, which is
    // why a wheel record must not update the button state.
    struct Case {
        const char* name;
        std::vector<mrec> recs;
        std::vector<Event> want;
    } cases[] = {
        // clang-format off
        {"press, drag, release", {{1, 0, 0}, {1, 0, 1}, {0, 0, 0}}, {mouse(MousePress), mouse(MouseDrag), mouse(MouseRelease)}},
        {"drag without the press seen", {{1, 0, 1}, {1, 0, 1}}, {mouse(MouseDrag)}},
        {"move without a button", {{0, 0, 1}}, {}},
        {"press twice", {{1, 0, 0}, {1, 0, 0}}, {mouse(MousePress)}},
        {"double click", {{1, 0, 0}, {0, 0, 0}, {1, 0, 2}}, {mouse(MousePress), mouse(MouseRelease), mouse(MousePress)}},
        {"release unseen press", {{0, 0, 0}}, {}},
        {"right button", {{2, 0, 0}, {0, 0, 0}}, {}},
        {"wheel up", {{120u << 16, 0, 4}}, {mouse(MouseWheelUp)}},
        {"wheel down", {{std::uint32_t(-120) << 16, 0, 4}}, {mouse(MouseWheelDown)}},
        {"wheel keeps the button state", {{1, 0, 0}, {120u << 16, 0, 4}, {1, 0, 1}}, {mouse(MousePress), mouse(MouseWheelUp), mouse(MouseDrag)}},
        {"horizontal wheel", {{120u << 16, 0, 8}}, {}},
        {"modifiers", {{1, shiftPressed | rightCtrlPressed | leftAltPressed, 0}}, {mouse(MousePress, ModShift | ModCtrl | ModAlt)}},
        // clang-format on
    };
    for (auto& c : cases) {
        // A new decoder for each case, so a button left down at the end of one row cannot turn the
        // next press into nothing.
        consoleMice m;
        std::vector<Event> got;
        for (auto& r : c.recs)
            if (auto e = m.event(3, 4, r.buttons, r.state, r.flags)) got.push_back(*e);
        // Compares Events themselves, since show leaves out the mouse kind and position.
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Checks the exact bytes as well as the round trip. The round trip alone would still pass if
// reading and writing used the same wrong offset.
TEST(InputRecord, Layout) {
    // Each field has a different value, so swapped fields would show. The unit and the state need
    // two bytes each, which brings out the byte order.
    keyRecord k{.down = true, .repeat = 3, .vk = 0x41, .scan = 0x1E, .ch = 0xD83D, .state = 0x118};
    inputRecord r = recordOf(k);
    EXPECT_EQ(r.eventType, keyEvent);
    // The console's own byte layout: key-down flag, repeat, key, scan code, unit, state.
    const unsigned char want[16] = {1, 0, 0, 0, 3, 0, 0x41, 0, 0x1E, 0, 0x3D, 0xD8, 0x18, 1, 0, 0};
    // The expected bytes are little-endian: 0xD83D is stored as 0x3D, 0xD8 and 0x118 as 0x18, 1.
    EXPECT_EQ(std::memcmp(r.data, want, 16), 0);
    keyRecord back = keyOf(r);
    EXPECT_TRUE(back.down);
    EXPECT_EQ(back.repeat, 3);
    EXPECT_EQ(back.vk, 0x41);
    EXPECT_EQ(back.ch, 0xD83D);
    EXPECT_EQ(back.state, 0x118u);

    // A negative x shows that coordinates stay signed. The buttons value combines a wheel distance
    // of -120 in its upper half with the left button in bit 0, so losing either half would be
    // noticed.
    mouseRecord m{.x = -2, .y = 7, .buttons = 0xFF880001, .state = 0x10, .flags = 4};
    mouseRecord mb = mouseOf(recordOf(m));
    EXPECT_EQ(mb.x, -2);
    EXPECT_EQ(mb.y, 7);
    EXPECT_EQ(mb.buttons, 0xFF880001u);
    EXPECT_EQ(mb.state, 0x10u);
    EXPECT_EQ(mb.flags, 4u);
    EXPECT_EQ(recordOf(m).eventType, mouseEvent);
}

} // namespace
} // namespace fendral::term
