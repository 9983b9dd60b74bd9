/*
 * Key selection and number reading are checked by calling them directly, and the whole utility by
 * running utilSort inside a utilFixture. The text given to a fixture's constructor is the
 * command's standard input, so a case that needs other input builds another fixture. Files are
 * written under /w before a run, and the relative names in the arguments resolve there. Shell
 * state such as the umask, noclobber or the interrupt flag is also set before the run that should
 * see it. Each run gives back a status, an output and an error text: status 0 is success, 1
 * disorder found by -c, 2 a refused key or output file, 130 an interrupt. For the large inputs the
 * expected text is built separately with std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/sort.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

// A failed open or read comes back as a marker text instead of stopping the test, so the caller's
// comparison fails and shows which of the two happened. No test may therefore use "<missing>" or
// "<error>" as real file content.
std::string readFile(fendral::MemFiles& files, const std::string& path) {
    auto f = files.OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return "<missing>";
    auto data = fendral::readAllFrom(**f);
    (void)(*f)->Close();
    return data ? *data : "<error>";
}

TEST(SortKey, Fields) {
    // Sets the field numbers alone: startChar stays 1 and endChar 0, so these keys run from the
    // first byte of a field to the end of a field.
    auto fields = [](std::int64_t start, std::int64_t end) {
        sortKey k;
        k.start = start;
        k.end = end;
        return k;
    };
    // With no separator the blanks before a field belong to it: in "a b c" field 2 is " b", and in
    // "  a  b" field 1 is "  a". With a separator, neighbouring ones enclose an empty field, so
    // field 2 of "a::c" is "", and a separator may be several bytes long. A start past the last
    // field or an end before the start selects nothing, while an end past the last field stops at
    // the end of the line.
    struct {
        std::string line;
        sortKey k;
        std::string sep, want;
    } cases[] = {
        {"a b c", fields(2, 0), "", " b c"},
        {"a b c", fields(2, 2), "", " b"},
        {"  a  b", fields(1, 1), "", "  a"},
        {"a b", fields(3, 0), "", ""},
        {"a b  ", fields(3, 0), "", "  "}, // trailing blanks are a last field
        {"a b c", fields(3, 2), "", ""},
        {"a b c", fields(1, 9), "", "a b c"},
        {"", fields(1, 0), "", ""},
        {"a:b:c", fields(2, 2), ":", "b"},
        {"a:b:c", fields(2, 0), ":", "b:c"},
        {"a::c", fields(2, 2), ":", ""},
        {"a::c", fields(3, 3), ":", "c"},
        {"a:b", fields(3, 0), ":", ""},
        {"a<>b<>c", fields(2, 3), "<>", "b<>c"},
        {"a<>b<>c", fields(2, 2), "<>", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sortKeyOf(c.line, c.k, c.sep), c.want)
            << c.line << " " << c.k.start << "," << c.k.end << " sep " << c.sep;
}

// Character positions count from the field's first byte, or from its first non-blank where b
// stands at that end; they run on past the field, and an end before the start is an empty key.
TEST(SortKey, CharacterPositions) {
    // In "ab   cd ef" field 2 is "   cd". Key 2.2,2.3 takes its second and third blanks. With 2.2b
    // the start moves to the "d" while the end stays at the third blank, so the key is empty. With
    // 2.3b the end is counted from the "c" instead and reaches the blank after "cd", giving "  cd
    // ". In "ab:cd:ef" the third character of field 2 is the separator itself, so 2.3,3.1 gives
    // ":e". A comma with nothing after it leaves the end open.
    struct {
        const char* key;
        std::string line, sep, want;
    } cases[] = {
        {"1.4", "ab cd ef", "", "cd ef"},        {"1.2,1.5", "ab cd ef", "", "b cd"},
        {"2.2,2.3", "ab   cd ef", "", "  "},     {"2.2b,2.3", "ab   cd ef", "", ""},
        {"2.2,2.3b", "ab   cd ef", "", "  cd "}, {"2b,2.9b", "ab   cd ef", "", "cd ef"},
        {"2.3,3.1", "ab:cd:ef", ":", ":e"},      {"2.4", "ab:cd:ef", ":", "ef"},
        {"1,1.9", "ab:cd:ef", ":", "ab:cd:ef"},  {"3.5", "a b c", "", ""},
        {"2,2.0", "a bc d", "", " bc"},          {"2,", "a bc d", "", " bc d"},
    };
    for (const auto& c : cases) {
        sortKey k;
        // An empty optional means the key was accepted. The assertion ends the test on a refusal,
        // since k would then not hold the key that the case describes.
        ASSERT_FALSE(parseSortKey(c.key, k)) << c.key;
        EXPECT_EQ(sortKeyOf(c.line, k, c.sep), c.want) << c.key << " on " << c.line;
    }
}

TEST(SortKey, LeadingNumber) {
    EXPECT_EQ(leadingNumber("  12abc"), 12);
    EXPECT_EQ(leadingNumber("-3.5x"), -3.5);
    // A plus sign is not part of a number here, and neither is an exponent, so "1e5" counts as 1.
    // A second point spoils the whole number: "1.2.3" gives 0, not 1.2.
    EXPECT_EQ(leadingNumber("+3"), 0);
    EXPECT_EQ(leadingNumber("1e5"), 1);
    EXPECT_EQ(leadingNumber("1.2.3"), 0);
    EXPECT_EQ(leadingNumber("-"), 0);
    EXPECT_EQ(leadingNumber(""), 0);
    // 400 nines exceed the largest double, about 1.8e308. The result is then infinity with the
    // sign kept, so such a number still orders beyond the finite ones on its side.
    EXPECT_EQ(leadingNumber(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(leadingNumber("-" + std::string(400, '9')), -HUGE_VAL);
}

TEST(Sort, OutputThroughTheRedirectionRules) {
    utilFixture fx;
    ASSERT_TRUE(fx.files->WriteFile("/w/f", "b\na\n"));
    // The output file must take its mode from the shell's umask: 0666 with the bits of 077 removed
    // is the 0600 expected below.
    fx.sh->umask = 077;
    auto r = fx.run(utilSort, {"sort", "-o", "new", "f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(*fx.files, "/w/new"), "a\nb\n");
    auto info = fx.files->Stat("/w/new");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode.perm & 0777, 0600u);

    // The output is also the input here. Noclobber must refuse the existing file before it is
    // truncated, so f still holds its unsorted lines afterwards.
    fx.sh->opts.noclobber = true;
    r = fx.run(utilSort, {"sort", "-o", "f", "f"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: open failed: f: File exists\n");
    EXPECT_EQ(readFile(*fx.files, "/w/f"), "b\na\n");
}

TEST(Sort, InterruptedLeavesNoOutputFile) {
    utilFixture fx;
    std::string big;
    // The long long factor is needed because i * 7919 reaches about 2.37e9, past the range of a
    // 32-bit int. As 7919 and 300007 share no factor, the numbers are distinct and come in
    // scattered order.
    for (int i = 0; i < 300000; ++i) big += std::to_string(i * 7919LL % 300007) + "\n";
    ASSERT_TRUE(fx.files->WriteFile("/w/big", big));
    ASSERT_TRUE(fx.files->WriteFile("/w/old", "kept\n"));
    fx.sh->run->interrupted = true;
    // One target does not exist and the other does. An interrupted sort must neither create the
    // first nor truncate the second.
    for (const char* target : {"new", "old"}) {
        auto r = fx.run(utilSort, {"sort", "-o", target, "big"});
        EXPECT_EQ(r.status, 130) << target;
    }
    EXPECT_FALSE(fx.files->Stat("/w/new"));
    EXPECT_EQ(readFile(*fx.files, "/w/old"), "kept\n");
}

// -o naming an input: every input is read before the file is opened, and the sorted lines, a
// line longer than a write block and blocks' worth of short ones, are all written to it. Read
// from standard input, the same lines come out in the same order.
TEST(Sort, OutputFileNamingAnInputHoldsEveryLine) {
    utilFixture fx;
    std::vector<std::string> want;
    std::string big, other = std::string(100000, 'm') + "\nb\nb\n";
    for (int i = 0; i < 200000; ++i) {
        // 7919 and 200003 share no factor, so these keys are all different, and the two pairs of
        // "b" lines' worth of repetition comes from the other file alone.
        want.push_back("k" + std::to_string(i * 7919LL % 200003));
        big += want.back() + "\n";
    }
    for (const char* l : {"b", "b"}) want.emplace_back(l);
    want.push_back(std::string(100000, 'm'));
    // std::string compares bytes as unsigned values, which is the order that sort without options
    // is expected to give.
    std::sort(want.begin(), want.end());
    std::string sorted, unique;
    for (size_t i = 0; i < want.size(); ++i) {
        sorted += want[i] + "\n";
        // Equal lines are neighbours once want is sorted, so comparing with the previous one is
        // enough to drop repeats.
        if (i == 0 || want[i] != want[i - 1]) unique += want[i] + "\n";
    }
    ASSERT_TRUE(fx.files->WriteFile("/w/big", big));
    ASSERT_TRUE(fx.files->WriteFile("/w/other", other));
    // The first run overwrites big with the merged result, so the second run needs an untouched
    // copy. The file other is still in its original state then, as the first run just reads it.
    ASSERT_TRUE(fx.files->WriteFile("/w/big2", big));
    auto r = fx.run(utilSort, {"sort", "-o", "big", "big", "other"});
    EXPECT_EQ(r.status, 0);
    std::string got = readFile(*fx.files, "/w/big");
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text; the sizes are
    // shown instead.
    EXPECT_TRUE(got == sorted) << "sizes " << got.size() << " " << sorted.size();
    r = fx.run(utilSort, {"sort", "-u", "-o", "other", "big2", "other"});
    EXPECT_EQ(r.status, 0);
    got = readFile(*fx.files, "/w/other");
    EXPECT_TRUE(got == unique) << "sizes " << got.size() << " " << unique.size();
    // The same text from standard input, whose size is not known: its buffer grows as it comes.
    utilFixture piped(big + std::string(100000, 'm') + "\nb\nb");
    // The piped text ends in "b" without a newline, yet that line must come out with one, like the
    // rest.
    r = piped.run(utilSort, {"sort"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == sorted) << "sizes " << r.out.size() << " " << sorted.size();
}

TEST(Sort, CheckNamesTheLineAcrossInputs) {
    utilFixture fx("c\n");
    ASSERT_TRUE(fx.files->WriteFile("/w/a", "a\nb\n"));
    auto r = fx.run(utilSort, {"sort", "-c", "a", "-"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fx.files->WriteFile("/w/b", "a\nc\n"));
    utilFixture fx2("b\n");
    ASSERT_TRUE(fx2.files->WriteFile("/w/b", "a\nc\n"));
    r = fx2.run(utilSort, {"sort", "-c", "b", "-"});
    EXPECT_EQ(r.status, 1);
    // The file b has two lines, so number 3 shows that the count runs on into standard input. The
    // order is also checked across that boundary: "b" is compared with the "c" that ended the
    // file.
    EXPECT_EQ(r.err, "sort: b:3: disorder: b\n");
}

// Key forms and letters, each case's output as GNU sort gives it (LC_ALL=C) on the same input:
// a key's letters order that key alone, the global letters every key without letters of its
// own, and a global -r the whole-line tie-break as well; -n goes before -f.
TEST(Sort, KeysAndLettersTable) {
    const std::map<std::string, std::string> inputs = {
        {"mixed", "b 2 x\na 1 x\nc 10 y\nd 3 w\nA 5 x\n"},
        {"blanks", "ab   cd ef\nab  xd ee\nzz ca ea\nab cb  e\n  b ca e\n"},
        {"colons", "a:10:Xb\nb:9:xa\nc:-2:xc\nd::xb\ne:9:Xa\n"},
        {"nums", "10\n9\n-2\n"},
        {"case", "b 1\nB 2\na 10\nA 9\n a 3\n"},
        {"dups", "1 a\n01 A\n1.0 b\nx c\n-0 d\n"},
    };
    // A key with letters of its own ignores the global ones: "-k2,3n -r" still sorts upwards by
    // number, and -r is left to order ties. In "-r -k3,3 -k2,2n" the first key is reversed (y, x,
    // w), while the x lines go up as 1, 2, 5. Ties are settled by the bytes of the whole line,
    // unfolded even under -f, so "A 9" precedes "a 10".
    struct {
        std::string input;
        argList args;
        // With -u the first input line of each equal group stays. In "dups" under -n, "x c" and
        // "-0 d" both count as 0 and the other three as 1, which leaves "x c" and "1 a". Reversing
        // does not change which line is kept: -ru on field 3 still keeps "b 2 x".
        std::string want;
    } cases[] = {
        // clang-format off
        {"nums", {"-n", "-f"}, "-2\n9\n10\n"},
        {"nums", {"-f", "-n"}, "-2\n9\n10\n"},
        {"nums", {"-k1,1nf"}, "-2\n9\n10\n"},
        {"dups", {"-n", "-f", "-u"}, "x c\n1 a\n"},
        {"dups", {"-k1,1fn", "-u"}, "x c\n1 a\n"},
        {"mixed", {"-k3,3", "-k2,2n"}, "d 3 w\na 1 x\nb 2 x\nA 5 x\nc 10 y\n"},
        {"mixed", {"-k2,3n", "-r"}, "a 1 x\nb 2 x\nd 3 w\nA 5 x\nc 10 y\n"},
        {"mixed", {"-k3r"}, "c 10 y\nA 5 x\na 1 x\nb 2 x\nd 3 w\n"},
        {"mixed", {"-k3,3r", "-k1,1"}, "c 10 y\nA 5 x\na 1 x\nb 2 x\nd 3 w\n"},
        {"mixed", {"-r", "-k3,3", "-k2,2n"}, "c 10 y\na 1 x\nb 2 x\nA 5 x\nd 3 w\n"},
        {"mixed", {"-k3,3", "-k1,1f"}, "d 3 w\nA 5 x\na 1 x\nb 2 x\nc 10 y\n"},
        {"mixed", {"-f", "-k3,3", "-k1,1"}, "d 3 w\nA 5 x\na 1 x\nb 2 x\nc 10 y\n"},
        {"mixed", {"-f", "-k3,3b", "-k1,1"}, "d 3 w\nA 5 x\na 1 x\nb 2 x\nc 10 y\n"},
        {"mixed", {"-n", "-k3,3", "-k2,2"}, "a 1 x\nb 2 x\nd 3 w\nA 5 x\nc 10 y\n"},
        {"mixed", {"-k2n", "-r"}, "a 1 x\nb 2 x\nd 3 w\nA 5 x\nc 10 y\n"},
        {"mixed", {"-r", "-k2,2nr"}, "c 10 y\nA 5 x\nd 3 w\nb 2 x\na 1 x\n"},
        {"case", {"-f", "-k1,1"}, " a 3\nA 9\na 10\nB 2\nb 1\n"},
        {"case", {"-k1,1f", "-k2,2nr"}, " a 3\na 10\nA 9\nB 2\nb 1\n"},
        {"case", {"-b", "-f", "-k1,1"}, " a 3\nA 9\na 10\nB 2\nb 1\n"},
        {"case", {"-k1b,1f"}, " a 3\nA 9\na 10\nB 2\nb 1\n"},
        {"blanks", {"-k1.2"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"blanks", {"-k2.2,2.3"}, "ab   cd ef\nab  xd ee\n  b ca e\nzz ca ea\nab cb  e\n"},
        {"blanks", {"-k2.2b,2.3"}, "ab   cd ef\nab  xd ee\n  b ca e\nzz ca ea\nab cb  e\n"},
        {"blanks", {"-k2.2,2.3b"}, "ab   cd ef\nab  xd ee\n  b ca e\nzz ca ea\nab cb  e\n"},
        {"blanks", {"-b", "-k2.2,2.3"}, "  b ca e\nzz ca ea\nab cb  e\nab   cd ef\nab  xd ee\n"},
        {"blanks", {"-k1,1.9"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"blanks", {"-k2,2.1"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"blanks", {"-k2b,2.1b"}, "  b ca e\nab   cd ef\nab cb  e\nzz ca ea\nab  xd ee\n"},
        {"blanks", {"-k1.3,1.3", "-k3"}, "ab cb  e\nzz ca ea\nab  xd ee\nab   cd ef\n  b ca e\n"},
        {"blanks", {"-k2.9"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"blanks", {"-k2.2,1.1"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"blanks", {"-k3.1b,3.1"}, "  b ca e\nab   cd ef\nab  xd ee\nab cb  e\nzz ca ea\n"},
        {"colons", {"-t:", "-k3.2"}, "b:9:xa\ne:9:Xa\na:10:Xb\nd::xb\nc:-2:xc\n"},
        {"colons", {"-t:", "-k3.2,3.2", "-k1,1r"}, "e:9:Xa\nb:9:xa\nd::xb\na:10:Xb\nc:-2:xc\n"},
        {"colons", {"-t:", "-k2,2n"}, "c:-2:xc\nd::xb\nb:9:xa\ne:9:Xa\na:10:Xb\n"},
        {"colons", {"-t:", "-k2,2nr", "-k3,3f"}, "a:10:Xb\nb:9:xa\ne:9:Xa\nd::xb\nc:-2:xc\n"},
        {"colons", {"-t:", "-k2.1,3.1"}, "c:-2:xc\na:10:Xb\ne:9:Xa\nb:9:xa\nd::xb\n"},
        {"colons", {"-t:", "-k1.3"}, "c:-2:xc\na:10:Xb\ne:9:Xa\nb:9:xa\nd::xb\n"},
        {"case", {"-u", "-k1,1f"}, " a 3\na 10\nb 1\n"},
        {"colons", {"-u", "-t:", "-k2,2n"}, "c:-2:xc\nd::xb\nb:9:xa\na:10:Xb\n"},
        {"mixed", {"-u", "-k3,3"}, "d 3 w\nb 2 x\nc 10 y\n"},
        {"mixed", {"-ru", "-k3,3"}, "c 10 y\nb 2 x\nd 3 w\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        utilFixture fx(inputs.at(c.input));
        argList args{"sort"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = fx.run(utilSort, args);
        std::string shown = c.input;
        for (const auto& a : c.args) shown += " " + a;
        EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
        EXPECT_EQ(r.out, c.want) << shown;
    }
}

// The check by the same order; with -u two lines of equal keys are disorder.
TEST(Sort, CheckByKeysAndLetters) {
    // Under -n an empty line counts as 0, so it may follow -9, but by bytes it belongs before it.
    // Field 2 of "b 10" is larger as a number than that of "a 2" and smaller as text. In the last
    // case the keys are equal and the global -r reverses the tie-break, so "b 1" should have come
    // first.
    struct {
        std::string input;
        argList args;
        int status;
        std::string err;
    } cases[] = {
        // clang-format off
        {"-9 x\n\n", {"-n", "-f", "-c"}, 0, ""},
        {"-9 x\n\n", {"-f", "-c"}, 1, "sort: -:2: disorder: \n"},
        {"a 2\nb 10\n", {"-c", "-k2,2n"}, 0, ""},
        {"a 2\nb 10\n", {"-c", "-k2,2"}, 1, "sort: -:2: disorder: b 10\n"},
        {"a 2\nA 2\n", {"-cu", "-k1,1f"}, 1, "sort: -:2: disorder: A 2\n"},
        {"b 1\na 2\n", {"-c", "-r", "-k2,2n"}, 0, ""},
        {"a 1\nb 1\n", {"-c", "-r", "-k2,2n"}, 1, "sort: -:2: disorder: b 1\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        utilFixture fx(c.input);
        argList args{"sort"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = fx.run(utilSort, args);
        EXPECT_EQ(r.status, c.status) << args[1] << " " << c.input;
        EXPECT_EQ(r.err, c.err) << args[1] << " " << c.input;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Sort, KeyErrors) {
    // The quoted text is what remains where a count was expected, or the whole key when its form
    // is wrong. Letters close a position, so the point in "1b.2" is stray. A zero character is
    // refused at the start, though "2,2.0" is accepted at the end.
    struct {
        const char* key;
        std::string err;
    } cases[] = {
        {"0", "invalid number at field start: invalid count at start of '0'"},
        {"x", "invalid number at field start: invalid count at start of 'x'"},
        {"1.0", "character offset is zero: invalid key '1.0'"},
        {"1.x", "invalid number after '.': invalid count at start of 'x'"},
        {"1,x", "invalid number after ',': invalid count at start of 'x'"},
        {"1,2.", "invalid number after '.': invalid count at start of ''"},
        {"1b.2", "stray character in key: invalid key '1b.2'"},
        {"1,2bx", "stray character in key: invalid key '1,2bx'"},
        {"1.2.3", "stray character in key: invalid key '1.2.3'"},
    };
    for (const auto& c : cases) {
        utilFixture fx("a\n");
        auto r = fx.run(utilSort, {"sort", "-k", c.key});
        EXPECT_EQ(r.status, 2) << c.key;
        EXPECT_EQ(r.err, "sort: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Counts too large for 64 bits are as large as any line.
    utilFixture fx("b\na\n");
    // Both counts exceed the 64-bit maximum of about 9.2e18. The key starts past the end of each
    // line and is empty, so the whole-line comparison gives the order.
    auto r = fx.run(utilSort, {"sort", "-k1.99999999999999999999,99999999999999999999"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\nb\n");
}

// Inputs larger than the pieces they are read and cut into on several threads: empty lines at and
// around the cuts, an input without a last newline, an empty one and one of just a newline.
TEST(Sort, LargeInputsCutIntoPiecesKeepEveryLine) {
    utilFixture fx;
    std::string big;
    std::vector<std::string> want;
    std::uint32_t x = 12345;
    for (int i = 0; i < 900000; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined, so each run of the test
        // sorts the same lines.
        x = x * 1103515245 + 12345;
        // About a fifth of the lines are empty. The rest share 100000 possible values, so there
        // are many repeats for the -u run to drop.
        std::string line = (x >> 16) % 5 == 0 ? "" : "k" + std::to_string((x >> 8) % 100000);
        big += line + "\n";
        want.push_back(line);
    }
    big += "\n"; // an empty last line
    want.push_back("");
    ASSERT_GT(big.size(), size_t(4) << 20); // read on several threads, cut into pieces
    ASSERT_TRUE(fx.files->WriteFile("/w/big", big));
    ASSERT_TRUE(fx.files->WriteFile("/w/open", "zz\nyy"));
    ASSERT_TRUE(fx.files->WriteFile("/w/empty", ""));
    ASSERT_TRUE(fx.files->WriteFile("/w/nl", "\n"));
    // These come from the small files: two lines from open, none from empty, and one empty line
    // from nl. The unfinished "yy" must stay a line of its own and not join the input that
    // follows.
    for (const char* l : {"zz", "yy", ""}) want.push_back(l);
    std::sort(want.begin(), want.end());
    std::string joined;
    for (const auto& l : want) joined += l + "\n";
    auto r = fx.run(utilSort, {"sort", "big", "open", "empty", "nl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == joined) << "sizes " << r.out.size() << " " << joined.size();
    std::string unique;
    for (size_t i = 0; i < want.size(); ++i)
        if (i == 0 || want[i] != want[i - 1]) unique += want[i] + "\n";
    // The inputs come in another order than before, which must not matter, because lines that are
    // equal here are identical.
    r = fx.run(utilSort, {"sort", "-u", "nl", "big", "empty", "open"});
    EXPECT_TRUE(r.out == unique) << "sizes " << r.out.size() << " " << unique.size();
    // A sorted input checks out; the first line out of order is named by its number.
    ASSERT_TRUE(fx.files->WriteFile("/w/sorted", joined + "a\n"));
    r = fx.run(utilSort, {"sort", "-c", "sorted"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sort: sorted:" + std::to_string(want.size() + 1) + ": disorder: a\n");
}

} // namespace
} // namespace ombrel
