/*
 * Checks the evaluator through Shell::arith on test shells: the value returned, the exact error
 * output and the variables left behind. Fixed tables cover precedence, wrap-around, literals and
 * messages; further tests cover variables, deep nesting and parseArithNumber by itself. At the
 * end, random expressions are compared with values computed while their text is built, and a fixed
 * seed makes them repeatable.
 */
#include "ombrel/arith.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>

#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

// Comparisons give 0 or 1 and group from the left, so 3 > 2 > 1 becomes 1 > 1, which is 0. In 6 &
// 3 | 8 ^ 1 the parts are 2 and 9, and 2 | 9 is 11.
TEST(Arith, Values) {
    struct {
        const char* expr;
        std::int64_t want;
    } cases[] = {
        {"", 0},
        {" \t\n", 0},
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"7/-2", -3},
        {"-7/2", -3},
        {"-7%2", -1},
        {"7%-2", 1},
        {"1<<64", 1},
        {"1<<63", INT64_MIN},
        {"1<<65", 2},
        {"-1>>1", -1},
        {"-8>>1", -4},
        {"9223372036854775807+1", INT64_MIN},
        {"-9223372036854775807-1", INT64_MIN},
        {"(-9223372036854775807-1)/-1", INT64_MIN},
        {"(-9223372036854775807-1)%-1", 0},
        {"5%-1", 0},
        {"-(-9223372036854775807-1)", INT64_MIN},
        {"9223372036854775807*2", -2},
        // A decimal beyond the signed range is the largest value; another base is 64 bits.
        {"9223372036854775808", INT64_MAX},
        {"18446744073709551615", INT64_MAX},
        {"99999999999999999999999", INT64_MAX},
        {"-9223372036854775808", -INT64_MAX},
        {"0xffffffffffffffff", -1},
        {"0x8000000000000000", INT64_MIN},
        {"01777777777777777777777", -1},
        {"0x10 + 010 + 10", 34},
        {"0XfF", 255},
        {"0", 0},
        {"00", 0},
        {"1 < 2 < 3", 1},
        {"3 > 2 > 1", 0},
        {"1 == 1 != 0", 1},
        {"2 <= 2 && 3 >= 4", 0},
        {"0 || 5", 1},
        {"4 && 5", 1},
        {"6 & 3 | 8 ^ 1", 11},
        {"1 | 2 ^ 3 & 4", 3},
        {"!0 + !7", 1},
        {"~0", -1},
        {"- -3", 3},
        {"+-+4", -4},
        {"1 ? 2 : 1/0", 2},
        {"0 ? 1/0 : 3", 3},
        {"1 ? 0 ? 5 : 6 : 7", 6},
        {"1 || 1/0", 1},
        {"0 && 1/0", 0},
        {"2+3<<1", 10},
        {"1+2==3", 1},
        {"10-2-3", 5},
        {"2*3%4", 2},
        {"100/10/5", 2},
    };
    for (const auto& c : cases) {
        testShell t;
        auto v = t->arith(c.expr);
        ASSERT_TRUE(v) << c.expr << ": " << t.err->contents();
        EXPECT_EQ(*v, c.want) << c.expr;
    }
}

