// The interactive shell at a real terminal: tmux runs it in a pane, types keys and shows what
// the pane holds. Every wait polls the pane or a file with a bound; nothing sleeps for a fixed
// time to let the shell catch up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libfendral/term/tmux_posix_testutil.hpp"

namespace {

using namespace std::chrono_literals;
using fendral::testcmd::output;
using fendral::testcmd::quote;
using fendral::testcmd::slurp;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string removeAll(std::string s, const std::string& what) {
    for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
    return s;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (auto& l : lines) n += l == line;
    return n;
}

// Polls until ok() holds, for at most 60 seconds (the shell under the sanitizers starts slowly
// on a busy machine).
bool waitUntil(const std::function<bool()>& ok) {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

const char* const envLine = "env -i PATH=/usr/bin:/bin HOME=\"$PWD\" TERM=\"$TERM\" PS1='ok> ' "
                            "PS2='more> ' ";

struct Console : fendral::term::TmuxTest {
    // Sessions "v" (40x12) and "e" (80x25), each a shell that has written its process id to
    // pid.NAME, at their prompts, with v.txt and e.txt holding "one".
    void startBothShells();
    // vi on v.txt in "v" and the menu editor on e.txt in "e", each with a first change typed and
    // shown: "A" + added in vi, "gone " in the menu editor; vline and eline are their lines.
    void openBothEditors(const std::string& added, std::string& vline, std::string& eline);
    // Types pairs of keys into vi (session "v") and the menu editor (session "e") until neither
    // recovery copy holds the latest text; false when the copies never lagged behind.
    bool typeUntilCopiesLag(std::string& vline, std::string& eline);

    // Shells e and v, which leave their process ids in pid.e and pid.v, edit path in the menu
    // editor (whose title shows title; work typed) and in vi (VIWORK appended), each until its
    // change is in a recovery copy; shell b waits at its prompt.
    void editInBoth(const std::string& path, const std::string& title, const std::string& work,
                    pid_t& epid, pid_t& vpid);

    // Starts session name running the shell command line in the case's folder; after the shell,
    // the pane records the terminal modes before and after, and the status ("status" last).
    void start(const std::string& name, const std::string& shell, int cols = 40, int rows = 40) {
        // The pane's own shell shares the shell's process group: a Ctrl+C that reaches a
        // command must not end it too, or the status is never recorded.
        std::string script = "trap : INT\ncd " + quote(dir) + "\nstty -g >before." + name + "\n" +
                             shell + "\necho $? >status.tmp." + name + "\nstty -g >after." + name +
                             "\nmv status.tmp." + name + " status." + name + "\nexec sleep 600\n";
        std::ofstream(dir + "/pane." + name) << script;
        std::string cmd = tmux + "new-session -d -s " + name + " -x " + std::to_string(cols) +
                          " -y " + std::to_string(rows) + " " +
                          quote("sh " + quote(dir + "/pane." + name));
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A shell command line for start that writes the shell's own pid to pid.NAME: the pane's
    // script execs into the shell.
    std::string pidShell(const std::string& name) const {
        return "echo $$ >pid." + name + "; exec " + std::string(envLine) + OMBREL_PATH;
    }
    // The pane's rows, wrapped rows joined, trailing blanks and empty rows at the end dropped.
    // The windows are tall enough that no test scrolls a row out of sight.
    std::vector<std::string> pane(const std::string& name) { return captured(name, "-J "); }
    // The pane's rows as the screen shows them, a wrapped row not joined to the next.
    std::vector<std::string> screenRows(const std::string& name) { return captured(name, ""); }
    std::vector<std::string> captured(const std::string& name, const std::string& options) {
        std::string text = output(tmux + "capture-pane -p " + options + "-t =" + name + ":");
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            while (!l.empty() && l.back() == ' ') l.pop_back();
            lines.push_back(l);
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    std::string last(const std::string& name) {
        auto l = pane(name);
        return l.empty() ? "" : l.back();
    }
    std::string shown(const std::string& name) {
        std::string s;
        for (auto& l : pane(name)) s += l + "\n";
        return s;
    }
    void keys(const std::string& name, const std::string& k) {
        ASSERT_EQ(std::system((tmux + "send-keys -t =" + name + ": " + k).c_str()), 0);
    }
    void type(const std::string& name, const std::string& text) { keys(name, "-l " + quote(text)); }
    // Waits for the pane's last row to be exactly want.
    bool lastIs(const std::string& name, const std::string& want) {
        return waitUntil([&] { return last(name) == want; });
    }
    // Waits for the shell of session name to end; its status.
    int ended(const std::string& name) {
        if (!waitUntil([&] { return exists(dir + "/status." + name); })) return -1;
        return std::atoi(slurp(dir + "/status." + name).c_str());
    }
    // Starts session name running the shell with the plain environment; whether its first
    // prompt came.
    bool startShell(const std::string& name, int cols = 40, int rows = 40) {
        start(name, std::string(envLine) + OMBREL_PATH, cols, rows);
        return lastIs(name, "ok>");
    }
    // Types the line and Enter.
    void enter(const std::string& name, const std::string& line) {
        type(name, line);
        keys(name, "Enter");
    }
    // Waits for line to be on n rows of the pane, with the prompt on the last.
    bool showsThenPrompt(const std::string& name, const std::string& line, int n) {
        return waitUntil([&] {
            auto l = pane(name);
            return count(l, line) == n && !l.empty() && l.back() == "ok>";
        });
    }
    // Ends the shell with exit; its status.
    int quit(const std::string& name) {
        enter(name, "exit");
        return ended(name);
    }
};

TEST_F(Console, EditsRunsCompletesRecallsAndKeepsHistory) {
    ASSERT_TRUE(startShell("a")) << shown("a");

    enter("a", "echo one");
    ASSERT_TRUE(showsThenPrompt("a", "one", 1)) << shown("a");

    // Tab completes the command name and a blank.
    type("a", "ec");
    keys("a", "Tab");
    ASSERT_TRUE(lastIs("a", "ok> echo")) << shown("a");
    type("a", "two");
    ASSERT_TRUE(lastIs("a", "ok> echo two")) << shown("a");
    keys("a", "Enter");
    ASSERT_TRUE(showsThenPrompt("a", "two", 1)) << shown("a");

    // Up recalls it.
    keys("a", "Up");
    ASSERT_TRUE(lastIs("a", "ok> echo two")) << shown("a");
    keys("a", "Enter");
    ASSERT_TRUE(showsThenPrompt("a", "two", 2)) << shown("a");

    // Ctrl+C drops the line and gives a fresh prompt; the status stays.
    type("a", "abc");
    ASSERT_TRUE(lastIs("a", "ok> abc")) << shown("a");
    keys("a", "C-c");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("a");
        return l.size() >= 2 && l[l.size() - 2] == "ok> abc^C" && l.back() == "ok>";
    })) << shown("a");
    enter("a", "echo st=$?");
    ASSERT_TRUE(waitUntil([&] { return count(pane("a"), "st=0") == 1; })) << shown("a");
    ASSERT_TRUE(lastIs("a", "ok>")) << shown("a");

    // A line longer than the window, edited on its first row, then at its end.
    std::string line = "echo " + std::string(30, 'a') + std::string(30, 'b');
    type("a", line);
    ASSERT_TRUE(lastIs("a", "ok> " + line)) << shown("a");
    keys("a", "-N 35 Left");
    type("a", "XY");
    keys("a", "BSpace");
    line.insert(30, "X");
    ASSERT_TRUE(lastIs("a", "ok> " + line)) << shown("a");
    keys("a", "C-e");
    type("a", "Z");
    line += "Z";
    ASSERT_TRUE(lastIs("a", "ok> " + line)) << shown("a");
    keys("a", "Enter");
    ASSERT_TRUE(showsThenPrompt("a", line.substr(5), 1)) << shown("a");

    enter("a", "exit 7");
    EXPECT_EQ(ended("a"), 7) << shown("a");
    EXPECT_FALSE(slurp(dir + "/before.a").empty());
    EXPECT_EQ(slurp(dir + "/after.a"), slurp(dir + "/before.a")) << "terminal modes not restored";
    std::string history = "echo one\necho two\necho two\necho st=$?\n" + line + "\nexit 7\n";
    EXPECT_EQ(slurp(dir + "/.ombrel_history"), history);

    // The next run recalls them; Ctrl+D on an empty line ends it.
    ASSERT_TRUE(startShell("b")) << shown("b");
    keys("b", "Up");
    ASSERT_TRUE(lastIs("b", "ok> exit 7")) << shown("b");
    keys("b", "Up");
    ASSERT_TRUE(lastIs("b", "ok> " + line)) << shown("b");
    keys("b", "C-u");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    keys("b", "C-d");
    EXPECT_EQ(ended("b"), 0) << shown("b");
    EXPECT_EQ(slurp(dir + "/after.b"), slurp(dir + "/before.b")) << "terminal modes not restored";
    EXPECT_EQ(slurp(dir + "/.ombrel_history"), history);
}

// Runs the shell with -i on input in a session of its own (no terminal to open), as the plain
// path; its standard output and error go to files. The status, or -1 when it did not end.
int runPlain(const std::string& dir, const std::string& input) {
    std::ofstream(dir + "/plain.in", std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("plain.in", O_RDONLY);
        int out = open("plain.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("plain.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        std::string home = "HOME=" + dir;
        char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), home.data(),
                             const_cast<char*>("PS1=ok> "), const_cast<char*>("PS2=more> "),
                             nullptr};
        execle(OMBREL_PATH, "ombrel", "-i", static_cast<char*>(nullptr), env);
        _exit(127);
    }
    int ws = 0;
    bool done = waitUntil([&] { return waitpid(pid, &ws, WNOHANG) == pid; });
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        return -1;
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST_F(Console, SameStatusesAndOutputWithAndWithoutAConsole) {
    const std::vector<std::string> script = {
        "echo a",
        "false",
        "echo s=$?",
        "if true",
        "then echo in",
        "fi",
        "x=5; echo $((x*2))",
        "nosuchcmd",
        "echo s=$?",
        "echo a; fi",
        "echo s=$?",
        "echo ${u?unset here}",
        "echo s=$?",
        "f() { echo fn $1; return 4; }",
        "f z",
        "echo s=$?",
        "",
        "exit 3",
    };
    std::string input;
    for (auto& l : script) input += l + "\n";
    int plainStatus = runPlain(dir, input);
    std::string plainOut = slurp(dir + "/plain.out");
    std::string plainErr = removeAll(removeAll(slurp(dir + "/plain.err"), "ok> "), "more> ");

    start("c", std::string(envLine) + OMBREL_PATH + " -i >console.out 2>console.err");
    auto prompts = [&] {
        int n = 0;
        for (auto& l : pane("c")) n += l.rfind("ok>", 0) == 0 || l.rfind("more>", 0) == 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; })) << shown("c");
    for (size_t i = 0; i < script.size(); i++) {
        if (!script[i].empty()) type("c", script[i]);
        keys("c", "Enter");
        if (i + 1 < script.size()) {
            ASSERT_TRUE(waitUntil([&] { return prompts() == int(i) + 2; })) << script[i] << "\n"
                                                                            << shown("c");
        }
    }
    int consoleStatus = ended("c");

    EXPECT_EQ(plainStatus, 3);
    EXPECT_EQ(consoleStatus, plainStatus);
    EXPECT_EQ(plainOut, "a\ns=1\nin\n10\ns=127\ns=2\ns=2\nfn z\ns=4\n");
    EXPECT_EQ(slurp(dir + "/console.out"), plainOut);
    EXPECT_NE(plainErr.find("nosuchcmd"), std::string::npos) << plainErr;
    EXPECT_EQ(slurp(dir + "/console.err"), plainErr);
    EXPECT_EQ(slurp(dir + "/after.c"), slurp(dir + "/before.c")) << "terminal modes not restored";
}

// Command substitutions run from the first line typed, and in a prompt.
TEST_F(Console, CommandSubstitutionInLinesAndPrompts) {
    ASSERT_TRUE(startShell("s")) << shown("s");
    enter("s", "echo \"[$(echo sub)]\"; x=$(false); echo st=$?");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("s");
        return count(l, "[sub]") == 1 && count(l, "st=1") == 1 && l.back() == "ok>";
    })) << shown("s");
    enter("s", "n=0; PS1='$(echo dyn$((n+=1)))> '");
    ASSERT_TRUE(lastIs("s", "dyn1>")) << shown("s");
    // Built anew for every prompt.
    keys("s", "Enter");
    ASSERT_TRUE(lastIs("s", "dyn1>")) << shown("s");
    enter("s", "n=5");
    ASSERT_TRUE(lastIs("s", "dyn6>")) << shown("s");
    EXPECT_EQ(quit("s"), 0) << shown("s");
}

