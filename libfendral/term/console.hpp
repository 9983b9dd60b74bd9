// The console device: the small interface the key terminal and the screen read and write
// through, and the console that offers it over the console functions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/screen/screen.hpp"
#include "libfendral/term/consolekeys.hpp"
#include "libfendral/term/terminfo.hpp"

namespace fendral::term {

// A one-slot notification: posting while a signal is pending drops the new one, so one pending
// signal stands for any number of changes.
//
// Stop requests are seen by polling the token, never through stop callbacks: the Windows
// toolchain's runtime can lose the hand-over between a running callback and its removal, which
// hangs the waiting thread. Whoever requests the stop calls wake() afterwards.
class notifier {
  public:
    void post();
    // Takes a signal; false when st asked to stop first.
    bool wait(std::stop_token st);
    // Takes a pending signal without waiting.
    bool tryTake();
    // Wakes the waiters without a signal, so that they look at their stop token again.
    void wake();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

struct winSize {
    int cols = 0;
    int rows = 0;
};

// The device. ReadTimeout returns 0 bytes and no error on a time-out; an interrupted wait counts
// as a time-out. Write writes everything or fails.
class tty {
  public:
    virtual ~tty() = default;
    virtual Result<size_t> ReadTimeout(std::span<char> buf, int ms) = 0;
    // Ends a ReadTimeout under way (or the next one) early as a time-out, so that a reader
    // waiting long notices a stop at once. A device whose reads wait only briefly may ignore it.
    virtual void WakeReader() {}
    virtual notifier& Resized() = 0;
    virtual Status Restore() = 0;
    virtual Result<winSize> Size() = 0;
    virtual Result<size_t> Write(std::string_view data) = 0;
    // Leaves the raw state while a command runs, and takes it again; Errc::unsupported (the
    // default) from a device with no raw state to leave.
    virtual Status pause() { return fail(Errc::unsupported, "no raw state to leave"); }
    virtual Status resume() { return fail(Errc::unsupported, "no raw state to leave"); }
    // The cursor's column, where the device knows it without reading the input.
    virtual std::optional<int> CursorColumn() { return std::nullopt; }
    // The cursor's column and row in the window, 0 first, where the device knows them without
    // reading the input.
    virtual std::optional<std::pair<int, int>> CursorAt() { return std::nullopt; }
};

// Optional capability: a device that delivers decoded events and is never read as bytes.
class keyTTY {
  public:
    virtual ~keyTTY() = default;
    virtual Result<std::vector<screen::Event>> ReadKeys(int ms) = 0;
};

// The console functions the console device uses, as a small interface of our own: kernel32 on
// Windows, a scripted fake in the tests.
class consoleAPI {
  public:
    using handle = std::intptr_t;
    struct window {
        int left = 0, top = 0, right = -1, bottom = -1;
        int cursorX = -1; // the cursor's place in the buffer; -1 when not known
        int cursorY = -1;
        std::uint16_t attributes = 0x07; // the attributes text is written with
    };
    // A character cell of the buffer: a UTF-16 unit and its attributes.
    struct cell {
        std::uint16_t ch = ' ';
        std::uint16_t attributes = 0x07;
        bool operator==(const cell&) const = default;
    };
    struct cursorInfo {
        int size = 25; // percent of the cell, 1 to 100
        bool visible = true;
    };

    virtual ~consoleAPI() = default;
    // 0 standard input, 1 standard output.
    virtual handle StdHandle(int which) = 0;
    virtual Result<std::uint32_t> GetConsoleMode(handle h) = 0;
    virtual Status SetConsoleMode(handle h, std::uint32_t mode) = 0;
    // 0 when it cannot be read.
    virtual std::uint32_t GetConsoleOutputCP() = 0;
    virtual Status SetConsoleOutputCP(std::uint32_t cp) = 0;
    // The visible window of the screen buffer.
    virtual Result<window> GetConsoleScreenBufferInfo(handle h) = 0;
    // CreateFile of "CONIN$" or "CONOUT$": read and write, shared, existing.
    virtual Result<handle> OpenConsole(std::string_view name) = 0;
    // Positions are buffer coordinates. Cell writes and fills leave the cursor where it is.
    virtual Status SetConsoleCursorPosition(handle h, int x, int y) = 0;
    virtual Result<cursorInfo> GetConsoleCursorInfo(handle h) = 0;
    virtual Status SetConsoleCursorInfo(handle h, cursorInfo c) = 0;
    // The cells of one row from (x, y) on.
    virtual Status WriteConsoleOutputW(handle h, int x, int y, std::span<const cell> cells) = 0;
    // The cells of the rectangle of w by rows at (x, y), row after row.
    virtual Result<std::vector<cell>> ReadConsoleOutputW(handle h, int x, int y, int w,
                                                         int rows) = 0;
    // count blanks with these attributes from (x, y) on.
    virtual Status FillConsoleOutput(handle h, int x, int y, int count,
                                     std::uint16_t attributes) = 0;
    // Text at the cursor as the console writes it: the line end below the last row scrolls.
    virtual Status WriteConsoleW(handle h, std::u16string_view text) = 0;
    // True when the handle was signalled within ms milliseconds.
    virtual Result<bool> WaitForSingleObject(handle h, int ms) = 0;
    // The wait of a reader of the input, which Wake ends early as a time-out (a wake with no
    // wait under way ends the next one).
    virtual Result<bool> WaitForInput(handle h, int ms) { return WaitForSingleObject(h, ms); }
    virtual void Wake() {}
    virtual Result<size_t> ReadConsoleInputW(handle h, std::span<inputRecord> recs) = 0;

