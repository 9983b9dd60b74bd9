#include "libfendral/osprocs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "libfendral/osfiles.hpp"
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

class WinProcess : public Process, public AbnormalEnd {
  public:
    WinProcess(Handle h, std::vector<std::thread> copiers, std::shared_ptr<CopyErrors> errs,
               std::shared_ptr<Feed> feed)
        : h_(std::move(h)), copiers_(std::move(copiers)), errs_(std::move(errs)),
          feed_(std::move(feed)) {}
    ~WinProcess() override {
        for (auto& t : copiers_)
            if (t.joinable()) t.detach();
        if (feed_) (void)feed_->src.Stop();
    }

    // The handle is kept until this record goes, so the process id is never reused under it.
    // An interrupt ends the program with the code that Ctrl+C's own end gives it, so that its
    // status (130) is the same whichever of the two reaches it first.
    Status Interrupt() override { return terminate(ctrlCExitCode); }
    Status Kill() override { return terminate(1); }
    std::int64_t Id() const override { return static_cast<std::int64_t>(GetProcessId(h_.h)); }

    Result<int> Wait() override {
        std::lock_guard lk(waitMu_);
        if (WaitForSingleObject(h_.h, INFINITE) == WAIT_FAILED) return fail(lastSysError());
        DWORD code = 0;
        long long full = GetExitCodeProcess(h_.h, &code) ? static_cast<long long>(code) : -1;
        if (feed_) {
            endFeed(*feed_);
            feed_.reset();
        }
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

  private:
    Status terminate(UINT code) {
        if (!TerminateProcess(h_.h, code)) return fail(lastSysError());
        return {};
    }

    Handle h_;
    std::mutex waitMu_;
    DWORD code_ = 0; // the exit code, once waited for
    std::vector<std::thread> copiers_;
    std::shared_ptr<CopyErrors> errs_;
    std::shared_ptr<Feed> feed_;
};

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
        line = windowsCommandLine(words);
    }
    auto wline = win::wide(line);
    if (!wline) return fail(PathError("fork/exec", path, wline.error()));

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

    // The child's ends (inheritable duplicates, closed after the start) and our pipe ends.
    Handle childEnd[3], ourEnd[3];
    auto dupInheritable = [](HANDLE h, Handle& out) -> Status {
        HANDLE d;
        if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return fail(PathError("DuplicateHandle", "", lastSysError()));
        out = Handle(d);
        return {};
    };
    auto nul = [&](DWORD access, Handle& out) -> Status {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        out = Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr));
        if (!out.valid()) return fail(PathError("open", "NUL", lastSysError()));
        return {};
    };
    auto pipe = [](Handle& r, Handle& w) -> Status {
        HANDLE a, b;
        if (!CreatePipe(&a, &b, nullptr, 0)) return fail(PathError("pipe", "", lastSysError()));
        r = Handle(a);
        w = Handle(b);
        return {};
    };

    std::lock_guard lk(startMu);
    std::shared_ptr<Feed> feed;
    if (!cmd.Stdin) {
        if (auto r = nul(GENERIC_READ, childEnd[0]); !r) return fail(r.error());
    } else if (HANDLE h = nativeOf(cmd.Stdin)) {
        if (auto r = dupInheritable(h, childEnd[0]); !r) return fail(r.error());
    } else {
        feed = std::make_shared<Feed>(cmd.Stdin);
        if (auto r = pipe(feed->in, ourEnd[0]); !r) return fail(r.error());
        if (auto r = dupInheritable(feed->in.h, childEnd[0]); !r) return fail(r.error());
    }
    bool shared = cmd.Stdout && cmd.Stdout == cmd.Stderr && !nativeOf(cmd.Stdout);
    std::shared_ptr<Writer> outs[2] = {cmd.Stdout, cmd.Stderr};
    for (int i = 1; i <= 2; ++i) {
        auto& w = outs[i - 1];
        if (i == 2 && shared) continue;
        if (!w) {
            if (auto r = nul(GENERIC_WRITE, childEnd[i]); !r) return fail(r.error());
        } else if (HANDLE h = nativeOf(w)) {
            if (auto r = dupInheritable(h, childEnd[i]); !r) return fail(r.error());
        } else {
            Handle wr;
            if (auto r = pipe(ourEnd[i], wr); !r) return fail(r.error());
            if (auto r = dupInheritable(wr.h, childEnd[i]); !r) return fail(r.error());
        }
    }
    HANDLE std3[3] = {childEnd[0].h, childEnd[1].h, shared ? childEnd[1].h : childEnd[2].h};
    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE h : std3) {
        bool seen = false;
        for (DWORD k = 0; k < count; ++k) seen |= list[k] == h;
        if (!seen) list[count++] = h;
    }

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
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                   count * sizeof(HANDLE), nullptr, nullptr))
        return fail(PathError("fork/exec", path, lastSysError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std3[0];
    si.StartupInfo.hStdOutput = std3[1];
    si.StartupInfo.hStdError = std3[2];
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    std::wstring mutableLine = *wline;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessW(app.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, flags,
                        cmd.Env ? envBlock.data() : nullptr, wdir.empty() ? nullptr : wdir.c_str(),
                        &si.StartupInfo, &pi))
        return fail(PathError("fork/exec", path, startError(GetLastError(), cmd.Path)));
    CloseHandle(pi.hThread);
    Handle proc(pi.hProcess);
    for (auto& c : childEnd) c.reset();

    auto errs = std::make_shared<CopyErrors>();
    std::vector<std::thread> copiers;
    if (feed) {
        feed->out = std::move(ourEnd[0]);
        // Detached: the process record ends it (endFeed) once the program has ended.
        std::thread(copyIn, feed).detach();
    }
    for (int i = 1; i <= 2; ++i)
        if (ourEnd[i].valid())
            copiers.emplace_back(copyOut, std::move(ourEnd[i]), outs[i - 1], errs);
    return std::shared_ptr<Process>(
        std::make_shared<WinProcess>(std::move(proc), std::move(copiers), errs, std::move(feed)));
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

void OSProcesses::TakeTerminal() {}

bool ControlTerminal() {
    return false;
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
