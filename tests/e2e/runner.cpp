// End-to-end test runner: runs the cases of one or more table files through the built shell.
//
//   ombrel_e2e --shell PATH [--helper PATH] [--wrap PROG] [--dash] [--filter TEXT] TABLE...
//
// A table file is plain text. Lines before the first case are comments. A case begins with
//   === name
// and holds sections, each introduced by a line "--- section [flag]"; the lines up to the next
// section or case are its text. Every line ends with a newline, except the last one with the flag
// "noeol"; blank lines at the end of a section are not part of it.
//   --- script        the shell text, written to the file "script" in the case's folder
//   --- args          the shell's arguments, one per line; without it: "script" when there is a
//                     script, else no arguments (so the script comes from standard input)
//   --- stdin         standard input (default: empty)
//   --- stdout        expected standard output (default: must be empty)
//   --- stderr        expected standard error (default: not checked)
//   --- status N [signal]  expected exit status (default 0); with signal, the shell must end by
//                     the signal N - 128 itself, not exit with N
//   --- file NAME     a file created in the case's folder before the run
//   --- exec NAME     the same, made executable
//   --- env           extra environment entries, NAME=VALUE per line
//   --- interrupt MS [group] [NAME]  sends SIGINT to the shell MS milliseconds after it started;
//                     with group, to its whole process group, as Ctrl+C at a terminal does; with
//                     NAME, MS milliseconds after the file NAME appeared in the case's folder (so
//                     that a slow start cannot make the signal come before the work). A shell
//                     that has not ended 60 seconds after the interrupt is killed and fails
//   --- lines NAME N  a file of N lines created before the run: the numbers 1 to N in a
//                     scrambled order, each padded to 12 digits
//   --- posix         marks a case whose behaviour POSIX defines: --dash checks it against dash
//   --- after         files checked after the run, one per line: NAME must exist, !NAME must not
// Each case runs in a fresh temporary folder (its working directory; made under $TMPDIR, else
// /tmp), in a new session without a controlling terminal and with no descriptor open but its
// standard input, output and error, with the environment
// PATH=/usr/bin:/bin, HOME=<folder>, HELPER=<the test helper>, plus its env entries (under
// --wrap the runner's own environment is passed on as well, HOME included). In args, stdout and
// stderr the text @DIR@ stands for the case's folder, @HELPER@ for the helper's path and @SHELL@
// for the shell's.
// --wrap runs the shell under another program (wine); a case whose wrapper dies of a SIGKILL the
// runner did not send runs up to twice more (see below). --dash runs only the posix cases, with
// dash (or the --shell given) as the shell, and checks stdout, status and the after list; CTest
// runs it for every table that has posix cases, so that a case whose behaviour POSIX leaves open
// cannot pass for one that it defines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct FileSpec {
    std::string name;
    std::string text;
    bool exec = false;
};

struct Case {
    std::string name;
    int line = 0;
    bool hasScript = false;
    std::string script;
    bool hasArgs = false;
    std::vector<std::string> args;
    std::string stdinText;
    std::string stdoutText;
    bool checkStderr = false;
    std::string stderrText;
    int status = 0;
    bool bySignal = false; // the status must come from the end by a signal
    std::vector<FileSpec> files;
    std::vector<std::string> env;
    std::vector<std::string> after;
    bool posix = false;
    int interruptMs = -1;
    bool interruptGroup = false;
    std::string interruptAfter; // a file whose appearance starts the interrupt's clock
    std::vector<std::pair<std::string, long>> lineFiles;
};

