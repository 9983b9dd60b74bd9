// Differential tests against RE2: generated patterns and subjects, every result compared.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libfendral/regexp/regexp.hpp"

namespace fendral::regexp {
namespace {

// Every string is drawn from one engine, so adding, dropping or reordering a draw changes all the
// later cases for the same seed.
class Gen {
  public:
    explicit Gen(unsigned seed) : rng_(seed) {}

    std::string pattern() {
        static const char* flags[] = {"", "", "", "(?i)", "(?s)", "(?m)", "(?U)", "(?im)", "(?is)"};
        return pick(flags) + expr(0);
    }

    std::string subject() {
        // Characters of several bytes stand as whole entries, so a subject is valid UTF-8 whatever
        // is drawn; re2FindAll relies on that when it steps by the lead byte.
        static const char* chars[] = {
            "a",        "a",        "b", "b",  "c", "A", "B", "K", "k", "\xE2\x84\xAA",
            "\xC3\xA9", "\xC3\x89", " ", "\n", "1", "_", ".", "x", "-"};
        std::string s;
        int n = static_cast<int>(rng_() % 12);
        for (int i = 0; i < n; ++i) s += pick(chars);
        return s;
    }

    // Mostly malformed patterns from syntax characters.
    std::string noise() {
        static const char* bits[] = {
            "a",  "b",  "(",  ")",   "[",   "]",   "{",  "}", "|", "*", "+",
            "?",  "\\", "^",  "$",   ".",   "-",   ":",  ",", "0", "1", "2",
            "(?", "[:", ":]", "\\x", "\\Q", "\\E", "P<", ">", "i", "^"};
        std::string s;
        int n = 1 + static_cast<int>(rng_() % 8);
        for (int i = 0; i < n; ++i) s += pick(bits);
        return s;
    }

    unsigned next(unsigned n) { return rng_() % n; }

  private:
    std::mt19937 rng_;

    template <size_t N> std::string pick(const char* (&a)[N]) { return a[rng_() % N]; }

    std::string atom(int depth) {
        static const char* atoms[] = {"a",
                                      "b",
                                      "c",
                                      "A",
                                      "\xC3\xA9",
                                      "K",
                                      "k",
                                      ".",
                                      "[ab]",
                                      "[^a]",
                                      "[a-c]",
                                      "[[:alpha:]]",
                                      "[^[:space:]]",
                                      "\\d",
                                      "\\w",
                                      "\\s",
                                      "\\W",
                                      "\\b",
                                      "\\B",
                                      "^",
                                      "$",
                                      "\\A",
                                      "\\z",
                                      " ",
                                      "\\n",
                                      "\\.",
                                      "(?i:a)",
                                      "[\\x{e0}-\\x{ef}]",
                                      "x",
                                      "[^\\n]",
                                      "\\x41",
                                      "[k-m]",
                                      "(?s:.)",
                                      "[[:word:]-]",
                                      "\\Qa.\\E",
                                      "[^bc]",
                                      "1",
                                      "_"};
        // Of ten outcomes, 0 and 1 give a capturing group, 2 a non-capturing one, and the rest a
        // table entry. From depth 3 on no group is opened.
        unsigned r = next(10);
        if (depth < 3 && r < 2) return "(" + expr(depth + 1) + ")";
        if (depth < 3 && r < 3) return "(?:" + expr(depth + 1) + ")";
        return pick(atoms);
    }

    std::string piece(int depth) {
        static const char* reps[] = {"*",  "+",   "?",     "*?",     "+?",
                                     "??", "{2}", "{1,3}", "{0,2}?", "{2,}"};
        std::string a = atom(depth);
        // At most one operator is added, since a second one, as in a**, would be refused as nested
        // repetition.
        if (next(3) == 0) a += pick(reps);
        return a;
    }

