// The careful save and the recovery folder on a real file system: links, owners, read-only
// files, a disk that fills up, planted links.
#include "libfendral/filesave.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "libfendral/oserror.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/recovery.hpp"
#include "libfendral/tmpdir_posix_testutil.hpp"

namespace fendral {
namespace {

// OSFiles whose files opened under a name ending in one of the suffixes take only budget more
// bytes, then fail as on a full disk.
class fullDisk : public OSFiles {
  public:
    std::vector<std::string> suffixes;
    size_t budget = 0;
    // Links cannot be read one at a time, as on Windows: only followed all at once.
    bool finalPathOnly = false;

    Result<std::string> Readlink(const std::string& name) override {
        if (finalPathOnly)
            return fail(PathError("readlink", name, Error(Errc::unsupported, "not supported")));
        return OSFiles::Readlink(name);
    }

    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        auto f = OSFiles::OpenFile(name, flag, perm);
        if (!f) return f;
        for (const auto& s : suffixes)
            if (name.ends_with(s))
                return std::shared_ptr<File>(std::make_shared<limited>(*f, budget));
        return f;
    }

  private:
    class limited : public File, public SyncedFile {
      public:
        limited(std::shared_ptr<File> f, size_t budget) : f_(std::move(f)), left_(budget) {}
        Result<size_t> Read(std::span<char> b) override { return f_->Read(b); }
        Result<size_t> Write(std::string_view d) override {
            size_t n = std::min(d.size(), left_);
            if (n > 0) {
                if (auto w = f_->Write(d.substr(0, n)); !w) return w;
                left_ -= n;
            }
            if (n < d.size()) return fail(PathError("write", "file", sysError(ENOSPC)));
            return n;
        }
        Status Sync() override { return dynamic_cast<SyncedFile&>(*f_).Sync(); }
        Status Close() override { return f_->Close(); }

      private:
        std::shared_ptr<File> f_;
        size_t left_;
    };
};

class SaveTest : public TmpDirTest<fullDisk> {
  protected:
    bool exists(const std::string& name) {
        struct stat st;
        return ::lstat(p(name).c_str(), &st) == 0;
    }
    struct stat lst(const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::lstat(p(name).c_str(), &st), 0) << name;
        return st;
    }
    static std::string lines(int n, const std::string& word) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += word + " " + std::to_string(i) + "\n";
        return s;
    }
    SaveOptions opt;
};

TEST_F(SaveTest, NewAndPlainFilesKeepModeAndLeaveNoCopy) {
    opt.newPerm = 0640;
    ASSERT_TRUE(SaveFile(fs, p("new.txt"), "one\n", opt));
    EXPECT_EQ(get("new.txt"), "one\n");
    EXPECT_EQ(lst("new.txt").st_mode & 07777, 0640u);
    put("old.txt", "old\n", 0604);
    ino_t before = lst("old.txt").st_ino;
    ASSERT_TRUE(SaveFile(fs, p("old.txt"), "new\n", opt));
    EXPECT_EQ(get("old.txt"), "new\n");
    EXPECT_EQ(lst("old.txt").st_mode & 07777, 0604u);
    EXPECT_NE(lst("old.txt").st_ino, before); // replaced through a new file
    EXPECT_FALSE(exists(".old.txt.ombrel-new"));
    EXPECT_FALSE(exists(".new.txt.ombrel-new"));
}

