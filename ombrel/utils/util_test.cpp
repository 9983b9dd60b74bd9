/*
 * Checks the shared helpers of the utilities: error lines, error texts, option parsing, input
 * opening and the buffered standard output. Most tests walk a table and build a fresh utilFixture
 * for each parse, so messages from one case cannot reach the next. Parse results are flattened
 * into one string, and a failed parse is compared through what it wrote to descriptor 2.
 */
#include "ombrel/utils/util.hpp"

#include <gtest/gtest.h>

#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

using fendral::Errc;
using fendral::Error;

TEST(UtilError, OneLineOnDescriptor2) {
    utilFixture fx;
    utilError(*fx.sh, "cat", "%s: %s", "x", "No such file or directory");
    utilError(*fx.sh, "ls", "invalid option -- '%c'", 'z');
    EXPECT_EQ(fx.err->take(), "cat: x: No such file or directory\nls: invalid option -- 'z'\n");
    // Descriptor 2 is first missing altogether, then present without reader or writer. In both
    // states the message must vanish and leave the earlier buffer empty.
    fx.sh->fds.erase(2);
    utilError(*fx.sh, "cat", "lost");
    fx.sh->fds[2] = std::make_shared<const fdesc>(fdesc{nullptr, nullptr, {}});
    utilError(*fx.sh, "cat", "lost too");
    EXPECT_EQ(fx.err->take(), "");
}

