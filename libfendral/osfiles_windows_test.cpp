/*
 * Exercises OSFiles on a real Windows file system (or wine's), naming files by slash paths such as
 * /c or /z/tmp and checking some results through Win32 calls on the HostPath form of the same
 * name. The first test looks at the virtual root above the drives. The others share a fixture that
 * makes one folder before each test and removes it afterwards, with put and get to write and read
 * whole files through the same OSFiles object. Cleanup goes one level deep, so a test that fills a
 * subfolder has to empty it again.
 */
#include "libfendral/osfiles.hpp"

#include <gtest/gtest.h>

#include "libfendral/filesave.hpp"
#include "libfendral/platform.hpp"
#include "libfendral/win.hpp"

namespace fendral {
namespace {

// Keeps the order ReadDir gave, so that callers can check the sorting as well as the content.
std::vector<std::string> names(const std::vector<DirEntry>& d) {
    std::vector<std::string> out;
    for (auto& e : d) out.push_back(e.name);
    return out;
}

TEST(OSFilesWindows, VirtualRoot) {
    OSFiles fs;
    // Every spelling has to reduce to the root; "/x/.." must do so whether or not a drive X:
    // exists.
    for (std::string p : {"/", "//", "/.", "/x/.."}) {
        auto fi = fs.Lstat(p);
        ASSERT_TRUE(fi) << p;
        EXPECT_EQ(fi->name, "/");
        EXPECT_TRUE(fi->IsDir());
        EXPECT_EQ(fi->mode.perm, 0555u);
        EXPECT_EQ(fi->size, 0);
        EXPECT_EQ(fi->modTime, Time{});
    }
    auto d = fs.ReadDir("/");
    ASSERT_TRUE(d);
    auto n = names(*d);
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end()));
    // Needs the drives C: and Z: on the machine that runs the test; wine sets up both by default.
    EXPECT_NE(std::find(n.begin(), n.end(), "c"), n.end());
    EXPECT_NE(std::find(n.begin(), n.end(), "z"), n.end());
    for (auto& e : *d) {
        // An entry is the bare drive letter without its colon, and both the entry and the info it
        // carries must say folder.
        EXPECT_EQ(e.name.size(), 1u);
        EXPECT_TRUE(e.IsDir());
        EXPECT_TRUE(e.info.IsDir());
    }
    auto c = fs.Stat("/c");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsDir());
    EXPECT_TRUE(fs.ReadDir("/c"));
}

// gtest builds a new fixture object for each test, so fs and dir start fresh, while the folder
// name stays the same for the whole process and is free again only after TearDown.
class OSFilesWindowsTmp : public ::testing::Test {
  protected:
    void SetUp() override {
        // Under wine the drive Z: is the Linux root, so /z/tmp is the Linux /tmp.
        dir = "/z/tmp/ombrel-wine-" + std::to_string(GetCurrentProcessId());
        // Mkdir refuses a folder that exists, so leftovers of an earlier run with the same process
        // id stop the test here instead of mixing into its listings.
        ASSERT_TRUE(fs.Mkdir(dir, 0755));
    }
    // A failed removal of one entry is ignored in the loop but still shows: the folder is then not
    // empty and the last Remove fails.
    void TearDown() override {
        if (auto d = fs.ReadDir(dir))
            for (auto& e : *d) (void)fs.Remove(dir + "/" + e.name);
        EXPECT_TRUE(fs.Remove(dir));
    }
    // A failed ASSERT returns from this helper only: the test is marked as failed, yet its body
    // goes on after the call.
    void put(const std::string& name, std::string_view data) {
        auto f = fs.OpenFile(dir + "/" + name, open::wronly | open::create | open::trunc, 0644);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->Write(data));
        ASSERT_TRUE((*f)->Close());
    }
    // A failure comes back as text in angle brackets, so that a comparison with the wanted content
    // prints the reason.
    std::string get(const std::string& name) {
        auto f = fs.OpenFile(dir + "/" + name, open::rdonly, 0);
        if (!f) return "<" + f.error().text() + ">";
        auto s = readAllFrom(**f);
        return s ? *s : "<error>";
    }
    OSFiles fs;
    std::string dir;
};

