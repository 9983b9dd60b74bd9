/*
 * Carries the parts of starting programs that need no system call of their own: the retry of a
 * start, the search for a program file, the copying of output and input, and the Windows forms of
 * descriptors, exit codes and command lines. Start leaves each attempt to startOnce. Output runs
 * through copyOutput, which leaves failures in a CopyErrors. Input runs through InputFeed: its
 * copier calls Read repeatedly and Finish last, while the program's side calls Stop, then
 * AwaitHeld, then PutBack with what was not consumed. The Windows helpers depend on their
 * arguments alone.
 */
#include "libfendral/osprocs.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libfendral/split.hpp"

namespace fendral {

Result<std::shared_ptr<Process>> OSProcesses::Start(Cmd& cmd) {
    auto r = startOnce(cmd);
    // Only a start that had a group is tried again, and only once. The reset changes the caller's
    // Cmd, and if the group was not the cause, the second attempt's error is the one returned.
    if (!r && cmd.Group) {
        // The group may have ended already: the program starts without it.
        cmd.Group.reset();
        return startOnce(cmd);
    }
    return r;
}

Error notFoundError() {
    return Error(Errc::notExist, "executable file not found in %PATH%");
}

Result<std::string> lookPathIn(const std::string& name, const std::vector<std::string>& dirs,
                               const std::vector<std::string>& exts,
                               const std::function<bool(const std::string&)>& executable) {
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return name;
        return fail(notFoundError());
    }
    // Folder order outranks extension order: with the folders /a and /b and the extensions "" and
    // ".exe", the name x is tried as /a/x, /a/x.exe, /b/x, /b/x.exe.
    for (const auto& d : dirs) {
        std::string dir = d.empty() ? "." : d;
        // The root "/" becomes empty here, and the join below then gives "/name" instead of
        // "//name".
        if (dir.back() == '/') dir.pop_back();
        for (const auto& ext : exts) {
            std::string cand = dir + "/" + name + ext;
            if (executable(cand)) return cand;
        }
    }
    return fail(notFoundError());
}

