/*
 * Puts the Win32 console behind the consoleAPI interface and opens the platform's terminal through
 * it. openPlatformTTY hands one shared kernelConsole to openTTY, which reaches the system only
 * through these virtual calls. Each call that can fail turns the thread's last error into a Result
 * or Status. WaitForInput and Wake work as a pair through one process-wide event, so another
 * thread can end a wait for input early. Records read from the console are copied as raw bytes for
 * the key and mouse translation elsewhere.
 */
#include "libfendral/term/console.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "libfendral/oserror.hpp"

namespace fendral::term {

namespace {

// ReadConsoleInputW copies whole INPUT_RECORDs into inputRecords with memcpy, so a size mismatch
// would shift every record after the first.
static_assert(sizeof(INPUT_RECORD) == sizeof(inputRecord));

HANDLE asHandle(consoleAPI::handle h) {
    return reinterpret_cast<HANDLE>(h);
}

using readInputFn = BOOL(WINAPI*)(HANDLE, PINPUT_RECORD, DWORD, LPDWORD);

// The console functions of kernel32.
class kernelConsole : public consoleAPI {
  public:
    // Zero picks input and every other value output. A missing handle comes back as GetStdHandle
    // gave it, not as an error.
    handle StdHandle(int which) override {
        return reinterpret_cast<handle>(
            GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
    }
    Result<std::uint32_t> GetConsoleMode(handle h) override {
        DWORD m = 0;
        // lastSysError has to come straight after the failing call, since another system call may
        // replace the thread's last error. The same holds throughout this class.
        if (!::GetConsoleMode(asHandle(h), &m)) return fail(lastSysError());
        return std::uint32_t(m);
    }
    Status SetConsoleMode(handle h, std::uint32_t mode) override {
        if (!::SetConsoleMode(asHandle(h), mode)) return fail(lastSysError());
        return {};
    }
    std::uint32_t GetConsoleOutputCP() override { return ::GetConsoleOutputCP(); }
    Status SetConsoleOutputCP(std::uint32_t cp) override {
        if (!::SetConsoleOutputCP(cp)) return fail(lastSysError());
        return {};
    }
    // Edges and cursor are in screen-buffer coordinates. The right and bottom edges are inclusive:
    // Left 0 and Right 79 mean 80 columns.
    Result<window> GetConsoleScreenBufferInfo(handle h) override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(asHandle(h), &info)) return fail(lastSysError());
        return window{info.srWindow.Left,   info.srWindow.Top,       info.srWindow.Right,
                      info.srWindow.Bottom, info.dwCursorPosition.X, info.dwCursorPosition.Y,
                      info.wAttributes};
    }
    Result<handle> OpenConsole(std::string_view name) override {
        // Each char becomes one wchar_t with no decoding, so the name has to be ASCII, as CONIN$
        // and CONOUT$ are.
        std::wstring w(name.begin(), name.end());
        HANDLE h =
            CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. On success the handle is
        // the caller's to close.
        if (h == INVALID_HANDLE_VALUE) return fail(lastSysError());
        return reinterpret_cast<handle>(h);
    }
    Status SetConsoleCursorPosition(handle h, int x, int y) override {
        if (!::SetConsoleCursorPosition(asHandle(h), COORD{SHORT(x), SHORT(y)}))
            return fail(lastSysError());
        return {};
    }
    Result<cursorInfo> GetConsoleCursorInfo(handle h) override {
        CONSOLE_CURSOR_INFO c{};
        if (!::GetConsoleCursorInfo(asHandle(h), &c)) return fail(lastSysError());
        return cursorInfo{int(c.dwSize), c.bVisible != FALSE};
    }
    Status SetConsoleCursorInfo(handle h, cursorInfo c) override {
        // Windows takes a cursor size of 1 to 100 percent of the cell and rejects the rest, so 0
        // becomes 1. Hiding the cursor goes through the visible flag instead.
        CONSOLE_CURSOR_INFO ci{DWORD(std::clamp(c.size, 1, 100)), c.visible ? TRUE : FALSE};
        if (!::SetConsoleCursorInfo(asHandle(h), &ci)) return fail(lastSysError());
        return {};
    }
    Status WriteConsoleOutputW(handle h, int x, int y, std::span<const cell> cells) override {
        // With no cells the rectangle below would end left of its start.
        if (cells.empty()) return {};
        std::vector<CHAR_INFO> ci(cells.size());
        for (size_t i = 0; i < cells.size(); i++) {
            ci[i].Char.UnicodeChar = wchar_t(cells[i].ch);
            ci[i].Attributes = cells[i].attributes;
        }
        // One row with an inclusive right edge: 3 cells at x = 5 cover columns 5 to 7.
        SMALL_RECT r{SHORT(x), SHORT(y), SHORT(x + int(cells.size()) - 1), SHORT(y)};
        if (!::WriteConsoleOutputW(asHandle(h), ci.data(), COORD{SHORT(cells.size()), 1},
                                   COORD{0, 0}, &r))
            return fail(lastSysError());
        return {};
    }
    Result<std::vector<cell>> ReadConsoleOutputW(handle h, int x, int y, int w, int rows) override {
        // Cells are stored row by row, w to a row. Those outside the screen buffer are not filled
        // in by the call and stay zero.
        std::vector<CHAR_INFO> ci(size_t(w) * size_t(rows));
        SMALL_RECT r{SHORT(x), SHORT(y), SHORT(x + w - 1), SHORT(y + rows - 1)};
        if (!::ReadConsoleOutputW(asHandle(h), ci.data(), COORD{SHORT(w), SHORT(rows)}, COORD{0, 0},
                                  &r))
            return fail(lastSysError());
        std::vector<cell> out(ci.size());
        for (size_t i = 0; i < ci.size(); i++)
            out[i] = cell{std::uint16_t(ci[i].Char.UnicodeChar), ci[i].Attributes};
        return out;
    }
    Status FillConsoleOutput(handle h, int x, int y, int count, std::uint16_t attributes) override {
        DWORD done = 0;
        COORD at{SHORT(x), SHORT(y)};
        // The fill runs on into the following rows when count passes the end of a row. Blanks go
        // first, so if the attribute call fails the text is already gone.
        if (!::FillConsoleOutputCharacterW(asHandle(h), L' ', DWORD(count), at, &done) ||
            !::FillConsoleOutputAttribute(asHandle(h), attributes, DWORD(count), at, &done))
            return fail(lastSysError());
        return {};
    }
    Status WriteConsoleW(handle h, std::u16string_view text) override {
        // One call may take only part of the text, so the rest is offered again until none is
        // left.
        while (!text.empty()) {
            DWORD put = 0;
            if (!::WriteConsoleW(asHandle(h), reinterpret_cast<const wchar_t*>(text.data()),
                                 DWORD(text.size()), &put, nullptr))
                return fail(lastSysError());
            // Without this check a call that succeeds but writes nothing would loop forever.
            if (put == 0) return fail(Errc::other, "console write made no progress");
            text.remove_prefix(std::min<size_t>(put, text.size()));
        }
        return {};
    }
    Result<bool> WaitForSingleObject(handle h, int ms) override {
        // An ms of -1 converts to INFINITE, so it waits without limit.
        DWORD r = ::WaitForSingleObject(asHandle(h), DWORD(ms));
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_TIMEOUT) return false;
        return fail(lastSysError());
    }
    Result<bool> WaitForInput(handle h, int ms) override {
        HANDLE both[2] = {asHandle(h), wakeEvent()};
        // The count drops to 1 when there is no wake event, which keeps a null handle out of the
        // wait. If both are signaled the lower index wins: input is reported and the wake stays
        // pending for the next wait.
        DWORD r = ::WaitForMultipleObjects(both[1] ? 2 : 1, both, FALSE, DWORD(ms));
        if (r == WAIT_OBJECT_0) return true;
        // A wake looks just like a time-out to the caller.
        if (r == WAIT_OBJECT_0 + 1 || r == WAIT_TIMEOUT) return false;
        return fail(lastSysError());
    }
    void Wake() override {
        // The event stays set when nobody is waiting, so the next WaitForInput ends at once.
        // Several wakes before that wait count as one.
        if (HANDLE e = wakeEvent()) ::SetEvent(e);
    }
    Result<size_t> ReadConsoleInputW(handle h, std::span<inputRecord> recs) override {
        // Looked up by name when first needed.
        static readInputFn fn = [] {
            // kernel32 is loaded in every Windows process, so no load is needed. The result is
            // kept even when it is null, and later calls then fail the same way.
            HMODULE k = GetModuleHandleW(L"kernel32.dll");
            return k ? reinterpret_cast<readInputFn>(
                           reinterpret_cast<void*>(GetProcAddress(k, "ReadConsoleInputW")))
                     : nullptr;
        }();
        if (!fn) return fail(Errc::unsupported, "ReadConsoleInputW is not available");
        INPUT_RECORD raw[16];
        // At most 16 records come back per call: a span of 64 still yields 16 or fewer, and the
        // caller reads again for more. The call blocks while no input is pending.
        DWORD want = DWORD(std::min<size_t>(recs.size(), std::size(raw))), got = 0;
        if (!fn(asHandle(h), raw, want, &got)) return fail(lastSysError());
        std::memcpy(recs.data(), raw, got * sizeof(INPUT_RECORD));
        return size_t(got);
    }

  private:
    // Auto-reset: one wake ends one wait. Null when it cannot be made (waits are then not woken).
    static HANDLE wakeEvent() {
        // A function-local static is created once even if threads race here, so waiter and waker
        // share the same event.
        static HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return e;
    }
};

std::shared_ptr<consoleAPI> kernel() {
    // The class has no data members of its own, so one instance can serve every device.
    static auto api = std::make_shared<kernelConsole>();
    return api;
}

} // namespace

Result<consoleDevice> openPlatformTTY(bool mouse) {
    auto t = openTTY(kernel(), mouse);
    if (!t) return std::unexpected(t.error());
    return consoleDevice{.dev = *t, .altTap = true, .mouseSequences = false};
}

} // namespace fendral::term
