/*
 * Holds the engine to answers written by hand: which text matches, where, with which groups, what
 * FindAll skips, and how a bad pattern is reported. Results are flat lists of byte offsets in
 * which pair k, at 2k and 2k+1, belongs to group k, pair 0 is the whole match and -1 stands for a
 * group that took no part. Most tests are a table walked by one loop, and findOrEmpty turns "no
 * match" into an empty list so that a table needs only one type of answer. Tests compile their own
 * patterns and share no state.
 */
#include "libfendral/regexp/regexp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fendral::regexp {
namespace {

// A pattern that does not compile also yields an empty list, but the EXPECT has failed the test by
// then, so it cannot pass for "no match". It is EXPECT rather than ASSERT because ASSERT returns
// without a value and this function has one to give.
Groups findOrEmpty(std::string_view pattern, std::string_view text, size_t pos = 0) {
    auto re = Compile(pattern);
    EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().message());
    if (!re) return {};
    auto m = re->Find(text, pos);
    return m ? *m : Groups{};
}

struct FindCase {
    const char* pattern;
    std::string text;
    Groups want; // empty: no match
};

TEST(Regexp, FindTable) {
    // Offsets count bytes, not characters: \pL+ on 1é2 gives 1 to 3 because é takes two. In
    // (a|ab)(c|bcd)(d*) on abcd the first branch a wins, bcd follows at 1-4, and d* is left an
    // empty match at 4.
    const FindCase cases[] = {
        // Leftmost-first, never leftmost-longest.
        {"a|ab", "ab", {0, 1}},
        {"(a|ab)(c|bcd)(d*)", "abcd", {0, 4, 0, 1, 1, 4, 4, 4}},
        {"a*?", "aaa", {0, 0}},
        {"a+?b", "aaab", {0, 4}},
        {"(?U)a+", "aaa", {0, 1}},
        {"(?U)a+?", "aaa", {0, 3}},
        // A repeated group reports its last iteration; a group that took no part reports -1.
        {"(a|b)+", "xabba", {1, 5, 4, 5}},
        {"(a)|(b)", "b", {0, 1, -1, -1, 0, 1}},
        {"(a*)*", "b", {0, 0, 0, 0}},
        {"(a*)+", "b", {0, 0, 0, 0}},
        {"(a|)+", "aab", {0, 2, 1, 2}},
        {"(?:(a)|b)*", "ab", {0, 2, 0, 1}},
        {"x{2,3}", "xxxxx", {0, 3}},
        {"x{2,}?", "xxxx", {0, 2}},
        {"x{0}y", "xy", {1, 2}},
        {"(x){0}", "x", {0, 0, -1, -1}},
        {"a{,2}", "a{,2}", {0, 5}}, // not a repeat: literal text
        {"a{", "a{", {0, 2}},
        {"a{01}", "a{01}", {0, 5}},
        // Anchors and boundaries.
        {"^a", "ba", {}},
        {"a$", "a\n", {}},
        {"(?m)^b", "a\nb", {2, 3}},
        {"(?m)a$", "a\nb", {0, 1}},
        {"(?m)^", "a\n", {0, 0}},
        {"\\Aa", "aa", {0, 1}},
        {"a\\z", "aa", {1, 2}},
        {"\\bfoo\\b", "a foo.", {2, 5}},
        {"\\Boo", "foo", {1, 3}},
        {"\\b", "", {}},
        {"\\B", "", {0, 0}},
        // Dot, newlines and flags.
        {".", "\n", {}},
        {"(?s).", "\n", {0, 1}},
        {"[^a]", "\n", {0, 1}},
        {"(?i)AbC", "xaBc", {1, 4}},
        {"(?i:a)b", "AB", {}},
        {"a(?i)b|c", "C", {0, 1}},
        {"(?i)a(?-i)b", "Ab", {0, 2}},
        // Classes.
        {"[]a]+", "a]]", {0, 3}},
        {"[^]a]", "]ab", {2, 3}},
        {"[a-]+", "-a-", {0, 3}},
        {"[-a]+", "-a-", {0, 3}},
        {"[\\d.]+", "x1.5", {1, 4}},
        {"[[:alpha:][:digit:]]+", "-a1-", {1, 3}},
        {"[[:^alpha:]]+", "ab12c", {2, 4}},
        {"[[:word:]]+", "a_1-", {0, 3}},
        {"\\d+\\s\\w+", "x 12 ab_", {2, 8}},
        {"\\S+", " ab ", {1, 3}},
        {"[\\x41-\\x43]+", "ABCD", {0, 3}},
        {"\\pL+", "1é2", {1, 3}},
        {"\\p{Lu}", "aB", {1, 2}},
        {"\\PL", "ab1", {2, 3}},
        {"\\p{^L}", "ab1", {2, 3}},
        {"[\\p{Nd}x]+", "ax1", {1, 3}},
        {"\\p{Greek}+", "aαβ", {1, 5}},
        {"\\P{Latin}", "aé.", {3, 4}},
        {"(?i)\\p{Greek}", "Ω", {0, 2}},
        // Escapes.
        {"\\Q+*?\\E+", "+*??", {0, 4}},
        {"\\Qab", "ab", {0, 2}},
        {"\\x{e9}", "é", {0, 2}},
        {"\\101\\0", std::string("A\0", 2), {0, 2}},
        {"\\n\\t\\.", "\n\t.", {0, 3}},
        {"\\_", "_", {0, 1}},
        // Empty alternatives and groups.
        {"a|", "b", {0, 0}},
        {"|a", "a", {0, 0}},
        {"()", "", {0, 0, 0, 0}},
        {"(?P<name>x)(y)", "xy", {0, 2, 0, 1, 1, 2}},
        // The pathological shapes stay linear.
        {"(x+x+)+y", std::string(3000, 'x'), {}},
        {"(a*)*b", std::string(3000, 'a') + "b", {0, 3001, 0, 3000}},
    };
    for (auto& c : cases) EXPECT_EQ(findOrEmpty(c.pattern, c.text), c.want) << c.pattern;
}

