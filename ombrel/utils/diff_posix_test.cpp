/*
 * Checks diffTime's text under time zones set through the TZ variable, with offsets on both sides
 * of UTC, at the epoch and just before it.
 */
#include "ombrel/utils/diff.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ombrel {
namespace {

class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ and an empty one mean different things, so it goes back to being unset.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string old_;
    bool had_ = false;
};

TEST(DiffTime, LocalZoneAndOffset) {
    // 2024-05-01 11:45:00 UTC and 123 nanoseconds.
    fendral::Time t{std::chrono::nanoseconds(1714563900'000000123LL)};
    {
        // POSIX offsets count hours west of UTC, so -2 lies two hours east and prints as +0200.
        TimeZone tz("XST-2");
        EXPECT_EQ(diffTime(t), "2024-05-01 13:45:00.000000123 +0200");
    }
    {
        TimeZone tz("XST+5:30");
        EXPECT_EQ(diffTime(t), "2024-05-01 06:15:00.000000123 -0530");
    }
    {
        TimeZone tz("UTC0");
        EXPECT_EQ(diffTime(fendral::Time{}), "1970-01-01 00:00:00.000000000 +0000");
        // Before the epoch the fraction still counts forward from the whole second.
        fendral::Time before{std::chrono::nanoseconds(-1)};
        EXPECT_EQ(diffTime(before), "1969-12-31 23:59:59.999999999 +0000");
    }
}

} // namespace
} // namespace ombrel
