/*
 * Checks tidySystemMessage on sample texts, once without an insert, where %1 vanishes like the
 * others, and once with "s.sh" in its place.
 */
#include "libfendral/oserror.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(TidySystemMessage, DropsInsertsAndKeepsTheRest) {
    // "for %1." loses the insert and the blank before it, giving "for."; a text that is nothing
    // but an insert ends up empty.
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Bad EXE format for %1.\r\n", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.\r\n", "is not a valid Win32 application."},
        {"The file %1 and %2!s! differ, at %12.", "The file and differ, at."},
        {"Insert %2 (Serial: %3) into drive %1.", "Insert (Serial:) into drive."},
        {"Line one.%nLine two.%r%tTabbed%bend", "Line one. Line two. Tabbed end"},
        {"100%% sure%. Done%!", "100% sure. Done!"},
        {"Cut here%0 never shown", "Cut here"},
        {"  plain   text  \r\n", "plain text"},
        {"trailing %", "trailing %"},
        {"%1", ""},
    };
    for (auto& c : cases) EXPECT_EQ(tidySystemMessage(c.in), c.want) << c.in;
}

TEST(TidySystemMessage, FillsTheFirstInsert) {
    struct {
        // Only %1 is filled, with or without a format: %2 is still dropped, and %10 is insert ten,
        // not %1 followed by a 0.
        const char* in;
        const char* want;
    } cases[] = {
        {"%1 is not a valid Win32 application.\r\n", "s.sh is not a valid Win32 application."},
        {"Bad EXE format for %1.\r\n", "Bad EXE format for s.sh."},
        {"Cannot run %1!s! in Win32 mode.", "Cannot run s.sh in Win32 mode."},
        {"The file %1 and %2 differ; %10 left.", "The file s.sh and differ; left."},
        {"No inserts here.", "No inserts here."},
    };
    for (auto& c : cases) EXPECT_EQ(tidySystemMessage(c.in, "s.sh"), c.want) << c.in;
}

} // namespace
} // namespace fendral
