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
        int cursorX = -1; // the cursor's column in the buffer; -1 when not known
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
    // One write; may write less than asked.
    virtual Result<size_t> WriteFile(handle h, std::string_view data) = 0;
    // True when the handle was signalled within ms milliseconds.
    virtual Result<bool> WaitForSingleObject(handle h, int ms) = 0;
    virtual Result<size_t> ReadConsoleInputW(handle h, std::span<inputRecord> recs) = 0;

    // The consoles opened for redirected standard streams, opened once and kept for the
    // process; openTTY fills them.
    std::mutex openMu;
    std::optional<handle> conin, conout;
};

// Console modes.
inline constexpr std::uint32_t rawInputScreen = 0x98, rawInputKeys = 0x88, rawOutputBits = 0x0D,
                               utf8CodePage = 65001;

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
    Status pause() override;
    Status resume() override;
    std::optional<int> CursorColumn() override;

    // Reads the size and posts on Resized when it is not the one last seen.
    void checkSize();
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
