// The program entry: builds the host record, reads the shell's own options, creates the shell
// and runs a command text, a script file or standard input.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ombrel/args.hpp"
#include "cmd/ombrel/interrupts.hpp"
#include "libfendral/buildinfo/buildinfo.hpp"
#include "libfendral/filesave.hpp"
#include "libfendral/host.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/osprocs.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/term/keys.hpp"
#include "libfendral/term/termscreen.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/interactive.hpp"
#include "ombrel/pipejob.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/stage.hpp"
#include "ombrel/utils/table.hpp"

namespace {

const std::string versionText = "0.1.0.1888";
const std::string programName = "ombrel";

const char usageText[] = "usage: ombrel [-aCefnuvx] [-o option] -c command [name [arg...]]\n"
                         "       ombrel [-aCefnuvx] [-o option] script [arg...]\n"
                         "       ombrel [-aCefnuvx] [-o option] [-i] [-s] [arg...]\n"
                         "\n"
                         "  -c command  run command, then exit; name is $0, the args $1...\n"
                         "  -i          interactive, even when standard input is not a terminal\n"
                         "  -s          read the commands from standard input (args are $1...)\n"
                         "  -a -C -e -f -n -u -v -x, -o option: as set's\n"
                         "  --version   say the version, the commit and the build time, and stop\n"
                         "  --verbose-version  the same, and our libraries in this build\n"
                         "\n"
                         "With no script and no -c, the commands come from standard input: at a\n"
                         "terminal, a prompt with line editing, history and Tab completion. help\n"
                         "lists the built-in commands, help NAME gives one's options.\n";

struct streams {
    std::shared_ptr<fendral::OSFile> in, out, err;
};

streams stdStreams() {
    auto s = fendral::StdStreams();
    return {s[0], s[1], s[2]};
}

void say(const std::shared_ptr<fendral::OSFile>& w, std::string_view text) {
    (void)w->Write(text);
}

fendral::Host hostRecord(const streams& std) {
    fendral::Host h;
    h.files = std::make_shared<fendral::OSFiles>();
    h.processes = std::make_shared<fendral::OSProcesses>();
    // A standard descriptor closed at start stays closed for the shell and its programs.
    if (fendral::StartedClosed(0))
        h.Stdin = std::make_shared<ombrel::closedReader>();
    else
        h.Stdin = std.in;
    for (int fd : {1, 2}) {
        std::shared_ptr<fendral::Writer> w = fd == 1 ? std.out : std.err;
        if (fendral::StartedClosed(fd)) w = std::make_shared<ombrel::closedWriter>();
        (fd == 1 ? h.Stdout : h.Stderr) = std::move(w);
    }
    h.Inherited = fendral::InheritedStreams();
    h.Env = fendral::ShellEnv(fendral::ProcessEnv());
    auto dir = fendral::StartDir();
    h.Dir = dir ? fendral::ShellPath(*dir) : std::string();
    h.Screen = fendral::term::Open;
    if (auto self = fendral::ProgramFile()) h.Self = fendral::ShellPath(*self);
    return h;
}

// Runs one pipeline stage from its state file. The file is removed only once it is known to hold
// a JSON object (a stage record, good or bad), so a script named by mistake is never deleted; the
// read is capped so that a huge file cannot exhaust memory.
int runStage(const std::string& path, fendral::Host host, const streams& std) {
    auto data = fendral::ReadNativeFile(path, ombrel::maxStageBytes + 1);
    if (!data) {
        say(std.err, "ombrel: pipeline part: " + data.error().text() + "\n");
        return 2;
    }
    const std::string notRecord = "ombrel: pipeline part: " + path + ": not a stage record\n";
    if (data->size() > ombrel::maxStageBytes) {
        // Too large to check whole: one that opens as an object is taken as an oversized record.
        size_t first = data->find_first_not_of(" \t\r\n");
        if (first == std::string::npos || (*data)[first] != '{') {
            say(std.err, notRecord);
            return 2;
        }
        (void)fendral::RemoveNativeFile(path);
        say(std.err, ombrel::errBadStage().text() + ": more than " +
                         std::to_string(ombrel::maxStageBytes) + " bytes\n");
        return 2;
    }
    bool object = false;
    auto rec = ombrel::parseStage(*data, &object);
    if (!object) {
        say(std.err, notRecord);
        return 2;
    }
    (void)fendral::RemoveNativeFile(path);
    host.Screen = nullptr; // a stage child cannot open a full-screen terminal
    return ombrel::RunStage(std::move(rec), std::move(host));
}

// The script operand as the shell takes any path: a Windows form is turned into a slash path,
// a leading "~" is the shell's HOME, and a relative path starts at the shell's folder.
std::string scriptPath(const ombrel::Shell& sh, const std::string& operand) {
    std::string p = fendral::ShellPath(operand);
    if (p == "~" || p.starts_with("~/"))
        if (const std::string* home = sh.VarRef("HOME")) p = *home + p.substr(1);
    return sh.resolve(p);
}

// A script or command text that the interrupt ended ends the process as the interrupt ends a
// program, so that a shell or make waiting for it stops too rather than going on.
bool endedByInterrupt = false;

// The line editor's key terminal while the interactive loop runs, for the interrupt watcher.
std::mutex keysMu;
std::shared_ptr<fendral::term::Keys> keysNow;

struct optLetter {
    char letter;
    bool on;
};

int run(const std::vector<std::string>& args) {
    streams std = stdStreams();
    fendral::Host host = hostRecord(std);
    if (args.size() == 2 && args[0] == "--stage") return runStage(args[1], std::move(host), std);

    bool cOpt = false, iOpt = false, sOpt = false;
    std::vector<optLetter> letters;
    std::vector<std::string> longOpts; // the sign, then the name
    size_t k = 0;
    for (; k < args.size(); ++k) {
        const std::string& w = args[k];
        if (w == "--version") {
            say(std.out, fendral::buildinfo::Read(programName, versionText).Line() + "\n");
            return 0;
        }
        if (w == "--verbose-version") {
            say(std.out, fendral::buildinfo::Read(programName, versionText).Verbose());
            return 0;
        }
        if (w == "--help" || w == "-h") {
            say(std.out, usageText);
            return 0;
        }
        if (w == "--") {
            ++k;
            break;
        }
        if (w == "-o" || w == "+o") {
            if (k + 1 >= args.size()) {
                say(std.err, "ombrel: " + w + " needs an option name\n" + usageText);
                return 2;
            }
            longOpts.push_back(w.substr(0, 1) + args[k + 1]);
            ++k;
            continue;
        }
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) break;
        for (size_t j = 1; j < w.size(); ++j) {
            char ch = w[j];
            if (ch == 'c')
                cOpt = true;
            else if (ch == 'i')
                iOpt = true;
            else if (ch == 's')
                sOpt = true;
            else
                letters.push_back({ch, w[0] == '-'});
        }
    }
    std::vector<std::string> operands(args.begin() + static_cast<long>(k), args.end());

