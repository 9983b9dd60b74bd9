// diff through its entry, on an in-memory file tree.
#include <gtest/gtest.h>

#include "ombrel/utils/diff.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

using namespace std::string_literals;

// Sets up the small files under /w that the tests name by relative paths; the constructor's input
// is what the operand - reads. The bin files hold a NUL byte, hence the s suffix on their
// literals: a string built from a plain literal would end at that byte.
struct diffFixture : utilFixture {
    explicit diffFixture(std::string input = "") : utilFixture(std::move(input)) {
        // Every entry made from here on carries this time.
        files->SetClock([] { return fendral::Time{std::chrono::seconds(1714563900)}; });
        (void)files->WriteFile("/w/ab", "a\nb\n");
        (void)files->WriteFile("/w/ba", "b\na\n");
        (void)files->WriteFile("/w/empty", "");
        (void)files->WriteFile("/w/empty2", "");
        (void)files->WriteFile("/w/xy", "x\ny\n");
        (void)files->WriteFile("/w/a", "a\n");
        (void)files->WriteFile("/w/a-nonl", "a");
        (void)files->WriteFile("/w/bin1", "x\0y\n"s);
        (void)files->WriteFile("/w/bin2", "x\0z\n"s);
        (void)files->WriteFile("/w/bin1copy", "x\0y\n"s);
        (void)files->WriteFile("/w/sp1", "a  b\n");
        (void)files->WriteFile("/w/sp2", " a b \n");
        (void)files->WriteFile("/w/sp3", "a b   \n");
        (void)files->WriteFile("/w/crlf", "a\r\nb\r\n");
        (void)files->MkdirAll("/w/dir");
    }
};

// Operand errors end with this line, which carries the diff: prefix. Bad options print the hint
// without it, so their rows spell it out.
const std::string diffTry = "diff: Try 'diff --help' for more information.\n";

