/*
 * Checks test and [ mainly through tables of calls: runCases builds one fixture and file tree for
 * a table, passes each row to biTest and compares the exit status, the error text and the output.
 * Status 0 is true, 1 is false and 2 is a malformed expression or number. The rows of a table
 * share one shell and one tree, so a row must not depend on changes made by another. The last two
 * tests work without a table, one with a very long word list and one on the helper functions
 * alone.
 */
#include "ombrel/utils/test.hpp"

#include <gtest/gtest.h>

#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

// One call and what it must give. args[0] matters, since "[" demands a closing "]" and the
// messages begin with the name used. An empty err demands an empty error output; it does not mean
// unchecked.
struct testCase {
    std::vector<std::string> args; // with the command name
    int status;
    std::string err = {}; // the message after "sh: 1: "
};

// A tree in /w: f (regular, 0644, "data"), empty (0600, no bytes), x (0755), none (0000),
// su (04755), sg (02755), d (folder), link -> f, dangling -> nowhere, dlink -> d; old and new
// with modification times one hour apart.
void makeTree(utilFixture& fx) {
    auto& fs = *fx.files;
    // The cases reach this file both as "f" and as "/w/f", so they count on the fixture's shell
    // working in /w.
    ASSERT_TRUE(fs.WriteFile("/w/f", "data", 0644));
    ASSERT_TRUE(fs.WriteFile("/w/empty", "", 0600));
    ASSERT_TRUE(fs.WriteFile("/w/x", "#!", 0755));
    ASSERT_TRUE(fs.WriteFile("/w/none", "z", 0));
    // In the four-digit modes the leading 4 is the set-user-ID bit and the leading 2 the
    // set-group-ID bit; -u and -g must tell them apart.
    ASSERT_TRUE(fs.WriteFile("/w/su", "z", 04755));
    ASSERT_TRUE(fs.WriteFile("/w/sg", "z", 02755));
    ASSERT_TRUE(fs.MkdirAll("/w/d", 0700));
    // A relative target is looked up from the folder of the link, so this one leads to /w/f.
    ASSERT_TRUE(fs.Symlink("f", "/w/link"));
    ASSERT_TRUE(fs.Symlink("nowhere", "/w/dangling"));
    ASSERT_TRUE(fs.Symlink("/w/d", "/w/dlink"));
    ASSERT_TRUE(fs.WriteFile("/w/old", "o"));
    ASSERT_TRUE(fs.WriteFile("/w/new", "n"));
    // Both times are set by hand, so -nt and -ot do not hang on the clock or on the order of the
    // writes.
    auto t0 = fendral::Time(std::chrono::seconds(1'700'000'000));
    ASSERT_TRUE(fs.Chtimes("/w/old", t0, t0));
    ASSERT_TRUE(fs.Chtimes("/w/new", t0 + std::chrono::hours(1), t0 + std::chrono::hours(1)));
}

void runCases(const std::vector<testCase>& cases) {
    utilFixture fx;
    makeTree(fx);
    for (const auto& c : cases) {
        auto r = fx.run(biTest, c.args);
        // The quotes make empty words visible in a failure: test with one empty word shows as
        // 'test' ''.
        std::string label;
        for (const auto& a : c.args) label += "'" + a + "' ";
        EXPECT_EQ(r.status, c.status) << label;
        // The table holds only the middle of the message: "[: missing ]" is compared as "sh: 1: [:
        // missing ]" and a newline.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "sh: 1: " + c.err + "\n") << label;
        EXPECT_EQ(r.out, "") << label;
    }
}

// The number of words decides what a word means. Alone, "-n" is a non-empty string and so true,
// while before an empty word it is an operator and gives false. With three words, "-f = x"
// compares the strings "-f" and "x" and looks at no file.
TEST(Test, ArgumentCounts) {
    runCases({
        {{"test"}, 1},
        {{"[", "]"}, 1},
        {{"["}, 2, "[: missing ]"},
        {{"[", "a"}, 2, "[: missing ]"},
        {{"[", "a", "]"}, 0},
        {{"test", "a", "]"}, 2, "test: unexpected operator"}, // test takes no closing ]
        // One word: whether it is empty.
        {{"test", "-n"}, 0},
        {{"test", "-z"}, 0},
        {{"test", "!"}, 0},
        {{"test", "("}, 0},
        {{"test", ""}, 1},
        // Two words.
        {{"test", "!", ""}, 0},
        {{"test", "!", "x"}, 1},
        {{"test", "-n", ""}, 1},
        {{"test", "-z", ""}, 0},
        {{"test", "a", "b"}, 2, "test: unexpected operator"},
        // Three words: a binary operator in the middle wins.
        {{"test", "-f", "=", "x"}, 1},
        {{"test", "!", "=", "!"}, 0},
        {{"test", "!", "-z", "x"}, 0},
        {{"test", "(", "a", ")"}, 0},
        {{"test", "(", "", ")"}, 1},
        // Four words.
        {{"test", "!", "a", "=", "a"}, 1},
        {{"test", "!", "!", "-z", ""}, 0},
        {{"test", "(", "a", "=", "a"}, 2, "test: closing paren expected"},
        {{"test", "(", "-n", "x", ")"}, 0},
    });
}

// "<" and ">" order strings by unsigned byte: "B" (66) comes before "a" (97), and 0xc3 (195) after
// "z" (122). Numbers are decimal even with a leading zero, so 010 equals 10. Both ends of the
// 64-bit range are accepted, and 9223372036854775808, one past the upper end, is an error and does
// not wrap.
TEST(Test, StringsAndNumbers) {
    runCases({
        {{"test", "a", "=", "a"}, 0},
        {{"test", "a", "!=", "a"}, 1},
        {{"test", "a", "==", "a"}, 2, "test: unexpected operator"},
        {{"test", "b", "<", "a"}, 1},
        {{"test", "B", "<", "a"}, 0},
        {{"test", "\xc3\xa9", ">", "z"}, 0}, // bytewise, high bytes after ASCII
        {{"test", "010", "-eq", "10"}, 0},
        {{"test", " 5 ", "-eq", "5"}, 0},
        {{"test", "+5", "-eq", "5"}, 0},
        {{"test", "-5", "-lt", "3"}, 0},
        {{"test", "3", "-le", "3"}, 0},
        {{"test", "4", "-gt", "3"}, 0},
        {{"test", "3", "-ge", "4"}, 1},
        {{"test", "3", "-ne", "4"}, 0},
        {{"test", "-9223372036854775808", "-lt", "9223372036854775807"}, 0},
        {{"test", "0x10", "-eq", "16"}, 2, "test: Illegal number: 0x10"},
        {{"test", "a", "-eq", "1"}, 2, "test: Illegal number: a"},
        {{"test", "1", "-eq", "b"}, 2, "test: Illegal number: b"},
        {{"test", "", "-eq", "0"}, 2, "test: Illegal number: "},
        {{"test", "9223372036854775808", "-gt", "0"},
         2,
         "test: Illegal number: 9223372036854775808"},
        {{"[", "x", "-lt", "1", "]"}, 2, "[: Illegal number: x"},
    });
}

// The first row tells the two precedences apart: as a -o ('' -a '') it is true, while reading from
// left to right, (a -o '') -a '', would make it false. The error rows separate an expression that
// stops too early ("argument expected") from one with words left over ("unexpected operator"). The
// -t rows count on the fixture's streams being no terminals.
TEST(Test, Grammar) {
    runCases({
        {{"test", "a", "-o", "", "-a", ""}, 0}, // -a binds tighter than -o
        {{"test", "", "-a", "a", "-o", "a"}, 0},
        {{"test", "a", "-a", "b", "-a", ""}, 1},
        {{"test", "!", "", "-a", "x"}, 0},
        {{"test", "(", "a", "-o", "", ")", "-a", ""}, 1},
        {{"test", "!", "(", "1", "-eq", "2", ")"}, 0},
        {{"test", "x", "-a", "(", "y", "=", "y", ")", "-a", "z"}, 0},
        // Both operands are evaluated, so an error on the right still counts.
        {{"test", "a", "-o", "x", "-eq", "1"}, 2, "test: Illegal number: x"},
        {{"test", "(", "a", "-a", "b"}, 2, "test: closing paren expected"},
        {{"test", "a", "-a"}, 2, "test: argument expected"},
        {{"test", "a", "-a", "-n"}, 2, "test: argument expected"},
        {{"test", "a", "-a", "b", "-n"}, 2, "test: unexpected operator"},
        {{"test", "a", "-a", "b", "="}, 2, "test: =: argument expected"},
        {{"test", "a", "-a", "b", "c"}, 2, "test: unexpected operator"},
        {{"test", "-t", "1"}, 1},
        {{"test", "-t", "1", "-o", "-t", "0"}, 1},
    });
}

// The empty operand has to count as a missing file, although joined to the working folder it would
// name a folder that exists. -h and -L look at the link itself, the other tests at its target,
// hence "dangling" is true for -L and false for -e.
TEST(Test, FileTests) {
    runCases({
        {{"test", "-e", "f"}, 0},        {{"test", "-e", "/w/f"}, 0},
        {{"test", "-e", "d/../f"}, 0},   {{"test", "-e", "missing"}, 1},
        {{"test", "-d", "missing"}, 1},  {{"test", "-f", ""}, 1},
        {{"test", "-e", ""}, 1},         {{"test", "-f", "f"}, 0},
        {{"test", "-f", "d"}, 1},        {{"test", "-f", "link"}, 0}, // links are followed
        {{"test", "-d", "d"}, 0},        {{"test", "-d", "dlink"}, 0},
        {{"test", "-d", "/"}, 0},        {{"test", "-h", "link"}, 0},
        {{"test", "-L", "dangling"}, 0}, {{"test", "-e", "dangling"}, 1},
        {{"test", "-h", "f"}, 1},        {{"test", "-b", "f"}, 1},
        {{"test", "-c", "f"}, 1},        {{"test", "-p", "f"}, 1},
        {{"test", "-S", "f"}, 1},        {{"test", "-s", "f"}, 0},
        {{"test", "-s", "empty"}, 1},    {{"test", "-r", "f"}, 0},
        {{"test", "-r", "none"}, 1},     {{"test", "-w", "f"}, 0},
        {{"test", "-w", "none"}, 1},     {{"test", "-x", "f"}, 1},
        {{"test", "-x", "x"}, 0},        {{"test", "-x", "d"}, 0},
        {{"test", "-u", "su"}, 0},       {{"test", "-u", "x"}, 1},
        {{"test", "-g", "sg"}, 0},       {{"test", "-g", "su"}, 1},
        {{"test", "!", "-f", "d"}, 0},   {{"[", "-d", "d", "-a", "-f", "f", "]"}, 0},
    });
}

// Newer and older are strict, so a file is not newer than itself. A missing file counts as older
// than an existing one, but two missing files are neither newer, older nor the same.
TEST(Test, FileComparisons) {
    runCases({
        {{"test", "new", "-nt", "old"}, 0},
        {{"test", "old", "-nt", "new"}, 1},
        {{"test", "old", "-ot", "new"}, 0},
        {{"test", "new", "-ot", "old"}, 1},
        {{"test", "new", "-nt", "new"}, 1},
        {{"test", "f", "-nt", "missing"}, 0}, // an existing file is newer than none
        {{"test", "missing", "-nt", "f"}, 1},
        {{"test", "missing", "-ot", "f"}, 0},
        {{"test", "missing", "-ot", "missing"}, 1},
        {{"test", "f", "-ef", "link"}, 0},
        {{"test", "f", "-ef", "/w/./f"}, 0},
        {{"test", "f", "-ef", "x"}, 1},
        {{"test", "missing", "-ef", "missing"}, 1},
        {{"test", "1", "-nt", "2"}, 1}, // operands are files, not numbers
    });
}

TEST(Test, LongRunsOfNot) {
    utilFixture fx;
    std::vector<std::string> args{"test"};
    // A million words, so an evaluator that made a nested call for each "!" would risk using up
    // the stack here.
    args.insert(args.end(), 1'000'000, "!");
    args.push_back("");
    args.push_back("-a");
    args.push_back("x");
    EXPECT_EQ(biTest(*fx.sh, args), 1); // an even run of ! leaves '' false
    // Inserted after the command name, this makes 1'000'001 negations. The odd count turns ''
    // true, and with x also true the status becomes 0.
    args.insert(args.begin() + 1, "!");
    EXPECT_EQ(biTest(*fx.sh, args), 0);
}

// Checks the helpers without a shell. "-ef" has too many letters for a unary operator and "-" has
// none.
TEST(Test, Parts) {
    EXPECT_TRUE(isUnary("-L"));
    EXPECT_TRUE(isUnary("-S"));
    EXPECT_FALSE(isUnary("-k"));
    EXPECT_FALSE(isUnary("-ef"));
    EXPECT_FALSE(isUnary("-"));
    // An expected compares equal to a plain value only when it holds one, so this also checks that
    // no error came back.
    EXPECT_EQ(testNumber("\t-12\n"), -12);
    // White space is accepted around the digits but not between them. The message has no command
    // name yet, which lets test and [ each put their own before it.
    EXPECT_EQ(testNumber("1 2").error().msg, "Illegal number: 1 2");
}

} // namespace
} // namespace ombrel
