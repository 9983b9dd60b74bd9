#include "ombrel/vi.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "Quillo/console.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "libfendral/recovery_testutil.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

using fendral::Errc;
using fendral::Error;
using fendral::testing::AnonymousCopy;
namespace scr = fendral::screen;

// A terminal that plays typed keys ("\n" Enter, "\x1b" Escape) and counts its closes.
class fakeTerm : public scr::Terminal {
  public:
    quillo::testing::scriptScreen s;
    int closes = 0;

    void type(std::string_view keys) {
        for (char c : keys) {
            if (c == '\n')
                s.events.push_back(scr::Event{.key = scr::KeyEnter});
            else if (c == '\x1b')
                s.events.push_back(scr::Event{.key = scr::KeyEscape});
            else
                s.key(char32_t(c));
        }
    }
    std::string lastRow() { return s.row(s.h - 1); }

    scr::Caps GetCaps() override { return s.GetCaps(); }
    fendral::Status Flush() override { return s.Flush(); }
    fendral::Result<scr::Event> PollEvent() override { return s.PollEvent(); }
    void SetCell(int x, int y, scr::Cell c) override { s.SetCell(x, y, c); }
    void ShowCursor(int x, int y, scr::Cursor c) override { s.ShowCursor(x, y, c); }
    std::pair<int, int> Size() override { return s.Size(); }
    fendral::Status Close() override {
        ++closes;
        return {};
    }
};

// A shell in /home/u (HOME too) whose screen opener hands out one fake terminal.
struct viFixture {
    testShell t{"", {"HOME=/home/u"}, "/home/u"};
    std::shared_ptr<fakeTerm> term = std::make_shared<fakeTerm>();
    int opens = 0;

    viFixture() {
        t->host.Screen = [this]() -> fendral::Result<std::shared_ptr<scr::Terminal>> {
            ++opens;
            return term;
        };
    }
    int vi(std::vector<std::string> args) { return builtins().find(args[0])(*t, args); }
    std::string file(const std::string& name) {
        auto r = t.files->ReadFile(name);
        return r ? *r : "<" + r.error().text() + ">";
    }
    bool exists(const std::string& name) { return bool(t.files->Lstat(name)); }
};

// ---- The command ----

TEST(ViCommand, OptionsAndOperands) {
    struct {
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string err;
        std::string row0;    // the first screen row ("" not checked)
        std::string lastRow; // the status row ("" not checked)
    } cases[] = {
        // clang-format off
        {{"vi", "-x"}, "", 1, "vi: invalid option -- 'x'\n", "", ""},
        {{"vi", "a.txt", "-Rr"}, "", 1, "vi: invalid option -- 'Rr'\n", "", ""},
        {{"view", "--help"}, "", 1, "view: invalid option -- '-help'\n", "", ""},
        {{"vi", "a.txt", "-c"}, "", 1, "vi: invalid option -- 'c'\n", "", ""},
        // An option after the file name counts; -c takes the next word.
        {{"vi", "a.txt", "-c", "set number"}, "", 0, "", "     1  one", ""},
        {{"vi", "+set number", "a.txt"}, "", 0, "", "     1  one", ""},
        // ".=" shows the cursor line.
        {{"vi", "+", "a.txt"}, ":.=\n", 0, "", "one", "3"},
        {{"vi", "+2", "a.txt"}, ":.=\n", 0, "", "", "2"},
        {{"vi", "-c", "2", "+3", "a.txt"}, ":.=\n", 0, "", "", "3"},
        // A failing command stops the list; the later ones are not run.
        {{"vi", "-c", "nosuch", "-c", "2", "a.txt"}, ":.=\n", 0, "", "", "1"},
        {{"view", "a.txt"}, ":set readonly?\n", 0, "", "", "  readonly"},
        {{"vi", "-R", "a.txt"}, ":set readonly?\n", 0, "", "", "  readonly"},
        {{"vi", "a.txt"}, ":set readonly?\n", 0, "", "", "noreadonly"},
        {{"vi", "a.txt", "b.txt"}, "", 0, "", "one", "2 files given: Quillo edits only the first, a.txt"},
        {{"vi", "--", "-R"}, "", 0, "", "", "\"-R\" [New file]"},
        {{"vi", "-"}, "", 0, "", "", "\"-\" 1L, 5B"},
        {{"vi"}, "", 0, "", "", ""},
        // clang-format on
    };
    for (const auto& c : cases) {
        viFixture fx;
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\ntwo\nthree\n"));
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/-", "dash\n"));
        fx.term->type(c.keys);
        std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(fx.vi(c.args), c.status) << what;
        EXPECT_EQ(fx.t.err->contents(), c.err) << what;
        EXPECT_EQ(fx.opens, c.status == 0 ? 1 : 0) << what;
        EXPECT_EQ(fx.term->closes, fx.opens) << what;
        if (!c.row0.empty()) {
            EXPECT_EQ(fx.term->s.row(0).substr(0, c.row0.size()), c.row0) << what;
        }
        if (!c.lastRow.empty()) {
            EXPECT_EQ(fx.term->lastRow().substr(0, c.lastRow.size()), c.lastRow) << what;
        }
        EXPECT_EQ(fx.file("/home/u/a.txt"), "one\ntwo\nthree\n") << what;
    }
}

TEST(ViCommand, EditsAndWritesRelativeToTheStartFolder) {
    viFixture fx;
    ASSERT_TRUE(fx.t.files->MkdirAll("/home/u/src"));
    fx.term->type("ihello\x1b:wq\n");
    EXPECT_EQ(fx.vi({"vi", "src/new.txt"}), 0);
    EXPECT_EQ(fx.t.err->contents(), "");
    EXPECT_EQ(fx.file("/home/u/src/new.txt"), "hello\n");
    EXPECT_FALSE(fx.exists("/home/u/src/.new.txt.ombrel-new"));
    EXPECT_EQ(fx.term->closes, 1);
}

