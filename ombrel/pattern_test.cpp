/*
 * Checks shell pattern matching in two layers: the matcher on bare strings, then file name
 * expansion in a small folder tree. Tables pin down single cases, while seeded random loops
 * compare match with a slow recursive matcher and feed malformed bytes to matchPattern. The
 * expansion tests share a fixture that fills /w before each test and calls the shell's glob
 * functions. Expected lists there are compared element by element, so order and spelling of the
 * paths count as well as membership.
 */
#include "ombrel/pattern.hpp"

#include <gtest/gtest.h>

#include <random>

#include "libfendral/utf8.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

// Some rows turn on one character's position. A ] right after [ or [! is a member, so "[]]"
// matches "]". An escaped hyphen is a plain member, so "[a\\-z]" holds a, - and z but not b, while
// "[a-\\z]" is still a range and takes q. An unclosed "[abc" matches its own text literally.
TEST(Pattern, Match) {
    struct {
        const char* pat;
        const char* name;
        bool want;
    } cases[] = {
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*", "", true},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"**", "", true},
        {"a**", "a", true},
        {"?a", "ba", true},
        {"*.c", "x.c.c", true},
        {"*.c", ".c", true},
        {"*", "a/b", true},
        {"*b", "a/b", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},
        {"[^a-c]x", "bx", false},
        {"[]]", "]", true},
        {"[]]", "[", false},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[a-]", "a", true},
        {"[a-]", "b", false},
        {"[[:digit:][:upper:]]", "7", true},
        {"[[:digit:][:upper:]]", "Q", true},
        {"[[:digit:][:upper:]]", "q", false},
        {"[abc", "[abc", true},
        {"[abc", "a", false},
        {"[", "[", true},
        {"[[:alpha:]", "[[:alpha:]", false}, // the second [ opens [:alpha:] as a set
        {"[[:nope:]]", "n", false},
        {"[[:alpha]", "a", true}, // no :], so [ : a l p h are ordinary items
        {"[z-a]", "m", false},    // a reversed range matches nothing
        {"[\\]]", "]", true},
        {"[a\\-z]", "-", true},
        {"[a\\-z]", "b", false},
        {"[a-\\z]", "q", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\", "a\\", true},
        {"a\\", "a", false},
        {"\\a", "a", true},
        {"*\\*", "xx*", true},
        {"é?", "éü", true},
        {"[[:alpha:]]", "ж", true},
        {"[[:upper:]]", "Ж", true},
        {"[[:lower:]]", "Ж", false},
        {"[[:space:]]", "\u3000", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaab", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaa", false},
        {"*[ab]?", "xxbz", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchPattern(c.pat, c.name), c.want) << c.pat << " vs " << c.name;
}

// The classes don't all reach equally far beyond ASCII: the Arabic digit three is alnum but not
// digit. Names are case-sensitive, and an unknown one such as "ALPHA" contains nothing.
TEST(Pattern, Classes) {
    struct {
        const char* cls;
        char32_t c;
        bool want;
    } cases[] = {
        {"alnum", U'٣', true},   {"alnum", U'_', false}, {"alpha", U'é', true},
        {"alpha", U'3', false},  {"blank", U'\t', true}, {"blank", U'\n', false},
        {"cntrl", 0x9F, true},   {"cntrl", 0xA0, false}, {"cntrl", 0x200B, false},
        {"digit", U'٣', false},  {"digit", U'9', true},  {"graph", U' ', false},
        {"graph", U'~', true},   {"print", U' ', true},  {"print", U'\t', false},
        {"print", 0x0301, true}, {"punct", U'$', true},  {"punct", U'+', true},
        {"punct", U'«', true},   {"punct", U'×', false}, {"punct", U'a', false},
        {"space", 0x85, true},   {"space", 0xA0, true},  {"space", U'\v', true},
        {"upper", U'A', true},   {"lower", U'ß', true},  {"xdigit", U'F', true},
        {"xdigit", U'g', false}, {"ALPHA", U'a', false},
    };
    for (const auto& c : cases) {
        std::u32string name = fendral::decodeUtf8(c.cls);
        // The cast prints the code point as a number, since a char32_t can't be streamed to a
        // narrow stream in C++20.
        EXPECT_EQ(inClass(name, c.c), c.want) << c.cls << " " << static_cast<unsigned>(c.c);
    }
    // Every ASCII character that is neither letter, digit, blank nor control is punct.
    for (char32_t c = 0; c < 128; ++c) {
        // Codes 33 to 126 are 94 characters; taking away 62 letters and digits leaves 32 for
        // punct. The expected value leans on inClass for alnum, so a change there can make this
        // check fail too.
        bool want = c > ' ' && c < 127 && !inClass(U"alnum", c);
        EXPECT_EQ(inClass(U"punct", c), want) << static_cast<unsigned>(c);
    }
}

// ok tells whether the set was closed, matched whether the character is in it, and rest is the
// pattern after the closing bracket. In the last case the backslash has nothing to escape and no ]
// follows, so ok is false even though the character is a backslash.
TEST(Pattern, BracketRest) {
    auto b = matchBracket(U"[a-c]rest", U'b');
    EXPECT_TRUE(b.ok);
    EXPECT_TRUE(b.matched);
    EXPECT_EQ(b.rest, U"rest");
    b = matchBracket(U"[a-c", U'b');
    EXPECT_FALSE(b.ok);
    b = matchBracket(U"[\\", U'\\');
    EXPECT_FALSE(b.ok);
}

TEST(Pattern, UnescapeAndMagic) {
    EXPECT_EQ(unescape("a\\*b\\\\c\\"), "a*b\\c\\");
    EXPECT_TRUE(hasMagic("a*"));
    // An unclosed bracket still counts as magic, although matching then treats it literally; a
    // true result doesn't promise a working wildcard.
    EXPECT_TRUE(hasMagic("[x"));
    EXPECT_FALSE(hasMagic("a\\*\\?\\["));
    EXPECT_FALSE(hasMagic("plain"));
}

// A straightforward recursive matcher for * and ? and literals, to compare against.
bool naive(std::u32string_view p, std::u32string_view n) {
    if (p.empty()) return n.empty();
    // The star either takes nothing and is dropped, or takes one character and stays. Each call
    // shortens p or n, so the recursion ends, but the branching grows quickly with several stars.
    if (p[0] == '*') return naive(p.substr(1), n) || (!n.empty() && naive(p, n.substr(1)));
    if (n.empty()) return false;
    return (p[0] == '?' || p[0] == n[0]) && naive(p.substr(1), n.substr(1));
}

TEST(Pattern, AgreesWithBacktrackingOnRandomInput) {
    std::mt19937 rng(12345);
    const char32_t alphabet[] = {'a', 'b', '*', '?'};
    for (int i = 0; i < 20000; ++i) {
        std::u32string p, n;
        // Patterns have 0 to 7 characters and names 0 to 9, short enough for naive. Names draw
        // only from the first two letters, so * and ? occur in patterns alone.
        for (int k = rng() % 8; k > 0; --k) p += alphabet[rng() % 4];
        for (int k = rng() % 10; k > 0; --k) n += alphabet[rng() % 2];
        ASSERT_EQ(match(p, n), naive(p, n))
            << fendral::encodeUtf8(p) << " " << fendral::encodeUtf8(n);
    }
}

TEST(Pattern, RandomBytesNeverCrash) {
    std::mt19937 rng(99);
    // No byte here can continue a UTF-8 sequence, so each \xc3 drawn is malformed, as is each
    // \xff. The draws below use sizeof minus one to leave out the terminating zero.
    const char bytes[] = "[]!^-:\\*?ab\xff\xc3";
    for (int i = 0; i < 20000; ++i) {
        std::string p, n;
        for (int k = rng() % 12; k > 0; --k) p += bytes[rng() % (sizeof bytes - 1)];
        for (int k = rng() % 12; k > 0; --k) n += bytes[rng() % (sizeof bytes - 1)];
        (void)matchPattern(p, n);
    }
}

// Googletest builds a new fixture for each test, so a forced failure or a changed folder in one
// test doesn't reach the next.
class GlobTest : public ::testing::Test {
  protected:
    testShell t{"", {}, "/w"};
    void SetUp() override {
        // The names are written out of order, so creation order can't account for the sorted
        // results expected below.
        for (const char* f : {"/w/b", "/w/A", "/w/.h", "/w/a", "/w/d1/x.c", "/w/d1/y.h",
                              "/w/d2/x.c", "/w/d2/.x.c", "/w/lockd/z", "/w/real/in"})
            ASSERT_TRUE(t.files->WriteFile(f, "data"));
        ASSERT_TRUE(t.files->Symlink("/w/real", "/w/link"));
    }
    std::vector<std::string> glob(const char* p) { return t->globPattern(p); }
    using V = std::vector<std::string>;
};

TEST_F(GlobTest, SortedAndHidden) {
    // Capitals sort before small letters, and .h is left out because a wildcard doesn't match a
    // leading dot; the pattern must spell the dot, plain or escaped.
    EXPECT_EQ(glob("*"), (V{"A", "a", "b", "d1", "d2", "link", "lockd", "real"}));
    EXPECT_EQ(glob(".*"), (V{".h"}));
    EXPECT_EQ(glob("\\.*"), (V{".h"}));
    EXPECT_EQ(glob("?"), (V{"A", "a", "b"}));
    EXPECT_EQ(glob("[ab]"), (V{"a", "b"}));
    EXPECT_EQ(glob("none*"), V{});
}

TEST_F(GlobTest, Components) {
    EXPECT_EQ(glob("*/x.c"), (V{"d1/x.c", "d2/x.c"}));
    EXPECT_EQ(glob("d*/*"), (V{"d1/x.c", "d1/y.h", "d2/x.c"}));
    EXPECT_EQ(glob("d2/.*"), (V{"d2/.x.c"}));
    // A trailing slash keeps folders only, including a link to one, and stays on each result.
    EXPECT_EQ(glob("*/"), (V{"d1/", "d2/", "link/", "lockd/", "real/"}));
    // Repeated slashes collapse to one in the results, here and at the start of an absolute
    // pattern.
    EXPECT_EQ(glob("d1//*.h"), (V{"d1/y.h"}));
    EXPECT_EQ(glob("/w/d?/x.c"), (V{"/w/d1/x.c", "/w/d2/x.c"}));
    EXPECT_EQ(glob("//w/d1/*.c"), (V{"/w/d1/x.c"}));
    EXPECT_EQ(glob("l*/in"), (V{"link/in"})); // through a link to a folder
    EXPECT_EQ(glob("*/in"), (V{"link/in", "real/in"}));
    EXPECT_EQ(glob("*/n\\one"), V{}); // a literal last component must exist
    EXPECT_EQ(glob("*/no/x"), V{});
    EXPECT_EQ(glob("/"), V{});
    EXPECT_EQ(glob("a/*"), V{}); // a is a file
}

// Matches go after the words already in the list, sorted among themselves only.
TEST_F(GlobTest, AddsToTheEndOfAList) {
    V words{"zz", "b"};
    // The return value counts the words added, not the length of the list: 3 joined to the 2
    // present gives 5.
    EXPECT_EQ(t->globInto("d*/*", words), 3u);
    EXPECT_EQ(words, (V{"zz", "b", "d1/x.c", "d1/y.h", "d2/x.c"}));
    EXPECT_EQ(t->globInto("none*/*", words), 0u);
    EXPECT_EQ(words.size(), 5u);
}

TEST_F(GlobTest, UnreadableFolder) {
    // A folder that can't be listed gives no matches, the same result as an empty one.
    t.files->FailOn("readdir", "/w/lockd",
                    fendral::Error(fendral::Errc::permission, "permission denied"));
    EXPECT_EQ(glob("lockd/*"), V{});
    // Relative patterns follow the shell's current folder, and results keep the prefix as typed,
    // ../ included.
    t->dir = "/w/d1";
    EXPECT_EQ(glob("*.c"), (V{"x.c"}));
    EXPECT_EQ(glob("../d2/*.c"), (V{"../d2/x.c"}));
}

} // namespace
} // namespace ombrel
