// The careful save and the recovery folder where POSIX has more than Windows: symbolic links,
// owners, permission bits that other users meet, links planted at the names a save uses.
#include "libfendral/filesave.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libfendral/filesave_testutil.hpp"
#include "libfendral/hangup.hpp"
#include "libfendral/recovery.hpp"
#include "libfendral/session.hpp"

namespace fendral {
namespace {

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

using testfs::asNobody;

class SavePosix : public SaveTest {
  protected:
    struct stat lst(const std::string& name) {
        return lstatOf(p(name));
    }
};

class RecoveryPosix : public RecoveryTest {
  protected:
    struct stat lst(const std::string& name) {
        return lstatOf(p(name));
    }
};

TEST_F(SavePosix, LinkedFileOnAFullDiskStaysWhole) {
    ASSERT_EQ(::mkdir(p("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(p("work").c_str(), 0755), 0);
    std::string old = lines(1500, "old");
    put("real/real.txt", old);
    ASSERT_EQ(::symlink("../real/real.txt", p("work/f.txt").c_str()), 0);
    ASSERT_EQ(::symlink("f.txt", p("work/g.txt").c_str()), 0); // a chain of two
    std::string longer = lines(2000, "new");

    fs.suffixes = {".real.txt.ombrel-new"};
    fs.budget = old.size() * 3 / 4;
    auto s = SaveFile(fs, p("work/g.txt"), longer, opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("no space left on device"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(get("real/real.txt"), old);
    EXPECT_FALSE(exists("real/.real.txt.ombrel-new"));

    fs.suffixes.clear();
    ASSERT_TRUE(SaveFile(fs, p("work/g.txt"), longer, opt));
    EXPECT_EQ(get("real/real.txt"), longer);
    EXPECT_TRUE(S_ISLNK(lst("work/f.txt").st_mode));
    EXPECT_TRUE(S_ISLNK(lst("work/g.txt").st_mode));
    EXPECT_FALSE(exists("work/.g.txt.ombrel-new"));
    EXPECT_FALSE(exists("real/.real.txt.ombrel-new"));
}

TEST_F(SavePosix, LinksThatCanOnlyBeFollowedWhole) {
    fs.finalPathOnly = true;
    ASSERT_EQ(::mkdir(p("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(p("work").c_str(), 0755), 0);
    std::string old = lines(1500, "old");
    put("real/real.txt", old);
    ASSERT_EQ(::symlink("../real/real.txt", p("work/f.txt").c_str()), 0);
    ASSERT_EQ(::symlink("f.txt", p("work/g.txt").c_str()), 0);
    std::string longer = lines(2000, "new");

    fs.suffixes = {".real.txt.ombrel-new"};
    fs.budget = old.size() / 2;
    ASSERT_FALSE(SaveFile(fs, p("work/g.txt"), longer, opt));
    EXPECT_EQ(get("real/real.txt"), old);

    fs.suffixes.clear();
    ino_t before = lst("real/real.txt").st_ino;
    ASSERT_TRUE(SaveFile(fs, p("work/g.txt"), longer, opt));
    EXPECT_EQ(get("real/real.txt"), longer);
    EXPECT_NE(lst("real/real.txt").st_ino, before); // through a new file and a rename
    EXPECT_TRUE(S_ISLNK(lst("work/f.txt").st_mode));
    EXPECT_TRUE(S_ISLNK(lst("work/g.txt").st_mode));
    EXPECT_FALSE(exists("work/.g.txt.ombrel-new"));
    EXPECT_FALSE(exists("real/.real.txt.ombrel-new"));

    // A link to nothing, or a loop, is an error and makes no file.
    ASSERT_EQ(::symlink("none.txt", p("work/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", p("work/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", p("work/loop2").c_str()), 0);
    for (const char* name : {"work/dangling", "work/loop1"}) {
        EXPECT_FALSE(SaveFile(fs, p(name), "x", opt)) << name;
        EXPECT_TRUE(S_ISLNK(lst(name).st_mode)) << name;
    }
    EXPECT_FALSE(exists("work/none.txt"));
}

TEST_F(SavePosix, LinkLoopIsAnError) {
    ASSERT_EQ(::symlink("b", p("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", p("b").c_str()), 0);
    auto s = SaveFile(fs, p("a"), "x", opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("too many levels of symbolic links"), std::string::npos);
    EXPECT_TRUE(S_ISLNK(lst("a").st_mode));
}

TEST_F(SavePosix, FileTheUserCannotWriteIsRefusedInAFolderTheyCanWrite) {
    put("roots.txt", "root's\n", 0644); // owned by root, folder 0777
    int rc = asNobody([&] {
        OSFiles mine;
        auto s = SaveFile(mine, p("roots.txt"), "mine\n", SaveOptions{});
        return !s && s.error().is(Errc::readOnly) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get("roots.txt"), "root's\n");
}

TEST_F(SavePosix, OwnerAndGroupAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    put("theirs.txt", "old\n", 0600);
    ASSERT_EQ(::chown(p("theirs.txt").c_str(), 1234, 5678), 0);
    ASSERT_TRUE(SaveFile(fs, p("theirs.txt"), "new\n", opt));
    struct stat st = lst("theirs.txt");
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(get("theirs.txt"), "new\n");
}

TEST_F(SavePosix, FolderThatTakesNoNewFileIsWrittenInPlace) {
    ASSERT_EQ(::mkdir(p("locked").c_str(), 0755), 0); // root's, closed to others
    put("locked/shared.txt", "old\n", 0666);
    int rc = asNobody([&] {
        OSFiles mine;
        return SaveFile(mine, p("locked/shared.txt"), "theirs\n", SaveOptions{}) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get("locked/shared.txt"), "theirs\n");
}

TEST_F(SavePosix, PlantedLinkAtTheNewFileIsNotFollowed) {
    put("victim", "keep\n", 0600);
    put("f.txt", "old\n");
    ASSERT_EQ(::symlink(p("victim").c_str(), p(".f.txt.ombrel-new").c_str()), 0);
    ASSERT_TRUE(SaveFile(fs, p("f.txt"), "new\n", opt));
    EXPECT_EQ(get("victim"), "keep\n");
    EXPECT_EQ(get("f.txt"), "new\n");
}

// ---- Recovery folder ----

TEST_F(RecoveryPosix, PlantedLinksAreRefusedOrReplaced) {
    put("victim", "keep\n", 0600);
    // The folder itself a link to somewhere else.
    ASSERT_EQ(::mkdir(p("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(p("elsewhere").c_str(), p("rec").c_str()), 0);
    auto r = store();
    auto s = r.Save("/w/a.txt", "text\n");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::permission)) << s.error().text();
    EXPECT_FALSE(r.Load("/w/a.txt"));
    EXPECT_EQ(::rmdir(p("elsewhere").c_str()), 0); // nothing was written there
    ASSERT_EQ(::unlink(p("rec").c_str()), 0);

    // Links at the copy's names inside a real folder.
    ASSERT_EQ(::mkdir(p("rec").c_str(), 0700), 0);
    std::string key = keyOf("/w/a.txt");
    ASSERT_EQ(::symlink(p("victim").c_str(), p(key + ".qlr").c_str()), 0);
    ASSERT_EQ(::symlink(p("victim").c_str(), p(key + ".path.new").c_str()), 0);
    EXPECT_FALSE(r.Load("/w/a.txt")); // never read through a link
    ASSERT_TRUE(r.Save("/w/a.txt", "text\n"));
    EXPECT_EQ(get("victim"), "keep\n");
    EXPECT_TRUE(S_ISREG(lst(key + ".qlr").st_mode));
    EXPECT_EQ(r.Load("/w/a.txt").value_or("(no copy)"), "text\n");
}

TEST_F(RecoveryPosix, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(::mkdir(p("rec").c_str(), 0700), 0);
    ASSERT_EQ(::chown(p("rec").c_str(), 1234, 1234), 0);
    auto r = store();
    auto s = r.Save("/w/a.txt", "text\n");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("belongs to another user"), std::string::npos);
    std::string key = keyOf("/w/a.txt");
    EXPECT_FALSE(exists(key + ".qlr"));
}

// Past the file size limit, with the editors' guard that turns the limit's signal into a
// failed write: the save fails, the old file and the last copy stay whole, nothing is left
// beside them.
TEST_F(RecoveryPosix, PastTheFileSizeLimitTheFileAndTheCopyStayWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    put("a.txt", "old\n");
    auto r = store();
    ASSERT_TRUE(r.Save("/w/a.txt", "old copy\n"));
    std::string copy = copyOf("/w/a.txt");
    std::string big(20000, 'x');
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            HangupGuard g;
            auto saved = SaveFile(fs, p("a.txt"), OnePiece(big), opt);
            auto copied = store().Save("/w/a.txt", big);
            ::_exit(!saved && !copied ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(get("a.txt"), "old\n");
    EXPECT_EQ(copyOf("/w/a.txt"), copy);
    EXPECT_EQ(r.Load("/w/a.txt").value_or("(no copy)"), "old copy\n");
    auto entries = [&](const std::string& d) {
        std::vector<std::string> out;
        if (auto ents = fs.ReadDir(d))
            for (auto& e : *ents) out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.txt", "rec"}));
    std::string key = keyOf("/w/a.txt").substr(4);
    EXPECT_EQ(entries(p("rec")), (std::vector<std::string>{key + ".path", key + ".qlr"}));
}

// A copy is its writer's while the writer runs: another session neither writes over it, adds
// to it nor removes it, and is told whose it is; once the writer has ended it is anyone's.
TEST_F(RecoveryPosix, ACopyOfASessionThatRunsIsItsOwn) {
    auto mine = NewEditSession();
    auto r = RecoveryFolder(fs, p("rec"), ".qlr", ".path", mine);
    ASSERT_TRUE(r.checkDir(true));
    std::string key = keyOf("/w/a.txt");
    auto parentStart = ProcessStart(std::uint64_t(::getppid()));
    ASSERT_TRUE(parentStart);
    // A child that has ended and been collected: its number runs nothing now.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    auto other = NewEditSession();         // another editor of this process, still running
    EditSession ended = *NewEditSession(); // its handle gone at once
    struct {
        const char* what;
        EditSession by;
        bool running;
    } cases[] = {
        {"this session", *mine, false},
        {"another run of this process", *other, true},
        {"a run of this process that ended", ended, false},
        {"another process", {std::uint64_t(::getppid()), *parentStart, 1}, true},
        {"a number reused since", {std::uint64_t(::getppid()), *parentStart + 1, 1}, false},
        {"a process that ended", {std::uint64_t(gone), 0, 1}, false},
        {"older copies, which name none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string copy = RecoveryHeader(4, c.by) + "one\n";
        put(key + ".qlr", copy, 0600);
        put(key + ".path", "/w/a.txt", 0600);
        RecoveryFacts facts;
        auto got = r.Load("/w/a.txt", &facts);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, "one\n");
        EXPECT_EQ(facts.runningPid,
                  c.running ? std::optional<std::uint64_t>(c.by.pid) : std::nullopt);
        auto saved = r.Save("/w/a.txt", "mine\n");
        // Its error is read below: a wrong result ends this test here.
        ASSERT_EQ(bool(saved), !c.running) << (saved ? "" : saved.error().text());
        if (c.running) {
            EXPECT_TRUE(saved.error().is(Errc::exist));
            EXPECT_NE(saved.error().text().find("another session that still runs (process " +
                                                std::to_string(c.by.pid) + ")"),
                      std::string::npos)
                << saved.error().text();
            EXPECT_FALSE(r.Append("/w/a.txt", 0, 1, "x\n"));
            EXPECT_FALSE(r.Remove("/w/a.txt"));
            EXPECT_EQ(copyOf("/w/a.txt"), copy);
            EXPECT_TRUE(exists(key + ".path"));
        } else {
            // Written over, it is this session's.
            EXPECT_EQ(copyOf("/w/a.txt"), RecoveryHeader(5, *mine) + "mine\n" + RecoveryEndMark());
            EXPECT_TRUE(r.Append("/w/a.txt", 0, 1, "x\n"));
            EXPECT_EQ(r.Load("/w/a.txt").value_or("(no copy)"), "x\n");
            EXPECT_TRUE(r.Remove("/w/a.txt"));
            EXPECT_FALSE(exists(key + ".qlr"));
        }
    }
}

// The same names on the real file system, where the links are followed all at once; a name not
// there yet through a dangling link is the link's target.
TEST_F(SavePosix, FinalPathOfEveryNameOfAFile) {
    ASSERT_EQ(::mkdir(p("sa").c_str(), 0755), 0);
    put("sa/f2.txt", "x");
    ASSERT_EQ(::symlink("f2.txt", p("sa/l2.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sa", p("sadir").c_str()), 0);
    ASSERT_EQ(::symlink("gone.txt", p("sa/dangling.txt").c_str()), 0);
    auto real = FinalPathOf(fs, dir);
    ASSERT_TRUE(real);
    for (std::string n : {"sa/f2.txt", "sa/l2.txt", "sadir/l2.txt", "sadir/f2.txt"}) {
        auto got = FinalPathOf(fs, p(n));
        ASSERT_TRUE(got) << n;
        EXPECT_EQ(*got, *real + "/sa/f2.txt") << n;
    }
    EXPECT_EQ(FinalPathOf(fs, p("sadir/new.txt")).value_or(""), *real + "/sa/new.txt");
    EXPECT_EQ(FinalPathOf(fs, p("sadir/dangling.txt")).value_or(""), *real + "/sa/gone.txt");
    EXPECT_EQ(FinalPathOf(fs, p("no/such/x")).value_or(""), *real + "/no/such/x");
}

} // namespace
} // namespace fendral
