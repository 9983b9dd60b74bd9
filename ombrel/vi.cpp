/*
 * Runs the vi and view commands by joining a Quillo editor to a host terminal, the host's files
 * and this shell. biVi parses the words, answers a bare -r with a listing, opens the terminal and
 * passes it to runEditor, which loads the first name, applies the start-up commands and loops
 * until the editor ends. Commands typed in the editor come back through viShell. Its console()
 * path gives them a shell copy with its own run state and the editor's streams, and the returned
 * finishing step must be called once the command ends. RunAtTerminal instead keeps the shell's own
 * descriptors and run state.
 */
#include "ombrel/vi.hpp"

#include <stop_token>
#include <thread>

#include "Quillo/console.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/diag.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/interactive.hpp"
#include "ombrel/lineedit.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

namespace {

// Forwards writes to the editor's writer until it is cut off; then writes fail as on a closed
// descriptor.
class cutWriter : public fendral::Writer {
  public:
    explicit cutWriter(std::shared_ptr<fendral::Writer> w) : w_(std::move(w)) {}
    Result<size_t> Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        if (!w_) return std::unexpected(errBadFd());
        // The write happens under the lock, so cut() waits for one in progress and nothing reaches
        // the editor's writer after cut() returns.
        return w_->Write(data);
    }
    void cut() {
        std::lock_guard lock(mu_);
        // Dropping the reference also lets the editor's writer be freed while a background job
        // still holds this object.
        w_ = nullptr;
    }

  private:
    std::mutex mu_;
    std::shared_ptr<fendral::Writer> w_;
};

} // namespace

// ---- Files ----

std::string viFiles::full(std::string_view name) const {
    if (!name.empty() && name[0] == '/') return cleanPath(name);
    // With dir "/home/u", "./x/../a.txt" is joined to "/home/u/./x/../a.txt" and cleaned to
    // "/home/u/a.txt".
    return cleanPath(dir + "/" + std::string(name));
}

std::uint32_t viFiles::umask() const {
    std::lock_guard lock(mu);
    return sh.umask;
}

std::string viFiles::recoveryDir() const {
    std::string home;
    {
        // HOME is copied out inside this block so that the lock is released before the file
        // service is used.
        std::lock_guard lock(mu);
        if (const std::string* h = sh.VarRef("HOME")) home = *h;
    }
    return full(fendral::RecoveryDirFor(*sh.host.files, home));
}

std::string viFiles::recoveryName(std::string_view name) const {
    // When no key can be had for the name, its absolute path is used in its place.
    auto key = copyKey(name);
    return copies()->name(key ? *key : full(name));
}

std::vector<std::string> viFiles::recoveryFiles() const {
    return copies()->List();
}

// ---- Shell ----

Result<size_t> interruptReader::Read(std::span<char> buf) {
    // A console without an input stream reads as one that has ended.
    if (!r) return std::unexpected(fendral::eofError());
    auto n = r->Read(buf);
    if (!n && quillo::isInterrupt(n.error())) return std::unexpected(errInterrupted());
    return n;
}

std::pair<std::unique_ptr<ombrel::Shell>, std::function<void()>>
viShell::console(quillo::ShellIO io) {
    std::unique_ptr<ombrel::Shell> copy = sh.copyShell();
    // A fresh run state keeps Ctrl+C in the editor's console from marking the outer shell as
    // interrupted.
    copy->run = std::make_shared<runState>();
    copy->term = nullptr;
    copy->programsApart = true;
    copy->fds[0] = std::make_shared<fdesc>(
        fdesc{std::make_shared<interruptReader>(io.Stdin), nullptr, nullptr});
    auto out = std::make_shared<cutWriter>(io.Stdout);
    auto locked = std::make_shared<lockedWriter>(out);
    // Descriptors 1 and 2 share this one entry, so output and errors form a single stream in the
    // order written.
    auto d = std::make_shared<fdesc>(fdesc{nullptr, locked, nullptr});
    copy->fds[1] = d;
    copy->fds[2] = d;
    std::shared_ptr<std::jthread> watcher;
    if (io.Interrupt) {
        // The watcher holds a plain pointer, so it must have ended before the copy is destroyed;
        // joining it in the finishing step ensures that.
        ombrel::Shell* target = copy.get();
        watcher =
            std::make_shared<std::jthread>([sig = io.Interrupt, target](std::stop_token stop) {
                if (sig->Wait(stop)) target->Interrupt();
            });
    }
    // The thread is held by shared_ptr because std::function needs a copyable callable and a
    // jthread can only be moved. With a watcher, call this once: joining a second time throws.
    auto done = [watcher, out] {
        if (watcher) {
            watcher->request_stop();
            watcher->join();
        }
        out->cut();
    };
    return {std::move(copy), std::move(done)};
}

