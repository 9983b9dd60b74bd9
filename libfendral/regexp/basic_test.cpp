#include "libfendral/regexp/basic.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fendral::regexp {
namespace {

TEST(BracketEnd, FindsTheClosingBracket) {
    EXPECT_EQ(BracketEnd("[ab]", 0), 3);
    EXPECT_EQ(BracketEnd("x[]]", 1), 3);
    EXPECT_EQ(BracketEnd("[^]]", 0), 3);
    EXPECT_EQ(BracketEnd("[[:a]:]]", 0), 7);
    EXPECT_EQ(BracketEnd("[[=a", 0), -1);
    EXPECT_EQ(BracketEnd("[", 0), -1);
}

// The options the utilities differ in, each against the plain syntax; and the bytes after a
// backslash that once were read two ways (a NUL, a lead byte with no continuation).
TEST(TranslateBasic, Options) {
    const BasicSyntax plain{.unmatchedBracket = "open", .backReference = "backref"};
    BasicSyntax ext = plain, members = plain, edges = plain, escapes = plain;
    ext.extended = true;
    members.bracketBackslash = true;
    edges.wordEdges = true;
    escapes.escapes = "nt";
    struct {
        std::string_view in;
        const BasicSyntax& syn;
        std::string_view want; // the translation, or the error's message
        bool ok;
    } cases[] = {
        {"a|b\\|c", plain, "a\\|b|c", true},
        {"a|b\\|c", ext, "a|b\\|c", true},
        {"*a^$b", plain, "\\*a\\^\\$b", true},
        {"*a^$b", ext, "*a^$b", true},
        {"[a\\]x", plain, "[a\\]x", true},
        {"[a\\]x", members, "[a\\\\]x", true},
        {"\\<a\\>", plain, "<a>", true},
        {"\\<a\\>", edges, "\\ba\\b", true},
        {"\\n\\t\\.", plain, "nt\\.", true},
        {"\\n\\t\\.", escapes, "\\n\\t\\.", true},
        {std::string_view("\\\0", 2), escapes, std::string_view("\0", 1), true},
        {"\\\xC3*", plain, "\xC3*", true},
        {"\\\xC3\xA9*", plain, "\xC3\xA9*", true},
        {"x\\", plain, "x\\", true},
        {"[[:alpha:]", plain, "open", false},
        {"\\(a\\)\\1", plain, "backref", false},
        {"(a)\\2", ext, "backref", false},
    };
    for (const auto& c : cases) {
        auto got = TranslateBasic(c.in, c.syn);
        ASSERT_EQ(got.has_value(), c.ok) << c.in;
        EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.in;
    }
}

} // namespace
} // namespace fendral::regexp
