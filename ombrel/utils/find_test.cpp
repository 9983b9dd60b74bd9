/*
 * Runs find, rm, cp and ls against a fixture's file tree and checks what they do when a file
 * operation fails or the shell is interrupted. Each test builds its own tree, makes one operation
 * fail on one path with FailOn or sets the interrupted flag, then compares output, messages,
 * status and sometimes the files left behind.
 */
#include <gtest/gtest.h>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

using fendral::Errc;
using fendral::Error;

// "./b" is printed before its listing fails, and the walk still goes on to "./c". Both ways of
// listing must give the same result; a 1-byte file is one 512-byte unit, which is below 9.
TEST(Find, UnreadableFolderIsPrintedReportedAndPassed) {
    utilFixture fx;
    (void)fx.files->WriteFile("/w/a/x", "1");
    (void)fx.files->WriteFile("/w/b/y", "2");
    (void)fx.files->WriteFile("/w/c", "3");
    fx.files->FailOn("readdir", "/w/b", Error(Errc::permission, "permission denied"));
    // Names and types suffice for the first expression; -size needs each entry's information.
    for (auto expr : {std::vector<std::string>{}, std::vector<std::string>{"-size", "-9"}}) {
        std::vector<std::string> args{"find", "."};
        args.insert(args.end(), expr.begin(), expr.end());
        auto r = fx.run(utilFind, args);
        EXPECT_EQ(r.out, ".\n./a\n./a/x\n./b\n./c\n");
        EXPECT_EQ(r.err, "find: './b': Permission denied\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Find, InterruptStopsTheWalkAndTheBatch) {
    utilFixture fx;
    (void)fx.files->WriteFile("/w/a/x", "1");
    // Set before the run, so the walk stops at "." and echo is not run for any path.
    fx.sh->run->interrupted = true;
    auto r = fx.run(utilFind, {"find", ".", "-exec", "echo", "{}", "+"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

TEST(FileTrees, RemoveStopsAtTheFirstFailure) {
    utilFixture fx;
    (void)fx.files->WriteFile("/w/t/a", "1");
    (void)fx.files->WriteFile("/w/t/b", "2");
    (void)fx.files->WriteFile("/w/t/c", "3");
    fx.files->FailOn("remove", "/w/t/b", Error(Errc::permission, "permission denied"));
    auto r = fx.run(utilRm, {"rm", "-r", "t"});
    EXPECT_EQ(r.err, "rm: cannot remove 't': Permission denied\n");
    EXPECT_EQ(r.status, 1);
    // Entries go in name order: a is already removed when b fails, and c is not tried.
    EXPECT_FALSE(fx.files->Lstat("/w/t/a"));
    EXPECT_TRUE(fx.files->Lstat("/w/t/b"));
    EXPECT_TRUE(fx.files->Lstat("/w/t/c"));
}

TEST(FileTrees, CopyReportsAWriteFailureAndInterruptsStopCopyAndRemove) {
    utilFixture fx;
    (void)fx.files->WriteFile("/w/s/a", "data");
    fx.files->FailOn("write", "/w/d/a", Error(Errc::other, "no space left on device"));
    auto r = fx.run(utilCp, {"cp", "-R", "s", "d"});
    // The message names the operand "d", although the write that failed was to "d/a".
    EXPECT_EQ(r.err, "cp: cannot create regular file 'd': No space left on device\n");
    EXPECT_EQ(r.status, 1);

    // The flag stays set for both the copy and the removal below.
    fx.sh->run->interrupted = true;
    r = fx.run(utilCp, {"cp", "-R", "s", "e"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fx.files->Lstat("/w/e"));
    r = fx.run(utilRm, {"rm", "-r", "s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fx.files->Lstat("/w/s/a"));
}

TEST(FileTrees, LsReportsAnUnreadableFolderAfterItsHeader) {
    utilFixture fx;
    (void)fx.files->WriteFile("/w/d/x", "1");
    (void)fx.files->MkdirAll("/w/e");
    fx.files->FailOn("readdir", "/w/d", Error(Errc::permission, "permission denied"));
    auto r = fx.run(utilLs, {"ls", "d", "e"});
    // The header of "d" is printed although its listing fails, and "e" still follows.
    EXPECT_EQ(r.out, "d:\n\ne:\n");
    EXPECT_EQ(r.err, "ls: cannot open directory 'd': Permission denied\n");
    EXPECT_EQ(r.status, 2);
}

} // namespace
} // namespace ombrel
