// The screen model: character cells, input events, capabilities and packed key codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"

namespace fendral::screen {

using Key = std::int64_t;
using Mod = std::uint8_t;
using MouseKind = std::uint8_t;
using Color = std::uint8_t;
using Attr = std::uint8_t;
using Cursor = std::uint8_t;
using Code = std::int64_t;

inline constexpr Mod ModShift = 1, ModCtrl = 2, ModAlt = 4;
inline constexpr MouseKind MousePress = 0, MouseDrag = 1, MouseRelease = 2, MouseWheelUp = 3,
                           MouseWheelDown = 4;
inline constexpr Color ColorDefault = 255;
inline constexpr Attr AttrReverse = 1, AttrBold = 2, AttrUnderline = 4;
inline constexpr Cursor CursorHidden = 0, CursorInsert = 1, CursorBlock = 2;

inline constexpr Key KeyNone = 0, KeyRune = 1, KeyEnter = 2, KeyTab = 3, KeyBackspace = 4,
                     KeyEscape = 5, KeyUp = 6, KeyDown = 7, KeyLeft = 8, KeyRight = 9, KeyHome = 10,
                     KeyEnd = 11, KeyPageUp = 12, KeyPageDown = 13, KeyInsert = 14, KeyDelete = 15,
                     KeyF1 = 16, KeyF2 = 17, KeyF3 = 18, KeyF4 = 19, KeyF5 = 20, KeyF6 = 21,
                     KeyF7 = 22, KeyF8 = 23, KeyF9 = 24, KeyF10 = 25, KeyF11 = 26, KeyF12 = 27,
                     KeyAltTap = 28, KeyMouse = 29;
// The bounds of text the terminal pastes (bracketed paste): the keys between them are the pasted
// text, to be taken as it is.
inline constexpr Key KeyPasteStart = 30, KeyPasteEnd = 31;

inline constexpr Code CtrlBit = 0x40000000;

struct Cell {
    char32_t R = ' ';
    Color Fg = ColorDefault;
    Color Bg = ColorDefault;
    Attr attr = 0;
    bool operator==(const Cell&) const = default;
};

struct Event {
    Key key = KeyNone;
    char32_t Rune = 0;
    Mod mod = 0;
    bool Resize = false;
    MouseKind Mouse = 0;
    int X = 0;
    int Y = 0;
    bool operator==(const Event&) const = default;
};

struct Caps {
    int Colors = 0;
    bool AltTap = false;
    bool OptionChars = false;
};

class Screen {
  public:
    virtual ~Screen() = default;
    virtual Caps GetCaps() = 0;
    virtual Status Flush() = 0;
    virtual Result<Event> PollEvent() = 0;
    virtual void SetCell(int x, int y, Cell c) = 0;
    // Rows of w cells from (x, y) on: a screen that guards its cells with a lock takes it once
    // for the lot rather than once a cell.
    virtual void SetCells(int x, int y, int w, std::span<const Cell> cells) {
        for (std::size_t i = 0; w > 0 && i < cells.size(); ++i)
            SetCell(x + int(i % std::size_t(w)), y + int(i / std::size_t(w)), cells[i]);
    }
    virtual void ShowCursor(int x, int y, Cursor shape) = 0;
    virtual std::pair<int, int> Size() = 0; // w, h

    // What some screens do beyond drawing and reading events; the defaults say they cannot.
    // Whether a thread of the caller's may read events ahead of their use.
    virtual bool ReadAhead() { return false; }
    // Draws every cell anew at the next Flush.
    virtual void Sync() {}
    // Whether PollEvent would return at once: lets a caller skip drawing between keys that have
    // already arrived (a paste).
    virtual bool Pending() { return false; }
    // Waiting for the next event no longer than ms milliseconds: none when the time passed
    // first. CanPollFor says whether the screen can; PollEventFor of one that cannot fails with
    // Errc::unsupported.
    virtual bool CanPollFor() { return false; }
    virtual Result<std::optional<Event>> PollEventFor(int) {
        return fail(Errc::unsupported, "the screen cannot wait with a time limit");
    }
};

class Terminal : public Screen {
  public:
    virtual Status Close() = 0;
};

// Optional capability of a screen: leaving the terminal to a program and taking it back: Suspend
// stops reading keys, leaves the full screen and gives the terminal its normal modes; Resume takes
// the modes and the keys again, and the next Flush goes back to the full screen and redraws all of
// it, so that what the program left stays in view until then.
class SuspendCap {
  public:
    virtual ~SuspendCap() = default;
    virtual Status Suspend() = 0;
    virtual Status Resume() = 0;
};

constexpr Code KindCode(Key k) {
    return Code(k) << 21;
}
constexpr Code Ctrl(Code c) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return c | CtrlBit;
}

// The codes of one event: none, one or two.
std::vector<Code> CodesOf(const Event& e);
// The character or control character a code stands for.
std::optional<char32_t> RuneOf(Code c);

// Gathers the text of a paste from the keys it arrived as: characters as they are, a line
// break (CR, LF or CR LF) as one LF; a key that stands for no character is left out.
class PastedText {
  public:
    void add(Code c);
    void add(const Event& e) {
        for (Code c : CodesOf(e)) add(c);
    }
    std::u32string take() {
        cr_ = false;
        return std::move(text_);
    }

  private:
    std::u32string text_;
    bool cr_ = false;
};

} // namespace fendral::screen
