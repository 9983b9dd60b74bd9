/*
 * Checks the in-memory file service through its public calls, comparing results, error kinds and,
 * in many places, the exact error text. The fixture holds one service per test, so each test
 * starts from a bare root folder and builds the tree it needs, and later steps in a test often
 * rely on what earlier ones left behind. File content goes through small helpers that open,
 * transfer and close, while time comes from an integer in the fixture. The last test runs several
 * threads against one service.
 */
#include "libfendral/memfiles.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace fendral {
namespace {

Time at(int s) {
    return Time(std::chrono::seconds(s));
}

class MemFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda reads the member on each call, so a test that assigns clock changes the
        // stamps of later operations without setting the clock again.
        fs.SetClock([this] { return at(clock); });
    }
    // Failures come back as text in angle brackets, so a comparison with the expected content
    // fails and shows the error. Close is expected to succeed even when reading failed.
    std::string read(const std::string& name) {
        auto f = fs.OpenFile(name, open::rdonly, 0);
        if (!f) return bracket(f.error().text());
        auto s = readAllFrom(**f);
        EXPECT_TRUE((*f)->Close());
        return s ? *s : bracket(s.error().text());
    }
    static std::string bracket(const std::string& t) {
        std::string out = "<";
        out += t;
        out += '>';
        return out;
    }
    // The mode 0644 matters only when flag lets the open create the file. The first error is
    // returned as it is, and a failed Write returns before the explicit Close.
    Status write(const std::string& name, std::string_view data, int flag) {
        auto f = fs.OpenFile(name, flag, 0644);
        if (!f) return fail(f.error());
        auto n = (*f)->Write(data);
        if (!n) return fail(n.error());
        return (*f)->Close();
    }
    // Keeps the order ReadDir gives, which the sorting test depends on. A failed listing is
    // recorded as a test failure, so the empty result cannot pass for an empty folder.
    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        auto d = fs.ReadDir(dir);
        EXPECT_TRUE(d) << (d ? "" : d.error().text());
        if (d)
            for (auto& e : *d) out.push_back(e.name);
        return out;
    }
    MemFiles fs;
    int clock = 100;
};