// 0 ? 08 : 1 fails although its first branch is skipped, because numbers are checked while
// parsing.
TEST(Arith, Errors) {
    struct {
        const char* expr;
        const char* msg;
    } cases[] = {
        {"1 2", "arithmetic expression: expecting EOF: \"1 2\""},
        {"08", "arithmetic expression: expecting primary: \"08\""},
        {"1/0", "arithmetic expression: division by zero: \"1/0\""},
        {"1%0", "arithmetic expression: division by zero: \"1%0\""},
        {"1 +", "arithmetic expression: expecting primary: \"1 +\""},
        {"(1", "arithmetic expression: expecting ')': \"(1\""},
        {"1 ? 2", "arithmetic expression: expecting ':': \"1 ? 2\""},
        {"12ab", "arithmetic expression: expecting primary: \"12ab\""},
        {"0x", "arithmetic expression: expecting primary: \"0x\""},
        {"0x10000000000000000", "arithmetic expression: number too large: \"0x10000000000000000\""},
        {"1 + 02000000000000000000000",
         "arithmetic expression: number too large: \"1 + 02000000000000000000000\""},
        {"1 \r", "arithmetic expression: expecting EOF: \"1 \r\""},
        {"$x", "arithmetic expression: expecting primary: \"$x\""},
        {"0 && (1 2)", "arithmetic expression: expecting ')': \"0 && (1 2)\""},
        {"0 ? 08 : 1", "arithmetic expression: expecting primary: \"0 ? 08 : 1\""},
        {"= 1", "arithmetic expression: expecting primary: \"= 1\""},
    };
    for (const auto& c : cases) {
        testShell t;
        // A line number other than 0 shows that it reaches the message prefix.
        t->lineno = 3;
        auto v = t->arith(c.expr);
        ASSERT_FALSE(v) << c.expr;
        EXPECT_EQ(ctlOf(v.error()), ctl::fatal);
        EXPECT_EQ(v.error().status, 2);
        // Equality with the whole output also proves that the message is printed once.
        EXPECT_EQ(t.err->contents(), std::string("ombrel: 3: ") + c.msg + "\n") << c.expr;
    }
}

// One shell serves the whole test, so the steps depend on their order: c is created by c += 2 and
// then changed by the table.
TEST(Arith, Variables) {
    testShell t;
    auto set = [&](const char* n, const char* v) { ASSERT_TRUE(t->setVar(n, v)); };
    // A failed evaluation returns -999, which no expected value below equals.
    auto eval = [&](const char* e) {
        auto v = t->arith(e);
        EXPECT_TRUE(v) << e << ": " << t.err->contents();
        return v.value_or(-999);
    };
    set("x", " -5 ");
    EXPECT_EQ(eval("x"), -5);
    EXPECT_EQ(eval("x*2"), -10);
    set("x", "0x1f");
    EXPECT_EQ(eval("x"), 31);
    set("x", "--7");
    EXPECT_EQ(eval("x"), -7);
    // Plain decimal values, the common case, beside the octal, the longest and the spaced.
    const std::pair<const char*, std::int64_t> values[] = {
        {"15", 15},
        {"010", 8},
        {"0", 0},
        {"999999999999999999", 999999999999999999},
        {"9223372036854775807", INT64_MAX},
        {"12 ", 12},
        // What the shell writes reads back, and a larger decimal is the nearest end.
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& [v, want] : values) {
        set("x", v);
        EXPECT_EQ(eval("x"), want) << v;
    }
    set("x", "");
    // An empty value counts as 0, like an unset one.
    EXPECT_EQ(eval("x + 1"), 1);
    EXPECT_EQ(eval("undefined"), 0);

    EXPECT_EQ(eval("a=b=5"), 5);
    EXPECT_EQ(t->Var("a"), "5");
    EXPECT_EQ(t->Var("b"), "5");
    // == must not be taken for an assignment, so a keeps 5.
    EXPECT_EQ(eval("a == 1"), 0);
    EXPECT_EQ(t->Var("a"), "5");
    EXPECT_EQ(eval("c += 2"), 2);
    EXPECT_EQ(t->Var("c"), "2");
    struct {
        const char* expr;
        const char* after;
    } ops[] = {{"c *= 3", "6"},  {"c -= 10", "-4"}, {"c /= 3", "-1"},  {"c += 8", "7"},
               {"c %= 4", "3"},  {"c <<= 4", "48"}, {"c >>= 2", "12"}, {"c &= 10", "8"},
               {"c |= 3", "11"}, {"c ^= 1", "10"}};
    // Each row starts from the result of the one before: 2*3 is 6, 6-10 is -4, -4/3 truncates to
    // -1, -1+8 is 7, 7%4 is 3, 3<<4 is 48.
    for (const auto& o : ops) {
        eval(o.expr);
        EXPECT_EQ(t->Var("c"), o.after) << o.expr;
    }
    // The left side is evaluated first, so d is 2 by the time it is read.
    EXPECT_EQ(eval("(d = 2) + d"), 4);
    // These three assign only in parts that are skipped, so e must still be unset after them.
    EXPECT_EQ(eval("0 && (e=1)"), 0);
    EXPECT_EQ(eval("1 || (e=1)"), 1);
    EXPECT_EQ(eval("0 ? (e=1) : 2"), 2);
    EXPECT_FALSE(t->Var("e"));
    EXPECT_EQ(eval("f = 9223372036854775807 + 1"), INT64_MIN);
    EXPECT_EQ(t->Var("f"), "-9223372036854775808");
    EXPECT_EQ(t.err->contents(), "");
}

