/*
 * Checks shell state against in-memory streams, from start-up through copying, variables, paths
 * and interrupts to option letters. Most tests build a shell with New from a host record whose
 * output and error go to buffers, act on its members or run script text through it, then read back
 * the tables or the buffers. The sharing tests compare addresses and shared pointers as well as
 * values, because a needless clone or rebuild would give equal values. Smaller tests exercise the
 * parameter list, the locked writer, the control errors and the message formats directly.
 */
#include "ombrel/shell.hpp"

#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace ombrel {
namespace {

using fendral::Errc;

// Keeps its own hold on both buffers, so a test can read what the shell wrote after the host
// record has been handed to New. Output and error are separate objects, which lets a test tell
// which descriptor a text went to.
struct hostOut {
    std::shared_ptr<bufferWriter> out = std::make_shared<bufferWriter>();
    std::shared_ptr<bufferWriter> err = std::make_shared<bufferWriter>();
    // Each call gives a fresh record over the same two buffers, so two shells made from one
    // hostOut write to the same place. Stdin is not set here.
    fendral::Host host(std::vector<std::string> env = {}, std::string dir = "/c/d") {
        fendral::Host h;
        h.Stdout = out;
        h.Stderr = err;
        h.Env = std::move(env);
        h.Dir = std::move(dir);
        return h;
    }
};

TEST(New, EnvironmentNames) {
    hostOut ho;
    auto sh = New("ombrel", ho.host({"1X=y", "A-B=c", "=C:=C:\\", "_x=1", "a1=2", "NOEQ", "a1=3"}));
    EXPECT_FALSE(sh->vars->contains("1X"));
    EXPECT_FALSE(sh->vars->contains("A-B"));
    EXPECT_FALSE(sh->vars->contains(""));
    EXPECT_FALSE(sh->vars->contains("=C:"));
    EXPECT_FALSE(sh->vars->contains("NOEQ"));
    EXPECT_EQ(sh->Var("_x"), "1");
    EXPECT_EQ(sh->Var("a1"), "3"); // a later entry replaces an earlier one
    EXPECT_TRUE(sh->vars->at("a1").exported);
}

TEST(New, DefaultsAndPwd) {
    hostOut ho;
    // IFS is given but empty, which must stay distinct from not given: the default blank, tab and
    // newline apply only in the second case, tested with the plain shell below. PWD and PPID carry
    // false values that New has to override.
    auto sh = New("sh", ho.host({"IFS=", "PWD=/elsewhere", "PS1=% ", "PPID=7"}));
    EXPECT_EQ(sh->Var("IFS"), "");
    EXPECT_TRUE(sh->vars->at("IFS").exported);
    EXPECT_EQ(sh->Var("PS1"), "% ");
    EXPECT_EQ(sh->Var("PS2"), "> ");
    EXPECT_EQ(sh->Var("PS4"), "+ ");
    EXPECT_EQ(sh->Var("OPTIND"), "1");
    // The directory in the host record wins over the inherited PWD, and the result is exported so
    // that started programs see the right one.
    EXPECT_EQ(sh->Var("PWD"), "/c/d");
    EXPECT_TRUE(sh->vars->at("PWD").exported);
    // The real process numbers, whatever the environment says.
    EXPECT_EQ(sh->Var("PPID"), std::to_string(fendral::ParentProcessId()));
    EXPECT_EQ(sh->pid, fendral::ProcessId());
    EXPECT_EQ(sh->copyShell()->pid, sh->pid);
    EXPECT_FALSE(sh->vars->at("PPID").exported);
    EXPECT_EQ(sh->umask, 022u);
    EXPECT_FALSE(sh->subshell);

    // With no environment and no directory, the defaults show: IFS gets its usual three characters
    // without being exported, and the directory falls back to the root.
    auto plain = New("sh", ho.host({}, ""));
    EXPECT_EQ(plain->Var("IFS"), " \t\n");
    EXPECT_FALSE(plain->vars->at("IFS").exported);
    EXPECT_EQ(plain->dir, "/");
}

TEST(New, DescriptorTable) {
    // One writer serves as both output and error, as when both go to the same terminal. Wrapping
    // it twice would give two mutexes, and writes to descriptors 1 and 2 could then interleave.
    auto same = std::make_shared<bufferWriter>();
    fendral::Host h;
    h.Stdout = same;
    h.Stderr = same;
    auto sh = New("sh", h);
    ASSERT_TRUE(sh->fds.at(1)->w);
    EXPECT_EQ(sh->fds.at(1)->w, sh->fds.at(2)->w); // one lockedWriter, one mutex
    EXPECT_TRUE(sh->fds.at(0)->r);                 // an empty reader stands in
    EXPECT_FALSE(sh->host.Stdin);                  // the host record stays as given
    char b[4];
    EXPECT_TRUE(sh->stdin_()->Read(b).error().is(Errc::eof));

    hostOut ho;
    auto two = New("sh", ho.host());
    // Different writers need no common lock, so each gets a wrapper of its own; the two writes
    // below show that neither stream leaks into the other.
    EXPECT_NE(two->fds.at(1)->w, two->fds.at(2)->w);
    ASSERT_TRUE(two->stdout_()->Write("o"));
    ASSERT_TRUE(two->stderr_()->Write("e"));
    EXPECT_EQ(ho.out->contents(), "o");
    EXPECT_EQ(ho.err->contents(), "e");
}

TEST(Shell, AbsentDescriptors) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    sh->fds.erase(0);
    sh->fds.erase(1);
    // A descriptor can be closed in two ways: its entry is gone, as with 0 and 1 above, or its
    // record has neither reader nor writer, as here. Both have to be handled without a null stream
    // reaching the caller.
    sh->fds[2] = std::make_shared<const fdesc>();
    char b[4];
    auto r = sh->stdin_()->Read(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Bad file descriptor");
    auto w = sh->stdout_()->Write("x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "Bad file descriptor");
    // Diagnostics differ from output: with no writer on descriptor 2 the text is dropped and the
    // write still succeeds, so reporting an error cannot itself cause one.
    EXPECT_TRUE(sh->stderr_()->Write("dropped"));
    sh->errorf("%s", "gone");
    EXPECT_EQ(ho.err->contents(), "");
}

// The descriptors above 2 that are open one way or both, in order; what the vector held before
// is gone.
TEST(Shell, ProgramFdsReplacesWhatTheVectorHeld) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    auto r = std::make_shared<stringReader>("r");
    auto w = std::make_shared<bufferWriter>();
    sh->fds[7] = std::make_shared<const fdesc>(fdesc{nullptr, w, nullptr});
    sh->fds[3] = std::make_shared<const fdesc>(fdesc{r, nullptr, nullptr});
    // A null record and, on the next line, a record with both ends absent: neither is open, so 4
    // and 5 must be missing from the result and the code may not dereference the null one.
    sh->fds[4] = nullptr;
    sh->fds[5] = std::make_shared<const fdesc>();
    sh->fds[6] = std::make_shared<const fdesc>(fdesc{r, w, nullptr});
    // The old content is longer than the result, four entries against three, and has descriptor 3
    // with the ends the other way round. A leftover entry or a field not overwritten would
    // therefore show.
    std::vector<fendral::CmdFd> out = {{9, r, nullptr}, {3, nullptr, w}, {12, r, w}, {13, r, w}};
    sh->programFds(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Fd, 3);
    EXPECT_EQ(out[0].R, r);
    EXPECT_EQ(out[0].W, nullptr);
    EXPECT_EQ(out[1].Fd, 6);
    EXPECT_EQ(out[1].R, r);
    EXPECT_EQ(out[1].W, w);
    EXPECT_EQ(out[2].Fd, 7);
    EXPECT_EQ(out[2].R, nullptr);
    EXPECT_EQ(out[2].W, w);
    // What remains is 0, 1, 2 and the two closed records 4 and 5, so nothing qualifies and the
    // vector must end up empty, not keep its three entries.
    sh->fds.erase(3);
    sh->fds.erase(6);
    sh->fds.erase(7);
    sh->programFds(out);
    EXPECT_TRUE(out.empty());
}

TEST(Shell, CopyOwnsTablesSharesRecords) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    sh->traps.mut()["EXIT"] = "echo bye";
    // An empty action means the condition is ignored, and only such traps pass to a copy; the EXIT
    // action above must stay behind, or a subshell would run it too.
    sh->traps.mut()["INT"] = "";
    sh->args = {"a", "b"};
    sh->aliases.mut()["l"] = "ls";
    ASSERT_TRUE(sh->setVar("x", "1"));
    sh->status = 7;

