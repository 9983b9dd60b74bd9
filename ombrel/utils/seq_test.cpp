#include <gtest/gtest.h>

#include <functional>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/seq.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(Seq, StopsWhenInterrupted) {
    utilFixture fx;
    fx.sh->run->interrupted = true;
    auto r = fx.run(utilSeq, {"seq", "inf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST(Seq, CapsTheCountAndTheOutput) {
    utilFixture fx;
    auto r = fx.run(utilSeq, {"seq", "-f", "%1000000f", "1e9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "seq: output too large\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(seqDecimals("1.50"), 2u);
    EXPECT_EQ(seqDecimals("1.5e3"), 1u);
    EXPECT_EQ(seqDecimals("1e1"), 0u);
    EXPECT_EQ(seqDecimals("-.25"), 2u);
}

} // namespace
} // namespace ombrel
