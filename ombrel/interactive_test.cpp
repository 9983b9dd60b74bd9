/*
 * Runs the interactive loop, its history file and its completion in a testShell and compares
 * output, final status and file contents with tables of cases. Input comes either as a key script
 * through the line editor or as a list of lines from scriptSource. That source writes its prompts
 * to the shell's descriptor 2, so prompts and job reports can be checked in their order. The
 * tables build a new testShell for each case, so no history, job or flag carries over from one to
 * the next.
 */
#include "ombrel/interactive.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

#include "libfendral/utf8.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/fakekeys_testutil.hpp"
#include "ombrel/pipejob.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

using testing::ctrl;
using testing::fakeKeys;
using testing::key;
using testing::typed;
namespace sc = fendral::screen;
using Keys = std::vector<sc::Code>;
using WaitResult = fendral::StoppableProcess::WaitResult;

const sc::Code Enter = key(sc::KeyEnter), Up = key(sc::KeyUp), Tab = key(sc::KeyTab);

// Typed lines, each followed by Enter.
Keys lines(std::initializer_list<std::u32string_view> ls) {
    // For the texts a and b the result is a, Enter, b, Enter. An empty text gives a lone Enter,
    // which is how a blank line is typed.
    Keys out;
    for (auto l : ls) {
        auto k = typed(l);
        out.insert(out.end(), k.begin(), k.end());
        out.push_back(Enter);
    }
    return out;
}
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string fileText(testShell& t, const std::string& path) {
    auto s = t.files->ReadFile(path);
    return s ? *s : "<absent>";
}

// Only its presence counts for completion.
class noProcesses : public fendral::Processes {
  public:
    fendral::Result<std::string> LookPath(const std::string&,
                                          const std::vector<std::string>&) override {
        return fendral::fail(fendral::Errc::notExist, "not found");
    }
    fendral::Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd&) override {
        return fendral::fail(fendral::Errc::other, "no processes here");
    }
};

// A stoppable process that only logs what is done to it.
class fakeStoppable : public fendral::StoppableProcess {
  public:
    fendral::Status Interrupt() override { return {}; }
    fendral::Status Kill() override {
        std::lock_guard lock(mu);
        log += "kill;";
        return {};
    }
    fendral::Result<int> Wait() override { return 0; }
    fendral::Status Continue(bool) override { return {}; }
    fendral::Result<WaitResult> WaitOrStop() override { return WaitResult{0, false}; }
    std::string calls() {
        std::lock_guard lock(mu);
        return log;
    }

  private:
    std::mutex mu;
    std::string log;
};

// Lines from a list; each prompt goes to the shell's descriptor 2 (where job reports go too),
// and a hook may run before a line is handed out. No more lines: the end of input.
class scriptSource : public lineSource {
  public:
    scriptSource(Shell& sh, std::vector<std::string> ls) : sh(sh), ls(ls.begin(), ls.end()) {}
    fendral::Result<std::string> readLine(const std::string& prompt) override {
        // The prompt goes out before the hook runs and before the end of input is noticed, so the
        // prompt that meets the end is captured too.
        sh.writeErr(prompt);
        // n counts each read, also one that finds the list empty, so hooks[1] runs during the
        // second read.
        if (auto it = hooks.find(n++); it != hooks.end()) it->second();
        if (ls.empty()) return fendral::fail(fendral::eofError());
        std::string l = ls.front();
        ls.pop_front();
        return l;
    }
    Shell& sh;
    std::deque<std::string> ls;
    std::map<int, std::function<void()>> hooks; // by the number of the read, from 0
    int n = 0;
};

// Files a job that has no process. The test ends it by hand with finish and so chooses the moment
// at which it can be reported.
std::shared_ptr<job> fileJob(Shell& sh, std::string cmd) {
    auto j = std::make_shared<job>();
    j->id = nextJobId();
    j->cmd = std::move(cmd);
    std::lock_guard lock(sh.jobs->mu);
    sh.jobs->byID[j->id] = j;
    return j;
}

