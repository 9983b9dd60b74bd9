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