// Finished background jobs are reported before the next prompt while the terminal is raw; each
// report line starts at column 0.
TEST_F(Console, JobReportsStartAtColumnZero) {
    ASSERT_TRUE(startShell("j")) << shown("j");
    auto prompts = [&] { return count(pane("j"), "ok>"); };
    auto doneRows = [&] {
        int n = 0;
        for (auto& l : pane("j")) n += l.find("Done") != std::string::npos;
        return n;
    };
    // Two jobs that have both ended by the next prompt are reported together; when a report
    // happened to fall between their ends, another pair is started.
    bool together = false;
    for (int attempt = 0; attempt < 5 && !together; ++attempt) {
        int before = doneRows();
        enter("j", "true & a=$!; true & b=$!; while kill -0 $a || kill -0 $b; do sleep 0.05; "
                   "done 2>/dev/null; sleep 0.2");
        for (int i = 0; i < 50 && doneRows() < before + 2; ++i) {
            int p = prompts();
            keys("j", "Enter");
            ASSERT_TRUE(waitUntil([&] { return prompts() > p; })) << shown("j");
        }
        auto l = pane("j");
        for (size_t i = 0; i < l.size(); ++i) {
            if (l[i].find("Done") == std::string::npos) continue;
            EXPECT_EQ(l[i].rfind("[", 0), 0u) << "row " << i << "\n" << shown("j");
            together = together || l[i].find("[2]  Done") != std::string::npos;
        }
    }
    EXPECT_TRUE(together) << shown("j");
    auto l = pane("j");
    auto two = std::find_if(l.begin(), l.end(),
                            [](const std::string& r) { return r.rfind("[2]  Done", 0) == 0; });
    ASSERT_NE(two, l.end()) << shown("j");
    ASSERT_NE(two, l.begin());
    EXPECT_EQ(two[-1].rfind("[1]  Done", 0), 0u) << shown("j");
    EXPECT_EQ(two[0].substr(two[0].size() - 4), "true") << shown("j");
    EXPECT_EQ(quit("j"), 0) << shown("j");
}

// Ctrl+C stops what runs at the terminal: a utility reading the terminal, a long in-process
// utility, a pipeline of stage processes and wait. Each ends with 130, and the line typed next
// reaches the shell. Each command first makes a marker file, so the key goes only once the
// command runs.
TEST_F(Console, CtrlCStopsWhatRunsWithStatus130) {
    {
        std::ofstream big(dir + "/big");
        for (int i = 0; i < 1500000; ++i) big << (i * 7919LL + 13) % 1500000 << " line\n";
    }
    ASSERT_TRUE(startShell("i")) << shown("i");
    struct row {
        std::string command, marker;
    };
    const std::vector<row> rows = {
        {"touch m1; cat", "m1"},
        {"touch m2; sort big big >/dev/null", "m2"},
        {"touch m3; yes | wc -l", "m3"},
        {"touch m4; sleep 100 & wait", "m4"},
    };
    for (size_t k = 0; k < rows.size(); ++k) {
        const row& r = rows[k];
        enter("i", r.command);
        ASSERT_TRUE(waitUntil([&] { return exists(dir + "/" + r.marker); })) << shown("i");
        keys("i", "C-c");
        // cat reads the terminal: this line reaches it only if Ctrl+C did not end it.
        std::string probe = "echo st" + std::to_string(k) + "=$?";
        enter("i", probe);
        std::string want = "st" + std::to_string(k) + "=130";
        ASSERT_TRUE(waitUntil([&] { return count(pane("i"), want) == 1; })) << r.command << "\n"
                                                                            << shown("i");
        ASSERT_TRUE(lastIs("i", "ok>")) << shown("i");
    }
    // No count from the wc that saw its input cut short.
    for (auto& l : pane("i")) EXPECT_TRUE(l.empty() || l[0] < '0' || l[0] > '9') << l;
    EXPECT_EQ(quit("i"), 0) << shown("i");
}

// What a command wrote without a final line feed stays on screen, the prompt after it on a row
// of its own (the row before it counts as wrapped, so rows are compared as the screen shows
// them); a job report after such output starts at column 0; a prompt with a command
// substitution is expanded after Ctrl+C as after any command.
TEST_F(Console, PromptsKeepOutputWithoutLineFeedAndExpandAfterCtrlC) {
    ASSERT_TRUE(startShell("p")) << shown("p");
    auto rowsEndWith = [&](const std::string& output) {
        auto l = screenRows("p");
        return l.size() >= 2 && l[l.size() - 2] == output && l.back() == "ok>";
    };
    auto screen = [&] {
        std::string s;
        for (auto& l : screenRows("p")) s += l + "\n";
        return s;
    };
    enter("p", "printf abc");
    ASSERT_TRUE(waitUntil([&] { return rowsEndWith("abc"); })) << screen();

    // A whole row of output, no line feed: nothing of it is lost, no empty row follows.
    enter("p", "printf %040d 0");
    ASSERT_TRUE(waitUntil([&] { return rowsEndWith(std::string(40, '0')); })) << screen();

    enter("p", "true & printf xyz");
    auto doneRow = [&] {
        for (auto& l : screenRows("p"))
            if (l.find("Done") != std::string::npos) return l;
        return std::string();
    };
    for (int i = 0; i < 50 && doneRow().empty(); ++i) {
        ASSERT_TRUE(waitUntil([&] { return last("p") == "ok>"; })) << shown("p");
        if (doneRow().empty()) keys("p", "Enter");
        ASSERT_TRUE(waitUntil([&] { return last("p") == "ok>"; })) << shown("p");
    }
    EXPECT_EQ(doneRow().rfind("[1]  Done", 0), 0u) << screen();
    EXPECT_EQ(count(screenRows("p"), "xyz"), 1) << screen();

    enter("p", "PS1='Q:$(echo x)> '");
    ASSERT_TRUE(lastIs("p", "Q:x>")) << shown("p");
    enter("p", "touch m; sleep 100");
    ASSERT_TRUE(waitUntil([&] { return exists(dir + "/m"); })) << shown("p");
    keys("p", "C-c");
    ASSERT_TRUE(lastIs("p", "Q:x>")) << shown("p");
    EXPECT_EQ(count(pane("p"), "Q:$(echo x)>"), 0) << shown("p");
    enter("p", "echo st=$?");
    ASSERT_TRUE(waitUntil([&] { return count(pane("p"), "st=130") == 1; })) << shown("p");
    EXPECT_EQ(quit("p"), 0) << shown("p");
}

// What a background job writes without a line end while the line editor waits stays on screen:
// the next key draws the prompt and the line typed so far on a row of their own below it. Each
// job writes once the test makes its file, so the prompt is drawn before.
TEST_F(Console, PromptKeepsWhatABackgroundJobWroteOnItsLine) {
    ASSERT_TRUE(startShell("w")) << shown("w");
    auto screen = [&] {
        std::string s;
        for (auto& l : screenRows("w")) s += l + "\n";
        return s;
    };
    enter("w", "(while [ ! -e go1 ]; do sleep 0.05; done; printf partial) &");
    ASSERT_TRUE(lastIs("w", "ok>")) << screen();
    std::ofstream(dir + "/go1").close();
    ASSERT_TRUE(lastIs("w", "ok> partial")) << screen();
    keys("w", "Enter");
    // The job's end can be seen only after the key that drew the prompt: another Enter, once
    // the prompt has stood a while, reports it then.
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] {
        auto l = screenRows("w");
        if (l.size() >= 2 && l.back() == "ok>" && l[l.size() - 2].find("Done") != std::string::npos)
            return true;
        if (!l.empty() && l.back() == "ok>" && std::chrono::steady_clock::now() - pressed > 500ms) {
            keys("w", "Enter");
            pressed = std::chrono::steady_clock::now();
        }
        return false;
    })) << screen();
    EXPECT_EQ(count(screenRows("w"), "ok> partial"), 1) << screen();

    // Typed text, then the job's output, then a key: the line comes back whole below it.
    enter("w", "(while [ ! -e go2 ]; do sleep 0.05; done; printf late) &");
    ASSERT_TRUE(lastIs("w", "ok>")) << screen();
    type("w", "echo x");
    ASSERT_TRUE(lastIs("w", "ok> echo x")) << screen();
    std::ofstream(dir + "/go2").close();
    ASSERT_TRUE(lastIs("w", "ok> echo xlate")) << screen();
    type("w", "y");
    ASSERT_TRUE(lastIs("w", "ok> echo xy")) << screen();
    keys("w", "Enter");
    ASSERT_TRUE(showsThenPrompt("w", "xy", 1)) << screen();
    EXPECT_EQ(count(screenRows("w"), "ok> echo xlate"), 1) << screen();
    EXPECT_EQ(quit("w"), 0) << shown("w");
}

// After Ctrl+C ends a command, the prompt's command substitutions run in full every time; a
// paste goes in as sent, tabs and here-document bodies included; completion quotes the name.
TEST_F(Console, PromptAfterCtrlCPasteAndQuotedCompletion) {
    ASSERT_TRUE(startShell("q", 60, 60)) << shown("q");
    std::string base = dir.substr(dir.rfind('/') + 1);
    enter("q", "PS1='$(pwd | sed s#.*/##) $ '");
    ASSERT_TRUE(lastIs("q", base + " $")) << shown("q");
    for (int i = 0; i < 15; ++i) {
        std::string mark = "m" + std::to_string(i);
        enter("q", "clear; touch " + mark + "; cat");
        ASSERT_TRUE(waitUntil([&] { return exists(dir + "/" + mark); })) << shown("q");
        keys("q", "C-c");
        ASSERT_TRUE(lastIs("q", base + " $")) << i << "\n" << shown("q");
    }
    enter("q", "PS1='ok> '");
    ASSERT_TRUE(lastIs("q", "ok>")) << shown("q");

    // Pasted (tmux brackets it, as the shell asked), the tabs stay tabs in the body.
    std::string pasted = "cat <<E >p.out\n\tx\ty\nE\nprintf 'a\\tb\\n' >>p.out\n";
    std::ofstream(dir + "/paste.txt") << pasted;
    ASSERT_EQ(std::system((tmux + "load-buffer -b p " + quote(dir + "/paste.txt")).c_str()), 0);
    ASSERT_EQ(std::system((tmux + "paste-buffer -p -b p -t =q:").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/p.out") == "\tx\ty\na\tb\n"; }))
        << shown("q") << slurp(dir + "/p.out");
    ASSERT_TRUE(lastIs("q", "ok>")) << shown("q");

    ASSERT_EQ(std::system(("mkdir -p " + quote(dir + "/dir with space") + " && touch " +
                           quote(dir + "/dir with space/a&b"))
                              .c_str()),
              0);
    type("q", "ls dir");
    keys("q", "Tab");
    ASSERT_TRUE(lastIs("q", "ok> ls dir\\ with\\ space/")) << shown("q");
    keys("q", "Tab");
    ASSERT_TRUE(lastIs("q", "ok> ls dir\\ with\\ space/a\\&b")) << shown("q");
    keys("q", "Enter");
    ASSERT_TRUE(showsThenPrompt("q", "dir with space/a&b", 1)) << shown("q");
    EXPECT_EQ(quit("q"), 0) << shown("q");
}

// The process whose pid is in the file: whether it runs (not stopped) as the terminal's
// foreground group, from its /proc stat line.
bool runsInForeground(const std::string& pidFile) {
    std::string pid = slurp(pidFile);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    if (pid.empty()) return false;
    std::string stat = slurp("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream in(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    in >> state >> ppid >> pgrp >> session >> tty >> tpgid;
    return state != "T" && pgrp == tpgid;
}

// Programs at the prompt get the terminal itself, as its foreground job: they see a terminal on
// every stream, lay out for its width, run full-screen and give the prompt back clean. Ctrl+C
// and Ctrl+Z reach the program alone; a stopped one is a job that jobs lists and fg resumes.
TEST_F(Console, ProgramsGetTheTerminalAsJobsOfTheirOwn) {
    for (auto n : {"alpha", "beta", "delta", "gamma"})
        std::ofstream(dir + "/" + std::string(n) + ".txt") << n << " text\n";
    ASSERT_TRUE(startShell("t", 60, 40)) << shown("t");
    enter("t", "/usr/bin/test -t 0 && /usr/bin/test -t 1 && /usr/bin/test -t 2 && echo tty");
    ASSERT_TRUE(showsThenPrompt("t", "tty", 1)) << shown("t");
    enter("t", "/usr/bin/python3 -c 'import sys; print(sys.stdout.isatty(), sys.stdin.isatty())'");
    ASSERT_TRUE(showsThenPrompt("t", "True True", 1)) << shown("t");
    enter("t", "/bin/ls *.txt");
    ASSERT_TRUE(showsThenPrompt("t", "alpha.txt  beta.txt  delta.txt  gamma.txt", 1)) << shown("t");

    // Full-screen programs: the editor's screen goes, the prompt comes back on a row of its own.
    enter("t", "vim -u NONE -N -i NONE note.txt");
    ASSERT_TRUE(waitUntil([&] { return count(pane("t"), "~") > 5; })) << shown("t");
    type("t", "ihello");
    keys("t", "Escape");
    enter("t", ":wq");
    ASSERT_TRUE(lastIs("t", "ok>")) << shown("t");
    EXPECT_EQ(slurp(dir + "/note.txt"), "hello\n");
    EXPECT_EQ(count(pane("t"), "~"), 0) << shown("t");
    enter("t", "less alpha.txt");
    ASSERT_TRUE(lastIs("t", "alpha.txt (END)")) << shown("t");
    EXPECT_EQ(count(pane("t"), "alpha text"), 1) << shown("t");
    keys("t", "q");
    ASSERT_TRUE(lastIs("t", "ok>")) << shown("t");
    enter("t", "echo after-less");
    ASSERT_TRUE(showsThenPrompt("t", "after-less", 1)) << shown("t");

    // Ctrl+C ends the program with 130 and stops the line.
    enter("t", "/bin/sh -c 'echo $$ >p1; exec sleep 100'; echo not-reached");
    ASSERT_TRUE(waitUntil([&] { return runsInForeground(dir + "/p1"); })) << shown("t");
    keys("t", "C-c");
    ASSERT_TRUE(lastIs("t", "ok>")) << shown("t");
    enter("t", "echo st=$?");
    ASSERT_TRUE(showsThenPrompt("t", "st=130", 1)) << shown("t");
    EXPECT_EQ(count(pane("t"), "not-reached"), 0) << shown("t");

    // Ctrl+Z stops it: reported, filed, and what is typed next reaches the shell.
    enter("t", "/bin/sh -c 'echo $$ >p2; exec sleep 100'");
    ASSERT_TRUE(waitUntil([&] { return runsInForeground(dir + "/p2"); })) << shown("t");
    keys("t", "C-z");
    const std::string text = "/bin/sh -c echo $$ >p2; exec sleep 100";
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("t");
        return count(l, "[1]+  Stopped   " + text) == 1 && l.back() == "ok>";
    })) << shown("t");
    enter("t", "jobs; echo st=$?");
    ASSERT_TRUE(showsThenPrompt("t", "st=0", 1)) << shown("t");
    EXPECT_EQ(count(pane("t"), "[1]  Stopped    " + text), 1) << shown("t");
    enter("t", "fg");
    ASSERT_TRUE(waitUntil([&] { return runsInForeground(dir + "/p2"); })) << shown("t");
    keys("t", "C-c");
    ASSERT_TRUE(lastIs("t", "ok>")) << shown("t");
    enter("t", "echo st=$?; jobs");
    ASSERT_TRUE(showsThenPrompt("t", "st=130", 2)) << shown("t");
    EXPECT_EQ(count(pane("t"), "[1]  Stopped    " + text), 1) << shown("t");

    EXPECT_EQ(quit("t"), 0) << shown("t");
    EXPECT_EQ(slurp(dir + "/after.t"), slurp(dir + "/before.t")) << "terminal modes not restored";
}