// In the first case Up recalls "echo second", and cat /h then finds its own line in the file,
// because the entry is written before the command runs. In the Ctrl+C case the dropped texts leave
// $? at 1, the status of false.
TEST(Interactive, ConsoleLoop) {
    struct {
        const char* name;
        std::string history; // the history file before
        Keys keys;           // the key script ends the loop when it runs out
        std::string out;
        std::string errHas;
        int status;
        std::string fileAfter;
        int commands; // pauses and resumes
    } cases[] = {
        // clang-format off
        {"the history file is loaded and recalled; each command is on file before it runs", "echo first\necho second\n", Keys{Up, Enter} + lines({U"cat /h"}), "second\necho first\necho second\necho second\ncat /h\n", "", 0, "echo first\necho second\necho second\ncat /h\n", 2},
        {"a command of several lines is one entry, several file lines", "", lines({U"if true", U"then echo x", U"fi"}) + Keys{Up, Enter}, "x\nx\n", "", 0, "if true\nthen echo x\nfi\nif true\nthen echo x\nfi\n", 2},
        {"blank lines are neither recorded nor run", "", lines({U"false", U"   ", U""}), "", "", 1, "false\n", 1},
        {"ctrl+c drops the line, also a continued one, and keeps the status", "", lines({U"false", U"if true"}) + typed(U"then echo no") + Keys{ctrl('c')} + typed(U"abc") + Keys{ctrl('c')} + lines({U"echo $?"}), "1\n", "^C\r\n", 0, "false\necho $?\n", 2},
        {"ctrl+d at a continuation prompt runs the unfinished text; a new prompt follows", "", lines({U"if true"}) + Keys{ctrl('d')} + lines({U"echo s=$?"}), "s=2\n", "end of file unexpected (expecting \"then\")", 0, "if true\necho s=$?\n", 2},
        {"tab completes a command name", "", typed(U"ec") + Keys{Tab} + lines({U"hi"}), "hi\n", "", 0, "echo hi\n", 1},
        {"the interrupt flag is cleared before each command", "", lines({U"echo ran"}), "ran\n", "", 0, "echo ran\n", 1},
        // clang-format on
    };
    for (auto& c : cases) {
        testShell t("", {"HISTFILE=/h"});
        if (!c.history.empty()) {
            ASSERT_TRUE(t.files->WriteFile("/h", c.history));
        }
        auto keys = std::make_shared<fakeKeys>(c.keys);
        t->run->interrupted.store(true); // as if Ctrl+C had come while the user typed
        int st = RunInteractive(*t, keys);
        EXPECT_EQ(st, c.status) << c.name;
        EXPECT_EQ(t.out->take(), c.out) << c.name;
        // Messages may land on descriptor 2 or on the terminal, so both texts are joined. An empty
        // errHas is found at once and checks nothing.
        std::string err = t.err->take() + keys->all();
        EXPECT_NE(err.find(c.errHas), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(fileText(t, "/h"), c.fileAfter) << c.name;
        std::vector<std::string> calls;
        // One pause and one resume belong to each text that is run. Blank and dropped lines add
        // none, so false followed by two blank lines expects a single pair.
        for (int i = 0; i < c.commands; i++) calls.insert(calls.end(), {"pause", "resume"});
        EXPECT_EQ(keys->calls, calls) << c.name;
        EXPECT_TRUE(t->Interactive);
        EXPECT_EQ(t->term, keys);
    }
}

// The line editor answers an interrupt that comes while a line is typed (it drops the line); one
// that comes after the line's Enter, before its command has started, is the command's: nothing
// of the line runs and its status is 130.
TEST(Interactive, AnInterruptAfterTheEnterIsTheCommands) {
    // Passes the keys through unchanged but raises the shell's flag as the first Enter is handed
    // over. The flag is already up when the editor returns that line, while the second Enter
    // leaves it alone, so the next echo can show the status.
    struct interruptAtEnter : fakeKeys {
        using fakeKeys::fakeKeys;
        std::atomic<bool>* flag = nullptr;
        int enters = 0;
        fendral::Result<sc::Code> ReadKey() override {
            auto c = fakeKeys::ReadKey();
            if (c && *c == Enter && enters++ == 0) flag->store(true);
            return c;
        }
    };
    testShell t;
    auto keys = std::make_shared<interruptAtEnter>(lines({U"echo one; echo two", U"echo st=$?"}));
    keys->flag = &t->run->interrupted;
    EXPECT_EQ(RunInteractive(*t, keys), 0);
    EXPECT_EQ(t.out->take(), "st=130\n");
}

// The first job has ended before the loop starts and is reported ahead of the first prompt. The
// second ends during read 1, at a continuation prompt, and its report waits until the primary
// prompt after fi. The last "$ " is the prompt that meets the end of input.
TEST(Interactive, JobReportsComeBeforePrimaryPromptsOnly) {
    testShell t;
    fileJob(*t, "sleep 1")->finish(0);
    auto later = fileJob(*t, "false");
    scriptSource src(*t, {"if true", "then :", "fi", "true"});
    src.hooks[1] = [&] { later->finish(1); }; // while the continuation line is read
    EXPECT_EQ(runPrompt(*t, src), 0);
    EXPECT_EQ(t.err->take(), "[1]  Done\tsleep 1\n$ > > [1]  Done(1)\tfalse\n$ $ ");
}

// The prompt's command substitution runs before every line, but $? stays the last command's.
TEST(Interactive, APromptsCommandSubstitutionKeepsTheStatus) {
    // The prompt's own echo ends with status 0 between the two lines, so a loop that let it
    // through would print 0 and not 1. Two lines give three prompts, since the end of input is met
    // at one as well.
    testShell t("", {"PS1=$(echo p)> "});
    scriptSource src(*t, {"false", "echo $?"});
    EXPECT_EQ(runPrompt(*t, src), 0);
    EXPECT_EQ(t.out->take(), "1\n");
    EXPECT_EQ(t.err->take(), "p> p> p> ");
}

// An interrupt that lands while the prompt is built (meant for the command that just ended) does
// not leave the prompt cut short or raw.
TEST(Interactive, APromptCutShortByAnInterruptIsBuiltAgain) {
    // The replacement for command substitution captures nothing and reaches the shell and the
    // count through statics, so both are set afresh before use.
    testShell t("", {"PS1=$(p)> "});
    static Shell* parent;
    static int calls;
    parent = &*t;
    calls = 0;
    t->substRunner = [](Shell& sh, const list&) -> fendral::Status {
        if (calls++ == 0) {
            parent->run->interrupted.store(true);
            return std::unexpected(interruptError());
        }
        (void)sh.stdout_()->Write("p");
        return {};
    };
    EXPECT_EQ(prompt(*t, "PS1"), "p> ");
    // Two calls mean that one retry was enough. The flag must be down afterwards, or it would hit
    // the next command.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(t->run->interrupted.load());
}

// With a stopped job the first attempt to leave warns and the next one leaves. In the second case
// true stands between the exits, so exit 4 warns again and exit 5 leaves: two warnings, status 5.
// Blank and interrupted lines do not count as a command between.
TEST(Interactive, ExitGuard) {
    const std::optional<std::u32string> eof; // Ctrl+D at the editor, the end at a plain source
    struct {
        const char* name;
        bool editor;
        std::vector<std::optional<std::u32string>> input;
        bool stopped; // a stopped job exists
        int warnings;
        int status;    // -1: not checked
        size_t unread; // lines left over
    } cases[] = {
        // clang-format off
        {"exit twice leaves", false, {U"exit 3", U"exit 3", U"echo no"}, true, 1, 3, 1},
        {"a command between warns again", false, {U"exit 3", U"true", U"exit 4", U"exit 5"}, true, 2, 5, 0},
        {"a blank line does not", false, {U"exit 3", U"  ", U"exit 4", U"echo no"}, true, 1, 4, 1},
        {"no stopped job: exit leaves at once", false, {U"exit 3", U"echo no"}, false, 0, 3, 1},
        {"the end of plain input is not guarded", false, {}, true, 0, 0, 0},
        {"ctrl+d twice at the editor", true, {eof, eof, U"echo no"}, true, 1, 0, 1},
        {"exit, then ctrl+d", true, {U"exit 3", eof, U"echo no"}, true, 1, -1, 1},
        {"an interrupted line keeps the warning", true, {U"exit 3", U"^C", U"exit 4"}, true, 1, 4, 0},
        {"a key terminal error is not guarded", true, {}, true, 0, 0, 0},
        // clang-format on
    };
    for (auto& c : cases) {
        testShell t;
        auto p = std::make_shared<fakeStoppable>();
        // What stopJob may write is thrown away right after it, so that only the loop's own text
        // is searched for warnings.
        if (c.stopped) stopJob(*t, p, "top", 146);
        (void)t.err->take();
        int st;
        size_t unread;
        if (c.editor) {
            auto keys = std::make_shared<fakeKeys>();
            for (auto& l : c.input) {
                // An absent entry becomes Ctrl+D and "^C" becomes the Ctrl+C key, both without an
                // Enter; other texts are typed and entered.
                if (!l)
                    keys->add({ctrl('d')});
                else if (*l == U"^C")
                    keys->add({ctrl('c')});
                else
                    keys->add(lines({*l}));
            }
            auto ed = std::make_shared<lineEditor>(keys);
            editorSource src(ed);
            st = runPrompt(*t, src, ed.get());
            unread = 0;
            // Each typed line holds exactly one Enter, so the Enters left in the script count the
            // lines not read.
            for (auto k : keys->script) unread += k == Enter;
        } else {
            std::vector<std::string> ls;
            // The plain cases hold no absent entry, so the dereference is valid; a new case that
            // uses eof must set editor.
            for (auto& l : c.input) ls.push_back(fendral::encodeUtf8(*l));
            scriptSource src(*t, ls);
            st = runPrompt(*t, src);
            unread = src.ls.size();
        }
        if (c.status >= 0) {
            EXPECT_EQ(st, c.status) << c.name;
        }
        EXPECT_EQ(unread, c.unread) << c.name;
        std::string err = t.err->take();
        // The editor's terminal is raw when the guard speaks: the line ends in CR LF there.
        const std::string warning =
            std::string("There are stopped jobs.") + (c.editor ? "\r\n" : "\n");
        int warnings = 0;
        for (size_t at = 0; (at = err.find(warning, at)) != std::string::npos; at++) warnings++;
        EXPECT_EQ(warnings, c.warnings) << c.name << "\n" << err;
        // Leaving ends the stopped job with exactly one kill, however the loop was left.
        EXPECT_EQ(p->calls(), c.stopped ? "kill;" : "") << c.name;
    }
}

// A relative name is joined to the shell's folder, an empty HISTFILE counts as unset, and doubled
// or trailing slashes in HOME are cleaned away. With an empty or missing HOME as well, there is no
// history file.
TEST(Interactive, HistoryFileName) {
    struct {
        std::vector<std::string> env;
        std::string dir;
        std::string want;
    } cases[] = {
        {{"HISTFILE=/var/h", "HOME=/home/u"}, "/", "/var/h"},
        {{"HISTFILE=rel/h", "HOME=/home/u"}, "/w", "/w/rel/h"},
        {{"HISTFILE=", "HOME=/home/u/"}, "/", "/home/u/.ombrel_history"},
        {{"HOME=/home//u"}, "/", "/home/u/.ombrel_history"},
        {{"HOME="}, "/", ""},
        {{}, "/", ""},
    };
    for (auto& c : cases) {
        testShell t("", c.env, c.dir);
        EXPECT_EQ(historyFile(*t), c.want) << (c.env.empty() ? "" : c.env[0]);
    }
}

// In the first case the blank lines do not separate the two entries a, so these fold into one. The
// carriage return after b belongs to the entry and stays.
TEST(Interactive, LoadHistory) {
    std::string many;
    for (int i = 0; i < 1500; i++) many += "line " + std::to_string(i) + "\n";
    struct {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> want;
    } cases[] = {
        {"blank lines, neighbouring repeats and trailing newlines",
         "a\n\n\na\nb\r\n \nc\n\n\n",
         {"a", "b\r", "c"}},
        {"no newline at the end", "a\nb", {"a", "b"}},
        {"no file", std::nullopt, {}},
    };
    for (auto& c : cases) {
        testShell t("", {"HOME=/home/u"});
        if (c.file) {
            ASSERT_TRUE(t.files->WriteFile("/home/u/.ombrel_history", *c.file));
        }
        lineEditor e(nullptr);
        loadHistory(*t, e);
        EXPECT_EQ(e.hist, c.want) << c.name;
        EXPECT_EQ(t.err->take(), "") << c.name;
    }
    testShell t("", {"HISTFILE=/h"});
    ASSERT_TRUE(t.files->WriteFile("/h", many));
    lineEditor e(nullptr);
    loadHistory(*t, e);
    ASSERT_EQ(e.hist.size(), 1000u);
    EXPECT_EQ(e.hist.front(), "line 500");
    EXPECT_EQ(e.hist.back(), "line 1499");
    EXPECT_EQ(fileText(t, "/h"), many); // never shortened
}

// A repeated command is appended again, unlike on loading, where neighbours are folded. Blank
// texts are not written.
TEST(Interactive, SaveHistory) {
    testShell t("", {"HISTFILE=/h", "HOME=/home/u"}, "/w");
    saveHistory(*t, "echo one");
    saveHistory(*t, "echo one");
    saveHistory(*t, "  \t");
    saveHistory(*t, "");
    EXPECT_EQ(fileText(t, "/h"), "echo one\necho one\n");
    auto info = t.files->Stat("/h");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode.perm & 0777, 0600u);

    // An existing file keeps its mode and contents.
    ASSERT_TRUE(t.files->WriteFile("/home/u/.ombrel_history", "old\n", 0640));
    ASSERT_TRUE(t->setVar("HISTFILE", ""));
    saveHistory(*t, "new");
    EXPECT_EQ(fileText(t, "/home/u/.ombrel_history"), "old\nnew\n");
    EXPECT_EQ(t.files->Stat("/home/u/.ombrel_history")->mode.perm & 0777, 0640u);

    // A relative name is taken in the current folder of each append.
    ASSERT_TRUE(t->setVar("HISTFILE", "hist"));
    saveHistory(*t, "a");
    ASSERT_TRUE(t.files->MkdirAll("/x"));
    t->dir = "/x";
    saveHistory(*t, "b");
    EXPECT_EQ(fileText(t, "/w/hist"), "a\n");
    EXPECT_EQ(fileText(t, "/x/hist"), "b\n");

    // A file that cannot be opened is passed over without a word.
    t.files->FailOn("open", "/x/hist",
                    fendral::Error(fendral::Errc::permission, "permission denied"));
    saveHistory(*t, "c");
    EXPECT_EQ(fileText(t, "/x/hist"), "b\n");
    EXPECT_EQ(t.err->take(), "");
}

