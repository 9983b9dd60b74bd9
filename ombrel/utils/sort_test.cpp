#include <gtest/gtest.h>

#include <cmath>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/sort.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

std::string readFile(fendral::MemFiles& files, const std::string& path) {
    auto f = files.OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return "<missing>";
    auto data = fendral::readAllFrom(**f);
    (void)(*f)->Close();
    return data ? *data : "<error>";
}

TEST(SortKey, Fields) {
    struct {
        std::string line;
        sortKey k;
        std::string sep, want;
    } cases[] = {
        {"a b c", {2, 0}, "", " b c"},
        {"a b c", {2, 2}, "", " b"},
        {"  a  b", {1, 1}, "", "  a"},
        {"a b", {3, 0}, "", ""},
        {"a b  ", {3, 0}, "", "  "}, // trailing blanks are a last field
        {"a b c", {3, 2}, "", ""},
        {"a b c", {1, 9}, "", "a b c"},
        {"", {1, 0}, "", ""},
        {"a:b:c", {2, 2}, ":", "b"},
        {"a:b:c", {2, 0}, ":", "b:c"},
        {"a::c", {2, 2}, ":", ""},
        {"a::c", {3, 3}, ":", "c"},
        {"a:b", {3, 0}, ":", ""},
        {"a<>b<>c", {2, 3}, "<>", "b<>c"},
        {"a<>b<>c", {2, 2}, "<>", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sortKeyOf(c.line, c.k, c.sep), c.want)
            << c.line << " " << c.k.start << "," << c.k.end << " sep " << c.sep;
}

TEST(SortKey, LeadingNumber) {
    EXPECT_EQ(leadingNumber("  12abc"), 12);
    EXPECT_EQ(leadingNumber("-3.5x"), -3.5);
    EXPECT_EQ(leadingNumber("+3"), 0);
    EXPECT_EQ(leadingNumber("1e5"), 1);
    EXPECT_EQ(leadingNumber("1.2.3"), 0);
    EXPECT_EQ(leadingNumber("-"), 0);
    EXPECT_EQ(leadingNumber(""), 0);
    EXPECT_EQ(leadingNumber(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(leadingNumber("-" + std::string(400, '9')), -HUGE_VAL);
}

TEST(Sort, OutputThroughTheRedirectionRules) {
    utilFixture fx;
    ASSERT_TRUE(fx.files->WriteFile("/w/f", "b\na\n"));
    fx.sh->umask = 077;
    auto r = fx.run(utilSort, {"sort", "-o", "new", "f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(*fx.files, "/w/new"), "a\nb\n");
    auto info = fx.files->Stat("/w/new");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode.perm & 0777, 0600u);

    fx.sh->opts.noclobber = true;
    r = fx.run(utilSort, {"sort", "-o", "f", "f"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: open failed: f: File exists\n");
    EXPECT_EQ(readFile(*fx.files, "/w/f"), "b\na\n");
}

TEST(Sort, CheckNamesTheLineAcrossInputs) {
    utilFixture fx("c\n");
    ASSERT_TRUE(fx.files->WriteFile("/w/a", "a\nb\n"));
    auto r = fx.run(utilSort, {"sort", "-c", "a", "-"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fx.files->WriteFile("/w/b", "a\nc\n"));
    utilFixture fx2("b\n");
    ASSERT_TRUE(fx2.files->WriteFile("/w/b", "a\nc\n"));
    r = fx2.run(utilSort, {"sort", "-c", "b", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sort: b:3: disorder: b\n");
}

} // namespace
} // namespace ombrel
