/*
 * Checks which terminal callback a Host asks first, how FileOwner fills in missing owner names,
 * and how an Error takes on the kind and text of the cause it wraps.
 */
#include "libfendral/host.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

TEST(Host, GetScreenOrder) {
    Host h;
    auto r = h.GetScreen();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no terminal to edit on here");
    EXPECT_TRUE(r.error().is(Errc::noTerminal));

    int screenCalls = 0, editCalls = 0;
    h.EditScreen = [&]() -> Result<std::shared_ptr<screen::Terminal>> {
        ++editCalls;
        return fail(Errc::other, "edit");
    };
    EXPECT_EQ(h.GetScreen().error().text(), "edit");
    // With both callbacks set Screen wins, and its failure is the result: EditScreen is not tried
    // as a fallback, so editCalls stays at the 1 of the call before.
    h.Screen = [&]() -> Result<std::shared_ptr<screen::Terminal>> {
        ++screenCalls;
        return fail(Errc::other, "screen failed");
    };
    EXPECT_EQ(h.GetScreen().error().text(), "screen failed");
    EXPECT_EQ(screenCalls, 1);
    EXPECT_EQ(editCalls, 1);
}

TEST(Host, FileOwner) {
    FileInfo fi;
    EXPECT_EQ(FileOwner(fi), std::make_pair(std::string("-"), std::string("-")));
    fi.owner = {"", "staff"};
    EXPECT_EQ(FileOwner(fi), std::make_pair(std::string("-"), std::string("staff")));
    // A platform's namer is asked with the ids; the names it has already take the lead.
    fi.uid = 7;
    fi.gid = 8;
    fi.ownerNamer = [](std::uint32_t uid, std::uint32_t gid) {
        return std::make_pair(std::to_string(uid), gid == 8 ? std::string() : "x");
    };
    EXPECT_EQ(FileOwner(fi), std::make_pair(std::string("-"), std::string("staff")));
    // With no stored names the namer's answer counts: uid 7 becomes "7", and the empty group it
    // gives for gid 8 shows as "-".
    fi.owner.reset();
    EXPECT_EQ(FileOwner(fi), std::make_pair(std::string("7"), std::string("-")));
}

TEST(Error, WrapsKinds) {
    Error e(Errc::other, "open /x", isDirError());
    EXPECT_TRUE(e.is(Errc::isDir));
    EXPECT_FALSE(e.is(Errc::notDir));
    EXPECT_EQ(e.text(), "open /x: is a directory");
    EXPECT_EQ(e.root().text(), "is a directory");
}

} // namespace
} // namespace fendral