TEST(ViCommand, TerminalFailures) {
    {
        viFixture fx;
        fx.t->host.Screen = nullptr;
        EXPECT_EQ(fx.vi({"vi", "a.txt"}), 1);
        EXPECT_EQ(fx.t.err->contents(), "vi: no terminal to edit on here\n");
    }
    {
        viFixture fx;
        fx.t->host.Screen = []() -> fendral::Result<std::shared_ptr<scr::Terminal>> {
            return fendral::fail(Errc::other, "no console here");
        };
        EXPECT_EQ(fx.vi({"view", "a.txt"}), 1);
        EXPECT_EQ(fx.t.err->contents(), "view: no console here\n");
    }
    {
        // An Open failure closes the terminal and reports the editor's text.
        viFixture fx;
        fx.t.files->FailOn("open", "/home/u/a.txt", Error(Errc::permission, "permission denied"));
        EXPECT_EQ(fx.vi({"vi", "a.txt"}), 1);
        EXPECT_EQ(fx.term->closes, 1);
        std::string err = fx.t.err->contents();
        EXPECT_TRUE(err.starts_with("vi: open a.txt: ")) << err;
        EXPECT_NE(err.find("permission denied"), std::string::npos) << err;
    }
}

TEST(ViCommand, LostKeysKeepTheChangesForRecovery) {
    viFixture fx;
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\r\ntwo\r\n"));
    // Lost before any change: the error alone.
    fx.term->s.end = Error(Errc::other, "the console went away");
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 1);
    EXPECT_EQ(fx.t.err->take(), "vi: the console went away\n");
    EXPECT_FALSE(fx.exists("/home/u/.ombrel_recovery"));

    fx.term = std::make_shared<fakeTerm>();
    fx.term->s.end = Error(Errc::other, "the console went away");
    fx.term->type("ddix\x1b");
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 1);
    EXPECT_EQ(fx.t.err->take(), "vi: the console went away\n"
                                "vi: the changes not written are kept: vi -r recovers them\n");
    // The first command made the whole copy; the last change was added to it.
    std::string copy = fendral::RecoveryHeader(5) + "two\r\n" +
                       fendral::RecoveryChangeHeader(0, 1, 6) + "xtwo\r\n" +
                       fendral::RecoveryEndMark();
    EXPECT_EQ(AnonymousCopy(fx.file("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr")), copy);
    EXPECT_EQ(fx.file("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.path"), "/home/u/a.txt");
    EXPECT_EQ(fx.file("/home/u/a.txt"), "one\r\ntwo\r\n");

    // Opening it again warns and leaves the copy alone, even after a change.
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type("x:q!\n");
    EXPECT_EQ(fx.vi({"vi", "./a.txt"}), 0);
    EXPECT_EQ(AnonymousCopy(fx.file("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr")), copy);

    fx.term = std::make_shared<fakeTerm>();
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 0);
    EXPECT_EQ(fx.term->lastRow().substr(0, 38), "E325: ATTENTION: \"a.txt\" has a recover");

    // vi -r lists it, then brings it back; writing removes the copy.
    EXPECT_EQ(fx.vi({"vi", "-r"}), 0);
    EXPECT_EQ(fx.t.out->take(), "/home/u/a.txt\n");
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type(":wq\n");
    EXPECT_EQ(fx.vi({"vi", "-r", "/home/u/a.txt"}), 0);
    EXPECT_EQ(fx.t.err->contents(), "");
    EXPECT_EQ(fx.file("/home/u/a.txt"), "xtwo\r\n");
    EXPECT_FALSE(fx.exists("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr"));
    EXPECT_FALSE(fx.exists("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.path"));
    EXPECT_EQ(fx.vi({"vi", "-r"}), 0);
    EXPECT_EQ(fx.t.out->take(), "");
}

TEST(ViCommand, LostKeysPromiseARecoveryOnlyWhenACopyWasKept) {
    struct {
        std::vector<std::string> args;
        std::string keys;
        bool copy; // a copy of the file exists before
        bool failSave;
    } cases[] = {
        {{"vi"}, "ix\x1b", false, false},         // unnamed: no copy
        {{"vi", "a.txt"}, "ix\x1b", true, false}, // blocked by the old copy
        {{"vi", "a.txt"}, "ix\x1b", false, true}, // the save failed
    };
    for (const auto& c : cases) {
        viFixture fx;
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\n"));
        if (c.copy) {
            ASSERT_TRUE(fx.t.files->WriteFile("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr",
                                              "old copy\n"));
        }
        if (c.failSave)
            fx.t.files->FailOn("mkdir", "/home/u/.ombrel_recovery",
                               Error(Errc::permission, "permission denied"));
        fx.term->s.end = Error(Errc::other, "the console went away");
        fx.term->type(c.keys);
        EXPECT_EQ(fx.vi(c.args), 1);
        EXPECT_EQ(fx.t.err->contents(), "vi: the console went away\n");
        if (c.copy) {
            EXPECT_EQ(fx.file("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr"), "old copy\n");
        }
    }
}

TEST(ViCommand, RecoveredThenQuitWithoutWritingRemovesTheCopy) {
    viFixture fx;
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\n"));
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr", "two\n"));
    fx.term->type(":q\n");
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 0);
    // :q refuses: the recovered text differs from the file.
    EXPECT_EQ(fx.term->lastRow().substr(0, 5), "E37: ");
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type(":q!\n");
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 0);
    EXPECT_EQ(fx.t.err->contents(), "");
    EXPECT_EQ(fx.file("/home/u/a.txt"), "one\n");
    EXPECT_FALSE(fx.exists("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr"));
}