// Background jobs are process groups of their own away from the terminal: Ctrl+C of a
// foreground command leaves them running, one that reads the terminal is stopped and reported
// while the prompt keeps the keys, and fg gives it the terminal, where a typed line reaches it.
TEST_F(Console, BackgroundJobsStayAwayFromTheTerminal) {
    ASSERT_TRUE(startShell("b", 60, 40)) << shown("b");
    enter("b", "/bin/sleep 300 & echo $! >p1");
    ASSERT_TRUE(waitUntil([&] { return !slurp(dir + "/p1").empty(); })) << shown("b");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_FALSE(runsInForeground(dir + "/p1"));
    enter("b", "touch m; cat");
    ASSERT_TRUE(waitUntil([&] { return exists(dir + "/m"); })) << shown("b");
    keys("b", "C-c");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    enter("b", "jobs");
    ASSERT_TRUE(showsThenPrompt("b", "[1]  Running    /bin/sleep 300", 1)) << shown("b");

    enter("b", "/bin/sh -c 'read x < /dev/tty; echo got $x' &");
    const std::string stopped = "[2]+  Stopped   /bin/sh -c 'read x < /dev/tty; echo got $x'";
    ASSERT_TRUE(waitUntil([&] {
        if (count(pane("b"), stopped) == 1) return true;
        keys("b", "Enter");
        std::this_thread::sleep_for(100ms);
        return false;
    })) << shown("b");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    enter("b", "echo kept-$((6*7))");
    ASSERT_TRUE(showsThenPrompt("b", "kept-42", 1)) << shown("b");
    enter("b", "fg");
    ASSERT_TRUE(waitUntil([&] {
        return count(pane("b"), "/bin/sh -c 'read x < /dev/tty; echo got $x'") == 1;
    })) << shown("b");
    enter("b", "hello");
    ASSERT_TRUE(showsThenPrompt("b", "got hello", 1)) << shown("b");
    enter("b", "kill $(cat p1); wait; jobs; echo st=$?");
    ASSERT_TRUE(showsThenPrompt("b", "st=0", 1)) << shown("b");
    EXPECT_EQ(count(pane("b"), "[1]  Running    /bin/sleep 300"), 1) << shown("b");
    EXPECT_EQ(quit("b"), 0) << shown("b");
}

TEST_F(Console, ViEditsAFileAndGivesTheConsoleBack) {
    ASSERT_TRUE(startShell("v", 40, 12)) << shown("v");
    enter("v", "vi note.txt");
    ASSERT_TRUE(lastIs("v", "\"note.txt\" [New file]")) << shown("v");
    type("v", "ihello");
    keys("v", "Escape");
    enter("v", ":wq");
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    EXPECT_EQ(slurp(dir + "/note.txt"), "hello\n");
    EXPECT_FALSE(exists(dir + "/.note.txt.ombrel-new"));

    // view with a -c command: the number option shows, and the file is read-only.
    enter("v", "view -c 'set number' note.txt");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("v");
        return !l.empty() && l[0] == "     1  hello";
    })) << shown("v");
    enter("v", "x:w");
    ASSERT_TRUE(waitUntil([&] { return last("v").rfind("E45:", 0) == 0; })) << shown("v");
    enter("v", ":q!");
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    EXPECT_EQ(slurp(dir + "/note.txt"), "hello\n");

    // A command run from the editor: its output on the console, its status as the error, and
    // nothing it sets reaches the shell that started the editor.
    enter("v", "x=outer; vi");
    ASSERT_TRUE(waitUntil([&] { return count(pane("v"), "~") > 3; })) << shown("v");
    enter("v", ":!x=in; echo x=$x; exit 3");
    ASSERT_TRUE(lastIs("v", "Press ENTER or type command to continue")) << shown("v");
    EXPECT_EQ(count(pane("v"), "x=in"), 1) << shown("v");
    EXPECT_EQ(count(pane("v"), "shell returned: exit status 3"), 1) << shown("v");
    keys("v", "Enter");
    enter("v", ":q");
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    enter("v", "echo x=$x");
    ASSERT_TRUE(waitUntil([&] { return count(pane("v"), "x=outer") == 1; })) << shown("v");

    EXPECT_EQ(quit("v"), 0) << shown("v");
    EXPECT_EQ(slurp(dir + "/after.v"), slurp(dir + "/before.v")) << "terminal modes not restored";
}

TEST_F(Console, ViRunsShellCommandsAtTheTerminal) {
    std::ofstream(dir + "/list.txt") << "pear\napple\nfig\n";
    ASSERT_TRUE(startShell("s", 50, 14)) << shown("s");
    enter("s", "vi list.txt");
    ASSERT_TRUE(waitUntil([&] { return last("s").rfind("\"list.txt\" 3L", 0) == 0; }))
        << shown("s");
    auto top = [&](std::vector<std::string> want) {
        return waitUntil([&] {
            auto l = pane("s");
            return l.size() >= want.size() && std::equal(want.begin(), want.end(), l.begin());
        });
    };
    const std::string prompt = "Press ENTER or type command to continue";

    // A filter replaces the lines with the command's output.
    enter("s", ":%!sort");
    ASSERT_TRUE(top({"apple", "fig", "pear"}) && lastIs("s", "3 lines filtered")) << shown("s");

    // A command at the terminal, below the editor's screen; Enter gives that screen back.
    enter("s", ":!echo hi there");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("s");
        return count(l, ":!echo hi there") == 1 && count(l, "hi there") == 1 && l.back() == prompt;
    })) << shown("s");
    keys("s", "Enter");
    ASSERT_TRUE(top({"apple", "fig", "pear", "~"})) << shown("s");

    // A program gets the terminal itself: it sees one and can run full-screen.
    enter("s", ":!/usr/bin/test -t 0 && /usr/bin/test -t 1 && echo on-tty");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("s");
        return count(l, "on-tty") == 1 && l.back() == prompt;
    })) << shown("s");
    keys("s", "Enter");
    ASSERT_TRUE(top({"apple", "fig", "pear", "~"})) << shown("s");
    enter("s", ":!less list.txt");
    ASSERT_TRUE(lastIs("s", "list.txt (END)")) << shown("s");
    keys("s", "q");
    ASSERT_TRUE(lastIs("s", prompt)) << shown("s");
    keys("s", "Enter");
    ASSERT_TRUE(top({"apple", "fig", "pear", "~"})) << shown("s");

    // A command reads what is typed at the terminal; a key other than Enter at the prompt is
    // the editor's next key.
    enter("s", ":!cat");
    ASSERT_TRUE(waitUntil([&] { return count(pane("s"), ":!cat") == 1; })) << shown("s");
    enter("s", "typed");
    keys("s", "C-d");
    ASSERT_TRUE(waitUntil([&] {
        auto l = pane("s");
        return count(l, "typed") == 2 && l.back() == prompt;
    })) << shown("s");
    enter("s", ":r !echo more");
    ASSERT_TRUE(top({"apple", "more", "fig", "pear"})) << shown("s");

    // Ctrl+C at the terminal stops a loop of the shell and a program alike (not the editor),
    // with status 130, and the prompt waits.
    for (std::string command : {"while :; do :; done", "sleep 600"}) {
        enter("s", ":!" + command);
        ASSERT_TRUE(waitUntil([&] { return count(pane("s"), ":!" + command) == 1; })) << shown("s");
        keys("s", "C-c");
        ASSERT_TRUE(waitUntil([&] {
            auto l = pane("s");
            return l.size() >= 3 && l[l.size() - 3] == "^C" &&
                   l[l.size() - 2] == "shell returned: exit status 130" && l.back() == prompt;
        })) << shown("s");
        keys("s", "Enter");
        ASSERT_TRUE(top({"apple", "more", "fig", "pear"})) << shown("s");
    }

    // An interactive shell on the console until its input ends.
    enter("s", ":sh");
    ASSERT_TRUE(lastIs("s", "ok>")) << shown("s");
    enter("s", "echo inner");
    ASSERT_TRUE(showsThenPrompt("s", "inner", 1)) << shown("s");
    keys("s", "C-d");
    ASSERT_TRUE(top({"apple", "more", "fig", "pear"})) << shown("s");

    enter("s", ":q!");
    ASSERT_TRUE(lastIs("s", "ok>")) << shown("s");
    EXPECT_EQ(slurp(dir + "/list.txt"), "pear\napple\nfig\n");
    EXPECT_EQ(quit("s"), 0) << shown("s");
    EXPECT_EQ(slurp(dir + "/after.s"), slurp(dir + "/before.s")) << "terminal modes not restored";
}

