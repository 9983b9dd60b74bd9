// The careful save and the recovery folder on the real file system of either platform: modes,
// read-only files, hard links, a disk that fills up, torn copies. What only one platform has
// (symbolic links, owners, other users) is in filesave_posix_test.cpp and
// filesave_windows_test.cpp.
#include "libfendral/filesave.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "libfendral/filesave_testutil.hpp"
#include "libfendral/memfiles.hpp"

namespace fendral {
namespace {

using testfs::differences;

TEST_F(SaveTest, NewAndPlainFilesKeepModeAndLeaveNoCopy) {
    opt.newPerm = 0640;
    ASSERT_TRUE(SaveFile(fs, p("new.txt"), "one\n", opt));
    EXPECT_EQ(get("new.txt"), "one\n");
    EXPECT_EQ(info("new.txt").mode.perm, differences.perm0640);
    put("old.txt", "old\n", 0604);
    std::uint64_t before = info("old.txt").ino;
    ASSERT_TRUE(SaveFile(fs, p("old.txt"), "new\n", opt));
    EXPECT_EQ(get("old.txt"), "new\n");
    EXPECT_EQ(info("old.txt").mode.perm, differences.perm0604);
    EXPECT_NE(info("old.txt").ino, before); // replaced through a new file
    EXPECT_FALSE(exists(".old.txt.ombrel-new"));
    EXPECT_FALSE(exists(".new.txt.ombrel-new"));
}

TEST_F(SaveTest, ReadOnlyFileNeedsTheForcingForm) {
    put("ro.txt", "keep\n", 0444);
    auto s = SaveFile(fs, p("ro.txt"), "new\n", opt);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::readOnly)) << s.error().text();
    EXPECT_EQ(get("ro.txt"), "keep\n");
    opt.force = true;
    s = SaveFile(fs, p("ro.txt"), "new\n", opt);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(get("ro.txt"), "new\n");
    EXPECT_EQ(info("ro.txt").mode.perm, differences.perm0444);
    EXPECT_FALSE(exists(".ro.txt.ombrel-new"));
}

TEST_F(SaveTest, HardLinksStayOneFile) {
    put("a.txt", "old\n", 0640);
    ASSERT_TRUE(testfs::hardLink(p("a.txt"), p("b.txt")));
    std::uint64_t ino = info("a.txt").ino;
    ASSERT_TRUE(SaveFile(fs, p("a.txt"), "new text\n", opt));
    EXPECT_EQ(get("a.txt"), "new text\n");
    EXPECT_EQ(get("b.txt"), "new text\n");
    EXPECT_EQ(info("a.txt").ino, ino);
    EXPECT_EQ(info("a.txt").nlink, 2u);
    EXPECT_EQ(info("a.txt").mode.perm, differences.perm0640);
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
    ASSERT_TRUE(testfs::hardLink(p("a.txt"), p("b.txt")));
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

TEST_F(SaveTest, FullDiskLeavesTheOldFile) {
    std::string full = sysError(testfs::diskFullCode()).text();
    std::string text = lines(100, "new");
    // A file of one link: the new file beside it fills the disk.
    put("plain.txt", "old\n", 0604);
    fs.suffixes = {".plain.txt.ombrel-new"};
    fs.budget = 10;
    auto s = SaveFile(fs, p("plain.txt"), text, opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find(full), std::string::npos) << s.error().text();
    EXPECT_EQ(get("plain.txt"), "old\n");
    EXPECT_EQ(info("plain.txt").mode.perm, differences.perm0604);
    EXPECT_FALSE(exists(".plain.txt.ombrel-new"));

    put("a.txt", "old\n");
    ASSERT_TRUE(testfs::hardLink(p("a.txt"), p("b.txt")));
    // The copy beside cannot be made: the file is not touched.
    fs.suffixes = {".a.txt.ombrel-new"};
    ASSERT_FALSE(SaveFile(fs, p("a.txt"), text, opt));
    EXPECT_EQ(get("b.txt"), "old\n");
    EXPECT_FALSE(exists(".a.txt.ombrel-new"));
    // The copy is made but the file itself fills the disk: the new text stays in the copy.
    fs.suffixes = {"/a.txt"};
    s = SaveFile(fs, p("a.txt"), text, opt);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("the new text is kept in " + p(".a.txt.ombrel-new")),
              std::string::npos)
        << s.error().text();
    EXPECT_EQ(get(".a.txt.ombrel-new"), text);
}