// A copy whose writer still runs is that session's: vi says so, takes nothing from it and
// leaves it as it is; once the writer has ended it is an earlier session's.
TEST(ViCommand, ACopyOfASessionThatStillRunsIsLeftToIt) {
    const std::string name = "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr";
    viFixture fx;
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\n"));
    auto other = fendral::NewEditSession();
    std::string copy = fendral::RecoveryHeader(4, *other) + "two\n";
    ASSERT_TRUE(fx.t.files->MkdirAll("/home/u/.ombrel_recovery"));
    ASSERT_TRUE(fx.t.files->WriteFile(name, copy, 0600));
    std::string running = "E325: ATTENTION: \"a.txt\" is being edited in process " +
                          std::to_string(other->pid) + " (still running)";
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 0);
    EXPECT_EQ(fx.term->lastRow().substr(0, running.size()), running);
    // Changed, written and quit: the other session's copy stays as it was.
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type("x:w\n:q\n");
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 0);
    EXPECT_EQ(fx.file("/home/u/a.txt"), "ne\n");
    EXPECT_EQ(fx.file(name), copy);
    // vi -r does not take it from under that session.
    fx.term = std::make_shared<fakeTerm>();
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 1);
    EXPECT_EQ(fx.t.err->take(), "vi: " + running + "\n");
    EXPECT_EQ(fx.file(name), copy);
    EXPECT_EQ(fx.file("/home/u/a.txt"), "ne\n");

    // The writer ends: its copy is an earlier session's now.
    other.reset();
    fx.term = std::make_shared<fakeTerm>();
    EXPECT_EQ(fx.vi({"vi", "a.txt"}), 0);
    EXPECT_EQ(fx.term->lastRow().substr(0, 38), "E325: ATTENTION: \"a.txt\" has a recover");
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type(":wq\n");
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 0);
    EXPECT_EQ(fx.file("/home/u/a.txt"), "two\n");
    EXPECT_FALSE(fx.exists(name));
}

TEST(ViCommand, RecoverFailures) {
    viFixture fx;
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "one\n"));
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 1);
    EXPECT_EQ(fx.t.err->take(), "vi: E305: No recovery file found for a.txt\n");
    EXPECT_EQ(fx.term->closes, 1);

    ASSERT_TRUE(fx.t.files->MkdirAll("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr"));
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 1);
    std::string err = fx.t.err->take();
    EXPECT_TRUE(err.starts_with("vi: recover a.txt: ")) << err;

    // A copy torn while it was written is refused, and says why.
    ASSERT_TRUE(fx.t.files->Remove("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr"));
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr",
                                      fendral::RecoveryHeader(10) + "tw"));
    EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 1);
    EXPECT_EQ(fx.t.err->take(),
              "vi: recover a.txt: read /home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr: the copy "
              "is not complete: it holds 2 of 10 bytes\n");
}

TEST(ViCommand, RecoverySaysWhatTheCopyLacks) {
    // A whole copy of "one", then two changes; the last one cut by a byte is lost.
    std::string copy =
        fendral::RecoveryHeader(4) + "one\n" + fendral::RecoveryChangeHeader(0, 1, 4) + "two\n" +
        fendral::RecoveryChangeHeader(1, 0, 6) + "three\n" + fendral::RecoveryEndMark();
    // Cut by these many bytes: the end mark; exactly after the last change; inside it; exactly
    // between the two changes.
    const size_t mark = fendral::RecoveryEndMark().size(),
                 last = fendral::RecoveryChangeHeader(1, 0, 6).size() + 6;
    const std::string name = "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr";
    struct {
        size_t cutBy;
        bool fileLater; // the file written after the copy
        std::string text, row;
    } cases[] = {
        {0, false, "two\nthree\n", "Recovered \"a.txt\": check the text"},
        {1, false, "two\nthree\n",
         "Recovered \"a.txt\": the copy was cut short: the last changes are missing"},
        {mark, false, "two\nthree\n",
         "Recovered \"a.txt\": the copy was cut short: the last changes are missing"},
        {mark + 7, false, "two\n",
         "Recovered \"a.txt\": the copy was cut short: the last changes are missing"},
        {mark + last, false, "two\n",
         "Recovered \"a.txt\": the copy was cut short: the last changes are missing"},
        // Emptied: without its header nothing says the text is whole.
        {copy.size(), false, "\n",
         "Recovered \"a.txt\": the copy was cut short: the last changes are missing"},
        {0, true, "two\nthree\n", "Recovered \"a.txt\": the file is newer than the copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        viFixture fx;
        std::int64_t now = 1714563900;
        fx.t.files->SetClock([&] { return fendral::Time{std::chrono::seconds(now)}; });
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "disk\n"));
        now += 10;
        ASSERT_TRUE(fx.t.files->WriteFile(name, copy.substr(0, copy.size() - c.cutBy), 0600));
        now += 10;
        if (c.fileLater) {
            ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", "later\n"));
        }
        EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 0);
        EXPECT_EQ(fx.term->lastRow().substr(0, c.row.size()), c.row);
        // What comes back is the last complete state.
        fx.term = std::make_shared<fakeTerm>();
        ASSERT_TRUE(fx.t.files->WriteFile(name, copy.substr(0, copy.size() - c.cutBy), 0600));
        fx.term->type(":w!\n:q\n");
        EXPECT_EQ(fx.vi({"vi", "-r", "a.txt"}), 0);
        EXPECT_EQ(fx.file("/home/u/a.txt"), c.text);
    }
}

// ---- Files ----