    std::string expr(int depth) {
        std::string s;
        int n = 1 + static_cast<int>(next(3));
        for (int i = 0; i < n; ++i) s += piece(depth);
        // Nothing bounds the depth of this recursion except chance: it goes on with probability
        // 1/4 × 4/5 = 1/5 a level. A fifth of the alternations end in an empty branch.
        if (next(4) == 0) s += "|" + (next(5) == 0 ? std::string() : expr(depth + 1));
        return s;
    }
};

// Set when RE2 reported an empty match inside a multi-byte character: its unanchored search
// steps bytes, while matches here start only on character boundaries.
bool midChar = false;

// RE2's leftmost-first match from pos, as offsets; empty when there is none.
Groups re2Find(const RE2& re, const std::string& text, size_t pos) {
    int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sp(n);
    // The whole text goes in with a start offset, not a suffix of it, so that anchors and word
    // boundaries still see the bytes before pos.
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, sp.data(), n)) return {};
    size_t start = sp[0].data() - text.data();
    // A byte of the form 10xxxxxx continues a character. The flag is set here but not cleared, so
    // it covers all the calls made since the caller last reset it.
    if (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        midChar = true;
    Groups g;
    for (auto& s : sp) {
        // A null pointer marks a group that took no part, while a group that matched nothing has a
        // real position. For (a)|(b) on b the result is 0, 1, -1, -1, 0, 1.
        if (s.data() == nullptr) {
            g.push_back(-1);
            g.push_back(-1);
        } else {
            g.push_back(s.data() - text.data());
            g.push_back(s.data() - text.data() + static_cast<std::ptrdiff_t>(s.size()));
        }
    }
    return g;
}

// The successive-matches rule of FindAll, driven by RE2.
std::vector<Groups> re2FindAll(const RE2& re, const std::string& text) {
    std::vector<Groups> out;
    std::ptrdiff_t prevEnd = -1;
    // The end of the text is a valid place for an empty match, hence <=; stepping past it ends the
    // loop.
    for (size_t pos = 0; pos <= text.size();) {
        Groups g = re2Find(re, text, pos);
        if (g.empty()) break;
        bool accept = true;
        // A match ending at pos is empty, so pos must move by one character or the loop would find
        // it again for ever. With a* on baaa: 0-0 is taken, pos becomes 1, 1-4 is taken, then 4-4
        // starts at prevEnd and is dropped.
        if (g[1] == static_cast<std::ptrdiff_t>(pos)) {
            if (g[0] == prevEnd) accept = false;
            size_t w = 1;
            if (pos < text.size()) {
                unsigned char c = text[pos];
                w = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; // subjects are valid UTF-8
            }
            pos += w;
        } else {
            // An empty match found further on also comes here; the next round finds it again at
            // pos, drops it because it starts at prevEnd, and steps on.
            pos = static_cast<size_t>(g[1]);
        }
        prevEnd = g[1];
        if (accept) out.push_back(g);
    }
    return out;
}

unsigned seed() {
    const char* s = std::getenv("REGEXP_DIFF_SEED");
    return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261215u;
}

TEST(RegexpDiff, GeneratedPatternsAgreeWithRE2) {
    Gen gen(seed());
    RE2::Options opts;
    opts.set_log_errors(false);
    int compared = 0, failures = 0;
    for (int i = 0; i < 3000 && failures < 20; ++i) {
        std::string pat = gen.pattern();
        RE2 oracle(pat, opts);
        auto re = Compile(pat);
        // The test ends at the first disagreement. re.error() is read only when RE2 accepted the
        // pattern, and in a failed check that means Compile refused it.
        ASSERT_EQ(oracle.ok(), re.has_value())
            << pat << ": " << (oracle.ok() ? re.error().message() : oracle.error());
        if (!re) continue;
        ASSERT_EQ(re->NumGroups(), oracle.NumberOfCapturingGroups()) << pat;
        for (int j = 0; j < 8; ++j) {
            std::string text = gen.subject();
            midChar = false;
            Groups want = re2Find(oracle, text, 0);
            bool ok = true;
            ok &= re->Match(text) == !want.empty();
            auto got = re->Find(text);
            ok &= (got ? *got : Groups{}) == want;
            // pos may equal the length. An offset drawn inside a character moves up to the next
            // boundary: 1 in a three-byte character at 0 becomes 3.
            size_t pos = text.empty() ? 0 : gen.next(static_cast<unsigned>(text.size()) + 1);
            while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                ++pos;
            auto gotAt = re->Find(text, pos);
            ok &= (gotAt ? *gotAt : Groups{}) == re2Find(oracle, text, pos);
            ok &= re->FindAll(text) == re2FindAll(oracle, text);
            if (midChar) continue;
            ++compared;
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "pattern " << pat << " on \"" << text << "\" (pos " << pos << ")";
            }
        }
    }
    // Of at most 3000 × 8 = 24000 pairs more than 10000 must really be compared, so a generator
    // that yields mostly rejected patterns cannot pass unnoticed.
    EXPECT_GT(compared, 10000);
}

// Patterns whose DFA has more states than its cache holds, on long texts: the cache is rebuilt,
// then the search falls back to the Pike VM; both must keep the answers exact.
TEST(RegexpDiff, LargeStateSetsAgreeWithRE2) {
    std::mt19937 rng(seed());
    std::string text;
    for (int i = 0; i < 40000; ++i) text += rng() % 200 == 0 ? '\n' : "ab"[rng() % 2];
    // The first pattern makes a DFA remember which of the last 21 characters were a, up to 2^21
    // sets of states.
    for (const char* pat :
         {"(a|b)*a(a|b){20}", "a[ab]{12}b", "(?m)^(a|b)*b(a|b){10}$", "((a|b)*)a(a|b){9}(b)"}) {
        RE2 oracle(pat);
        ASSERT_TRUE(oracle.ok());
        auto re = Compile(pat);
        ASSERT_TRUE(re) << pat;
        EXPECT_EQ(re->Match(text), RE2::PartialMatch(text, oracle)) << pat;
        for (size_t pos : {size_t(0), size_t(12345)})
            EXPECT_EQ(re->Find(text, pos).value_or(Groups{}), re2Find(oracle, text, pos)) << pat;
        EXPECT_EQ(re->FindAll(text), re2FindAll(oracle, text)) << pat;
    }
}

TEST(RegexpDiff, SyntaxErrorsAgreeWithRE2) {
    Gen gen(seed() + 1);
    RE2::Options opts;
    opts.set_log_errors(false);
    int rejected = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pat = gen.noise();
        RE2 oracle(pat, opts);
        auto re = Compile(pat);
        // Only the verdict is compared, not the wording of the errors.
        EXPECT_EQ(oracle.ok(), re.has_value())
            << pat << ": " << (oracle.ok() ? re.error().message() : oracle.error());
        if (!re) ++rejected;
    }
    EXPECT_GT(rejected, 5000);
}

} // namespace
} // namespace fendral::regexp
