#include "libfendral/term/console.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <mutex>

#include "libfendral/oserror.hpp"

namespace fendral::term {

namespace {

static_assert(sizeof(INPUT_RECORD) == sizeof(inputRecord));

HANDLE asHandle(consoleAPI::handle h) {
    return reinterpret_cast<HANDLE>(h);
}

using readInputFn = BOOL(WINAPI*)(HANDLE, PINPUT_RECORD, DWORD, LPDWORD);

// The console functions of kernel32.
class kernelConsole : public consoleAPI {
  public:
    handle StdHandle(int which) override {
        return reinterpret_cast<handle>(
            GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
    }
    Result<std::uint32_t> GetConsoleMode(handle h) override {
        DWORD m = 0;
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
    Result<window> GetConsoleScreenBufferInfo(handle h) override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(asHandle(h), &info)) return fail(lastSysError());
        return window{info.srWindow.Left, info.srWindow.Top, info.srWindow.Right,
                      info.srWindow.Bottom, info.dwCursorPosition.X};
    }
    Result<handle> OpenConsole(std::string_view name) override {
        std::wstring w(name.begin(), name.end());
        HANDLE h =
            CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(lastSysError());
        return reinterpret_cast<handle>(h);
    }
    Result<size_t> WriteFile(handle h, std::string_view data) override {
        DWORD put = 0;
        DWORD n = DWORD(std::min<size_t>(data.size(), 1u << 30));
        if (!::WriteFile(asHandle(h), data.data(), n, &put, nullptr)) return fail(lastSysError());
        return size_t(put);
    }
    Result<bool> WaitForSingleObject(handle h, int ms) override {
        DWORD r = ::WaitForSingleObject(asHandle(h), DWORD(ms));
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_TIMEOUT) return false;
        return fail(lastSysError());
    }
    Result<size_t> ReadConsoleInputW(handle h, std::span<inputRecord> recs) override {
        // Looked up by name when first needed.
        static readInputFn fn = [] {
            HMODULE k = GetModuleHandleW(L"kernel32.dll");
            return k ? reinterpret_cast<readInputFn>(
                           reinterpret_cast<void*>(GetProcAddress(k, "ReadConsoleInputW")))
                     : nullptr;
        }();
        if (!fn) return fail(Errc::unsupported, "ReadConsoleInputW is not available");
        INPUT_RECORD raw[16];
        DWORD want = DWORD(std::min<size_t>(recs.size(), std::size(raw))), got = 0;
        if (!fn(asHandle(h), raw, want, &got)) return fail(lastSysError());
        std::memcpy(recs.data(), raw, got * sizeof(INPUT_RECORD));
        return size_t(got);
    }
};

std::shared_ptr<consoleAPI> kernel() {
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
