// The byte utilities through their entries, on an in-memory file tree.
#include <algorithm>
#include <gtest/gtest.h>

#include "libfendral/digest.hpp"
#include "ombrel/utils/bytes.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

using namespace std::string_literals;

// One row of a table: the utility's entry, its words with the command name first, the standard
// input, and what it must leave on standard output and standard error with its status.
struct bytesCase {
    int (*entry)(Shell&, const argList&);
    std::vector<std::string> args;
    std::string in, out, err;
    int status;
};

// The relative operands of the rows name files under /w: abc (3 bytes), hello (6), twenty (20), a
// directory and a file whose reads fail.
struct bytesFixture : utilFixture {
    explicit bytesFixture(std::string input) : utilFixture(std::move(input)) {
        (void)files->WriteFile("/w/abc", "abc");
        (void)files->WriteFile("/w/hello", "hello\n");
        (void)files->WriteFile("/w/twenty", std::string(20, 'z'));
        (void)files->MkdirAll("/w/dir");
        (void)files->WriteFile("/w/bad", "unread");
        // The failure is set on read, not on open, so the error turns up after the input has been
        // opened. The rows expect it with a capital, "Input/output error".
        files->FailOn("read", "/w/bad", fendral::Error(fendral::Errc::other, "input/output error"));
    }
};