TEST_F(MemFilesTest, CreateWriteReadStat) {
    ASSERT_TRUE(fs.Mkdir("/d", 0750));
    ASSERT_TRUE(write("/d/f", "hello", open::wronly | open::create | open::trunc));
    EXPECT_EQ(read("/d/f"), "hello");
    auto fi = fs.Stat("/d/f");
    ASSERT_TRUE(fi);
    EXPECT_EQ(fi->name, "f");
    EXPECT_EQ(fi->size, 5);
    EXPECT_EQ(fi->mode.perm, 0644u);
    EXPECT_TRUE(fi->mode.isRegular());
    EXPECT_EQ(fi->modTime, at(100));
    // A trailing slash is accepted on a folder and left out of the reported name, while the root
    // reports "/" as its name.
    auto di = fs.Stat("/d/");
    ASSERT_TRUE(di);
    EXPECT_TRUE(di->IsDir());
    EXPECT_EQ(di->mode.perm, 0750u);
    EXPECT_EQ(di->name, "d");
    auto root = fs.Stat("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "/");
    EXPECT_TRUE(root->IsDir());
}

TEST_F(MemFilesTest, OpenFlags) {
    int wct = open::wronly | open::create | open::trunc;
    ASSERT_TRUE(write("/f", "abcdef", wct));
    // Without truncation, a write overwrites from the start.
    ASSERT_TRUE(write("/f", "XY", open::wronly));
    EXPECT_EQ(read("/f"), "XYcdef");
    // Append starts at the end whatever the handle's position: the six bytes "XYcdef" become
    // eight.
    ASSERT_TRUE(write("/f", "++", open::wronly | open::append));
    EXPECT_EQ(read("/f"), "XYcdef++");
    ASSERT_TRUE(write("/f", "new", wct));
    EXPECT_EQ(read("/f"), "new");

    auto ex = fs.OpenFile("/f", open::wronly | open::create | open::excl, 0644);
    ASSERT_FALSE(ex);
    EXPECT_TRUE(ex.error().is(Errc::exist));
    EXPECT_EQ(ex.error().text(), "open /f: file exists");

    auto missing = fs.OpenFile("/nope", open::rdonly, 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    EXPECT_EQ(missing.error().text(), "open /nope: no such file or directory");
    // The cause is the bare reason, without the operation and path that text() puts in front.
    EXPECT_EQ(FileErrorCause(missing.error()).text(), "no such file or directory");

    auto ro = fs.OpenFile("/f", open::rdonly, 0);
    ASSERT_TRUE(ro);
    EXPECT_EQ((*ro)->Write("x").error().text(), "write /f: bad file descriptor");
    char buf[8];
    // The buffer has room for 8 bytes but the file holds 3, so the first read is short and
    // succeeds. End of file is reported only by the next read, not together with the data.
    auto n = (*ro)->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);
    EXPECT_TRUE((*ro)->Read(buf).error().is(Errc::eof));
    EXPECT_TRUE((*ro)->Close());
    EXPECT_TRUE((*ro)->Close().error().is(Errc::closed));
    EXPECT_TRUE((*ro)->Read(buf).error().is(Errc::closed));

    auto dirw = fs.OpenFile("/", open::wronly, 0);
    ASSERT_FALSE(dirw);
    EXPECT_EQ(dirw.error().text(), "open /: is a directory");
    // A folder may be opened for reading, unlike for writing, but reading bytes from the handle
    // fails.
    auto dirr = fs.OpenFile("/", open::rdonly, 0);
    ASSERT_TRUE(dirr);
    EXPECT_EQ((*dirr)->Read(buf).error().text(), "read /: is a directory");
}

TEST_F(MemFilesTest, CreateModeIsExact) {
    ASSERT_TRUE(write("/x", "", open::wronly | open::create));
    // No umask is applied: the mode asked for is the mode stored. The sticky bit in 01777 below
    // must survive as well.
    auto f = fs.OpenFile("/y", open::wronly | open::create, 0600);
    ASSERT_TRUE(f);
    EXPECT_EQ(fs.Stat("/y")->mode.perm, 0600u);
    // An existing file keeps its mode.
    ASSERT_TRUE(fs.OpenFile("/y", open::wronly | open::create, 0777));
    EXPECT_EQ(fs.Stat("/y")->mode.perm, 0600u);
    ASSERT_TRUE(fs.Mkdir("/m", 01777));
    EXPECT_EQ(fs.Stat("/m")->mode.perm, 01777u);
}

TEST_F(MemFilesTest, ReadDirSortedBytewise) {
    // The expected order needs bytes compared as unsigned: 0xc3 sorts after every ASCII letter,
    // though it would come first as a negative char. "a" precedes "a b" because a prefix sorts
    // before the longer name. Each file holds its own name, hence size 3 for "a b".
    for (std::string n : {"b", "a", "B", "\xc3\xa9", "a b", ".hidden"})
        ASSERT_TRUE(fs.WriteFile("/d/" + n, n));
    ASSERT_TRUE(fs.Mkdir("/d/sub", 0755));
    ASSERT_TRUE(fs.Symlink("b", "/d/ln"));
    EXPECT_EQ(names("/d"),
              (std::vector<std::string>{".hidden", "B", "a", "a b", "b", "ln", "sub", "\xc3\xa9"}));
    auto d = fs.ReadDir("/d");
    ASSERT_TRUE(d);
    for (auto& e : *d) {
        if (e.name == "sub") {
            EXPECT_TRUE(e.IsDir());
        }
        if (e.name == "ln") {
            EXPECT_EQ(e.type, FileType::symlink);
            EXPECT_TRUE(e.info.mode.isSymlink()); // the entry itself, not its target
        }
        if (e.name == "a b") {
            EXPECT_EQ(e.info.size, 3);
        }
    }
    EXPECT_EQ(fs.ReadDir("/d/b").error().text(), "open /d/b: not a directory");
    EXPECT_TRUE(fs.ReadDir("/none").error().is(Errc::notExist));
    EXPECT_EQ(names("/d/sub"), std::vector<std::string>{});
}

TEST_F(MemFilesTest, MkdirAndRemove) {
    ASSERT_TRUE(fs.Mkdir("/a", 0755));
    auto again = fs.Mkdir("/a", 0755);
    EXPECT_TRUE(again.error().is(Errc::exist));
    EXPECT_EQ(again.error().text(), "mkdir /a: file exists");
    // Mkdir makes one level only, so a missing parent is an error, unlike with MkdirAll.
    EXPECT_TRUE(fs.Mkdir("/x/y", 0755).error().is(Errc::notExist));
    ASSERT_TRUE(fs.WriteFile("/a/f", "1"));
    EXPECT_EQ(fs.Mkdir("/a/f/g", 0755).error().text(), "mkdir /a/f/g: not a directory");

    // A folder that is not empty is refused with the already-exists kind.
    auto full = fs.Remove("/a");
    EXPECT_TRUE(full.error().is(Errc::exist));
    EXPECT_EQ(FileErrorCause(full.error()).text(), "directory not empty");
    ASSERT_TRUE(fs.Remove("/a/f"));
    ASSERT_TRUE(fs.Remove("/a"));
    EXPECT_TRUE(fs.Stat("/a").error().is(Errc::notExist));
    EXPECT_TRUE(fs.Remove("/a").error().is(Errc::notExist));
    EXPECT_FALSE(fs.Remove("/"));

    // Removing a link removes the link only.
    ASSERT_TRUE(fs.WriteFile("/t", "target"));
    ASSERT_TRUE(fs.Symlink("/t", "/l"));
    ASSERT_TRUE(fs.Remove("/l"));
    EXPECT_EQ(read("/t"), "target");
}

TEST_F(MemFilesTest, Rename) {
    ASSERT_TRUE(fs.WriteFile("/a", "A"));
    ASSERT_TRUE(fs.WriteFile("/b", "B"));
    ASSERT_TRUE(fs.Rename("/a", "/b")); // replaces an existing file
    EXPECT_EQ(read("/b"), "A");
    EXPECT_TRUE(fs.Stat("/a").error().is(Errc::notExist));

    auto missing = fs.Rename("/a", "/c");
    EXPECT_EQ(missing.error().text(), "rename /a /c: no such file or directory");
    // The error counts both names, since a rename involves two paths.
    EXPECT_EQ(missing.error().paths, 2);

    ASSERT_TRUE(fs.WriteFile("/d/x", "x"));
    // The cases below need /d to hold an entry and /e to be empty: a folder may replace an empty
    // folder, but not a full one and not a file.
    ASSERT_TRUE(fs.MkdirAll("/e"));
    EXPECT_EQ(FileErrorCause(fs.Rename("/b", "/d").error()).text(), "is a directory");
    EXPECT_TRUE(fs.Rename("/e", "/d").error().is(Errc::exist)); // not empty
    EXPECT_EQ(FileErrorCause(fs.Rename("/d", "/b").error()).text(), "not a directory");
    // Only failure is checked here, because two reasons apply: the target lies inside /d, and its
    // parent /d/x is a regular file. The next line tests the move into itself alone.
    EXPECT_FALSE(fs.Rename("/d", "/d/x/y"));
    EXPECT_TRUE(fs.Rename("/d", "/d/sub").error().is(Errc::invalid));
    ASSERT_TRUE(fs.Rename("/d", "/e")); // onto an empty folder
    EXPECT_EQ(read("/e/x"), "x");
    ASSERT_TRUE(fs.Rename("/e/x", "/e/x")); // onto itself
    EXPECT_EQ(read("/e/x"), "x");
}

TEST_F(MemFilesTest, Symlinks) {
    ASSERT_TRUE(fs.WriteFile("/dir/file", "data"));
    ASSERT_TRUE(fs.Symlink("dir/file", "/rel"));
    ASSERT_TRUE(fs.Symlink("/dir", "/dl"));
    ASSERT_TRUE(fs.MkdirAll("/dir2"));
    // A relative target is resolved from the folder holding the link: from /dir2, "../dir/file"
    // leads to /dir/file.
    ASSERT_TRUE(fs.Symlink("../dir/file", "/dir2/up"));
    EXPECT_EQ(read("/rel"), "data");
    EXPECT_EQ(read("/dl/file"), "data");
    EXPECT_EQ(read("/dir2/up"), "data");
    EXPECT_TRUE(fs.Stat("/rel")->mode.isRegular());
    auto li = fs.Lstat("/rel");
    ASSERT_TRUE(li);
    EXPECT_TRUE(li->mode.isSymlink());
    // A link's size is the length of its target text, and "dir/file" has 8 bytes, not the 4 of the
    // data behind it.
    EXPECT_EQ(li->size, 8);
    EXPECT_EQ(*fs.Readlink("/rel"), "dir/file");
    EXPECT_TRUE(fs.Stat("/dl/")->IsDir());
    EXPECT_TRUE(fs.Lstat("/dl")->mode.isSymlink());
    // ".." after a link to a folder goes to the link target's parent.
    ASSERT_TRUE(fs.WriteFile("/dir/sub/s", "s"));
    ASSERT_TRUE(fs.MkdirAll("/x"));
    ASSERT_TRUE(fs.Symlink("/dir/sub", "/x/sl"));
    // /x/sl leads to /dir/sub, whose parent is /dir, so the path ends at /dir/file. Cancelling
    // "sl/.." as text would give /x/file, which does not exist.
    EXPECT_EQ(read("/x/sl/../file"), "data");

    // Dangling: Stat fails, Lstat works, creating through it makes the target.
    ASSERT_TRUE(fs.Symlink("/dir/made", "/dang"));
    EXPECT_TRUE(fs.Stat("/dang").error().is(Errc::notExist));
    EXPECT_TRUE(fs.Lstat("/dang"));
    ASSERT_TRUE(write("/dang", "m", open::wronly | open::create));
    EXPECT_EQ(read("/dir/made"), "m");
    // Exclusive creation does not follow the link.
    EXPECT_TRUE(fs.OpenFile("/dang", open::wronly | open::create | open::excl, 0644)
                    .error()
                    .is(Errc::exist));

    ASSERT_TRUE(fs.Symlink("/loop2", "/loop1"));
    ASSERT_TRUE(fs.Symlink("/loop1", "/loop2"));
    EXPECT_EQ(fs.Stat("/loop1").error().text(), "stat /loop1: too many levels of symbolic links");
    EXPECT_EQ(fs.Stat("/dir/file/").error().text(), "stat /dir/file/: not a directory");
}

TEST_F(MemFilesTest, Permissions) {
    ASSERT_TRUE(fs.WriteFile("/ro", "r", 0444));
    // The owner bits decide: 0444 lets the owner read but not write, and 0200 the reverse.
    auto w = fs.OpenFile("/ro", open::wronly, 0);
    EXPECT_TRUE(w.error().is(Errc::permission));
    EXPECT_EQ(w.error().text(), "open /ro: permission denied");
    EXPECT_EQ(read("/ro"), "r");
    ASSERT_TRUE(fs.WriteFile("/wo", "w", 0200));
    EXPECT_TRUE(fs.OpenFile("/wo", open::rdonly, 0).error().is(Errc::permission));

    ASSERT_TRUE(fs.WriteFile("/d/f", "f"));
    ASSERT_TRUE(fs.Chmod("/d", 0500)); // no write: no new entries, no removal
    EXPECT_TRUE(fs.Remove("/d/f").error().is(Errc::permission));
    EXPECT_TRUE(fs.Mkdir("/d/n", 0755).error().is(Errc::permission));
    EXPECT_TRUE(
        fs.OpenFile("/d/g", open::wronly | open::create, 0644).error().is(Errc::permission));
    // Moving an entry out of a folder changes that folder, so the source needs write permission
    // even though the root would accept the new name.
    EXPECT_TRUE(fs.Rename("/d/f", "/f").error().is(Errc::permission));
    ASSERT_TRUE(fs.Chmod("/d", 0300)); // no read: no listing, but lookup works
    EXPECT_TRUE(fs.ReadDir("/d").error().is(Errc::permission));
    EXPECT_EQ(read("/d/f"), "f");
    ASSERT_TRUE(fs.Chmod("/d", 0600)); // no search: nothing below is reachable
    EXPECT_TRUE(fs.Stat("/d/f").error().is(Errc::permission));
    // Stat needs search permission on the folders leading to a name, not on the entry itself, so
    // mode 0600 on /d hides /d/f but not /d.
    EXPECT_TRUE(fs.Stat("/d")); // the folder itself still is

    // The modes set above stay in place, so these successes come from the switch alone.
    fs.CheckPermissions(false);
    EXPECT_TRUE(fs.Stat("/d/f"));
    EXPECT_TRUE(fs.OpenFile("/ro", open::wronly, 0));
}

TEST_F(MemFilesTest, TimesAndClock) {
    ASSERT_TRUE(fs.Mkdir("/d", 0755));
    clock = 200;
    ASSERT_TRUE(write("/d/f", "x", open::wronly | open::create));
    EXPECT_EQ(fs.Stat("/d")->modTime, at(200)); // a new entry changes the folder
    clock = 300;
    // Appending to an existing file moves that file's time to 300 but adds no entry, so the folder
    // stays at 200.
    ASSERT_TRUE(write("/d/f", "y", open::wronly | open::append));
    EXPECT_EQ(fs.Stat("/d/f")->modTime, at(300));
    EXPECT_EQ(fs.Stat("/d")->modTime, at(200));
    // The two times differ so that swapping access and modification time would show.
    ASSERT_TRUE(fs.Chtimes("/d/f", at(5), at(7)));
    auto fi = fs.Stat("/d/f");
    EXPECT_EQ(fi->accTime, at(5));
    EXPECT_EQ(fi->modTime, at(7));
    EXPECT_TRUE(fs.Chtimes("/none", at(1), at(1)).error().is(Errc::notExist));
}

TEST_F(MemFilesTest, BadPaths) {
    EXPECT_TRUE(fs.Stat("").error().is(Errc::notExist));
    // The length 4 is needed: built from the literal alone, the string would end at the NUL and
    // name the valid path "/a". The empty root listing below shows that the name was not cut short
    // there either.
    auto nul = fs.OpenFile(std::string("/a\0b", 4), open::wronly | open::create, 0644);
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().is(Errc::invalid));
    EXPECT_TRUE(names("/").empty()); // nothing was created
    ASSERT_TRUE(fs.WriteFile("/f", "f"));
    EXPECT_EQ(FileErrorCause(fs.Stat("/f/x").error()).text(), "not a directory");
    EXPECT_EQ(FileErrorCause(fs.OpenFile("/g/", open::wronly | open::create, 0644).error()).text(),
              "is a directory");
}