// (?i)[^k] must refuse the Kelvin sign, so folding has to widen the class before it is negated.
// Negating first would leave K in the class, and folding would then bring k back.
TEST(Regexp, CaseFoldOrbits) {
    // k, K and the Kelvin sign form one orbit; s, S and the long s another.
    const char* kelvin = "\xE2\x84\xAA";
    const char* longS = "\xC5\xBF";
    struct {
        const char* pattern;
        const char* text;
        bool want;
    } cases[] = {
        {"(?i)k", kelvin, true},   {"(?i)K", kelvin, true},        {"(?i)\xE2\x84\xAA", "k", true},
        {"(?i)[k]", kelvin, true}, {"(?i)[a-z]", kelvin, true},    {"(?i)[^k]", kelvin, false},
        {"(?i)s", longS, true},    {"(?i)[R-T]", longS, true},     {"k", kelvin, false},
        {"(?i)\\w", kelvin, true}, {"(?i)\\W", kelvin, false},     {"(?i)σ", "ς", true},
        {"(?i)é", "É", true},      {"(?i)[[:upper:]]", "q", true},
    };
    for (auto& c : cases) {
        auto re = Compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        EXPECT_EQ(re->Match(c.text), c.want) << c.pattern << " on " << c.text;
    }
}

// An invalid byte reads as U+FFFD with width 1, so it satisfies a dot, a negated class or \W, and
// moves the search on by exactly one byte.
TEST(Regexp, InvalidBytesAreOneCharacter) {
    EXPECT_EQ(findOrEmpty(".", "\xFF"), (Groups{0, 1}));
    EXPECT_EQ(findOrEmpty("[^a]", "\xFF"), (Groups{0, 1}));
    EXPECT_EQ(findOrEmpty("\\W", "\xC3"), (Groups{0, 1}));
    // At 0 the two bytes after a are two bad characters, so a.b fails there and matches at 5-8
    // instead. The literal is split before b because \xFF would otherwise take b as a further hex
    // digit.
    EXPECT_EQ(findOrEmpty("a.b", "a\xE2\x82z a\xFF"
                                 "b"),
              (Groups{5, 8}));
    EXPECT_EQ(findOrEmpty("a..b", "a\xE2\x82"
                                  "b"),
              (Groups{0, 4})); // truncated sequence: 2 bytes
    EXPECT_EQ(findOrEmpty("é", "\xC3\xC3\xA9"), (Groups{1, 3}));
    EXPECT_EQ(findOrEmpty("^.$", "\xE2\x82\xAC"), (Groups{0, 3}));
    EXPECT_EQ(findOrEmpty("^.$", "\xED\xA0\x80"), Groups{}); // a surrogate is three bad bytes
    auto re = Compile("");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->FindAll("\xFF\xE2\x82\xAC").size(), 3u); // at 0, 1 and 4
    // A literal U+FFFD in the pattern matches an invalid byte wherever it stands: alone (a
    // pattern that is a literal), leading a prefix, or after one.
    struct {
        const char* pattern;
        Groups want;
    } fffd[] = {
        {"\\x{FFFD}", {1, 2}},      {"\\x{FFFD}z", {1, 3}},      {"a\\x{FFFD}", {0, 2}},
        {"a\\x{FFFD}z", {0, 3}},    {"(?i)A\\x{FFFD}Z", {0, 3}}, {"x*\\x{FFFD}z", {1, 3}},
        {"\\x{FFFD}\\x{FFFD}", {}},
    };
    for (auto& c : fffd) {
        EXPECT_EQ(findOrEmpty(c.pattern, "a\xFFz"), c.want) << c.pattern;
        auto r = Compile(c.pattern);
        ASSERT_TRUE(r) << c.pattern;
        EXPECT_EQ(r->Match("a\xFFz"), !c.want.empty()) << c.pattern;
        // Here U+FFFD is really in the text, in three bytes. Only Match is asked, as the offsets
        // would differ from want: 1-4 in place of 1-2.
        EXPECT_EQ(r->Match("a\xEF\xBF\xBDz"), !c.want.empty()) << c.pattern;
    }
}