TEST(ViFiles, ReadStatAndNames) {
    testShell t{"", {}, "/home/u"};
    viFiles f(*t, "/home/u");
    ASSERT_TRUE(t.files->WriteFile("/home/u/a.txt", "abc\n"));
    struct {
        std::string name, full;
    } names[] = {
        {"a.txt", "/home/u/a.txt"}, {"./x/../a.txt", "/home/u/a.txt"},    {"/etc//p/", "/etc/p"},
        {"../../..", "/"},          {"/home/u/./a.txt", "/home/u/a.txt"},
    };
    for (const auto& n : names) EXPECT_EQ(f.full(n.name), n.full) << n.name;
    auto r = f.ReadFile("./a.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "abc\n");
    auto missing = f.ReadFile("none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    auto st = f.Stat("a.txt");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Size, 4);
    EXPECT_EQ(st->ModTime, t.files->Stat("/home/u/a.txt")->modTime);
    EXPECT_TRUE(f.Stat("none").error().is(Errc::notExist));
}

// A file is read a block at a time; a failed read is the result, not the end of the file.
TEST(ViFiles, ReadsAFileInBlocks) {
    testShell t{"", {}, "/home/u"};
    viFiles f(*t, "/home/u");
    std::string big;
    for (int i = 0; big.size() < 700000; ++i) big += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(t.files->WriteFile("/home/u/big.txt", big));
    std::string got;
    int blocks = 0;
    auto take = [&](std::string_view b) {
        got += b;
        ++blocks;
    };
    ASSERT_TRUE(f.ReadFileBlocks("big.txt", take));
    EXPECT_EQ(got, big);
    EXPECT_GE(blocks, 3);
    blocks = 0;
    auto missing = f.ReadFileBlocks("none", take);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    ASSERT_TRUE(t.files->Mkdir("/home/u/d", 0755));
    auto dir = f.ReadFileBlocks("d", take);
    ASSERT_FALSE(dir);
    EXPECT_FALSE(dir.error().is(Errc::eof));
    EXPECT_EQ(blocks, 0);
}

TEST(ViFiles, WritePermissionsAndTheHiddenFile) {
    testShell t{"", {}, "/home/u"};
    t->umask = 027;
    viFiles f(*t, "/home/u");
    ASSERT_TRUE(t.files->WriteFile("/home/u/old.txt", "old\n", 0604));

    auto w = f.WriteFile("new.txt", "new\n");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, "new.txt");
    EXPECT_EQ(t.files->Stat("/home/u/new.txt")->mode.perm, 0640u);
    ASSERT_TRUE(f.WriteFile("/home/u/old.txt", "changed\n"));
    EXPECT_EQ(*t.files->ReadFile("/home/u/old.txt"), "changed\n");
    EXPECT_EQ(t.files->Stat("/home/u/old.txt")->mode.perm, 0604u);

    auto ents = t.files->ReadDir("/home/u");
    ASSERT_TRUE(ents);
    std::string names;
    for (const auto& e : *ents) names += e.name + " ";
    EXPECT_EQ(names, "new.txt old.txt ");

    // A text in pieces; over a read-only file only in the forcing form.
    fendral::TextPieces text = [](const fendral::PutPiece& put) {
        for (std::string_view piece : {"in ", "pieces\n"})
            if (auto s = put(piece); !s) return s;
        return fendral::Status{};
    };
    ASSERT_TRUE(f.WriteFileInPieces("old.txt", text, false));
    EXPECT_EQ(*t.files->ReadFile("/home/u/old.txt"), "in pieces\n");
    EXPECT_EQ(t.files->Stat("/home/u/old.txt")->mode.perm, 0604u);
    ASSERT_TRUE(t.files->WriteFile("/home/u/ro.txt", "ro\n", 0444));
    auto refused = f.WriteFileInPieces("ro.txt", text, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Errc::readOnly));
    ASSERT_TRUE(f.WriteFileInPieces("ro.txt", text, true));
    EXPECT_EQ(*t.files->ReadFile("/home/u/ro.txt"), "in pieces\n");
}

TEST(ViFiles, WriteFailuresLeaveNoHiddenFile) {
    for (std::string op : {"write", "rename"}) {
        testShell t{"", {}, "/home/u"};
        viFiles f(*t, "/home/u");
        ASSERT_TRUE(t.files->WriteFile("/home/u/a.txt", "old\n"));
        t.files->FailOn(op, "/home/u/.a.txt.ombrel-new",
                        Error(Errc::other, "no space left on device"));
        auto w = f.WriteFile("a.txt", "new\n");
        ASSERT_FALSE(w) << op;
        EXPECT_NE(w.error().text().find("no space left on device"), std::string::npos) << op;
        EXPECT_FALSE(t.files->Lstat("/home/u/.a.txt.ombrel-new")) << op;
        EXPECT_EQ(*t.files->ReadFile("/home/u/a.txt"), "old\n") << op;
    }
    // A folder that cannot be written into: the open fails, nothing changes.
    testShell t{"", {}, "/"};
    viFiles f(*t, "/");
    auto w = f.WriteFile("/missing/a.txt", "x");
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is(Errc::notExist));
}

// A link planted at the hidden name is replaced, not written through; a stale copy goes too.
TEST(ViFiles, TheHiddenFileIsMadeAnew) {
    testShell t{"", {}, "/home/u"};
    viFiles f(*t, "/home/u");
    ASSERT_TRUE(t.files->WriteFile("/data/victim", "keep\n", 0600));
    ASSERT_TRUE(t.files->Symlink("/data/victim", "/home/u/.a.txt.ombrel-new"));
    ASSERT_TRUE(t.files->WriteFile("/home/u/.b.txt.ombrel-new", "stale copy\n", 0444));
    ASSERT_TRUE(f.WriteFile("a.txt", "new\n"));
    ASSERT_TRUE(f.WriteFile("b.txt", "other\n"));
    EXPECT_EQ(*t.files->ReadFile("/data/victim"), "keep\n");
    EXPECT_EQ(*t.files->ReadFile("/home/u/a.txt"), "new\n");
    EXPECT_FALSE(t.files->Lstat("/home/u/a.txt")->mode.isSymlink());
    EXPECT_EQ(*t.files->ReadFile("/home/u/b.txt"), "other\n");
    EXPECT_FALSE(t.files->Lstat("/home/u/.a.txt.ombrel-new"));
    EXPECT_FALSE(t.files->Lstat("/home/u/.b.txt.ombrel-new"));
}

