/*
 * Starts real programs through OSProcesses on Windows and checks what the child received, how its
 * end is reported and which starts are refused. The fixture takes the helper's path from an
 * environment variable, and its tests build a Cmd around that helper, either running it to the end
 * or holding the process to kill, interrupt or question it. The text a child prints is gathered in
 * a shared writer, which is replaced before a run whose output is compared on its own. The PATHEXT
 * tests change this process's own environment and unset the variable at their end.
 */
#include "libfendral/osprocs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "libfendral/osfiles.hpp"
#include "libfendral/osprocs_testutil.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/win.hpp"

namespace fendral {
namespace {

using testio::StringReader;
using testio::StringWriter;

// The helper's path as a slash path: the run script gives a Linux path, which wine's Z: holds.
std::string helperPath() {
    const char* h = std::getenv("OMBREL_TEST_HELPER");
    if (!h) return "";
    std::string p = h;
    // The path lookup tests cut this path at its last slash, so backslashes have to be turned
    // first.
    for (char& c : p)
        if (c == '\\') c = '/';
    // A path such as /opt/h.exe becomes /z/opt/h.exe, while one that starts with a drive letter
    // stays as it is.
    if (!p.empty() && p[0] == '/') p = "/z" + p;
    return p;
}

class OSProcessesWindows : public testio::HelperTest {
  protected:
    void SetUp() override {
        helper = helperPath();
        // A fatal failure in SetUp keeps the test body from running, so the tests may take helper
        // as non-empty.
        ASSERT_FALSE(helper.empty()) << "OMBREL_TEST_HELPER is not set";
        err = nullptr;
    }
};

TEST_F(OSProcessesWindows, AwkwardArgumentsArriveExactly) {
    // Each entry strains the quoting of a Windows command line: an empty argument vanishes unless
    // quoted, and a backslash at the end would escape the closing quote unless doubled. %PATH% and
    // &|<>^ mean something only to cmd.exe, so a program started directly must get them unchanged.
    std::vector<std::string> awkward = {
        "a b",         "",       " ",     "\"quoted\"",   "back\\slash\\", "x\\\"y", "tab\there",
        "caf\xc3\xa9", "%PATH%", "&|<>^", "C:\\my dir\\", "\\\\"};
    expectArgumentsArrive(awkward);
}

TEST_F(OSProcessesWindows, StatusEnvironmentFolderAndPipes) {
    EXPECT_EQ(run(cmd({"exit", "3"})), 3);
    // Statuses come down to one byte: 258 is 0x102 and gives 2. The low byte of 256 is 0, which
    // would pass for success, so 255 is expected instead.
    EXPECT_EQ(run(cmd({"exit", "258"})), 2);
    EXPECT_EQ(run(cmd({"exit", "256"})), 255);

    Cmd e = cmd({"env", "OMBREL_A"});
    e.Env = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"OMBREL_A=one two", "PATH=/c/windows:/z/tmp"});
    EXPECT_EQ(run(e), 0);
    EXPECT_EQ(out->str(), "one two\n");
    out = std::make_shared<StringWriter>();
    Cmd p = cmd({"env", "PATH"});
    // PATH alone is translated for the child: colons become semicolons and slash paths become
    // drive paths, whereas OMBREL_A above arrived as written.
    p.Env = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"PATH=/c/windows:/z/tmp"});
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(out->str(), "C:\\windows;Z:\\tmp\n");

    out = std::make_shared<StringWriter>();
    Cmd d = cmd({"pwd"});
    d.Dir = "/z/tmp";
    EXPECT_EQ(run(d), 0);
    EXPECT_EQ(out->str(), "Z:\\tmp\n");

    out = std::make_shared<StringWriter>();
    std::string big;
    // This makes 208890 bytes, more than a pipe usually buffers. Input must be fed while output is
    // drained, or parent and child could each wait for the other.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(run(cmd({"echo"}, big)), 0);
    EXPECT_EQ(out->str(), big);
}