// An empty match touching the end of the previous match is not reported. For a| on aba the result
// is 0-1 and 2-3: the empty ones at 1 and 3 are dropped.
TEST(Regexp, FindAllEmptyMatchRules) {
    struct {
        const char* pattern;
        const char* text;
        std::vector<std::pair<int, int>> want;
    } cases[] = {
        {"x*", "abc", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"a*", "baaa", {{0, 0}, {1, 4}}}, // the empty match at 4 follows a match: skipped
        {"a*", "baaac", {{0, 0}, {1, 4}, {5, 5}}},
        {"a|", "aba", {{0, 1}, {2, 3}}},
        {"", "é", {{0, 0}, {2, 2}}}, // steps over a whole character
        {"b*", "", {{0, 0}}},
        {"\\b", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
        {"(?m)^", "a\nb\n", {{0, 0}, {2, 2}, {4, 4}}},
        {"o", "foo boo", {{1, 2}, {2, 3}, {5, 6}, {6, 7}}},
    };
    for (auto& c : cases) {
        auto re = Compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        std::vector<std::pair<int, int>> got;
        for (auto& g : re->FindAll(c.text)) got.push_back({int(g[0]), int(g[1])});
        EXPECT_EQ(got, c.want) << c.pattern << " on " << c.text;
    }
    auto re = Compile("(a)|b");
    ASSERT_TRUE(re);
    auto all = re->FindAll("ab");
    ASSERT_EQ(all.size(), 2u);
    // Group 1 took part in the first match but not in this one, so its offsets must not carry
    // over.
    EXPECT_EQ(all[1], (Groups{1, 2, -1, -1}));
}

// A search from pos still sees the text before it. In "ba a" from 1, \ba passes over the a at 1,
// which follows a word character, and matches at 3-4; on a copied suffix it would match at once.
TEST(Regexp, FindFromPositionKeepsContext) {
    EXPECT_EQ(findOrEmpty("^a", "aa", 1), Groups{});
    EXPECT_EQ(findOrEmpty("(?m)^a", "\na", 1), (Groups{1, 2}));
    EXPECT_EQ(findOrEmpty("\\ba", "ba a", 1), (Groups{3, 4}));
    EXPECT_EQ(findOrEmpty("\\Ba", "ba", 1), (Groups{1, 2}));
    EXPECT_EQ(findOrEmpty("a", "aaa", 3), Groups{});
    EXPECT_EQ(findOrEmpty("$", "aaa", 3), (Groups{3, 3}));
    // A pos beyond the end is no match, not an error, whereas pos equal to the length still allows
    // an empty match.
    EXPECT_EQ(findOrEmpty("a", "a", 2), Groups{});
}

// The message quotes the part of the pattern at fault. In x[] a ] right after [ is a literal, so
// the class never closes. In (a{100}){100} each count is legal, but 100 × 100 = 10000 exceeds
// maxRepeat, 1000.
TEST(Regexp, Errors) {
    struct {
        std::string pattern;
        const char* want;
    } cases[] = {
        {"(abc", "missing closing ): `(abc`"},
        {"a)", "unexpected ): `a)`"},
        {"[a", "missing closing ]: `[a`"},
        {"x[]", "missing closing ]: `[]`"},
        {"a**", "invalid nested repetition operator: `**`"},
        {"a*?+", "invalid nested repetition operator: `*?+`"},
        {"a{2}{3}", "invalid nested repetition operator: `{2}{3}`"},
        {"*", "missing argument to repetition operator: `*`"},
        {"(+)", "missing argument to repetition operator: `+`"},
        {"a|?", "missing argument to repetition operator: `?`"},
        {"{2}", "missing argument to repetition operator: `{2}`"},
        {"a{1001}", "invalid repeat count: `{1001}`"},
        {"a{2,1}", "invalid repeat count: `{2,1}`"},
        {"(a{100}){100}", "invalid repeat count: `{100}`"},
        {"\\8", "invalid escape sequence: `\\8`"},
        {"\\1", "invalid escape sequence: `\\1`"}, // no backreferences
        {"\\C", "invalid escape sequence: `\\C`"},
        {"\\xZ1", "invalid escape sequence: `\\xZ1`"},
        {"\\x{110000}", "invalid escape sequence: `\\x{110000`"},
        {"a\\", "trailing backslash at end of expression: ``"},
        {"[z-a]", "invalid character class range: `z-a`"},
        {"[[:foo:]]", "invalid character class range: `[:foo:]`"},
        {"\\p{Greekish}", "invalid character class range: `\\p{Greekish}`"},
        {"\\pX", "invalid character class range: `\\pX`"},
        {"(?z)", "invalid or unsupported Perl syntax: `(?z`"},
        {"(?i-)", "invalid or unsupported Perl syntax: `(?i-)`"},
        {"(?<n>a)", "invalid or unsupported Perl syntax: `(?<`"},
        {"(?P<a-b>x)", "invalid named capture: `(?P<a-b>`"},
        {"(?P<n", "invalid named capture: `(?P<n`"},
        {"a\xFF", "invalid UTF-8: `a\xFF`"},
        {std::string(1001, '(') + std::string(1001, ')'), nullptr},
    };
    for (auto& c : cases) {
        auto re = Compile(c.pattern);
        ASSERT_FALSE(re) << c.pattern;
        EXPECT_EQ(re.error().kind(), Errc::invalid);
        // A null want checks the beginning alone: rfind from 0 can only match at offset 0, so it
        // acts as a prefix test.
        if (c.want)
            EXPECT_EQ(re.error().message(), c.want) << c.pattern;
        else
            EXPECT_EQ(re.error().message().rfind("expression nests too deeply", 0), 0u);
    }
}

TEST(Regexp, PatternsAreByteStringsWithNul) {
    // The length is given because a conversion from char* would stop at the NUL and leave just a.
    // That pattern would match ab, which the last check rules out.
    auto re = Compile(std::string_view("a\0b", 3));
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->Match(std::string_view("xa\0b", 4)));
    EXPECT_FALSE(re->Match("ab"));
}

