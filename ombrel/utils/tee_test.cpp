#include <gtest/gtest.h>

#include <functional>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(Tee, ClosedOutputEndsTheCopy) {
    utilFixture fx("data\n");
    fx.sh->fds.erase(1);
    auto r = fx.run(utilTee, {"tee", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tee: write error: Bad file descriptor\n");
    auto info = fx.files->Stat("/w/f");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 0); // standard output failed first, so the file missed the piece
}

} // namespace
} // namespace ombrel
