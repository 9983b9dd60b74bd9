/*
 * Checks the printf built-in mostly through tables of arguments with the expected output, error
 * text and status. runCases sends each row through biPrintf in a fixture of its own, so rows share
 * no shell state. Two tests go around the tables: one replaces or removes the shell's descriptor 1
 * to see how write failures affect the status, and the other calls printfOnce, printfEscape and
 * printfInt without a shell to check what they return.
 */
#include "ombrel/utils/printf.hpp"

#include <gtest/gtest.h>

#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

// One run and all that it must produce. A row passes only if output, error text and status match
// exactly, so partial output before an error is checked too.
struct printfCase {
    std::vector<std::string> args; // after "printf"
    std::string out;
    // When a run reports several errors, the later ones carry their "sh: 1: " prefix inside this
    // string, since runCases adds the prefix once, at the front.
    std::string err; // the message after "sh: 1: ", or empty
    int status;
};

void runCases(const std::vector<printfCase>& cases) {
    for (const auto& c : cases) {
        utilFixture fx;
        std::vector<std::string> args{"printf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = fx.run(biPrintf, args);
        // Failures are labelled with the first argument, mostly the format, so rows sharing a
        // format are told apart by the values shown.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "sh: 1: " + c.err + "\n") << label;
        EXPECT_EQ(r.status, c.status) << label;
    }
}

// The format runs again while arguments remain, and a short last pass fills in empty text or 0. A
// format with no directive uses no argument and so runs once, however many are given.
TEST(Printf, RepeatsTheFormat) {
    runCases({
        {{"%s %s\\n", "a", "b", "c"}, "a b\nc \n", "", 0},
        {{"x\\n", "1", "2", "3"}, "x\n", "", 0},
        {{"%s\\n"}, "\n", "", 0},
        {{"[%s]", "a", "b"}, "[a][b]", "", 0},
        {{"%d-%d\\n", "1", "2", "3"}, "1-2\n3-0\n", "", 0},
        {{"-%s-", "x"}, "-x-", "", 0}, // a leading minus is part of the format
        {{"--", "%s", "x"}, "x", "", 0},
        {{"--", "--", "x"}, "--", "", 0}, // only one -- is dropped
    });
}

// The first row feeds six arguments to one directive, so it makes six passes and covers
// hexadecimal, octal, signs and both quotes. The quoted é gives 233, its code point, not its first
// byte.
TEST(Printf, Integers) {
    // clang-format off
    runCases({
        {{"%d\\n", "0x10", "010", "-5", "+7", "'A", "\"B"}, "16\n8\n-5\n7\n65\n66\n", "", 0},
        {{"%d", "'\xc3\xa9"}, "233", "", 0},
        {{"%d", "'"}, "0", "", 0},
        {{"%d", ""}, "0", "", 0},
        {{"%d", "  -3"}, "-3", "", 0},
        {{"%d", "--3"}, "-3", "", 0},
        {{"%u", "-1"}, "18446744073709551615", "", 0},
        {{"%x", "-1"}, "ffffffffffffffff", "", 0},
        {{"%u|%x", "18446744073709551615", "0xffffffffffffffff"}, "18446744073709551615|ffffffffffffffff", "", 0},
        {{"%d|%d", "-9223372036854775808", "9223372036854775807"}, "-9223372036854775808|9223372036854775807", "", 0},
        {{"%d", "0x1g"}, "1", "printf: 0x1g: not completely converted", 1},
        {{"%o", "09"}, "0", "printf: 09: not completely converted", 1},
        {{"%i|%o|%X|%#x|%#o", "9", "8", "255", "255", "8"}, "9|10|FF|0xff|010", "", 0},
        {{"%5d|%-5d|%05d|%+d|% d|%.3d", "42", "42", "42", "42", "42", "7"}, "   42|42   |00042|+42| 42|007", "", 0},
        {{"%*d|%-*d|%*d", "4", "7", "3", "1", "-3", "2"}, "   7|1  |2  ", "", 0},
        {{"%.*d", "3", "5"}, "005", "", 0},
        {{"%*d", "x", "5"}, "5", "", 0}, // a width that is no number counts as 0
    });
    // clang-format on
}

// The value is printed even when an error is reported. For %u, -9223372036854775809 is no error:
// its magnitude, 2^63 + 1, fits in 64 bits and negates to 2^63 - 1. Two bad arguments give one
// message when a single pass reads both, and two messages when each has its own pass.
TEST(Printf, NumberErrors) {
    // clang-format off
    runCases({
        {{"%d\\n", "3.5"}, "3\n", "printf: 3.5: not completely converted", 1},
        {{"%d\\n", "abc"}, "0\n", "printf: abc: expected numeric value", 1},
        {{"%d", "-12ab"}, "-12", "printf: -12ab: not completely converted", 1},
        // Beyond the conversion's range: its nearest end, reported.
        {{"%d", "99999999999999999999"}, "9223372036854775807", "printf: 99999999999999999999: Result too large", 1},
        {{"%d", "-99999999999999999999"}, "-9223372036854775808", "printf: -99999999999999999999: Result too large", 1},
        {{"%i", "-9223372036854775809"}, "-9223372036854775808", "printf: -9223372036854775809: Result too large", 1},
        {{"%d", "18446744073709551615"}, "9223372036854775807", "printf: 18446744073709551615: Result too large", 1},
        {{"%d", "0x8000000000000000"}, "9223372036854775807", "printf: 0x8000000000000000: Result too large", 1},
        {{"%d", "99999999999999999999x"}, "9223372036854775807", "printf: 99999999999999999999x: Result too large", 1},
        {{"%u", "-99999999999999999999"}, "18446744073709551615", "printf: -99999999999999999999: Result too large", 1},
        {{"%x", "0x10000000000000000"}, "ffffffffffffffff", "printf: 0x10000000000000000: Result too large", 1},
        {{"%u", "-9223372036854775809"}, "9223372036854775807", "", 0},
        {{"%d %d", "x", "y"}, "0 0", "printf: x: expected numeric value", 1}, // first error only
        {{"%f", "abc"}, "0.000000", "printf: abc: expected numeric value", 1},
        {{"%f", "1e999"}, "0.000000", "printf: 1e999: expected numeric value", 1},
        {{"%d\\n", "x", "y"}, "0\n0\n", "printf: x: expected numeric value\nsh: 1: printf: y: expected numeric value", 1},
    });
    // clang-format on
}

// 2.25 is exact in binary, so %.1f meets a true tie and rounds to the even digit, 2.2. Its spaces
// are trimmed before parsing. Infinities and NaN are spelled +Inf, -Inf and NaN.
TEST(Printf, Floats) {
    runCases({
        {{"%5.2f|", "3.14159"}, " 3.14|", "", 0},
        {{"%g %g %g", "100000", "1000000", "0.0001"}, "100000 1e+06 0.0001", "", 0},
        {{"%g %G", "1234567", "1e-10"}, "1.234567e+06 1E-10", "", 0},
        {{"%e|%.2E", "12345.678", "0.5"}, "1.234568e+04|5.00E-01", "", 0},
        {{"%a %A", "3", "0.5"}, "0x1.8p+01 0X1P-01", "", 0},
        {{"%f %f %f", "inf", "-Infinity", "nan"}, "+Inf -Inf NaN", "", 0},
        {{"%.1f", " 2.25 "}, "2.2", "", 0},
        {{"%.0f", "0x1p3"}, "8", "", 0},
        {{"%f", "'A"}, "65.000000", "", 0},
        {{"%F", ""}, "0.000000", "", 0},
    });
}

// é is two bytes, so été has three characters in five bytes: under %4s it needs one space, and a
// count of bytes would give none.
TEST(Printf, TextAndCharacters) {
    // clang-format off
    runCases({
        {{"[%5s][%-5s][%.2s]", "ab", "ab", "abc"}, "[   ab][ab   ][ab]", "", 0},
        // Widths and precisions of s, b and c count characters.
        {{"[%4s][%.1s]", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, "[ \xc3\xa9t\xc3\xa9][\xc3\xa9]", "", 0},
        {{"%c", "hello"}, "h", "", 0},
        {{"%c", "\xc3\xa9x"}, "\xc3\xa9", "", 0},
        {{"[%c]", ""}, "[]", "", 0},
        {{"[%3c]", ""}, "[   ]", "", 0},
        {{"[%-3c]", "x"}, "[x  ]", "", 0},
    });
    // clang-format on
}

// Escapes in a %b argument follow other rules than those in the format: \0101 is A here, and \101
// without the leading 0 stays as written. Padding is counted after the escapes are decoded, so a\n
// is two characters and %5b adds three spaces.
TEST(Printf, BackslashB) {
    runCases({
        {{"%b", "a\\tb"}, "a\tb", "", 0},
        {{"%bX", "a\\cb"}, "a", "", 0},
        {{"%b|", "a\\cb", "more"}, "a", "", 0}, // no further pass
        {{"%b", "\\0101\\01\\0"}, std::string("A\x01\0", 3), "", 0},
        {{"%b", "\\101\\x41\\e"}, "\\101\\x41\\e", "", 0},
        {{"%b", "x\\"}, "x\\", "", 0},
        {{"[%5b]", "a\\n"}, "[   a\n]", "", 0},
    });
}

// The format takes three octal digits at most, the leading 0 among them, so \0101 is a backspace
// and then 1. \7777 reads 777, which is 511, keeps the low byte 255 and leaves the last 7 as text.
TEST(Printf, FormatEscapes) {
    // clang-format off
    runCases({
        {{"\\101\\0101"}, "A\b1", "", 0},
        {{"\\a\\b\\f\\n\\r\\t\\v"}, "\a\b\f\n\r\t\v", "", 0},
        {{"\\\"\\'\\\\"}, "\"'\\", "", 0},
        {{"\\c\\x41\\e\\q"}, "\\c\\x41\\e\\q", "", 0},
        {{"\\400"}, std::string(1, '\0'), "", 0}, // low 8 bits
        {{"\\7777"}, "\xff" "7", "", 0},
        {{"ab\\"}, "ab\\", "", 0},
        {{"100%%"}, "100%", "", 0},
    });
    // clang-format on
}

// An unknown conversion drops its directive and ends the pass, while a directive cut off by the
// end of the format is printed as written. Text made earlier in the pass is kept in both cases.
TEST(Printf, InvalidDirectives) {
    // clang-format off
    runCases({
        {{"a%zb", "1"}, "a", "printf: %z: invalid directive", 1},
        {{"abc%"}, "abc%", "printf: %: invalid directive", 1},
        {{"x%-5"}, "x%-5", "printf: %-5: invalid directive", 1},
        {{"%ld", "5"}, "", "printf: %l: invalid directive", 1},
        // Each pass ends at %z, using two arguments.
        {{"%s%z\\n", "a", "b", "c", "d"}, "ac", "printf: %z: invalid directive\nsh: 1: printf: %z: invalid directive", 1},
    });
    // clang-format on
}

// The rejected widths must fail before any padding is built, yet the "a" ahead of one still comes
// out. The last row shows that a precision of 1000000 is accepted and filled in full.
TEST(Printf, UsageAndLimits) {
    runCases({
        {{}, "", "printf: usage: printf format [arg ...]", 2},
        {{"--"}, "", "printf: usage: printf format [arg ...]", 2},
        {{"%.999999999d", "1"}, "", "printf: %.999999999d: precision too large", 1},
        {{"%*d", "99999999999999999999", "1"}, "", "printf: %*d: field width too large", 1},
        {{"%*d", "-9223372036854775808", "1"}, "", "printf: %*d: field width too large", 1},
        {{"a%2000000sb"}, "a", "printf: %2000000s: field width too large", 1},
        {{"%.*f", "1000000", "1"}, "1." + std::string(1000000, '0'), "", 0},
    });
}

TEST(Printf, WriteFailures) {
    // A writer that refuses every write with the chosen kind of error, so the status can depend on
    // nothing else.
    struct failing : fendral::Writer {
        fendral::Errc kind;
        explicit failing(fendral::Errc k) : kind(k) {}
        fendral::Result<size_t> Write(std::string_view) override {
            return fendral::fail(kind, kind == fendral::Errc::brokenPipe ? "broken pipe" : "io");
        }
    };
    // A broken pipe must leave the status at 0, while any other error makes it 1.
    for (auto [kind, want] :
         {std::pair{fendral::Errc::brokenPipe, 0}, std::pair{fendral::Errc::other, 1}}) {
        utilFixture fx;
        // Replaces descriptor 1 before the call, because biPrintf fetches its writer from the
        // shell as it starts.
        fx.sh->fds[1] =
            std::make_shared<const fdesc>(fdesc{nullptr, std::make_shared<failing>(kind), {}});
        EXPECT_EQ(biPrintf(*fx.sh, {"printf", "x"}), want);
        EXPECT_EQ(fx.err->contents(), ""); // write failures are not reported
    }
    utilFixture fx;
    fx.sh->fds.erase(1); // a closed descriptor 1 fails with "Bad file descriptor"
    EXPECT_EQ(biPrintf(*fx.sh, {"printf", "x"}), 1);
}

// Covers return values that a whole run hides, such as the count of arguments used and the
// position after an escape.
TEST(Printf, PartsDirectly) {
    std::string buf;
    auto pass = printfOnce(buf, "%s=%d;", std::vector<std::string>{"a", "1", "b"});
    EXPECT_EQ(buf, "a=1;");
    // The third argument stays unused; biPrintf would begin its next pass there.
    EXPECT_EQ(pass.used, 2u);
    EXPECT_FALSE(pass.stop);
    EXPECT_FALSE(pass.err);
    buf.clear();
    // The result is the index of the last digit taken: octal 123 is 83, the letter S, and the 4 at
    // index 4 is left for the caller.
    EXPECT_EQ(printfEscape(buf, "\\1234", 0), 3u);
    EXPECT_EQ(buf, "S");
    // The 0 counts as a number and the x as what follows it, so this is a partial conversion, not
    // a missing number.
    auto [v, e] = printfInt("0x");
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->msg, "0x: not completely converted");
}

} // namespace
} // namespace ombrel