Status viShell::Run(const std::string& command, quillo::ShellIO io) {
    auto [copy, done] = console(io);
    auto r = ombrel::Run(*copy, command);
    done();
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return {};
    // A non-zero status becomes an error for the editor: "exit 3" gives "exit status 3".
    return fendral::fail(Errc::other, "exit status " + std::to_string(*r));
}

Status viShell::Interactive(quillo::ShellIO io) {
    auto [copy, done] = console(io);
    copy->Interactive = true;
    std::shared_ptr<fendral::Reader> in = copy->fds[0]->r;
    // Prompts go through the copy's descriptor 2, so they fall in order with command output and
    // are cut off with it.
    std::shared_ptr<fendral::Writer> prompts = copy->fds[2]->w;
    plainSource src(in, prompts);
    (void)runPrompt(*copy, src);
    done();
    return {};
}

bool viShell::HasTerminal() {
    if (sh.term) return true;
    // Without a key terminal (ombrel -c, a script) the shell's own streams may still be the
    // terminal: a program started on them has it, as at the prompt.
    for (int fd : {0, 1, 2}) {
        auto it = sh.fds.find(fd);
        // All three descriptors must be present and be terminals; one that is closed or redirected
        // to a file makes the answer false.
        if (it == sh.fds.end() || !it->second) return false;
        long long h = fd == 0 ? fendral::nativeHandleOf(it->second->r.get())
                              : fendral::nativeHandleOf(it->second->w.get());
        if (!fendral::HandleIsTerminal(h)) return false;
    }
    return true;
}

void viShell::RunAtTerminal(const std::string& command, const std::vector<std::string>& header,
                            std::string_view footer) {
    std::unique_ptr<ombrel::Shell> copy = sh.copyShell();
    std::shared_ptr<fendral::Writer> say = sh.stderr_();
    for (const std::string& h : header) (void)say->Write(h + "\n");
    // Ctrl+C at the terminal interrupts the shell itself (the copy shares its run state): it
    // ends the command, not the editor.
    bool interrupted = sh.run->interrupted.load();
    auto r = ombrel::Run(*copy, command);
    // Only an interrupt that arrived during the command is cleared; one already pending before it
    // stays set.
    if (!interrupted) sh.run->interrupted.store(false);
    // The leading newline ends a last output line that had none. Status 2 with footer "F" gives
    // "\nshell returned: exit status 2\nF\n".
    std::string tail = "\n";
    if (!r)
        tail += "shell returned: " + r.error().text() + "\n";
    else if (*r != 0)
        tail += "shell returned: exit status " + std::to_string(*r) + "\n";
    // The cursor goes below the footer: the next command's header starts a line of its own.
    tail += footer;
    tail += "\n";
    (void)say->Write(tail);
}

// ---- The command ----

namespace {
int runEditor(Shell& sh, const std::string& cmd, fendral::screen::Terminal& term, viFiles& files,
              const std::vector<std::string>& names, const std::vector<std::string>& commands,
              bool recover, bool readOnly);
} // namespace