// start is where the word to be replaced begins: in "a; \tec" the characters a, ;, blank and tab
// take 0 to 3, so it is 4. The typed tilde finds ~/x in the folder literally named ~, not in
// /home/u.
TEST(Interactive, Completions) {
    struct {
        const char* name;
        std::string line;
        int cursor; // -1: the end
        int start;
        std::vector<std::string> want; // empty with many: at least these
        bool many = false;
    } cases[] = {
        // clang-format off
        {"a built-in", "ec", -1, 0, {"echo"}},
        {"built-ins, functions, aliases and programs on PATH, each once", "my", -1, 0, {"myalias", "mycwd", "myfunc", "mytool"}},
        {"a function named like a built-in is offered once", "tru", -1, 0, {"true"}},
        {"after a pipe with an empty word", "ls |", -1, 4, {"cat", "echo", "myfunc"}, true},
        {"right after ( or ;", "(ec", -1, 1, {"echo"}},
        {"after ; and blanks", "a; \tec", -1, 4, {"echo"}},
        {"the cursor ends the word", "echo x", 2, 0, {"echo"}},
        {"a slash at a command position gives file names", "./sc", -1, 0, {"./scratch/", "./script"}},
        {"file names after a command", "cat s", -1, 4, {"scratch/", "script"}},
        {"hidden names only for a dot", "cat .", -1, 4, {".profile"}},
        {"no hidden names otherwise", "cat ", -1, 4, {"\\~/", "mycwd", "scratch/", "script"}},
        {"in a folder", "cat scratch/", -1, 4, {"scratch/in"}},
        {"a tilde is taken literally", "cat ~/", -1, 4, {"~/x"}},
        {"an unlistable folder gives nothing", "cat nowhere/", -1, 4, {}},
        {"the root", "cat /", -1, 4, {"/bin/", "/home/", "/w/"}},
        // clang-format on
    };
    for (auto& c : cases) {
        // The empty element between the colons stands for the current folder, so /w/mycwd is
        // offered as a program. /nowhere shows that a missing folder is passed over.
        testShell t("", {"PATH=/bin::/nowhere", "HOME=/home/u"}, "/w");
        t->host.processes = std::make_shared<noProcesses>();
        ASSERT_TRUE(t.files->WriteFile("/bin/mytool", "", 0755));
        // mydata lacks the execute bit and mydir is a folder, so neither may appear among the
        // names that start with my.
        ASSERT_TRUE(t.files->WriteFile("/bin/mydata", "", 0644));
        ASSERT_TRUE(t.files->MkdirAll("/bin/mydir"));
        ASSERT_TRUE(t.files->WriteFile("/w/mycwd", "", 0700));
        ASSERT_TRUE(t.files->WriteFile("/w/script", ""));
        ASSERT_TRUE(t.files->WriteFile("/w/scratch/in", ""));
        ASSERT_TRUE(t.files->WriteFile("/w/.profile", ""));
        ASSERT_TRUE(t.files->WriteFile("/w/~/x", ""));
        ASSERT_TRUE(t.files->MkdirAll("/home/u"));
        auto r = ombrel::Run(*t, "myfunc() { :; }; true() { :; }");
        ASSERT_TRUE(r);
        t->aliases.mut()["myalias"] = "echo";
        int cur = c.cursor < 0 ? int(c.line.size()) : c.cursor;
        auto [start, got] = completions(*t, c.line, cur);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.name;
        if (c.many) {
            EXPECT_GT(got.size(), 30u) << c.name;
            for (auto& w : c.want)
                EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.name << " " << w;
        } else {
            EXPECT_EQ(got, c.want) << c.name;
        }
    }
}