TEST(ViFiles, WritesThroughASymbolicLink) {
    testShell t{"", {}, "/home/u"};
    viFiles f(*t, "/home/u");
    ASSERT_TRUE(t.files->WriteFile("/data/real.txt", "old\n", 0600));
    ASSERT_TRUE(t.files->Symlink("/data/real.txt", "/home/u/link.txt"));
    auto w = f.WriteFile("link.txt", "new\n");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, "link.txt");
    EXPECT_TRUE(t.files->Lstat("/home/u/link.txt")->mode.isSymlink());
    EXPECT_EQ(*t.files->Readlink("/home/u/link.txt"), "/data/real.txt");
    EXPECT_EQ(*t.files->ReadFile("/data/real.txt"), "new\n");
    EXPECT_EQ(t.files->Stat("/data/real.txt")->mode.perm, 0600u);
    EXPECT_FALSE(t.files->Lstat("/home/u/.link.txt.ombrel-new"));

    // A dangling link is not made into a file.
    ASSERT_TRUE(t.files->Symlink("/data/gone.txt", "/home/u/dangling"));
    EXPECT_FALSE(f.WriteFile("dangling", "x"));
    EXPECT_FALSE(t.files->Lstat("/data/gone.txt"));
    EXPECT_TRUE(t.files->Lstat("/home/u/dangling")->mode.isSymlink());
}

// A file service that holds every open of one name until let go (or a bound passes, so that
// nothing hangs), to show what waits on a write in progress.
class heldFiles : public fendral::Files {
  public:
    heldFiles(std::shared_ptr<fendral::Files> f, std::string held)
        : f_(std::move(f)), held_(std::move(held)) {}
    bool waitEntered() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

    fendral::Result<std::shared_ptr<fendral::File>> OpenFile(const std::string& name, int flag,
                                                             std::uint32_t perm) override {
        if (name == held_) {
            std::unique_lock lock(mu_);
            entered_ = true;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
        }
        return f_->OpenFile(name, flag, perm);
    }
    fendral::Status Chtimes(const std::string& n, fendral::Time a, fendral::Time m) override {
        return f_->Chtimes(n, a, m);
    }
    fendral::Result<fendral::FileInfo> Lstat(const std::string& n) override { return f_->Lstat(n); }
    fendral::Status Mkdir(const std::string& n, std::uint32_t p) override {
        return f_->Mkdir(n, p);
    }
    fendral::Result<std::vector<fendral::DirEntry>> ReadDir(const std::string& n) override {
        return f_->ReadDir(n);
    }
    fendral::Status Remove(const std::string& n) override { return f_->Remove(n); }
    fendral::Status Rename(const std::string& o, const std::string& n) override {
        return f_->Rename(o, n);
    }
    fendral::Result<fendral::FileInfo> Stat(const std::string& n) override { return f_->Stat(n); }

  private:
    std::shared_ptr<fendral::Files> f_;
    std::string held_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
};

// While the writing thread is in the middle of a recovery copy, the editor's own reads, looks
// and saves go on.
TEST(ViFiles, FileCallsDoNotWaitForARecoveryCopy) {
    testShell t{"", {"HOME=/home/u"}, "/home/u"};
    ASSERT_TRUE(t.files->WriteFile("/home/u/a.txt", "abc\n"));
    auto held =
        std::make_shared<heldFiles>(t.files, "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr.new");
    t->host.files = held;
    viFiles f(*t, "/home/u");
    std::thread writer([&] { EXPECT_TRUE(f.SaveRecovery("a.txt", "copy\n")); });
    ASSERT_TRUE(held->waitEntered());
    auto calls = std::async(std::launch::async, [&] {
        return f.Stat("a.txt").has_value() && f.ReadFile("a.txt").value_or("") == "abc\n" &&
               f.WriteFile("b.txt", "b\n").has_value();
    });
    bool ready = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held->release();
    writer.join();
    EXPECT_TRUE(ready) << "a file call waited for the recovery copy";
    EXPECT_TRUE(calls.get());
    EXPECT_EQ(*f.LoadRecovery("a.txt"), "copy\n");
    EXPECT_EQ(*t.files->ReadFile("/home/u/b.txt"), "b\n");
}

// A read-only file is written only by the forcing form; the menu editor asks instead.
TEST(ViCommand, ReadOnlyFileNeedsTheBang) {
    viFixture fx;
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/ro.txt", "one\n", 0444));
    fx.term->type("x:w\n");
    EXPECT_EQ(fx.vi({"vi", "ro.txt"}), 0);
    EXPECT_EQ(fx.term->lastRow().rfind("E505: \"ro.txt\" is read-only (add ! to override)", 0), 0u)
        << fx.term->lastRow();
    EXPECT_EQ(fx.file("/home/u/ro.txt"), "one\n");
    fx.term = std::make_shared<fakeTerm>();
    fx.term->type("x:w!\n:q\n");
    EXPECT_EQ(fx.vi({"vi", "ro.txt"}), 0);
    EXPECT_EQ(fx.file("/home/u/ro.txt"), "ne\n");
    EXPECT_EQ(fx.t.files->Stat("/home/u/ro.txt")->mode.perm, 0444u);
}

