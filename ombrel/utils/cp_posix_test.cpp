// mv from one file system to another over the real file service: modes, owners and links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libfendral/osfiles.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/table.hpp"

namespace ombrel {
namespace {

// The service as a user who cannot give a file another owner sees it.
class noOwnerFiles : public fendral::OSFiles {
  public:
    // The ids are not looked at: every owner change fails, even for root, while all other calls
    // still reach the real file service.
    fendral::Status Lchown(const std::string& name, std::uint32_t, std::uint32_t) override {
        return fendral::fail(fendral::PathError(
            "chown", name, fendral::Error(fendral::Errc::permission, "not permitted")));
    }
};

// A service that makes no links, as on Windows.
class noLinkFiles : public fendral::OSFiles {
  public:
    // Only the making of links fails here; reading one still works, so mv can see that the source
    // is a link before it is refused.
    fendral::Status Symlink(const std::string&, const std::string&) override {
        return fendral::fail(fendral::Errc::unsupported, "links cannot be made");
    }
};

// The sources on a tmpfs (/dev/shm), the targets on the disk of /tmp; skipped where both are on
// one device.
class MoveAcross : public ::testing::Test {
  protected:
    // src and dst are set only once their folder exists, so an empty string tells TearDown that
    // there is nothing to remove. mkdtemp writes the chosen name over the X's, which is why the
    // templates are local arrays and not literals.
    void SetUp() override {
        char from[] = "/dev/shm/ombrel-mv-XXXXXX", to[] = "/tmp/ombrel-mv-XXXXXX";
        if (::mkdtemp(from) == nullptr) GTEST_SKIP() << "no /dev/shm";
        src = from;
        ASSERT_NE(::mkdtemp(to), nullptr);
        dst = to;
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(src.c_str(), &a), 0);
        ASSERT_EQ(::stat(dst.c_str(), &b), 0);
        // On one device a plain rename would be enough, and the carrying over of modes, owners and
        // links would go untested.
        if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and /tmp are one device";
        use(std::make_shared<fendral::OSFiles>());
    }
    void TearDown() override {
        // gtest runs this after a skip or a failed assertion in SetUp too, when one or both of the
        // names may still be empty.
        for (const auto& d : {src, dst})
            if (!d.empty()) {
                ASSERT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
            }
    }
    // Replaces the shell with one built on the given file service. SetUp calls it with the real
    // one; a test that needs a failing service calls it again before its first mv. The out and err
    // buffers are shared by both shells.
    void use(std::shared_ptr<fendral::Files> files) {
        fendral::Host h;
        h.files = std::move(files);
        h.Stdout = out;
        h.Stderr = err;
        h.Dir = dst;
        sh = New("sh", h);
        // A mask that would show in the results: 01777 cut by 022 is 01755, and 02775 becomes
        // 02755, so those modes arrive whole only if mv sets them regardless of the mask.
        sh->umask = 022;
    }
    std::string s(const std::string& name) const { return src + "/" + name; }
    std::string d(const std::string& name) const { return dst + "/" + name; }
    void put(const std::string& path, mode_t mode) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "data\n", 5), 5);
        ::close(fd);
        // The mode comes last, by chmod: the mode given to open is cut by the process's umask, and
        // a write may clear the set-id bits. Opening with 0600 also keeps the file writable for
        // modes that would not allow it.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    int mv(const std::string& from, const std::string& to) { return utilMv(*sh, {"mv", from, to}); }
    static struct stat lstatOf(const std::string& path) {
        struct stat st {};
        // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
        // value; after a failure the caller gets a struct of zeros.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
    static std::string linkText(const std::string& path) {
        char buf[256];
        // readlink adds no final null, so the text is cut by the returned length.
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return n < 0 ? "(none)" : std::string(buf, size_t(n));
    }

    std::string src, dst;
    std::shared_ptr<bufferWriter> out = std::make_shared<bufferWriter>();
    std::shared_ptr<bufferWriter> err = std::make_shared<bufferWriter>();
    std::unique_ptr<Shell> sh;
};

TEST_F(MoveAcross, ModeBitsArriveWhole) {
    struct Case {
        std::string name;
        char kind; // f file, d folder, p named pipe
        mode_t mode;
    };
    // Each special bit is tried alone or in company. In the folder "locked" nothing can be created
    // without root once it is 0555, so its copy has to be filled before it gets its mode.
    const Case cases[] = {
        {"setuid", 'f', 04755}, {"setgid", 'f', 02755}, {"both", 'f', 06750},  {"plain", 'f', 0640},
        {"sticky", 'd', 01777}, {"locked", 'd', 0555},  {"sgdir", 'd', 02775}, {"pipe", 'p', 01640},
    };
    for (const auto& c : cases) {
        std::string from = s(c.name);
        if (c.kind == 'f') put(from, c.mode);
        if (c.kind == 'd') {
            // Made open to its owner so that "inner" can be put in; the mode under test is set
            // afterwards, when it may forbid writing.
            ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
            put(from + "/inner", 04711);
            ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
        }
        if (c.kind == 'p') {
            // Nobody ever writes to this pipe, so opening it for reading as an ordinary file would
            // block: it has to be made anew at the target.
            ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0);
            ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
        }
        ASSERT_EQ(mv(from, d(c.name)), 0) << c.name << ": " << err->take();
        EXPECT_NE(::access(from.c_str(), F_OK), 0) << c.name;
        // The mask drops the file type and leaves the nine permission bits with setuid, setgid and
        // sticky.
        EXPECT_EQ(lstatOf(d(c.name)).st_mode & 07777, c.mode) << c.name;
        if (c.kind == 'd') {
            EXPECT_EQ(lstatOf(d(c.name) + "/inner").st_mode & 07777, 04711u);
        }
    }
}