    std::string arg0 = programName, command, script;
    std::vector<std::string> params;
    if (cOpt) {
        if (operands.empty()) {
            say(std.err, std::string("ombrel: -c needs a command\n") + usageText);
            return 2;
        }
        command = operands[0];
        if (operands.size() > 1) {
            arg0 = operands[1];
            params.assign(operands.begin() + 2, operands.end());
        }
    } else if (!sOpt && !operands.empty()) {
        script = operands[0];
        arg0 = script;
        params.assign(operands.begin() + 1, operands.end());
    } else {
        params = operands;
    }

    // The shell outlives this function: the process ends without tearing it down, and an
    // interrupt's handler and its watcher may still reach it until then.
    static std::unique_ptr<ombrel::Shell> held;
    held = ombrel::New(arg0, std::move(host));
    auto& sh = held;
    sh->args = params;
    sh->ownsSignals = true;

    for (const optLetter& o : letters) {
        if (!sh->SetOption(o.letter, o.on)) {
            say(std.err, std::string("ombrel: illegal option ") + (o.on ? '-' : '+') + o.letter +
                             "\n" + usageText);
            return 2;
        }
    }
    // Each name reaches set as a word of its own, so no name is ever read as shell text.
    for (const std::string& lo : longOpts) {
        ombrel::specialFunc set = ombrel::specialBuiltins().find("set");
        ombrel::argList words = {"set", lo.substr(0, 1) + "o", lo.substr(1)};
        fendral::Status st = set(*sh, words);
        if (!st || sh->status != 0) return 2;
    }

