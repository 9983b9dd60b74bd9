#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Quillo/console.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/keyscript_testutil.hpp"
#include "Quillo/shell.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;
using namespace std::chrono_literals;

constexpr const char* noShell =
    "E319: Sorry, the command is not available in this version: there is no shell";

std::string readAll(ShellIO io) {
    auto in = fendral::readAllFrom(*io.Stdin);
    return in ? *in : "<" + in.error().text() + ">";
}

void say(ShellIO io, std::string_view text) {
    (void)io.Stdout->Write(text);
}

// A few programs over the streams, enough for the editor's commands.
Status programs(const std::string& command, ShellIO io) {
    if (command == "sort") {
        std::string in = readAll(io);
        std::vector<std::string> lines;
        for (auto& l : splitLines(in)) lines.push_back(stringOf(l.str()));
        if (in.empty()) lines.clear();
        std::sort(lines.begin(), lines.end());
        for (auto& l : lines) say(io, l + "\n");
        return {};
    }
    if (command == "tr a-z A-Z") {
        std::string in = readAll(io);
        for (char& c : in)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        say(io, in);
        return {};
    }
    if (command == "cat") {
        say(io, readAll(io));
        return {};
    }
    if (command == "wc -l") {
        std::string in = readAll(io);
        say(io, std::to_string(std::count(in.begin(), in.end(), '\n')) + "\n");
        return {};
    }
    if (command == "crlf") {
        say(io, "one\r\ntwo\r\n");
        return {};
    }
    if (command.starts_with("echo ")) {
        say(io, command.substr(5) + "\n");
        return {};
    }
    if (command == "true") return {};
    if (command == "fail") {
        say(io, "fail: bad input\n");
        return fendral::fail(fendral::Errc::other, "exit status 1");
    }
    if (command == "exit3") return fendral::fail(fendral::Errc::other, "exit status 3");
    return fendral::fail(fendral::Errc::other, "exit status 127");
}

struct ShellTest : ::testing::Test {
    scriptScreen screen;
    memFiles files;
    fakeShell sh;
    std::unique_ptr<Editor> e = New(screen, files, &sh);

    ShellTest() { sh.run = programs; }

    // The streams of every command from now on, kept past its end; "late" runs as true.
    std::vector<ShellIO> kept;
    void keepStreams() {
        sh.run = [this](const std::string& cmd, ShellIO io) {
            kept.push_back(io);
            return programs(cmd == "late" ? "true" : cmd, io);
        };
        sh.interactive = [this](ShellIO io) -> Status {
            kept.push_back(io);
            return {};
        };
    }

    // One ex line as one command; the result is the message, or "E:" and the error message.
    std::string ex(std::string_view line) {
        e->history.stepTaken = false;
        e->message("");
        e->ex(line);
        return (e->msg.error ? "E:" : "") + e->msg.text;
    }
    // The console as left on the screen: its rows without trailing blanks, blank rows dropped.
    std::vector<std::string> consoleRows() { return consoleRows(screen); }
    static std::vector<std::string> consoleRows(scriptScreen& on) {
        std::vector<std::string> out;
        for (auto& r : on.rows()) {
            r.erase(r.find_last_not_of(' ') + 1);
            if (!r.empty()) out.push_back(r);
        }
        return out;
    }
};

TEST_F(ShellTest, WithoutAShellEveryCommandGivesE319) {
    std::unique_ptr<Editor> bare = New(screen, files, nullptr);
    for (const char* cmd : {"!ls", "%!sort", "r !date", "w !wc", "sh", "!", "!!"}) {
        bare->ex(cmd);
        EXPECT_TRUE(bare->msg.error) << cmd;
        EXPECT_EQ(bare->msg.text, noShell) << cmd;
    }
    // The ! operator gets there through its command line.
    load(*bare, "a\n|b\nc");
    EXPECT_TRUE(play(*bare, "!jsort<CR>"));
    EXPECT_EQ(bare->msg.text, noShell);
    EXPECT_EQ(showBuffer(*bare), "a\n|b\nc");
}

