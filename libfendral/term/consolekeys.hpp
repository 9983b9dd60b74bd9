// Console input records and their translation into screen events.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "libfendral/screen/screen.hpp"

namespace fendral::term {

// One console input record in the console's own layout (20 bytes): the event type, a gap, then
// 16 bytes of event data. The Windows layer copies its records into this; tests build them.
struct inputRecord {
    std::uint16_t eventType = 0;
    std::uint16_t gap = 0;
    unsigned char data[16] = {};
};
static_assert(sizeof(inputRecord) == 20);

inline constexpr std::uint16_t keyEvent = 1, mouseEvent = 2, windowBufferSizeEvent = 4;

struct keyRecord {
    bool down = false;
    std::uint16_t repeat = 0;
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint16_t ch = 0; // one UTF-16 unit
    std::uint32_t state = 0;
};

struct mouseRecord {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint32_t buttons = 0;
    std::uint32_t state = 0;
    std::uint32_t flags = 0;
};

keyRecord keyOf(const inputRecord& r);
mouseRecord mouseOf(const inputRecord& r);
inputRecord recordOf(const keyRecord& k);
inputRecord recordOf(const mouseRecord& m);

// Control-key state bits.
inline constexpr std::uint32_t rightAltPressed = 0x0001, leftAltPressed = 0x0002,
                               rightCtrlPressed = 0x0004, leftCtrlPressed = 0x0008,
                               shiftPressed = 0x0010;

// Key translation state that spans records: a pending high surrogate and the watch for an Alt
// key tapped alone.
struct consoleKeys {
    std::uint16_t high = 0;
    bool altAlone = false;

    // The event of one key record, if any. The repeat count is the device's business.
    std::optional<screen::Event> event(bool down, int repeat, std::uint16_t vk, std::uint16_t ch,
                                       std::uint32_t state);
};

// Mouse translation state: whether the left button was down at the last button or move record.
struct consoleMice {
    bool left = false;

    // x and y are window-relative already.
    std::optional<screen::Event> event(int x, int y, std::uint32_t buttons, std::uint32_t state,
                                       std::uint32_t flags);
};

} // namespace fendral::term