    // The consoles opened for redirected standard streams, opened once and kept for the
    // process; openTTY fills them.
    std::mutex openMu;
    std::optional<handle> conin, conout;
};

// Console modes.
inline constexpr std::uint32_t rawInputScreen = 0x98, rawInputKeys = 0x88, rawOutputBits = 0x0D,
                               utf8CodePage = 65001;
// Cell attributes: the halves of a wide character, reversed colours, underline.
inline constexpr std::uint16_t cellLeading = 0x100, cellTrailing = 0x200, cellReverse = 0x4000,
                               cellUnderline = 0x8000;

// What the drawing on a console carries from one write to the next.
struct consoleDrawing {
    std::string partial;  // an escape sequence or a character cut short at the end of a write
    int fg = -1, bg = -1; // colours 0 to 15 as the sequences number them; -1 as found
    bool bold = false, underline = false, reverse = false;
    // A character written in the last column leaves the cursor there until the next one
    // (then it goes on at the start of the next row): where that was left, -1 for none.
    int wrapX = -1, wrapY = -1;
    std::optional<consoleAPI::cursorInfo> foundCursor;
    consoleAPI::cursorInfo cursor;
    // The window's cells and cursor, kept while the full screen is up.
    struct saved {
        std::vector<consoleAPI::cell> cells;
        int cols = 0, rows = 0, x = 0, y = 0;
    };
    std::optional<saved> main;
};

// The console device over the console functions.
class winTTY : public tty, public keyTTY {
  public:
    explicit winTTY(std::shared_ptr<consoleAPI> api) : api_(std::move(api)) {}

    Result<size_t> ReadTimeout(std::span<char> buf, int ms) override;
    notifier& Resized() override { return resized_; }
    Status Restore() override;
    Result<winSize> Size() override;
    Result<size_t> Write(std::string_view data) override;
    Result<std::vector<screen::Event>> ReadKeys(int ms) override;
    void WakeReader() override { api_->Wake(); }
    Status pause() override;
    Status resume() override;
    std::optional<int> CursorColumn() override;
    std::optional<std::pair<int, int>> CursorAt() override;

    // Reads the size and posts on Resized when it is not the one last seen, or always for a
    // notice of a change (a quick shrink and grow back ends at the size last seen).
    void checkSize(bool notice = false);
    void key(std::vector<screen::Event>& out, const keyRecord& k);
    std::optional<screen::Event> mouse(const mouseRecord& m);

    consoleAPI::handle in = 0, out = 0;
    std::uint32_t inMode = 0, outMode = 0, rawIn = 0, rawOut = 0, outCP = 0;
    int lastCols = 0, lastRow = 0;
    consoleKeys keys;
    consoleMice mice;

  private:
    friend Result<std::shared_ptr<winTTY>> openTTY(std::shared_ptr<consoleAPI> api, bool mouse);
    std::shared_ptr<consoleAPI> api_;
    notifier resized_;
    std::mutex drawMu_; // guards drawing_ and the console's cursor and cells between writes
    consoleDrawing drawing_;
    std::uint16_t foundAttributes_ = 0x07;
};

// Opens the console over api: raw input (with mouse input when mouse is true), VT output, UTF-8.
Result<std::shared_ptr<winTTY>> openTTY(std::shared_ptr<consoleAPI> api, bool mouse);

// What the platform's console is opened as.
struct consoleDevice {
    std::shared_ptr<tty> dev;
    // A lone Alt is reported (false on a byte terminal).
    bool altTap = true;
    // Mouse actions must be switched on with escape sequences (a byte terminal).
    bool mouseSequences = false;
};

// Opens this platform's console: the console functions on Windows, the controlling terminal in
// raw mode elsewhere.
Result<consoleDevice> openPlatformTTY(bool mouse);

// The key terminal's device and description.
Result<std::pair<std::shared_ptr<tty>, Terminfo>> openKeysTTY();

} // namespace fendral::term