TEST_F(Console, CtrlCEndsTheEditorsCommandsWithTheirChildrenAndKeepsTheText) {
    // Without a terminal of the shell's own the commands run on the editor's text console; the
    // interrupt comes as a key and must reach the program that sh waits for too.
    std::ofstream(dir + "/list.txt") << "pear\napple\nfig\n";
    start("c", std::string(envLine) + OMBREL_PATH + " -c 'vi list.txt'", 50, 14);
    ASSERT_TRUE(waitUntil([&] { return last("c").rfind("\"list.txt\" 3L", 0) == 0; }))
        << shown("c");
    auto textShown = [&] {
        auto l = pane("c");
        return l.size() >= 4 && l[0] == "pear" && l[1] == "apple" && l[2] == "fig" && l[3] == "~";
    };
    for (std::string command :
         {":%!sh -c 'touch run.mark; sleep 20'", ":r !sh -c 'touch run.mark; sleep 20'",
          ":!sh -c 'touch run.mark; sleep 20'"}) {
        SCOPED_TRACE(command);
        std::filesystem::remove(dir + "/run.mark");
        enter("c", command);
        ASSERT_TRUE(waitUntil([&] { return exists(dir + "/run.mark"); })) << shown("c");
        auto from = std::chrono::steady_clock::now();
        keys("c", "C-c");
        const std::string prompt = "Press ENTER or type command to continue";
        ASSERT_TRUE(waitUntil([&] {
            return (textShown() && last("c") == "Interrupted") || last("c") == prompt;
        })) << shown("c");
        EXPECT_LT(std::chrono::steady_clock::now() - from, 1s) << shown("c");
        if (last("c") == prompt) {
            EXPECT_EQ(count(pane("c"), "shell returned: exit status 130"), 1) << shown("c");
            keys("c", "Enter");
            ASSERT_TRUE(waitUntil(textShown)) << shown("c");
        }
    }
    enter("c", ":q!");
    EXPECT_EQ(ended("c"), 0) << shown("c");
    EXPECT_EQ(slurp(dir + "/list.txt"), "pear\napple\nfig\n");
}

// Without a key terminal (a -c command, a script) vi still stands at the terminal, and so does
// what :! runs: a program there sees the terminal, not the editor's text console.
TEST_F(Console, ViRunsShellCommandsAtTheTerminalFromACommandAndAScript) {
    std::ofstream(dir + "/f.txt") << "text\n";
    std::ofstream(dir + "/edit.sh") << "vi f.txt\necho after=$?\n";
    const std::string prompt = "Press ENTER or type command to continue";
    struct {
        std::string name, args;
    } runs[] = {{"c", "-c 'vi f.txt; echo after=$?'"}, {"s", "edit.sh"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.args);
        start(r.name, std::string(envLine) + OMBREL_PATH + " " + r.args, 60, 14);
        ASSERT_TRUE(waitUntil([&] { return last(r.name).rfind("\"f.txt\" 1L", 0) == 0; }))
            << shown(r.name);
        enter(r.name, ":!/usr/bin/tty");
        ASSERT_TRUE(waitUntil([&] {
            auto l = pane(r.name);
            return l.size() >= 2 && l.back() == prompt;
        })) << shown(r.name);
        auto l = pane(r.name);
        EXPECT_EQ(std::count_if(l.begin(), l.end(),
                                [](const std::string& row) { return row.starts_with("/dev/"); }),
                  1)
            << shown(r.name);
        EXPECT_EQ(count(l, "not a tty"), 0) << shown(r.name);
        keys(r.name, "Enter");
        ASSERT_TRUE(waitUntil([&] { return !pane(r.name).empty() && pane(r.name)[0] == "text"; }))
            << shown(r.name);
        // Ctrl+C ends the command, not the editor.
        enter(r.name, ":!sleep 600");
        ASSERT_TRUE(waitUntil([&] { return count(pane(r.name), ":!sleep 600") == 1; }))
            << shown(r.name);
        keys(r.name, "C-c");
        ASSERT_TRUE(lastIs(r.name, prompt)) << shown(r.name);
        keys(r.name, "Enter");
        ASSERT_TRUE(waitUntil([&] { return !pane(r.name).empty() && pane(r.name)[0] == "text"; }))
            << shown(r.name);
        enter(r.name, ":q");
        EXPECT_EQ(ended(r.name), 0) << shown(r.name);
        EXPECT_EQ(count(pane(r.name), "after=0"), 1) << shown(r.name);
        EXPECT_EQ(slurp(dir + "/after." + r.name), slurp(dir + "/before." + r.name))
            << "terminal modes not restored";
    }
}

TEST_F(Console, ViSearchesAndSubstitutes) {
    std::ofstream(dir + "/s.txt") << "one\ntwo a\nthree a\n";
    ASSERT_TRUE(startShell("s", 40, 12)) << shown("s");
    enter("s", "vi s.txt");
    ASSERT_TRUE(waitUntil([&] { return last("s").rfind("\"s.txt\"", 0) == 0; })) << shown("s");
    enter("s", "/a");
    enter("s", "x:%s/e/E/g");
    ASSERT_TRUE(lastIs("s", "3 substitutions on 2 lines")) << shown("s");
    enter("s", "/a");
    type("s", "n");
    ASSERT_TRUE(lastIs("s", "search hit BOTTOM, continuing at TOP")) << shown("s");
    enter("s", ":wq");
    ASSERT_TRUE(lastIs("s", "ok>")) << shown("s");
    EXPECT_EQ(slurp(dir + "/s.txt"), "onE\ntwo \nthrEE a\n");
    EXPECT_EQ(quit("s"), 0) << shown("s");
}

} // namespace

namespace {

TEST_F(Console, EditMenusDialogsAndHelp) {
    std::ofstream(dir + "/m.txt") << "alpha beta\nbeta\n";
    ASSERT_TRUE(startShell("m", 80, 25)) << shown("m");
    enter("m", "edit m.txt");
    auto showing = [&](const std::string& what) {
        return waitUntil([&] { return shown("m").find(what) != std::string::npos; });
    };
    ASSERT_TRUE(showing("M.TXT")) << shown("m");
    // F10 lights the bar; h opens Help, k shows the Keyboard topic.
    keys("m", "F10");
    ASSERT_TRUE(showing("F1=Help  Enter=Display Menu  Esc=Cancel  Arrow=Next Item")) << shown("m");
    type("m", "hk");
    ASSERT_TRUE(showing("HELP: Keyboard")) << shown("m");
    keys("m", "Escape");
    ASSERT_TRUE(waitUntil([&] { return shown("m").find("HELP:") == std::string::npos; }));
    // Search, Replace: beta by B everywhere; from the replacement field Tab reaches the buttons,
    // where a letter presses the button that has it.
    keys("m", "F10");
    type("m", "sr");
    ASSERT_TRUE(showing("< Find and Verify >")) << shown("m");
    type("m", "beta");
    keys("m", "Tab");
    type("m", "B");
    keys("m", "Tab Tab Tab");
    type("m", "a");
    ASSERT_TRUE(showing("Change complete")) << shown("m");
    keys("m", "Enter");
    // File, Save, then File, Exit.
    keys("m", "F10");
    type("m", "fs");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/m.txt") == "alpha B\nB\n"; })) << shown("m");
    keys("m", "F10");
    type("m", "fx");
    ASSERT_TRUE(lastIs("m", "ok>")) << shown("m");
    EXPECT_EQ(quit("m"), 0) << shown("m");
}

// Lines indented 2, 6, 2, 6: typed as keys, each Enter would copy the last indent.
const std::string pastedLines = "  a\n      b\n  c\n      d";

TEST_F(Console, EditViewFollowsTheCursorPastesAsSentAndAsksBeforeOverwriting) {
    ASSERT_TRUE(startShell("f", 80, 25)) << shown("f");
    enter("f", "edit f.txt");
    auto showing = [&](const std::string& what) {
        return waitUntil([&] { return shown("f").find(what) != std::string::npos; });
    };
    ASSERT_TRUE(showing("F.TXT")) << shown("f");
    // Typing past the last row and past the right edge: the view goes along.
    for (int i = 1; i <= 25; ++i) {
        enter("f", "L" + std::to_string(i));
    }
    type("f", "hello");
    ASSERT_TRUE(showing("00026:006")) << shown("f");
    ASSERT_TRUE(showing("hello")) << shown("f");
    keys("f", "Enter");
    type("f", std::string(80, 'w') + "TAIL567890");
    ASSERT_TRUE(showing("TAIL567890")) << shown("f");
    keys("f", "Enter");
    // A paste through the terminal comes in as it was sent, and Undo takes it out whole.
    std::ofstream(dir + "/paste.txt") << pastedLines;
    ASSERT_EQ(std::system((tmux + "load-buffer -b p " + quote(dir + "/paste.txt")).c_str()), 0);
    ASSERT_EQ(std::system((tmux + "paste-buffer -p -b p -t =f:").c_str()), 0);
    ASSERT_TRUE(showing("      d")) << shown("f");
    keys("f", "C-z");
    ASSERT_TRUE(waitUntil([&] { return shown("f").find("      b") == std::string::npos; }))
        << shown("f");
    keys("f", "C-a Delete"); // all selected and deleted: the file holds only the paste
    ASSERT_EQ(std::system((tmux + "paste-buffer -p -b p -t =f:").c_str()), 0);
    ASSERT_TRUE(showing("      d")) << shown("f");
    keys("f", "F10");
    type("f", "fs");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/f.txt") == pastedLines + "\n"; }))
        << shown("f") << slurp(dir + "/f.txt");

    // Another program writes the file: the next save asks first, and No keeps its text. The
    // file is written only once a key after the save shows, so that the save has read the
    // file's state back before.
    type("f", "!");
    ASSERT_TRUE(showing("      d!")) << shown("f");
    std::ofstream(dir + "/f.txt") << "written by another program\n";
    keys("f", "F10");
    type("f", "fs");
    ASSERT_TRUE(showing("The file has changed on disk since it was read. Save anyway?"))
        << shown("f");
    type("f", "n");
    ASSERT_TRUE(waitUntil([&] { return shown("f").find("Save anyway?") == std::string::npos; }));
    EXPECT_EQ(slurp(dir + "/f.txt"), "written by another program\n");
    keys("f", "F10");
    type("f", "fs");
    ASSERT_TRUE(showing("Save anyway?")) << shown("f");
    type("f", "y");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/f.txt") == pastedLines + "!\n"; }))
        << slurp(dir + "/f.txt");
    keys("f", "F10");
    type("f", "fx");
    ASSERT_TRUE(lastIs("f", "ok>")) << shown("f");
    EXPECT_EQ(quit("f"), 0) << shown("f");
    EXPECT_EQ(slurp(dir + "/after.f"), slurp(dir + "/before.f")) << "terminal modes not restored";
}

TEST_F(Console, ViPastesAsSentKeepsTheColumnOfAChangeAndAsksBeforeOverwriting) {
    std::ofstream(dir + "/c.txt") << "abcdef\nabcdefghij\n";
    ASSERT_TRUE(startShell("q", 80, 12)) << shown("q");
    enter("q", "vi c.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("q").find("abcdefghij") != std::string::npos; }))
        << shown("q");
    // After x at the end, j aims at the column x left the cursor in.
    type("q", "$xjiX");
    keys("q", "Escape");
    ASSERT_TRUE(waitUntil([&] { return shown("q").find("abcdXefghij") != std::string::npos; }))
        << shown("q");
    // A paste in insert mode, then one in normal mode: both as sent, autoindent or not.
    enter("q", ":set autoindent");
    std::ofstream(dir + "/paste.txt") << pastedLines;
    ASSERT_EQ(std::system((tmux + "load-buffer -b p " + quote(dir + "/paste.txt")).c_str()), 0);
    type("q", "Go");
    ASSERT_EQ(std::system((tmux + "paste-buffer -p -b p -t =q:").c_str()), 0);
    keys("q", "Escape");
    enter("q", ":w");
    const std::string start = "abcde\nabcdXefghij\n";
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/c.txt") == start + pastedLines + "\n"; }))
        << shown("q") << slurp(dir + "/c.txt");
    type("q", "u");
    ASSERT_TRUE(waitUntil([&] { return shown("q").find("      b") == std::string::npos; }))
        << shown("q");

    // Written by another program since: :w refuses, :w! writes.
    std::ofstream(dir + "/c.txt") << "theirs\n";
    enter("q", ":w");
    ASSERT_TRUE(waitUntil([&] {
        return last("q").find("The file has been changed since reading it") != std::string::npos;
    })) << shown("q");
    EXPECT_EQ(slurp(dir + "/c.txt"), "theirs\n");
    enter("q", ":w!");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/c.txt") == start; })) << shown("q");
    enter("q", ":q");
    ASSERT_TRUE(lastIs("q", "ok>")) << shown("q");
    EXPECT_EQ(quit("q"), 0) << shown("q");
}

} // namespace

namespace {

// The menu editor's picture at a real terminal, and the mouse as the terminal reports it (SGR
// sequences, 1-based cells, typed into the pane).
TEST_F(Console, EditScreenAndMouse) {
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
    std::ofstream(dir + "/m.txt") << text;
    ASSERT_TRUE(startShell("p", 60, 14)) << shown("p");
    enter("p", "edit m.txt");
    auto rows = [&](size_t n) {
        auto l = pane("p");
        return n < l.size() ? l[n] : std::string();
    };
    auto rowIs = [&](size_t n, const std::string& want) {
        return waitUntil([&] { return rows(n) == want; });
    };
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    ASSERT_TRUE(rowIs(1, "┌" + repeat("─", 25) + " M.TXT " + repeat("─", 26) + "┐")) << shown("p");
    EXPECT_EQ(rows(0), "  File  Edit  Search  Options" + repeat(" ", 25) + "Help");
    EXPECT_EQ(rows(2), "│line 1" + repeat(" ", 52) + "↑");
    EXPECT_EQ(rows(3), "│line 2" + repeat(" ", 52) + "■");
    EXPECT_EQ(rows(12), "└←■" + repeat("░", 55) + "→┘");
    EXPECT_EQ(rows(13).substr(0, 26), " Bramblet  <F1=Help> Press");
    // The position ends at column cols-2, with "│" two columns to its left.
    EXPECT_EQ(rows(13).substr(rows(13).size() - 13), "│ 00001:001");

    auto mouse = [&](int b, int x, int y, char final) {
        type("p", "\033[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" +
                      std::to_string(y + 1) + final);
    };
    auto status = [&](const std::string& pos) {
        return waitUntil([&] {
            auto r = rows(13);
            return r.size() >= pos.size() && r.substr(r.size() - pos.size()) == pos;
        });
    };
    // A press and release on cell (5, 4): line 3, column 5.
    mouse(0, 5, 4, 'M');
    mouse(0, 5, 4, 'm');
    ASSERT_TRUE(status("00003:005")) << shown("p");
    // The wheel scrolls three lines; the cursor stays inside the window.
    mouse(65, 30, 6, 'M');
    ASSERT_TRUE(rowIs(2, "│line 4" + repeat(" ", 52) + "↑")) << shown("p");
    EXPECT_TRUE(status("00004:005")) << shown("p");
    // The down arrow of the vertical bar scrolls one line.
    mouse(0, 59, 11, 'M');
    mouse(0, 59, 11, 'm');
    ASSERT_TRUE(rowIs(2, "│line 5" + repeat(" ", 52) + "↑")) << shown("p");
    // A press on the Edit title opens its menu; a press outside closes it.
    mouse(0, 8, 0, 'M');
    mouse(0, 8, 0, 'm');
    ASSERT_TRUE(waitUntil([&] { return rows(2).find("Undo") != std::string::npos; })) << shown("p");
    mouse(0, 40, 9, 'M');
    mouse(0, 40, 9, 'm');
    ASSERT_TRUE(rowIs(2, "│line 5" + repeat(" ", 52) + "↑")) << shown("p");
    // Unchanged, so File, Exit leaves at once.
    keys("p", "F10");
    type("p", "fx");
    ASSERT_TRUE(lastIs("p", "ok>")) << shown("p");
    EXPECT_EQ(quit("p"), 0) << shown("p");
    EXPECT_EQ(slurp(dir + "/m.txt"), text);
}

} // namespace

namespace {

// A process that has ended but is not collected yet (its parent, the tmux server, may be slow
// to) counts as ended.
bool alive(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The bytes of every recovery copy in folder whose name ends in ext, one after the other. Read
// directly, with no helper process, so a check falls soon after the keys it follows.
std::string copiesIn(const std::string& folder, const std::string& ext) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > ext.size() && name.ends_with(ext)) all += slurp(entry.path().string());
    }
    return all;
}