// ---- Recovery folder ----

TEST_F(RecoveryTest, FolderChoice) {
    EXPECT_EQ(RecoveryDirFor(fs, "/home/u"), "/home/u/.ombrel_recovery");
    EXPECT_EQ(RecoveryDirFor(fs, "/"), "/.ombrel_recovery");
    EXPECT_EQ(RecoveryDirFor(fs, ""), differences.recoveryWithoutHome);
}

TEST_F(RecoveryTest, CopiesAreMarkedCompleteAndTornOnesRefused) {
    auto r = store();
    ASSERT_TRUE(r.Save("/w/a.txt", "one\ntwo\n"));
    if (differences.privateFolderBits) {
        EXPECT_EQ(info("rec").mode.perm, 0700u);
    }
    EXPECT_TRUE(info("rec").IsDir());
    EXPECT_EQ(copyOf("/w/a.txt"), RecoveryHeader(8) + "one\ntwo\n" + RecoveryEndMark());
    EXPECT_EQ(*r.Load("/w/a.txt"), "one\ntwo\n");
    EXPECT_EQ(r.List(), std::vector<std::string>{"/w/a.txt"});

    std::string key = keyOf("/w/a.txt");
    // A copy without a header and end mark gives what it holds, but never as a whole text.
    struct {
        std::string content;
        std::optional<std::string> want; // absent: refused
        bool cut = false;
    } cases[] = {
        {"old copy\n", "old copy\n", true},                         // written by older versions
        {"", "", true},                                             // emptied
        {RecoveryHeader(100) + std::string(40, 'x'), std::nullopt}, // torn
        {RecoveryHeader(3) + "abcd", std::nullopt},                 // longer than promised
        {std::string("\0ombrel-co", 10), std::nullopt},             // torn inside the header
        {RecoveryHeader(0) + RecoveryEndMark(), ""},                // whole and empty
    };
    for (const auto& c : cases) {
        put(key + ".qlr", c.content, 0600);
        RecoveryFacts facts;
        auto got = r.Load("/w/a.txt", &facts);
        if (!c.want) {
            ASSERT_FALSE(got) << c.content;
            EXPECT_TRUE(got.error().is(Errc::invalid));
        } else {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.want);
            EXPECT_EQ(facts.cut, c.cut) << c.content;
        }
    }
    auto torn =
        (put(key + ".qlr", RecoveryHeader(100) + std::string(40, 'x'), 0600), r.Load("/w/a.txt"));
    EXPECT_NE(torn.error().text().find("not complete: it holds 40 of 100 bytes"), std::string::npos)
        << torn.error().text();
    ASSERT_TRUE(r.Remove("/w/a.txt"));
    EXPECT_FALSE(exists(key + ".qlr"));
    EXPECT_FALSE(exists(key + ".path"));
    EXPECT_TRUE(r.List().empty());
}

