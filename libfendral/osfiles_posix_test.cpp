/*
 * Runs OSFiles and OSFile against real files, links and pipes and checks results, error kinds and
 * exact error texts. Most tests build their files with put, act through fs and look at the outcome
 * with get or a fresh Stat. The pipe tests make their descriptors by hand and wrap them in OSFile
 * objects that own them; where much data flows, a second thread reads so that the writer can go
 * on. The last test covers the free helper functions for native files, the start folder and the
 * environment.
 */
#include "libfendral/osfiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "libfendral/platform.hpp"
#include "libfendral/testfs_testutil.hpp"

namespace fendral {
namespace {

// Adds nothing to the base, which supplies fs, dir and the helpers p, put and get used in every
// test.
class OSFilesTest : public testfs::TmpDir<OSFiles> {};
using testfs::asNobody;

TEST_F(OSFilesTest, WriteReadStatAndExactMode) {
    put("f", "hello", 0640);
    EXPECT_EQ(get("f"), "hello");
    auto fi = fs.Stat(p("f"));
    ASSERT_TRUE(fi);
    EXPECT_EQ(fi->name, "f");
    EXPECT_EQ(fi->size, 5);
    EXPECT_TRUE(fi->mode.isRegular());
    // The process umask is cleared, so the mode is exactly what was asked for.
    EXPECT_EQ(fi->mode.perm, 0640u);
    ASSERT_TRUE(fs.Mkdir(p("d"), 0705));
    EXPECT_EQ(fs.Stat(p("d"))->mode.perm, 0705u);
    EXPECT_TRUE(fs.Stat(p("d"))->IsDir());

    // The permissions of 0 play no part, since the file exists. The text read back at the end
    // shows that the write went behind "hello" and not over it.
    auto f = fs.OpenFile(p("f"), open::wronly | open::append, 0);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Write(" world"));
    ASSERT_TRUE((*f)->Close());
    // The second Close must report the file as closed and not close the number again, which could
    // by then belong to another file.
    EXPECT_TRUE((*f)->Close().error().is(Errc::closed));
    EXPECT_EQ(get("f"), "hello world");
}

TEST_F(OSFilesTest, DescriptorsAreCloseOnExec) {
    put("f", "x");
    auto f = fs.OpenFile(p("f"), open::rdonly, 0);
    ASSERT_TRUE(f);
    ASSERT_NE((*f)->nativeHandle(), -1);
    // Asks the kernel for the descriptor's flags, so the test sees what was really set and not
    // what was asked for.
    int fl = ::fcntl(int((*f)->nativeHandle()), F_GETFD);
    EXPECT_TRUE(fl & FD_CLOEXEC);
    ASSERT_TRUE((*f)->Close());
    EXPECT_EQ((*f)->nativeHandle(), -1);
}

TEST_F(OSFilesTest, ErrorKindsAndTexts) {
    auto missing = fs.OpenFile(p("none"), open::rdonly, 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    EXPECT_EQ(missing.error().text(), "open " + p("none") + ": no such file or directory");
    EXPECT_EQ(missing.error().paths, 1);
    // The full text names the operation and the path; the cause is the system's part alone, which
    // lets the checks below leave out the paths.
    EXPECT_EQ(FileErrorCause(missing.error()).text(), "no such file or directory");

    put("f", "x");
    auto ex = fs.OpenFile(p("f"), open::wronly | open::create | open::excl, 0644);
    EXPECT_TRUE(ex.error().is(Errc::exist));
    EXPECT_EQ(FileErrorCause(ex.error()).text(), "file exists");
    EXPECT_TRUE(fs.Mkdir(p("f"), 0755).error().is(Errc::exist));
    // Here f is a file used as a folder, which is a different error from a missing name.
    EXPECT_EQ(FileErrorCause(fs.Stat(p("f/x")).error()).text(), "not a directory");
    EXPECT_EQ(FileErrorCause(fs.OpenFile(dir, open::wronly, 0).error()).text(), "is a directory");

    // Bad input reaches no system call and crashes nothing.
    auto nul = fs.Stat(p(std::string("a\0b", 3)));
    EXPECT_TRUE(nul.error().is(Errc::invalid));
    EXPECT_TRUE(fs.OpenFile(std::string("\0", 1), open::wronly | open::create, 0644)
                    .error()
                    .is(Errc::invalid));
    // An empty name holds no NUL, so it passes the check and the kernel itself answers that it
    // does not exist.
    EXPECT_TRUE(fs.Stat("").error().is(Errc::notExist));
    // 5000 characters are far over the 255 bytes that Linux allows for one name.
    EXPECT_EQ(FileErrorCause(fs.Stat(p(std::string(5000, 'a'))).error()).text(),
              "file name too long");
    // Names are bytes on Linux, valid UTF-8 or not.
    put("\xff\xfe", "raw");
    EXPECT_EQ(get("\xff\xfe"), "raw");
}

TEST_F(OSFilesTest, PermissionDenied) {
    put("secret", "s", 0600);
    ASSERT_TRUE(fs.Mkdir(p("locked"), 0755));
    put("locked/f", "f");
    // With mode 0555 anybody may list the folder but not add or remove entries, so the failures
    // below come from the folder and not from the file in it.
    ASSERT_EQ(::chmod(p("locked").c_str(), 0555), 0);
    // Only the owner may list this one, which makes ReadDir fail already when opening it.
    ASSERT_TRUE(fs.Mkdir(p("private"), 0700));
    std::string secret = p("secret"), locked = p("locked"), priv = p("private");
    // The steps run as another user and answer with a number: 0 when all is refused as expected,
    // or else the number of the first check that failed.
    int rc = asNobody([&] {
        OSFiles fs;
        auto r = fs.OpenFile(secret, open::rdonly, 0);
        if (r || !r.error().is(Errc::permission)) return 1;
        if (FileErrorCause(r.error()).text() != "permission denied") return 2;
        if (!fs.Mkdir(locked + "/x", 0755).error().is(Errc::permission)) return 3;
        if (!fs.Remove(locked + "/f").error().is(Errc::permission)) return 4;
        if (!fs.Rename(locked + "/f", secret).error().is(Errc::permission)) return 5;
        if (!fs.ReadDir(priv).error().is(Errc::permission)) return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(OSFilesTest, Symlinks) {
    put("target", "T");
    // The target is relative, so it is found from the folder of the link and not from the current
    // directory of the test.
    ASSERT_EQ(::symlink("target", p("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", p("dangling").c_str()), 0);
    EXPECT_EQ(get("link"), "T");
    auto st = fs.Stat(p("link"));
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->mode.isRegular());
    // The info describes the target, but the name stays that of the path asked for.
    EXPECT_EQ(st->name, "link");
    auto ls = fs.Lstat(p("link"));
    ASSERT_TRUE(ls);
    EXPECT_TRUE(ls->mode.isSymlink());
    // Following the link finds nothing, while the link itself, looked at next, is there.
    EXPECT_TRUE(fs.Stat(p("dangling")).error().is(Errc::notExist));
    EXPECT_TRUE(fs.Lstat(p("dangling")));
    // Remove takes the link itself.
    ASSERT_TRUE(fs.Remove(p("link")));
    EXPECT_EQ(get("target"), "T");
}

TEST_F(OSFilesTest, ReadDirSortedWithoutDots) {
    // Each file contains its own name. The names mix cases, a space, a leading dot and a byte
    // above 0x7f to pin the order down.
    for (std::string n : {"b", "a", "B", "\xc3\xa9", "a b", ".h"}) put(n, n);
    ASSERT_TRUE(fs.Mkdir(p("sub"), 0755));
    ASSERT_EQ(::symlink("sub", p("ln").c_str()), 0);
    auto d = fs.ReadDir(dir);
    ASSERT_TRUE(d);
    std::vector<std::string> names;
    for (auto& e : *d) names.push_back(e.name);
    // The order is that of unsigned bytes: '.' is 0x2e, 'B' 0x42, 'a' 0x61 and the last name
    // starts with 0xc3, which signed characters would put first. "a" comes before "a b" because it
    // is its beginning.
    EXPECT_EQ(names,
              (std::vector<std::string>{".h", "B", "a", "a b", "b", "ln", "sub", "\xc3\xa9"}));
    for (auto& e : *d) {
        if (e.name == "sub") {
            EXPECT_TRUE(e.IsDir());
        }
        if (e.name == "ln") {
            // The link points to a folder but is listed as a link, so a walk over the listing does
            // not go through it.
            EXPECT_EQ(e.type, FileType::symlink);
            EXPECT_FALSE(e.IsDir());
        }
        if (e.name == "a b") {
            // "a b" was written with its own name as content, hence 3 bytes.
            EXPECT_EQ(e.info.size, 3);
        }
    }
    EXPECT_TRUE(fs.ReadDir(p("none")).error().is(Errc::notExist));
    EXPECT_EQ(FileErrorCause(fs.ReadDir(p("b")).error()).text(), "not a directory");

    // The names-and-types listing agrees with the full one, and fails as it does.
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0644), 0);
    // Listed again, since the fifo was added after the first listing.
    auto full = fs.ReadDir(dir);
    auto light = fs.ReadDirNames(dir);
    ASSERT_TRUE(full && light);
    ASSERT_EQ(full->size(), light->size());
    for (size_t i = 0; i < full->size(); ++i) {
        EXPECT_EQ((*light)[i].name, (*full)[i].name);
        EXPECT_EQ((*light)[i].type, (*full)[i].type) << (*full)[i].name;
    }
    // A missing folder and a plain file: the whole texts are compared, operation and path
    // included.
    for (std::string bad : {"none", "b"})
        EXPECT_EQ(fs.ReadDirNames(p(bad)).error().text(), fs.ReadDir(p(bad)).error().text());
}

TEST_F(OSFilesTest, RemoveAndRename) {
    put("a", "A");
    put("b", "B");
    ASSERT_TRUE(fs.Rename(p("a"), p("b"))); // over an existing file
    EXPECT_EQ(get("b"), "A");
    auto missing = fs.Rename(p("a"), p("c"));
    EXPECT_TRUE(missing.error().is(Errc::notExist));
    EXPECT_EQ(missing.error().text(),
              "rename " + p("a") + " " + p("c") + ": no such file or directory");
    EXPECT_EQ(missing.error().paths, 2);

    ASSERT_TRUE(fs.Mkdir(p("d"), 0755));
    put("d/x", "x");
    auto full = fs.Remove(p("d"));
    // A folder that is not empty has the same kind as a name that exists; only the text tells them
    // apart. It also shows that Remove reports the folder's reason and not that of its first try
    // as a file.
    EXPECT_TRUE(full.error().is(Errc::exist));
    EXPECT_EQ(FileErrorCause(full.error()).text(), "directory not empty");
    EXPECT_TRUE(fs.Remove(p("none")).error().is(Errc::notExist));
    // Once its only entry is gone, the same call on the folder succeeds.
    ASSERT_TRUE(fs.Remove(p("d/x")));
    ASSERT_TRUE(fs.Remove(p("d")));
    ASSERT_TRUE(fs.Remove(p("b")));
    EXPECT_TRUE(fs.Lstat(p("b")).error().is(Errc::notExist));
}

TEST_F(OSFilesTest, Chtimes) {
    put("f", "x");
    // The two times differ in seconds and in nanoseconds, so swapped arguments or a loss of
    // precision would show.
    Time a(std::chrono::seconds(1000000) + std::chrono::nanoseconds(5));
    Time m(std::chrono::seconds(2000000) + std::chrono::nanoseconds(7));
    ASSERT_TRUE(fs.Chtimes(p("f"), a, m));
    auto fi = fs.Stat(p("f"));
    ASSERT_TRUE(fi);
    EXPECT_EQ(fi->modTime, m);
    EXPECT_EQ(fi->accTime, a);
    EXPECT_TRUE(fs.Chtimes(p("none"), a, m).error().is(Errc::notExist));
}

// A thread that reads r to its end into got.
std::jthread readAllOf(OSFile& r, std::string& got) {
    // The thread holds references, so r and got must outlive it, and got may be looked at only
    // after the join. Any error of Read ends the loop, the end of the input being the usual one.
    return std::jthread([&r, &got] {
        char buf[4096];
        for (;;) {
            auto n = r.Read(buf);
            if (!n) break;
            got.append(buf, *n);
        }
    });
}

TEST_F(OSFilesTest, NonBlockingPipeIsWrittenWhole) {
    int fds[2];
    // Both ends are non-blocking, so the reader meets an empty pipe and the writer a full one;
    // each must wait and go on without reporting an error.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    OSFile r(fds[0], "|0", true), w(fds[1], "|1", true);
    std::string big(1 << 20, 'x'); // far more than the pipe holds
    std::string got;
    std::jthread reader = readAllOf(r, got);
    auto n = w.Write(big);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, big.size());
    // The reader sees the end only when the writing end is closed, so this must come before the
    // join, which would otherwise wait forever.
    ASSERT_TRUE(w.Close());
    reader.join();
    EXPECT_EQ(got, big);
}

// A file moves into a pipe from its position on, whole even when a non-blocking pipe fills;
// anything but a pipe is refused with nothing moved, and a pipe whose reader went says so.
TEST_F(OSFilesTest, AFileMovesIntoAPipe) {
    std::string text;
    // Counting numbers make each stretch of the text different, so a block that is lost, doubled
    // or out of order shows in the comparison.
    for (int i = 0; text.size() < (1 << 20) + 3; i++) text += std::to_string(i) + ",";
    put("f", text);
    auto f = fs.OpenFile(p("f"), open::rdonly, 0);
    ASSERT_TRUE(f);
    char skip[3];
    // Moves the position to 3, to show that the transfer starts there and not at the beginning.
    ASSERT_EQ((*f)->Read(skip), 3u);

    auto out = fs.OpenFile(p("g"), open::wronly | open::create, 0600);
    ASSERT_TRUE(out);
    // The target is a regular file, so the call is refused. The source must keep its position: the
    // pipe below still has to get everything from byte 3 on.
    EXPECT_TRUE(cannot((*out)->WriteFrom(**f, 100)));
    EXPECT_EQ(get("g"), "");

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    OSFile r(fds[0], "|0", true), w(fds[1], "|1", true);
    std::string got;
    std::jthread reader = readAllOf(r, got);
    // One call moves only what the pipe has room for, so it is repeated until 0 reports the end of
    // the file.
    for (;;) {
        auto n = w.WriteFrom(**f, 1 << 20);
        ASSERT_TRUE(n) << n.error().text();
        if (*n == 0) break;
    }
    ASSERT_TRUE(w.Close());
    reader.join();
    EXPECT_EQ(got, text.substr(3));

    // The reading end is closed before anything is written, so the first transfer finds a pipe
    // without a reader.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    OSFile gone(fds[1], "|1", true);
    ::close(fds[0]);
    auto again = fs.OpenFile(p("f"), open::rdonly, 0);
    ASSERT_TRUE(again);
    auto n = gone.WriteFrom(**again, 10);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().is(Errc::brokenPipe));
}

// Putting nothing back answers as putting bytes back would, so that a reader is asked first:
// a regular file takes bytes back (its position moves back over them), a pipe and a closed file
// do not.
TEST_F(OSFilesTest, PuttingBackAsksWhetherTheReaderCan) {
    put("f", "abcdef");
    auto f = fs.OpenFile(p("f"), open::rdonly, 0);
    ASSERT_TRUE(f);
    char buf[4];
    // The position is now 4. The empty call leaves it there, putting back "cd" moves it to 2, and
    // the next read gives "cdef".
    ASSERT_EQ((*f)->Read(buf), 4u);
    EXPECT_TRUE((*f)->PutBack(""));
    ASSERT_TRUE((*f)->PutBack("cd"));
    ASSERT_EQ((*f)->Read(buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    ASSERT_TRUE((*f)->Close());
    EXPECT_TRUE(cannot((*f)->PutBack("")));

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    OSFile r(fds[0], "|0", true), w(fds[1], "|1", true);
    ASSERT_TRUE(w.Write("xy"));
    // One of the two bytes is taken, so there is a byte that could be put back if a pipe allowed
    // it.
    ASSERT_EQ(r.Read(std::span(buf, 1)), 1u);
    EXPECT_TRUE(cannot(r.PutBack("")));
    EXPECT_TRUE(cannot(r.PutBack("x")));
}

TEST_F(OSFilesTest, PlatformHelpers) {
    put("state", "payload");
    auto r = ReadNativeFile(p("state"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "payload");
    ASSERT_TRUE(RemoveNativeFile(p("state")));
    // After the removal both helpers must say that the file does not exist, rather than give an
    // empty text or a success.
    EXPECT_TRUE(ReadNativeFile(p("state")).error().is(Errc::notExist));
    EXPECT_TRUE(RemoveNativeFile(p("state")).error().is(Errc::notExist));
    auto cwd = StartDir();
    ASSERT_TRUE(cwd);
    EXPECT_EQ(cwd->front(), '/');
    ASSERT_TRUE(StartUmask());
    bool found = false;
    ::setenv("OMBREL_PLATFORM_TEST", "a=b", 1);
    // The value has an equals sign of its own, so the entry must arrive whole and not be cut at
    // the second one.
    for (auto& e : ProcessEnv()) found |= e == "OMBREL_PLATFORM_TEST=a=b";
    EXPECT_TRUE(found);
}

} // namespace
} // namespace fendral