TEST_F(ShellTest, CommandTextAndBangExpansion) {
    struct bangCase {
        const char* last; // lastShell before
        const char* arg;
        const char* want; // the command run, or "E:" and the error
    };
    const bangCase cases[] = {
        {"", "", "E:E471: Argument required"},
        {"", "  \t ", "E:E471: Argument required"},
        {"", "!", "E:E34: No previous command"},
        {"", "echo a!b", "E:E34: No previous command"},
        {"ls", "!", "ls"},
        {"ls", "! -l", "ls -l"},
        {"ls", "!!", "lsls"},
        {"", "echo \\!", "echo !"},
        {"", "  echo \\!x  ", "echo !x"},
        {"ls", "echo \\\\!", "echo \\!"},
        {"", "echo a\\b %", "echo a\\b %"},
        {"x", "\\", "\\"},
    };
    for (const auto& tc : cases) {
        e->lastShell = tc.last;
        auto r = shellCommand(*e, tc.arg);
        std::string got = r ? *r : "E:" + r.error().text();
        EXPECT_EQ(got, tc.want) << tc.arg;
        EXPECT_EQ(e->lastShell, r ? *r : std::string(tc.last)) << tc.arg;
    }
}

TEST_F(ShellTest, Filters) {
    struct filterCase {
        const char* text; // buffer with the cursor
        const char* cmd;
        const char* want; // buffer after
        const char* msg;
    };
    const filterCase cases[] = {
        {"c\nb\n|a", "%!sort", "|a\nb\nc", "3 lines filtered"},
        {"c\nb\n|a", "1,2!sort", "|b\nc\na", ""},
        {"x\n|  hello\ny", ".!tr a-z A-Z", "x\n  |HELLO\ny", ""},
        {"|a\nb\nc\nd", "2,3!true", "a\n|d", ""},
        {"|a\nb\nc\nd", "3,$!true", "a\n|b", ""},
        {"a\n|b", "%!true", "|", ""},
        {"|a\nb", "1!crlf", "|one\ntwo\nb", ""},
        {"|a\nb\nc", "%!fail", "|a\nb\nc", "E:fail: bad input | shell returned: exit status 1"},
        {"|a", "!exit3", "|a", ""},
        {"|a", "1!exit3", "|a", "E:shell returned: exit status 3"},
        {"|a\nb\nc", "2!echo one", "a\n|one\nc", ""},
    };
    for (const auto& tc : cases) {
        load(*e, tc.text);
        e->keys.queue.assign({Code(' ')}); // answers a console's prompt
        std::string msg = ex(tc.cmd);
        EXPECT_EQ(showBuffer(*e), tc.want) << tc.cmd;
        EXPECT_EQ(msg, tc.msg) << tc.cmd;
    }
}

TEST_F(ShellTest, FilterInputOutputAndUndo) {
    // The input has LF line ends whatever fileformat says, with raw bytes restored.
    files.files["f"] = "b\r\n\xff z\r\na\r\n";
    ASSERT_TRUE(e->Open("f"));
    ASSERT_EQ(e->opt.fileFormat, "dos");
    std::string seen;
    sh.run = [&](const std::string&, ShellIO io) -> Status {
        seen = readAll(io);
        EXPECT_NE(io.Interrupt, nullptr);
        say(io, "z\r\n\xfe\r\n");
        return {};
    };
    int flushes = screen.flushes;
    EXPECT_EQ(ex("%!anything"), "3 lines filtered");
    EXPECT_EQ(seen, "b\n\xff z\na\n");
    ASSERT_EQ(e->buf.lines.size(), 2u);
    EXPECT_EQ(e->buf.lines[0].str(), U"z");
    EXPECT_EQ(encodeFile(e->buf.lines, false), "z\n\xfe\n");
    EXPECT_EQ(screen.flushes, flushes); // no console for a filter
    EXPECT_TRUE(e->Modified());
    // The whole filter is one undo step.
    e->history.stepTaken = false;
    e->undoChange(1);
    EXPECT_EQ(encodeFile(e->buf.lines, false), "b\n\xff z\na\n");
    EXPECT_FALSE(e->Modified());
}

