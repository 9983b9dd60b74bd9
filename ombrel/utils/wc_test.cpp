#include <gtest/gtest.h>

#include <cmath>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

TEST(Wc, LinesAtEveryOffsetOfAWord) {
    // Line feeds next to bytes that differ from one only in the high bit or the low bits.
    const std::string pieces[] = {"\n", "x", "\x8a", "\x0b", "\t", "\n\n", "\xff"};
    std::string in;
    for (int i = 0; i < 300; ++i) in += pieces[(i * 7 + i / 5) % 7];
    for (size_t len :
         {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(63), in.size()}) {
        utilFixture fx(in.substr(0, len));
        auto r = fx.run(utilWc, {"wc", "-l"});
        EXPECT_EQ(r.out, std::to_string(std::count(in.begin(), in.begin() + len, '\n')) + "\n")
            << len;
    }
}

TEST(Wc, MoreLineFeedsThanASignedByteHoldsInOneBlock) {
    // The vector count gathers up to 255 line feeds per lane before summing: runs of line feeds
    // around that bound, alone and between other bytes.
    for (size_t len : {size_t(2048), size_t(4080), size_t(4096), size_t(4097), size_t(100000)}) {
        for (char other : {'\n', 'x'}) {
            std::string in(len, '\n');
            if (other != '\n')
                for (size_t i = 0; i < len; i += 3) in[i] = other;
            utilFixture fx(in);
            auto r = fx.run(utilWc, {"wc", "-l"});
            EXPECT_EQ(r.out, std::to_string(std::count(in.begin(), in.end(), '\n')) + "\n")
                << len << " " << other;
        }
    }
}

TEST(Wc, ClosedStandardError) {
    utilFixture fx;
    fx.sh->fds.erase(2);
    auto r = fx.run(utilWc, {"wc", "nofile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

TEST(Wc, BlockEdgesInsideACharacter) {
    // A character split across the reader's blocks is still one character and one word.
    std::string text = std::string(262143, 'a') + "\xE2\x80\x83" + "b\n";
    utilFixture fx;
    ASSERT_TRUE(fx.files->WriteFile("/w/f", text));
    auto r = fx.run(utilWc, {"wc", "-lwm", "f"});
    EXPECT_EQ(r.out, "     1      2 262146 f\n");
}

} // namespace
} // namespace ombrel