TEST(ViCommand, WriteKeepsAnotherExistingFileUnlessForced) {
    struct {
        std::string keys;
        std::string other;     // the bytes of other.txt after
        std::string f;         // and of f.txt
        bool readOnly = false; // started with -R
        std::string row = "";  // how the last row starts after, where it matters
    } cases[] = {
        {"x:w other.txt\n:q!\n", "precious\n", "a\nb\n"},
        {"x:1w other.txt\n:q!\n", "precious\n", "a\nb\n"},
        {"x:w! other.txt\n:q!\n", "\nb\n", "a\nb\n"},
        // Other spellings of the edited file are the edited file: written without !, refused
        // while it is read-only, and once written the text counts as saved.
        {"x:w ./f.txt\n:q!\n", "precious\n", "\nb\n"},
        {"x:w /home/u/f.txt\n:q!\n", "precious\n", "\nb\n"},
        {"x:w ./f.txt\n", "precious\n", "a\nb\n", true, "E45: 'readonly' option is set"},
        {"x:w /home/u/f.txt\n", "precious\n", "a\nb\n", true, "E45: 'readonly' option is set"},
        {"x:w ./f.txt\n:q\n", "precious\n", "\nb\n", false, ":q "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        viFixture fx;
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/other.txt", "precious\n"));
        ASSERT_TRUE(fx.t.files->WriteFile("/home/u/f.txt", "a\nb\n"));
        fx.term->type(c.keys);
        if (c.readOnly) {
            EXPECT_EQ(fx.vi({"vi", "-R", "f.txt"}), 0);
        } else {
            EXPECT_EQ(fx.vi({"vi", "f.txt"}), 0);
        }
        EXPECT_EQ(fx.file("/home/u/other.txt"), c.other);
        EXPECT_EQ(fx.file("/home/u/f.txt"), c.f);
        if (!c.row.empty()) {
            EXPECT_EQ(fx.term->lastRow().rfind(c.row, 0), 0u) << fx.term->lastRow();
        }
    }
}

// ---- Recovery copies ----

TEST(ViRecovery, FolderKeyAndFiles) {
    struct {
        std::vector<std::string> env;
        std::string dir;
    } homes[] = {
        {{"HOME=/home/u"}, "/home/u/.ombrel_recovery"},
        {{"HOME="}, "/.ombrel_recovery"},
        {{}, "/.ombrel_recovery"},
        {{"HOME=/"}, "/.ombrel_recovery"},
    };
    for (const auto& h : homes) {
        testShell t{"", h.env, "/home/u"};
        t->vars.mut().erase("HOME");
        for (const auto& e : h.env) ASSERT_TRUE(t->setVar("HOME", e.substr(5)));
        viFiles f(*t, "/home/u");
        EXPECT_EQ(f.recoveryDir(), h.dir);
        // Every spelling of one path meets one copy.
        for (std::string n : {"a.txt", "/home/u/a.txt", "./sub/../a.txt"})
            EXPECT_EQ(f.recoveryName(n), h.dir + "/7f5d5e2be93fbb37") << n;
        EXPECT_EQ(f.recoveryName("/a.txt"), h.dir + "/54fae40d857b06f5");

        ASSERT_TRUE(f.SaveRecovery("a.txt", "copy\n"));
        EXPECT_EQ(*t.files->ReadFile(h.dir + "/7f5d5e2be93fbb37.qlr"),
                  fendral::RecoveryHeader(5, f.session()) + "copy\n" + fendral::RecoveryEndMark());
        EXPECT_EQ(*t.files->ReadFile(h.dir + "/7f5d5e2be93fbb37.path"), "/home/u/a.txt");
        EXPECT_EQ(t.files->Stat(h.dir)->mode.perm, 0700u);
        EXPECT_EQ(t.files->Stat(h.dir + "/7f5d5e2be93fbb37.qlr")->mode.perm, 0600u);
        EXPECT_EQ(t.files->Stat(h.dir + "/7f5d5e2be93fbb37.path")->mode.perm, 0600u);
        ASSERT_TRUE(f.SaveRecovery("/home/u/a.txt", "again\n"));
        EXPECT_EQ(*f.LoadRecovery("./a.txt"), "again\n");
        EXPECT_TRUE(f.LoadRecovery("/a.txt").error().is(Errc::notExist));

        ASSERT_TRUE(f.RemoveRecovery("a.txt"));
        EXPECT_FALSE(t.files->Lstat(h.dir + "/7f5d5e2be93fbb37.qlr"));
        EXPECT_FALSE(t.files->Lstat(h.dir + "/7f5d5e2be93fbb37.path"));
        EXPECT_TRUE(f.RemoveRecovery("a.txt")); // no copy: nothing to do
    }
}

TEST(ViRecovery, Failures) {
    testShell t{"", {"HOME=/home/u"}, "/home/u"};
    viFiles f(*t, "/home/u");
    // The home folder itself is not made.
    testShell none{"", {"HOME=/nohome"}, "/"};
    viFiles g(*none, "/");
    auto s = g.SaveRecovery("a.txt", "x");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::notExist));

    t.files->FailOn("open", "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr.new",
                    Error(Errc::permission, "permission denied"));
    s = f.SaveRecovery("a.txt", "x");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::permission));
    // A failed write is a failed copy, and the last good one stays.
    t.files->FailOn("open", "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr.new", std::nullopt);
    ASSERT_TRUE(f.SaveRecovery("a.txt", "good\n"));
    t.files->FailOn("write", "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr.new",
                    Error(Errc::other, "no space left on device"));
    s = f.SaveRecovery("a.txt", "x");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("no space left on device"), std::string::npos);
    EXPECT_EQ(*f.LoadRecovery("a.txt"), "good\n");
    EXPECT_FALSE(t.files->Lstat("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr.new"));

    t.files->FailOn("remove", "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr",
                    Error(Errc::permission, "permission denied"));
    auto r = f.RemoveRecovery("a.txt");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::permission));
    EXPECT_FALSE(t.files->Lstat("/home/u/.ombrel_recovery/7f5d5e2be93fbb37.path"));
}

