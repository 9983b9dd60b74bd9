/*
 * Checks head and tail at three levels: the cut of a string held in memory, the parsing of
 * arguments, and whole runs of the utilities. headTailCut is first held to literal results and
 * then supplies the expected output for tail on real files. The runs also count the bytes read,
 * since output alone would not show that a whole file or far too much of a stream was consumed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/headtail.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(HeadTailCut, Table) {
    struct {
        std::string data;
        std::int64_t n;
        bool bytes, fromStart, head;
        std::string want;
    } cases[] = {
        {"1\n2\n3\n", 2, false, false, true, "1\n2\n"},
        {"1\n2\n3", 5, false, false, true, "1\n2\n3"},
        {"1\n2\n3\n", 0, false, false, true, ""},
        {"1\n2\n3\n", 2, false, false, false, "2\n3\n"},
        {"1\n2\n3", 1, false, false, false, "3"},
        {"1\n2\n3", 3, false, false, false, "1\n2\n3"},
        {"1\n2\n3", 9, false, false, false, "1\n2\n3"},
        {"1\n2\n3\n", 0, false, false, false, ""},
        {"\n\n", 1, false, false, false, "\n"},
        {"1\n2\n3\n", 2, false, true, false, "2\n3\n"},
        {"1\n2\n3\n", 0, false, true, false, "1\n2\n3\n"},
        {"1\n2\n3\n", 3, false, true, false, "3\n"},
        {"1\n2\n3\n", 4, false, true, false, ""},
        {"1\n2\n3", 4, false, true, false, ""},
        {"abcdef", 4, true, false, true, "abcd"},
        {"abc", 9, true, false, true, "abc"},
        {"abcdef", 2, true, false, false, "ef"},
        {"abcdef", 9, true, false, false, "abcdef"},
        {"abcdef", 2, true, true, false, "bcdef"},
        {"abcdef", 1, true, true, false, "abcdef"},
        {"abcdef", 7, true, true, false, ""},
        {"abc", INT64_MAX, true, true, false, ""},
        {"a\nb", INT64_MAX, false, false, false, "a\nb"},
        {"", 3, false, false, false, ""},
    };
    // A final line feed ends the last line rather than opening an empty one: the last line of
    // "\n\n" is a single "\n", and 4 lines from the start of "1\n2\n3\n" leave nothing.
    for (const auto& c : cases)
        EXPECT_EQ(headTailCut(c.data, c.n, c.bytes, c.fromStart, c.head), c.want)
            << c.data << " n=" << c.n << " bytes=" << c.bytes << " from=" << c.fromStart
            << " head=" << c.head;
}

TEST(HeadTailArgs, Forms) {
    utilFixture fx;
    auto parse = [&](std::vector<std::string> words) {
        return parseHeadTail(*fx.sh, "tail", words);
    };
    auto a = parse({"-n", "+3", "f"});
    EXPECT_TRUE(a.ok && a.n == 3 && a.fromStart && !a.bytes);
    EXPECT_EQ(a.operands, std::vector<std::string>{"f"});
    a = parse({"-c5", "-2"}); // the digits form keeps the byte mode
    EXPECT_TRUE(a.ok && a.n == 2 && a.bytes);
    a = parse({"-99999999999999999999"}); // beyond 64 bits: the largest value
    EXPECT_TRUE(a.ok && a.n == INT64_MAX);
    // All leading signs are stripped from the value, but only the first decides fromStart, so -+-4
    // counts 4 from the end. After -- the second -n is an operand.
    a = parse({"f", "-n", "-+-4", "--", "-n"});
    EXPECT_TRUE(a.ok && a.n == 4 && !a.fromStart);
    EXPECT_EQ(a.operands, (std::vector<std::string>{"f", "-n"}));
    a = parse({"+5", "-"});
    EXPECT_EQ(a.operands, (std::vector<std::string>{"+5", "-"}));
    EXPECT_EQ(fx.err->take(), "");
    // An oversized value is an error with -n, whereas the bare digits form above clamps it.
    EXPECT_FALSE(parse({"-n", "99999999999999999999"}).ok);
    EXPECT_EQ(fx.err->take(), "tail: invalid number of lines: '99999999999999999999'\n");
    EXPECT_FALSE(parse({"-c", "+"}).ok);
    EXPECT_EQ(fx.err->take(), "tail: invalid number of bytes: '+'\n");
}

TEST(Tail, ReadsOnlyTheEndOfARegularFile) {
    utilFixture fx;
    std::string big;
    // Lines grow with their number, up to 12 bytes here, so a block boundary can fall anywhere
    // within a line.
    for (int i = 0; big.size() < 2'000'000; ++i) big += "line " + std::to_string(i) + "\n";
    const std::string unended = big + "last";
    (void)fx.files->WriteFile("/w/big", big);
    (void)fx.files->WriteFile("/w/unended", unended);
    (void)fx.files->WriteFile("/w/small", "a\nb");
    struct {
        std::string file;
        std::vector<std::string> args;
        // Ten lines fit in the last 65536-byte block, which is printed from memory and not read
        // again. The last 100000 lines take about 1.18 MB: 18 blocks going back, then 17 read
        // again for the copy, about 2.29 MB.
        std::uint64_t maxRead; // bytes the reads may hand out
    } cases[] = {
        {"big", {"-n", "10"}, 65536},
        {"big", {"-n", "0"}, 0},
        {"big", {"-c", "100"}, 100},
        {"big", {"-c", "+1999990"}, big.size() - 1999989},
        // Many blocks back, not the whole file: read once going back, then again to copy.
        {"big", {"-n", "100000"}, 2'600'000},
        {"big", {"-n", "+3"}, big.size()}, // from a line on: read from the start
        {"big", {"-5"}, 65536},
        {"unended", {"-n", "2"}, 65536},
        {"unended", {"-c", "3"}, 3},
        {"small", {"-n", "5"}, 3},
        {"small", {"-c", "+9"}, 0},
    };
    for (const auto& c : cases) {
        // The literal makes this expression a temporary string, a copy of the chosen data, which
        // the reference keeps alive for the loop body.
        const std::string& data = c.file == "big" ? big : c.file == "unended" ? unended : "a\nb";
        std::vector<std::string> words{"tail"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        words.push_back(c.file);
        auto a = parseHeadTail(*fx.sh, "tail", std::span(words).subspan(1));
        ASSERT_TRUE(a.ok);
        // One fixture serves all the cases, so each is charged only with the difference in the
        // count.
        std::uint64_t before = fx.files->BytesRead();
        auto r = fx.run(utilTail, words);
        std::uint64_t read = fx.files->BytesRead() - before;
        EXPECT_EQ(r.out, headTailCut(data, a.n, a.bytes, a.fromStart, false)) << words[1];
        EXPECT_EQ(r.status, 0);
        EXPECT_LE(read, c.maxRead) << c.file << " " << words[1];
    }
}

// An endless input: its unit over and over; counts the bytes it hands out.
struct endlessReader : fendral::Reader {
    explicit endlessReader(std::string u) : unit(std::move(u)) {}
    // Fills the whole buffer and never reports an end. The unit continues across calls: with ten
    // digits, a read that follows 65536 bytes starts at digit 6.
    fendral::Result<size_t> Read(std::span<char> buf) override {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = unit[(handed + i) % unit.size()];
        handed += buf.size();
        return buf.size();
    }
    std::string unit;
    // Also the position in the stream, so it may only advance after the buffer is filled.
    std::uint64_t handed = 0;
};

TEST(HeadTail, StopReadingAnEndlessInputOnceTheyHaveWhatTheyPrint) {
    struct {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"head", "-n", "1"}, "y\n"},
        {{"head", "-n", "3"}, "y\ny\ny\n"},
        {{"head", "-c", "5"}, "y\ny\ny"},
        {{"head", "-c", "0"}, ""},
    };
    for (const auto& c : cases) {
        utilFixture fx;
        // The test keeps its own share of the reader to look at the count after the run.
        auto in = std::make_shared<endlessReader>("y\n");
        fx.sh->fds[0] = std::make_shared<fdesc>(fdesc{in, nullptr, nullptr});
        auto r = fx.run(utilHead, c.args);
        EXPECT_EQ(r.out, c.want) << c.args[2];
        EXPECT_EQ(r.status, 0);
        // Output this short must come out of the first block; a count of 0 ends the loop before
        // any read.
        EXPECT_LE(in->handed, 65536u) << c.args[2];
    }
    // head -c of many blocks copies them as they come.
    utilFixture fx;
    // The count is a multiple of the ten-byte unit, so the output must end on a whole unit; a
    // piece lost or repeated between blocks would usually shift it.
    auto in = std::make_shared<endlessReader>("0123456789");
    fx.sh->fds[0] = std::make_shared<fdesc>(fdesc{in, nullptr, nullptr});
    auto r = fx.run(utilHead, {"head", "-c", "1000000"});
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.out.substr(999990), "0123456789");
    // The last block may run past the count, hence the allowance of one block.
    EXPECT_LE(in->handed, 1000000u + 65536u);
}

} // namespace
} // namespace ombrel