int biVi(Shell& sh, const argList& args) {
    const std::string& cmd = args[0];
    bool readOnly = cmd == "view";
    bool recover = false;
    std::vector<std::string> commands, names;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Options are matched as whole words, so "-Rr" is reported as invalid option 'Rr' rather
        // than split into two.
        if (w == "-R") {
            readOnly = true;
        } else if (w == "-r") {
            recover = true;
        } else if (w == "-c" && i + 1 < args.size()) {
            commands.push_back(args[++i]);
        } else if (w[0] == '+') {
            // "+2" runs the command "2", and a bare "+" runs "$", which goes to the last line. An
            // empty argument fails this test and the later ones, and ends up as a name.
            commands.push_back(w.size() == 1 ? "$" : w.substr(1));
        } else if (w == "--") {
            names.insert(names.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else if (w[0] == '-' && w.size() > 1) {
            // A "-c" with no word after it also lands here, while a lone "-" is taken as a file
            // name.
            utilError(sh, cmd, "invalid option -- '%s'", w.substr(1));
            return 1;
        } else {
            names.push_back(w);
        }
    }

    viFiles files(sh, sh.dir);
    // This comes before the terminal is asked for, so the listing works where there is none. An
    // empty list still gives status 0.
    if (recover && names.empty()) {
        std::string list;
        for (const std::string& p : files.recoveryFiles()) list += p + "\n";
        if (!list.empty()) (void)sh.stdout_()->Write(list);
        return 0;
    }

    if (!sh.host.Screen) {
        utilError(sh, cmd, "%s", fendral::errNoTerminal().text());
        return 1;
    }
    auto term = sh.host.Screen();
    if (!term) {
        utilError(sh, cmd, "%s", term.error().text());
        return 1;
    }
    // Running out of memory ends the editor at worst, never the shell.
    try {
        return runEditor(sh, cmd, **term, files, names, commands, recover, readOnly);
    } catch (const std::bad_alloc&) {
        (void)(*term)->Close();
        // The terminal is closed before this report because the exception may have skipped
        // runEditor's own close.
        utilError(sh, cmd, "%s", "out of memory");
        return 1;
    }
}

namespace {
int runEditor(Shell& sh, const std::string& cmd, fendral::screen::Terminal& term, viFiles& files,
              const std::vector<std::string>& names, const std::vector<std::string>& commands,
              bool recover, bool readOnly) {
    // Declared before the editor, which keeps a pointer to it, so that it is destroyed after the
    // editor.
    viShell shell(sh);
    std::unique_ptr<quillo::Editor> ed = quillo::New(term, files, &shell);
    if (!names.empty()) {
        // Recovery without a name never gets here, since biVi has already answered it with the
        // listing.
        Status s = recover ? ed->Recover(names[0]) : ed->Open(names[0]);
        if (!s) {
            (void)term.Close();
            utilError(sh, cmd, "%s", s.error().text());
            return 1;
        }
    }
    // Set before the start-up commands, so that they too run under it.
    if (readOnly) (void)ed->Ex("set readonly");
    if (names.size() > 1)
        ed->Message(
            formatf("%d files given: Quillo edits only the first, %s", names.size(), names[0]));
    for (const std::string& c : commands)
        if (!ed->Ex(c)) break;
    Status run = ed->Run();
    // The screen closes before the editor goes: a key pump may still wait on it.
    (void)term.Close();
    // The end of the terminal's input counts as a normal exit; other errors are reported below.
    if (run || run.error().is(Errc::eof)) return 0;
    utilError(sh, cmd, "%s", run.error().text());
    // Only when the forced copy really holds the changes: an unnamed buffer gets no copy, and a
    // blocked or failed save leaves none of this text.
    if (ed->Modified() && !ed->file.name.empty() && ed->recoveryCurrent())
        utilError(sh, cmd, "the changes not written are kept: %s -r recovers them", cmd);
    return 1;
}
} // namespace

} // namespace ombrel