// The editor writes its copies from a thread of its own through this store: after every change
// the copy on disk loads as the text, through many added changes, the copy made whole again
// after them, and failed writes, which leave the last good copy readable and make the next one
// whole.
TEST(ViRecovery, CopiesWrittenInTheBackgroundLoadAsTheText) {
    viFixture fx;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(fx.t.files->WriteFile("/home/u/a.txt", text));
    viFiles files(*fx.t, "/home/u");
    auto e = quillo::New(fx.term->s, files, nullptr);
    ASSERT_TRUE(e->Open("a.txt"));
    const std::string copy = "/home/u/.ombrel_recovery/7f5d5e2be93fbb37.qlr";
    int wholes = 0;
    auto check = [&](const std::string& what) {
        SCOPED_TRACE(what);
        e->saveRecovery(true);
        std::string want = quillo::encodeFile(e->buf.lines, e->opt.fileFormat == "dos");
        auto got = files.LoadRecovery("a.txt");
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, want);
        if (fx.file(copy) == fendral::RecoveryHeader(want.size(), files.session()) + want +
                                 fendral::RecoveryEndMark())
            ++wholes;
    };
    auto edit = [&](auto f) {
        e->history.stepTaken = false;
        f();
        e->history.stepTaken = false;
    };
    edit([&] { e->setLine(1500, quillo::Line(U"middle")); });
    check("first change");
    edit([&] { e->replaceLines(0, 1, {}); });
    check("the first line deleted");
    edit([&] { e->replaceLines(2999, 2999, std::vector<quillo::Line>(500, quillo::Line(U"n"))); });
    check("lines put after the last");
    e->undoChange(2);
    check("undo");
    e->redoChange(1);
    check("redo");
    for (int i = 0; i < 260; ++i) {
        edit([&] { e->setLine((i * 7) % 2990, quillo::Line(U"changed")); });
        check("change " + std::to_string(i));
    }
    EXPECT_EQ(wholes, 2); // the first, and again after 256 added changes

    // An addition that fails is reported; the copy still loads (as the text before it).
    std::string last = quillo::encodeFile(e->buf.lines, false);
    fx.t.files->FailOn("write", copy, Error(Errc::other, "no space left on device"));
    edit([&] { e->setLine(5, quillo::Line(U"lost")); });
    e->saveRecovery(true);
    EXPECT_TRUE(e->msg.text.starts_with("Can't keep a recovery copy of the changes: "))
        << e->msg.text;
    EXPECT_TRUE(e->msg.text.ends_with("no space left on device")) << e->msg.text;
    EXPECT_EQ(*files.LoadRecovery("a.txt"), last);
    fx.t.files->FailOn("write", copy, std::nullopt);
    wholes = 0;
    edit([&] { e->setLine(6, quillo::Line(U"after")); });
    check("after the failed addition");
    EXPECT_EQ(wholes, 1);

    // A whole copy (CR LF line ends make one) that fails half way leaves the one before it.
    last = quillo::encodeFile(e->buf.lines, false);
    fx.t.files->FailOn("write", copy + ".new", Error(Errc::other, "no space left on device"));
    e->opt.fileFormat = "dos";
    edit([&] { e->replaceLines(0, int(e->buf.lines.size()), {quillo::Line(U"all new")}); });
    e->saveRecovery(true);
    EXPECT_EQ(*files.LoadRecovery("a.txt"), last);
    fx.t.files->FailOn("write", copy + ".new", std::nullopt);
    EXPECT_TRUE(e->msg.text.starts_with("Can't keep a recovery copy of the changes: "))
        << e->msg.text;
    EXPECT_TRUE(e->msg.text.ends_with("no space left on device")) << e->msg.text;
    wholes = 0;
    check("after the failed whole copy");
    EXPECT_EQ(wholes, 1);
    EXPECT_EQ(*files.LoadRecovery("a.txt"), "all new\r\n");
}

TEST(ViRecovery, Listing) {
    testShell t{"", {"HOME=/home/u"}, "/home/u"};
    viFiles f(*t, "/home/u");
    EXPECT_TRUE(f.recoveryFiles().empty()); // no folder yet
    ASSERT_TRUE(f.SaveRecovery("/z.txt", "z"));
    ASSERT_TRUE(f.SaveRecovery("b.txt", "b"));
    ASSERT_TRUE(t.files->WriteFile("/home/u/.ombrel_recovery/notes.txt", "not a path file"));
    ASSERT_TRUE(t.files->WriteFile("/home/u/.ombrel_recovery/0.path", "/cut"));
    ASSERT_TRUE(t.files->WriteFile("/home/u/.ombrel_recovery/1.path", "/locked"));
    t.files->FailOn("open", "/home/u/.ombrel_recovery/1.path",
                    Error(Errc::permission, "permission denied"));
    t.files->FailOn("read", "/home/u/.ombrel_recovery/0.path", Error(Errc::other, "i/o error"));
    // By file name: 0, then /z.txt (04ff...), then /home/u/b.txt (9907...); 1 cannot be opened.
    std::vector<std::string> want{"", "/z.txt", "/home/u/b.txt"};
    auto got = f.recoveryFiles();
    EXPECT_EQ(got, want);

    // vi -r without a name lists them and opens no terminal.
    t->host.Screen = []() -> fendral::Result<std::shared_ptr<scr::Terminal>> {
        ADD_FAILURE() << "a terminal was opened";
        return fendral::fail(Errc::other, "no");
    };
    EXPECT_EQ(builtins().find("vi")(*t, {"vi", "-r"}), 0);
    EXPECT_EQ(t.out->take(), "\n/z.txt\n/home/u/b.txt\n");
}

// ---- Shell ----