TEST(Regexp, NumGroupsAndString) {
    auto re = Compile("(a)(?:b)(?P<c>c)(?i)");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->NumGroups(), 2);
    EXPECT_EQ(re->String(), "(a)(?:b)(?P<c>c)(?i)");
}

TEST(Regexp, ManyGroups) {
    // Capture rows exist only for waiting threads, so many groups stay cheap.
    std::string pat, text;
    // Groups 1 and 2 take the two a's, 3 to 500 take no part, and 501 takes the b at 2. Group k
    // starts at index 2k, so [6] is group 3 and reads -1.
    for (int i = 0; i < 500; ++i) pat += "(a)?";
    pat += "(b)";
    text = "aab";
    auto re = Compile(pat);
    ASSERT_TRUE(re);
    ASSERT_EQ(re->NumGroups(), 501);
    auto m = re->Find(text);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], 0);
    EXPECT_EQ((*m)[1], 3);
    EXPECT_EQ((*m)[2], 0);
    EXPECT_EQ((*m)[4], 1);
    EXPECT_EQ((*m)[6], -1);
    EXPECT_EQ((*m)[2 * 501], 2);
}

TEST(Regexp, QuoteMeta) {
    std::string special = "\\.+*?()|[]{}^$";
    std::string quoted = QuoteMeta("a" + special + "-#é");
    // The fourteen metacharacters each gain one backslash, while -, # and é stay as they are.
    EXPECT_EQ(quoted, "a\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$-#é");
    auto re = Compile(quoted);
    ASSERT_TRUE(re);
    auto m = re->Find("x a" + special + "-#é");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], 2);
}

