// A key pressed and let go, as the console's input queue holds it: the two records that
// WriteConsoleInputW takes to type one key.
#pragma once

#include <windows.h>

inline void keyRecords(INPUT_RECORD (&r)[2], WORD vk, wchar_t ch, DWORD state = 0) {
    for (int d = 0; d < 2; ++d) {
        r[d] = INPUT_RECORD{};
        r[d].EventType = KEY_EVENT;
        auto& e = r[d].Event.KeyEvent;
        e.bKeyDown = d == 0;
        e.wRepeatCount = 1;
        e.wVirtualKeyCode = vk;
        e.wVirtualScanCode = WORD(MapVirtualKeyW(vk, 0 /* MAPVK_VK_TO_VSC */));
        e.uChar.UnicodeChar = ch;
        e.dwControlKeyState = state;
    }
}
