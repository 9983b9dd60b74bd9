/*
 * Checks by table that n separators give n + 1 pieces, wherever they stand: "::" gives three empty
 * ones, ":a:" an empty one on each side.
 */
#include "libfendral/split.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(SplitAt, KeepsEmptyPieces) {
    using pieces = std::vector<std::string_view>;
    struct {
        std::string_view in;
        pieces want;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {"a::b", {"a", "", "b"}},
        {":a:", {"", "a", ""}},
        {"::", {"", "", ""}},
    };
    for (auto& c : cases) EXPECT_EQ(splitAt(c.in, ':'), c.want) << c.in;
}

} // namespace
} // namespace fendral