TEST(Regexp, MatchAgreesWithFindOnLongTexts) {
    // Long enough to pass through the prefilter and the cached DFA states.
    std::string text(100000, 'x');
    text += "needle";
    struct {
        const char* pattern;
        bool want;
    } cases[] = {{"needle", true}, {"ne+dle$", true},      {"(?i)NEEDLE", true},
                 {"^x+n", true},   {"needles", false},     {"^needle", false},
                 {"x{5}n", true},  {"[a-z]+dle\\b", true}, {"y|z", false}};
    for (auto& c : cases) {
        auto re = Compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        EXPECT_EQ(re->Match(text), c.want) << c.pattern;
        EXPECT_EQ(re->Find(text).has_value(), c.want) << c.pattern;
    }
    auto re = Compile("e(.)d");
    ASSERT_TRUE(re);
    // The word starts at 100000, so its first e is at 100001; the capture is the next e, and d
    // ends the match at 100004.
    EXPECT_EQ(*re->Find(text), (Groups{100001, 100004, 100002, 100003}));
}

// Needles may only pass over places where no match can be: every text that matches holds one
// of them, and patterns with a needed literal anywhere in them get one to search for.
TEST(Regexp, NeedlesNeverMissAMatch) {
    struct needleCase {
        const char* pattern;
        bool useful;
    };
    // An entry is not useful when the pattern can match with no fixed text at all, as a* on an
    // empty string, or names no literal, as the dot.
    const needleCase cases[] = {
        {"wordq", true},        {"(?:^|\\W)(?:wordq)(?:\\W|$)", true},
        {"(?i)wordq", true},    {"wordq|wordz", true},
        {"(?:ab|cd)+x*", true}, {"a.b", true},
        {"x{2,}y", true},       {"[ab]c", true},
        {"(?i)kelvin", true}, // k folds to three runes: the needle is the rest
        {"\\x{FFFD}z", true}, // an invalid byte reads as U+FFFD: only z is needed
        {"a*", false},          {"x|y*", false},
        {".", false},           {"\\bq?\\b", false},
        {"x{0,3}", false},
    };
    const std::vector<std::string> texts = {
        "",
        "wordq",
        "a wordq b",
        "WoRdQ",
        "xwordqx",
        "wordz",
        "abcdab",
        "cdx",
        "a\nb",
        "axb",
        "xxy",
        "xy",
        "bc",
        "Kelvin",
        "\u212Aelvin",
        "\xff"
        "z",
        "\xef\xbf\xbdz",
        "q",
        "zzzzzz wordzq",
    };
    for (const auto& c : cases) {
        auto re = Compile(c.pattern);
        ASSERT_TRUE(re.has_value()) << c.pattern;
        Needles n = re->Required();
        EXPECT_EQ(n.Useful(), c.useful) << c.pattern;
        if (!n.Useful()) continue;
        for (const auto& t : texts) {
            // n is used again on another text, and positions remembered from the last one would be
            // wrong here.
            n.Forget();
            // The check runs one way: a match without a needle is a failure, while a needle
            // without a match is allowed, since Match then decides.
            if (re->Match(t)) {
                EXPECT_NE(n.Find(t, 0), std::string_view::npos) << c.pattern << " in " << t;
            }
        }
    }
}

// Searches from a growing offset over one text find each needle in turn, as a fresh search would.
// A folded text keeps where each case of its letter stands next: one case missing for a stretch,
// or met only after the other, must not hide the other.
TEST(Regexp, NeedlesFromGrowingOffsets) {
    const std::string text = "..xyz..abc..QQ..xyz.abc.qQ..Qq.....qq..QQQ.q.Q";
    for (const char* pattern : {"abc|xyz|(?i)qq", "(?i)qq", "(?i)q.q", "(?i)wq|(?i)qq"}) {
        auto re = Compile(pattern);
        ASSERT_TRUE(re.has_value()) << pattern;
        Needles n = re->Required();
        ASSERT_TRUE(n.Useful()) << pattern;
        // n lives through the whole loop and carries its remembered positions forward, while fresh
        // starts with none, so stale or skipped positions show up as a difference. The last offset
        // is the length itself.
        for (size_t from = 0; from <= text.size(); ++from) {
            Needles fresh = re->Required();
            EXPECT_EQ(n.Find(text, from), fresh.Find(text, from)) << pattern << " from " << from;
        }
    }
    // Every match of a folded literal in one long text, through the cursors the DFA keeps.
    auto re = Compile("(?i)qq");
    ASSERT_TRUE(re.has_value());
    std::string many;
    // Each four-byte piece holds one pair of q's in some mix of case, with at least one dot
    // between the pairs of neighbouring pieces, so 200 pieces give 200 matches.
    for (int k = 0; k < 200; ++k) many += k % 3 == 0 ? "..QQ" : k % 3 == 1 ? ".qQ." : "qq..";
    EXPECT_EQ(re->FindAll(many).size(), 200u);
}

} // namespace
} // namespace fendral::regexp