TEST_F(SaveTest, LinkedFileOnAFullDiskStaysWhole) {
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

TEST_F(SaveTest, LinksThatCanOnlyBeFollowedWhole) {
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

TEST_F(SaveTest, LinkLoopIsAnError) {
    ASSERT_EQ(::symlink("b", p("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", p("b").c_str()), 0);
    auto s = SaveFile(fs, p("a"), "x", opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("too many levels of symbolic links"), std::string::npos);
    EXPECT_TRUE(S_ISLNK(lst("a").st_mode));
}

TEST_F(SaveTest, ReadOnlyFileNeedsTheForcingForm) {
    put("ro.txt", "keep\n", 0444);
    auto s = SaveFile(fs, p("ro.txt"), "new\n", opt);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::readOnly)) << s.error().text();
    EXPECT_EQ(get("ro.txt"), "keep\n");
    opt.force = true;
    ASSERT_TRUE(SaveFile(fs, p("ro.txt"), "new\n", opt));
    EXPECT_EQ(get("ro.txt"), "new\n");
    EXPECT_EQ(lst("ro.txt").st_mode & 07777, 0444u);
}

TEST_F(SaveTest, FileTheUserCannotWriteIsRefusedInAFolderTheyCanWrite) {
    put("roots.txt", "root's\n", 0644); // owned by root, folder 0777
    int rc = asNobody([&] {
        OSFiles mine;
        auto s = SaveFile(mine, p("roots.txt"), "mine\n", SaveOptions{});
        return !s && s.error().is(Errc::readOnly) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get("roots.txt"), "root's\n");
}

TEST_F(SaveTest, OwnerAndGroupAreKept) {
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

TEST_F(SaveTest, HardLinksStayOneFile) {
    put("a.txt", "old\n", 0640);
    ASSERT_EQ(::link(p("a.txt").c_str(), p("b.txt").c_str()), 0);
    ino_t ino = lst("a.txt").st_ino;
    ASSERT_TRUE(SaveFile(fs, p("a.txt"), "new text\n", opt));
    EXPECT_EQ(get("a.txt"), "new text\n");
    EXPECT_EQ(get("b.txt"), "new text\n");
    EXPECT_EQ(lst("a.txt").st_ino, ino);
    EXPECT_EQ(lst("a.txt").st_nlink, 2u);
    EXPECT_EQ(lst("a.txt").st_mode & 07777, 0640u);
    EXPECT_FALSE(exists(".a.txt.ombrel-new"));
}

// A text handed out in pieces is asked for whole by each write (twice for a file with another
// link); one that fails part way, or runs out of memory, leaves the old file and no copy.
TEST_F(SaveTest, TextInPieces) {
    std::vector<std::string> pieces = {"one\n", "two\n", "three\n"};
    int asked = 0;
    TextPieces text = [&](const PutPiece& put) {
        ++asked;
        for (auto& piece : pieces)
            if (auto s = put(piece); !s) return s;
        return Status{};
    };
    put("a.txt", "old\n");
    ASSERT_TRUE(SaveFile(fs, p("a.txt"), text, opt));
    EXPECT_EQ(get("a.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(::link(p("a.txt").c_str(), p("b.txt").c_str()), 0);
    pieces = {"linked\n", "text\n"};
    ASSERT_TRUE(SaveFile(fs, p("a.txt"), text, opt));
    EXPECT_EQ(get("b.txt"), "linked\ntext\n");
    EXPECT_EQ(asked, 3);

    TextPieces failing = [](const PutPiece& put) -> Status {
        if (auto s = put("half"); !s) return s;
        return fail(Errc::other, "the text failed");
    };
    TextPieces short_ = [](const PutPiece& put) -> Status {
        if (auto s = put("half"); !s) return s;
        throw std::bad_alloc();
    };
    for (const char* name : {"a.txt", "new.txt"}) {
        SCOPED_TRACE(name);
        auto s = SaveFile(fs, p(name), failing, opt);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "the text failed");
        s = SaveFile(fs, p(name), short_, opt);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "out of memory");
        EXPECT_FALSE(exists(std::string(".") + name + ".ombrel-new"));
    }
    EXPECT_EQ(get("b.txt"), "linked\ntext\n");
    EXPECT_FALSE(exists("new.txt"));
}

TEST_F(SaveTest, HardLinkedFileOnAFullDisk) {
    put("a.txt", "old\n");
    ASSERT_EQ(::link(p("a.txt").c_str(), p("b.txt").c_str()), 0);
    std::string text = lines(100, "new");
    // The copy beside cannot be made: the file is not touched.
    fs.suffixes = {".a.txt.ombrel-new"};
    fs.budget = 10;
    ASSERT_FALSE(SaveFile(fs, p("a.txt"), text, opt));
    EXPECT_EQ(get("b.txt"), "old\n");
    EXPECT_FALSE(exists(".a.txt.ombrel-new"));
    // The copy is made but the file itself fills the disk: the new text stays in the copy.
    fs.suffixes = {"/a.txt"};
    auto s = SaveFile(fs, p("a.txt"), text, opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("the new text is kept in " + p(".a.txt.ombrel-new")),
              std::string::npos)
        << s.error().text();
    EXPECT_EQ(get(".a.txt.ombrel-new"), text);
}

TEST_F(SaveTest, FolderThatTakesNoNewFileIsWrittenInPlace) {
    ASSERT_EQ(::mkdir(p("locked").c_str(), 0755), 0); // root's, closed to others
    put("locked/shared.txt", "old\n", 0666);
    int rc = asNobody([&] {
        OSFiles mine;
        return SaveFile(mine, p("locked/shared.txt"), "theirs\n", SaveOptions{}) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get("locked/shared.txt"), "theirs\n");
}

TEST_F(SaveTest, PlantedLinkAtTheNewFileIsNotFollowed) {
    put("victim", "keep\n", 0600);
    put("f.txt", "old\n");
    ASSERT_EQ(::symlink(p("victim").c_str(), p(".f.txt.ombrel-new").c_str()), 0);
    ASSERT_TRUE(SaveFile(fs, p("f.txt"), "new\n", opt));
    EXPECT_EQ(get("victim"), "keep\n");
    EXPECT_EQ(get("f.txt"), "new\n");
}

// ---- Recovery folder ----

class RecoveryTest : public SaveTest {
  protected:
    RecoveryFolder store() { return RecoveryFolder(fs, p("rec"), ".qlr", ".path"); }
    std::string copyOf(const std::string& full) {
        std::string n = store().name(full);
        return get(n.substr(dir.size() + 1) + ".qlr");
    }
};

TEST_F(RecoveryTest, FolderChoice) {
    EXPECT_EQ(RecoveryDirFor(fs, "/home/u"), "/home/u/.ombrel_recovery");
    EXPECT_EQ(RecoveryDirFor(fs, "/"), "/.ombrel_recovery");
    EXPECT_EQ(RecoveryDirFor(fs, ""), "/var/tmp/.ombrel_recovery-" + std::to_string(::geteuid()));
}

TEST_F(RecoveryTest, CopiesAreMarkedCompleteAndTornOnesRefused) {
    auto r = store();
    ASSERT_TRUE(r.Save("/w/a.txt", "one\ntwo\n"));
    EXPECT_EQ(lst("rec").st_mode & 07777, 0700u);
    EXPECT_EQ(copyOf("/w/a.txt"), RecoveryHeader(8) + "one\ntwo\n");
    EXPECT_EQ(*r.Load("/w/a.txt"), "one\ntwo\n");
    EXPECT_EQ(r.List(), std::vector<std::string>{"/w/a.txt"});

    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    struct {
        std::string content;
        std::optional<std::string> want; // absent: refused
    } cases[] = {
        {"old copy\n", "old copy\n"},                               // written by older versions
        {RecoveryHeader(100) + std::string(40, 'x'), std::nullopt}, // torn
        {RecoveryHeader(3) + "abcd", std::nullopt},                 // longer than promised
        {std::string("\0ombrel-co", 10), std::nullopt},             // torn inside the header
        {RecoveryHeader(0), ""},                                    // whole and empty
    };
    for (const auto& c : cases) {
        put(key + ".qlr", c.content, 0600);
        auto got = r.Load("/w/a.txt");
        if (!c.want) {
            ASSERT_FALSE(got) << c.content;
            EXPECT_TRUE(got.error().is(Errc::invalid));
        } else {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.want);
        }
    }
    auto torn =
        (put(key + ".qlr", RecoveryHeader(100) + std::string(40, 'x'), 0600), r.Load("/w/a.txt"));
    EXPECT_NE(torn.error().text().find("not complete: it holds 40 of 100 bytes"), std::string::npos)
        << torn.error().text();
}

TEST_F(RecoveryTest, ChangesAddedToACopy) {
    auto r = store();
    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    ASSERT_TRUE(r.Save("/w/a.txt", "one\ntwo\nthree\n"));
    ASSERT_TRUE(r.Append("/w/a.txt", 1, 1, "TWO\n2b\n")); // replaced by two lines
    ASSERT_TRUE(r.Append("/w/a.txt", 0, 0, "zero\n"));    // put before the first
    std::string before = copyOf("/w/a.txt");
    ASSERT_TRUE(r.Append("/w/a.txt", 4, 1, "")); // the last deleted
    EXPECT_EQ(*r.Load("/w/a.txt"), "zero\none\nTWO\n2b\n");
    EXPECT_EQ(copyOf("/w/a.txt"), before + RecoveryChangeHeader(4, 1, 0));

    // A change cut short anywhere leaves the text as it was before that change.
    std::string whole = before + RecoveryChangeHeader(4, 1, 6) + "THREE\n";
    for (size_t cut = 1; cut < whole.size() - before.size(); ++cut) {
        put(key + ".qlr", whole.substr(0, whole.size() - cut), 0600);
        auto got = r.Load("/w/a.txt");
        ASSERT_TRUE(got) << cut << ": " << got.error().text();
        EXPECT_EQ(*got, "zero\none\nTWO\n2b\nthree\n") << cut;
    }
    // A change that does not fit the text is damage, not a text.
    ASSERT_TRUE(r.Save("/w/a.txt", "one\n"));
    ASSERT_TRUE(r.Append("/w/a.txt", 1, 1, "x\n"));
    auto bad = r.Load("/w/a.txt");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(Errc::invalid));
    // Only onto a copy that is there.
    EXPECT_FALSE(r.Append("/w/none.txt", 0, 0, "x\n"));
    EXPECT_FALSE(r.Load("/w/none.txt"));
}

TEST_F(RecoveryTest, AFailedRewriteKeepsTheLastGoodCopy) {
    auto r = store();
    ASSERT_TRUE(r.Save("/w/a.txt", "good\n"));
    fs.suffixes = {".qlr.new"};
    fs.budget = 20;
    ASSERT_FALSE(r.Save("/w/a.txt", std::string(1000, 'z')));
    EXPECT_EQ(*r.Load("/w/a.txt"), "good\n");
    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    EXPECT_FALSE(exists(key + ".qlr.new"));
}

// A copy of a text in pieces; one that does not come to the size it was given, or fails part
// way, leaves the last good copy.
TEST_F(RecoveryTest, ACopyInPieces) {
    auto r = store();
    auto pieces = [](std::vector<std::string> ps) -> TextPieces {
        return [ps](const PutPiece& put) {
            for (auto& piece : ps)
                if (auto s = put(piece); !s) return s;
            return Status{};
        };
    };
    ASSERT_TRUE(r.Save("/w/a.txt", 9, pieces({"one\n", "two\n", "\n"})));
    EXPECT_EQ(*r.Load("/w/a.txt"), "one\ntwo\n\n");
    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    for (std::uint64_t size : {8, 10}) {
        auto s = r.Save("/w/a.txt", size, pieces({"six\n", "bytes"}));
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().text().find("the text came to 9 bytes, not " + std::to_string(size)),
                  std::string::npos)
            << s.error().text();
    }
    auto s = r.Save("/w/a.txt", 4, [](const PutPiece& put) -> Status {
        (void)put("ha");
        return fail(Errc::other, "the text failed");
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the text failed");
    EXPECT_EQ(*r.Load("/w/a.txt"), "one\ntwo\n\n");
    EXPECT_FALSE(exists(key + ".qlr.new"));
}

TEST_F(RecoveryTest, PlantedLinksAreRefusedOrReplaced) {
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
    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    ASSERT_EQ(::symlink(p("victim").c_str(), p(key + ".qlr").c_str()), 0);
    ASSERT_EQ(::symlink(p("victim").c_str(), p(key + ".path.new").c_str()), 0);
    EXPECT_FALSE(r.Load("/w/a.txt")); // never read through a link
    ASSERT_TRUE(r.Save("/w/a.txt", "text\n"));
    EXPECT_EQ(get("victim"), "keep\n");
    EXPECT_TRUE(S_ISREG(lst(key + ".qlr").st_mode));
    EXPECT_EQ(*r.Load("/w/a.txt"), "text\n");
}

TEST_F(RecoveryTest, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(::mkdir(p("rec").c_str(), 0700), 0);
    ASSERT_EQ(::chown(p("rec").c_str(), 1234, 1234), 0);
    auto r = store();
    auto s = r.Save("/w/a.txt", "text\n");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("belongs to another user"), std::string::npos);
    std::string key = r.name("/w/a.txt").substr(dir.size() + 1);
    EXPECT_FALSE(exists(key + ".qlr"));
}

} // namespace
} // namespace fendral