// ".COM;.EXE" gives "", ".com" and ".exe". Only ASCII letters are lowered, whatever the locale.
std::vector<std::string> pathExtensions(std::string_view pathext) {
    std::vector<std::string> out{""};
    std::string lower(pathext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (std::string_view ext : splitAt(lower, ';')) out.emplace_back(ext);
    return out;
}

// The lock lets several copiers report at once; the first error stays and later ones are dropped.
void CopyErrors::note(Error e) {
    std::lock_guard lk(mu);
    if (!first) first = std::move(e);
}

void copyOutput(const std::function<Result<size_t>(std::span<char>)>& read, Writer& w,
                CopyErrors& errs) {
    std::string buf(65536, '\0');
    for (;;) {
        auto n = read(buf);
        if (!n) {
            errs.note(n.error());
            return;
        }
        if (*n == 0) return;
        auto r = w.Write(std::string_view(buf.data(), *n));
        if (!r) {
            // A reader that went away early, as head does, is a normal end and not reported.
            // Either way the copy stops, and bytes still in the pipe are not read here.
            if (!r.error().is(Errc::brokenPipe)) errs.note(r.error());
            return;
        }
    }
}

InputFeed::InputFeed(std::shared_ptr<Reader> r) : r_(std::move(r)) {}

// The first call finds out whether the reader has a stoppable read. Once it says it has none,
// stoppable_ stays false and later calls go straight to the plain read. Only the copier touches
// that flag, so it needs no lock.
Result<size_t> InputFeed::Read(std::span<char> buf) {
    if (stoppable_) {
        auto n = r_->ReadUnlessStopped(buf, stop_);
        if (!cannot(n)) return n;
        stoppable_ = false;
    }
    // Set before the read that may block and cleared after it. AwaitHeld looks at it from another
    // thread, hence the atomic.
    reading_ = true;
    Result<size_t> n = r_->Read(buf);
    reading_ = false;
    return n;
}

bool InputFeed::Stop() {
    // The exchange lets one caller alone get true, even when two race. The flag is set before
    // Wake, so that a read that wakes finds it set and does not go back to waiting.
    if (stop_.exchange(true)) return false;
    r_->Wake();
    return true;
}

void InputFeed::Finish(std::string held) {
    std::lock_guard lk(mu_);
    held_ = std::move(held);
    done_ = true;
    cv_.notify_all();
}

std::optional<std::string> InputFeed::AwaitHeld(std::chrono::milliseconds poll,
                                                const std::function<void()>& between) {
    std::unique_lock lk(mu_);
    while (!done_) {
        if (between) {
            // Finish needs mu_, so it must be free while between runs. Finish may then have
            // notified with nobody waiting, and the check after locking again saves a whole poll.
            lk.unlock();
            between();
            lk.lock();
            if (done_) break;
        }
        // A plain read may last forever, so the wait is given up. Nothing is notified when
        // reading_ changes, which is why the wait below is timed: each round of poll looks at the
        // flag again.
        if (reading_.load()) return std::nullopt;
        cv_.wait_for(lk, poll);
    }
    // Moves the bytes out, so they can be taken once.
    return std::move(held_);
}

void InputFeed::PutBack(std::string_view back) {
    if (!back.empty()) (void)r_->PutBack(back);
}

// The last entry must have the highest number, because it sets the size of the block and the
// others are written at offsets from their own numbers. With 8-byte handles, descriptor 3 alone
// gives a count of 4 and 4 + 4 * 9 = 40 bytes: its flag is at offset 7 and its handle at 8 + 3 * 8
// = 32.
Result<std::string> EncodeCrtFds(const std::vector<CrtFd>& fds) {
    constexpr size_t entry = 1 + sizeof(std::intptr_t);
    size_t count = fds.empty() ? 0 : size_t(fds.back().Fd) + 1;
    // With 8-byte handles the limit is (65535 - 4) / 9 = 7281 entries, so 7280 is the highest
    // descriptor that fits.
    if (count > (0xFFFF - sizeof(std::int32_t)) / entry)
        return fail(Errc::invalid,
                    "descriptor " + std::to_string(count - 1) + " is too large to pass");
    std::string block(sizeof(std::int32_t) + count * entry, '\0');
    auto n = std::int32_t(count);
    std::memcpy(block.data(), &n, sizeof n);
    char* flags = block.data() + sizeof n;
    char* handles = flags + count;
    // Each entry starts as closed, flags 0 and handle -1, so gaps between the given descriptors
    // need no further care.
    for (size_t i = 0; i < count; ++i) {
        auto closed = std::intptr_t(-1);
        std::memcpy(handles + i * sizeof closed, &closed, sizeof closed);
    }
    for (const CrtFd& d : fds) {
        if (d.Fd < 3) continue;
        auto i = size_t(d.Fd);
        flags[i] = char(d.Flags);
        auto h = std::intptr_t(d.Handle);
        std::memcpy(handles + i * sizeof h, &h, sizeof h);
    }
    return block;
}

std::vector<CrtFd> DecodeCrtFds(std::string_view block) {
    std::vector<CrtFd> out;
    std::int32_t n = 0;
    if (block.size() < sizeof n) return out;
    std::memcpy(&n, block.data(), sizeof n);
    size_t count = n < 0 ? 0 : size_t(n);
    size_t flagsAt = sizeof n, handlesAt = flagsAt + count;
    for (size_t i = 0; i < count; ++i) {
        std::intptr_t h = 0;
        size_t at = handlesAt + i * sizeof h;
        // Handles lie behind all the flags, so a handle that fits proves that its flag byte is
        // inside the block too. It also ends the loop early when the count is larger than the
        // block.
        if (at + sizeof h > block.size()) break;
        std::memcpy(&h, block.data() + at, sizeof h);
        auto f = static_cast<unsigned char>(block[flagsAt + i]);
        // -2: a standard descriptor the parent had no console for.
        if ((f & crtOpen) && h != -1 && h != -2) out.push_back(CrtFd{int(i), f, h});
    }
    return out;
}

namespace {

// Appends s quoted for the C runtime: backslashes count only before a quote.
void appendQuoted(std::string& out, std::string_view s) {
    bool plain = !s.empty() && s.find_first_of(" \t\n\v\"") == std::string_view::npos;
    if (plain) {
        out += s;
        return;
    }
    out += '"';
    // Backslashes are held back until the next character shows what they mean. Before a quote, n
    // of them become 2n + 1, so \" turns into \\\"; before the closing quote they are doubled, so
    // that "a b\" ends as "a b\\"; elsewhere they stay as they were.
    size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
}

// Names what may stand bare, so anything else, a blank, a comma or a byte of a non-ASCII letter,
// leads to quoting.
bool batchSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

} // namespace

namespace {

// The status adds 128 to signal, and the end note puts what in parentheses. Codes are searched one
// by one, so the table's order does not matter.
struct exceptionKind {
    std::uint32_t code;
    int signal;
    const char* what;
};

// The signal numbers are Linux's, so that a status reads the same on both platforms.
constexpr exceptionKind exceptionKinds[] = {
    {0xC0000005, 11, "access violation"},
    {0xC0000006, 7, "in-page error"},
    {0xC00000FD, 11, "stack overflow"},
    {0xC000001D, 4, "illegal instruction"},
    {0xC0000096, 4, "privileged instruction"},
    {0xC000008C, 8, "array bounds exceeded"},
    {0xC000008D, 8, "floating-point denormal operand"},
    {0xC000008E, 8, "floating-point division by zero"},
    {0xC000008F, 8, "floating-point inexact result"},
    {0xC0000090, 8, "floating-point invalid operation"},
    {0xC0000091, 8, "floating-point overflow"},
    {0xC0000092, 8, "floating-point stack check"},
    {0xC0000093, 8, "floating-point underflow"},
    {0xC0000094, 8, "integer division by zero"},
    {0xC0000095, 8, "integer overflow"},
    {0xC000013A, 2, "interrupted by Ctrl+C"},
    {0xC0000409, 6, "stack buffer overrun"},
    {0xC0000374, 6, "heap corruption"},
};

// Exception codes: errors (0xC...), and the software exceptions of runtimes (0xE...). From
// 0xF0000000 up the codes are small negative statuses.
constexpr std::uint32_t firstException = 0xC0000000, pastExceptions = 0xF0000000;
// Also in the table, which gives the status 128 + 2 = 130; only the note leaves it out.
constexpr std::uint32_t ctrlCExit = 0xC000013A;

bool isException(std::uint32_t code) {
    return code >= firstException && code < pastExceptions;
}

} // namespace

int windowsExitStatus(std::uint32_t code) {
    if (isException(code)) {
        for (const auto& k : exceptionKinds)
            if (k.code == code) return 128 + k.signal;
        return 128 + 6;
    }
    if (code == 0) return 0;
    // 259 (0x103) gives 3, while 256 (0x100) has the low byte 0 and gives 255.
    int low = int(code & 0xFF);
    return low == 0 ? 255 : low;
}

std::string windowsEndNote(std::uint32_t code) {
    if (!isException(code) || code == ctrlCExit) return "";
    // "0x", eight digits and the closing NUL take 11 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
    std::string out = "ended by exception " + std::string(hex);
    for (const auto& k : exceptionKinds)
        if (k.code == code) return out + " (" + k.what + ")";
    return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        appendQuoted(out, args[i]);
    }
    return out;
}