// What was typed stays as it is and only the added rest is quoted. The typed 'd &' is read as d &,
// matches the folder "d & x", and gets the rest after its closing quote. A line feed cannot take a
// backslash, since that pair is a line continuation and would vanish.
TEST(Interactive, CompletionQuotesWhatItAdds) {
    struct {
        const char* name;
        std::string line;
        int start;
        std::vector<std::string> want;
    } cases[] = {
        {"blanks and specials get a backslash", "cat d", 4, {"d\\ \\&\\ x/", "d\\$q\\*"}},
        {"a typed escape is kept and read past", "cat d\\ ", 4, {"d\\ \\&\\ x/"}},
        {"a quoted beginning is kept and read past", "cat 'd &'", 4, {"'d &'\\ x/"}},
        {"inside a folder with a blank", "cat d\\ \\&\\ x/", 4, {"d\\ \\&\\ x/in\\ it"}},
        {"a line feed goes in single quotes", "cat n", 4, {"n'\n'l"}},
        {"an escaped blank does not start a word", "echo a\\ d", 5, {}},
    };
    for (auto& c : cases) {
        testShell t("", {"PATH=/bin"}, "/w");
        ASSERT_TRUE(t.files->WriteFile("/w/d & x/in it", ""));
        ASSERT_TRUE(t.files->WriteFile("/w/d$q*", ""));
        ASSERT_TRUE(t.files->WriteFile("/w/n\nl", ""));
        auto [start, got] = completions(*t, c.line, int(c.line.size()));
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// This shell has no process service, so no program is offered, though /bin/mytool exists and is
// executable.
TEST(Interactive, NoProgramsWithoutAProcessService) {
    testShell t("", {"PATH=/bin"});
    ASSERT_TRUE(t.files->WriteFile("/bin/mytool", "", 0755));
    EXPECT_EQ(completions(*t, "myt", 3).second, std::vector<std::string>{});
}

} // namespace
} // namespace ombrel