TEST_F(MemFilesTest, InjectedFailures) {
    ASSERT_TRUE(fs.WriteFile("/f", "f"));
    Error full(Errc::other, "no space left on device");
    // Registered before the open, the failure strikes the handle's Write, while opening still
    // succeeds because it is a different operation. The service adds the operation and path to the
    // text.
    fs.FailOn("write", "/f", full);
    auto f = fs.OpenFile("/f", open::wronly, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->Write("x").error().text(), "write /f: no space left on device");
    fs.FailOn("stat", "/f", Error(Errc::permission, "permission denied"));
    EXPECT_TRUE(fs.Stat("/f").error().is(Errc::permission));
    // "stat" and "lstat" are separate operations, so failing one leaves the other working.
    EXPECT_TRUE(fs.Lstat("/f"));
    fs.FailOn("stat", "/f", std::nullopt);
    EXPECT_TRUE(fs.Stat("/f"));
}

TEST_F(MemFilesTest, ConcurrentUse) {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                // Thread and loop numbers make every name distinct, so 4 threads with 50 files
                // each must leave exactly 200 entries. The listings run while other threads add
                // entries.
                std::string n = "/t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(write(n, n, open::wronly | open::create));
                EXPECT_TRUE(fs.ReadDir("/"));
            }
        });
    // Destroying the jthreads joins them. Without this the count below could run while files are
    // still being created.
    ts.clear();
    EXPECT_EQ(names("/").size(), 200u);
}

} // namespace
} // namespace fendral
