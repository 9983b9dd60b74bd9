#include "libfendral/osprocs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "libfendral/osfiles.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/signals.hpp"
#include "libfendral/sync.hpp"
#include "libfendral/win.hpp"

namespace fendral {

namespace {

using win::Handle;

constexpr DWORD copyBlock = 65536;
constexpr UINT ctrlCExitCode = 0xC000013A; // STATUS_CONTROL_C_EXIT

HANDLE asHandle(long long v) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v));
}

template <class T> HANDLE nativeOf(const std::shared_ptr<T>& s) {
    long long h = nativeHandleOf(s.get());
    return h == -1 ? nullptr : asHandle(h);
}

// The null device is a kind of stream of its own rather than something a stream can do: it
// stands for the platform's null device and is never read or written for the program.
template <class T> bool isNull(const std::shared_ptr<T>& s) {
    return dynamic_cast<const NullDevice*>(s.get()) != nullptr;
}

// A program's standard input fed from a shell reader through a pipe. The copier stops when the
// program has ended; what it took that the program did not read (what still sits in the pipe,
// read back through the read end kept here, and what it had not written yet) goes back to the
// front of the reader, so that the next command reads it as if the program had read the shell's
// stream itself.
struct Feed {
    explicit Feed(std::shared_ptr<Reader> r) : src(std::move(r)) {}
    InputFeed src;
    Handle in;  // the pipe's read end, kept to take back what the program left
    Handle out; // the pipe's write end; the copier's until done
};

void copyIn(std::shared_ptr<Feed> f) {
    std::string buf(copyBlock, '\0');
    std::string held;
    while (!f->src.Stopped()) {
        Result<size_t> n = f->src.Read(buf);
        if (!n || *n == 0) break;
        if (f->src.Stopped()) {
            held.assign(buf.data(), *n);
            break;
        }
        // A write into a full pipe returns once endFeed has drained it.
        size_t done = 0;
        bool failed = false;
        while (done < *n && !failed) {
            DWORD put = 0;
            failed = !WriteFile(f->out.h, buf.data() + done, DWORD(*n - done), &put, nullptr);
            done += put;
        }
        if (failed) break; // the program has stopped reading
    }
    f->out.reset();
    f->src.Finish(std::move(held));
}

// Appends to back what sits in the pipe now, without waiting for more.
void drainPipe(HANDLE h, std::string& back) {
    char buf[4096];
    for (;;) {
        DWORD avail = 0, got = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return;
        if (!ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0)
            return;
        back.append(buf, got);
    }
}

// Ends the feed of a program that has ended and gives back to its reader what the program did
// not read. A copier sitting in a read that cannot be stopped is left to end by itself.
void endFeed(Feed& f) {
    (void)f.src.Stop();
    std::string back;
    // Draining lets a copier stuck in a write of a full pipe go on.
    auto held = f.src.AwaitHeld(std::chrono::milliseconds(2), [&] { drainPipe(f.in.h, back); });
    if (!held) return;
    drainPipe(f.in.h, back);
    back += *held;
    f.src.PutBack(back);
}

void copyOut(Handle h, std::shared_ptr<Writer> w, std::shared_ptr<CopyErrors> errs) {
    auto read = [&](std::span<char> buf) -> Result<size_t> {
        DWORD got = 0;
        if (ReadFile(h.h, buf.data(), DWORD(buf.size()), &got, nullptr)) return size_t(got);
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE) return 0;
        return fail(PathError("read", "|0", sysError(int(e))));
    };
    copyOutput(read, *w, *errs);
}

class WinProcess : public Process {
  public:
    WinProcess(Handle h, std::vector<std::thread> copiers, std::shared_ptr<CopyErrors> errs,
               std::vector<std::shared_ptr<Feed>> feeds, bool ignoresInterrupt)
        : h_(std::move(h)), ignoresInterrupt_(ignoresInterrupt), copiers_(std::move(copiers)),
          errs_(std::move(errs)), feeds_(std::move(feeds)) {}
    ~WinProcess() override {
        for (auto& t : copiers_)
            if (t.joinable()) t.detach();
        for (auto& f : feeds_) (void)f->src.Stop();
    }

