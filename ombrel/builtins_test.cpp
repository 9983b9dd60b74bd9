/*
 * Checks the command tables, the utility groups and shell options that decide which built-ins are
 * visible, the PATH folder list and echo's escapes. The table tests compare names, order and
 * lookups against fixed lists, so adding or moving a command means changing them too. The lookup
 * tests build a test shell with a chosen PATH and folder, then switch options on that same shell
 * step by step, so the order of their lines matters. A fake process service stands in for real
 * programs.
 */
#include "ombrel/builtins.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ombrel/groups.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

// Reads rows(), not the index, so a duplicate name would show up in the list.
template <class F> std::vector<std::string> names(const commandTable<F>& t) {
    std::vector<std::string> v;
    for (const auto& row : t.rows()) v.emplace_back(row.name);
    return v;
}

TEST(CommandTables, RowsInStartUpOrder) {
    EXPECT_EQ(
        names(specialBuiltins()),
        (std::vector<std::string>{":", ".", "break", "continue", "eval", "exec", "exit", "export",
                                  "readonly", "return", "set", "shift", "times", "trap", "unset"}));
    // The shell's own rows, then the utilities' records.
    std::vector<std::string> regular = {
        "true",  "false",    "echo",    "cd",     "pwd",       "read",   "wait",  "command",
        "type",  "alias",    "unalias", "edit",   "help",      "jobs",   "fg",    "bg",
        "vi",    "view",     "test",    "[",      "find",      "cut",    "tr",    "uniq",
        "nl",    "tee",      "paste",   "comm",   "fold",      "expand", "rev",   "seq",
        "od",    "xxd",      "base64",  "cksum",  "sha256sum", "md5sum", "diff",  "sed",
        "xargs", "cat",      "ls",      "cp",     "mv",        "rm",     "mkdir", "rmdir",
        "touch", "basename", "dirname", "printf", "umask",     "grep",   "sort",  "wc",
        "head",  "tail"};
    EXPECT_EQ(names(builtins()), regular);
    EXPECT_EQ(regular.size(), 58u);
}

TEST(CommandTables, FindByName) {
    // Comparing entries also catches two rows that share a name but not a function, since the
    // index would return the first for both.
    for (const auto& row : builtins().rows()) EXPECT_EQ(builtins().find(row.name), row.entry);
    for (const auto& row : specialBuiltins().rows())
        EXPECT_EQ(specialBuiltins().find(row.name), row.entry);
    EXPECT_EQ(builtins().find("nosuch"), nullptr);
    EXPECT_EQ(builtins().find(""), nullptr);
    // The start of a name must not match the whole.
    EXPECT_EQ(builtins().find("ech"), nullptr);
    // The two tables are kept apart: echo is only in the regular one, set only in the special one.
    EXPECT_EQ(specialBuiltins().find("echo"), nullptr);
    EXPECT_EQ(builtins().find("set"), nullptr);
}

TEST(CommandTables, GroupsAgreeWithRows) {
    // A set drops repeats, so the count of 35 below is that of distinct names.
    std::set<std::string> members;
    for (size_t g = 0; g < utilityGroups().size(); ++g)
        for (auto m : utilityGroups()[g].members) {
            members.emplace(m);
            EXPECT_EQ(groupOf(m), static_cast<int>(g)) << m;
        }
    EXPECT_EQ(members.size(), 35u);
    // The grouping is written in two places, in utilityGroups() and in each row's group field.
    // This loop goes from rows to groups, and the one after it from members to rows, so a name
    // missing on either side fails.
    for (const auto& row : builtins().rows()) {
        int g = groupOf(row.name);
        if (row.group.empty()) {
            EXPECT_EQ(g, -1) << row.name;
        } else {
            ASSERT_GE(g, 0) << row.name;
            EXPECT_EQ(utilityGroups()[static_cast<size_t>(g)].name, row.group) << row.name;
        }
    }
    for (auto m : members) EXPECT_NE(builtins().find(m), nullptr) << m;
    // Both are utilities in the table, yet belong to no group, so no group switch can hide them.
    EXPECT_EQ(groupOf("printf"), -1);
    EXPECT_EQ(groupOf("find"), -1);
}

