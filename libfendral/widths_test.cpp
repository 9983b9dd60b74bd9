/*
 * Compares isWide with a table of code points, many of them the last or first of a range and its
 * neighbour outside, and pins the number of ranges so that a changed table is noticed.
 */
#include "libfendral/widths.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(Widths, WideRanges) {
    EXPECT_EQ(wideRangeCount(), 120);
    struct Case {
        char32_t c;
        bool wide;
    };
    const Case cases[] = {
        {U'a', false},    {0x10FF, false},  {0x1100, true},    {0x115F, true},  {0x1160, false},
        {0x2E80, true},   {0x2E9A, false},  {0x2FFC, true},    {0x303E, true},  {0x303F, false},
        {0x31EF, true},   {0xAC00, true},   {0xD7A3, true},    {0xD7A4, false}, {0xF900, true},
        {0xFF01, true},   {0xFF60, true},   {0xFF61, false},   {0xFFE6, true},  {0x1F004, true},
        {0x1F005, false}, {0x20000, true},  {0x2EBF0, true},   {0x2FFFD, true}, {0x2FFFE, false},
        {0x3FFFD, true},  {0x3FFFE, false}, {0x10FFFF, false},
    };
    // The cast is needed because a narrow stream has no output for char32_t.
    for (const auto& c : cases) EXPECT_EQ(isWide(c.c), c.wide) << std::hex << unsigned(c.c);
}

} // namespace
} // namespace fendral