// A reader of fixed pieces; an empty piece reads as the editor console's interrupt.
class piecesReader : public fendral::Reader {
  public:
    explicit piecesReader(std::vector<std::string> pieces) : pieces(std::move(pieces)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override {
        if (next == pieces.size()) return std::unexpected(fendral::eofError());
        const std::string& p = pieces[next++];
        if (p.empty()) return std::unexpected(quillo::errInterrupt());
        size_t n = std::min(buf.size(), p.size());
        std::copy_n(p.data(), n, buf.data());
        return n;
    }
    std::vector<std::string> pieces;
    size_t next = 0;
};

TEST(ViShell, RunGivesTheStatusAndOneStream) {
    testShell t{"", {}, "/home/u"};
    ASSERT_TRUE(t->setVar("x", "outer"));
    viShell vs(*t);
    struct {
        std::string command, input, out, err;
    } cases[] = {
        {"echo out; echo err >&2; echo out2", "", "out\nerr\nout2\n", ""},
        {"exit 3", "", "", "exit status 3"},
        {"false", "", "", "exit status 1"},
        {"read a; echo \"<$a>\"", "typed\n", "<typed>\n", ""},
        {"x=inner; cd /; echo $x", "", "inner\n", ""},
        {"echo $x; pwd", "", "outer\n/home/u\n", ""},
        {"nosuchcommand", "", "", "exit status 127"},
    };
    for (const auto& c : cases) {
        auto out = std::make_shared<bufferWriter>();
        auto in = std::make_shared<stringReader>(c.input);
        auto r =
            vs.Run(c.command, quillo::ShellIO{.Stdin = in, .Stdout = out, .Interrupt = nullptr});
        EXPECT_EQ(r ? "" : r.error().text(), c.err) << c.command;
        if (c.command != "nosuchcommand") {
            EXPECT_EQ(out->contents(), c.out) << c.command;
        }
    }
    // Nothing reaches the shell that started the editor.
    EXPECT_EQ(*t->Var("x"), "outer");
    EXPECT_EQ(t->dir, "/home/u");
    EXPECT_EQ(t.out->contents(), "");
    EXPECT_EQ(t.err->contents(), "");
}

TEST(ViShell, InteractiveRunsUntilItsInputEnds) {
    testShell t{"", {}, "/"};
    ASSERT_TRUE(t->setVar("PS1", "> "));
    viShell vs(*t);
    auto out = std::make_shared<bufferWriter>();
    // The empty piece is Ctrl+C at the prompt: a fresh prompt, and the loop goes on.
    auto in = std::make_shared<piecesReader>(std::vector<std::string>{
        "echo one\n", "", "exit_code=4; echo $exit_code\n", "false\n", "echo two\n"});
    EXPECT_TRUE(vs.Interactive(quillo::ShellIO{.Stdin = in, .Stdout = out, .Interrupt = nullptr}));
    EXPECT_EQ(out->contents(), "> one\n> > 4\n> > two\n> ");
    EXPECT_FALSE(t->Interactive);
}

TEST(ViShell, InterruptReader) {
    interruptReader none(nullptr);
    char buf[8];
    EXPECT_TRUE(none.Read(buf).error().is(Errc::eof));
    interruptReader r(std::make_shared<piecesReader>(std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(*r.Read(buf), 2u);
    auto e = r.Read(buf);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().is(Errc::interrupted));
    EXPECT_EQ(e.error().text(), "interrupted");
    EXPECT_TRUE(r.Read(buf).error().is(Errc::eof));
}

TEST(ViShell, CtrlCInterruptsOnlyTheCopy) {
    testShell t;
    viShell vs(*t);
    auto out = std::make_shared<bufferWriter>();
    auto sig = std::make_shared<quillo::Signal>();
    auto [copy, done] =
        vs.console(quillo::ShellIO{.Stdin = nullptr, .Stdout = out, .Interrupt = sig});
    EXPECT_NE(copy->run, t->run);
    EXPECT_EQ(copy->term, nullptr);
    EXPECT_FALSE(copy->run->interrupted.load());
    sig->Close();
    // Bounded wait for the watcher task.
    for (int i = 0; i < 1000 && !copy->run->interrupted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(copy->run->interrupted.load());
    EXPECT_FALSE(t->run->interrupted.load());
    done();

    // Without Ctrl+C the finishing step ends the watcher; afterwards the copy's output is cut
    // off from the editor's stream.
    auto sig2 = std::make_shared<quillo::Signal>();
    auto [copy2, done2] =
        vs.console(quillo::ShellIO{.Stdin = nullptr, .Stdout = out, .Interrupt = sig2});
    ASSERT_TRUE(copy2->fds[1]->w->Write("before\n"));
    done2();
    EXPECT_FALSE(copy2->run->interrupted.load());
    auto w = copy2->fds[2]->w->Write("after\n");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "Bad file descriptor");
    EXPECT_EQ(out->contents(), "before\n");
}

// A reader that gives end of input once opened (or after a bound, so that nothing hangs), and a
// writer whose text and end can be waited for.
struct gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::string text;
    bool writerGone = false;

    struct reader : fendral::Reader {
        std::shared_ptr<gate> g;
        fendral::Result<size_t> Read(std::span<char>) override {
            std::unique_lock lock(g->mu);
            g->cv.wait_for(lock, std::chrono::seconds(10), [&] { return g->open; });
            return std::unexpected(fendral::eofError());
        }
    };
    struct writer : fendral::Writer {
        std::shared_ptr<gate> g;
        ~writer() override {
            std::lock_guard lock(g->mu);
            g->writerGone = true;
            g->cv.notify_all();
        }
        fendral::Result<size_t> Write(std::string_view data) override {
            std::lock_guard lock(g->mu);
            g->text.append(data);
            g->cv.notify_all();
            return data.size();
        }
    };
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    // The text once it holds a line break; what there is after a bound.
    std::string line() {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10),
                    [&] { return text.find('\n') != std::string::npos; });
        return text;
    }
    bool waitWriterGone() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return writerGone; });
    }
};

// A background job started from the editor that reads and writes the console's streams after
// the editor has ended: its input has ended and its output is cut off.
TEST(ViShell, ABackgroundJobOutlivesTheEditor) {
    viFixture fx;
    auto g = std::make_shared<gate>();
    auto in = std::make_shared<gate::reader>();
    in->g = g;
    auto out = std::make_shared<gate::writer>();
    out->g = g;
    fx.t->fds[5] = std::make_shared<fdesc>(fdesc{in, nullptr, nullptr});
    fx.t->fds[4] = std::make_shared<fdesc>(fdesc{nullptr, out, nullptr});
    fx.term->type(":!exec 3<&0; { read w <&5; read x <&3; r=$?; echo late; "
                  "echo \"$r $? <$x>\" >&4; } &\n :q!\n");
    EXPECT_EQ(fx.vi({"vi"}), 0);
    EXPECT_EQ(fx.t.err->contents(), "");
    // From here on only the job holds the writer.
    fx.t->fds.erase(4);
    out.reset();
    g->release();
    EXPECT_EQ(g->line(), "1 1 <>\n");
    EXPECT_TRUE(g->waitWriterGone());
}

} // namespace
} // namespace ombrel
