// test over the real file service: the file kinds an in-memory tree cannot hold.
#include "ombrel/utils/test.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "libfendral/osfiles.hpp"

namespace ombrel {
namespace {

// Gives each test its own temporary folder and a shell whose working folder is that one, so a word
// such as "f" in a test expression means the entry that put() or a system call made through
// p("f").
class TestOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ombrel-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fendral::Host h;
        h.files = std::make_shared<fendral::OSFiles>();
        h.Stdout = std::make_shared<bufferWriter>();
        h.Stderr = err;
        h.Dir = dir;
        sh = New("sh", h);
    }
    void TearDown() override {
        // gtest also runs this after a failed assertion, and sock is still -1 then unless a test
        // got as far as opening one.
        if (sock >= 0) ::close(sock);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string p(const std::string& name) { return dir + "/" + name; }
    // A failing ASSERT here leaves just put(), not the test that called it, so the test goes on
    // after the failure is recorded.
    void put(const std::string& name, mode_t mode) {
        int fd = ::open(p(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        // The mode is set last: the umask would cut bits from a mode given to open, and a write
        // can clear the set-user-ID and set-group-ID bits.
        ASSERT_EQ(::chmod(p(name).c_str(), mode), 0);
    }
    int test(std::vector<std::string> words) {
        words.insert(words.begin(), "test");
        return biTest(*sh, words);
    }

    std::string dir;
    std::shared_ptr<bufferWriter> err = std::make_shared<bufferWriter>();
    std::unique_ptr<Shell> sh;
    int sock = -1;
};

TEST_F(TestOnDisk, FileKinds) {
    put("f", 0644);
    ASSERT_EQ(::mkdir(p("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("f", p("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", p("dangling").c_str()), 0);
    sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sp = p("sock");
    // The strict comparison leaves a byte for the closing zero, which copy() does not write; it
    // comes from the zeroed addr.
    ASSERT_LT(sp.size(), sizeof addr.sun_path);
    sp.copy(addr.sun_path, sp.size());
    // bind is what makes the socket's entry in the folder, so it has to come before the cases.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct {
        std::vector<std::string> words;
        int want;
    } cases[] = {
        {{"-f", "f"}, 0},         {{"-f", "d"}, 1},         {{"-f", "fifo"}, 1},
        {{"-p", "fifo"}, 0},      {{"-p", "f"}, 1},         {{"-S", "sock"}, 0},
        {{"-f", "sock"}, 1},      {{"-c", "/dev/null"}, 0}, {{"-b", "/dev/null"}, 1},
        {{"-f", "/dev/null"}, 1}, {{"-h", "link"}, 0},      {{"-L", "dangling"}, 0},
        {{"-e", "dangling"}, 1},  {{"-f", "link"}, 0},      {{"-d", "d"}, 0},
        {{"-x", "d"}, 0},         {{"-s", "f"}, 0},         {{"-s", "d"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(test(c.words), c.want) << c.words[0] << " " << c.words[1];
    // A false answer is no error: even the missing target of "dangling" gives status 1 without a
    // message.
    EXPECT_EQ(err->contents(), "");
}

TEST_F(TestOnDisk, PermissionBitsAndMarks) {
    put("ro", 0444);
    put("wo", 0200);
    put("none", 0);
    put("gx", 0610);
    put("suid", 04755);
    put("sgid", 02755);
    // The bits decide, not the rights of the running user.
    EXPECT_EQ(test({"-r", "ro"}), 0);
    EXPECT_EQ(test({"-w", "ro"}), 1);
    EXPECT_EQ(test({"-w", "wo"}), 0);
    EXPECT_EQ(test({"-r", "wo"}), 1);
    EXPECT_EQ(test({"-r", "none"}), 1);
    EXPECT_EQ(test({"-x", "none"}), 1);
    // 0610 has no execute bit for the owner, so this answer comes from the group's bit.
    EXPECT_EQ(test({"-x", "gx"}), 0);
    EXPECT_EQ(test({"-u", "suid"}), 0);
    EXPECT_EQ(test({"-g", "suid"}), 1);
    EXPECT_EQ(test({"-g", "sgid"}), 0);
}

TEST_F(TestOnDisk, TimesAndIdentities) {
    put("old", 0644);
    put("new", 0644);
    // Fixed times a minute apart keep the order of the two files independent of how fast they were
    // made. Element 0 is the access time, element 1 the modification time.
    timespec t[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p("old").c_str(), t, 0), 0);
    t[0].tv_sec = t[1].tv_sec = 1'600'000'000 + 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, p("new").c_str(), t, 0), 0);
    ASSERT_EQ(::link(p("old").c_str(), p("hard").c_str()), 0);
    ASSERT_EQ(::symlink("old", p("soft").c_str()), 0);
    EXPECT_EQ(test({"new", "-nt", "old"}), 0);
    EXPECT_EQ(test({"old", "-nt", "new"}), 1);
    EXPECT_EQ(test({"old", "-ot", "new"}), 0);
    EXPECT_EQ(test({"old", "-ef", "hard"}), 0);
    EXPECT_EQ(test({"old", "-ef", "soft"}), 0);
    EXPECT_EQ(test({"old", "-ef", "new"}), 1);
    // One file under an absolute and a relative name, through two hard links: -ef has to compare
    // the files and not the text of the operands.
    EXPECT_EQ(test({p("old"), "-ef", "./hard"}), 0);
}

} // namespace
} // namespace ombrel
