/*
 * Tests tr on two levels: trSet alone, for how a set operand expands, and utilTr through a
 * fixture, for whole runs over given input. The runs use inputs longer than one read block, to
 * check what is carried between blocks, and data holding every byte value, to compare the vector
 * and table forms of the mapping with a simple reference function.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/tr.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(TrSet, ClassesAndEscapes) {
    // Folds a failure into the string, so good and bad operands can be checked in the same way.
    auto set = [](std::string_view s) {
        auto r = trSet(s);
        return r ? *r : "error: " + r.error().text();
    };
    EXPECT_EQ(set("[:digit:]"), "0123456789");
    EXPECT_EQ(set("[:blank:]"), "\t ");
    EXPECT_EQ(set("[:space:]"), "\t\n\v\f\r ");
    EXPECT_EQ(set("[:xdigit:]"), "0123456789ABCDEFabcdef");
    std::string graph = set("[:graph:]"), alnum = set("[:alnum:]"), punct = set("[:punct:]");
    EXPECT_EQ(graph.size(), 94u);
    // The visible bytes split without overlap into 62 letters and digits and 32 punctuation marks,
    // 94 in all.
    EXPECT_EQ(alnum.size() + punct.size(), graph.size());
    EXPECT_NE(punct.find('_'), std::string::npos);
    EXPECT_NE(punct.find('`'), std::string::npos);
    EXPECT_NE(punct.find('~'), std::string::npos);
    EXPECT_EQ(set("[:cntrl:]").size(), 33u);
    EXPECT_EQ(set("[:print:]").size(), 95u);
    for (const char* c : {"[:alpha:]", "[:print:]", "[:graph:]", "[:cntrl:]"})
        for (unsigned char b : set(c)) EXPECT_LT(b, 0x80) << c;
    // \101 is 65, "A"; \400 wraps to 0; \1234 is "S" and a 4. The length is given because the zero
    // byte would otherwise end the literal.
    EXPECT_EQ(set("\\101\\400\\1234"), std::string("A\0S4", 4));
    EXPECT_EQ(set("\\n\\t\\r\\a\\b\\f\\v\\\\\\8\\q"), "\n\t\r\a\b\f\v\\8q");
    EXPECT_EQ(set("ab\\"), "ab\\");
    EXPECT_EQ(set("a\\055c"), "abc");
    EXPECT_EQ(set("-ac-"), "-ac-");
    EXPECT_EQ(set("[:Alpha:]"), "error: invalid character class 'Alpha'");
    EXPECT_EQ(set("c-a"),
              "error: range-endpoints of 'c-a' are in reverse collating sequence order");
}

// Inputs longer than one read block: squeezing and deleting carry over block edges.
TEST(Tr, AcrossReadBlocks) {
    std::string mixed;
    for (int i = 0; mixed.size() < 700'000; ++i) mixed += "ab-" + std::to_string(i) + "\n";
    std::string upper = mixed, noDigits;
    for (auto& c : upper) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    for (char c : mixed)
        if (c < '0' || c > '9') noDigits += c;
    struct {
        std::string in;
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {std::string(600'000, 'a') + "b", {"tr", "-s", "a"}, "ab"},
        {"x" + std::string(600'000, 'a'), {"tr", "-s", "a", "z"}, "xz"},
        {mixed, {"tr", "a-z", "A-Z"}, upper},
        {mixed, {"tr", "-d", "0-9"}, noDigits},
    };
    for (const auto& c : cases) {
        utilFixture fx(c.in);
        auto r = fx.run(utilTr, c.args);
        EXPECT_EQ(r.status, 0);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not hundreds of
        // thousands of bytes.
        EXPECT_TRUE(r.out == c.want) << c.args[1] << ": " << r.out.size() << " bytes";
    }
}

// Every byte value through maps that move one run (the fast form: up, down, over the high
// bytes) and through maps that do not, against a byte-by-byte reference.
TEST(Tr, MapsEveryByte) {
    std::string all;
    // As 7 is odd, b * 7 + k takes each of the 256 values once per round. The shift by k moves a
    // value to another place within its group of sixteen, so over the rounds each value meets each
    // vector lane.
    for (int k = 0; k < 37; ++k)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>((b * 7 + k) & 0xff));
    // The first four maps move one run by one distance, for example x-z to a-c by -23. The last
    // two do not: "a-z" to "x" has a different distance for each letter, and "ac" to "bd" leaves a
    // gap at b.
    struct {
        std::string set1, set2;
        std::function<int(int)> ref;
    } cases[] = {
        {"a-z", "A-Z", [](int b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }},
        {"x-z", "a-c", [](int b) { return b >= 'x' && b <= 'z' ? b - 23 : b; }},
        {"\\200-\\377", "\\000-\\177", [](int b) { return b >= 128 ? b - 128 : b; }},
        {"\\000-\\007", "\\370-\\377", [](int b) { return b <= 7 ? b + 248 : b; }},
        {"a-z", "x", [](int b) { return b >= 'a' && b <= 'z' ? 'x' : b; }},
        {"ac", "bd", [](int b) { return b == 'a'   ? 'b'
                                        : b == 'c' ? 'd'
                                                   : b; }},
    };
    for (const auto& c : cases) {
        std::string want = all;
        // The cast to unsigned char comes first, since a signed char would hand the reference
        // negative numbers for the high bytes.
        for (auto& ch : want) ch = static_cast<char>(c.ref(static_cast<unsigned char>(ch)));
        utilFixture fx(all);
        auto r = fx.run(utilTr, {"tr", c.set1, c.set2});
        EXPECT_TRUE(r.out == want) << c.set1 << " " << c.set2;
    }
}

} // namespace
} // namespace ombrel
