/*
 * Pins down the exact regex text breToGo produces for basic and extended sed patterns, the
 * messages it fails with, and how sedRepl fills a replacement from match offsets. Whole strings
 * are compared, so even a harmless change in escaping fails here. The tests share no state.
 */
#include "ombrel/textutils_sed.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(BreToGo, Translations) {
    struct {
        const char* in;
        bool ext;
        const char* want;
    } cases[] = {
        {"a\\{2\\}", false, "(?s)a{2}"},
        {"a{2}", false, "(?s)a\\{2\\}"},
        {"^*a", false, "(?s)^\\*a"},
        {"a^b$c", false, "(?s)a\\^b\\$c"},
        {"\\(^a$\\)", false, "(?s)(^a$)"},
        {"x\\|*", false, "(?s)x|\\*"},
        {"a+b?", false, "(?s)a\\+b\\?"},
        {"a{2}", true, "(?s)a{2}"},
        {"\\(", true, "(?s)\\("},
        {"*^a$", true, "(?s)*^a$"},
        {"[a\\b]", false, "(?s)[a\\\\b]"},
        {"[]x][[:digit:]]", false, "(?s)[]x][[:digit:]]"},
        {"\\.\\a\\<\\/", false, "(?s)\\.a</"},
        {"\\n\\t\\w\\B", false, "(?s)\\n\\t\\w\\B"},
        {"\\é", false, "(?s)é"},
    };
    for (const auto& c : cases) {
        auto got = breToGo(c.in, c.ext);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

TEST(BreToGo, Errors) {
    EXPECT_EQ(breToGo("\\(a\\)\\1", false).error().message(),
              "back-references in a regular expression are not supported");
    EXPECT_EQ(breToGo("(a)\\2", true).error().message(),
              "back-references in a regular expression are not supported");
    for (const char* p : {"[a", "[[:alpha:]", "[]"})
        EXPECT_EQ(breToGo(p, false).error().message(), "unterminated address regex") << p;
}

TEST(SedRepl, Expansion) {
    std::string ps = "xaby";
    // Start and end offsets in pairs: "ab" at 1 to 3 is the whole match, "a" at 1 to 2 is group 1,
    // and -1 marks group 2 as unset, which expands to nothing, as does the absent group 3.
    fendral::regexp::Groups g = {1, 3, 1, 2, -1, -1};
    EXPECT_EQ(sedRepl("[&|\\0|\\1|\\2|\\3]", ps, g), "[ab|ab|a||]");
    EXPECT_EQ(sedRepl("\\&\\\\\\n\\t\\q\\", ps, g), "&\\\n\tq\\");
}

} // namespace
} // namespace ombrel
