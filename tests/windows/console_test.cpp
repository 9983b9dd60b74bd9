// The shell and its editors on a Windows console, driven from outside: keys are written into the
// console's input as input records, and the screen is read back cell by cell from its buffer.
// The program must run in a console of its own (tests/windows/run gives it one); ombrel.exe is
// started in that console, with the console as its three streams.
//
//   ombrel_console_tests.exe [GoogleTest flags]
//     OMBREL_SHELL       ombrel.exe (default: ../cmd/ombrel/ombrel.exe beside this program)
//     OMBREL_CONSOLE_LOG where the test report goes (default: standard output); the console
//                        itself holds only what the shell draws.
//     OMBREL_CONSOLE_INTERRUPT
//                        a file the tests make when they want a Ctrl+C typed at the terminal
//                        the console is drawn on; whoever runs them types it and removes the
//                        file (tests/windows/run does, through tmux).
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keyrecords.hpp"

namespace {

constexpr SHORT cols = 80, rows = 25;

std::wstring wideOf(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string utf8Of(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The file's bytes; "<missing>" when it cannot be read.
std::string slurp(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void spit(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr));
    CloseHandle(h);
}

// Polls ok for up to 20 seconds.
bool waitUntil(const std::function<bool()>& ok) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// A key as the console reports it: virtual key, character, modifier state.
struct Key {
    WORD vk;
    wchar_t ch;
    DWORD state = 0;
};
const Key Enter{VK_RETURN, L'\r'}, Tab{VK_TAB, L'\t'}, Up{VK_UP, 0}, Left{VK_LEFT, 0},
    Escape{VK_ESCAPE, 0x1b}, Backspace{VK_BACK, L'\b'};
Key ctrl(char letter) {
    return {WORD(letter), wchar_t(letter - 'A' + 1), LEFT_CTRL_PRESSED};
}
Key alt(char letter) {
    return {WORD(letter), wchar_t(letter - 'A' + 'a'), LEFT_ALT_PRESSED};
}

BOOL WINAPI swallow(DWORD) {
    return TRUE;
}

class Console : public ::testing::Test {
  protected:
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    std::wstring dir;
    PROCESS_INFORMATION shell{};
    std::optional<DWORD> inMode, outMode; // as the case found them
    // The console's input mode tells who reads the keys: the shell's line editor (raw, keys
    // only), a full-screen editor (raw, with the mouse), or a plain line read (line input).
    // Keys typed before the reader is there could be taken by the one before it.
    bool modeIs(DWORD want, DWORD mask = 0x1ff) {
        DWORD m = 0;
        return GetConsoleMode(in, &m) && (m & mask) == want;
    }
    bool inputMode(DWORD want, DWORD mask = 0x1ff) {
        return waitUntil([&] { return modeIs(want, mask); });
    }
    bool atPrompt() { return inputMode(0x88); }
    bool inEditor() { return inputMode(0x98); }
    bool lineRead() { return inputMode(ENABLE_LINE_INPUT, ENABLE_LINE_INPUT); }
    // Ctrl+C typed while a command runs. Where the run types it at the terminal the console is
    // drawn on (wine's console makes only such a key an interrupt), it is asked for there;
    // otherwise the key goes into the console's input and, where the console does not make a
    // written key into an interrupt, the interrupt itself is sent. False when none reached the
    // shell.
    bool interrupt(const std::function<bool()>& done) {
        auto within = [&](int seconds) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        if (typedAtTerminal()) return typeInterrupt() && within(15);
        press(ctrl('C'));
        if (within(3)) return true;
        std::printf("[  SKIP    ] Ctrl+C typed into the console: this console does not make it an "
                    "interrupt (wine's); the interrupt is sent instead\n");
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        return within(5);
    }
    // Asks the run for a Ctrl+C at the terminal and waits until it has been typed; the run
    // takes the request away once it has.
    bool typeInterrupt() {
        askInterrupt();
        return interruptTyped();
    }
    // Asks for a Ctrl+C typed after ms milliseconds, without waiting.
    void askInterrupt(int ms = 0) {
        spit(wideOf(envOr("OMBREL_CONSOLE_INTERRUPT", "")), "C-c " + std::to_string(ms) + "\n");
    }
    bool interruptTyped() {
        std::wstring ask = wideOf(envOr("OMBREL_CONSOLE_INTERRUPT", ""));
        return waitUntil(
            [&] { return GetFileAttributesW(ask.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
    // OMBREL_CONSOLE_INTERRUPT names the file whose making asks the run for a Ctrl+C at the
    // terminal.
    static bool typedAtTerminal() { return !envOr("OMBREL_CONSOLE_INTERRUPT", "").empty(); }
    bool fileIs(const std::wstring& name, const std::string& want) {
        return waitUntil([&] { return slurp(file(name)) == want; });
    }

    void SetUp() override {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
        out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(in, INVALID_HANDLE_VALUE) << "this program needs a console of its own";
        ASSERT_NE(out, INVALID_HANDLE_VALUE) << "this program needs a console of its own";
        DWORD m = 0;
        if (GetConsoleMode(in, &m)) inMode = m;
        if (GetConsoleMode(out, &m)) outMode = m;
        // The harness takes no interrupt itself: a Ctrl+C goes to everything on the console. A
        // handler that takes it, not the console's ignoring it, which the shell would inherit.
        SetConsoleCtrlHandler(swallow, TRUE);
        resize(cols, rows);
        clear();
        FlushConsoleInputBuffer(in);

        wchar_t tmp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
        ASSERT_GT(n, 0u);
        dir = std::wstring(tmp, n) + L"ombrel-console-" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << GetLastError();
    }

    void TearDown() override {
        if (shell.hProcess) {
            if (WaitForSingleObject(shell.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(shell.hProcess, 99);
            WaitForSingleObject(shell.hProcess, 5000);
            CloseHandle(shell.hProcess);
            CloseHandle(shell.hThread);
        }
        if (!dir.empty()) removeDir();
        // A shell ended here leaves its raw modes, which the next case would take for its own.
        if (inMode) SetConsoleMode(in, *inMode);
        if (outMode) SetConsoleMode(out, *outMode);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    }

    // Removes the case's folder (a flat folder and the recovery folder in it).
    void removeDir() {
        std::function<void(const std::wstring&)> rm = [&](const std::wstring& d) {
            WIN32_FIND_DATAW fd;
            HANDLE f = FindFirstFileW((d + L"\\*").c_str(), &fd);
            if (f != INVALID_HANDLE_VALUE) {
                do {
                    std::wstring n = fd.cFileName;
                    if (n == L"." || n == L"..") continue;
                    std::wstring p = d + L"\\" + n;
                    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                        rm(p);
                    else
                        DeleteFileW(p.c_str());
                } while (FindNextFileW(f, &fd));
                FindClose(f);
            }
            RemoveDirectoryW(d.c_str());
        };
        rm(dir);
    }

    void resize(SHORT w, SHORT h) {
        // The window must fit the buffer at every step: shrink the window first.
        SMALL_RECT tiny{0, 0, 0, 0};
        SetConsoleWindowInfo(out, TRUE, &tiny);
        SetConsoleScreenBufferSize(out, COORD{w, h});
        SMALL_RECT win{0, 0, SHORT(w - 1), SHORT(h - 1)};
        SetConsoleWindowInfo(out, TRUE, &win);
    }

    void clear() {
        CONSOLE_SCREEN_BUFFER_INFO bi;
        ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &bi));
        DWORD cells = DWORD(bi.dwSize.X) * DWORD(bi.dwSize.Y), done = 0;
        FillConsoleOutputCharacterW(out, L' ', cells, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(out, bi.wAttributes, cells, COORD{0, 0}, &done);
        SetConsoleCursorPosition(out, COORD{0, 0});
    }

    // A Windows path as the shell names it.
    static std::string slash(const std::wstring& path) {
        std::string d = utf8Of(path);
        for (char& c : d)
            if (c == '\\') c = '/';
        if (d.size() >= 2 && d[1] == ':')
            d = "/" + std::string(1, char(tolower(d[0]))) + d.substr(2);
        return d;
    }
    std::wstring file(const std::wstring& name) { return dir + L"\\" + name; }

    // Starts ombrel.exe in this console, in the case's folder, with a plain prompt and the
    // folder as its home; with a new console, in a console of its own. args follow the program
    // on its command line.
    void start(const std::wstring& args = L"", bool newConsole = false) {
        wchar_t self[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring here(self, n);
        here = here.substr(0, here.find_last_of(L'\\') + 1);
        std::wstring exe = here + L"..\\cmd\\ombrel\\ombrel.exe";
        exe = wideOf(envOr("OMBREL_SHELL", utf8Of(exe)));
        std::wstring env;
        for (const wchar_t* e = GetEnvironmentStringsW(); *e; e += wcslen(e) + 1) {
            std::wstring v = e;
            if (v.rfind(L"HOME=", 0) == 0 || v.rfind(L"PS1=", 0) == 0 ||
                v.rfind(L"USERPROFILE=", 0) == 0 || v.rfind(L"HISTFILE=", 0) == 0 ||
                v.rfind(L"HELPER=", 0) == 0)
                continue;
            env += v + L'\0';
        }
        env += L"HOME=" + wideOf(slash(dir)) + L'\0';
        env += L"HELPER=" + wideOf(slash(here + L"ombrel_testhelper.exe")) + L'\0';
        env += L"USERPROFILE=" + dir + L'\0';
        env += std::wstring(L"PS1=ok> ") + L'\0';
        env += L'\0';
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!newConsole) {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = in;
            si.hStdOutput = out;
            si.hStdError = out;
        }
        std::wstring line = L"\"" + exe + L"\"" + args;
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | (newConsole ? CREATE_NEW_CONSOLE : 0);
        // Wine, loaded, now and then fails a start with an internal error and nothing else
        // wrong: such a start is tried again, twice at most.
        bool started = false;
        DWORD err = 0;
        for (int tries = 0; !started && tries < 3; tries++) {
            if (tries) Sleep(500);
            started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, !newConsole, flags,
                                     env.data(), dir.c_str(), &si, &shell);
            err = started ? 0 : GetLastError();
            if (err != ERROR_INTERNAL_ERROR) break;
        }
        ASSERT_TRUE(started) << "cannot start " << utf8Of(exe) << ": " << err;
    }

    // The visible rows as UTF-8, trailing blanks and blank rows at the end dropped.
    std::vector<std::string> screen() {
        CONSOLE_SCREEN_BUFFER_INFO bi;
        if (!GetConsoleScreenBufferInfo(out, &bi)) return {};
        SMALL_RECT r = bi.srWindow;
        SHORT w = SHORT(r.Right - r.Left + 1), h = SHORT(r.Bottom - r.Top + 1);
        std::vector<CHAR_INFO> cells(size_t(w) * size_t(h));
        if (!ReadConsoleOutputW(out, cells.data(), COORD{w, h}, COORD{0, 0}, &r)) return {};
        std::vector<std::string> lines;
        for (SHORT y = 0; y < h; ++y) {
            std::wstring l;
            for (SHORT x = 0; x < w; ++x) {
                const CHAR_INFO& c = cells[size_t(y) * size_t(w) + size_t(x)];
                if (c.Attributes & COMMON_LVB_TRAILING_BYTE) continue;
                l += c.Char.UnicodeChar ? c.Char.UnicodeChar : L' ';
            }
            while (!l.empty() && l.back() == L' ') l.pop_back();
            lines.push_back(utf8Of(l));
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    std::string shown() {
        std::string s;
        for (auto& l : screen()) s += l + "\n";
        return s;
    }
    std::string last() {
        auto l = screen();
        return l.empty() ? "" : l.back();
    }
    bool lastIs(const std::string& want) {
        return waitUntil([&] { return last() == want; });
    }
    bool showing(const std::string& what) {
        return waitUntil([&] { return shown().find(what) != std::string::npos; });
    }

    void press(const Key& k, int times = 1) {
        for (int i = 0; i < times; ++i) {
            INPUT_RECORD r[2];
            keyRecords(r, k.vk, k.ch, k.state);
            DWORD put = 0;
            ASSERT_TRUE(WriteConsoleInputW(in, r, 2, &put)) << GetLastError();
        }
    }
    void type(const std::string& text) {
        for (wchar_t c : wideOf(text)) {
            SHORT vk = c < 0x80 ? VkKeyScanW(c) : -1;
            Key k{WORD(vk == -1 ? 0 : vk & 0xff), c,
                  (vk != -1 && (vk & 0x100)) ? SHIFT_PRESSED : 0u};
            press(k);
        }
    }
    void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    // Types a line and Enter.
    void run(const std::string& line) {
        type(line);
        press(Enter);
    }
    // The shell's exit code once it has ended; -1 when it runs on.
    int ended() {
        if (WaitForSingleObject(shell.hProcess, 20000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(shell.hProcess, &code);
        return int(code);
    }
    // Adds the last status to out under tag, which must then hold want with tag=130 added, and
    // waits until no helper runs.
    testing::AssertionResult interruptedAs(const std::string& tag, std::string& want) {
        run("echo " + tag + "=$? >>out");
        want += tag + "=130\n";
        if (!fileIs(L"out", want))
            return testing::AssertionFailure() << slurp(file(L"out")) << "\n" << shown();
        if (!waitUntil([&] { return helpersRunning() == 0; }))
            return testing::AssertionFailure() << shown();
        return testing::AssertionSuccess();
    }

    // How many test helpers the shell has running.
    int helpersRunning() {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return -1;
        int n = 0;
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
            n += pe.th32ParentProcessID == shell.dwProcessId &&
                 _wcsicmp(pe.szExeFile, L"ombrel_testhelper.exe") == 0;
        CloseHandle(snap);
        return n;
    }
    int count(const std::string& line) {
        int n = 0;
        for (auto& l : screen()) n += l == line;
        return n;
    }
};

// Typed lines run, Tab completes a command name, Up recalls a line, Left edits inside it; the
// history file keeps them all.
TEST_F(Console, PromptLinesHistoryAndCompletion) {
    start();
    ASSERT_TRUE(atPrompt());
    ASSERT_TRUE(lastIs("ok>")) << shown();
    run("echo one >>out");
    ASSERT_TRUE(fileIs(L"out", "one\n")) << shown();
    ASSERT_TRUE(waitUntil([&] {
        auto s = screen();
        return s.size() == 2 && s[0] == "ok> echo one >>out" && s[1] == "ok>";
    })) << shown();
    type("ec");
    press(Tab);
    ASSERT_TRUE(lastIs("ok> echo")) << shown();
    run("two >>out");
    ASSERT_TRUE(fileIs(L"out", "one\ntwo\n")) << shown();
    press(Up);
    ASSERT_TRUE(lastIs("ok> echo two >>out")) << shown();
    press(Enter);
    ASSERT_TRUE(fileIs(L"out", "one\ntwo\ntwo\n")) << shown();
    type("echo ac >>out");
    press(Left, 7);
    type("b");
    press(Enter);
    ASSERT_TRUE(fileIs(L"out", "one\ntwo\ntwo\nabc\n")) << shown();
    run("exit 7");
    EXPECT_EQ(ended(), 7) << shown();
    EXPECT_EQ(slurp(file(L".ombrel_history")),
              "echo one >>out\necho two >>out\necho two >>out\necho abc >>out\nexit 7\n");
}

// The console's cells after each key are what a terminal shows: each key drawn once where it
// goes, and a line longer than the window on two rows that later redraws keep to.
TEST_F(Console, EachKeyIsDrawnWhereItGoes) {
    start();
    ASSERT_TRUE(atPrompt());
    ASSERT_TRUE(lastIs("ok>")) << shown();
    const std::string line = "echo hello";
    for (size_t i = 0; i < line.size(); i++) {
        type(line.substr(i, 1));
        std::string want = "ok> " + line.substr(0, i + 1);
        while (want.back() == ' ') want.pop_back(); // as the rows are read
        ASSERT_TRUE(lastIs(want)) << shown();
    }
    press(Left, 5);
    type("X");
    ASSERT_TRUE(lastIs("ok> echo Xhello")) << shown();
    press(Backspace);
    ASSERT_TRUE(lastIs("ok> echo hello")) << shown();
    press(ctrl('E'));
    press(ctrl('U'));
    ASSERT_TRUE(waitUntil([&] { return screen() == std::vector<std::string>{"ok>"}; })) << shown();

    // 4 + 101 characters: 80 on the first row, 25 on the second.
    const std::string lng = "echo " + std::string(96, 'y');
    type(lng);
    auto rowsAre = [&](const std::vector<std::string>& want) {
        return waitUntil([&] { return screen() == want; });
    };
    ASSERT_TRUE(rowsAre({"ok> " + lng.substr(0, 76), lng.substr(76)})) << shown();
    press(ctrl('A'));
    type("#");
    ASSERT_TRUE(rowsAre({"ok> #" + lng.substr(0, 75), lng.substr(75)})) << shown();
    press(ctrl('E'));
    for (int i = 0; i < 26; i++) press(Backspace);
    ASSERT_TRUE(rowsAre({"ok> #" + lng.substr(0, 75)})) << shown();
    press(ctrl('U'));
    ASSERT_TRUE(rowsAre({"ok>"})) << shown();
    run("echo done >>out");
    ASSERT_TRUE(fileIs(L"out", "done\n")) << shown();
    ASSERT_TRUE(rowsAre({"ok> echo done >>out", "ok>"})) << shown();
    run("exit 5");
    EXPECT_EQ(ended(), 5) << shown();
}

TEST_F(Console, InterruptsALoopAndAProgram) {
    start();
    ASSERT_TRUE(atPrompt());
    // Ctrl+C at the prompt drops the line; the status stays.
    type("echo dropped >>out");
    press(ctrl('C'));
    run("echo st=$? >>out");
    ASSERT_TRUE(fileIs(L"out", "st=0\n")) << shown();

    // A loop in the shell itself: the console is in its ordinary mode while it runs, so the
    // key arrives as an interrupt.
    run("echo looping >>out; while :; do :; done; echo after >>out");
    ASSERT_TRUE(fileIs(L"out", "st=0\nlooping\n")) << shown();
    bool got = interrupt([&] { return modeIs(0x88); });
    if (!got && !typedAtTerminal())
        GTEST_SKIP() << "this console (wine's) delivers no interrupt to the shell: neither a typed "
                        "Ctrl+C nor one sent to the console";
    ASSERT_TRUE(got) << "a Ctrl+C typed at the terminal did not reach the shell\n" << shown();
    run("echo loop=$? >>out");
    ASSERT_TRUE(fileIs(L"out", "st=0\nlooping\nloop=130\n")) << shown();

    // A program: it is ended, the rest of the line is left (as the loop's was), and the status
    // is 130.
    run("echo started >>out; \"$HELPER\" sleep 200000; echo after >>out");
    ASSERT_TRUE(fileIs(L"out", "st=0\nlooping\nloop=130\nstarted\n")) << shown();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the program is running
    ASSERT_FALSE(modeIs(0x88)) << shown();
    ASSERT_TRUE(interrupt([&] { return modeIs(0x88); })) << shown();
    run("echo prog=$? >>out");
    ASSERT_TRUE(fileIs(L"out", "st=0\nlooping\nloop=130\nstarted\nprog=130\n")) << shown();
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

// The console's Ctrl+C reaches every program of a pipeline and the shell each on a thread of its
// own, in any order: the programs can end before the shell hears of the interrupt, and the
// shell's own notice can come after the prompt is back. Round after round, each pipeline must
// end with 130, its line must be left, no program may be left running, and the next line,
// typed ahead, must run whole.
TEST_F(Console, InterruptsPipelinesRoundAfterRound) {
    if (!typedAtTerminal())
        GTEST_SKIP() << "needs a Ctrl+C typed at the terminal (OMBREL_CONSOLE_INTERRUPT)";
    start();
    ASSERT_TRUE(atPrompt());
    const std::string sleeper = "\"$HELPER\" sleep 200000";
    const struct {
        std::string line;
        int programs;
    } forms[] = {
        {sleeper + " | \"$HELPER\" echo", 2},
        {sleeper + " | cat", 1},
        {sleeper + " | \"$HELPER\" echo | \"$HELPER\" echo", 3},
        {sleeper, 1},
    };
    std::string want;
    for (int round = 0; round < 24; ++round) {
        const auto& form = forms[round % std::size(forms)];
        SCOPED_TRACE("round " + std::to_string(round) + ": " + form.line);
        std::string tag = "r" + std::to_string(round);
        run("echo " + tag + " >>out; " + form.line + "; echo after >>out");
        want += tag + "\n";
        ASSERT_TRUE(fileIs(L"out", want)) << shown();
        ASSERT_TRUE(waitUntil([&] { return helpersRunning() == form.programs; }))
            << helpersRunning() << " helpers\n"
            << shown();
        // The next line is typed ahead, as soon as the key is: it runs the moment the prompt
        // is back.
        ASSERT_TRUE(typeInterrupt());
        ASSERT_TRUE(interruptedAs(tag, want));
    }
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

// Ctrl+C typed a moment after Enter, while the program is being started (wine starts programs
// slowly and draws the typed line slowly, so the interrupt comes before the line editor has even
// taken the Enter): the program ends as soon as it exists, the rest of the line is dropped and the
// status is 130, round after round at each delay.
TEST_F(Console, InterruptsAProgramBeingStarted) {
    if (!typedAtTerminal())
        GTEST_SKIP() << "needs a Ctrl+C typed at the terminal (OMBREL_CONSOLE_INTERRUPT)";
    start();
    ASSERT_TRUE(atPrompt());
    std::string want;
    for (int ms : {100, 300, 1000}) {
        for (int round = 0; round < 10; ++round) {
            std::string tag = "d" + std::to_string(ms) + "r" + std::to_string(round);
            SCOPED_TRACE(tag);
            ASSERT_TRUE(atPrompt());
            type("\"$HELPER\" sleep 60000; echo after >>out");
            askInterrupt(ms);
            press(Enter);
            ASSERT_TRUE(interruptTyped());
            ASSERT_TRUE(interruptedAs(tag, want));
        }
    }
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

// Ctrl+C while a utility or read waits at the console for a line: it ends with 130 at once, the
// rest of its line is dropped, and what was typed into it goes nowhere. At the prompt a
// half-typed line is dropped by the interrupt as by the key, and the status stays.
TEST_F(Console, InterruptsAConsoleReadAndAHalfTypedLine) {
    if (!typedAtTerminal())
        GTEST_SKIP() << "needs a Ctrl+C typed at the terminal (OMBREL_CONSOLE_INTERRUPT)";
    start();
    ASSERT_TRUE(atPrompt());
    std::string want;
    for (std::string form : {"cat", "sort", "grep x", "head -n 1", "tr a b", "read -r v"}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(atPrompt());
        run(form + "; echo after >>out");
        ASSERT_TRUE(lineRead()) << shown();
        type("half");
        pause();
        // The next line waits for the prompt: wine's Ctrl+C is a signal, which keys typed at
        // once could overtake.
        ASSERT_TRUE(typeInterrupt());
        ASSERT_TRUE(atPrompt()) << shown();
        std::string tag = form.substr(0, form.find(' '));
        run("echo " + tag + "=$? >>out");
        want += tag + "=130\n";
        ASSERT_TRUE(fileIs(L"out", want)) << slurp(file(L"out")) << "\n" << shown();
    }

    ASSERT_TRUE(atPrompt());
    type("echo dropped >>out");
    ASSERT_TRUE(lastIs("ok> echo dropped >>out")) << shown();
    ASSERT_TRUE(typeInterrupt());
    ASSERT_TRUE(lastIs("ok>")) << shown();
    run("echo st=$? >>out");
    want += "st=0\n";
    ASSERT_TRUE(fileIs(L"out", want)) << slurp(file(L"out")) << "\n" << shown();
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

// A program at the prompt gets the console itself: as its three handles, with the modes the
// console had when the shell started (the shell's own come back after it, whatever it left), and
// UTF-16 text it writes there shows as written.
TEST_F(Console, ProgramsGetTheConsoleItself) {
    start();
    ASSERT_TRUE(atPrompt());
    run("\"$HELPER\" handles h1; \"$HELPER\" handles h2 >o; echo done >>out");
    ASSERT_TRUE(fileIs(L"out", "done\n")) << shown();
    EXPECT_EQ(slurp(file(L"h1")), "in=char out=char err=char\n");
    EXPECT_EQ(slurp(file(L"h2")), "in=char out=disk err=char\n");

    // The program clears the input mode; the shell's read then has its line input back.
    run("\"$HELPER\" conmode m 0; read -r x; echo \"[$x]\" >>out");
    // The file is written once the mode is cleared.
    ASSERT_TRUE(waitUntil([&] { return slurp(file(L"m")).ends_with("\n"); })) << shown();
    ASSERT_TRUE(lineRead()) << shown();
    std::string m = slurp(file(L"m"));
    unsigned long inMode = 0;
    ASSERT_EQ(std::sscanf(m.c_str(), "in=%lx", &inMode), 1) << m;
    // Processed, line and echo input, as a console starts.
    EXPECT_EQ(inMode & 0x7, 0x7ul) << m;
    run("typed");
    ASSERT_TRUE(fileIs(L"out", "done\n[typed]\n")) << shown();

    ASSERT_TRUE(atPrompt());
    run("\"$HELPER\" wide 'wïde ✓ text'");
    EXPECT_TRUE(showing("wïde ✓ text")) << shown();
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

// A line the console reads for the shell's read (no raw mode there) comes as UTF-8.
TEST_F(Console, ReadTakesUtf8TextFromTheConsole) {
    start();
    ASSERT_TRUE(atPrompt());
    run("read -r x; printf '%s|%d' \"$x\" ${#x} >x.txt");
    ASSERT_TRUE(lineRead());
    run("héllo wörld ✓ 日本");
    ASSERT_TRUE(fileIs(L"x.txt", "héllo wörld ✓ 日本|16")) << shown();
    run("exit");
    EXPECT_EQ(ended(), 0) << shown();
}

TEST_F(Console, ViOpensTypesAndSaves) {
    spit(file(L"v.txt"), "one\n");
    start();
    ASSERT_TRUE(atPrompt());
    run("vi v.txt");
    ASSERT_TRUE(inEditor());
    ASSERT_TRUE(waitUntil([&] { return last().rfind("\"v.txt\" 1L", 0) == 0; })) << shown();
    // Escape is followed by a pause: an Escape with a key right after it reads as Alt and the
    // key.
    type("Atwo");
    press(Escape);
    pause();
    type("otré");
    press(Escape);
    pause();
    ASSERT_TRUE(waitUntil([&] {
        auto s = screen();
        return s.size() >= 2 && s[0] == "onetwo" && s[1] == "tré";
    })) << shown();
    // A smaller window: the editor draws its status line on the new last row.
    resize(60, 15);
    type(":");
    EXPECT_TRUE(waitUntil([&] {
        auto s = screen();
        return s.size() == 15 && s.back() == ":";
    })) << shown();
    press(Escape);
    pause();
    type(":wq");
    press(Enter);
    ASSERT_TRUE(fileIs(L"v.txt", "onetwo\ntré\n")) << shown();
    ASSERT_TRUE(atPrompt());
    // The shell's rows come back from under the editor's screen.
    ASSERT_TRUE(showing("ok> vi v.txt\n")) << shown();
    run("exit 3");
    EXPECT_EQ(ended(), 3) << shown();
}

TEST_F(Console, EditOpensTypesSavesAndQuits) {
    spit(file(L"e.txt"), "one\n");
    start();
    ASSERT_TRUE(atPrompt());
    run("edit e.txt");
    ASSERT_TRUE(inEditor());
    ASSERT_TRUE(showing("E.TXT")) << shown();
    type("new ");
    ASSERT_TRUE(showing("new one")) << shown();
    press(ctrl('S'));
    ASSERT_TRUE(fileIs(L"e.txt", "new one\n")) << shown();
    press(alt('X'));
    ASSERT_TRUE(atPrompt());
    run("echo back >>out");
    ASSERT_TRUE(fileIs(L"out", "back\n")) << shown();
    run("exit 4");
    EXPECT_EQ(ended(), 4) << shown();
    EXPECT_EQ(slurp(file(L"e.txt")), "new one\n");
}

// The window closed while the editor holds unsaved changes: the process is held until the
// changes are in a recovery copy. The shell runs in a console of its own, which a helper inside
// it types into and then closes, so that the window closed is not this program's.
TEST_F(Console, ClosingTheWindowKeepsTheChangesInARecoveryCopy) {
    spit(file(L"c.txt"), "one\n");
    start(
        LR"( -c "exec 2>log; { \"$HELPER\" closeconsole 98 'kept '; echo $? >closed; } & edit c.txt; wait")",
        true);
    // The helper's status is whole once its line has ended: the file is made before it is
    // written. The shell ends only after it (wait), so once the shell has ended it is final.
    auto helperSaid = [&] {
        std::string said = slurp(file(L"closed"));
        return !said.empty() && said.back() == '\n';
    };
    ASSERT_TRUE(waitUntil(
        [&] { return WaitForSingleObject(shell.hProcess, 0) == WAIT_OBJECT_0 || helperSaid(); }));
    if (slurp(file(L"closed")) == "3\n")
        GTEST_SKIP() << "this system (wine) gives a program started in a console of its own no "
                        "console with a window to close";
    int code = ended();
    ASSERT_NE(code, -1) << "closed: " << slurp(file(L"closed"));
    EXPECT_EQ(slurp(file(L"c.txt")), "one\n");
    std::string copies;
    WIN32_FIND_DATAW fd;
    std::wstring folder = file(L".ombrel_recovery");
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                copies += slurp(folder + L"\\" + fd.cFileName);
        } while (FindNextFileW(f, &fd));
        FindClose(f);
    }
    EXPECT_NE(copies.find("kept one"), std::string::npos)
        << "the copies hold: " << copies << "; the shell ended with " << code
        << "; the helper: " << slurp(file(L"closed")) << "; log: " << slurp(file(L"log"));
}

} // namespace

// The report goes to a file when asked, so that the console shows only the shell.
int main(int argc, char** argv) {
    std::string log = envOr("OMBREL_CONSOLE_LOG", "");
    if (!log.empty() && !_wfreopen(wideOf(log).c_str(), L"w", stdout)) return 3;
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