    // The handle is kept until this record goes, so the process id is never reused under it.
    // An interrupt ends the program with the code that Ctrl+C's own end gives it, so that its
    // status (130) is the same whichever of the two reaches it first.
    Status Interrupt() override {
        if (ignoresInterrupt_) return {};
        return terminate(ctrlCExitCode);
    }
    Status Kill() override { return terminate(1); }
    std::int64_t Id() const override { return static_cast<std::int64_t>(GetProcessId(h_.h)); }

    Result<int> Wait() override {
        std::lock_guard lk(waitMu_);
        if (WaitForSingleObject(h_.h, INFINITE) == WAIT_FAILED) return fail(lastSysError());
        if (!counted_) CountEndedProgram(reinterpret_cast<intptr_t>(h_.h));
        counted_ = true;
        DWORD code = 0;
        long long full = GetExitCodeProcess(h_.h, &code) ? static_cast<long long>(code) : -1;
        for (auto& f : feeds_) endFeed(*f);
        feeds_.clear();
        for (auto& t : copiers_)
            if (t.joinable()) t.join();
        {
            std::lock_guard el(errs_->mu);
            if (errs_->first) return fail(*errs_->first);
        }
        if (full < 0) return 1;
        code_ = DWORD(full);
        return windowsExitStatus(code_);
    }

    std::string EndNote() override { return windowsEndNote(code_); }
    // The console's Ctrl+C reaches each process on a thread the system starts there: the shell's
    // comes late only on a very busy machine.
    std::chrono::milliseconds InterruptNoticeDue() override {
        return std::chrono::milliseconds(code_ == ctrlCExitCode ? 2000 : 0);
    }

  private:
    Status terminate(UINT code) {
        if (!TerminateProcess(h_.h, code)) return fail(lastSysError());
        return {};
    }

    Handle h_;
    bool ignoresInterrupt_; // started with Ctrl+C disabled
    std::mutex waitMu_;
    bool counted_ = false; // the program's time is in the waited programs' total; waitMu_
    DWORD code_ = 0;       // the exit code, once waited for
    std::vector<std::thread> copiers_;
    std::shared_ptr<CopyErrors> errs_;
    std::vector<std::shared_ptr<Feed>> feeds_;
};

// The console that the shell hands to its foreground programs (ControlTerminal): each gets the
// modes and output code page the console had when the shell started, and TakeTerminal gives
// back those it had before the first of them (the line editor's or an editor's own).
struct JobConsole {
    std::mutex mu;
    Handle in, out;
    DWORD inMode = 0, outMode = 0;
    UINT codePage = 0;
    bool given = false;
    DWORD backIn = 0, backOut = 0;
    UINT backPage = 0;
};
JobConsole jobConsole;

void giveConsole() {
    std::lock_guard lk(jobConsole.mu);
    JobConsole& c = jobConsole;
    if (!c.in.valid()) return;
    if (!c.given) {
        if (!GetConsoleMode(c.in.h, &c.backIn) || !GetConsoleMode(c.out.h, &c.backOut)) return;
        c.backPage = GetConsoleOutputCP();
        c.given = true;
    }
    SetConsoleMode(c.in.h, c.inMode);
    SetConsoleMode(c.out.h, c.outMode);
    if (c.codePage) SetConsoleOutputCP(c.codePage);
}

void takeConsole() {
    std::lock_guard lk(jobConsole.mu);
    JobConsole& c = jobConsole;
    if (!c.given) return;
    c.given = false;
    SetConsoleMode(c.in.h, c.backIn);
    SetConsoleMode(c.out.h, c.backOut);
    if (c.backPage) SetConsoleOutputCP(c.backPage);
}

// Handles are made inheritable only for the moment of a start, and starts are serialised, so
// that no child can inherit a handle meant for another even where the explicit handle list
// is not honoured.
std::mutex startMu;

