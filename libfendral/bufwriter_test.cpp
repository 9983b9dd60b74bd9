#include "libfendral/bufwriter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fendral {
namespace {

// Records each write; fails every write after the first `okWrites`.
struct Sink : Writer {
    std::vector<std::string> writes;
    size_t okWrites = 1000;
    Result<size_t> Write(std::string_view d) override {
        if (writes.size() >= okWrites) return fail(Errc::brokenPipe, "broken pipe");
        writes.emplace_back(d);
        return d.size();
    }
};

TEST(BufWriter, GathersIntoBlocks) {
    Sink sink;
    {
        BufWriter w(sink, 8);
        w.write("abc");
        w.put('d');
        EXPECT_TRUE(sink.writes.empty());
        w.write("efgh"); // reaches the block size
        ASSERT_EQ(sink.writes.size(), 1u);
        EXPECT_EQ(sink.writes[0], "abcdefgh");
        w.out() += "ij";
        w.commit();
        EXPECT_EQ(sink.writes.size(), 1u);
    } // the destructor writes the rest
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[1], "ij");
}

TEST(BufWriter, APieceOfABlockOrMoreGoesStraightThroughAfterWhatIsPending) {
    Sink sink;
    std::string big(20, 'x');
    {
        BufWriter w(sink, 8);
        w.write("ab");
        w.write(big);
        ASSERT_EQ(sink.writes.size(), 2u);
        EXPECT_EQ(sink.writes[0], "ab");
        EXPECT_EQ(sink.writes[1], big);
        w.write("12345678"); // exactly a block, nothing pending
        ASSERT_EQ(sink.writes.size(), 3u);
        w.put('c');
    }
    ASSERT_EQ(sink.writes.size(), 4u);
    EXPECT_EQ(sink.writes[3], "c");
    Sink failing;
    failing.okWrites = 1;
    BufWriter w(failing, 8);
    w.write("ab");
    w.write(big); // "ab" goes, the piece fails and the failure sticks
    EXPECT_TRUE(w.failed());
    w.write(big);
    EXPECT_EQ(failing.writes, std::vector<std::string>{"ab"});
}

TEST(BufWriter, FirstFailureSticks) {
    Sink sink;
    sink.okWrites = 0;
    BufWriter w(sink, 4);
    w.write("abcd");
    ASSERT_TRUE(w.failed());
    EXPECT_TRUE(w.error()->is(Errc::brokenPipe));
    sink.okWrites = 1000; // even when the writer recovers, nothing more goes out
    w.write("more");
    auto r = w.flush();
    EXPECT_FALSE(r);
    EXPECT_TRUE(sink.writes.empty());
}

} // namespace
} // namespace fendral