    auto c = sh->copyShell();
    EXPECT_TRUE(c->subshell);
    EXPECT_FALSE(c->traps->contains("EXIT"));
    EXPECT_EQ(c->traps->at("INT"), "");
    EXPECT_EQ(c->status, 7);
    EXPECT_EQ(c->run, sh->run);
    // The job table is separate while the run state is shared: an interrupt has to reach the copy,
    // but the copy must not see or alter the jobs of its parent.
    EXPECT_NE(c->jobs, sh->jobs);
    EXPECT_EQ(c->fds.at(1), sh->fds.at(1)); // the same records
    EXPECT_EQ(c->dir, sh->dir);

    // From here the copy changes one table of each sort: variables, parameters, aliases and
    // descriptors. The checks after it look only at the original, which must have kept everything.
    ASSERT_TRUE(c->setVar("x", "2"));
    c->args.push_back("c");
    c->aliases.mut().erase("l");
    c->fds.erase(1);
    EXPECT_EQ(sh->Var("x"), "1");
    EXPECT_EQ(sh->args.size(), 2u);
    EXPECT_TRUE(sh->aliases->contains("l"));
    EXPECT_TRUE(sh->fds.contains(1));
}

// Shifting moves a start; the dropped parameters go once they outnumber the rest, and a copy
// that shares the list keeps its own view through shifts and changes on either side.
TEST(Shell, ParamListShiftsAndShares) {
    std::vector<std::string> all;
    for (int i = 0; i < 300; ++i) all.push_back("p" + std::to_string(i));
    auto view = [](const paramList& l) { return std::vector<std::string>(l.begin(), l.end()); };
    paramList l(all);
    paramList kept = l; // shares the list
    size_t first = 0;
    // The running total goes 1, 1, 64, 65, 155, 160, 200. It passes 64 while most of the 300 are
    // still there, and passes half of them at 155, when 145 are left. The zero shift must change
    // nothing.
    for (size_t n : {1, 0, 63, 1, 90, 5, 40}) { // crosses the compaction, which needs 64 dropped
        l.shift(n);
        first += n;
        ASSERT_EQ(l.size(), all.size() - first);
        EXPECT_EQ(l[0], all[first]);
        EXPECT_EQ(view(l),
                  std::vector<std::string>(all.begin() + std::ptrdiff_t(first), all.end()));
        if (n == 90) kept = paramList(); // from here on the list is l's alone: compacted in place
    }
    // Appending needs the list without its dropped front: 100 parameters are left after the
    // shifts, so the size becomes 101 and index 0 must still be p200.
    l.push_back("end");
    EXPECT_EQ(l.size(), all.size() - first + 1);
    EXPECT_EQ(l[0], all[first]);
    EXPECT_EQ(l[l.size() - 1], "end");

    // Both holders begin on one list and then change it differently. The append on b must clone
    // before writing, since a still reads the shared list; a's own shift moves only its start
    // index.
    paramList a(all), b = a;
    b.shift(200);
    b.push_back("b");
    a.shift(1);
    EXPECT_EQ(a.size(), 299u);
    EXPECT_EQ(a[0], "p1");
    std::vector<std::string> want(all.begin() + 200, all.end());
    want.push_back("b");
    EXPECT_EQ(view(b), want);
    // b holds 100 of the old parameters and the appended one, so 101 is exactly its size, the most
    // that shift accepts.
    b.shift(101);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.size(), 299u);
}

