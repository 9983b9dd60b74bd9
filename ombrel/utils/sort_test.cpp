#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Inputs larger than the pieces they are read and cut into on several threads: empty lines at and
// around the cuts, an input without a last newline, an empty one and one of just a newline.
TEST(Sort, LargeInputsCutIntoPiecesKeepEveryLine) {
    utilFixture fx;
    std::string big;
    std::vector<std::string> want;
    std::uint32_t x = 12345;
    for (int i = 0; i < 900000; ++i) {
        x = x * 1103515245 + 12345;
        std::string line = (x >> 16) % 5 == 0 ? "" : "k" + std::to_string((x >> 8) % 100000);
        big += line + "\n";
        want.push_back(line);
    }
    big += "\n"; // an empty last line
    want.push_back("");
    ASSERT_GT(big.size(), size_t(4) << 20); // read on several threads, cut into pieces
    ASSERT_TRUE(fx.files->WriteFile("/w/big", big));
    ASSERT_TRUE(fx.files->WriteFile("/w/open", "zz\nyy"));
    ASSERT_TRUE(fx.files->WriteFile("/w/empty", ""));
    ASSERT_TRUE(fx.files->WriteFile("/w/nl", "\n"));
    for (const char* l : {"zz", "yy", ""}) want.push_back(l);
    std::sort(want.begin(), want.end());
    std::string joined;
    for (const auto& l : want) joined += l + "\n";
    auto r = fx.run(utilSort, {"sort", "big", "open", "empty", "nl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == joined) << "sizes " << r.out.size() << " " << joined.size();
    std::string unique;
    for (size_t i = 0; i < want.size(); ++i)
        if (i == 0 || want[i] != want[i - 1]) unique += want[i] + "\n";
    r = fx.run(utilSort, {"sort", "-u", "nl", "big", "empty", "open"});
    EXPECT_TRUE(r.out == unique) << "sizes " << r.out.size() << " " << unique.size();
    // A sorted input checks out; the first line out of order is named by its number.
    ASSERT_TRUE(fx.files->WriteFile("/w/sorted", joined + "a\n"));
    r = fx.run(utilSort, {"sort", "-c", "sorted"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sort: sorted:" + std::to_string(want.size() + 1) + ": disorder: a\n");
}

} // namespace
} // namespace ombrel
