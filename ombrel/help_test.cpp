/*
 * Checks the two help tables against the command tables they are built from, then the help
 * built-in's status, output and error text. The built-in runs in a test shell whose output and
 * errors are read back as strings.
 */
#include "ombrel/help.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

std::set<std::string_view> commandNames() {
    std::set<std::string_view> names;
    for (const auto& r : specialBuiltins().rows()) names.insert(r.name);
    for (const auto& r : builtins().rows()) names.insert(r.name);
    return names;
}

// Besides collecting the names, this fails the test for a name whose text is empty.
template <class M> std::set<std::string_view> keys(const M& m) {
    std::set<std::string_view> s;
    for (const auto& [k, v] : m) {
        EXPECT_FALSE(v.empty()) << k;
        s.insert(k);
    }
    return s;
}

TEST(HelpTables, OneRowPerCommandName) {
    auto names = commandNames();
    // The count is fixed on purpose: a command added or removed changes it here and in the listing
    // test, where 73 names, a heading and a closing line make 75.
    EXPECT_EQ(names.size(), 73u);
    EXPECT_EQ(keys(helpUsage()), names);
    EXPECT_EQ(keys(helpSummary()), names);
    // A usage line starts with its command's name.
    for (const auto& [name, usage] : helpUsage())
        EXPECT_EQ(usage.substr(0, name.size()), name) << name;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(Help, ListsEveryCommandSorted) {
    testShell t;
    t->opts.groupOff[0] = true; // a switched-off group is still listed
    EXPECT_EQ(biHelp(*t, {"help"}), 0);
    auto l = lines(t.out->contents());
    ASSERT_EQ(l.size(), 75u);
    EXPECT_EQ(l[0], "Ombrel built-in commands:");
    EXPECT_EQ(l[1], "  .         Run a file's commands in this shell");
    EXPECT_EQ(l[2], "  :         Do nothing, successfully");
    EXPECT_EQ(l[3], "  [         Test a condition (as test)");
    EXPECT_EQ(l[4], "  alias     Define or list aliases");
    EXPECT_EQ(l[74], "help NAME gives a command's usage; command -p NAME runs the system's own.");
    bool sha = false, ls = false;
    for (const auto& s : l) {
        sha |= s == "  sha256sum Print or check SHA-256 checksums";
        ls |= s == "  ls        List a folder's files";
    }
    EXPECT_TRUE(sha);
    EXPECT_TRUE(ls);
    for (size_t i = 2; i + 1 < 74; ++i) EXPECT_LT(l[i].substr(2, 9), l[i + 1].substr(2, 9));
    EXPECT_EQ(t.err->contents(), "");
}

TEST(Help, NamedCommands) {
    testShell t;
    // The line number appears in the error message, as the 3 in "ombrel: 3:".
    t->lineno = 3;
    // The unknown name stands between two known ones, to show that pwd is still answered after the
    // failure.
    EXPECT_EQ(biHelp(*t, {"help", "cd", "nosuch", "pwd"}), 1);
    EXPECT_EQ(t.out->contents(), "cd: Change the current folder\nusage: cd [-L|-P] [dir | -]\n"
                                 "pwd: Print the current folder\nusage: pwd\n");
    EXPECT_EQ(t.err->contents(), "ombrel: 3: help: no help for nosuch\n");

    testShell u;
    EXPECT_EQ(biHelp(*u, {"help", "["}), 0);
    EXPECT_EQ(u.out->contents(), "[: Test a condition (as test)\nusage: [ expression ]\n");
    // Names match exactly, with case.
    EXPECT_EQ(biHelp(*u, {"help", "CD"}), 1);
}

TEST(Help, ClosedOutputIgnored) {
    testShell t;
    // With descriptor 1 gone the text has nowhere to go; help drops the result of its writes, so
    // the status stays 0 and nothing is reported.
    t->fds.erase(1);
    EXPECT_EQ(biHelp(*t, {"help"}), 0);
    EXPECT_EQ(biHelp(*t, {"help", "cd"}), 0);
    EXPECT_EQ(t.err->contents(), "");
}

} // namespace
} // namespace ombrel