// A copy shares the tables until one side changes one: the side that changes works on its own
// clone, the other keeps the table it had, and once the copy is gone the shell changes its table
// in place again.
TEST(Shell, CopySharesTablesUntilAChange) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    ASSERT_TRUE(sh->setVar("x", "1"));
    sh->funcSrc.mut()["f"] = "f() { :; }";
    // The address of the map object inside the shared box. Reading through * never clones, so
    // taking it leaves the sharing as it is, and comparing it later tells a shared table from a
    // clone. Inserting into the map does not move the object itself.
    const Shell::varTable* before = &*sh->vars;

    auto c = sh->copyShell();
    EXPECT_EQ(&*c->vars, before); // no copy made
    EXPECT_EQ(&*c->funcSrc, &*sh->funcSrc);
    ASSERT_TRUE(c->setVar("x", "2"));
    EXPECT_NE(&*c->vars, before);
    EXPECT_EQ(&*sh->vars, before); // the shell's own table, unchanged
    EXPECT_EQ(sh->Var("x"), "1");
    EXPECT_EQ(c->Var("x"), "2");

    auto d = sh->copyShell();
    // Now the original is the side that must clone: d still holds the old table, so the shell
    // moves to a new one and d keeps the address recorded in before.
    ASSERT_TRUE(sh->setVar("x", "3")); // the shell changes while a copy holds the table
    EXPECT_EQ(d->Var("x"), "1");
    EXPECT_EQ(&*d->vars, before);
    // Dropping d frees the old table, its last holder gone, so before must not be dereferenced
    // after this. The shell's present table has one holder, which is why the next change may
    // happen in place.
    d.reset();
    const Shell::varTable* own = &*sh->vars;
    ASSERT_TRUE(sh->setVar("y", "4"));
    EXPECT_EQ(&*sh->vars, own); // alone again: changed in place
    EXPECT_EQ(c->Var("y"), std::nullopt);

    // An empty table costs nothing until it is written.
    sharedTable<Shell::textTable> none;
    // Reading a handle that holds no box gives one static empty table; the first mut() below makes
    // the real one.
    EXPECT_TRUE(none->empty());
    none.mut()["k"] = "v";
    EXPECT_EQ(none->at("k"), "v");
}

