// Test helper started by the process tests.
//   testhelper exit N        exit with status N
//   testhelper echo          copy standard input to standard output
//   testhelper args ...      print each argument after "args" on a line of its own, as <arg>
//   testhelper argv0         print the program's own argument 0 as <arg>
//   testhelper env           print the environment, one entry a line
//   testhelper env NAME      print the value of NAME, or nothing
//   testhelper pwd           print the working folder
//   testhelper sleep MS      sleep MS milliseconds, then exit 0
//   testhelper stderr TEXT   write TEXT and a newline to standard error
//   testhelper both          write "out" to standard output, then "err" to standard error
//   testhelper spew N        write N bytes of "y\n" to standard output, stop at a failed write
//   testhelper writefd N TEXT  write TEXT and a newline to descriptor N (the C runtime's on
//                            Windows); exit 3 when that fails
//   testhelper readfd N      copy descriptor N (the C runtime's on Windows) to standard output
//   testhelper clock         print a monotonic clock's seconds
//   testhelper ids           print the helper's process id and its parent's, as "PID PPID"
//   testhelper fds           (Linux) print the open descriptors, blank-separated
//   testhelper umask         (Linux) print the umask in octal
//   testhelper sigs          (Linux) print the blocked and ignored signal sets
//   testhelper ignored       (Linux) print the names of the ignored signals among 1 to 31, as
//                            "ignored: HUP INT" ("ignored:" alone for none); the C library's
//                            internal ones above, which its spawn leaves ignored, are left out
//   testhelper pipeid        (Linux) copy standard input to standard output, then print the
//                            file ids (inode numbers) of both as "IN OUT"
//   testhelper handles [FILE]  (Windows) print what the three standard handles are: disk, pipe,
//                            char (NUL or a console) or none, as "in=T out=T err=T"; with FILE,
//                            write that line to FILE instead
//   testhelper wide TEXT     (Windows) write TEXT and a newline as UTF-16 text through the C
//                            runtime (to a console: its characters; elsewhere: UTF-16 bytes)
//   testhelper conmode FILE [HEX]
//                            (Windows) write the console's input and output modes to FILE as
//                            "in=HEX out=HEX"; with HEX, set the input mode to HEX first
//   testhelper crash         (Windows) end by an unhandled access violation
//   testhelper closeconsole MODE TEXT
//                            (Windows) wait until the console's input mode is MODE (hex), type
//                            TEXT into it, then close the console's window; exit 3 at once
//                            when there is no console or it has no window
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <tlhelp32.h>

#include "../windows/keyrecords.hpp"
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

int run(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return 2;
    const std::string& cmd = argv[1];
    if (cmd == "exit" && argv.size() > 2) return std::atoi(argv[2].c_str());
    if (cmd == "echo") {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        return 0;
    }
    if (cmd == "args") {
        for (size_t i = 2; i < argv.size(); i++) std::printf("<%s>\n", argv[i].c_str());
        return 0;
    }
    if (cmd == "argv0") {
        std::printf("<%s>\n", argv[0].c_str());
        return 0;
    }
    if (cmd == "env") {
        if (argv.size() > 2) {
            if (const char* v = std::getenv(argv[2].c_str())) std::printf("%s\n", v);
            return 0;
        }
#ifdef _WIN32
        for (char** e = _environ; e && *e; e++) std::printf("%s\n", *e);
#else
        for (char** e = environ; *e; e++) std::printf("%s\n", *e);
#endif
        return 0;
    }
    if (cmd == "pwd") {
        std::printf("%s\n", std::filesystem::current_path().string().c_str());
        return 0;
    }
    if (cmd == "sleep" && argv.size() > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2].c_str())));
        return 0;
    }
    if (cmd == "stderr" && argv.size() > 2) {
        std::fprintf(stderr, "%s\n", argv[2].c_str());
        return 0;
    }
    if (cmd == "both") {
        std::fputs("out\n", stdout);
        std::fflush(stdout);
        std::fputs("err\n", stderr);
        return 0;
    }
    if (cmd == "spew" && argv.size() > 2) {
        long long left = std::atoll(argv[2].c_str());
        std::string block;
        for (int i = 0; i < 4096; i++) block += "y\n";
        while (left > 0) {
            size_t n = left < (long long)block.size() ? size_t(left) : block.size();
            if (std::fwrite(block.data(), 1, n, stdout) != n || std::fflush(stdout) != 0) return 3;
            left -= (long long)n;
        }
        return 0;
    }
    if (cmd == "ids") {
#ifdef _WIN32
        DWORD self = GetCurrentProcessId(), parent = 0;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return 4;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
            if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
        CloseHandle(snap);
        std::printf("%lu %lu\n", (unsigned long)self, (unsigned long)parent);
#else
        std::printf("%ld %ld\n", (long)getpid(), (long)getppid());
#endif
        return 0;
    }
    if (cmd == "clock") {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("%lld\n",
                    (long long)std::chrono::duration_cast<std::chrono::seconds>(now).count());
        return 0;
    }
    if (cmd == "readfd" && argv.size() > 2) {
        int fd = std::atoi(argv[2].c_str());
        char buf[4096];
        for (;;) {
#ifdef _WIN32
            int n = _read(fd, buf, sizeof buf);
#else
            ssize_t n = read(fd, buf, sizeof buf);
#endif
            if (n < 0) return 3;
            if (n == 0) return 0;
            std::fwrite(buf, 1, size_t(n), stdout);
            std::fflush(stdout);
        }
    }
    if (cmd == "writefd" && argv.size() > 3) {
        std::string line = argv[3] + "\n";
        int fd = std::atoi(argv[2].c_str());
#ifdef _WIN32
        bool ok = _write(fd, line.data(), unsigned(line.size())) == int(line.size());
#else
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
#endif
        return ok ? 0 : 3;
    }