bool parseTable(const std::string& path, std::vector<Case>& cases, std::string& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot read " + path;
        return false;
    }
    std::string line;
    int lineno = 0;
    Case* cur = nullptr;
    std::string* text = nullptr;              // the text section being filled
    std::vector<std::string>* list = nullptr; // or the list section (args, env)
    bool noeol = false;
    auto endSection = [&] {
        // Blank lines that end a section only separate it from the next one.
        while (text && text->size() >= 2 && text->ends_with("\n\n")) text->pop_back();
        if (text && *text == "\n") text->clear();
        if (text && noeol && !text->empty() && text->back() == '\n') text->pop_back();
        text = nullptr;
        list = nullptr;
        noeol = false;
    };
    while (std::getline(in, line)) {
        lineno++;
        if (line.rfind("=== ", 0) == 0) {
            endSection();
            cases.push_back(Case{});
            cur = &cases.back();
            cur->name = line.substr(4);
            cur->line = lineno;
            continue;
        }
        if (!cur) continue;
        if (line.rfind("--- ", 0) == 0) {
            endSection();
            std::istringstream hs(line.substr(4));
            std::string sec, arg, flagWord;
            hs >> sec >> arg >> flagWord;
            auto where = path + ":" + std::to_string(lineno) + ": ";
            auto textSection = [&](std::string& t, const std::string& fl) {
                text = &t;
                if (fl == "noeol")
                    noeol = true;
                else if (!fl.empty()) {
                    err = where + "unknown flag " + fl;
                    return false;
                }
                return true;
            };
            bool ok = true;
            if (sec == "script") {
                cur->hasScript = true;
                ok = textSection(cur->script, arg);
            } else if (sec == "args") {
                cur->hasArgs = true;
                list = &cur->args;
            } else if (sec == "stdin") {
                ok = textSection(cur->stdinText, arg);
            } else if (sec == "stdout") {
                ok = textSection(cur->stdoutText, arg);
            } else if (sec == "stderr") {
                cur->checkStderr = true;
                ok = textSection(cur->stderrText, arg);
            } else if (sec == "status") {
                cur->status = std::atoi(arg.c_str());
                if (flagWord == "signal")
                    cur->bySignal = true;
                else if (!flagWord.empty()) {
                    err = where + "unknown flag " + flagWord;
                    return false;
                }
            } else if (sec == "file" || sec == "exec") {
                cur->files.push_back(FileSpec{arg, "", sec == "exec"});
                ok = textSection(cur->files.back().text, flagWord);
            } else if (sec == "env") {
                list = &cur->env;
            } else if (sec == "after") {
                list = &cur->after;
            } else if (sec == "interrupt") {
                cur->interruptMs = std::atoi(arg.c_str());
                for (std::string w = flagWord; !w.empty(); w.clear(), hs >> w) {
                    if (w == "group")
                        cur->interruptGroup = true;
                    else
                        cur->interruptAfter = w;
                }
            } else if (sec == "lines") {
                cur->lineFiles.emplace_back(arg, std::atol(flagWord.c_str()));
            } else if (sec == "posix") {
                cur->posix = true;
            } else {
                err = where + "unknown section " + sec;
                ok = false;
            }
            if (!ok) return false;
            continue;
        }
        if (text) {
            *text += line;
            *text += '\n';
        } else if (list) {
            list->push_back(line);
        }
    }
    endSection();
    return true;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

struct Outcome {
    std::string out, err;
    int status = -1;
    bool timedOut = false;
    bool signaled = false; // ended by a signal
    bool killed = false;   // ended by a SIGKILL the runner did not send
    long runMs = 0;        // from the start to the end of the shell's output
    long afterInterruptMs = -1;
    std::string failure; // the runner's own failure
};