    // The watcher is only needed to pass an interrupt on to running processes; it starts with
    // the first of them (the flag is set from the notification itself). A notice taken after
    // its interrupt was answered (the prompt or an EXIT trap cleared the flag) reaches no
    // process started since.
    // Reads of the console and the line editor's key reader give way to it as well.
    ombrel::Shell* shp = sh.get();
    sh->run->notified = true;
    fendral::StopConsoleReadsOn(&sh->run->interrupted);
    subscribeInterrupts(&sh->run->interrupted, [shp] {
        if (shp->run->interrupted.load()) shp->run->interruptProcesses();
        shp->run->noticeTaken();
        if (!shp->run->interrupted.load()) return;
        fendral::InterruptConsoleReads();
        std::lock_guard lk(keysMu);
        if (keysNow) keysNow->Interrupt();
    });
    sh->run->watch = startInterruptWatcher;
    watchConsoleInput();

    // A NUL byte cannot reach a program's arguments or environment, so a script holding one is
    // refused rather than run with its words cut short.
    auto runText = [&](std::string text, std::string_view what = {}) {
        if (!what.empty() && text.find('\0') != std::string_view::npos) {
            say(std.err, "ombrel: " + std::string(what) + ": the script holds a NUL byte\n");
            return 2;
        }
        auto r = ombrel::Run(*sh, std::make_shared<const std::string>(std::move(text)));
        int status = r ? *r : sh->status;
        endedByInterrupt = status == 130 && sh->run->interrupted.load();
        return status;
    };
    if (cOpt) return runText(command);
    if (!script.empty()) {
        auto text = fendral::ReadWholeFile(*sh->host.files, scriptPath(*sh, script));
        if (!text) {
            const fendral::Error& e = text.error();
            std::string why = e.paths && e.cause() ? e.cause()->text() : e.text();
            say(std.err, "ombrel: cannot open " + script + ": " + why + "\n");
            return 127;
        }
        return runText(std::move(*text), script);
    }
    if (!iOpt && !fendral::StdinIsCharDevice()) {
        std::string text;
        char buf[65536];
        for (;;) {
            auto n = std.in->Read(buf);
            if (!n) break;
            text.append(buf, *n);
        }
        return runText(std::move(text), "standard input");
    }
    startInterruptWatcher();
    (void)fendral::ControlTerminal();
    auto keys = fendral::term::OpenKeys();
    if (!keys) return ombrel::RunInteractive(*sh, nullptr);
    (*keys)->interruptStands = [shp] { return shp->run->interrupted.load(); };
    {
        std::lock_guard lk(keysMu);
        keysNow = *keys;
    }
    int status = ombrel::RunInteractive(*sh, *keys);
    {
        std::lock_guard lk(keysMu);
        keysNow = nullptr;
    }
    (void)(*keys)->Close();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    fendral::InitProcess();
    ombrel::UseUtilities(ombrel::utilityRecords());
    std::vector<std::string> args = processArgs(argc, argv);
    // Deep recursion in scripts needs more stack than the main thread may have. The process ends
    // on that thread: tasks that still run (background jobs, watchers) must not meet destroyed
    // statics, and tearing the big stack down would only cost time.
    ombrel::runOnInterpreterStack([&] {
        int status = run(args);
        // Jobs that run inside this process end with it: they finish first.
        ombrel::finishInShellJobs();
        std::fflush(nullptr);
        if (endedByInterrupt) fendral::ExitByInterrupt();
        fendral::ExitNow(status);
    });
    return 2; // not reached
}