TEST(Shell, SetVarReadonlyAndAllexport) {
    hostOut ho;
    auto sh = New("prog", ho.host());
    sh->lineno = 4;
    ASSERT_TRUE(sh->setVar("r", "old"));
    // The flag is set straight in the table, so the refusal that follows comes from setVar alone,
    // without the built-in that normally marks a variable.
    sh->vars.mut()["r"].readonly = true;
    auto st = sh->setVar("r", "new");
    ASSERT_FALSE(st);
    EXPECT_EQ(ctlOf(st.error()), ctl::fatal);
    EXPECT_EQ(statusOf(*sh, st), 2);
    EXPECT_EQ(sh->Var("r"), "old");
    // The prefix is $0 and the current line number, here prog and the 4 set above. The error is
    // reported when it arises, so a caller only passes the fatal error on.
    EXPECT_EQ(ho.err->contents(), "prog: 4: r: is read only\n");

    ASSERT_TRUE(sh->setVar("plain", "v"));
    EXPECT_FALSE(sh->vars->at("plain").exported);
    sh->SetOption('a', true);
    ASSERT_TRUE(sh->setVar("auto", "v"));
    EXPECT_TRUE(sh->vars->at("auto").exported);
    // The fields are value, set, exported and readonly. The text v is present but set is false,
    // and Var must go by the flag and give nothing.
    sh->vars.mut()["unset"] = variable{"v", false, true, false};
    EXPECT_FALSE(sh->Var("unset"));
}

TEST(Shell, Exported) {
    hostOut ho;
    auto sh = New("sh", ho.host({"PATH=/bin", "b=2", "B=2", "A=1", "a=3"}));
    // The two entries fail the export test in opposite ways: hidden is set but not exported,
    // notset is exported but not set. A program may see neither.
    sh->vars.mut()["hidden"] = variable{"x", true, false, false};
    sh->vars.mut()["notset"] = variable{"x", false, true, false};
    auto env = *sh->exported({{"PATH", "/extra"}});
    // Bytewise order puts capitals before small letters, so B comes before a. The extra PATH
    // replaces the variable instead of adding a second entry.
    std::vector<std::string> want = {"A=1", "B=2", "PATH=/extra", "PWD=/c/d", "a=3", "b=2"};
    EXPECT_EQ(env, want);
    // With allexport on, a set variable goes out even though its own flag is clear, so hidden now
    // appears. An unset one still has no value to pass and stays out.
    sh->opts.allexport = true;
    env = *sh->exported();
    EXPECT_NE(std::find(env.begin(), env.end(), "hidden=x"), env.end());
    EXPECT_EQ(std::find(env.begin(), env.end(), "notset=x"), env.end());
}

