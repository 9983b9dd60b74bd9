#include "libfendral/io.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace fendral {
namespace {

// Hands out data in reads of at most step bytes, then end of input, or an error at failAt.
class steppedReader : public Reader {
  public:
    steppedReader(std::string data, size_t step, std::optional<size_t> failAt = std::nullopt)
        : data_(std::move(data)), step_(step), failAt_(failAt) {}
    Result<size_t> Read(std::span<char> buf) override {
        if (failAt_ && at_ >= *failAt_) return std::unexpected(Error(Errc::other, "broken"));
        if (at_ == data_.size()) return std::unexpected(eofError());
        size_t n = std::min({buf.size(), step_, data_.size() - at_});
        data_.copy(buf.data(), n, at_);
        at_ += n;
        return n;
    }

  private:
    std::string data_;
    size_t step_;
    std::optional<size_t> failAt_;
    size_t at_ = 0;
};

// Whatever the size hint says (none, right, too small as for a file that grew, too large), the
// bytes come whole and in order, and a limit cuts them.
TEST(ReadAllFrom, HintsAndLimits) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += char('a' + i % 26);
    struct {
        size_t step, limit, hint, want;
    } cases[] = {
        {65536, SIZE_MAX, 0, data.size()},
        {7777, SIZE_MAX, data.size(), data.size()},
        {100000, SIZE_MAX, 1000, data.size()},
        {3, SIZE_MAX, 10 * data.size(), data.size()},
        {65536, 200001, data.size(), 200001},
        {65536, data.size(), 0, data.size()},
        {1000, 70000, 0, 70000},
        {65536, SIZE_MAX, SIZE_MAX, data.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "step " << c.step << " limit " << c.limit << " hint " << c.hint);
        steppedReader r(data, c.step);
        auto got = readAllFrom(r, c.limit, c.hint);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), c.want);
        EXPECT_TRUE(*got == data.substr(0, c.want));
    }
    steppedReader empty("", 10);
    EXPECT_EQ(readAllFrom(empty, SIZE_MAX, 100).value_or("x"), "");
}

TEST(ReadAllFrom, AFailedReadIsTheResult) {
    std::string data(200000, 'x');
    for (size_t hint : {size_t(0), data.size()}) {
        steppedReader r(data, 4096, 150000);
        auto got = readAllFrom(r, SIZE_MAX, hint);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "broken");
    }
}

} // namespace
} // namespace fendral