Result<std::wstring> systemCmd() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail(lastSysError());
    return std::wstring(buf, n) + L"\\cmd.exe";
}

bool notImage(DWORD code) {
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
        return true;
    default:
        return false;
    }
}

// Why the program at the slash path could not be started. The texts for a file that is no
// program name it through an insert and differ between Windows versions; they all mean one
// thing here.
Error startError(DWORD code, const std::string& path) {
    if (notImage(code)) {
        Error e(Errc::other, "not a program Windows can run");
        e.status = int(code);
        return e;
    }
    return sysError(int(code), BaseName(path));
}

} // namespace

Result<std::shared_ptr<Process>> startOnce(Cmd& cmd) {
    if (cmd.Args.empty()) return fail(Errc::invalid, "exec: no command");
    std::string path = HostPath(cmd.Path);
    auto wpath = win::wide(path);
    if (!wpath) return fail(PathError("fork/exec", path, wpath.error()));

    std::string line;
    std::wstring app = *wpath;
    if (isBatchFile(path)) {
        auto l = windowsBatchCommandLine(path, cmd.Args);
        if (!l) return fail(PathError("fork/exec", path, l.error()));
        line = *l;
        auto c = systemCmd();
        if (!c) return fail(PathError("fork/exec", path, c.error()));
        app = *c;
    } else {
        // The program's own name is the file that was found, in Windows form: a program that
        // reads its switches from the whole command line (cmd.exe) would take a typed slash
        // path such as /c/windows/system32/cmd.exe for switches.
        std::vector<std::string> words = cmd.Args;
        words[0] = path;
        line =
            isCommandInterpreter(path) ? windowsCmdCommandLine(words) : windowsCommandLine(words);
    }
    auto wline = win::wide(line);
    if (!wline) return fail(PathError("fork/exec", path, wline.error()));
    // Windows would cut a longer line without a word.
    if (wline->size() >= windowsCommandLineMax)
        return fail(PathError("fork/exec", path, Error(Errc::other, "argument list too long")));

    std::wstring wdir;
    if (!cmd.Dir.empty()) {
        auto d = win::wide(HostPath(cmd.Dir));
        if (!d) return fail(PathError("chdir", HostPath(cmd.Dir), d.error()));
        wdir = *d;
    }

    std::wstring envBlock;
    if (cmd.Env) {
        for (auto& e : HostEnv(*cmd.Env)) {
            auto w = win::wide(e);
            if (!w) return fail(PathError("fork/exec", path, w.error()));
            envBlock += *w;
            envBlock += L'\0';
        }
        if (envBlock.empty()) envBlock += L'\0';
        envBlock += L'\0';
    }

    std::lock_guard lk(startMu);
    // The child's ends (inheritable duplicates, closed after the start), the feeds of shell
    // readers and the pipes to shell writers, one per writer (2>&1 shares one).
    std::vector<Handle> childEnds;
    std::vector<std::shared_ptr<Feed>> feeds;
    struct outPipe {
        std::shared_ptr<Writer> w;
        HANDLE child;
        Handle ours;
    };
    std::vector<outPipe> outs;
    auto hold = [&](HANDLE h) {
        childEnds.emplace_back(h);
        return h;
    };
    auto dupInheritable = [&](HANDLE h) -> Result<HANDLE> {
        HANDLE d;
        if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return fail(PathError("DuplicateHandle", "", lastSysError()));
        return hold(d);
    };
    auto nul = [&](DWORD access) -> Result<HANDLE> {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(PathError("open", "NUL", lastSysError()));
        return hold(h);
    };
    auto pipe = [](Handle& r, Handle& w) -> Status {
        HANDLE a, b;
        if (!CreatePipe(&a, &b, nullptr, 0)) return fail(PathError("pipe", "", lastSysError()));
        r = Handle(a);
        w = Handle(b);
        return {};
    };
    // An absent stream is no handle: the program finds that descriptor closed. One feed per
    // distinct reader: two copiers of one stream (0<&3 beside 3) would split its data between
    // handles of which the program may read only one.
    std::vector<std::pair<const Reader*, HANDLE>> fedReaders;
    auto reader = [&](const std::shared_ptr<Reader>& r) -> Result<HANDLE> {
        if (!r) return HANDLE(nullptr);
        if (isNull(r)) return nul(GENERIC_READ);
        if (HANDLE h = nativeOf(r)) return dupInheritable(h);
        for (auto& [fed, h] : fedReaders)
            if (fed == r.get()) return h;
        auto feed = std::make_shared<Feed>(r);
        if (auto st = pipe(feed->in, feed->out); !st) return fail(st.error());
        feeds.push_back(feed);
        auto h = dupInheritable(feed->in.h);
        if (h) fedReaders.emplace_back(r.get(), *h);
        return h;
    };
    auto writer = [&](const std::shared_ptr<Writer>& w) -> Result<HANDLE> {
        if (!w) return HANDLE(nullptr);
        if (isNull(w)) return nul(GENERIC_WRITE);
        if (HANDLE h = nativeOf(w)) return dupInheritable(h);
        for (auto& o : outs)
            if (o.w == w) return o.child;
        Handle ours, theirs;
        if (auto st = pipe(ours, theirs); !st) return fail(st.error());
        auto c = dupInheritable(theirs.h);
        if (!c) return fail(c.error());
        outs.push_back(outPipe{w, *c, std::move(ours)});
        return *c;
    };

    HANDLE std3[3];
    auto in = reader(cmd.Stdin);
    if (!in) return fail(in.error());
    std3[0] = *in;
    std::shared_ptr<Writer> outW[2] = {cmd.Stdout, cmd.Stderr};
    for (int i = 1; i <= 2; ++i) {
        auto h = writer(outW[i - 1]);
        if (!h) return fail(h.error());
        std3[i] = *h;
    }
    // The descriptors above 2 go in the C runtime's block, which C programs read at start.
    std::vector<CrtFd> crtFds;
    for (const CmdFd& d : cmd.Fds) {
        if (d.Fd < 3 || (!crtFds.empty() && d.Fd <= crtFds.back().Fd))
            return fail(PathError("fork/exec", path, Error(Errc::invalid, "bad descriptor")));
        // A file open both ways is one handle; a shell stream is read or written.
        Result<HANDLE> h = fail(Errc::invalid, "no stream");
        if (HANDLE n = nativeOf(d.W))
            h = dupInheritable(n);
        else if (HANDLE rn = nativeOf(d.R))
            h = dupInheritable(rn);
        else if (d.W)
            h = writer(d.W);
        else if (d.R)
            h = reader(d.R);
        else
            continue;
        if (!h) return fail(h.error());
        unsigned char flags = crtOpen;
        DWORD type = GetFileType(*h);
        if (type == FILE_TYPE_PIPE) flags |= crtPipe;
        if (type == FILE_TYPE_CHAR) flags |= crtDevice;
        crtFds.push_back(
            CrtFd{d.Fd, flags, static_cast<long long>(reinterpret_cast<intptr_t>(*h))});
    }
    std::string crtBlock;
    if (!crtFds.empty()) {
        auto b = EncodeCrtFds(crtFds);
        if (!b) return fail(PathError("fork/exec", path, b.error()));
        crtBlock = std::move(*b);
    }
    std::vector<HANDLE> list;
    for (auto& c : childEnds)
        if (std::find(list.begin(), list.end(), c.h) == list.end()) list.push_back(c.h);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attrBuf(size, '\0');
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
        return fail(PathError("fork/exec", path, lastSysError()));
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } guard{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                   list.size() * sizeof(HANDLE), nullptr, nullptr))
        return fail(PathError("fork/exec", path, lastSysError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std3[0];
    si.StartupInfo.hStdOutput = std3[1];
    si.StartupInfo.hStdError = std3[2];
    if (cmd.Foreground) giveConsole();
    if (!crtBlock.empty()) {
        si.StartupInfo.cbReserved2 = WORD(crtBlock.size());
        si.StartupInfo.lpReserved2 = reinterpret_cast<LPBYTE>(crtBlock.data());
    }
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    std::wstring mutableLine = *wline;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    // A group of its own is how a program starts with the console's Ctrl+C disabled.
    const bool ignoresInterrupt = cmd.Ignore & signalBit(signalInterrupt);
    if (ignoresInterrupt) flags |= CREATE_NEW_PROCESS_GROUP;
    if (!CreateProcessW(app.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, flags,
                        cmd.Env ? envBlock.data() : nullptr, wdir.empty() ? nullptr : wdir.c_str(),
                        &si.StartupInfo, &pi))
        return fail(PathError("fork/exec", path, startError(GetLastError(), cmd.Path)));
    CloseHandle(pi.hThread);
    Handle proc(pi.hProcess);
    childEnds.clear();

    auto errs = std::make_shared<CopyErrors>();
    std::vector<std::thread> copiers;
    // Detached: the process record ends them (endFeed) once the program has ended.
    for (auto& f : feeds) std::thread(copyIn, f).detach();
    for (auto& o : outs) copiers.emplace_back(copyOut, std::move(o.ours), o.w, errs);
    return std::shared_ptr<Process>(std::make_shared<WinProcess>(
        std::move(proc), std::move(copiers), errs, std::move(feeds), ignoresInterrupt));
}

namespace {

bool executable(const std::string& p) {
    auto fi = OSFiles().Stat(p);
    return fi && !fi->IsDir();
}

std::string pathext() {
    DWORD n = GetEnvironmentVariableW(L"PATHEXT", nullptr, 0);
    if (n == 0) return "";
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(L"PATHEXT", buf.data(), n);
    if (got == 0 || got >= n) return "";
    buf.resize(got);
    return win::narrow(buf);
}

} // namespace

bool NotAProgram(const Error& startFailure) {
    const Error& root = startFailure.root();
    return root.message() == "not a program Windows can run" && notImage(DWORD(root.status));
}

Result<std::string> OSProcesses::LookPath(const std::string& name,
                                          const std::vector<std::string>& dirs) {
    return lookPathIn(name, dirs, pathExtensions(pathext()), executable);
}

Result<std::string> OSProcesses::LookPathExt(const std::string& name,
                                             const std::vector<std::string>& dirs,
                                             const std::string* ext) {
    return lookPathIn(name, dirs, pathExtensions(ext ? *ext : ""), executable);
}

// A background job stays in the shell, which waits for it before it exits: a child attached to
// the console would take every Ctrl+C meant for the foreground.
Result<std::shared_ptr<Process>> OSProcesses::StartStage(std::string, Cmd&) {
    return fail(Errc::unsupported, "no stage child on this platform");
}

void OSProcesses::TakeTerminal() {
    takeConsole();
}

bool ControlTerminal() {
    std::lock_guard lk(jobConsole.mu);
    JobConsole& c = jobConsole;
    if (c.in.valid()) return true;
    auto open = [](const wchar_t* name) {
        return Handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    };
    Handle in = open(L"CONIN$"), out = open(L"CONOUT$");
    if (!in.valid() || !out.valid() || !GetConsoleMode(in.h, &c.inMode) ||
        !GetConsoleMode(out.h, &c.outMode))
        return false;
    c.codePage = GetConsoleOutputCP();
    c.out = std::move(out);
    c.in = std::move(in);
    return true;
}

Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> OSProcesses::Pipe() {
    HANDLE r, w;
    // A buffer of the in-memory pipe's size: the default holds only a few kilobytes.
    if (!CreatePipe(&r, &w, nullptr, 65536)) return fail(PathError("pipe", "", lastSysError()));
    auto handle = [](HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); };
    return std::pair<std::shared_ptr<File>, std::shared_ptr<File>>{
        std::make_shared<OSFile>(handle(r), "|0", true),
        std::make_shared<OSFile>(handle(w), "|1", true)};
}

} // namespace fendral