TEST(Arith, VariableErrors) {
    testShell t;
    // A variable's text is read as one number and is not evaluated as an expression.
    ASSERT_TRUE(t->setVar("x", "3+4"));
    auto v = t->arith("x");
    ASSERT_FALSE(v);
    EXPECT_EQ(t.err->contents(), "ombrel: 0: Illegal number: 3+4\n");
    testShell big;
    ASSERT_TRUE(big->setVar("x", "0x10000000000000000"));
    ASSERT_FALSE(big->arith("x + 1"));
    EXPECT_EQ(big.err->contents(), "ombrel: 0: number too large: 0x10000000000000000\n");

    testShell u;
    u->opts.nounset = true;
    v = u->arith("1 + nope");
    ASSERT_FALSE(v);
    EXPECT_EQ(ctlOf(v.error()), ctl::fatal);
    EXPECT_EQ(u.err->contents(), "ombrel: 0: nope: parameter not set\n");

    testShell r;
    ASSERT_TRUE(r->setVar("k", "1"));
    r->vars.mut()["k"].readonly = true;
    v = r->arith("j = 4, k = 2");
    ASSERT_FALSE(v); // the comma is no operator: expecting EOF
    // The inner assignment fails first, so the outer one does not store into j.
    v = r->arith("j = (k = 2)");
    ASSERT_FALSE(v);
    EXPECT_EQ(r->Var("k"), "1");
    // Searched rather than compared, because the output already holds the error of the comma
    // expression.
    EXPECT_NE(r.err->contents().find("k: is read only\n"), std::string::npos);

    testShell d;
    v = d->arith("(a = 3) + 1/0");
    ASSERT_FALSE(v);
    EXPECT_EQ(d->Var("a"), "3"); // assignments made before the error stay
}

// Each parenthesis costs two levels of the limit of 200, one in assign and one in unary, so the 50
// of shallow reach 102 and pass. Each ! and each a= costs one.
TEST(Arith, DeepNestingIsAnError) {
    testShell t;
    std::string deep(100000, '(');
    deep += "1";
    deep += std::string(100000, ')');
    EXPECT_FALSE(t->arith(deep));
    std::string bangs(100000, '!');
    EXPECT_FALSE(t->arith(bangs + "0"));
    std::string chain;
    for (int i = 0; i < 100000; ++i) chain += "a=";
    EXPECT_FALSE(t->arith(chain + "1"));
    std::string shallow = std::string(50, '(') + "2" + std::string(50, ')');
    EXPECT_EQ(t->arith(shallow).value_or(0), 2);
    // A chain of additions is a loop in binary, so its depth stays the same whatever its length.
    std::string longChain = "1";
    for (int i = 0; i < 100000; ++i) longChain += "+1";
    EXPECT_EQ(t->arith(longChain).value_or(0), 100001); // long, not deep
}

