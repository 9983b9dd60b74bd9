#include "ombrel/redir.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "libfendral/memfiles.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

std::string fileText(testShell& t, const std::string& path) {
    auto f = t.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return "<missing>";
    auto s = fendral::readAllFrom(**f);
    (void)(*f)->Close();
    return s ? *s : "<unreadable>";
}

TEST(Redirect, NoclobberCreatesExclusively) {
    testShell t;
    ASSERT_TRUE(t.files->WriteFile("/f", "old"));
    t->opts.noclobber = true;
    auto o = openTarget(*t, "f", ">");
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().is(fendral::Errc::exist));
    EXPECT_EQ(describe(o.error(), ">"), "File exists");
    EXPECT_EQ(fileText(t, "/f"), "old");

    o = openTarget(*t, "new", ">");
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->fd->w->Write("x"));
    (void)o->file->Close();
    EXPECT_EQ(fileText(t, "/new"), "x");

    // A folder is not refused by noclobber; the open itself fails.
    ASSERT_TRUE(t.files->MkdirAll("/d"));
    o = openTarget(*t, "d", ">");
    ASSERT_FALSE(o);
    EXPECT_FALSE(describe(o.error(), ">") == "File exists");
}

TEST(Redirect, UndoPutsDescriptorsBackAndClosesFiles) {
    testShell t;
    auto before1 = t->fds[1];
    auto r = ombrel::Run(*t, "echo x 1>a 1>b 3>c; echo y");
    ASSERT_TRUE(r);
    EXPECT_EQ(t->fds[1], before1);
    EXPECT_EQ(t->fds.count(3), 0u);
    EXPECT_EQ(fileText(t, "/a"), "");
    EXPECT_EQ(fileText(t, "/b"), "x\n");
    EXPECT_EQ(t.out->contents(), "y\n");
}

// Files that keep every file they open, so that a test can tell afterwards which were closed.
class keptFiles : public fendral::MemFiles {
  public:
    std::vector<std::shared_ptr<fendral::File>> opened;
    fendral::Result<std::shared_ptr<fendral::File>> OpenFile(const std::string& name, int flag,
                                                             std::uint32_t perm) override {
        auto f = MemFiles::OpenFile(name, flag, perm);
        if (f) opened.push_back(*f);
        return f;
    }
};

// The table as descriptor numbers and the records they hold.
std::vector<std::pair<int, const void*>> records(const Shell& sh) {
    std::vector<std::pair<int, const void*>> v;
    for (const auto& [fd, d] : sh.fds) v.emplace_back(fd, d.get());
    return v;
}

// Whatever the number of redirections and the kind of command, and where one fails part way,
// the table afterwards holds the very records it held before and every file opened is closed;
// exec alone keeps what it did.
TEST(Redirect, UndoRestoresTheTableAndClosesEveryFile) {
    struct tc {
        std::string text;
        int status;
        std::vector<std::pair<std::string, std::string>> files; // "<missing>": never made
    };
    const std::vector<tc> cases = {
        {"echo x >a", 0, {{"/a", "x\n"}}},
        {"echo x 1>a 1>b 3>c", 0, {{"/a", ""}, {"/b", "x\n"}, {"/c", ""}}},
        {"f() { echo f; echo e >&2; }; f >a 2>b 3>c 4>d 1>e",
         0,
         {{"/a", ""}, {"/b", "e\n"}, {"/e", "f\n"}}},
        {"{ echo g; cat <&5; } >a 5<in 5<in 6>&5 7<&- 2>b", 0, {{"/a", "g\nin\n"}, {"/b", ""}}},
        {"echo x >a 3>b 4>/missing/c 5>d", 2, {{"/a", ""}, {"/b", ""}, {"/d", "<missing>"}}},
        {"{ echo x; } >a 3>b 4>&9 5>d", 2, {{"/a", ""}, {"/d", "<missing>"}}},
        {"echo x 3>&1 >a 1>&-; echo $? >>a", 0, {{"/a", "1\n"}}},
        {"echo x 1</dev/null; echo $? >b", 0, {{"/b", "1\n"}}},
    };
    for (const tc& c : cases) {
        testShell t;
        auto files = std::make_shared<keptFiles>();
        t.files = files;
        t->host.files = files;
        ASSERT_TRUE(files->WriteFile("/in", "in\n"));
        const auto before = records(*t);
        auto r = ombrel::Run(*t, c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.status) << c.text;
        EXPECT_EQ(records(*t), before) << c.text;
        for (const auto& f : files->opened) EXPECT_FALSE(f->Size()) << c.text << ": left open";
        for (const auto& [name, text] : c.files) EXPECT_EQ(fileText(t, name), text) << c.text;
    }

    testShell t;
    auto r = ombrel::Run(*t, "exec 3>a 4>&3 5</dev/null; echo x >&4");
    ASSERT_TRUE(r);
    EXPECT_EQ(t->fds.count(3) + t->fds.count(4) + t->fds.count(5), 3u);
    EXPECT_EQ(t->fds.at(3), t->fds.at(4));
    ASSERT_TRUE(ombrel::Run(*t, "exec 3>&- 4>&-; echo y >&5"));
    EXPECT_EQ(t->fds.count(3) + t->fds.count(4), 0u);
    EXPECT_EQ(fileText(t, "/a"), "x\n");
    EXPECT_NE(t.err->contents().find("write error"), std::string::npos) << t.err->contents();
}