// The block built last is handed out again only while every exported variable is as it was.
TEST(Shell, ExportedIsBuiltAgainOnlyAfterAnExportedChange) {
    hostOut ho;
    auto sh = New("sh", ho.host({"A=1", "A1=2"}));
    // A1=2 comes before A=1 because whole entries are sorted, and the character 1 is a smaller
    // byte than the equals sign. Sorting by name alone would give the reverse.
    std::vector<std::string> want = {"A1=2", "A=1", "PWD=/c/d"};
    auto first = sh->exported();
    EXPECT_EQ(*first, want);
    // Compares the shared pointers, not the text: the very same block must come back, which proves
    // it was not built again.
    EXPECT_EQ(sh->exported(), first);
    ASSERT_TRUE(sh->setVar("i", "1"));
    EXPECT_EQ(sh->exported(), first); // not exported
    // The table of a copy, shared and then its own.
    auto copy = sh->copyShell();
    EXPECT_EQ(copy->exported(), first);

    using change = std::function<void(Shell&)>;
    // Each case changes the exported set by another route: a new value, an export of an existing
    // variable, an unset, a prefix assignment around a function, and an export that creates. In
    // the function case A1 is 5 only while f runs and must be 2 again afterwards, while the A=7
    // exported inside f stays.
    const std::vector<std::pair<change, std::vector<std::string>>> cases = {
        {[](Shell& s) { (void)s.setVar("A", "3"); }, {"A1=2", "A=3", "PWD=/c/d"}},
        {[](Shell& s) { (void)s.setVar("A", "1="); }, {"A1=2", "A=1=", "PWD=/c/d"}},
        {[](Shell& s) { (void)ombrel::Run(s, "export i"); }, {"A1=2", "A=1", "PWD=/c/d", "i=1"}},
        {[](Shell& s) { (void)ombrel::Run(s, "unset A1"); }, {"A=1", "PWD=/c/d"}},
        {[](Shell& s) {
             (void)ombrel::Run(s, "f() { export A=7; }");
             (void)ombrel::Run(s, "A1=5 f");
         },
         {"A1=2", "A=7", "PWD=/c/d"}},
        {[](Shell& s) { (void)ombrel::Run(s, "export N=1"); }, {"A1=2", "A=1", "N=1", "PWD=/c/d"}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        auto c = sh->copyShell();
        // Asking before the change matters: it makes sure a block built from the old values is at
        // hand, so that a change which failed to count would return it stale.
        ASSERT_EQ(*c->exported(), want) << k;
        cases[k].first(*c);
        EXPECT_EQ(*c->exported(), cases[k].second) << k;
        EXPECT_EQ(*sh->exported(), want) << k;
    }
    EXPECT_EQ(*copy->exported(), want);
    // Setting the option changes no variable, yet the block just handed out no longer fits. The
    // option itself must be taken into account, or i would be missing.
    copy->opts.allexport = true;
    auto all = *copy->exported();
    EXPECT_NE(std::find(all.begin(), all.end(), "i=1"), all.end());
}

// Thousands of variables, set in no order, unset and set again, exported after an unset: values,
// the listings (bytewise by name) and the environment stay those of a sorted model, and a copy
// made before keeps its own.
TEST(Shell, ManyVariablesListSortedAndExportAfterUnset) {
    hostOut ho;
    auto sh = New("sh", ho.host({"Z=env"}));
    struct entry {
        std::optional<std::string> value; // none: exported while not set
        bool exported = false;
    };
    std::map<std::string, entry> model;
    // Starts the model from what New put in, defaults and PWD included, so the listings can later
    // be compared whole.
    for (const auto& [name, v] : *sh->vars) model[name] = {v.value, v.exported};
    auto num = [](const char* prefix, int n) { return prefix + std::to_string(n); };
    for (int k = 0; k < 3000; ++k) {
        // 7919 and 3000 have no common factor, so k from 0 to 2999 gives each n once: 0, 1919, 838
        // and so on. The largest product is under 24 million and fits an int.
        int n = (k * 7919) % 3000; // every number once, scattered
        // Gives names such as v0, V_1 and _2. Bytewise, V sorts before the underscore and the
        // underscore before v, so an order that ignores case or follows insertion would not match.
        std::string name = num(n % 3 == 0 ? "v" : n % 3 == 1 ? "V_" : "_", n);
        ASSERT_TRUE(sh->setVar(name, std::to_string(k)));
        model[name] = {std::to_string(k), false};
    }
    const auto before = model;
    auto copy = sh->copyShell();
    std::string script;
    // Removes every v name and every underscore name, since n + 2 leaves remainder 2 when n is a
    // multiple of 3. The V_ names are never touched.
    for (int n = 0; n < 3000; n += 3) {
        script += "unset " + num("v", n) + " " + num("_", n + 2) + "\n";
        model.erase(num("v", n));
        model.erase(num("_", n + 2));
    }
    // Sets only every second v name again: v0, v6 and v12 return, while v3 stays unset.
    for (int n = 0; n < 3000; n += 6) {
        script += num("v", n) + "=" + num("again", n) + "\n";
        model[num("v", n)] = {num("again", n), false};
    }
    // Multiples of 12 are also multiples of 6, so these v names have a value again. Their
    // underscore partners were unset and not set since, so _2 or _14 becomes exported without a
    // value.
    for (int n = 0; n < 3000; n += 12) {
        script += "export " + num("v", n) + " " + num("_", n + 2) + "\n";
        model[num("v", n)].exported = true;
        model[num("_", n + 2)] = {std::nullopt, true};
    }
    script += "unset Z; export Z=back\n";
    model["Z"] = {"back", true};
    ASSERT_EQ(ombrel::Run(*sh, script), 0);

    std::string set, exports;
    std::vector<std::string> env;
    for (const auto& [name, e] : model) {
        // The three expectations treat a variable without a value differently: set leaves it out,
        // export -p lists its bare name, and the environment leaves it out.
        if (e.value) set += name + "=" + quoteValue(*e.value) + "\n";
        if (!e.exported) continue;
        exports += "export " + name + (e.value ? "=" + quoteValue(*e.value) : "") + "\n";
        if (e.value) env.push_back(name + "=" + *e.value);
    }
    // The model runs in name order, where v12 precedes v120, but the environment sorts whole
    // entries, where v120= precedes v12= because 0 is a smaller byte than the equals sign. Hence
    // the separate sort.
    std::sort(env.begin(), env.end());
    EXPECT_EQ(*sh->exported(), env);
    (void)ho.out->take();
    ASSERT_EQ(ombrel::Run(*sh, "set"), 0);
    EXPECT_EQ(ho.out->take(), set);
    ASSERT_EQ(ombrel::Run(*sh, "export -p"), 0);
    EXPECT_EQ(ho.out->take(), exports);
    EXPECT_EQ(sh->Var("v6"), "again6");
    EXPECT_EQ(sh->Var("v3"), std::nullopt);
    EXPECT_EQ(sh->Var("_14"), std::nullopt);
    // The copy was made before the script ran, so it must show the values saved at that moment,
    // including the names the shell has since unset.
    for (const auto& [name, e] : before) EXPECT_EQ(copy->Var(name), e.value) << name;
    EXPECT_EQ(copy->vars->size(), before.size());
}

TEST(Shell, Resolve) {
    hostOut ho;
    auto sh = New("sh", ho.host({}, "/c/d"));
    // The cases cover joining, cleaning and the stop at the root: from /c/d, four .. steps end at
    // / though only two elements exist. Names that merely begin with dots, such as ... and ..c,
    // are ordinary elements. An empty directory with an empty path gives a single dot.
    struct {
        const char* dir;
        const char* in;
        const char* want;
    } cases[] = {
        {"/", "..", "/"},
        {"/c/d", "x/../y", "/c/d/y"},
        {"/c/d", "", "/c/d"},
        {"/c/d", "//server/share", "/server/share"},
        {"/c/d", "/a//b/./c/", "/a/b/c"},
        {"/c/d", "../../../..", "/"},
        {"/c/d", ".", "/c/d"},
        {"", "", "."},
        {"/c/d", "f", "/c/d/f"},
        {"/", "f", "/f"},
        {"/c/d/", "f", "/c/d/f"},
        {"/c/d", "/a/b", "/a/b"},
        {"/c/d", "a/", "/c/d/a"},
        {"/c/d", "a/.", "/c/d/a"},
        {"/c/d", "a/..", "/c/d"},
        {"/c/d", ".../.b/..c", "/c/d/.../.b/..c"},
        {"/c/d", "/..", "/"},
        {"/c/d", "/.", "/"},
        {"/c/d", "//", "/"},
        {"/c/d", "/a/..", "/"},
        {"/c/d", "/a/.x/..y/z.", "/a/.x/..y/z."},
        {"/c/d", "a/..x/", "/c/d/a/..x"},
        {"/c/d", "a/./b", "/c/d/a/b"},
        {"/c/d", ".", "/c/d"},
        {"/c/d/", "", "/c/d"},
    };
    // resolveInto gives the same into a buffer that held a longer path.
    std::string into = "/a/path/longer/than/any/of/the/cases/above/by/far";
    for (const auto& c : cases) {
        sh->dir = c.dir;
        EXPECT_EQ(sh->resolve(c.in), c.want) << c.dir << " " << c.in;
        // The buffer still holds the previous result, so lengths go up and down from case to case
        // and any remainder of an older path would show at the end.
        sh->resolveInto(into, c.in);
        EXPECT_EQ(into, c.want) << c.dir << " " << c.in;
    }
    EXPECT_EQ(cleanPath(".."), "..");
    EXPECT_EQ(cleanPath("."), ".");
    EXPECT_EQ(cleanPath("..a/.b"), "..a/.b");
    EXPECT_EQ(cleanPath("a//b"), "a/b");
    // A relative path has no root to stop at: the first .. removes a, the second has nothing left
    // to remove and must be kept, which gives ../b.
    EXPECT_EQ(cleanPath("a/../../b"), "../b");
    EXPECT_EQ(cleanPath("a/b"), "a/b");
    EXPECT_EQ(cleanPath("a/b/"), "a/b");
    EXPECT_EQ(cleanPath("./a"), "a");
}

// Counts interrupts and does nothing else. The counter is atomic because the call comes from a
// different thread than the check.
class fakeProc : public fendral::Process {
  public:
    std::atomic<int> interrupts{0};
    // Answers with a failure on purpose, so the test also covers a process that cannot be
    // interrupted.
    fendral::Status Interrupt() override {
        ++interrupts;
        return fendral::fail(Errc::other, "ignored");
    }
    fendral::Status Kill() override { return {}; }
    fendral::Result<int> Wait() override { return 0; }
};

TEST(Shell, InterruptFromAnotherTask) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    auto p = std::make_shared<fakeProc>();
    {
        // The mutex guards the process list, and the inner block releases it before the other
        // thread starts, which needs the same list.
        std::lock_guard lock(sh->run->mu);
        sh->run->procs.push_back(p);
    }
    auto c = sh->copyShell();
    std::jthread t([&] { sh->Interrupt(); });
    // Waits for the interrupt to finish, so the two checks cannot run ahead of it. The flag is
    // read through the copy, which shares the run state.
    t.join();
    EXPECT_TRUE(c->run->interrupted.load());
    EXPECT_EQ(p->interrupts.load(), 1);
}