TEST(ErrText, Kinds) {
    // Wraps the cause the way a failed open would, so the cases show that the operation and path
    // do not reach the text.
    auto path = [](Errc kind, std::string cause) {
        return fendral::PathError("open", "/w/x", Error(kind, std::move(cause)));
    };
    // Known kinds have a fixed wording whatever the cause says, so "access denied" becomes
    // "Permission denied". For other kinds the innermost cause counts: "wrapped" around a stat
    // error "x" gives "X". A first character that is a digit or not ASCII stays as it is, and an
    // empty text stays empty.
    struct {
        Error e;
        std::string want;
    } cases[] = {
        {path(Errc::notExist, "no such file or directory"), "No such file or directory"},
        {path(Errc::exist, "file exists"), "File exists"},
        {path(Errc::permission, "access denied"), "Permission denied"},
        {fendral::notDirError(), "Not a directory"},
        {fendral::isDirError(), "Is a directory"},
        {fendral::LinkError("rename", "/a", "/b", fendral::notEmptyError()), "Directory not empty"},
        // Another cause: its own text without the operation and paths, first letter upper-cased.
        {path(Errc::other, "input/output error"), "Input/output error"},
        {fendral::LinkError("rename", "/a", "/b", Error(Errc::other, "cross-device link")),
         "Cross-device link"},
        {Error(Errc::other, "wrapped", fendral::PathError("stat", "/p", Error(Errc::other, "x"))),
         "X"},
        {Error(Errc::other, "3 bad"), "3 bad"},
        {Error(Errc::other, "\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9"},
        {Error(Errc::other, ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(errText(c.e), c.want) << c.e.text();
}

// Writes options as letter=value; in the order given, then a bar, then the operands. A flag has an
// empty value, so -n and the operand f read "n=;|f;".
std::string optsText(const optResult& r) {
    std::string s;
    for (const auto& o : r.opts) s += std::string(1, o.c) + "=" + o.v + ";";
    s += "|";
    for (const auto& op : r.operands) s += op + ";";
    return s;
}

TEST(ParseOptions, GetoptTable) {
    // In a cluster the first letter that takes a value takes the rest of the word: -sd: is s, then
    // d with ":". If nothing is left it takes the next word, even one that looks like an option,
    // so -d -f 2 gives d the value "-f". Without the anywhere mode the first operand ends the
    // options; "-" and the empty word are operands too.
    struct {
        std::vector<std::string> args;
        std::string spec;
        std::string want; // options and operands, or the messages when the parse fails
    } cases[] = {
        {{"-b1-3", "f"}, "b:c:d:f:ns", "b=1-3;|f;"},
        {{"-b", "1-3", "f"}, "b:c:d:f:ns", "b=1-3;|f;"},
        {{"-sd:", "-f1"}, "b:c:d:f:ns", "s=;d=:;f=1;|"},
        {{"-d", "-f", "2"}, "b:c:d:f:ns", "d=-f;|2;"},
        {{"-d", "--"}, "d:", "d=--;|"},
        {{"-f1", "a", "-d,"}, "d:f:", "f=1;|a;-d,;"},
        {{"-f1", "--", "-x"}, "f:", "f=1;|-x;"},
        {{"-f1", "-"}, "f:", "f=1;|-;"},
        {{"", "-n"}, "n", "|;-n;"},
        {{"-nn", "-n"}, "n", "n=;n=;n=;|"},
        {{}, "n", "|"},
        {{"-f"},
         "b:c:d:f:ns",
         "cut: option requires an argument -- 'f'\nTry 'cut --help' for more information.\n"},
        {{"--help"},
         "b:c:d:f:ns",
         "cut: invalid option -- '-'\nTry 'cut --help' for more information.\n"},
        {{"-n:"}, "n:", "n=:;|"}, // the rest of the word is the argument, whatever it holds
        {{"-:"}, "n:", "cut: invalid option -- ':'\nTry 'cut --help' for more information.\n"},
        {{"-x\xe9"}, "n", "cut: invalid option -- 'x'\nTry 'cut --help' for more information.\n"},
        {{"-\xe9"},
         "n",
         "cut: invalid option -- '\xc3\xa9'\nTry 'cut --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        utilFixture fx;
        auto r = parseOptions(*fx.sh, "cut", c.args, c.spec, optMode::tryLine);
        std::string got = r.ok ? optsText(r) : fx.err->take();
        // A failed parse must hand back nothing, so that no caller can act on the options read
        // before the bad one.
        if (!r.ok) {
            EXPECT_TRUE(r.opts.empty() && r.operands.empty());
        }
        // One case has no words at all, so its first word cannot be used as the label.
        EXPECT_EQ(got, c.want) << (c.args.empty() ? "" : c.args[0]);
        if (r.ok) {
            EXPECT_EQ(fx.err->take(), "");
        }
    }
}

TEST(ParseOptions, OptionQueries) {
    utilFixture fx;
    // d is given twice on purpose, with the flag s between, to tell the first value from the last.
    auto r = parseOptions(*fx.sh, "cut", std::vector<std::string>{"-d,", "-s", "-d:"}, "d:s");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.has('s'));
    EXPECT_FALSE(r.has('x'));
    ASSERT_NE(r.value('d'), nullptr);
    EXPECT_EQ(*r.value('d'), ":"); // the last one counts
    EXPECT_EQ(r.value('x'), nullptr);
}

// The modes of the utilities that scan their own way: options after operands (sort, grep,
// mkdir, head), "-NUM" counts (head, tail), negative numbers as operands (seq), unknown words as
// operands (umask), one option a word (seq, mkdir), and errors without the Try line.
TEST(ParseOptions, Modes) {
    using namespace optMode;
    // With numbers, -5 is stored under the letter '#' with the value 5, while -5x is refused at
    // its first character. With numberOperands, -1 is an operand and so ends the options, leaving
    // the second -w an operand as well. With unknownOperands a word is kept whole: -Sx becomes an
    // operand although S is known.
    struct {
        std::vector<std::string> args;
        std::string spec;
        unsigned mode;
        std::string want;
    } cases[] = {
        // clang-format off
        {{"b", "-r", "a", "-k2", "--", "-n"}, "rk:", anywhere, "r=;k=2;|b;a;-n;"},
        {{"-", "-r"}, "r", anywhere, "r=;|-;"},
        {{"b", "-r"}, "r", 0, "|b;-r;"},
        {{"x", "-k"}, "k:", anywhere, "sort: option requires an argument -- 'k'\n"},
        {{"x", "-z"}, "k:", anywhere, "sort: invalid option -- 'z'\n"},
        {{"-5", "f", "-n3"}, "n:c:", anywhere | numbers, "#=5;n=3;|f;"},
        {{"-5x"}, "n:c:", numbers, "sort: invalid option -- '5'\n"},
        {{"-w", "-1", "-w"}, "ws:", numberOperands, "w=;|-1;-w;"},
        {{"-.5", "1"}, "w", numberOperands, "|-.5;1;"},
        {{"-S", "-x"}, "S", unknownOperands, "S=;|-x;"},
        {{"-Sx"}, "S", unknownOperands, "|-Sx;"},
        // One option a word (seq): values may still be attached, letters not clustered.
        {{"-s,", "-w", "-f", "%g", "3"}, "ws:f:", oneEach, "s=,;w=;f=%g;|3;"},
        {{"-ws", "3"}, "ws:", oneEach, "sort: invalid option -- 'w'\n"},
        {{"-f"}, "f:", oneEach, "sort: option requires an argument -- 'f'\n"},
        // And values apart (mkdir): an attached or missing value is an unknown option.
        {{"d", "-m", "700", "-p"}, "pm:", anywhere | oneEach | valueApart, "m=700;p=;|d;"},
        {{"-pm", "7", "d"}, "pm:", anywhere | oneEach | valueApart, "sort: invalid option -- 'p'\n"},
        {{"-m700", "d"}, "pm:", anywhere | oneEach | valueApart, "sort: invalid option -- 'm'\n"},
        {{"d", "-m"}, "pm:", anywhere | oneEach | valueApart, "sort: invalid option -- 'm'\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        utilFixture fx;
        auto r = parseOptions(*fx.sh, "sort", c.args, c.spec, c.mode);
        // Messages end after one line here because no case sets tryLine.
        EXPECT_EQ(r.ok ? optsText(r) : fx.err->take(), c.want) << c.args[0] << " " << c.mode;
        if (r.ok) {
            EXPECT_EQ(fx.err->take(), "");
        }
    }
}

TEST(ParseOptions, FlagsTable) {
    // These flags take no values, so the letters alone describe the options; repeats are kept, as
    // in -Rl -l giving "Rll".
    struct {
        std::vector<std::string> words;
        std::string want; // the letters, "|", the operands; or the message
    } cases[] = {
        {{"-lR", "a"}, "lR|a;"},
        {{"-Rl", "-l", "a", "-l"}, "Rll|a;-l;"},
        {{"--", "-x"}, "|-x;"},
        {{"-", "-l"}, "|-;-l;"},
        {{"", "-l"}, "|;-l;"},
        {{}, "|"},
        {{"-lz"}, "ls: invalid option -- 'z'\n"},
        {{"--force"}, "ls: invalid option -- '-'\n"},
    };
    for (const auto& c : cases) {
        utilFixture fx;
        // The mode is left out, which stops at the first operand and adds no Try line to a
        // message.
        auto r = parseOptions(*fx.sh, "ls", c.words, "aAdlFrRtS1");
        std::string got;
        if (r.ok) {
            for (const auto& o : r.opts) got.push_back(o.c);
            got += "|";
            for (const auto& op : r.operands) got += op + ";";
        } else {
            got = fx.err->take();
        }
        EXPECT_EQ(got, c.want) << (c.words.empty() ? "" : c.words[0]);
    }
}

TEST(OpenInput, OperandsAndFolders) {
    // "in" is the text of standard input; f and d below are resolved against /w, the fixture's
    // folder.
    utilFixture fx("in");
    ASSERT_TRUE(fx.files->WriteFile("/w/f", "file"));
    ASSERT_TRUE(fx.files->MkdirAll("/w/d"));

    auto in = openInput(*fx.sh, "f");
    ASSERT_TRUE(in);
    EXPECT_EQ(fendral::readAllFrom(*in->r), "file");
    EXPECT_TRUE(in->close());

    auto dash = openInput(*fx.sh, "-");
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->file, nullptr);
    EXPECT_TRUE(dash->close()); // closes nothing: descriptor 0 stays usable
    // The text is still there to read because neither opening "-" nor closing it consumed or
    // closed the shared reader.
    EXPECT_EQ(fendral::readAllFrom(*fx.sh->stdin_()), "in");

    auto dir = openInput(*fx.sh, "d");
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().is(Errc::isDir));
    // The root is checked on its own, as it is a folder with no name below another one.
    auto root = openInput(*fx.sh, "/");
    ASSERT_FALSE(root);
    EXPECT_EQ(errText(root.error()), "Is a directory");

    auto missing = openInput(*fx.sh, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(errText(missing.error()), "No such file or directory");

    // A failing status query does not stop the open.
    fx.files->FailOn("stat", "/w/f", Error(Errc::other, "flaky"));
    // Without a status the folder check and the size hint are skipped, and the open alone decides.
    EXPECT_TRUE(openInput(*fx.sh, "f"));
}

TEST(StdoutBuffer, WritesDescriptor1InBlocks) {
    utilFixture fx;
    {
        stdoutBuffer out(*fx.sh);
        // This makes 1,000,000 bytes. Blocks of 65,536 bytes fit in 15 times, 983,040 bytes, which
        // leaves 16,960 waiting.
        for (int i = 0; i < 100000; ++i) out.write("0123456789");
        // Whole blocks have gone out; the last part waits for the end of the scope.
        EXPECT_GE(fx.out->contents().size(), fendral::BufWriter::blockSize);
        EXPECT_LT(fx.out->contents().size(), 1000000u);
    }
    // Leaving the scope wrote the remainder, with no explicit flush.
    EXPECT_EQ(fx.out->take().size(), 1000000u);
    // With descriptor 1 gone the buffer still accepts a small write; the failure shows only at the
    // flush, and error() keeps its cause.
    fx.sh->fds.erase(1);
    stdoutBuffer closed(*fx.sh);
    closed.write("x");
    EXPECT_FALSE(closed.flush());
    EXPECT_EQ(closed.error()->text(), errBadFd().text());
}

} // namespace
} // namespace ombrel