TEST_F(MoveAcross, OwnerArrivesWithTheSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    put(s("theirs"), 0644);
    // The owner is changed before the mode because chown may clear the set-id bits. mv faces the
    // same order at the target, which the last check below would show. The ids are plain numbers
    // and need no account.
    ASSERT_EQ(::chown(s("theirs").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(s("theirs").c_str(), 06755), 0);
    ASSERT_EQ(mv(s("theirs"), d("theirs")), 0) << err->take();
    struct stat st = lstatOf(d("theirs"));
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

// A set-id bit lends the rights of the file's owner or group, so it must not survive when those
// cannot be carried over: 06755 arrives as 0755. The sticky bit lends nobody's rights and stays,
// and the move itself still succeeds.
TEST_F(MoveAcross, SetIdBitsStayBehindWhereTheOwnerCannotFollow) {
    use(std::make_shared<noOwnerFiles>());
    put(s("prog"), 06755);
    ASSERT_EQ(::mkdir(s("tmp").c_str(), 01777), 0);
    // mkdir cuts its mode by the umask, so the full 01777 needs a chmod of its own.
    ASSERT_EQ(::chmod(s("tmp").c_str(), 01777), 0);
    ASSERT_EQ(mv(s("prog"), d("prog")), 0) << err->take();
    ASSERT_EQ(mv(s("tmp"), d("tmp")), 0) << err->take();
    EXPECT_EQ(lstatOf(d("prog")).st_mode & 07777, 0755u);
    EXPECT_EQ(lstatOf(d("tmp")).st_mode & 07777, 01777u);
}

// The text of a link is carried as it stands, neither resolved nor rewritten: "a" stays relative,
// "missing" has no target to follow, and the absolute path is moved as an operand itself, not
// inside a folder.
TEST_F(MoveAcross, SymbolicLinksAreMadeAnew) {
    ASSERT_EQ(::mkdir(s("tree").c_str(), 0755), 0);
    put(s("tree/a"), 0644);
    ASSERT_EQ(::symlink("a", s("tree/rel").c_str()), 0);
    ASSERT_EQ(::symlink("missing", s("tree/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", s("abs").c_str()), 0);
    ASSERT_EQ(mv(s("tree"), d("tree")), 0) << err->take();
    ASSERT_EQ(mv(s("abs"), d("abs")), 0) << err->take();
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"tree/rel", "a"},
                                     {"tree/dangling", "missing"},
                                     {"abs", "/etc/hostname"}}) {
        EXPECT_TRUE(S_ISLNK(lstatOf(d(name)).st_mode)) << name;
        EXPECT_EQ(linkText(d(name)), text) << name;
    }
    EXPECT_NE(::access(s("tree").c_str(), F_OK), 0);
    EXPECT_NE(::access(s("abs").c_str(), F_OK), 0);
}

// The link fails in the middle of a folder, with ordinary files on both sides of it by name. The
// whole move must then count as failed: status 1, an error naming the link, every source entry
// checked still in place and nothing left at the target.
TEST_F(MoveAcross, ALinkTheServiceCannotMakeKeepsTheSourceWhole) {
    use(std::make_shared<noLinkFiles>());
    ASSERT_EQ(::mkdir(s("tree").c_str(), 0755), 0);
    put(s("tree/a"), 0644);
    ASSERT_EQ(::symlink("a", s("tree/link").c_str()), 0);
    put(s("tree/z"), 0644);
    EXPECT_EQ(mv(s("tree"), d("tree")), 1);
    EXPECT_EQ(err->take(),
              "mv: cannot move '" + s("tree") + "' to '" + d("tree") +
                  "': Cannot carry a symbolic link to another device: " + s("tree/link") + "\n");
    EXPECT_EQ(linkText(s("tree/link")), "a");
    EXPECT_EQ(::access(s("tree/z").c_str(), F_OK), 0);
    // ls -A lists dot files too, so a leftover under a hidden temporary name would also be found.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dst + "')\"").c_str()), 0)
        << "a partial copy was left";
}

} // namespace
} // namespace ombrel