// Whatever name was typed, the program's own name is the Windows path of its file.
TEST_F(OSProcessesWindows, ProgramNameIsTheFoundFile) {
    Cmd c = cmd({"argv0"});
    // Path still names the helper and so picks the file to start; only the typed name differs.
    c.Args[0] = "/c/typed/name";
    EXPECT_EQ(run(c), 0);
    EXPECT_EQ(out->str(), "<" + HostPath(helper) + ">\n");
}

// A file that is no program: the system's text for it, without an unfilled insert.
TEST_F(OSProcessesWindows, StartFailureTextHasNoInserts) {
    OSFiles fs;
    // The process id keeps test runs at the same time from sharing the file.
    std::string script = "/z/tmp/ombrel-notexe-" + std::to_string(GetCurrentProcessId()) + ".sh";
    {
        auto f = fs.OpenFile(script, open::wronly | open::create | open::trunc, 0644);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->Write("echo hi\n"));
        ASSERT_TRUE((*f)->Close());
    }
    Cmd c = cmd({});
    c.Path = script;
    auto p = procs.Start(c);
    // Removed before the assertion below, which would leave the test early and the file behind.
    EXPECT_TRUE(fs.Remove(script));
    ASSERT_FALSE(p);
    std::string text = p.error().text();
    // The system's message for a bad executable contains the insert %1, which must not survive;
    // the file's Windows path has to appear in the text.
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_NE(text.find(HostPath(script)), std::string::npos) << text;
}

// An access violation is an abnormal end with its code named, never the code's low byte.
TEST_F(OSProcessesWindows, ExceptionIsAnAbnormalEnd) {
    Cmd c = cmd({"crash"});
    auto p = procs.Start(c);
    ASSERT_TRUE(p);
    auto st = (*p)->Wait();
    ASSERT_TRUE(st);
    // 139 is 128 + 11, what a POSIX shell reports for a segmentation fault; the low byte of
    // 0xC0000005 would have given 5.
    EXPECT_EQ(*st, 139);
    EXPECT_EQ((*p)->EndNote(), "ended by exception 0xC0000005 (access violation)");
}

// Kill gives 1; Interrupt gives what a Ctrl+C that ends the program gives, quietly.
TEST_F(OSProcessesWindows, KillAndInterruptStatuses) {
    for (bool interrupt : {false, true}) {
        // The sleep must outlast the call below, or the program's own exit status would be seen.
        Cmd c = cmd({"sleep", "20000"});
        auto p = procs.Start(c);
        ASSERT_TRUE(p);
        ASSERT_TRUE(interrupt ? (*p)->Interrupt() : (*p)->Kill());
        auto st = (*p)->Wait();
        ASSERT_TRUE(st);
        // 130 is 128 + 2, the shell status for SIGINT.
        EXPECT_EQ(*st, interrupt ? 130 : 1);
        EXPECT_EQ((*p)->EndNote(), "");
    }
}

// The started process's own number, as the program sees it; its parent is this process, and
// both are Windows process ids (multiples of 4).
TEST_F(OSProcessesWindows, TheProcessIdIsTheProgramsOwn) {
    Cmd c = cmd({"ids"});
    auto p = procs.Start(c);
    ASSERT_TRUE(p);
    // Waiting first lets the child finish printing before its output is read; the id is still
    // available afterwards.
    ASSERT_TRUE((*p)->Wait());
    std::string want = std::to_string((*p)->Id()) + " " + std::to_string(GetCurrentProcessId());
    // Only the front is compared, so what the helper prints after the two ids does not matter.
    EXPECT_EQ(out->str().substr(0, want.size()), want) << out->str();
    EXPECT_EQ(ProcessId(), static_cast<std::int64_t>(GetCurrentProcessId()));
    EXPECT_EQ((*p)->Id() % 4, 0);
}

