/*
 * Pins the exact output of the built-in description, the parameter interpreter and the single
 * printf conversion. The TParm tests build tables of template, parameters and expected bytes and
 * hand them to one shared loop, while the sprintf test loops over its own table. Templates come
 * both from the real description and from hand-written edge cases, so a change to either the
 * strings or the interpreter shows up here. No test depends on another having run.
 */
#include "libfendral/term/terminfo.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace fendral::term {
namespace {

struct TParmCase {
    std::string s;
    std::vector<std::int64_t> params;
    // A std::string rather than a C string, because some results hold a NUL byte that must count
    // in the comparison.
    std::string want;
};

void runCases(const std::vector<TParmCase>& cases) {
    for (auto& c : cases) {
        // A mismatch does not stop the loop, so one run reports every failing row; the template in
        // the message is what identifies the row.
        EXPECT_EQ(TParm(c.s, c.params), c.want) << "TParm(" << c.s << ")";
    }
}

TEST(ANSI, Description) {
    Terminfo t = ANSI();
    EXPECT_EQ(t.Names, (std::vector<std::string>{"ansi", "the editors' ANSI/VT100"}));
    EXPECT_EQ(t.Numbers.at("cols"), 80);
    EXPECT_EQ(t.Numbers.at("lines"), 24);
    // An exact count: adding or dropping a string capability in ANSI() must change this number
    // too.
    EXPECT_EQ(t.Strings.size(), 39u);
    EXPECT_EQ(t.String("kbs"), "\177");
    EXPECT_EQ(t.String("kf10"), "\033[21~");
    EXPECT_EQ(t.String("nonesuch"), "");
    // A fresh record each time: changing one leaves the next untouched.
    t.Strings["cup"] = "x";
    // Screen's constructor compares cup with this same text to choose its direct cursor moves; a
    // different string sends it through TParm and its table of moves instead.
    EXPECT_EQ(ANSI().String("cup"), "\033[%i%p1%d;%p2%dH");
}

TEST(TParm, DescriptionStrings) {
    Terminfo t = ANSI();
    std::string setaf(t.String("setaf")), setab(t.String("setab"));
    // cup counts from one through %i, so row 4, column 9 becomes 5;10. Colours 0 to 7 give 30+n, 8
    // to 15 give 82+n (12 gives 94), and from 16 on the 38;5;n form is used; backgrounds are ten
    // higher.
    runCases({
        {std::string(t.String("cup")), {4, 9}, "\033[5;10H"},
        {std::string(t.String("cup")), {0, 0}, "\033[1;1H"},
        {setaf, {0}, "\033[30m"},
        {setaf, {4}, "\033[34m"},
        {setaf, {8}, "\033[90m"},
        {setaf, {12}, "\033[94m"},
        {setaf, {200}, "\033[38;5;200m"},
        {setab, {9}, "\033[101m"},
        {setab, {7}, "\033[47m"},
        {setab, {16}, "\033[48;5;16m"},
    });
}

TEST(TParm, Arithmetic) {
    // The value pushed last is the right operand: 3 then 5 under %- gives -2. Division truncates
    // toward zero, so -7 by 2 gives -3, remainder -1, and a zero divisor yields 0. %l counts the
    // sign, hence 3 for -12.
    runCases({
        {"%p1%p2%-%d", {3, 5}, "-2"},
        {"%p1%p2%+%d", {3, 5}, "8"},
        {"%p1%p2%*%d", {-3, 5}, "-15"},
        {"%p1%p2%/%d", {-7, 2}, "-3"},
        {"%p1%p2%m%d", {-7, 2}, "-1"},
        {"%p1%{0}%/%d", {7}, "0"},
        {"%p1%{0}%m%d", {7}, "0"},
        {"%p1%{-1}%m%d", {7}, "0"},
        // Wrapping, never trapping.
        {"%p1%{-1}%/%d", {INT64_MIN}, "-9223372036854775808"},
        {"%p1%{-1}%m%d", {INT64_MIN}, "0"},
        {"%p1%{1}%+%d", {INT64_MAX}, "-9223372036854775808"},
        {"%p1%p1%*%d", {INT64_MIN}, "0"},
        {"%p1%{1}%-%d", {INT64_MIN}, "9223372036854775807"},
        {"%i%p1%d", {INT64_MAX}, "-9223372036854775808"},
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", {12, 10}, "8 14 6"},
        {"%p1%p2%=%d%p1%p2%<%d%p1%p2%>%d", {3, 5}, "010"},
        {"%p1%p2%A%d%p1%p2%O%d", {0, 5}, "01"},
        {"%p1%!%d%p2%!%d", {0, 5}, "10"},
        {"%p1%~%d", {0}, "-1"},
        {"%+%d", {}, "0"}, // an empty stack pops zeros
        {"%{2}%{3}%{4}%*%+%d", {}, "14"},
        {"%l%d", {}, "1"},
        {"%p1%l%d", {1234}, "4"},
        {"%p1%l%d", {-12}, "3"},
        {"%i%i%p1%d,%p2%d", {1, 1}, "3,3"},
    });
}

TEST(TParm, Conditions) {
    // An %e followed by a further test and %t acts as "else if"; once a branch was taken, the rest
    // up to %; is skipped, so {1, 7} prints only 1.
    std::string s = "%?%p1%t1%e%p2%t2%e3%;";
    runCases({
        {s, {1, 0}, "1"},
        {s, {1, 7}, "1"},
        {s, {0, 7}, "2"},
        {s, {0, 0}, "3"},
        // A nested condition inside a skipped branch does not end the skip early.
        {"%?%p1%t%?%p2%tA%eB%;%eC%;D", {0, 1}, "CD"},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;D", {1, 0}, "BD"},
        // "%%" inside a skipped branch is one pair, not the start of "%;".
        {"%?%p1%t%%;x%;y", {0}, "y"},
        // A branch without its end runs to the end of the string.
        {"%?%p1%tA", {0}, ""},
        {"%?%p1%tA%eB", {1}, "A"},
    });
}

TEST(TParm, Directives) {
    // Malformed input still has a fixed result: an unknown directive vanishes, a lone final % is
    // kept, an unclosed %{ swallows the rest, and an unclosed $< stays as text. The colon in %:-4d
    // makes the minus a flag instead of the subtraction operator.
    runCases({
        {"100%%", {}, "100%"},
        {"%'A'%c", {}, "A"},
        {"%'A%c", {}, std::string("A\0", 2)}, // "%'" alone, the ordinary A, %c of 0
        {"%{65}%c%{-1}%c", {}, std::string("A\xFF", 2)},
        {"%c", {}, std::string(1, '\0')},
        {"%p1%s", {-5}, "-5"},
        {"%pz%p1%d", {4}, "z4"},
        {"%p9%d%p0", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "90"},
        {"%PA%gA%d", {}, "0"},
        {"%p1%Pz%gz%gz%+%d", {21}, "42"},
        {"%p1%P1%g1%d", {5}, "0"}, // not a letter: nothing stored, nothing pushed
        {"%{12x}%d", {}, "0"},
        {"%{99999999999999999999}%d", {}, "0"},
        {"a%{12", {}, "a"},
        {"%", {}, "%"},
        {"ab%", {}, "ab%"},
        {"%y", {}, ""},
        {"%-", {}, ""},
        {"%5", {}, ""},
        {"%p1%:-4d|", {7}, "7   |"},
        {"%p1%:+d", {7}, "+7"},
        {"%p1%05d", {42}, "00042"},
        {"%1000d", {1}, ""},
        {"%3d|%-3d", {}, "  0|3d"}, // "%-" is the operator,
        {"%p1%#x %p1%#o %p1%X", {255}, "0xff 0377 FF"},
        {"%p1%.3s", {123456}, "123"},
        {"%p1%5s", {-1}, "   -1"},
        {"ab$<5>cd", {}, "abcd"},
        {"ab$<5", {}, "ab$<5"},
        {"a$b>", {}, "a$b>"},
        {"$<1>$<2>x$<3", {}, "x$<3"},
    });
}

TEST(TParm, VariablesDoNotPersist) {
    // Both letter cases store a value within one call, 7 + 8 = 15; the next call reads the same
    // names as 0.
    EXPECT_EQ(TParm("%{7}%PA%{8}%Pb%gA%gb%+%d"), "15");
    EXPECT_EQ(TParm("%gA%gb%+%d"), "0");
}

// Negative hex and octal print as a sign and magnitude, not two's complement: -255 gives -ff. A
// precision cancels zero padding, so %08.4d of 42 is four blanks and 0042.
TEST(Sprintf, Conversions) {
    struct Case {
        std::string format;
        std::int64_t v;
        // Empty is also a valid result: %.0d of 0 has no digits, whereas %q is empty because the
        // conversion is unknown.
        std::string want;
    } cases[] = {
        {"%d", 42, "42"},
        {"%5d", -42, "  -42"},
        {"%-5d", 42, "42   "},
        {"%05d", -42, "-0042"},
        {"%+05d", 42, "+0042"},
        {"% d", 42, " 42"},
        {"%-05d", 42, "42   "},
        {"%.4d", 42, "0042"},
        {"%08.4d", 42, "    0042"},
        {"%.0d", 0, ""},
        {"%3.0d", 0, "   "},
        {"%o", 8, "10"},
        {"%#o", 0, "0"},
        {"%x", -255, "-ff"},
        {"%#X", -255, "-0XFF"},
        {"%x", INT64_MIN, "-8000000000000000"},
        {"%d", INT64_MIN, "-9223372036854775808"},
        {"%o", INT64_MIN, "-1000000000000000000000"},
        {"%s", -7, "-7"},
        {"%-4s", 7, "7   "},
        {"%04s", 7, "   7"},
        {"%.1s", 789, "7"},
        {"%999d", 1, std::string(998, ' ') + "1"},
        {"%1000d", 1, ""},
        {"%.1000d", 1, ""},
        {"%q", 1, ""},
    };
    // Inside this namespace the unqualified name finds the project's sprintf, which returns a
    // string, ahead of the C library's.
    for (auto& c : cases) EXPECT_EQ(sprintf(c.format, c.v), c.want) << c.format;
}

} // namespace
} // namespace fendral::term