// Runs each row in a fixture of its own and compares both outputs and the status: 0 for equal
// files, 1 for differing ones, 2 for an error.
TEST(DiffUtil, Table) {
    struct {
        std::vector<std::string> args;
        std::string in, out, err;
        int status;
    } cases[] = {
        // clang-format off
        {{"diff", "empty", "empty2"}, "", "", "", 0},
        {{"diff", "-u", "ab", "ab"}, "", "", "", 0},
        {{"diff", "empty", "xy"}, "", "0a1,2\n> x\n> y\n", "", 1},
        {{"diff", "xy", "empty"}, "", "1,2d0\n< x\n< y\n", "", 1},
        {{"diff", "-w", "a-nonl", "empty"}, "", "1d0\n< a\n\\ No newline at end of file\n", "", 1},
        {{"diff", "-bw", "empty", "-"}, " \n", "0a1\n>  \n", "", 1},
        {{"diff", "-q", "empty", "a"}, "", "Files empty and a differ\n", "", 1},
        {{"diff", "-", "empty"}, "", "", "", 0},
        {{"diff", "ab", "ba"}, "", "1d0\n< a\n2a2\n> a\n", "", 1},
        {{"diff", "a", "a-nonl"}, "", "1c1\n< a\n---\n> a\n\\ No newline at end of file\n", "", 1},
        {{"diff", "-", "ab"}, "a\nb\n", "", "", 0},
        {{"diff", "ab", "-"}, "a\n", "2d1\n< b\n", "", 1},
        {{"diff", "-q", "ab", "ba"}, "", "Files ab and ba differ\n", "", 1},
        {{"diff", "-q", "ab", "ab"}, "", "", "", 0},
        {{"diff", "bin1", "bin2"}, "", "Binary files bin1 and bin2 differ\n", "", 1},
        {{"diff", "bin1", "bin1copy"}, "", "", "", 0},
        {{"diff", "-q", "bin1", "bin2"}, "", "Files bin1 and bin2 differ\n", "", 1},
        {{"diff", "bin1", "ab"}, "", "Binary files bin1 and ab differ\n", "", 1},
        {{"diff", "-b", "sp1", "sp3"}, "", "", "", 0},
        {{"diff", "-b", "sp1", "sp2"}, "", "1c1\n< a  b\n---\n>  a b \n", "", 1},
        {{"diff", "-w", "sp1", "sp2"}, "", "", "", 0},
        {{"diff", "-bw", "sp2", "sp3"}, "", "", "", 0},
        {{"diff", "crlf", "ab"}, "", "1,2c1,2\n< a\r\n< b\r\n---\n> a\n> b\n", "", 1},
        {{"diff", "-b", "crlf", "ab"}, "", "", "", 0},
        {{"diff", "-iw", "ab", "-"}, " A\nB \n", "", "", 0},
        {{"diff", "-U", "0", "xy", "-"}, "x\nz\n", "", "", 1},
        // Errors: status 2, nothing on descriptor 1.
        {{"diff", "ab"}, "", "", "diff: missing operand after 'diff ab'\n" + diffTry, 2},
        {{"diff"}, "", "", "diff: missing operand after 'diff'\n" + diffTry, 2},
        {{"diff", "a", "b", "c"}, "", "", "diff: extra operand 'c'\n" + diffTry, 2},
        {{"diff", "-U", "x", "a", "b"}, "", "", "diff: invalid context length 'x'\n", 2},
        {{"diff", "-U", "-1", "a", "b"}, "", "", "diff: invalid context length '-1'\n", 2},
        {{"diff", "nofile", "ab"}, "", "", "diff: nofile: No such file or directory\n", 2},
        {{"diff", "ab", "dir"}, "", "", "diff: dir: Is a directory\n", 2},
        {{"diff", "--help"}, "", "", "diff: invalid option -- '-'\nTry 'diff --help' for more information.\n", 2},
        {{"diff", "-U"}, "", "", "diff: option requires an argument -- 'U'\nTry 'diff --help' for more information.\n", 2},
        // clang-format on
    };
    for (const auto& c : cases) {
        diffFixture fx(c.in);
        auto r = fx.run(utilDiff, c.args);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        // The row with -U 0 is the one that lands here, and its empty out is not compared. Rows
        // with a bad -U have status 2 and take the other branch. The size test comes first because
        // one row has no args[1].
        if (c.args.size() > 1 && c.args[1] == "-U" && c.status == 1) {
            // The unified header carries times; only the hunk is compared here.
            EXPECT_EQ(r.out.substr(r.out.find("@@")), "@@ -2 +2 @@\n-y\n+z\n") << what;
        } else {
            EXPECT_EQ(r.out, c.out) << what;
        }
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
}

TEST(DiffUtil, UnifiedHeaderTimes) {
    diffFixture fx("a\n");
    auto r = fx.run(utilDiff, {"diff", "-u", "xy", "-"});
    EXPECT_EQ(r.status, 1);
    fendral::Time t{std::chrono::seconds(1714563900)};
    // Both names appear as given. Standard input has no file time here, so it gets the text for an
    // absent time, in year 1. Building the other time with diffTime keeps the expectation right in
    // whatever zone the test runs. A count of one is left out of a range, hence +1 beside -1,2.
    EXPECT_EQ(r.out, "--- xy\t" + diffTime(t) + "\n+++ -\t0001-01-01 00:00:00.000000000 +0000\n" +
                         "@@ -1,2 +1 @@\n-x\n-y\n+a\n");
    // The last of -u and -U counts.
    std::string ten, changed;
    for (int i = 1; i <= 10; ++i) {
        ten += std::to_string(i) + "\n";
        changed += (i == 5 ? "five" : std::to_string(i)) + "\n";
    }
    (void)fx.files->WriteFile("/w/ten", ten);
    (void)fx.files->WriteFile("/w/changed", changed);
    // Gives the header line of the first hunk, from the first @@ to the end of that line. Output
    // without a hunk makes substr throw, since find then gives npos.
    auto hunk = [&](std::vector<std::string> args) {
        std::string out = fx.run(utilDiff, args).out;
        return out.substr(out.find("@@"), out.find('\n', out.find("@@")) - out.find("@@"));
    };
    EXPECT_EQ(hunk({"diff", "-u", "-U", "1", "ten", "changed"}), "@@ -4,3 +4,3 @@");
    EXPECT_EQ(hunk({"diff", "-U", "1", "-u", "ten", "changed"}), "@@ -2,7 +2,7 @@");
    // Against a file of no lines.
    EXPECT_EQ(hunk({"diff", "-u", "empty", "xy"}), "@@ -0,0 +1,2 @@");
    // All ten lines go, and a side with no lines is written as 0,0.
    EXPECT_EQ(hunk({"diff", "-u", "ten", "empty"}), "@@ -1,10 +0,0 @@");
}

// Two names of one regular file are equal without a read; another file with the same bytes is
// read, and its failed read reported.
TEST(DiffUtil, OneFileTwiceIsNotRead) {
    diffFixture fx;
    (void)fx.files->Symlink("/w/ab", "/w/toab");
    (void)fx.files->WriteFile("/w/abcopy", "a\nb\n");
    // From here any open of /w/ab fails, so a status of 0 below means that diff did not open it.
    fx.files->FailOn("open", "/w/ab", fendral::Error(fendral::Errc::permission, "unreadable"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"diff", "ab", "ab"}, {"diff", "-u", "ab", "./ab"}, {"diff", "toab", "ab"}}) {
        auto r = fx.run(utilDiff, args);
        EXPECT_EQ(r.status, 0) << args[2];
        EXPECT_EQ(r.out + r.err, "") << args[2];
    }
    EXPECT_EQ(fx.files->BytesRead(), 0u);
    // The file abcopy is one of its own, so equal bytes do not spare the read and the planted
    // error shows. The message follows from the error code, not from the text given with it.
    auto r = fx.run(utilDiff, {"diff", "ab", "abcopy"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "diff: ab: Permission denied\n");
}

TEST(DiffUtil, InterruptStopsTheSearch) {
    diffFixture fx;
    std::string a, b;
    for (int i = 0; i < 3000; ++i)
        a += "a" + std::to_string(i) + "\n", b += "b" + std::to_string(i) + "\n";
    (void)fx.files->WriteFile("/w/big1", a);
    (void)fx.files->WriteFile("/w/big2", b);
    // Reading is done; the flag is raised as the search starts.
    std::vector<std::int32_t> ids1, ids2;
    // Neither makeDiffFile nor diffKeyIds is handed the flag here, so both run to their end; myers
    // alone gets it.
    fx.sh->run->interrupted = true;
    diffFile f1 = makeDiffFile("big1", a), f2 = makeDiffFile("big2", b);
    diffKeyIds(f1, f2, {}, ids1, ids2);
    EXPECT_FALSE(myers(ids1, ids2, &fx.sh->run->interrupted));
    // Through the entry an interrupted run writes nothing to descriptor 1.
    auto r = fx.run(utilDiff, {"diff", "big1", "big2"});
    EXPECT_EQ(r.out, "");
    // The status must be neither 0 nor 1, as either would be an answer about the files that a
    // search cut short cannot give.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 1);
}

TEST(DiffUtil, InterruptStopsTheKeysAndTheOutput) {
    // Every line changed: one run of 400,000 printed lines, in both formats.
    std::string a, b;
    for (int i = 0; i < 200000; ++i)
        a += "a" + std::to_string(i) + "\n", b += "b" + std::to_string(i) + "\n";
    diffFile f1 = makeDiffFile("a", a), f2 = makeDiffFile("b", b);
    std::atomic<bool> flag{false};
    std::vector<std::int32_t> ids1, ids2;
    ASSERT_TRUE(diffKeyIds(f1, f2, {}, ids1, ids2, &flag));
    auto ops = myers(ids1, ids2);
    ASSERT_TRUE(ops);
    // A context of -1 selects the normal format, and 3 the unified one with three lines of
    // context.
    for (std::int64_t context : {-1, 3}) {
        auto print = [&](fendral::Writer& w) {
            return context < 0 ? diffNormal(f1, f2, *ops, w, &flag)
                               : diffUnified(f1, f2, *ops, context, w, &flag);
        };
        flag = false;
        bufferWriter whole;
        EXPECT_TRUE(print(whole));
        // Every line of both texts is printed behind a prefix, so the full output must be longer
        // than the two together.
        EXPECT_GT(whole.contents().size(), a.size() + b.size()) << context;
        flag = true;
        bufferWriter cut;
        EXPECT_FALSE(print(cut));
        // Some output may go out before the flag is looked at, so the bound is a tenth of the
        // whole and not zero.
        EXPECT_LT(cut.contents().size(), whole.contents().size() / 10) << context;
    }
    EXPECT_FALSE(diffKeyIds(f1, f2, {}, ids1, ids2, &flag));
    // Cutting a text into lines looks at the flag as well.
    EXPECT_TRUE(makeDiffFile("a", a, &flag).lines.empty());
    // With the flag down the same call finds every line, so the empty result above came from the
    // flag.
    flag = false;
    EXPECT_EQ(makeDiffFile("a", a, &flag).lines.size(), 200000u);
}

} // namespace
} // namespace ombrel
