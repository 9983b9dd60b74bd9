/*
 * Checks two conversions by table: CodesOf, from an event to the codes it sends, and RuneOf, from
 * one code to its character. Some values appear in both: plain Enter gives 0x400000, which reads
 * back as 13, and Ctrl+Enter gives 0x4000006A, which reads back as 10.
 */
#include "libfendral/screen/screen.hpp"

#include <gtest/gtest.h>

namespace fendral::screen {
namespace {

Event rune(char32_t r, Mod m = 0) {
    return Event{.key = KeyRune, .Rune = r, .mod = m};
}
Event key(Key k, Mod m = 0) {
    return Event{.key = k, .mod = m};
}

TEST(CodesOf, Table) {
    struct Case {
        Event e;
        // Alt adds no bit here: it puts 0xA00000, the code of Ctrl+[, before the key's own.
        // Resize, mouse, KeyAltTap and KeyNone want an empty list.
        std::vector<Code> want;
    } cases[] = {
        {rune('x'), {'x'}},
        {rune('A', ModCtrl), {CtrlBit | 'a'}},
        {rune('x', ModAlt), {0xA00000, 'x'}},
        {key(KeyUp, ModAlt | ModCtrl), {0xA00000, 0xC00000 | CtrlBit}},
        {key(KeyTab, ModShift), {0x600000}},
        {key(KeyEnter, ModCtrl), {0x4000006A}},
        {key(KeyEnter), {0x400000}},
        {rune('?', ModCtrl), {0x800000}},
        {rune('[', ModCtrl), {0xA00000}},
        {key(KeyF12), {Code(27) << 21}},
        {Event{.Resize = true}, {}},
        {key(KeyAltTap), {}},
        {Event{.key = KeyMouse, .X = 3, .Y = 4}, {}},
        {key(KeyNone), {}},
    };
    for (auto& c : cases) EXPECT_EQ(CodesOf(c.e), c.want) << c.e.key << " " << uint32_t(c.e.Rune);
}

TEST(RuneOf, Table) {
    struct Case {
        Code c;
        // Optional because 0 is a real answer, that of Ctrl+@.
        std::optional<char32_t> want;
    } cases[] = {
        {'x', U'x'},
        {0x4000006A, 10},
        {0x400000, 13},
        {0x600000, 9},
        {0x800000, 127},
        {0xA00000, 27},
        {CtrlBit | 'a', 1},
        {CtrlBit | 'A', 1},
        {CtrlBit | '@', 0},
        {CtrlBit | '[', 27},
        {CtrlBit | '?', 127},
        {CtrlBit | ' ', std::nullopt},
        {0xC00000, std::nullopt},
        {0xC00000 | CtrlBit, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(RuneOf(c.c), c.want) << std::hex << c.c;
}

} // namespace
} // namespace fendral::screen
