/*
 * Checks which spellings isName accepts, and how syntax tree nodes report being quoted and cast to
 * their concrete kinds.
 */
#include "ombrel/syntax.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(Syntax, IsName) {
    for (auto s : {"a", "_", "A_1", "_9z", "abc_DEF"}) EXPECT_TRUE(isName(s)) << s;
    // The empty string and a leading digit are refused, and so are bytes outside ASCII: \xc3\xa9
    // is one UTF-8 letter.
    for (auto s : {"", "1a", "a-b", "a b", "\xc3\xa9", "a.b", "="}) EXPECT_FALSE(isName(s)) << s;
}

TEST(Syntax, KindsAndQuotedness) {
    partRef lit = std::make_shared<const litPart>("x", true);
    partRef dq = std::make_shared<const dqPart>(partList{});
    partRef prm = std::make_shared<const paramPart>("x", "", nullptr, false, false);
    EXPECT_TRUE(lit->isQuoted());
    EXPECT_TRUE(dq->isQuoted());
    EXPECT_FALSE(prm->isQuoted());
    ASSERT_NE(lit->as<litPart>(), nullptr);
    EXPECT_EQ(lit->as<litPart>()->text, "x");
    EXPECT_EQ(lit->as<dqPart>(), nullptr);
    // Each cast is tried with the right and a wrong kind, as a wrong one must give null.
    commandRef c = std::make_shared<const compound>(
        std::make_shared<const subshell>(std::make_shared<const list>()), treeVec<redirRef>{});
    EXPECT_EQ(c->as<simpleCmd>(), nullptr);
    ASSERT_NE(c->as<compound>(), nullptr);
    EXPECT_NE(c->as<compound>()->body->as<subshell>(), nullptr);
    EXPECT_EQ(c->as<compound>()->body->as<braceGroup>(), nullptr);
}

} // namespace
} // namespace ombrel