// Quotes the word for real, so the size follows appendQuoted's rules. It counts bytes, for UTF-8
// text never fewer than the UTF-16 units, and leaves out the blank between words.
size_t windowsQuotedSize(std::string_view arg) {
    std::string out;
    appendQuoted(out, arg);
    return out.size();
}

bool isCommandInterpreter(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    std::string base(cut == std::string_view::npos ? path : path.substr(cut + 1));
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return base == "cmd.exe" || base == "cmd";
}

std::string windowsCmdCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i) out += ' ';
        // The program name follows the C runtime's rules, the rest cmd.exe's: echo hi becomes
        // "echo hi", but a word with a blank and a quote of its own, such as dir "a b", goes
        // through unchanged.
        if (i == 0)
            appendQuoted(out, a);
        else if (a.empty() ||
                 (a.find_first_of(" \t") != std::string::npos && a.find('"') == std::string::npos))
            out += '"' + a + '"';
        else
            out += a;
    }
    return out;
}

bool isBatchFile(std::string_view path) {
    // Without this check a shorter path would make the subtraction below wrap around.
    if (path.size() < 4) return false;
    std::string ext(path.substr(path.size() - 4));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".bat" || ext == ".cmd";
}

// args[0] is not used, since script takes its place. The script C:\t\a.bat with the argument x y
// ends the line as /c ""C:\t\a.bat" "x y"".
Result<std::string> windowsBatchCommandLine(std::string_view script,
                                            const std::vector<std::string>& args) {
    // The name is put between quotes unescaped, so it may neither hold a quote nor end in a
    // backslash before the closing one.
    if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\')
        return fail(Errc::invalid,
                    "batch file name cannot be passed to cmd.exe: " + std::string(script));
    // /d: no AutoRun commands; /e:ON /v:OFF: no delayed "!" expansion. The outer quotes around
    // the whole command are the ones /c strips.
    std::string out = "cmd.exe /d /e:ON /v:OFF /c \"\"";
    out += script;
    out += '"';
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        // cmd.exe expands %name% even inside quotes and ends the command at a line break, so
        // such an argument could run as (part of) a command: refuse it.
        if (a.find_first_of(std::string_view("\r\n%\0", 4)) != std::string_view::npos)
            return fail(Errc::invalid,
                        "argument cannot be passed to a batch file safely: " + std::string(a));
        out += ' ';
        // Bare, a final backslash of the last argument would stand directly before the outer
        // closing quote; quoted, it is doubled below.
        bool quote = a.empty() || a.back() == '\\';
        for (char c : a)
            if (!batchSafe(c)) quote = true;
        if (!quote) {
            out += a;
            continue;
        }
        // Inside quotes cmd.exe takes & | < > ( ) ^ literally; a quote is doubled so that the
        // quoting never ends inside the argument, and the C runtime reads "" as one quote.
        out += '"';
        // Unlike in appendQuoted, backslashes are written as they come and only the extra ones are
        // added later: a\"b becomes "a\\""b".
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                out += c;
                continue;
            }
            if (c == '"') {
                out.append(slashes, '\\');
                out += '"';
            }
            slashes = 0;
            out += c;
        }
        out.append(slashes, '\\');
        out += '"';
    }
    out += '"';
    return out;
}

} // namespace fendral