void runTable(const std::vector<bytesCase>& cases) {
    for (const auto& c : cases) {
        // A fixture for each row keeps the files and the shell of one row from affecting the next.
        bytesFixture fx(c.in);
        auto r = fx.run(c.entry, c.args);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
}

// The second line of usage errors; failures to open or read an input come without it.
const std::string odTry = "Try 'od --help' for more information.\n";
const std::string xxdTry = "Try 'xxd --help' for more information.\n";

// An input that fails is reported and the rest are still dumped, with status 1, while a usage
// error prints no dump. With -j1 and -N 0x2 over abc twice, byte a is skipped and b and c fill the
// count, so the end address is 3 and the second abc adds nothing. A single quote in a bad argument
// is printed by closing the quotes, giving it in double quotes and opening them again.
TEST(OdUtil, OptionsAndInputs) {
    // clang-format off
    runTable({
        {utilOd, {"od"}, "", "0000000\n", "", 0},
        {utilOd, {"od", "-A", "n"}, "", "", "", 0},
        {utilOd, {"od", "-c", "abc"}, "", "0000000   a   b   c\n0000003\n", "", 0},
        {utilOd, {"od", "-b", "-"}, "\x01", "0000000 001\n0000001\n", "", 0},
        {utilOd, {"od", "-d"}, "\x05\x00"s, "0000000     5\n0000002\n", "", 0},
        {utilOd, {"od", "-tx1", "-N", "0x2", "-j1", "abc", "abc"}, "", "0000001 62 63\n0000003\n", "", 0},
        // Both inputs are one stream: the second starts where the first ends.
        {utilOd, {"od", "-An", "-tx1", "abc", "hello"}, "", " 61 62 63 68 65 6c 6c 6f 0a\n", "", 0},
        {utilOd, {"od", "-j", "5", "abc"}, "", "0000005\n", "", 0},
        {utilOd, {"od", "-c", "nofile", "abc"}, "", "0000000   a   b   c\n0000003\n", "od: nofile: No such file or directory\n", 1},
        {utilOd, {"od", "dir"}, "", "0000000\n", "od: dir: Is a directory\n", 1},
        {utilOd, {"od", "-A", "z"}, "", "", "od: invalid output address radix 'z'; it must be one character from [doxn]\n" + odTry, 1},
        {utilOd, {"od", "-A", "dx"}, "", "", "od: invalid output address radix 'dx'; it must be one character from [doxn]\n" + odTry, 1},
        {utilOd, {"od", "-t", "x3"}, "", "", "od: invalid type string 'x3'\n" + odTry, 1},
        {utilOd, {"od", "-t", ""}, "", "", "od: invalid type string ''\n" + odTry, 1},
        {utilOd, {"od", "-N", "-1"}, "", "", "od: invalid count argument '-1'\n" + odTry, 1},
        {utilOd, {"od", "-j", "it's"}, "", "", "od: invalid skip argument 'it'\"'\"'s'\n" + odTry, 1},
        {utilOd, {"od", "--help"}, "", "", "od: invalid option -- '-'\n" + odTry, 1},
        {utilOd, {"od", "-t"}, "", "", "od: option requires an argument -- 't'\n" + odTry, 1},
    });
    // clang-format on
}

// An input that cannot be opened gives 2, a bad option or number 1. The column limit is
// xxdMaxCols, with a message of its own; 0 and -1 get the general one. -p -c 4 -l 6 turns the six
// bytes of hello into eight digits and then four. A seek past the end prints nothing and is no
// error.
TEST(XxdUtil, OptionsAndInputs) {
    // clang-format off
    runTable({
        {utilXxd, {"xxd", "hello"}, "", "00000000: 6865 6c6c 6f0a                           hello.\n", "", 0},
        {utilXxd, {"xxd"}, "", "", "", 0},
        {utilXxd, {"xxd", "-s", "0x10", "twenty"}, "", "00000010: 7a7a 7a7a                                zzzz\n", "", 0},
        {utilXxd, {"xxd", "-s", "100", "twenty"}, "", "", "", 0},
        {utilXxd, {"xxd", "-p", "-c", "4", "-l", "6", "hello"}, "", "68656c6c\n6f0a\n", "", 0},
        {utilXxd, {"xxd", "-u", "-g", "0", "-c", "3"}, "\xab\xcd\xef", "00000000: ABCDEF  ...\n", "", 0},
        {utilXxd, {"xxd", "-r"}, "00000000: 6865 6c6c 6f0a                           hello.\n", "hello\n", "", 0},
        {utilXxd, {"xxd", "-r", "-p"}, "68 65\n6c6c6f0a\n", "hello\n", "", 0},
        {utilXxd, {"xxd", "-c", "0"}, "", "", "xxd: invalid number\n" + xxdTry, 1},
        {utilXxd, {"xxd", "-c", "-1"}, "", "", "xxd: invalid number\n" + xxdTry, 1},
        {utilXxd, {"xxd", "-l", "x"}, "", "", "xxd: invalid number\n" + xxdTry, 1},
        {utilXxd, {"xxd", "-c", "1000000000000"}, "", "", "xxd: invalid number of columns (max. 65536)\n" + xxdTry, 1},
        {utilXxd, {"xxd", "abc", "hello"}, "", "", "xxd: too many arguments\n" + xxdTry, 1},
        {utilXxd, {"xxd", "nofile"}, "", "", "xxd: nofile: No such file or directory\n", 2},
        {utilXxd, {"xxd", "-x"}, "", "", "xxd: invalid option -- 'x'\n" + xxdTry, 1},
    });
    // clang-format on
}

TEST(XxdUtil, DumpThenReverseRestoresBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::vector<std::string> opts :
         {std::vector<std::string>{}, {"-g", "3", "-c", "10"}, {"-u", "-g", "0"}, {"-p"}}) {
        bytesFixture fx("");
        (void)fx.files->WriteFile("/w/all", all);
        std::vector<std::string> args{"xxd"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back("all");
        auto dump = fx.run(utilXxd, args);
        ASSERT_EQ(dump.status, 0);
        (void)fx.files->WriteFile("/w/dump", dump.out);
        std::vector<std::string> back{"xxd", "-r"};
        // Reversal must be told of a plain dump, whose lines have no address to look for;
        // grouping, columns and case need no matching option. The test looks at opts[0], so -p has
        // to come first in its set.
        if (!opts.empty() && opts[0] == "-p") back.push_back("-p");
        back.push_back("dump");
        EXPECT_EQ(fx.run(utilXxd, back).out, all) << (opts.empty() ? "" : opts[0]);
    }
}

// Invalid input still yields the bytes that could be decoded: "YWJjZGVmZ2g" lacks its padding and
// gives abcdefgh, a carriage return ends the reading after abc, and both give status 1. With -i
// the return is skipped and the decoding succeeds. -w +0 means one line, so a plus sign is
// accepted, while -1 is refused. Empty input gives no output, not even a line feed.
TEST(Base64Util, EncodeDecodeAndErrors) {
    // clang-format off
    runTable({
        {utilBase64, {"base64"}, "", "", "", 0},
        {utilBase64, {"base64", "-w", "0"}, "", "", "", 0},
        {utilBase64, {"base64", "abc"}, "", "YWJj\n", "", 0},
        {utilBase64, {"base64", "-w", "4", "-"}, "abcdefgh", "YWJj\nZGVm\nZ2g=\n", "", 0},
        {utilBase64, {"base64", "-w", "+0"}, "abcdefgh", "YWJjZGVmZ2g=\n", "", 0},
        {utilBase64, {"base64", "-d"}, "YWJj\nZGVm\nZ2g=\n", "abcdefgh", "", 0},
        {utilBase64, {"base64", "-d"}, "YWJjZGVmZ2g", "abcdefgh", "base64: invalid input\n", 1},
        {utilBase64, {"base64", "-d"}, "YWJj\r\nZGVm\r\n", "abc", "base64: invalid input\n", 1},
        {utilBase64, {"base64", "-di"}, "YWJj\r\nZGVm\r\n", "abcdef", "", 0},
        {utilBase64, {"base64", "-w", "x"}, "", "", "base64: invalid wrap size: 'x'\n", 1},
        {utilBase64, {"base64", "-w", "-1"}, "", "", "base64: invalid wrap size: '-1'\n", 1},
        {utilBase64, {"base64", "abc", "it's"}, "", "", "base64: extra operand 'it'\"'\"'s'\nTry 'base64 --help' for more information.\n", 1},
        {utilBase64, {"base64", "nofile"}, "", "", "base64: nofile: No such file or directory\n", 1},
    });
    // clang-format on
}

const std::string abcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string abcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// -b and -t are accepted together and leave the two-blank output as it is. A missing operand
// between two good ones is reported without stopping the others, and the status becomes 1.
// Standard input without an operand is named "-".
TEST(SumUtil, PrintMode) {
    // clang-format off
    runTable({
        {utilSha256sum, {"sha256sum"}, "abc", abcSha + "  -\n", "", 0},
        {utilMd5sum, {"md5sum", "abc"}, "", abcMd5 + "  abc\n", "", 0},
        {utilMd5sum, {"md5sum", "-bt", "abc", "nofile", "/w/abc"}, "", abcMd5 + "  abc\n" + abcMd5 + "  /w/abc\n", "md5sum: nofile: No such file or directory\n", 1},
        {utilSha256sum, {"sha256sum", "-x"}, "", "", "sha256sum: invalid option -- 'x'\nTry 'sha256sum --help' for more information.\n", 1},
    });
    // clang-format on
}

TEST(SumUtil, CheckMode) {
    std::string upper = abcMd5;
    // The cast to unsigned char is needed because toupper is undefined for negative values of
    // char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 32 digits match the length of an MD5 digest. The sha256sum row uses the same string at half
    // that digest's length and still expects FAILED, not a skipped line.
    std::string wrong = std::string(32, '0');
    // The list comes from standard input where no operand names it. Verdicts go to standard
    // output; errors and the closing warnings, which count the failures, go to standard error. A
    // list line that is skipped does not raise the status.
    runTable({
        // clang-format off
        // Plain and star forms, an upper-case digest, and lines that are skipped.
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + "  abc\n" + upper + " *abc\nnoblank\n" + abcMd5 + " \n", "abc: OK\nabc: OK\n", "", 0},
        // One missing and one changed file: both warnings in the singular.
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + "  nofile\n" + wrong + "  abc\n", "nofile: FAILED open or read\nabc: FAILED\n", "md5sum: nofile: No such file or directory\n" "md5sum: WARNING: 1 listed file could not be read\n" "md5sum: WARNING: 1 computed checksum did NOT match\n", 1},
        {utilSha256sum, {"sha256sum", "-c"}, wrong + "  abc\n" + wrong + "  hello\n", "abc: FAILED\nhello: FAILED\n", "sha256sum: WARNING: 2 computed checksums did NOT match\n", 1},
        // CRLF list lines name files whose names end with a carriage return.
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + "  abc\r\n", "abc\r: FAILED open or read\n", "md5sum: abc\r: No such file or directory\n" "md5sum: WARNING: 1 listed file could not be read\n", 1},
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + "  bad\n", "bad: FAILED open or read\n", "md5sum: bad: Input/output error\nmd5sum: WARNING: 1 listed file could not be read\n", 1},
        // One blank between digest and name: the name is what follows it, whole.
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + " abc\n", "abc: OK\n", "", 0},
        {utilMd5sum, {"md5sum", "-c"}, abcMd5 + " xabc\n", "xabc: FAILED open or read\n", "md5sum: xabc: No such file or directory\nmd5sum: WARNING: 1 listed file could not be read\n", 1},
        // An unreadable list stops the check before any line is compared.
        {utilMd5sum, {"md5sum", "-c", "nofile", "-"}, abcMd5 + "  abc\n", "", "md5sum: nofile: No such file or directory\n", 1},
        // clang-format on
    });
}