TEST(Shell, LockedWriterSerialises) {
    auto buf = std::make_shared<bufferWriter>();
    auto lw = std::make_shared<lockedWriter>(buf);
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&, i] {
            // Each thread writes pieces of one repeated letter, so a piece that was broken up by
            // another thread's write would contain mixed letters.
            std::string chunk(100, static_cast<char>('a' + i));
            for (int k = 0; k < 50; ++k) ASSERT_TRUE(lw->Write(chunk));
        });
    // Destroying a jthread joins it, so all four are finished before the contents are read.
    ts.clear();
    std::string all = buf->contents();
    ASSERT_EQ(all.size(), 4u * 50u * 100u);
    // Walks the 20,000 bytes in steps of one write and compares each piece with its own first
    // letter. The order in which the threads took turns is left open.
    for (size_t i = 0; i < all.size(); i += 100)
        EXPECT_EQ(all.substr(i, 100), std::string(100, all[i]));
}

TEST(ControlErrors, StatusOf) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    // A value none of the errors carry, so a 9 below can only come from falling back to the
    // shell's own status.
    sh->status = 9;
    EXPECT_EQ(statusOf(*sh, exitError(3)), 3);
    EXPECT_EQ(statusOf(*sh, fatalError(2)), 2);
    EXPECT_EQ(statusOf(*sh, interruptError()), 130);
    EXPECT_EQ(statusOf(*sh, returnError(4)), 4);
    EXPECT_EQ(statusOf(*sh, loopError(1, true)), 9);
    EXPECT_EQ(statusOf(*sh, fendral::Status{}), 9);
    // Kinds are compared directly: a wrapped exit does not count.
    EXPECT_EQ(statusOf(*sh, fendral::Error(Errc::other, "wrap", exitError(5))), 9);
    // Unlike statusOf, this test follows causes, so a wrapped loop error still counts.
    EXPECT_TRUE(isReturnOrLoop(fendral::Error(Errc::other, "wrap", loopError(2, false))));
    EXPECT_FALSE(isReturnOrLoop(exitError(0)));
    auto l = loopError(2, true);
    // For a loop error the status field holds the levels left to leave, not an exit status. The
    // text reads break for continue too, so code must tell them apart by kind.
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(ctlOf(l), ctl::continueLoop);
    EXPECT_EQ(l.text(), "break");
    EXPECT_EQ(interruptError().text(), "interrupted");
}

