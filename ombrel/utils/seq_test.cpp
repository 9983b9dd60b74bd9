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

// Output is written as it is made: a format as wide as a megabyte is no reason to refuse a run,
// and with -w a step that gets stuck is found in the first pass, before anything is written.
TEST(Seq, WritesAsItGoesAndPadsAfterAFirstPass) {
    utilFixture fx;
    auto wide = fx.run(utilSeq, {"seq", "-f", "%1000000f", "3"});
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.out.size(), 3u * 1000001);
    EXPECT_EQ(wide.out.substr(wide.out.size() - 9), "3.000000\n");
    struct seqCase {
        std::vector<std::string> args;
        int status;
        const char* out;
    };
    const char* stuckErr = "seq: increment '1' no longer changes the value 10000000000000000\n";
    const seqCase cases[] = {
        {{"seq", "-w", "-3", "1"}, 0, "-3\n-2\n-1\n00\n01\n"},
        {{"seq", "-w", "-s", ",", "8", "10"}, 0, "08,09,10\n"},
        {{"seq", "-w", "1e16", "1", "1.00000000000001e16"}, 1, ""},
        {{"seq", "1e16", "1", "1.00000000000001e16"}, 1, "10000000000000000\n"},
    };
    for (const auto& c : cases) {
        auto r = fx.run(utilSeq, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.status ? stuckErr : "") << c.args[1];
    }
    EXPECT_EQ(seqDecimals("1.50"), 2u);
    EXPECT_EQ(seqDecimals("1.5e3"), 1u);
    EXPECT_EQ(seqDecimals("1e1"), 0u);
    EXPECT_EQ(seqDecimals("-.25"), 2u);
}

} // namespace
} // namespace ombrel