#ifdef _WIN32
    if (cmd == "handles") {
        auto kind = [](DWORD which) -> const char* {
            HANDLE h = GetStdHandle(which);
            if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
            switch (GetFileType(h)) {
            case FILE_TYPE_DISK:
                return "disk";
            case FILE_TYPE_PIPE:
                return "pipe";
            case FILE_TYPE_CHAR:
                return "char";
            default:
                return "unknown";
            }
        };
        char line[64];
        std::snprintf(line, sizeof line, "in=%s out=%s err=%s\n", kind(STD_INPUT_HANDLE),
                      kind(STD_OUTPUT_HANDLE), kind(STD_ERROR_HANDLE));
        if (argv.size() < 3) return std::fputs(line, stdout) < 0 ? 3 : 0;
        FILE* f = _wfopen(std::filesystem::u8path(argv[2]).wstring().c_str(), L"wb");
        if (!f) return 3;
        std::fputs(line, f);
        return std::fclose(f) == 0 ? 0 : 3;
    }
    if (cmd == "wide" && argv.size() > 2) {
        std::wstring w = std::filesystem::u8path(argv[2]).wstring() + L"\n";
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_U16TEXT);
        return std::fputws(w.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 3 : 0;
    }
    if (cmd == "conmode" && argv.size() > 2) {
        auto open = [](const wchar_t* name) {
            return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        };
        HANDLE in = open(L"CONIN$"), out = open(L"CONOUT$");
        DWORD im = 0, om = 0;
        if (!GetConsoleMode(in, &im) || !GetConsoleMode(out, &om)) return 3;
        if (argv.size() > 3 &&
            !SetConsoleMode(in, DWORD(std::strtoul(argv[3].c_str(), nullptr, 16))))
            return 4;
        FILE* f = _wfopen(std::filesystem::u8path(argv[2]).wstring().c_str(), L"wb");
        if (!f) return 3;
        std::fprintf(f, "in=%lx out=%lx\n", (unsigned long)im, (unsigned long)om);
        return std::fclose(f) == 0 ? 0 : 3;
    }
    if (cmd == "crash") {
        // No error box: the process ends with the exception's code.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        return 4;
    }
    if (cmd == "closeconsole" && argv.size() > 3) {
        HWND window = GetConsoleWindow();
        DWORD mode = 0;
        HANDLE in =
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (!window || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return 3;
        DWORD want = DWORD(std::strtoul(argv[2].c_str(), nullptr, 16));
        for (int i = 0; i < 400 && !(GetConsoleMode(in, &mode) && (mode & 0x1ff) == want); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if ((mode & 0x1ff) != want) return 5;
        for (unsigned char c : argv[3]) {
            INPUT_RECORD r[2];
            keyRecords(r, WORD(VkKeyScanW(c) & 0xff), wchar_t(c));
            DWORD put = 0;
            if (!WriteConsoleInputW(in, r, 2, &put)) return 4;
        }
        // The keys are taken before the window goes.
        DWORD left = 1;
        for (int i = 0; i < 100 && GetNumberOfConsoleInputEvents(in, &left) && left > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 4;
    }
#else
    if (cmd == "fds") {
        DIR* d = opendir("/proc/self/fd");
        if (!d) return 4;
        int self = dirfd(d);
        std::string out;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == self) continue;
            if (!out.empty()) out += ' ';
            out += e->d_name;
        }
        closedir(d);
        std::printf("%s\n", out.c_str());
        return 0;
    }
    if (cmd == "pipeid") {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        struct stat in, out;
        if (fstat(0, &in) != 0 || fstat(1, &out) != 0) return 4;
        std::printf("%llu %llu\n", (unsigned long long)in.st_ino, (unsigned long long)out.st_ino);
        return 0;
    }
    if (cmd == "umask") {
        mode_t m = umask(0);
        std::printf("%03o\n", unsigned(m));
        return 0;
    }
    if (cmd == "ignored") {
        std::string line = "ignored:";
        for (int sig = 1; sig < 32; ++sig) {
            struct sigaction sa {};
            if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
                const char* name = ::sigabbrev_np(sig);
                line += " " + (name ? std::string(name) : std::to_string(sig));
            }
        }
        std::printf("%s\n", line.c_str());
        return 0;
    }
    if (cmd == "sigs") {
        FILE* f = std::fopen("/proc/self/status", "r");
        if (!f) return 4;
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (!std::strncmp(line, "SigBlk:", 7) || !std::strncmp(line, "SigIgn:", 7))
                std::fputs(line, stdout);
        std::fclose(f);
        return 0;
    }
#endif
    return 2;
}

} // namespace

#ifdef _WIN32
namespace {
// Ctrl+C ends the helper as it ends a program without a handler of its own on Windows, with the
// Ctrl+C exit code; wine's default handler exits with 0 instead.
BOOL WINAPI endAsWindowsDoes(DWORD kind) {
    if (kind != CTRL_C_EVENT) return FALSE;
    ExitProcess(0xC000013A);
}
} // namespace

// The wide entry point: the arguments arrive as the C runtime parsed the command line, in
// UTF-16, and are printed as UTF-8.
int wmain(int argc, wchar_t** wargv) {
    SetConsoleCtrlHandler(endAsWindowsDoes, TRUE);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> argv;
    for (int i = 0; i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? size_t(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, s.data(), n, nullptr, nullptr);
        argv.push_back(s);
    }
    return run(argv);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
