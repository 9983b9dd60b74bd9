/*
 * Runs directives through the number formatters and compares the text byte for byte, then checks
 * the number readers for their values and their kind of error. In the table tests a directive
 * without its conversion letter goes through spec, which turns it into a NumSpec, and the
 * formatter appends to a string that starts empty for that case. Comparing a reader's result whole
 * makes a wrong error kind fail as surely as a wrong number.
 */
#include "libfendral/numfmt.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "libfendral/numparse.hpp"

namespace fendral {
namespace {

// Reads "%-08.3" style flags, width and precision (the conversion letter is passed apart).
NumSpec spec(std::string_view d) {
    // The parsing is separate from readFlags and readDigits, so an error in those two cannot upset
    // the formatter tables.
    NumSpec s;
    size_t i = d.empty() || d[0] != '%' ? 0 : 1;
    // Flags may come in any order and repeat. A '0' is taken as a flag before the width is read,
    // so "%08.3" gives zero set, width 8 and precision 3.
    for (; i < d.size() && std::string_view("-+ #0").find(d[i]) != std::string_view::npos; ++i) {
        if (d[i] == '-') s.left = true;
        if (d[i] == '+') s.plus = true;
        if (d[i] == ' ') s.space = true;
        if (d[i] == '#') s.alt = true;
        if (d[i] == '0') s.zero = true;
    }
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') s.width = s.width * 10 + (d[i++] - '0');
    // A point sets the precision to 0 before its digits are read, so "%." means 0, while without a
    // point it stays at -1, the value that gives 'g' its shortest form.
    if (i < d.size() && d[i] == '.') {
        s.precision = 0;
        for (++i; i < d.size() && d[i] >= '0' && d[i] <= '9'; ++i)
            s.precision = s.precision * 10 + (d[i] - '0');
    }
    return s;
}

// want is the whole output, with sign and padding.
struct IntCase {
    const char* dir;
    std::int64_t v;
    const char* want;
};

TEST(NumFmt, SignedDecimal) {
    // Precision counts digits only, width counts everything: -7 under "%8.3" becomes 007, then
    // -007, then gets four blanks in front. Zero with precision 0 has no digits at all, so only
    // the width is left. The smallest value has no positive counterpart in 64 bits, so its
    // magnitude cannot be had by a signed negation.
    const IntCase cases[] = {
        {"%", 0, "0"},
        {"%", -5, "-5"},
        {"%5", 42, "   42"},
        {"%-5", 42, "42   "},
        {"%05", 42, "00042"},
        {"%05", -42, "-0042"},
        {"%-05", 42, "42   "}, // '-' wins over '0'
        {"%+", 7, "+7"},
        {"% ", 7, " 7"},
        {"%+ ", 7, "+7"},
        {"%.3", 7, "007"},
        {"%8.3", -7, "    -007"},
        {"%08.3", 7, "     007"}, // a precision turns off zero padding
        {"%.0", 0, ""},
        {"%3.0", 0, "   "},
        {"%", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"%", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    };
    for (const auto& c : cases) {
        // The formatters append, so a string shared between cases would carry earlier output
        // along.
        std::string out;
        formatInt(out, spec(c.dir), c.v);
        EXPECT_EQ(out, c.want) << c.dir << " " << c.v;
    }
}

// conv stands apart from dir because a NumSpec has no place for the letter.
struct UintCase {
    const char* dir;
    char conv;
    std::uint64_t v;
    const char* want;
};

TEST(NumFmt, UnsignedOctalHex) {
    // The prefix counts towards the width: 255 under "%#08" is 0x and six digits. For octal, '#'
    // only makes sure that the text starts with a zero, so 8 with precision 4 stays 0010, and zero
    // with precision 0 still prints one digit.
    const UintCase cases[] = {
        {"%", 'u', UINT64_MAX, "18446744073709551615"},
        {"%", 'x', UINT64_MAX, "ffffffffffffffff"},
        {"%", 'X', 255, "FF"},
        {"%#", 'x', 255, "0xff"},
        {"%#", 'X', 255, "0XFF"},
        {"%#", 'x', 0, "0"}, // no prefix on zero
        {"%#08", 'x', 255, "0x0000ff"},
        {"%#8", 'x', 255, "    0xff"},
        {"%", 'o', 8, "10"},
        {"%#", 'o', 8, "010"},
        {"%#", 'o', 0, "0"},
        {"%#.0", 'o', 0, "0"},
        {"%#.4", 'o', 8, "0010"},
        {"%+", 'u', 5, "5"}, // no sign on unsigned conversions
        {"%.0", 'x', 0, ""},
        {"%-6", 'x', 171, "ab    "},
    };
    for (const auto& c : cases) {
        std::string out;
        formatUint(out, spec(c.dir), c.conv, c.v);
        EXPECT_EQ(out, c.want) << c.dir << c.conv << " " << c.v;
    }
}

struct FloatCase {
    const char* dir;
    char conv;
    double v;
    const char* want;
};

TEST(NumFmt, Floats) {
    const double inf = std::numeric_limits<double>::infinity();
    // With a precision P, 'g' takes the exponent form when the exponent after rounding is P or
    // more: 99.9 at precision 2 rounds to 1.0e+02, and 2 is not below 2, so it prints 1e+02.
    // Precision 0 counts as 1 there. In hexadecimal, 255 is 1.FE times 2 to the 7th, since
    // 1.9921875 * 128 = 255.
    const FloatCase cases[] = {
        {"%", 'f', 3.14159, "3.141590"},
        {"%5.2", 'f', 3.14159, " 3.14"},
        {"%.0", 'f', 2.5, "2"}, // round half to even, as the exact binary value says
        {"%.0", 'f', 3.5, "4"},
        {"%#.0", 'f', 3.0, "3."},
        {"%010.3", 'f', -3.14159, "-00003.142"},
        {"%+", 'f', 1.0, "+1.000000"},
        {"% .1", 'f', 1.0, " 1.0"},
        {"%", 'f', -0.0, "-0.000000"},
        {"%", 'f', 1e20, "100000000000000000000.000000"},
        {"%", 'e', 12345.678, "1.234568e+04"},
        {"%.0", 'e', 12345.678, "1e+04"},
        {"%#.0", 'e', 12345.678, "1.e+04"},
        {"%", 'E', 1e-300, "1.000000E-300"},
        {"%", 'e', 0.0, "0.000000e+00"},
        // g without a precision: the shortest text that reads back.
        {"%", 'g', 100000, "100000"},
        {"%", 'g', 1000000, "1e+06"},
        {"%", 'g', 1234567, "1.234567e+06"},
        {"%", 'g', 123456, "123456"},
        {"%", 'g', 0.1, "0.1"},
        {"%", 'g', 0.0001, "0.0001"},
        {"%", 'g', 0.00001, "1e-05"},
        {"%", 'g', 1.0 / 3, "0.3333333333333333"},
        {"%", 'g', 0.0, "0"},
        {"%", 'G', 1e-10, "1E-10"},
        {"%#", 'g', 5.0, "5."},
        // g with a precision: the POSIX rules.
        {"%.3", 'g', 1234.5, "1.23e+03"},
        {"%.3", 'g', 0.00012345, "0.000123"},
        {"%.6", 'g', 100000, "100000"},
        {"%.6", 'g', 1000000, "1e+06"},
        {"%.0", 'g', 2.5, "2"},
        {"%.2", 'g', 99.9, "1e+02"},
        {"%#.3", 'g', 1.0, "1.00"},
        {"%10.3", 'g', 3.0, "         3"},
        {"%-8.3", 'g', 0.5, "0.5     "},
        // Hexadecimal floats: shortest digits, two exponent digits at least.
        {"%", 'a', 3.0, "0x1.8p+01"},
        {"%", 'a', 1.0, "0x1p+00"},
        {"%", 'a', 0.0, "0x0p+00"},
        {"%", 'a', -0.5, "-0x1p-01"},
        {"%", 'A', 255.0, "0X1.FEP+07"},
        {"%", 'a', 1024.0, "0x1p+10"},
        {"%012", 'a', 3.0, "0x0001.8p+01"},
        {"%.3", 'a', 1.0, "0x1.000p+00"},
        // Infinities and not-a-number.
        {"%", 'f', inf, "+Inf"},
        {"%", 'g', -inf, "-Inf"},
        {"%", 'e', std::nan(""), "NaN"},
        {"%6", 'f', inf, "  +Inf"},
        {"%06", 'f', inf, "  +Inf"}, // never zero padded
        {"%-6", 'f', -inf, "-Inf  "},
    };
    for (const auto& c : cases) {
        std::string out;
        formatFloat(out, spec(c.dir), c.conv, c.v);
        // Comparing text also checks what a numeric comparison would miss: the sign of -0.0, and
        // not-a-number, which is unequal even to itself.
        EXPECT_EQ(out, c.want) << c.dir << c.conv << " " << c.v;
    }
}

TEST(NumFmt, LargePrecisionStaysBounded) {
    std::string out;
    NumSpec s;
    // The width stays 0, so the precision alone sets the length.
    s.precision = maxWidth;
    formatFloat(out, s, 'f', 1e308);
    // 1e308 has 309 digits before the point; the point and maxWidth decimals follow.
    EXPECT_EQ(out.size(), 309u + 1 + static_cast<size_t>(maxWidth));
    out.clear();
    formatInt(out, s, 1);
    // For an integer the same precision is a minimum digit count: the 1 gets maxWidth - 1 zeros
    // before it.
    EXPECT_EQ(out.size(), static_cast<size_t>(maxWidth));
}

TEST(NumFmt, DirectiveParts) {
    NumSpec s;
    size_t i = 0;
    readFlags("-+ #0x", i, s);
    // The five flag characters are consumed and i rests on the 'x', ready for whatever reads the
    // next part.
    EXPECT_EQ(i, 5u);
    EXPECT_TRUE(s.left && s.plus && s.space && s.alt && s.zero);
    i = 0;
    // The limit itself must come back exact, since a caller that rejects values above maxWidth has
    // to let it through.
    EXPECT_EQ(readDigits("1000000d", i), maxWidth);
    EXPECT_EQ(i, 7u);
    i = 0;
    // A missing number and a written 0 both give 0; only an unmoved i tells them apart.
    EXPECT_EQ(readDigits("d", i), 0);
    EXPECT_EQ(i, 0u);
    // Past the limit the value stays above it, however many digits follow.
    i = 0;
    EXPECT_GT(readDigits("1000001", i), maxWidth);
    i = 0;
    // These 26 digits do not fit 64 bits. The run must still be consumed to its end, or the
    // leftover digits would be read as the next part of the directive.
    EXPECT_GT(readDigits("99999999999999999999999999", i), maxWidth);
    EXPECT_EQ(i, 26u);
}

TEST(NumFmt, QuickForms) {
    std::string out;
    // The digit count is a minimum: 2a grows to 00002a, but beef keeps its four digits though only
    // two are asked for. 8 in octal is 10, filled up to seven digits.
    appendUint(out, 0x2a, 16, 6);
    out += ' ';
    appendUint(out, 0xbeef, 16, 2, true);
    out += ' ';
    appendUint(out, 8, 8, 7);
    EXPECT_EQ(out, "00002a BEEF 0000010");
    EXPECT_EQ(decimal(-12), "-12");
    out.clear();
    appendPadded(out, "ab", 4, false);
    appendPadded(out, "cd", 3, true);
    // Text longer than the width is appended uncut.
    appendPadded(out, "toolong", 2, false);
    EXPECT_EQ(out, "  abcd toolong");
}

TEST(NumParse, Integers) {
    EXPECT_EQ(parseInt("42"), 42);
    EXPECT_EQ(parseInt("-42"), -42);
    EXPECT_EQ(parseInt("+42"), 42);
    // The negative side reaches one further than the positive: the magnitude 9223372036854775808
    // is valid with a minus and out of range without.
    EXPECT_EQ(parseInt("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInt("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInt("9223372036854775808"), std::unexpected(NumErr::range));
    EXPECT_EQ(parseInt("-9223372036854775809"), std::unexpected(NumErr::range));
    EXPECT_EQ(parseInt("99999999999999999999"), std::unexpected(NumErr::range));
    for (const char* bad : {"", "-", "+", "+-1", "--1", " 1", "1 ", "1x", "0x10", "1.5"})
        EXPECT_EQ(parseInt(bad), std::unexpected(NumErr::invalid)) << bad;
    // Trailing bytes after an overflowing run make it invalid, not out of range.
    EXPECT_EQ(parseInt("99999999999999999999x"), std::unexpected(NumErr::invalid));

    EXPECT_EQ(parseUint("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parseUint("18446744073709551616"), std::unexpected(NumErr::range));
    EXPECT_EQ(parseUint("ff", 16), 255u);
    EXPECT_EQ(parseUint("FF", 16), 255u);
    // Signs belong to parseInt; the unsigned reader refuses even a plus.
    EXPECT_EQ(parseUint("-1"), std::unexpected(NumErr::invalid));
    EXPECT_EQ(parseUint("+1"), std::unexpected(NumErr::invalid));
    // A digit outside the base is a leftover byte, hence invalid and not out of range.
    EXPECT_EQ(parseUint("8", 8), std::unexpected(NumErr::invalid));
}

TEST(NumParse, BasePrefixes) {
    // more switches the 0o and 0b prefixes on. Without it "0o17" falls to the leading-zero rule,
    // where "o17" is not octal. "08" fails the same way, and 0x with a 1 and sixteen zeros is 2 to
    // the 64th, one past the largest value.
    struct {
        const char* text;
        bool more;
        NumResult<std::uint64_t> want;
    } cases[] = {
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"0", true, 0},
        {"00", true, 0},
        {"10", true, 10},
        {"0o17", true, 15},
        {"0b101", true, 5},
        {"0B11", true, 3},
        {"0o17", false, std::unexpected(NumErr::invalid)},
        {"0b1", false, std::unexpected(NumErr::invalid)},
        {"08", true, std::unexpected(NumErr::invalid)},
        {"0x", true, std::unexpected(NumErr::invalid)},
        {"0xg", true, std::unexpected(NumErr::invalid)},
        {"", true, std::unexpected(NumErr::invalid)},
        {"-1", true, std::unexpected(NumErr::invalid)},
        {"0xffffffffffffffff", false, UINT64_MAX},
        {"0x10000000000000000", false, std::unexpected(NumErr::range)},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBased(c.text, c.more), c.want) << c.text;
}

TEST(NumParse, Floats) {
    // Exact comparison works because both the reader and the compiler round the same decimal to
    // the nearest double.
    EXPECT_EQ(parseFloat("3.5"), 3.5);
    EXPECT_EQ(parseFloat("-3.5"), -3.5);
    EXPECT_EQ(parseFloat("+.5"), 0.5);
    EXPECT_EQ(parseFloat("1e3"), 1000.0);
    EXPECT_EQ(parseFloat("1E-2"), 0.01);
    EXPECT_EQ(parseFloat("5."), 5.0);
    EXPECT_EQ(parseFloat("0x1.8p1"), 3.0);
    EXPECT_EQ(parseFloat("-0X10"), -16.0);
    EXPECT_EQ(parseFloat("0xAp0"), 10.0);
    EXPECT_EQ(parseFloat("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseFloat("-Infinity"), -std::numeric_limits<double>::infinity());
    // isnan is needed because an equality check on not-a-number fails.
    EXPECT_TRUE(std::isnan(*parseFloat("NaN")));
    EXPECT_EQ(parseFloat("1e400"), std::unexpected(NumErr::range));
    // "nan(1)" is a form that from_chars itself would accept, and "0x-1" has its sign in the wrong
    // place, after the prefix.
    for (const char* bad :
         {"", "-", "abc", "1.5x", " 1", "1 ", "--1", "+-1", "0x", "nan(1)", "infx", "e5", "0x-1"})
        EXPECT_EQ(parseFloat(bad), std::unexpected(NumErr::invalid)) << bad;
}

TEST(NumParse, Helpers) {
    EXPECT_EQ(trimSpace(" \t5\n "), "5");
    // A text of blanks alone must shrink to an empty one without running past its ends.
    EXPECT_EQ(trimSpace("   "), "");
    EXPECT_EQ(digitRun("123abc"), 3u);
    // Only digits at the very start count; later ones are not searched for.
    EXPECT_EQ(digitRun("x1"), 0u);
}

} // namespace
} // namespace fendral