TEST_F(ShellTest, ReadCommandOutput) {
    struct readCase {
        const char* text;
        const char* cmd;
        const char* want;
        const char* msg;
    };
    const readCase cases[] = {
        {"a\n|b", "0r !echo hi", "|hi\na\nb", ""},
        {"|a\nb", "r !echo hi", "a\n|hi\nb", ""},
        {"|a\nb", "$r !crlf", "a\nb\n|one\ntwo", ""},
        {"a\n|b", "r !true", "a\n|b", ""},
        {"a\n|b", "r !fail", "a\n|b", "E:fail: bad input | shell returned: exit status 1"},
        {"a\n|b", "r !", "a\n|b", "E:E471: Argument required"},
        {"a\n|b", "r!echo hi", "a\n|b", "E:E484: Can't open file echo hi"},
    };
    for (const auto& tc : cases) {
        load(*e, tc.text);
        std::string msg = ex(tc.cmd);
        EXPECT_EQ(showBuffer(*e), tc.want) << tc.cmd;
        EXPECT_EQ(msg, tc.msg) << tc.cmd;
    }
    // :r !! reads the last command's output again, with no input; Ctrl+C can interrupt it.
    load(*e, "|a");
    e->lastShell = "echo hi";
    std::string input;
    bool signal = true;
    sh.run = [&](const std::string& cmd, ShellIO io) {
        input = readAll(io);
        signal = io.Interrupt != nullptr;
        return programs(cmd, io);
    };
    EXPECT_EQ(ex("r !!"), "");
    EXPECT_EQ(showBuffer(*e), "a\n|hi");
    EXPECT_EQ(input, "");
    EXPECT_TRUE(signal);
}

TEST_F(ShellTest, ConsoleCommands) {
    struct consoleCase {
        const char* text;
        bool modified;
        const char* cmd;
        std::vector<std::string> rows; // the console's rows when it waits for the key
    };
    // clang-format off
    const consoleCase cases[] = {
        {"a\nb\nc\nd\n|e", false, "w !wc -l", {":w !wc -l", "5", "Press ENTER or type command to continue"}},
        {"a\nb\nc\nd\n|e", true, "2,3w !cat", {":w !cat", "b", "c", "Press ENTER or type command to continue"}},
        {"|a", false, "!echo hi", {":!echo hi", "hi", "Press ENTER or type command to continue"}},
        {"|a", true, "!echo hi", {"[No write since last change]", ":!echo hi", "hi", "Press ENTER or type command to continue"}},
        {"|a", false, "!exit3", {":!exit3", "shell returned: exit status 3", "Press ENTER or type command to continue"}},
        {"|a", false, "!fail", {":!fail", "fail: bad input", "shell returned: exit status 1", "Press ENTER or type command to continue"}},
    };
    // clang-format on
    for (const auto& tc : cases) {
        load(*e, tc.text);
        if (tc.modified) {
            e->history.stepTaken = false;
            e->setLine(0, e->buf.lines[0]);
        }
        screen.key(' ');
        std::string msg = ex(tc.cmd);
        EXPECT_EQ(msg, "") << tc.cmd; // a console command reports on the console only
        EXPECT_EQ(consoleRows(), tc.rows) << tc.cmd;
        EXPECT_EQ(showBuffer(*e), tc.text) << tc.cmd;
        EXPECT_EQ(e->Modified(), tc.modified) << tc.cmd;
        EXPECT_TRUE(screen.events.empty()) << tc.cmd; // the space answered the prompt
        EXPECT_TRUE(e->keys.queue.empty()) << tc.cmd;
    }
}

TEST_F(ShellTest, ConsoleCommandReadsWhatIsTyped) {
    load(*e, "|abc");
    for (char32_t r : U"hi") screen.key(r);
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    screen.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'd', .mod = scr::ModCtrl});
    screen.key('x'); // answers the prompt and becomes the next command
    ASSERT_TRUE(play(*e, ":!cat<CR>"));
    EXPECT_EQ(sh.commands, std::vector<std::string>{"cat"});
    EXPECT_EQ(consoleRows(), (std::vector<std::string>{":!cat", "hi", "hi",
                                                       "Press ENTER or type command to continue"}));
    EXPECT_EQ(showBuffer(*e), "|bc");
    EXPECT_EQ(e->lastShell, "cat");
}

TEST_F(ShellTest, BangBangRunsTheLastCommandAgain) {
    load(*e, "|a");
    screen.key(' ');
    ex("!echo one");
    screen.key(' ');
    ex("!! two");
    screen.key(' ');
    ex("!echo \\!");
    EXPECT_EQ(sh.commands, (std::vector<std::string>{"echo one", "echo one two", "echo !"}));
    EXPECT_EQ(e->lastShell, "echo !");
}

