/*
 * Checks sed at two levels. The pattern translation and the replacement expansion are called
 * directly and compared with exact expected text or error messages; the substitution command is
 * then run through utilSed on one very long line. For that run the wanted output is built by a
 * plain text scan, so it does not depend on the regexp engine.
 */
#include "ombrel/utils/sed.hpp"

#include <gtest/gtest.h>

#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(BreToGo, Translations) {
    // In the basic form, * is literal where nothing stands before it to repeat (after ^ or \|),
    // and ^ and $ are anchors only at the edges of the pattern or a group.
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
    // A ] right after the opening [ is a member of the set, so "[]" is still open; in "[[:alpha:]"
    // the only ] ends the class name.
    for (const char* p : {"[a", "[[:alpha:]", "[]"})
        EXPECT_EQ(breToGo(p, false).error().message(), "unterminated address regex") << p;
}

TEST(SedRepl, Expansion) {
    std::string ps = "xaby";
    // Offset pairs into ps: the match is "ab" (1 to 3), group 1 is "a" (1 to 2) and group 2 took
    // no part. \3 has no pair at all, and expands to nothing as \2 does.
    fendral::regexp::Groups g = {1, 3, 1, 2, -1, -1};
    EXPECT_EQ(sedRepl("[&|\\0|\\1|\\2|\\3]", ps, g), "[ab|ab|a||]");
    EXPECT_EQ(sedRepl("\\&\\\\\\n\\t\\q\\", ps, g), "&\\\n\tq\\");
}

TEST(Sed, SubstitutionsOnALongLine) {
    // A line of a hundred thousand matches, each replaced into the one result.
    std::string line;
    for (int i = 0; i < 100000; ++i) line += "ab";
    auto replaced = [&](std::string_view from, std::string_view to, size_t nth, bool global) {
        std::string out;
        size_t k = 0;
        for (size_t i = 0; i < line.size();) {
            // k goes up only where the text matches, so with nth 3 and global the first two
            // matches are copied unchanged.
            if (line.compare(i, from.size(), from) == 0 && ++k >= nth && (global || k == nth)) {
                out += to;
                i += from.size();
            } else {
                out += line[i++];
            }
        }
        return out;
    };
    struct {
        std::string script;
        std::string want;
    } cases[] = {
        {"s/a/X/g", replaced("a", "X", 1, true)},
        {"s/b/[&&]/g", replaced("b", "[bb]", 1, true)},
        {"s/ab/\\n/3g", replaced("ab", "\n", 3, true)},
        {"s/a/Y/70000", replaced("a", "Y", 70000, false)},
        {"s/x*/-/g",
         [&] { // an empty match before each character and at the end
             std::string o = "-";
             for (char c : line) (o += c) += '-';
             return o;
         }()},
    };
    for (const auto& c : cases) {
        utilFixture fx(line + "\n");
        auto r = fx.run(utilSed, {"sed", c.script});
        EXPECT_EQ(r.status, 0) << c.script;
        // EXPECT_TRUE with a 40-byte excerpt keeps a failure from printing both huge strings.
        EXPECT_TRUE(r.out == c.want + "\n") << c.script << ": " << r.out.substr(0, 40);
    }
}

} // namespace
} // namespace ombrel