TEST(Messages, Formats) {
    EXPECT_EQ(formatf("%s: %d: %s", "sh", 12, "msg"), "sh: 12: msg");
    EXPECT_EQ(formatf("%c%c", '-', U'é'), "-é");
    EXPECT_EQ(formatf("%q", "a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\x01\"");
    // Printable é stays as it is, while a byte that is not valid UTF-8, an invisible zero-width
    // space and the delete character are each escaped.
    EXPECT_EQ(formatf("%q", "é\xff\u200b\x7f"), "\"é\\xff\\u200b\\x7f\"");
    EXPECT_EQ(formatf("%v", fendral::Error(Errc::other, "open", fendral::isDirError())),
              "open: is a directory");
    // The width counts the sign, so -5 in three places is -05. The minus flag pads on the right,
    // and without it 42 gets three blanks in front.
    EXPECT_EQ(formatf("100%% %5d|%-3s|%03d", 42, "a", -5), "100%    42|a  |-05");
    // An absent argument leaves a visible marker in the text instead of failing or reading past
    // the list.
    EXPECT_EQ(formatf("%s %s", "one"), "one %!s(MISSING)");
}

TEST(Options, LettersAndFlags) {
    hostOut ho;
    auto sh = New("sh", ho.host());
    EXPECT_EQ(sh->optFlags(), "");
    EXPECT_TRUE(sh->SetOption('x', true));
    EXPECT_TRUE(sh->SetOption('e', true));
    EXPECT_TRUE(sh->SetOption('C', true));
    // Letters are case-sensitive: C is an option and c is not. The letter i is refused as well,
    // since it only reports the Interactive field.
    EXPECT_FALSE(sh->SetOption('c', true));
    EXPECT_FALSE(sh->SetOption('i', true));
    EXPECT_TRUE(sh->opts.noclobber);
    sh->Interactive = true;
    // The order is that of the option table, not the order of setting, which was x, e, C; i always
    // comes last.
    EXPECT_EQ(sh->optFlags(), "Cexi");
    EXPECT_TRUE(sh->SetOption('C', false));
    EXPECT_EQ(sh->optFlags(), "exi");
    auto c = sh->copyShell();
    EXPECT_TRUE(c->opts.errexit);
}

} // namespace
} // namespace ombrel
