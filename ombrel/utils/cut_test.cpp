/*
 * Checks how cutRanges reads a list by turning its result back into text, so that one string
 * comparison covers the bounds, their order and the refusal of bad lists.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/cut.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

std::string rangesText(std::string_view list) {
    auto r = cutRanges(list);
    if (!r) return "invalid";
    std::string s;
    for (const auto& x : *r) s += std::to_string(x.low) + "-" + std::to_string(x.high) + ";";
    return s;
}

TEST(CutRanges, Table) {
    EXPECT_EQ(rangesText("1,3-4"), "1-1;3-4;");
    EXPECT_EQ(rangesText("-2,5-"), "1-2;5-2147483647;");
    EXPECT_EQ(rangesText("+2-+3"), "2-3;");
    EXPECT_EQ(rangesText("3-3"), "3-3;");
    EXPECT_EQ(rangesText("99999999999"), "2147483647-2147483647;");
    // An empty element is refused wherever it stands, and "-0" because its end is below 1.
    for (const char* bad : {"0", "2-1", ",", "-", "1,,3", "1,", "", "a", "1-a", "--1", "+", "-0"})
        EXPECT_EQ(rangesText(bad), "invalid") << bad;
}

} // namespace
} // namespace ombrel