// A program's input copier may go on reading after its command has returned: the streams stay
// valid, give end of input and leave the editor's screen alone.
TEST_F(ShellTest, StreamsOutliveTheirCommand) {
    load(*e, "|a\nb");
    keepStreams();
    screen.key(' ');
    ex("!late");
    screen.key(' ');
    ex("w !late");
    ex("%!late");
    ex("r !late");
    ex("sh");
    ASSERT_EQ(kept.size(), 5u);
    int flushes = screen.flushes;
    for (auto& io : kept) {
        std::string buf(16, '\0');
        auto r = io.Stdin->Read(buf);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(fendral::Errc::eof));
    }
    for (std::size_t i : {0u, 1u, 4u}) EXPECT_EQ(kept[i].Stdout->Write("late output"), 11u);
    EXPECT_EQ(screen.flushes, flushes);
}

// Whatever a command leaves running may use its streams after the editor has ended: they stay
// valid, closed, and leave the screen alone.
TEST_F(ShellTest, StreamsOutliveTheEditor) {
    load(*e, "|a\nb");
    keepStreams();
    screen.key(' ');
    ex("!late");
    screen.key(' ');
    ex("w !late");
    ex("%!late");
    ex("sh");
    ASSERT_EQ(kept.size(), 4u);
    e.reset();
    int flushes = screen.flushes;
    // A task the commands started, run once the editor is gone.
    std::vector<std::string> seen;
    std::thread late([&] {
        for (auto& io : kept) {
            auto w = io.Stdout->Write("late output");
            std::string buf(16, '\0');
            auto r = io.Stdin->Read(buf);
            seen.push_back((w ? std::to_string(*w) : w.error().text()) + " " +
                           (r ? "read " + std::to_string(*r) : r.error().text()));
        }
    });
    late.join();
    EXPECT_EQ(seen, std::vector<std::string>(4, "11 " + fendral::eofError().text()));
    EXPECT_EQ(screen.flushes, flushes);
}

// A screen that lets the key pump read ahead, as the console does.
class aheadScreen : public scriptScreen {
  public:
    bool ReadAhead() override { return true; }
};

bool waitClosed(const Signal& s) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        if (s.Closed()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(ShellTest, CtrlCInterruptsAConsoleCommand) {
    aheadScreen ahead;
    fakeShell s;
    std::unique_ptr<Editor> ed = New(ahead, files, &s);
    bool closed = false;
    s.run = [&](const std::string& cmd, ShellIO io) -> Status {
        if (cmd == "filter") return programs("cat", io);
        if (!io.Interrupt) return fendral::fail(fendral::Errc::other, "no signal");
        closed = waitClosed(*io.Interrupt);
        return fendral::fail(fendral::Errc::interrupted, "interrupted");
    };
    ahead.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'c', .mod = scr::ModCtrl});
    ahead.key('x');
    ed->setLines({Line(U"abc")});
    ed->ex("!sleep");
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ed->msg.error);
    // The Ctrl+C key stayed queued and answered the prompt; x is the next key.
    EXPECT_EQ(ed->rawKey(), Code('x'));
}

// A filter or :r ! that does not end is stopped by Ctrl+C: the text stays as it was, whatever
// the command wrote, and the Ctrl+C key is spent; keys typed after it reach the editor.
TEST_F(ShellTest, CtrlCInterruptsACapturedCommandAndKeepsTheText) {
    for (const char* cmd : {"%!hang", "2!hang", "r !hang", "0r !hang"}) {
        SCOPED_TRACE(cmd);
        aheadScreen ahead;
        fakeShell s;
        std::unique_ptr<Editor> ed = New(ahead, files, &s);
        bool closed = false;
        s.run = [&](const std::string&, ShellIO io) -> Status {
            if (!io.Interrupt) return fendral::fail(fendral::Errc::other, "no signal");
            closed = waitClosed(*io.Interrupt);
            say(io, "partial\n");
            return fendral::fail(fendral::Errc::interrupted, "interrupted");
        };
        ahead.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'c', .mod = scr::ModCtrl});
        ahead.key('x');
        ed->setLines({Line(U"abc"), Line(U"def")});
        ed->ex(cmd);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(ed->msg.error);
        EXPECT_EQ(ed->msg.text, "Interrupted");
        EXPECT_EQ(joinLines(ed->buf.lines), "abc\ndef\n");
        EXPECT_FALSE(ed->Modified());
        EXPECT_TRUE(ed->history.undo.empty());
        EXPECT_EQ(ed->rawKey(), Code('x'));
    }
}