void Console::editInBoth(const std::string& path, const std::string& title, const std::string& work,
                         pid_t& epid, pid_t& vpid) {
    std::string copies = dir + "/.ombrel_recovery";
    start("e", pidShell("e"), 80, 25);
    start("v", pidShell("v"), 80, 25);
    ASSERT_TRUE(lastIs("e", "ok>")) << shown("e");
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    ASSERT_TRUE(startShell("b", 80, 25)) << shown("b");
    epid = std::atoi(slurp(dir + "/pid.e").c_str());
    vpid = std::atoi(slurp(dir + "/pid.v").c_str());
    ASSERT_GT(epid, 0);
    ASSERT_GT(vpid, 0);

    enter("e", "edit " + path);
    ASSERT_TRUE(waitUntil([&] { return shown("e").find(title) != std::string::npos; }))
        << shown("e");
    type("e", work);
    ASSERT_TRUE(waitUntil([&] { return copiesIn(copies, ".blr").find(work) != std::string::npos; }))
        << shown("e");
    enter("v", "vi " + path);
    std::string opened = "\"" + path + "\" 1L";
    ASSERT_TRUE(waitUntil([&] { return shown("v").find(opened) != std::string::npos; }))
        << shown("v");
    type("v", "AVIWORK");
    keys("v", "Escape");
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(copies, ".qlr").find("VIWORK") != std::string::npos;
    })) << shown("v");
}

void Console::startBothShells() {
    std::ofstream(dir + "/v.txt") << "one\n";
    std::ofstream(dir + "/e.txt") << "one\n";
    // The shell's pid, from a sh that execs into it; the pane records its status after.
    auto shell = [&](const std::string& name) {
        return "sh -c 'echo $$ >pid." + name + "; exec \"$@\"' sh " + std::string(envLine) +
               OMBREL_PATH;
    };
    start("v", shell("v"), 40, 12);
    start("e", shell("e"), 80, 25);
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    ASSERT_TRUE(lastIs("e", "ok>")) << shown("e");
}

void Console::openBothEditors(const std::string& added, std::string& vline, std::string& eline) {
    enter("v", "vi v.txt");
    enter("e", "edit e.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("v").find("\"v.txt\" 1L") != std::string::npos; }))
        << shown("v");
    ASSERT_TRUE(waitUntil([&] { return shown("e").find("E.TXT") != std::string::npos; }))
        << shown("e");
    type("v", "A" + added);
    type("e", "gone ");
    vline = "one" + added;
    eline = "gone one";
    ASSERT_TRUE(waitUntil([&] { return pane("v").front() == vline; })) << shown("v");
    ASSERT_TRUE(waitUntil([&] { return shown("e").find(eline) != std::string::npos; }))
        << shown("e");
}

// The pacing holds a copy back for a second after the last one. Keys come in pairs: the first
// may start a copy at once, the second comes a moment later and is held back.
bool Console::typeUntilCopiesLag(std::string& vline, std::string& eline) {
    std::string copies = dir + "/.ombrel_recovery";
    std::string pairs = "123456789abcdefghijklmnopqrstuvw"; // vi's line fits its 40 columns
    for (std::size_t at = 0; at + 1 < pairs.size(); at += 2) {
        for (std::size_t k = at; k < at + 2; ++k) {
            if (k > at) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            type("v", std::string(1, pairs[k]));
            type("e", std::string(1, pairs[k]));
            vline += pairs[k];
            eline.insert(eline.size() - 3, 1, pairs[k]);
        }
        if (!waitUntil([&] { return pane("v").front() == vline; })) {
            ADD_FAILURE() << shown("v");
            return false;
        }
        if (!waitUntil([&] { return shown("e").find(eline) != std::string::npos; })) {
            ADD_FAILURE() << shown("e");
            return false;
        }
        if (copiesIn(copies, ".qlr").find(vline) == std::string::npos &&
            copiesIn(copies, ".blr").find(eline) == std::string::npos)
            return true;
    }
    return false;
}

// The terminal goes away (the tmux server is killed) while each editor holds a change that is
// not in its recovery copy yet: each keeps it in the copy and ends, and the next start on the
// same file offers it back.
TEST_F(Console, LostTerminalKeepsTheEditorsChanges) {
    startBothShells();
    if (HasFatalFailure()) return;
    std::string vline, eline;
    openBothEditors("hang", vline, eline);
    if (HasFatalFailure()) return;
    // Only the copy forced by the hang-up can bring the latest keys back. A heavily loaded
    // machine can take longer than the pacing's second to show the keys; the test is then
    // skipped.
    bool behind = typeUntilCopiesLag(vline, eline);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    if (!behind) GTEST_SKIP() << "the copies never lagged behind the text: too slow a machine";
    pid_t vpid = std::atoi(slurp(dir + "/pid.v").c_str());
    pid_t epid = std::atoi(slurp(dir + "/pid.e").c_str());
    ASSERT_GT(vpid, 0);
    ASSERT_GT(epid, 0);
    ASSERT_EQ(std::system((tmux + "kill-server").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return !alive(vpid) && !alive(epid); })) << "a shell hangs on";
    EXPECT_EQ(slurp(dir + "/v.txt"), "one\n");
    EXPECT_EQ(slurp(dir + "/e.txt"), "one\n");

    // vi warns, then vi -r brings the text back.
    ASSERT_TRUE(startShell("v2", 80, 12)) << shown("v2");
    enter("v2", "vi v.txt");
    ASSERT_TRUE(waitUntil([&] { return last("v2").rfind("E325: ATTENTION", 0) == 0; }))
        << shown("v2");
    enter("v2", ":q");
    ASSERT_TRUE(lastIs("v2", "ok>")) << shown("v2");
    enter("v2", "vi -r v.txt");
    ASSERT_TRUE(waitUntil([&] { return last("v2").rfind("Recovered \"v.txt\"", 0) == 0; }))
        << shown("v2");
    enter("v2", ":wq");
    ASSERT_TRUE(lastIs("v2", "ok>")) << shown("v2");
    EXPECT_EQ(slurp(dir + "/v.txt"), vline + "\n");

    // The menu editor offers the copy first; Yes takes it.
    enter("v2", "edit e.txt");
    ASSERT_TRUE(waitUntil([&] {
        return shown("v2").find("Changes from an earlier session were not saved.") !=
               std::string::npos;
    })) << shown("v2");
    type("v2", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("v2").find(eline) != std::string::npos; }))
        << shown("v2");
    keys("v2", "F10");
    type("v2", "fs");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/e.txt") == eline + "\n"; })) << shown("v2");
    keys("v2", "F10");
    type("v2", "fx");
    ASSERT_TRUE(lastIs("v2", "ok>")) << shown("v2");
    EXPECT_EQ(quit("v2"), 0) << shown("v2");
}

// The pane's terminal modes that an editor sets: alternate screen, keypad, mouse, cursor.
std::string modesOf(const std::string& tmux, const std::string& name) {
    return output(tmux + "display -p -t =" + name + ":" +
                  " '#{alternate_on} #{keypad_cursor_flag} #{keypad_flag} #{mouse_any_flag} "
                  "#{mouse_button_flag} #{mouse_sgr_flag} #{mouse_standard_flag} #{cursor_flag}'");
}