// A large here-document is lexed and expanded a piece at a time; what it gives is what a body
// lexed whole gives: expansions in order with their side effects, a ${...} that spans lines and
// the bounds between pieces, joined lines, escapes. An error part way ends it as it would.
TEST(Redirect, LargeHereDocumentInPieces) {
    std::string body, want;
    for (int i = 1; i <= 3000; ++i) {
        std::string k = std::to_string(i);
        body += "row " + k + " $x \\$x $((n += 1)) ${u:-two\nlines} join\\\ned\n";
        want += "row " + k + " 1 $x " + k + " two\nlines joined\n";
    }
    ASSERT_GT(body.size(), 2u * 65536); // several pieces
    testShell t;
    auto r = ombrel::Run(*t, "x=1 n=0\ncat <<EOF\n" + body + "EOF\necho n=$n");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(t.out->contents(), want + "n=3000\n");
    EXPECT_EQ(t.err->contents(), "");

    testShell bad;
    std::string late = body + "${gone?not here}\n" + body;
    r = ombrel::Run(*bad, "x=1 n=0\ncat <<EOF\n" + late + "EOF\necho never");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 2);
    EXPECT_EQ(bad.out->contents(), "");
    EXPECT_EQ(bad.err->contents(), "ombrel: 2: gone: not here\n");
    EXPECT_EQ(bad->Var("n"), "3000"); // the expansions before the error ran, once each
}

// A large body whose only expansions are parameters is expanded straight from its text: each
// form gives what the same lines give in a small body lexed whole, also when a later expansion
// of another kind sends the whole body the long way, and an unset one under set -u fails alike.
TEST(Redirect, LargePlainHereDocumentAsLexed) {
    const std::string setup = "set -- a b c d e f g h i j k; x=X xy=XY; y=\"two words\"\n";
    // Literal text, each parameter form, the escapes of a body, joined lines and dollars that
    // start nothing.
    const std::string plain = "lit $x ${x}y $1 ${2} ${10} $# ${#} $@ $* $x$y $x\\\ny $xy\n"
                              "\\$x \\\\ \\` \\q \\\" $ $' $\" $- \\${x\n"
                              "tab\there \\\nend\n";
    auto run = [&](const std::string& text, std::string& out, std::string& err) {
        testShell t;
        auto r = ombrel::Run(*t, setup + text);
        out = t.out->contents();
        err = t.err->contents();
        return r ? *r : -1;
    };
    std::string small, smallErr;
    ASSERT_EQ(run("cat <<EOF\n" + plain + "EOF\n", small, smallErr), 0);
    ASSERT_EQ(smallErr, "");
    ASSERT_EQ(small.substr(0, 26), "lit X Xy a b j 11 11 a b c") << small;
    const int copies = 3000;
    std::string body, want;
    for (int i = 0; i < copies; ++i) body += plain, want += small;
    ASSERT_GT(body.size(), 2u * 65536);
    for (const std::string& tail : {std::string(), std::string("${u:-long way}\n")}) {
        std::string out, err;
        EXPECT_EQ(run("cat <<EOF\n" + body + tail + "EOF\n", out, err), 0);
        EXPECT_EQ(out, want + (tail.empty() ? "" : "long way\n"));
        EXPECT_EQ(err, "");
    }
    std::string out, err;
    EXPECT_EQ(run("set -u\ncat <<EOF\n" + body + "$gone\n" + body + "EOF\necho never\n", out, err),
              2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "ombrel: 3: gone: parameter not set\n");
}

// A descriptor word beyond int's range names no descriptor; 2^31 once wrapped to INT_MIN.
TEST(Redirect, DuplicatedDescriptorBeyondIntIsBad) {
    testShell t;
    t->fds[std::numeric_limits<int>::min()] = t->fds[1];
    t->fds[7] = t->fds[1];
    for (const char* word : {"2147483648", "4294967303", "99999999999999999999"}) {
        auto r = ombrel::Run(*t, std::string("echo x >&") + word);
        ASSERT_TRUE(r);
        EXPECT_NE(*r, 0) << word;
        EXPECT_NE(t.err->contents().find(std::string(word) + ": Bad file descriptor"),
                  std::string::npos)
            << t.err->contents();
    }
    EXPECT_EQ(t.out->contents(), "");
    ASSERT_TRUE(ombrel::Run(*t, "echo y >&7"));
    EXPECT_EQ(t.out->contents(), "y\n");
}

TEST(Redirect, UmaskApplies) {
    testShell t;
    t->umask = 027;
    ASSERT_TRUE(ombrel::Run(*t, "echo x >f"));
    auto info = t.files->Stat("/f");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode.perm & 0777, 0640u);
}

} // namespace
} // namespace ombrel