TEST(Options, Names) {
    EXPECT_EQ(optionNames(), "allexport noclobber errexit noglob noexec nounset verbose xtrace "
                             "backfill coreutils textutils");
    options o;
    // In fresh options just the two utility groups are on.
    for (const auto& lo : allOptions()) {
        if (lo.name == "coreutils" || lo.name == "textutils")
            EXPECT_TRUE(lo.get(o)) << lo.name;
        else
            EXPECT_FALSE(lo.get(o)) << lo.name;
    }
    const auto& all = allOptions();
    // The indexes follow the order of the names above: 2 is errexit, 8 backfill and 10 textutils.
    all[2].set(o, true);
    EXPECT_TRUE(o.errexit);
    all[10].set(o, false);
    // The group options are stored inverted: turning textutils off sets its groupOff entry to
    // true.
    EXPECT_TRUE(o.groupOff[1]);
    EXPECT_FALSE(all[10].get(o));
    all[8].set(o, true);
    EXPECT_TRUE(o.backfill);
}

// A process service that finds only the names it was given.
class fakeProcesses : public fendral::Processes {
  public:
    std::set<std::string> programs;
    fendral::Result<std::string> LookPath(const std::string& name,
                                          const std::vector<std::string>& dirs) override {
        // Kept so that a test can check which folders the last lookup was given.
        lastDirs = dirs;
        if (programs.count(name)) return dirs.empty() ? name : dirs[0] + "/" + name;
        return fendral::fail(fendral::Errc::notExist, "not found");
    }
    fendral::Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd&) override {
        return fendral::fail(fendral::Errc::unsupported, "no");
    }
    std::vector<std::string> lastDirs;
};

TEST(BuiltinFor, GroupSwitchesAndBackfill) {
    // The empty middle entry and the relative one are there for the check of lastDirs below.
    testShell t("", {"PATH=/c/bin::rel"}, "/c/d");
    EXPECT_NE(builtinFor(*t, "ls"), nullptr);
    // Switching off group 0 hides ls, while grep, from another group, stays.
    t->opts.groupOff[0] = true;
    EXPECT_EQ(builtinFor(*t, "ls"), nullptr);
    EXPECT_NE(builtinFor(*t, "grep"), nullptr);
    EXPECT_NE(builtinFor(*t, "printf"), nullptr); // in no group
    t->opts.groupOff[0] = false;

    // Without a process service backfill never passes a utility over.
    t->opts.backfill = true;
    EXPECT_NE(builtinFor(*t, "grep"), nullptr);

    auto procs = std::make_shared<fakeProcesses>();
    procs->programs = {"grep", "find"};
    t->host.processes = procs;
    // With backfill on, a program found on PATH is preferred to the grouped utility of that name.
    EXPECT_EQ(builtinFor(*t, "grep"), nullptr);
    EXPECT_NE(builtinFor(*t, "sort"), nullptr); // no program of that name
    EXPECT_NE(builtinFor(*t, "find"), nullptr); // in no group
    // The empty entry has become /c/d, and rel has been resolved against it.
    EXPECT_EQ(procs->lastDirs, (std::vector<std::string>{"/c/bin", "/c/d", "/c/d/rel"}));
    t->opts.backfill = false;
    EXPECT_NE(builtinFor(*t, "grep"), nullptr);
}

TEST(PathDirs, EmptyEntriesAreTheCurrentDirectory) {
    // A colon at the start and one at the end each make an empty entry, so /w appears on both
    // sides of /a.
    testShell t("", {"PATH=:/a:"}, "/w");
    EXPECT_EQ(pathDirs(*t), (std::vector<std::string>{"/w", "/a", "/w"}));
    // An unset PATH still gives one folder, the current one.
    t->vars.mut().erase("PATH");
    EXPECT_EQ(pathDirs(*t), (std::vector<std::string>{"/w"}));
}

TEST(EchoEscapes, Table) {
    struct {
        const char* in;
        // A std::string rather than a C string, because two of the expected results are a single
        // zero byte.
        std::string out;
        bool stop;
    } cases[] = {
        {"plain", "plain", false},
        {"\\0101", "A", false},
        {"\\101", "\\101", false},
        {"\\0400", std::string(1, '\0'), false},
        {"\\0", std::string(1, '\0'), false},
        {"\\01234", std::string("\123") + "4", false},
        {"a\\\\b", "a\\b", false},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v", false},
        {"\\e\\x41", "\\e\\x41", false},
        {"end\\", "end\\", false},
        {"a\\cb", "a", true},
    };
    for (const auto& c : cases) {
        // A fresh buffer for each case, since echoEscapes appends to what is there.
        std::string buf;
        EXPECT_EQ(echoEscapes(buf, c.in), c.stop) << c.in;
        EXPECT_EQ(buf, c.out) << c.in;
    }
}

} // namespace
} // namespace ombrel