// Told to end (SIGTERM) while each editor holds a change that is not in its recovery copy yet:
// each puts it in the copy, gives the terminal back as it found it, and the shell ends by the
// signal; the next start offers the change back.
TEST_F(Console, TerminateKeepsTheEditorsChangesAndGivesTheTerminalBack) {
    startBothShells();
    if (HasFatalFailure()) return;
    std::string plain = modesOf(tmux, "v");
    std::string vline, eline;
    openBothEditors("term", vline, eline);
    if (HasFatalFailure()) return;
    EXPECT_NE(modesOf(tmux, "e"), plain);
    // As with a lost terminal: only the forced copy can bring the latest keys back.
    bool behind = typeUntilCopiesLag(vline, eline);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    if (!behind) GTEST_SKIP() << "the copies never lagged behind the text: too slow a machine";
    for (std::string name : {"v", "e"}) {
        pid_t pid = std::atoi(slurp(dir + "/pid." + name).c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
    }
    for (std::string name : {"v", "e"}) {
        EXPECT_EQ(ended(name), 128 + SIGTERM) << shown(name);
        EXPECT_EQ(slurp(dir + "/after." + name), slurp(dir + "/before." + name))
            << "terminal modes not restored";
        // The shell's own screen again, with the editor's picture gone and its modes off.
        EXPECT_EQ(modesOf(tmux, name), plain) << name;
    }
    EXPECT_EQ(pane("v").front(), "ok> vi v.txt") << shown("v");
    EXPECT_EQ(shown("v").find(vline), std::string::npos) << shown("v");
    EXPECT_EQ(shown("e").find(eline), std::string::npos) << shown("e");
    EXPECT_EQ(slurp(dir + "/v.txt"), "one\n");
    EXPECT_EQ(slurp(dir + "/e.txt"), "one\n");
    const std::string copies = dir + "/.ombrel_recovery";
    EXPECT_NE(copiesIn(copies, ".qlr").find(vline), std::string::npos);
    EXPECT_NE(copiesIn(copies, ".blr").find(eline), std::string::npos);

    ASSERT_TRUE(startShell("v2", 80, 12)) << shown("v2");
    enter("v2", "vi -r v.txt");
    ASSERT_TRUE(waitUntil([&] { return last("v2").rfind("Recovered \"v.txt\"", 0) == 0; }))
        << shown("v2");
    EXPECT_EQ(pane("v2").front(), vline) << shown("v2");
    enter("v2", ":q!");
    ASSERT_TRUE(lastIs("v2", "ok>")) << shown("v2");
    EXPECT_EQ(quit("v2"), 0) << shown("v2");
}

// Two editors on one file, for each editor: the second finds the first one's copy while the
// first still runs, says so and leaves the copy alone; once the first is killed, its copy is an
// earlier session's and is offered.
TEST_F(Console, ASecondEditorLeavesTheCopyOfOneThatStillRuns) {
    std::ofstream(dir + "/two.txt") << "one\n";
    std::string copies = dir + "/.ombrel_recovery";
    pid_t epid = 0, vpid = 0;
    ASSERT_NO_FATAL_FAILURE(editInBoth("two.txt", "TWO.TXT", "A-WORK", epid, vpid));
    std::string ecopy = copiesIn(copies, ".blr"), vcopy = copiesIn(copies, ".qlr");

    // The menu editor is told who edits the file and opens it read-only.
    enter("b", "edit two.txt");
    std::string running =
        "The file is being edited in another session (process " + std::to_string(epid) + ").";
    ASSERT_TRUE(waitUntil([&] { return shown("b").find(running) != std::string::npos; }))
        << shown("b");
    EXPECT_NE(shown("b").find("Open it read-only?"), std::string::npos) << shown("b");
    EXPECT_EQ(shown("b").find("earlier session"), std::string::npos) << shown("b");
    type("b", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("(READ-ONLY)") != std::string::npos; }))
        << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(copiesIn(copies, ".blr"), ecopy);

    // vi says it still runs; a change written and quit leaves that copy as it was.
    enter("b", "vi two.txt");
    std::string still = "E325: ATTENTION: \"two.txt\" is being edited in process " +
                        std::to_string(vpid) + " (still running)";
    ASSERT_TRUE(waitUntil([&] { return shown("b").find(still) != std::string::npos; }))
        << shown("b");
    type("b", "x");
    enter("b", ":wq");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(slurp(dir + "/two.txt"), "ne\n");
    EXPECT_EQ(copiesIn(copies, ".qlr"), vcopy);

    // Both first editors are killed: their copies are earlier sessions' now.
    ASSERT_EQ(kill(epid, SIGKILL), 0);
    ASSERT_EQ(kill(vpid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(epid) && !alive(vpid); })) << output(
        "ps -o pid,ppid,stat,comm -p " + std::to_string(epid) + "," + std::to_string(vpid));
    enter("b", "vi two.txt");
    ASSERT_TRUE(waitUntil([&] {
        return last("b").rfind("E325: ATTENTION: \"two.txt\" has a rec", 0) == 0;
    })) << shown("b");
    enter("b", ":q");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    enter("b", "edit two.txt");
    ASSERT_TRUE(waitUntil([&] {
        return shown("b").find("Changes from an earlier session were not saved.") !=
               std::string::npos;
    })) << shown("b");
    type("b", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("A-WORK") != std::string::npos; }))
        << shown("b");
    keys("b", "F10");
    type("b", "fs");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/two.txt") == "A-WORKone\n"; })) << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(copiesIn(copies, ".qlr"), vcopy);
    EXPECT_EQ(quit("b"), 0) << shown("b");
}

// A file is known by what it is, not by the name that opened it: while each editor edits a link
// to it, a second one finds that session whatever name it is given, the link's target and a
// path through a linked folder included.
TEST_F(Console, EveryNameOfAFileMeetsTheSessionThatEditsIt) {
    std::filesystem::create_directory(dir + "/sa");
    std::ofstream(dir + "/sa/f2.txt") << "one\n";
    std::filesystem::create_symlink("f2.txt", dir + "/sa/l2.txt");
    std::filesystem::create_directory_symlink("sa", dir + "/sadir");
    std::string copies = dir + "/.ombrel_recovery";
    pid_t epid = 0, vpid = 0;
    ASSERT_NO_FATAL_FAILURE(editInBoth("sa/l2.txt", "L2.TXT", "E-WORK", epid, vpid));

    std::string running =
        "The file is being edited in another session (process " + std::to_string(epid) + ").";
    for (std::string name : {"sa/l2.txt", "sa/f2.txt", "sadir/l2.txt", "sadir/f2.txt"}) {
        enter("b", "edit " + name);
        ASSERT_TRUE(waitUntil([&] { return shown("b").find(running) != std::string::npos; }))
            << name << "\n"
            << shown("b");
        type("b", "y");
        ASSERT_TRUE(waitUntil([&] { return shown("b").find("(READ-ONLY)") != std::string::npos; }))
            << shown("b");
        keys("b", "F10");
        type("b", "fx");
        ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");

        enter("b", "vi " + name);
        // A message longer than the row is shortened in its middle.
        std::string head = "E325: ATTENTION: \"" + name + "\" is ",
                    tail = " in process " + std::to_string(vpid) + " (still running)";
        ASSERT_TRUE(waitUntil([&] {
            std::string l = last("b");
            return l.starts_with(head) && l.ends_with(tail);
        })) << name
            << "\n"
            << shown("b");
        enter("b", ":q");
        ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    }
    EXPECT_EQ(slurp(dir + "/sa/f2.txt"), "one\n");
    ASSERT_EQ(kill(epid, SIGKILL), 0);
    ASSERT_EQ(kill(vpid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(epid) && !alive(vpid); }));
    // Killed, their copies are an earlier session's, offered by the target's name too.
    enter("b", "edit sadir/f2.txt");
    ASSERT_TRUE(waitUntil([&] {
        return shown("b").find("Changes from an earlier session were not saved.") !=
               std::string::npos;
    })) << shown("b");
    type("b", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("E-WORKone") != std::string::npos; }))
        << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("Save it now?") != std::string::npos; }))
        << shown("b");
    type("b", "n");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    enter("b", "vi -r sa/f2.txt");
    ASSERT_TRUE(waitUntil([&] { return last("b").rfind("Recovered \"sa/f2.txt\"", 0) == 0; }))
        << shown("b");
    EXPECT_EQ(pane("b").front(), "oneVIWORK") << shown("b");
    enter("b", ":q!");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(quit("b"), 0) << shown("b");
}

// A second menu editor that edits a file anyway, or that opened it before the first had a copy,
// keeps a copy of its own; killed, its changes are offered to the next session on the file.
TEST_F(Console, ASecondEditorThatEditsAnywayKeepsACopyOfItsOwn) {
    std::ofstream(dir + "/two.txt") << "one\n";
    std::string copies = dir + "/.ombrel_recovery";
    start("a", pidShell("a"), 80, 25);
    start("b", pidShell("b"), 80, 25);
    start("c", pidShell("c"), 80, 25);
    ASSERT_TRUE(lastIs("a", "ok>")) << shown("a");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    ASSERT_TRUE(lastIs("c", "ok>")) << shown("c");
    pid_t apid = std::atoi(slurp(dir + "/pid.a").c_str());
    pid_t bpid = std::atoi(slurp(dir + "/pid.b").c_str());
    pid_t cpid = std::atoi(slurp(dir + "/pid.c").c_str());

    // b opens the file before a has changed it: nothing to find yet.
    enter("a", "edit two.txt");
    enter("b", "edit two.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("a").find("TWO.TXT") != std::string::npos; }))
        << shown("a");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("TWO.TXT") != std::string::npos; }))
        << shown("b");
    type("a", "A-WORK");
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(copies, ".blr").find("A-WORK") != std::string::npos;
    })) << shown("a");
    // b's first copy finds a's and goes under b's own name; a's is left as it was.
    type("b", "B-WORK");
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(copies, ".blr").find("B-WORK") != std::string::npos;
    })) << shown("b");
    EXPECT_NE(copiesIn(copies, ".blr").find("A-WORK"), std::string::npos);
    // c is told of a, edits anyway, and its changes get a copy of their own too.
    enter("c", "edit two.txt");
    std::string running =
        "The file is being edited in another session (process " + std::to_string(apid) + ").";
    ASSERT_TRUE(waitUntil([&] { return shown("c").find(running) != std::string::npos; }))
        << shown("c");
    type("c", "n");
    type("c", "C-WORK");
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(copies, ".blr").find("C-WORK") != std::string::npos;
    })) << shown("c");
    std::string three = copiesIn(copies, ".blr");
    EXPECT_NE(three.find("A-WORK"), std::string::npos);
    EXPECT_NE(three.find("B-WORK"), std::string::npos);

    // b and c are killed; a still runs. The next session is told of a, edits anyway, and is
    // offered the newest of the copies the killed ones kept; No drops it, and the next
    // session is offered the other.
    ASSERT_EQ(kill(bpid, SIGKILL), 0);
    ASSERT_EQ(kill(cpid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(bpid) && !alive(cpid); }));
    ASSERT_TRUE(startShell("d", 80, 25)) << shown("d");
    std::string got, left;
    for (int round = 0; round < 2; ++round) {
        enter("d", "edit two.txt");
        ASSERT_TRUE(waitUntil([&] { return shown("d").find(running) != std::string::npos; }))
            << shown("d");
        type("d", "n");
        ASSERT_TRUE(waitUntil([&] {
            return shown("d").find("Changes from an earlier session were not saved.") !=
                   std::string::npos;
        })) << shown("d");
        type("d", round == 0 ? "n" : "y");
        if (round == 0) {
            // No drops the copy offered, and that one alone.
            ASSERT_TRUE(waitUntil([&] {
                std::string now = copiesIn(copies, ".blr");
                return (now.find("B-WORK") == std::string::npos) !=
                       (now.find("C-WORK") == std::string::npos);
            })) << shown("d");
            left = copiesIn(copies, ".blr").find("B-WORK") != std::string::npos ? "B" : "C";
        } else {
            ASSERT_TRUE(waitUntil([&] {
                return shown("d").find("B-WORKone") != std::string::npos ||
                       shown("d").find("C-WORKone") != std::string::npos;
            })) << shown("d");
            got = shown("d").find("B-WORKone") != std::string::npos ? "B" : "C";
        }
        keys("d", "F10");
        type("d", "fx");
        if (round == 1) {
            ASSERT_TRUE(waitUntil([&] {
                return shown("d").find("Save it now?") != std::string::npos;
            })) << shown("d");
            type("d", "n");
        }
        ASSERT_TRUE(lastIs("d", "ok>")) << shown("d");
    }
    // The one offered second is the one left first; taken up and given up, it is gone too.
    EXPECT_EQ(got, left);
    std::string after = copiesIn(copies, ".blr");
    EXPECT_NE(after.find("A-WORK"), std::string::npos);
    EXPECT_EQ(after.find("B-WORK"), std::string::npos);
    EXPECT_EQ(after.find("C-WORK"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/two.txt"), "one\n");
    keys("a", "F10");
    type("a", "fx");
    ASSERT_TRUE(waitUntil([&] { return shown("a").find("Save it now?") != std::string::npos; }))
        << shown("a");
    type("a", "n");
    ASSERT_TRUE(lastIs("a", "ok>")) << shown("a");
    EXPECT_EQ(quit("d"), 0) << shown("d");
}

// A change to a large file is in its recovery copy at once, a copy that rests on the file as it
// was read. The editor killed right after the change and the file then written over by another
// program, in place with the same size and time, the next start still offers the change: the
// lines changed, told so, as a text of no file. With the file left alone the whole text comes
// back; once the keys have stopped the copy is whole and no longer needs the file.
TEST_F(Console, AChangeToALargeFileOutlivesAKillAndTheFileWrittenOver) {
    std::string text;
    for (int i = 0; i < 40000; ++i) {
        std::string n = std::to_string(100000 + i);
        text += "line " + n + " of a file large enough\n";
    }
    ASSERT_GT(text.size(), 1u << 20);
    std::string copies = dir + "/.ombrel_recovery";
    struct Round {
        std::string label;
        bool waitWhole, rewrite;
    };
    int n = 0;
    for (auto round : {Round{"written over", false, true}, Round{"left alone", false, false},
                       Round{"whole, then written over", true, true}}) {
        SCOPED_TRACE(round.label);
        std::string name = "k" + std::to_string(++n);
        std::filesystem::remove_all(copies);
        std::ofstream(dir + "/big.txt", std::ios::binary | std::ios::trunc) << text;
        start(name, pidShell(name), 80, 25);
        ASSERT_TRUE(lastIs(name, "ok>")) << shown(name);
        pid_t pid = std::atoi(slurp(dir + "/pid." + name).c_str());
        ASSERT_GT(pid, 0);
        enter(name, "edit big.txt");
        ASSERT_TRUE(waitUntil([&] { return shown(name).find("line 100000") != std::string::npos; }))
            << shown(name);
        type(name, "KEPT");
        ASSERT_TRUE(waitUntil([&] {
            return copiesIn(copies, ".blr").find("KEPT") != std::string::npos;
        })) << shown(name);
        // A copy of the change alone, not of the file.
        if (!round.waitWhole) {
            EXPECT_LT(copiesIn(copies, ".blr").size(), 4096u);
        } else {
            EXPECT_TRUE(waitUntil([&] { return copiesIn(copies, ".blr").size() > text.size(); }));
        }
        // The next shell's session is there before the kill, so that tmux, left with no
        // session for a moment, does not end its server under the next start.
        ASSERT_TRUE(startShell("r" + name, 80, 25)) << shown("r" + name);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return !alive(pid); }));
        if (round.rewrite) {
            // In place, to the same size, and given back its time.
            auto when = std::filesystem::last_write_time(dir + "/big.txt");
            std::string over = text;
            for (size_t i = 0; i < over.size(); i += 40) over[i] = 'L';
            {
                std::fstream f(dir + "/big.txt", std::ios::in | std::ios::out | std::ios::binary);
                f << over;
            }
            std::filesystem::last_write_time(dir + "/big.txt", when);
            ASSERT_EQ(slurp(dir + "/big.txt").size(), text.size());
        }
        bool whole = !round.rewrite || round.waitWhole;
        enter("r" + name, "edit big.txt");
        ASSERT_TRUE(waitUntil([&] {
            return shown("r" + name).find("Changes from an earlier session were not saved.") !=
                   std::string::npos;
        })) << shown("r" + name);
        EXPECT_EQ(shown("r" + name).find("only the changed lines") != std::string::npos, !whole)
            << shown("r" + name);
        type("r" + name, "y");
        ASSERT_TRUE(waitUntil([&] {
            return shown("r" + name).find("KEPTline 100000 of") != std::string::npos;
        })) << shown("r" + name);
        if (whole) {
            // The whole text: saved, it is the file with the change.
            EXPECT_NE(shown("r" + name).find("line 100001 of"), std::string::npos);
            keys("r" + name, "F10");
            type("r" + name, "fs");
            ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/big.txt") == "KEPT" + text; }))
                << shown("r" + name);
            keys("r" + name, "F10");
            type("r" + name, "fx");
        } else {
            // The changed line alone, in a text of no file; the file is as the other program
            // left it.
            EXPECT_EQ(shown("r" + name).find("line 100001 of"), std::string::npos);
            EXPECT_NE(shown("r" + name).find(" Untitled "), std::string::npos) << shown("r" + name);
            keys("r" + name, "F10");
            type("r" + name, "fx");
            ASSERT_TRUE(waitUntil([&] {
                return shown("r" + name).find("Save it now?") != std::string::npos;
            })) << shown("r" + name);
            type("r" + name, "n");
            EXPECT_EQ(slurp(dir + "/big.txt").substr(0, 4), "Line");
        }
        ASSERT_TRUE(lastIs("r" + name, "ok>")) << shown("r" + name);
        EXPECT_EQ(quit("r" + name), 0);
    }
}