// Empty data gives 4294967295, the complement of a zero CRC. Without an operand the line has no
// name; with "-" the name is printed.
TEST(CksumUtil, Lines) {
    // clang-format off
    runTable({
        {utilCksum, {"cksum"}, "", "4294967295 0\n", "", 0},
        {utilCksum, {"cksum", "abc"}, "", "1219131554 3 abc\n", "", 0},
        {utilCksum, {"cksum", "-"}, "", "4294967295 0 -\n", "", 0},
        {utilCksum, {"cksum", "--", "abc", "nofile"}, "", "1219131554 3 abc\n", "cksum: nofile: No such file or directory\n", 1},
        {utilCksum, {"cksum", "-x"}, "", "", "cksum: invalid option -- 'x'\nTry 'cksum --help' for more information.\n", 1},
    });
    // clang-format on
    // A length of 300 feeds two bytes (44, 1) after the data.
    bytesFixture fx("");
    std::string data(300, 'q');
    (void)fx.files->WriteFile("/w/q", data);
    // This compares the utility with fendral::cksumCrc over the whole data; the fixed values in
    // the table above anchor the algorithm itself.
    EXPECT_EQ(fx.run(utilCksum, {"cksum", "q"}).out,
              std::to_string(fendral::cksumCrc(data)) + " 300 q\n");
}

} // namespace
} // namespace ombrel