TEST_F(OSProcessesWindows, LookPathWithPathext) {
    std::string dir = helper.substr(0, helper.rfind('/'));
    std::string base = helper.substr(helper.rfind('/') + 1);
    // Drops the four characters of ".exe": /z/t/h.exe gives the folder /z/t, the base h.exe and
    // the stem h.
    std::string stem = base.substr(0, base.size() - 4);
    SetEnvironmentVariableW(L"PATHEXT", L".COM;.EXE");
    // The search has to pass over the missing folder, try .COM in vain before .EXE, and not double
    // the slash that ends the second folder.
    auto r = procs.LookPath(stem, {"/z/nonexistent", dir + "/"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, dir + "/" + stem + ".exe");
    // Passing null deletes the variable. Without it the bare stem is not found, but the full file
    // name still is.
    SetEnvironmentVariableW(L"PATHEXT", nullptr);
    EXPECT_FALSE(procs.LookPath(stem, {dir}));
    EXPECT_EQ(*procs.LookPath(base, {dir}), dir + "/" + base);
}

// The shell's PATHEXT decides, whatever the process's own variable holds.
TEST_F(OSProcessesWindows, LookPathExtTakesTheShellsPathext) {
    std::string dir = helper.substr(0, helper.rfind('/'));
    std::string base = helper.substr(helper.rfind('/') + 1);
    std::string stem = base.substr(0, base.size() - 4);
    // A decoy: a lookup that used the process's own list would find no .COM file and fail.
    SetEnvironmentVariableW(L"PATHEXT", L".COM");
    std::string shells = ".BAT;.EXE";
    auto r = procs.LookPathExt(stem, {dir}, &shells);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, dir + "/" + stem + ".exe");
    EXPECT_FALSE(procs.LookPathExt(stem, {dir}, nullptr));
    // Now the roles are swapped: the process's list would find the helper, so a hit would show
    // that the wrong list was used.
    SetEnvironmentVariableW(L"PATHEXT", L".EXE");
    std::string none = ".COM";
    EXPECT_FALSE(procs.LookPathExt(stem, {dir}, &none));
    SetEnvironmentVariableW(L"PATHEXT", nullptr);
}

TEST_F(OSProcessesWindows, RefusesUnsafeBatchArguments) {
    // cmd.exe expands percent signs even inside quotes, so this argument is refused for a batch
    // file. The test creates no x.bat, and the expected error is about the argument, not a missing
    // file.
    Cmd c = cmd({"100%"});
    c.Path = "/z/tmp/x.bat";
    auto r = procs.Start(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::invalid));
}

TEST(OSProcessesWindowsBatch, RunsThroughCmd) {
    OSFiles fs;
    std::string bat = "/z/tmp/ombrel-batch-" + std::to_string(GetCurrentProcessId()) + ".bat";
    {
        auto f = fs.OpenFile(bat, open::wronly | open::create | open::trunc, 0644);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->Write("@echo off\r\necho [%1] [%2] [%3]\r\n"));
        ASSERT_TRUE((*f)->Close());
    }
    auto out = std::make_shared<StringWriter>();
    Cmd c;
    c.Path = bat;
    // Unquoted, the & would end the echo and start a second command. The batch parameters keep
    // their quotes, so the output shows that the last two arguments were quoted and the plain one
    // was not.
    c.Args = {"run", "plain", "a b", "c&echo INJECTED"};
    c.Stdin = std::make_shared<StringReader>("");
    c.Stdout = out;
    c.Stderr = out;
    OSProcesses procs;
    auto p = procs.Start(c);
    ASSERT_TRUE(p) << p.error().text();
    auto st = (*p)->Wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, 0);
    EXPECT_EQ(out->str(), "[plain] [\"a b\"] [\"c&echo INJECTED\"]\r\n");
    EXPECT_TRUE(fs.Remove(bat));
}

} // namespace
} // namespace fendral