// A text with no file keeps a copy of its own; when its shell is killed, the next edit without
// a file offers it back.
TEST_F(Console, AnUntitledTextIsOfferedBackAfterAKill) {
    start("a", pidShell("a"), 80, 25);
    ASSERT_TRUE(lastIs("a", "ok>")) << shown("a");
    // Started first: the tmux server lives on when A's session ends with its shell.
    ASSERT_TRUE(startShell("b", 80, 25)) << shown("b");
    pid_t apid = std::atoi(slurp(dir + "/pid.a").c_str());
    ASSERT_GT(apid, 0);
    enter("a", "edit");
    ASSERT_TRUE(waitUntil([&] { return shown("a").find("Untitled") != std::string::npos; }))
        << shown("a");
    type("a", "no file here");
    std::string copies = dir + "/.ombrel_recovery";
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(copies, ".blr").find("no file here") != std::string::npos;
    })) << shown("a");
    ASSERT_EQ(kill(apid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(apid); }));

    enter("b", "edit");
    ASSERT_TRUE(waitUntil([&] {
        return shown("b").find("Changes from an earlier session were not saved.") !=
               std::string::npos;
    })) << shown("b");
    type("b", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("no file here") != std::string::npos; }))
        << shown("b");
    // Saved under a name, the text has no copy left to offer.
    keys("b", "F10");
    type("b", "fa");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("Save As") != std::string::npos; }))
        << shown("b");
    type("b", "kept.txt");
    keys("b", "Enter");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/kept.txt") == "no file here\n"; }))
        << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(copiesIn(copies, ".blr"), "");
    enter("b", "edit");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("Untitled") != std::string::npos; }))
        << shown("b");
    EXPECT_EQ(shown("b").find("earlier session"), std::string::npos) << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(quit("b"), 0) << shown("b");
}

// Under a file size limit a write that passes it fails: vi says so and goes on, and the file it
// would have replaced is whole, with no hidden file left beside it.
TEST_F(Console, ViUnderAFileSizeLimitReportsTheFailedWrite) {
    std::string big;
    for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i) + " of a file too large\n";
    std::ofstream(dir + "/big.txt") << big;
    // 16 blocks of 512 bytes: the shell starts and the file is read, but not written again.
    start("v", "ulimit -f 16; " + std::string(envLine) + OMBREL_PATH, 80, 12);
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    enter("v", "vi big.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("v").find("\"big.txt\" 400L") != std::string::npos; }))
        << shown("v");
    for (std::string cmd : {":w! other.txt", ":w!"}) {
        SCOPED_TRACE(cmd);
        enter("v", cmd);
        ASSERT_TRUE(waitUntil([&] {
            return last("v").rfind("E212: Can't open file for writing", 0) == 0;
        })) << shown("v");
    }
    EXPECT_EQ(slurp(dir + "/big.txt"), big);
    EXPECT_FALSE(exists(dir + "/.big.txt.ombrel-new"));
    EXPECT_FALSE(exists(dir + "/.other.txt.ombrel-new"));
    EXPECT_FALSE(exists(dir + "/other.txt"));
    enter("v", ":q");
    ASSERT_TRUE(lastIs("v", "ok>")) << shown("v");
    EXPECT_EQ(quit("v"), 0) << shown("v");
}

// The code points of a pane row, one string each (the rows drawn here hold no wide characters,
// so a code point is a column, a combining mark included once drawn on a blank).
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        auto b = static_cast<unsigned char>(row[i]);
        if (b >= 0xF0) {
            n = 4;
        } else if (b >= 0xE0) {
            n = 3;
        } else if (b >= 0xC0) {
            n = 2;
        }
        out.push_back(row.substr(i, n));
        i += n;
    }
    return out;
}

// The colour parameters of the SGR sequences in text (30-49 and 90-107, but for 39 and 49, the
// terminal's default colours).
std::vector<int> colourCodes(const std::string& text) {
    std::vector<int> out;
    for (size_t at = 0; (at = text.find("\033[", at)) != std::string::npos;) {
        size_t end = text.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos) break;
        if (text[end] == 'm') {
            std::istringstream params(text.substr(at + 2, end - at - 2));
            for (std::string p; std::getline(params, p, ';');) {
                int v = p.empty() ? 0 : std::atoi(p.c_str());
                bool colour = (v >= 30 && v <= 49) || (v >= 90 && v <= 107);
                if (colour && v != 39 && v != 49) out.push_back(v);
            }
        }
        at = end;
    }
    return out;
}

// The menu editor in monochrome, its Keys dialog and Keyboard help inside their frames, a tab
// typed through the quote prefix, and a combining mark that keeps the row in its columns.
TEST_F(Console, EditMonochromeLayoutTabsAndMarks) {
    std::ofstream(dir + "/m.txt") << "ab\n";
    ASSERT_TRUE(startShell("b", 80, 25)) << shown("b");
    enter("b", "edit /B m.txt");
    auto rows = [&](size_t n) {
        auto l = pane("b");
        return n < l.size() ? l[n] : std::string();
    };
    auto showing = [&](const std::string& what) {
        return waitUntil([&] { return shown("b").find(what) != std::string::npos; });
    };
    ASSERT_TRUE(showing("M.TXT")) << shown("b");
    // No colours at all, and reverse video where the picture highlights (the menu bar).
    std::string styled = output(tmux + "capture-pane -e -p -t =b:");
    EXPECT_EQ(colourCodes(styled), std::vector<int>{}) << styled;
    EXPECT_NE(styled.find("\033[7m"), std::string::npos) << styled;
    // Every character of the text window is visible: the text and the frame.
    EXPECT_EQ(rows(2).rfind("│ab   ", 0), 0u) << shown("b");

    // Options, Keys: the longest option ends before the right frame.
    keys("b", "F10");
    type("b", "ok");
    ASSERT_TRUE(showing("Shortcut keys")) << shown("b");
    auto modern = pane("b");
    bool found = false;
    for (auto& r : modern) {
        auto at = r.find("Modern: Ctrl+N");
        if (at == std::string::npos) continue;
        found = true;
        auto tail = r.substr(at);
        EXPECT_NE(tail.find("Ctrl+C, Ctrl+V │"), std::string::npos) << r;
    }
    EXPECT_TRUE(found) << shown("b");
    // The WordStar scheme, for the rest of the run.
    enter("b", "w");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("Shortcut keys") == std::string::npos; }));

    // Help, Keyboard: every page row stays inside the frame; long rows go on below.
    keys("b", "F10");
    type("b", "hk");
    ASSERT_TRUE(showing("HELP: Keyboard")) << shown("b");
    std::string seen;
    for (int page = 0; page < 6 && seen.find("<Key Codes>") == std::string::npos; ++page) {
        auto l = pane("b");
        ASSERT_EQ(l.size(), 25u) << shown("b");
        for (size_t y = 2; y < 23; ++y) {
            auto c = cells(l[y]);
            ASSERT_EQ(c.size(), 80u) << l[y];
            EXPECT_EQ(c[79], "│") << l[y];
            EXPECT_EQ(c[78], " ") << l[y];
            seen += l[y] + "\n";
        }
        keys("b", "PageDown");
        if (seen.find("<Key Codes>") == std::string::npos) {
            ASSERT_TRUE(waitUntil([&] { return pane("b") != l; })) << shown("b");
        }
    }
    EXPECT_NE(seen.find("<Key Codes>"), std::string::npos) << seen;
    EXPECT_NE(seen.find("│" + std::string(28, ' ') + "or unindent them"), std::string::npos)
        << seen;
    keys("b", "Escape");
    ASSERT_TRUE(waitUntil([&] { return shown("b").find("HELP:") == std::string::npos; }));

    // Ctrl+P and Ctrl+I (which the terminal sends as Tab) type a tab character.
    keys("b", "C-p C-i");
    type("b", "A");
    ASSERT_TRUE(waitUntil([&] { return rows(2).rfind("│        Aab ", 0) == 0; })) << shown("b");

    // e and a combining acute accent: the mark has a column of its own, the cursor counts it,
    // and the scroll bar stays in the last column.
    keys("b", "Down End Enter");
    type("b", "e\xcc\x81Z");
    ASSERT_TRUE(waitUntil([&] { return rows(24).ends_with("│ 00002:004"); })) << shown("b");
    auto marked = cells(rows(3));
    ASSERT_EQ(marked.size(), 81u) << rows(3); // 80 columns, and the mark on its blank
    EXPECT_EQ(marked[1] + marked[2] + marked[3] + marked[4], "e \xcc\x81Z") << rows(3);
    EXPECT_TRUE(marked[80] == "■" || marked[80] == "░") << rows(3);

    keys("b", "F10");
    type("b", "fs");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/m.txt") == "\tAab\ne\xcc\x81Z\n"; }))
        << shown("b");
    keys("b", "F10");
    type("b", "fx");
    ASSERT_TRUE(lastIs("b", "ok>")) << shown("b");
    EXPECT_EQ(quit("b"), 0) << shown("b");
}

} // namespace