TEST_F(OSFilesWindowsTmp, SlashPathReachesTheFile) {
    put("f.txt", "through /z");
    // The same file by its Windows name.
    std::string host = HostPath(dir + "/f.txt");
    EXPECT_EQ(host.substr(0, 7), "Z:\\tmp\\");
    auto w = win::wide(host);
    ASSERT_TRUE(w);
    // Reads with Win32 alone. Reading back through fs could not tell a wrongly mapped path, since
    // put and get would both use the same wrong place.
    win::Handle h(
        CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    char buf[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h.h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "through /z");
    auto fi = fs.Stat(dir + "/f.txt");
    ASSERT_TRUE(fi);
    EXPECT_EQ(fi->name, "f.txt");
    // "through /z" is 10 bytes long, the count ReadFile gave above.
    EXPECT_EQ(fi->size, 10);
    EXPECT_TRUE(fi->mode.isRegular());
}

TEST_F(OSFilesWindowsTmp, HandlesAreNotInheritable) {
    put("f", "x");
    auto f = fs.OpenFile(dir + "/f", open::rdonly, 0);
    ASSERT_TRUE(f);
    ASSERT_NE((*f)->nativeHandle(), -1);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(
        reinterpret_cast<HANDLE>(static_cast<intptr_t>((*f)->nativeHandle())), &flags));
    // With this bit set, a child started with handle inheritance would receive the handle and keep
    // the file open.
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(OSFilesWindowsTmp, ListRenameRemoveAndErrors) {
    // Made out of order, so that a sorted listing is not just the order of creation. Each file
    // holds its own name, which lets the rename below show whose content survived.
    for (std::string n : {"b", "a", "c d"}) put(n, n);
    ASSERT_TRUE(fs.Mkdir(dir + "/sub", 0755));
    auto d = fs.ReadDir(dir);
    ASSERT_TRUE(d);
    EXPECT_EQ(names(*d), (std::vector<std::string>{"a", "b", "c d", "sub"}));
    ASSERT_TRUE(fs.Rename(dir + "/a", dir + "/b")); // over an existing file
    EXPECT_EQ(get("b"), "a");
    EXPECT_TRUE(fs.Stat(dir + "/a").error().is(Errc::notExist));
    auto missing = fs.OpenFile(dir + "/none", open::rdonly, 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    // Errors name the Windows form of the path.
    EXPECT_EQ(missing.error().message(), "open " + HostPath(dir + "/none"));
    EXPECT_TRUE(fs.Mkdir(dir + "/sub", 0755).error().is(Errc::exist));
    put("sub/x", "x");
    EXPECT_TRUE(fs.Remove(dir + "/sub").error().is(Errc::exist)); // not empty
    ASSERT_TRUE(fs.Remove(dir + "/sub/x"));
    ASSERT_TRUE(fs.Remove(dir + "/sub"));
    // The byte 0xFF occurs in no UTF-8 text, so this name has no UTF-16 form to give to Windows.
    EXPECT_TRUE(
        fs.OpenFile(dir + "/bad\xff", open::wronly | open::create, 0644).error().is(Errc::invalid));
    // The length 4 keeps the NUL inside the name. Cut at the NUL it would be "a", which was
    // renamed away and would give notExist, so invalid shows that the NUL itself was refused.
    EXPECT_TRUE(fs.Stat(dir + std::string("/a\0b", 4)).error().is(Errc::invalid));
    // Whole seconds pass through the 100-nanosecond units of Windows file times without rounding.
    Time m(std::chrono::seconds(1500000000));
    ASSERT_TRUE(fs.Chtimes(dir + "/b", m, m));
    EXPECT_EQ(fs.Stat(dir + "/b")->modTime, m);
}

TEST_F(OSFilesWindowsTmp, FinalPathIsASlashPath) {
    put("real.txt", "x");
    auto fp = fs.FinalPath(dir + "/./real.txt");
    ASSERT_TRUE(fp) << fp.error().text();
    EXPECT_EQ(*fp, dir + "/real.txt");
    EXPECT_EQ(*fs.FinalPath(dir), dir);
    EXPECT_TRUE(fs.FinalPath(dir + "/none.txt").error().is(Errc::notExist));
}

// The link's target is the relative name real.txt, which is resolved from the folder that holds
// the link.
TEST_F(OSFilesWindowsTmp, SavingThroughALinkReplacesItsTarget) {
    put("real.txt", "old\n");
    auto link = win::wide(HostPath(dir + "/f.txt"));
    ASSERT_TRUE(link);
    // Some hosts (wine) answer success and make no link.
    bool made = CreateSymbolicLinkW(link->c_str(), L"real.txt",
                                    0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */);
    auto li = fs.Lstat(dir + "/f.txt");
    if (!made || !li || !li->mode.isSymlink()) GTEST_SKIP() << "no symbolic links can be made here";
    EXPECT_EQ(*fs.FinalPath(dir + "/f.txt"), dir + "/real.txt");
    ASSERT_TRUE(SaveFile(fs, dir + "/f.txt", "new\n", SaveOptions{}));
    EXPECT_EQ(get("real.txt"), "new\n");
    // A save that replaced the name f.txt itself would leave a regular file here and the old text
    // in real.txt.
    EXPECT_TRUE(fs.Lstat(dir + "/f.txt")->mode.isSymlink());
}

// The same-file check compares the volume and the file index: the same file by another spelling
// or through a hard link is the same, another file is not.
TEST_F(OSFilesWindowsTmp, SameFileIsTheVolumeAndTheFileIndex) {
    put("f", "one");
    put("g", "two");
    // "/F" finds the file "f" because names are looked up here without regard to case.
    auto f = fs.Stat(dir + "/f"), upper = fs.Stat(dir + "/F"), g = fs.Stat(dir + "/g");
    ASSERT_TRUE(f && upper && g);
    // If the index were 0 for all files, the equal pairs below would prove nothing.
    EXPECT_NE(f->ino, 0u);
    EXPECT_EQ(std::pair(f->dev, f->ino), std::pair(upper->dev, upper->ino));
    EXPECT_NE(std::pair(f->dev, f->ino), std::pair(g->dev, g->ino));
    auto link = win::wide(HostPath(dir + "/h")), target = win::wide(HostPath(dir + "/f"));
    ASSERT_TRUE(link && target);
    ASSERT_TRUE(CreateHardLinkW(link->c_str(), target->c_str(), nullptr)) << GetLastError();
    auto h = fs.Stat(dir + "/h");
    ASSERT_TRUE(h);
    EXPECT_EQ(std::pair(f->dev, f->ino), std::pair(h->dev, h->ino));
    // Asks again because f was filled before the link was made; the names f and h now make two.
    EXPECT_EQ(fs.Stat(dir + "/f")->nlink, 2u);
}

// A replace that cannot be made fails with the error and both paths, and leaves both files as
// they were.
TEST_F(OSFilesWindowsTmp, AFailedReplaceLeavesBothFiles) {
    put("target", "kept");
    auto missing = fs.Replace(dir + "/none", dir + "/target");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find(HostPath(dir + "/none")), std::string::npos)
        << missing.error().text();
    EXPECT_EQ(get("target"), "kept");

    put("new", "replacement");
    ASSERT_TRUE(fs.Mkdir(dir + "/folder", 0755));
    auto onFolder = fs.Replace(dir + "/new", dir + "/folder");
    ASSERT_FALSE(onFolder);
    EXPECT_TRUE(onFolder.error().is(Errc::isDir)) << onFolder.error().text();
    EXPECT_EQ(get("new"), "replacement");
    EXPECT_TRUE(fs.Stat(dir + "/folder")->IsDir());
    ASSERT_TRUE(fs.Remove(dir + "/folder"));

    // A read-only target made writable for the call is read-only again after the failure.
    ASSERT_TRUE(
        SetFileAttributesW(win::wide(HostPath(dir + "/target"))->c_str(), FILE_ATTRIBUTE_READONLY));
    // The missing source makes the call fail; CanWrite then shows that the read-only attribute is
    // in place.
    EXPECT_FALSE(fs.Replace(dir + "/none", dir + "/target"));
    EXPECT_FALSE(fs.CanWrite(dir + "/target"));
    EXPECT_EQ(get("target"), "kept");
    // Ordinary attributes again before TearDown removes the file.
    ASSERT_TRUE(
        SetFileAttributesW(win::wide(HostPath(dir + "/target"))->c_str(), FILE_ATTRIBUTE_NORMAL));
}

// These helpers take native paths, so the slash path goes through HostPath first.
TEST_F(OSFilesWindowsTmp, PlatformHelpers) {
    put("state", "payload");
    std::string native = HostPath(dir + "/state");
    auto r = ReadNativeFile(native);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "payload");
    ASSERT_TRUE(RemoveNativeFile(native));
    EXPECT_TRUE(ReadNativeFile(native).error().is(Errc::notExist));
    auto cwd = StartDir();
    ASSERT_TRUE(cwd);
    // A colon in second place means a path with a drive letter, not a slash path.
    EXPECT_EQ((*cwd)[1], ':');
    EXPECT_FALSE(ProcessEnv().empty());
}

} // namespace
} // namespace fendral