namespace ombrel {
namespace {

// The size hint only reserves: a wrong one still reads the whole input.
TEST(ReadInput, SizeHintOnlyReserves) {
    std::string data(200000, 'x');
    // A single odd byte shows up a lost, repeated or moved piece, which uniform data of the right
    // size would hide.
    data[123457] = 'y';
    // No hint, one far too small, the exact size and 1048576, more than the data holds.
    for (size_t hint : {size_t(0), size_t(3), data.size(), size_t(1) << 20}) {
        utilFixture fx;
        stringReader r(data);
        auto got = readInput(*fx.sh, r, hint);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, data) << hint;
    }
}

// A reader that hands out small pieces, as a pipe does: each read after the first is offered a
// block of bounded size, not the whole free room of the growing buffer (which made long piped
// inputs cost quadratic time in zero-filling).
TEST(ReadInput, SmallReadsGetBoundedBlocks) {
    struct pieceReader : fendral::Reader {
        // 8 MiB in pieces of at most 4096 bytes takes at least 2048 reads and one more that finds
        // the end.
        size_t left = 8u << 20, reads = 0, largestOffer = 0;
        fendral::Result<size_t> Read(std::span<char> buf) override {
            if (reads++ > 0) largestOffer = std::max(largestOffer, buf.size());
            if (left == 0) return std::unexpected(fendral::eofError());
            size_t n = std::min({left, buf.size(), size_t(4096)});
            std::fill_n(buf.data(), n, 'p');
            left -= n;
            return n;
        }
    };
    utilFixture fx;
    pieceReader r;
    auto got = readInput(*fx.sh, r);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), size_t(8) << 20);
    // A byte other than p would mean that zero-filled room was left in the result.
    EXPECT_EQ(got->find_first_not_of('p'), std::string::npos);
    EXPECT_LE(r.largestOffer, size_t(65536));
}

} // namespace
} // namespace ombrel