Outcome runOne(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& dir, const std::string& input, int interruptMs,
               bool interruptGroup, std::string interruptAfter) {
    Outcome o;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) {
        o.failure = std::strerror(errno);
        return o;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Only the three streams: the shell passes every descriptor it inherits on to its programs.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    // A session of its own: the shell has no controlling terminal, so no case depends on
    // whether the runner itself was started from one. SIGPIPE as a user's shell gets it: the
    // runner's own ignoring is not passed on, so a pipeline ends when its reader goes.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSig;
    sigemptyset(&pipeSig);
    sigaddset(&pipeSig, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeSig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int rc = posix_spawnp(&pid, av[0], &fa, &attr, av.data(), ev.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        o.failure = std::string("cannot start ") + av[0] + ": " + std::strerror(rc);
        return o;
    }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    int inFd = in[1];
    if (input.empty()) close(inFd), inFd = -1;
    auto started = std::chrono::steady_clock::now();
    // Only a hang bound: far above any case's run on a loaded two-core machine.
    auto deadline = started + std::chrono::seconds(300);
    auto interruptAt = started + std::chrono::milliseconds(interruptMs);
    bool interruptSent = interruptMs < 0;
    std::chrono::steady_clock::time_point interruptedAt{};
    int openOut = 2;
    while (openOut > 0 || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            o.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (!interruptSent && !interruptAfter.empty()) {
            // The clock starts when the marker file appears; until then, look again soon.
            if (std::filesystem::exists(std::filesystem::path(dir) / interruptAfter)) {
                interruptAt =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(interruptMs);
                interruptAfter.clear();
            } else {
                left = std::min<long long>(left, 10);
            }
        }
        if (!interruptSent && interruptAfter.empty()) {
            auto untilInt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                interruptAt - std::chrono::steady_clock::now())
                                .count();
            if (untilInt <= 0) {
                // The shell leads a session of its own, so its group id is its pid.
                kill(interruptGroup ? -pid : pid, SIGINT);
                interruptSent = true;
                interruptedAt = std::chrono::steady_clock::now();
                // An interrupt must end the run: one that is lost fails soon, not at the bound.
                deadline =
                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(60));
                continue;
            }
            left = std::min<long long>(left, untilInt);
        }
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, input.data() + sent, input.size() - sent);
                if (w > 0) sent += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) sent = input.size();
                if (sent == input.size()) close(inFd), inFd = -1;
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out[0] ? o.out : o.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                close(fds[i].fd);
                (fds[i].fd == out[0] ? out[0] : err[0]) = -1;
                openOut--;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    if (out[0] >= 0) close(out[0]);
    if (err[0] >= 0) close(err[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    auto ended = std::chrono::steady_clock::now();
    auto ms = [](auto d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    o.runMs = ms(ended - started);
    if (interruptedAt != std::chrono::steady_clock::time_point{})
        o.afterInterruptMs = ms(ended - interruptedAt);
    if (WIFEXITED(ws))
        o.status = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        o.status = 128 + WTERMSIG(ws);
    o.signaled = WIFSIGNALED(ws);
    o.killed = !o.timedOut && o.signaled && WTERMSIG(ws) == SIGKILL;
    return o;
}

// Shows a text with its invisible bytes visible, for failure reports.
std::string show(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n\n    ";
        else if (c == '\t')
            out += "\\t";
        else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // A shell that exits before reading all its input must not take the runner with it.
    signal(SIGPIPE, SIG_IGN);
    std::string shell, helper, wrap, filter;
    bool dash = false;
    std::vector<std::string> tables;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--shell")
            shell = next();
        else if (a == "--helper")
            helper = next();
        else if (a == "--wrap")
            wrap = next();
        else if (a == "--filter")
            filter = next();
        else if (a == "--dash")
            dash = true;
        else
            tables.push_back(a);
    }
    if (dash && shell.empty()) shell = "dash";
    if (shell.empty() || tables.empty()) {
        std::fprintf(stderr, "usage: ombrel_e2e --shell PATH [--helper PATH] [--wrap PROG] "
                             "[--dash] [--filter TEXT] TABLE...\n");
        return 2;
    }
    if (!dash && shell.find('/') != std::string::npos)
        shell = std::filesystem::absolute(shell).string();
    if (!helper.empty()) helper = std::filesystem::absolute(helper).string();
    const char* tmpEnv = std::getenv("TMPDIR");
    std::string tmpRoot = tmpEnv && *tmpEnv ? tmpEnv : "/tmp";
    int total = 0, failed = 0;
    for (auto& table : tables) {
        std::vector<Case> cases;
        std::string err;
        if (!parseTable(table, cases, err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
        for (auto& c : cases) {
            if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
            if (dash && !c.posix) continue;
            total++;
            std::string dir;
            auto subst = [&](const std::string& s) {
                return replaceAll(replaceAll(replaceAll(s, "@DIR@", dir), "@HELPER@", helper),
                                  "@SHELL@", shell);
            };
            Outcome o;
            for (int attempt = 0;; attempt++) {
                std::string tmpl = tmpRoot + "/ombrel-e2e-XXXXXX";
                if (!mkdtemp(tmpl.data())) {
                    std::perror("mkdtemp");
                    return 2;
                }
                dir = tmpl;
                if (c.hasScript) std::ofstream(dir + "/script", std::ios::binary) << c.script;
                for (auto& f : c.files) {
                    auto p = std::filesystem::path(dir) / f.name;
                    std::filesystem::create_directories(p.parent_path());
                    std::ofstream(p, std::ios::binary) << f.text;
                    if (f.exec) chmod(p.c_str(), 0755);
                }
                for (auto& [name, n] : c.lineFiles) {
                    std::ofstream f(std::filesystem::path(dir) / name, std::ios::binary);
                    // Multiplying by a number prime to n visits every number below n once.
                    for (long i = 0; i < n; i++) {
                        char b[32];
                        std::snprintf(b, sizeof b, "%012ld\n", (i * 7919 + 13) % n + 1);
                        f << b;
                    }
                }
                std::vector<std::string> av;
                if (!wrap.empty()) av.push_back(wrap);
                av.push_back(shell);
                if (c.hasArgs) {
                    for (auto& a : c.args) av.push_back(subst(a));
                } else if (c.hasScript) {
                    av.push_back("script");
                }
                std::vector<std::string> env;
                if (!wrap.empty())
                    for (char** e = environ; *e; e++) env.push_back(*e);
                env.push_back("PATH=/usr/bin:/bin");
                if (wrap.empty()) env.push_back("HOME=" + dir); // wine keeps its own prefix
                env.push_back("HELPER=" + helper);
                for (auto& e : c.env) env.push_back(e);
                o = runOne(av, env, dir, c.stdinText, c.interruptMs, c.interruptGroup,
                           c.interruptAfter);
                // No Windows program dies of a Unix signal: a SIGKILL under the wrapper comes from
                // wine's server, which on a loaded machine can kill a process that is slow to go
                // after it has done its work and set its status, and that status is lost. The case
                // then runs again, afresh, up to twice more, and must pass whole.
                if (wrap.empty() || !o.killed || attempt > 1) break;
                std::printf("NOTE %s:%d: %s: %s was killed (SIGKILL) after %ld ms (%ld ms after "
                            "the interrupt); running the case again\n",
                            table.c_str(), c.line, c.name.c_str(), wrap.c_str(), o.runMs,
                            o.afterInterruptMs);
                std::filesystem::remove_all(dir);
            }
            std::string wantOut = subst(c.stdoutText), wantErr = subst(c.stderrText);
            std::vector<std::string> problems;
            if (!o.failure.empty()) problems.push_back(o.failure);
            if (o.timedOut) problems.push_back("timed out");
            if (o.killed)
                problems.push_back("killed (SIGKILL) " + std::to_string(o.runMs) +
                                   " ms after its start, " + std::to_string(o.afterInterruptMs) +
                                   " ms after the interrupt");
            if (o.status != c.status)
                problems.push_back("status: want " + std::to_string(c.status) + ", got " +
                                   std::to_string(o.status));
            else if (c.bySignal && !o.signaled)
                problems.push_back("status: want the end by signal " +
                                   std::to_string(c.status - 128) + ", got exit " +
                                   std::to_string(o.status));
            if (o.out != wantOut)
                problems.push_back("stdout:\n  want:\n    " + show(wantOut) + "\n  got:\n    " +
                                   show(o.out));
            if (!dash && c.checkStderr && o.err != wantErr)
                problems.push_back("stderr:\n  want:\n    " + show(wantErr) + "\n  got:\n    " +
                                   show(o.err));
            for (const std::string& a : c.after) {
                bool want = a.empty() || a[0] != '!';
                std::string name = want ? a : a.substr(1);
                if (std::filesystem::exists(std::filesystem::path(dir) / name) != want)
                    problems.push_back(name + (want ? ": missing after the run" : ": still there"));
            }
            if (!problems.empty()) {
                failed++;
                std::printf("FAIL %s:%d: %s\n", table.c_str(), c.line, c.name.c_str());
                for (auto& p : problems) std::printf("  %s\n", p.c_str());
                if (!c.checkStderr && !o.err.empty())
                    std::printf("  (stderr was:\n    %s)\n", show(o.err).c_str());
            }
            std::filesystem::remove_all(dir);
        }
    }
    std::printf("%d cases, %d passed, %d failed\n", total, total - failed, failed);
    return failed ? 1 : 0;
}