// Stricter than a variable's value: signs and blanks are refused. Decimals up to 2^64-1 are
// returned as they are, where an expression would hold them at 2^63-1.
TEST(Arith, ParseArithNumber) {
    EXPECT_EQ(parseArithNumber("18446744073709551615").value_or(0), UINT64_MAX);
    EXPECT_EQ(parseArithNumber("0x7F").value_or(0), 127u);
    EXPECT_EQ(parseArithNumber("017").value_or(0), 15u);
    EXPECT_EQ(parseArithNumber("0xffffffffffffffff").value_or(0), UINT64_MAX);
    // 09 fails because the 0 makes it octal, and 1e3 because reading stops after the 1.
    for (const char* bad : {"", "0x", "-1", "+1", " 1", "1 ", "1_000", "0x10000000000000000",
                            "18446744073709551616", "09", "1e3"})
        EXPECT_FALSE(parseArithNumber(bad)) << bad;
}

// Random expressions from a small grammar: evaluation must terminate with a value or a clean
// error, and a value must agree with a reference evaluator built over the same tree.
struct gen {
    std::mt19937_64 rng;
    std::string text;
    // Returns the reference value, or nullopt when evaluation must fail (division by zero).
    std::optional<std::int64_t> expr(int depth) {
        // Beyond depth 4 only a number is made, which ends the recursion. Otherwise 0 gives a
        // number, 1 a negation and 2 to 5 a binary operator.
        int pick = depth > 4 ? 0 : static_cast<int>(rng() % 6);
        if (pick == 0) {
            std::int64_t n = static_cast<std::int64_t>(rng() % 20);
            text += std::to_string(n);
            return n;
        }
        if (pick == 1) {
            text += "-(";
            auto v = expr(depth + 1);
            text += ")";
            if (!v) return v;
            return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*v));
        }
        static const char* ops[] = {"+", "-", "*", "/", "%", "<<", "&", "|", "^", "<", "=="};
        const char* op = ops[rng() % 11];
        // Parentheses around each operation fix the tree in the text, so agreement here does not
        // depend on precedence, which the Values table covers.
        text += "(";
        auto a = expr(depth + 1);
        text += op;
        auto b = expr(depth + 1);
        text += ")";
        // Tested only after both sides are written, so that the text is complete. None of these
        // operators skips a side, so one failing operand fails the whole.
        if (!a || !b) return std::nullopt;
        std::uint64_t x = static_cast<std::uint64_t>(*a), y = static_cast<std::uint64_t>(*b);
        std::string o = op;
        if (o == "+") return static_cast<std::int64_t>(x + y);
        if (o == "-") return static_cast<std::int64_t>(x - y);
        if (o == "*") return static_cast<std::int64_t>(x * y);
        if (o == "/" || o == "%") {
            if (*b == 0) return std::nullopt;
            // Kept apart because -2^63 / -1 overflows in signed arithmetic.
            if (*b == -1) return o == "/" ? static_cast<std::int64_t>(0 - x) : 0;
            return o == "/" ? *a / *b : *a % *b;
        }
        if (o == "<<") return static_cast<std::int64_t>(x << (y & 63));
        if (o == "&") return *a & *b;
        if (o == "|") return *a | *b;
        if (o == "^") return *a ^ *b;
        if (o == "<") return *a < *b;
        return *a == *b;
    }
};

// The expressions name no variables, so one shell can serve them all without one affecting the
// value of the next.
TEST(Arith, RandomExpressionsAgreeWithReference) {
    testShell t;
    gen g{std::mt19937_64(7), {}};
    for (int i = 0; i < 3000; ++i) {
        g.text.clear();
        auto want = g.expr(0);
        auto got = t->arith(g.text);
        if (want) {
            ASSERT_TRUE(got) << g.text;
            EXPECT_EQ(*got, *want) << g.text;
        } else {
            EXPECT_FALSE(got) << g.text;
        }
    }
}

} // namespace
} // namespace ombrel