// A command that reads its input takes the Ctrl+C there: it shows as ^C, the status follows and
// the prompt waits for a key of its own.
TEST_F(ShellTest, CtrlCReadAsInputLeavesThePromptWaiting) {
    aheadScreen ahead;
    fakeShell s;
    std::unique_ptr<Editor> ed = New(ahead, files, &s);
    bool interrupted = false, closed = false;
    s.run = [&](const std::string&, ShellIO io) -> Status {
        char buf[16];
        auto n = io.Stdin->Read(buf);
        interrupted = !n && isInterrupt(n.error());
        closed = io.Interrupt && io.Interrupt->Closed();
        return fendral::fail(fendral::Errc::other, "exit status 130");
    };
    ahead.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'c', .mod = scr::ModCtrl});
    ahead.events.push_back(scr::Event{.key = scr::KeyEnter});
    ahead.key('x');
    ed->setLines({Line(U"abc")});
    ed->ex("!read");
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ed->msg.error);
    EXPECT_EQ(consoleRows(ahead),
              (std::vector<std::string>{":!read", "^C", "shell returned: exit status 130",
                                        "Press ENTER or type command to continue"}));
    // Enter answered the prompt; x is the next key.
    EXPECT_EQ(ed->rawKey(), Code('x'));
}

TEST_F(ShellTest, InteractiveShell) {
    load(*e, "|a");
    std::string got;
    sh.interactive = [&](ShellIO io) -> Status {
        say(io, "$ ");
        got = readAll(io);
        say(io, "bye\n");
        return {};
    };
    for (char32_t r : U"ls") screen.key(r);
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    screen.events.push_back(scr::Event{.key = scr::KeyRune, .Rune = 'd', .mod = scr::ModCtrl});
    screen.key('j');
    EXPECT_EQ(ex("sh"), "");
    EXPECT_EQ(sh.interactives, 1);
    EXPECT_EQ(got, "ls\n");
    EXPECT_EQ(consoleRows(), (std::vector<std::string>{"$ ls", "bye"}));
    ASSERT_EQ(sh.ios.size(), 1u);
    EXPECT_NE(sh.ios[0].Interrupt, nullptr);
    // No closing prompt: the key typed after the shell is still there for the editor.
    EXPECT_EQ(e->rawKey(), Code('j'));

    sh.interactive = [](ShellIO) -> Status { return fendral::fail(fendral::Errc::other, "boom"); };
    EXPECT_EQ(ex("shell"), "E:shell returned: boom");
}

TEST_F(ShellTest, FilterOperator) {
    struct opCase {
        const char* text;
        const char* keys;
        const char* want;
        std::vector<std::string> commands;
        const char* msg;
    };
    const opCase cases[] = {
        {"x\n  hello\n|y", "k!!tr a-z A-Z<CR>", "x\n  |HELLO\ny", {"tr a-z A-Z"}, ""},
        {"c\n|b\na\nd", "!2jsort<CR>", "c\n|a\nb\nd", {"sort"}, "3 lines filtered"},
        {"c\nb\n|a", "!ksort<CR>", "c\n|a\nb", {"sort"}, ""},
        {"c\nb\n|a", "!ggsort<CR>", "|a\nb\nc", {"sort"}, "3 lines filtered"},
        {"|c\nb", "!!sort<Esc>", "|c\nb", {}, ""},
        {"|c\nb", "!!<BS><BS><BS>", "|c\nb", {}, ""},
        {"|c\nb", "!!<CR>", "|c\nb", {}, "E471: Argument required"},
        {"|c\nb", "!<Esc>", "|c\nb", {}, ""},
    };
    for (const auto& tc : cases) {
        load(*e, tc.text);
        sh.commands.clear();
        EXPECT_TRUE(play(*e, tc.keys)) << tc.keys;
        EXPECT_EQ(showBuffer(*e), tc.want) << tc.keys;
        EXPECT_EQ(sh.commands, tc.commands) << tc.keys;
        EXPECT_EQ(e->msg.text, tc.msg) << tc.keys;
    }
    // The command line opens with the range already typed.
    for (auto [keys, line] :
         {std::pair{"!!", ":.!"}, {"!2j", ":.,.+2!"}, {"2!!", ":.,.+1!"}, {"!G", ":.,.+4!"}}) {
        load(*e, "|a\nb\nc\n\nd");
        EXPECT_FALSE(play(*e, keys)); // waits for more of the line
        EXPECT_EQ(e->cmdline, line) << keys;
    }
}

} // namespace
} // namespace quillo