namespace {

// A load that runs out of memory fails like any load: a message, the shell goes on, and the
// terminal is as it was. A sanitized build cannot run under a memory limit at all: skipped there.
TEST_F(Console, EditOutOfMemoryLeavesTheShellRunning) {
    const std::string limit = "ulimit -v 300000; ";
    if (std::system(
            ("sh -c " + quote(limit + OMBREL_PATH + " -c true") + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this build does not run under a memory limit";
    start("o", limit + envLine + OMBREL_PATH, 80, 25);
    ASSERT_TRUE(lastIs("o", "ok>")) << shown("o");
    enter("o", "edit /dev/zero; echo status=$?");
    ASSERT_TRUE(waitUntil([&] { return count(pane("o"), "status=1") == 1; })) << shown("o");
    EXPECT_EQ(count(pane("o"), "edit: /dev/zero: out of memory"), 1) << shown("o");
    // Output processing is on again: the line starts in the first column.
    enter("o", "echo alive");
    ASSERT_TRUE(waitUntil([&] { return count(pane("o"), "alive") == 1; })) << shown("o");
    EXPECT_EQ(quit("o"), 0) << shown("o");
    EXPECT_EQ(slurp(dir + "/after.o"), slurp(dir + "/before.o")) << "terminal modes not restored";
}

} // namespace

namespace {

// The editors' screens, with where the cursor stands.
struct EditorScreen : Console {
    // The cursor's column and row in the pane.
    std::pair<int, int> cursorOf(const std::string& name) {
        std::string at = output(tmux + "display -p -t =" + name + ": '#{cursor_x} #{cursor_y}'");
        int x = -1, y = -1;
        std::sscanf(at.c_str(), "%d %d", &x, &y);
        return {x, y};
    }
    // The character under the cursor, from the pane's rows as the screen shows them.
    char underCursor(const std::string& name) {
        auto [x, y] = cursorOf(name);
        auto rows = screenRows(name);
        if (y < 0 || y >= int(rows.size()) || x < 0) return 0;
        return x < int(rows[size_t(y)].size()) ? rows[size_t(y)][size_t(x)] : ' ';
    }
};

// A line of 10,000 columns on 24 text rows of 80: the rows that hold the cursor are on screen.
TEST_F(EditorScreen, ViShowsTheRowsOfALongLineThatHoldTheCursor) {
    std::string line(9997, '.');
    for (size_t i = 0; i < line.size(); i += 100) line[i] = 'M';
    line += "END";
    std::ofstream(dir + "/long.txt") << line << "\nnext\n";
    ASSERT_TRUE(startShell("l", 80, 25)) << shown("l");
    enter("l", "vi long.txt");
    ASSERT_TRUE(waitUntil([&] { return last("l").rfind("\"long.txt\" 2L", 0) == 0; }))
        << shown("l");
    auto rowEnds = [&](int y, const std::string& tail) {
        auto rows = screenRows("l");
        return y < int(rows.size()) && rows[size_t(y)].size() >= tail.size() &&
               rows[size_t(y)].substr(rows[size_t(y)].size() - tail.size()) == tail;
    };
    // $: the line's tail, the cursor on its last character in the last text row.
    type("l", "$");
    ASSERT_TRUE(waitUntil([&] { return rowEnds(23, "END"); })) << shown("l");
    EXPECT_EQ(cursorOf("l"), std::pair(79, 23));
    EXPECT_EQ(underCursor("l"), 'D');
    // iE<Esc>: the new character is seen where the cursor is.
    type("l", "iE");
    keys("l", "Escape");
    // Insert mode shows the same rows with the cursor on D: wait for Escape's picture.
    ASSERT_TRUE(waitUntil([&] { return rowEnds(22, "ENE") && underCursor("l") == 'E'; }))
        << shown("l");
    EXPECT_EQ(screenRows("l")[23], "D");
    // 0: back to the line's start, its first row at the top.
    type("l", "0");
    ASSERT_TRUE(waitUntil([&] { return screenRows("l")[0].rfind("M....", 0) == 0; })) << shown("l");
    EXPECT_EQ(cursorOf("l"), std::pair(0, 0));
    // The next line, which does not fit below, shows once the cursor is on it.
    type("l", "j");
    ASSERT_TRUE(waitUntil([&] { return screenRows("l")[0] == "next"; })) << shown("l");
    enter("l", ":wq");
    ASSERT_TRUE(lastIs("l", "ok>")) << shown("l");
    EXPECT_EQ(slurp(dir + "/long.txt"),
              line.substr(0, 9999) + "E" + line.substr(9999) + "\nnext\n");
    EXPECT_EQ(quit("l"), 0) << shown("l");
}

// A shrink, two keys and a grow back sent at once, 30 times: each time the menu editor's
// window shows the text as it is, row for row, and the status line the cursor's place. A
// shrink and a grow between two reads of the size must repaint the picture all the same.
TEST_F(EditorScreen, EditShowsTheTextAfterEveryQuickShrinkAndGrow) {
    std::vector<std::string> text;
    for (int i = 1; i <= 40; ++i) {
        char head[8];
        std::snprintf(head, sizeof head, "L%02d-", i);
        std::string l = head;
        while (l.size() < 85) l += char('a' + (l.size() * 7 + size_t(i)) % 26);
        text.push_back(l);
    }
    {
        std::ofstream f(dir + "/q.txt");
        for (auto& l : text) f << l << "\n";
    }
    ASSERT_TRUE(startShell("e", 80, 25)) << shown("e");
    enter("e", "edit q.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("e").find("Q.TXT") != std::string::npos; }))
        << shown("e");
    const int width = 78, rows = 21; // the window's text cells at 80 by 25
    // Whether the window shows the text at some top line and left column, and the status line
    // ends with the cursor's line and column.
    auto matches = [&](size_t line, size_t col) {
        auto r = screenRows("e");
        if (r.size() != 25) return false;
        char at[16];
        std::snprintf(at, sizeof at, "%05zu:%03zu", line + 1, col + 1);
        if (!r[24].ends_with(at)) return false;
        auto visible = [&](size_t k, size_t left) {
            std::string t = k < text.size() && left < text[k].size() ? text[k].substr(left) : "";
            t.resize(width, ' ');
            return t;
        };
        auto inner = [&](int y) {
            auto c = cells(r[size_t(y)]);
            if (c.size() != size_t(width + 2) || c[0] != "│") return std::string("?");
            std::string t;
            for (int x = 1; x <= width; ++x) t += c[size_t(x)].size() == 1 ? c[size_t(x)] : "?";
            return t;
        };
        std::string first = inner(2);
        for (size_t top = 0; top < text.size(); ++top)
            for (size_t left = 0; left < 90; ++left) {
                if (visible(top, left) != first) continue;
                bool all = true;
                for (int y = 3; y < 2 + rows && all; ++y)
                    all = inner(y) == visible(top + size_t(y - 2), left);
                if (all) return true;
            }
        return false;
    };
    size_t line = 0, col = 0;
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string cmd = tmux +
                          "resize-window -t =e: -x 33 -y 9 \\; send-keys -t =e: x Down y \\; " +
                          "resize-window -t =e: -x 80 -y 25";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        text[line].insert(col++, "x");
        text[++line].insert(col++, "y");
        // A wrong picture stays wrong: 10 seconds are plenty for a right one.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!matches(line, col) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(matches(line, col)) << shown("e");
    }
    keys("e", "C-s");
    keys("e", "C-q");
    ASSERT_TRUE(lastIs("e", "ok>")) << shown("e");
    std::string want;
    for (auto& l : text) want += l + "\n";
    EXPECT_EQ(slurp(dir + "/q.txt"), want);
    EXPECT_EQ(quit("e"), 0) << shown("e");
}

// On a line scrolled right, Select All and a typed letter: the letter is in view at once.
TEST_F(EditorScreen, EditTypingOverTheSelectionIsSeen) {
    std::ofstream(dir + "/long.txt") << std::string(200, 'x') << "\n";
    ASSERT_TRUE(startShell("s", 80, 25)) << shown("s");
    enter("s", "edit long.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("s").find("LONG.TXT") != std::string::npos; }))
        << shown("s");
    keys("s", "End");
    ASSERT_TRUE(waitUntil([&] { return shown("s").find("00001:201") != std::string::npos; }))
        << shown("s");
    keys("s", "C-a");
    type("s", "M");
    ASSERT_TRUE(waitUntil([&] { return shown("s").find("00001:002") != std::string::npos; }))
        << shown("s");
    EXPECT_EQ(screenRows("s")[2].rfind("│M ", 0), 0u) << shown("s");
    EXPECT_EQ(cursorOf("s"), std::pair(2, 2));
    keys("s", "C-s");
    ASSERT_TRUE(waitUntil([&] { return slurp(dir + "/long.txt") == "M\n"; })) << shown("s");
    keys("s", "C-q");
    ASSERT_TRUE(lastIs("s", "ok>")) << shown("s");
    EXPECT_EQ(quit("s"), 0) << shown("s");
}

// At 20 by 6 a question too tall for the screen still shows its last line and its buttons.
TEST_F(EditorScreen, EditMessageBoxOnATinyScreenKeepsItsButtons) {
    std::ofstream(dir + "/two.txt") << "one\n";
    ASSERT_TRUE(startShell("a", 80, 25)) << shown("a");
    ASSERT_TRUE(startShell("t", 20, 6)) << shown("t");
    enter("a", "edit two.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("a").find("TWO.TXT") != std::string::npos; }))
        << shown("a");
    type("a", "A-WORK");
    ASSERT_TRUE(waitUntil([&] {
        return copiesIn(dir + "/.ombrel_recovery", ".blr").find("A-WORK") != std::string::npos;
    })) << shown("a");
    enter("t", "edit two.txt");
    ASSERT_TRUE(waitUntil([&] {
        auto rows = screenRows("t");
        bool buttons = false, question = false;
        for (auto& r : rows) {
            buttons |=
                r.find("< Yes >") != std::string::npos && r.find("< No >") != std::string::npos;
            question |= r.find("read-only?") != std::string::npos;
        }
        return rows.size() <= 6 && buttons && question;
    })) << shown("t");
    type("t", "y");
    ASSERT_TRUE(waitUntil([&] { return shown("t").find("(READ-ONLY)") != std::string::npos; }))
        << shown("t");
    keys("t", "C-q");
    ASSERT_TRUE(lastIs("t", "ok>")) << shown("t");
    keys("a", "C-q");
    type("a", "n");
    ASSERT_TRUE(lastIs("a", "ok>")) << shown("a");
    EXPECT_EQ(quit("t"), 0) << shown("t");
    EXPECT_EQ(quit("a"), 0) << shown("a");
}

// A message wider than the screen is wrapped inside a box that fits it; after a shrink the
// cursor is in the text window at once, not on the status row.
TEST_F(EditorScreen, EditMessagesFitTheScreenAndAResizeKeepsTheCursorShown) {
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
    std::ofstream(dir + "/w.txt") << text;
    ASSERT_TRUE(startShell("w", 40, 20)) << shown("w");
    enter("w", "edit w.txt");
    ASSERT_TRUE(waitUntil([&] { return shown("w").find("W.TXT") != std::string::npos; }))
        << shown("w");
    // Changed on disk behind the editor's back, then saved: the question is longer than 40.
    std::ofstream(dir + "/w.txt") << "changed elsewhere, and longer\n";
    keys("w", "C-End");
    type("w", "x");
    keys("w", "C-s");
    ASSERT_TRUE(waitUntil([&] {
        return shown("w").find("The file has changed on disk since") != std::string::npos;
    })) << shown("w");
    EXPECT_NE(shown("w").find("it was read. Save anyway?"), std::string::npos) << shown("w");
    int framed = 0;
    for (auto& r : screenRows("w")) {
        if (r.find("┌") == std::string::npos) continue;
        EXPECT_NE(r.find("┐"), std::string::npos) << shown("w");
        ++framed;
    }
    EXPECT_EQ(framed, 2) << shown("w"); // the window's top and the box's
    type("w", "n");
    ASSERT_TRUE(waitUntil([&] { return shown("w").find("Save anyway?") == std::string::npos; }))
        << shown("w");
    // The cursor sits on line 31 at the bottom of the window; the window shrinks to 20 by 6.
    ASSERT_EQ(std::system((tmux + "resize-window -t =w: -x 20 -y 6").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return screenRows("w").size() <= 6; })) << shown("w");
    // The cursor just after the typed x, in one of the window's two text rows.
    ASSERT_TRUE(waitUntil([&] {
        auto [x, y] = cursorOf("w");
        auto rows = screenRows("w");
        return y >= 2 && y <= 3 && y < int(rows.size()) &&
               rows[size_t(y)].rfind("│line 30x", 0) == 0 && x == 9;
    })) << shown("w")
        << cursorOf("w").first << "," << cursorOf("w").second;
    keys("w", "C-q");
    type("w", "n");
    ASSERT_TRUE(lastIs("w", "ok>")) << shown("w");
    EXPECT_EQ(quit("w"), 0) << shown("w");
}

} // namespace