TEST_F(RecoveryTest, ChangesAddedToACopy) {
    auto r = store();
    std::string key = keyOf("/w/a.txt");
    ASSERT_TRUE(r.Save("/w/a.txt", "one\ntwo\nthree\n"));
    ASSERT_TRUE(r.Append("/w/a.txt", 1, 1, "TWO\n2b\n")); // replaced by two lines
    ASSERT_TRUE(r.Append("/w/a.txt", 0, 0, "zero\n"));    // put before the first
    std::string before = copyOf("/w/a.txt");
    std::string mark = RecoveryEndMark();
    ASSERT_TRUE(before.ends_with(mark));
    before.resize(before.size() - mark.size());
    ASSERT_TRUE(r.Append("/w/a.txt", 4, 1, "")); // the last deleted
    EXPECT_EQ(*r.Load("/w/a.txt"), "zero\none\nTWO\n2b\n");
    EXPECT_EQ(copyOf("/w/a.txt"), before + RecoveryChangeHeader(4, 1, 0) + mark);

    // A cut anywhere is told. A change cut short leaves the text as it was before that change;
    // with the mark alone cut off, the text holds every change.
    std::string change = RecoveryChangeHeader(4, 1, 6) + "THREE\n";
    std::string whole = before + change + mark;
    for (size_t cut = 0; cut <= change.size() + mark.size(); ++cut) {
        put(key + ".qlr", whole.substr(0, whole.size() - cut), 0600);
        RecoveryFacts facts;
        auto got = r.Load("/w/a.txt", &facts);
        ASSERT_TRUE(got) << cut << ": " << got.error().text();
        EXPECT_EQ(*got, cut <= mark.size() ? "zero\none\nTWO\n2b\nTHREE\n"
                                           : "zero\none\nTWO\n2b\nthree\n")
            << cut;
        EXPECT_EQ(facts.cut, cut > 0) << cut;
        // Nothing is added after a cut: the next copy must be whole.
        if (cut > 0) {
            EXPECT_FALSE(r.Append("/w/a.txt", 0, 0, "x\n")) << cut;
        }
    }
    // A mark in the middle is no end: damage.
    put(key + ".qlr", before + mark + change + mark, 0600);
    EXPECT_FALSE(r.Load("/w/a.txt"));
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
    EXPECT_FALSE(exists(keyOf("/w/a.txt") + ".qlr.new"));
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
    EXPECT_FALSE(exists(keyOf("/w/a.txt") + ".qlr.new"));
}

// Every name of one file gives one path, read a link at a time where links cannot be followed
// all at once: a link, a chain of links, a path through a linked folder, a relative link that
// climbs out of its folder, and a new file in a linked folder.
TEST(FinalPathOf, EveryNameOfAFileGivesOnePath) {
    MemFiles fs;
    ASSERT_TRUE(fs.WriteFile("/w/sa/f2.txt", "x"));
    ASSERT_TRUE(fs.Symlink("f2.txt", "/w/sa/l2.txt"));
    ASSERT_TRUE(fs.Symlink("l2.txt", "/w/sa/l3.txt"));
    ASSERT_TRUE(fs.Symlink("sa", "/w/sadir"));
    ASSERT_TRUE(fs.Symlink("/w/sadir/../sa", "/w/abs"));
    ASSERT_TRUE(fs.Symlink("../sa/f2.txt", "/w/sa/up.txt"));
    ASSERT_TRUE(fs.Symlink("loop2", "/w/loop1"));
    ASSERT_TRUE(fs.Symlink("loop1", "/w/loop2"));
    struct Case {
        std::string name, want;
    } cases[] = {
        {"/w/sa/f2.txt", "/w/sa/f2.txt"},       {"/w/sa/l2.txt", "/w/sa/f2.txt"},
        {"/w/sa/l3.txt", "/w/sa/f2.txt"},       {"/w/sadir/l2.txt", "/w/sa/f2.txt"},
        {"/w/sadir/f2.txt", "/w/sa/f2.txt"},    {"/w/abs/l3.txt", "/w/sa/f2.txt"},
        {"/w/sa/up.txt", "/w/sa/f2.txt"},       {"/w/sadir/new.txt", "/w/sa/new.txt"},
        {"/w/none/new.txt", "/w/none/new.txt"}, {"/", "/"},
    };
    for (auto& c : cases) {
        auto got = FinalPathOf(fs, c.name);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_FALSE(FinalPathOf(fs, "/w/loop1/x"));
}

} // namespace
} // namespace fendral
