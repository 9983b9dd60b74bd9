/*
 * Compares the text breToRE2 returns, and the messages of its refusals, with exact strings; no
 * pattern is compiled or matched here.
 */
#include <gtest/gtest.h>

#include "ombrel/utils/grep.hpp"
#include "ombrel/utils/input.hpp"

namespace ombrel {
namespace {

TEST(BreToRE2, Translations) {
    // Whether *, ^ and $ stay operators depends on their place: in a$\|b the $ ends an alternative
    // and is kept, in a$b it is an ordinary character and gains a backslash.
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"^*a", "^\\*a"},
        {"a\\|^b", "a|^b"},
        {"a$b", "a\\$b"},
        {"a$", "a$"},
        {"\\(a$\\)", "(a$)"},
        {"a$\\|b", "a$|b"},
        {"a^b", "a\\^b"},
        {"\\(^a\\)", "(^a)"},
        {"\\(*a\\)", "(\\*a)"},
        {"a\\{2,3\\}", "a{2,3}"},
        {"a{2}(b)|c+d?", "a\\{2\\}\\(b\\)\\|c\\+d\\?"},
        {"a\\+b\\?", "a+b?"},
        {"\\<x\\>", "\\bx\\b"},
        {"\\w\\W\\s\\S", "\\w\\W\\s\\S"},
        {"\\.\\n\\\\", "\\.n\\\\"},
        {"[]a*]*", "[]a*]*"},
        {"[^]x]", "[^]x]"},
        {"[[:alpha:]]]", "[[:alpha:]]]"},
        {"\\é", "é"},
        {"x\\", "x\\"},
    };
    for (const auto& c : cases) {
        auto got = breToRE2(c.in);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

TEST(BreToRE2, Errors) {
    // The first ] in [[:alpha:] closes only the class, and the one in a[] is a member, so both
    // brackets stay open.
    for (const char* p : {"[a", "[[:alpha:]", "a[]", "[[.x]"})
        EXPECT_EQ(breToRE2(p).error().message(), "Unmatched [, [^, [:, [., or [=") << p;
    EXPECT_EQ(breToRE2("\\(a\\)\\1").error().message(), "back-references are not supported");
}

} // namespace
} // namespace ombrel
