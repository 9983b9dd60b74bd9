/*
 * Checks word expansion by parsing small shell texts and comparing the resulting fields, strings,
 * patterns, error messages and shell state with what is expected. Most tests go through the Expand
 * fixture, whose helpers put a word behind echo, parse it, expand it in the fixture's shell and
 * drop the echo again. Command substitutions there run a small fake executor, while one separate
 * test uses a new shell without it. The shell lives for a whole test, so variables, parameters,
 * status and options set by one check are seen by the later ones, and the order of checks matters.
 */
#include "ombrel/expand.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "libfendral/platform.hpp"

#include "ombrel/parser.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

using V = std::vector<std::string>;

// The first simple command of a text.
std::shared_ptr<const simpleCmd> parseSimple(std::string_view text) {
    // Returns null when the text does not parse, holds no command, or starts with something other
    // than a simple command.
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, {}};
    auto r = p.completeCommand();
    if (!r || !*r) return nullptr;
    const pipeline& pl = *(*r)->items.at(0).andOr->first;
    auto cmd = pl.cmds.at(0);
    const simpleCmd* sc = cmd->as<simpleCmd>();
    if (!sc) return nullptr;
    // The result shares ownership of the whole parsed list but points at the command inside it, so
    // the tree stays alive as long as the caller holds the pointer.
    return std::shared_ptr<const simpleCmd>(*r, sc);
}

// A stand-in for the executor, enough for command substitutions in these tests: printf TEXT
// (with \n and \r), exit N, false, trap TEXT (an EXIT trap that finish runs with the real
// executor), interrupt, break.
fendral::Status fakeRunList(Shell& sh, const list& l) {
    // Only the first command of each item's first pipeline runs. An unknown name does nothing and
    // leaves the status alone.
    for (const listItem& item : l.items) {
        const simpleCmd* sc = item.andOr->first->cmds.at(0)->as<simpleCmd>();
        if (!sc) continue;
        auto argv = sh.expandWords(sc->words);
        if (!argv) return std::unexpected(argv.error());
        // A command whose words all expand to nothing has no name to look at.
        if (argv->empty()) continue;
        const std::string& name = (*argv)[0];
        std::string arg = argv->size() > 1 ? (*argv)[1] : "";
        if (name == "printf") {
            std::string out;
            for (size_t i = 0; i < arg.size(); ++i) {
                // A backslash at the very end has nothing to escape and is written as it is.
                if (arg[i] == '\\' && i + 1 < arg.size()) {
                    char c = arg[++i];
                    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
                } else {
                    out += arg[i];
                }
            }
            (void)sh.stdout_()->Write(out);
            sh.status = 0;
        } else if (name == "exit") {
            // The control errors of exit, interrupt and break leave the list at once, so later
            // items do not run. std::stoi throws on text without a number, so exit needs its
            // argument here.
            return std::unexpected(exitError(std::stoi(arg)));
        } else if (name == "false") {
            sh.status = 1;
        } else if (name == "trap") {
            sh.traps.mut()["EXIT"] = arg;
        } else if (name == "interrupt") {
            return std::unexpected(interruptError());
        } else if (name == "break") {
            return std::unexpected(loopError(1, false));
        }
    }
    return {};
}

// Holds a fresh shell for each test, with HOME=/h and /w as its directory. Helpers that return a
// value use EXPECT and a fallback result, because ASSERT can only return from a void function.
class Expand : public ::testing::Test {
  protected:
    testShell t{"", {"HOME=/h"}, "/w"};
    void SetUp() override { t->substRunner = fakeRunList; }
    // A failed assertion here returns from set alone; the test goes on with the failure recorded.
    void set(const char* name, const char* value) { ASSERT_TRUE(t->setVar(name, value)); }
    // The argument words of `echo TEXT`, without the echo.
    fendral::Result<V> fields(std::string_view text) {
        // With echo in front, text such as a=~ is an argument, not an assignment.
        auto sc = parseSimple(std::string("echo ") + std::string(text));
        EXPECT_TRUE(sc) << text;
        if (!sc) return V{};
        auto r = t->expandWords(sc->words);
        // The first field is the echo put in front by this helper.
        if (r) r->erase(r->begin());
        return r;
    }
    V ok(std::string_view text) {
        auto r = fields(text);
        EXPECT_TRUE(r) << text << ": " << t.err->contents();
        // The placeholder lets the caller's comparison fail normally instead of reading a missing
        // value.
        return r.value_or(V{"<error>"});
    }
    // The error message written for a failing word.
    std::string fails(std::string_view text) {
        // Error output of earlier checks is taken away first, so the returned text is what this
        // word alone wrote.
        std::string before = t.err->take();
        auto r = fields(text);
        EXPECT_FALSE(r) << text;
        if (!r) {
            // A failing expansion must be fatal to the shell with status 2, whatever the cause.
            EXPECT_EQ(ctlOf(r.error()), ctl::fatal);
            EXPECT_EQ(r.error().status, 2);
        }
        return t.err->take();
    }
    // Parses the text without echo, so that name=value is read as an assignment, and expands the
    // value of the first one.
    std::string assignValue(std::string_view text) {
        auto sc = parseSimple(text);
        EXPECT_TRUE(sc && !sc->assigns.empty()) << text;
        if (!sc || sc->assigns.empty()) return "<none>";
        auto r = t->expandAssign(sc->assigns[0].value.get());
        EXPECT_TRUE(r) << text;
        return r.value_or("<error>");
    }
};

TEST_F(Expand, EmptyValuesAndQuotes) {
    set("e", "");
    // Quotes keep an empty field, except that "$@" without parameters gives none. In "$@$e" the
    // quotes also hold $e, so one empty field remains.
    struct {
        const char* word;
        V want;
    } cases[] = {
        {"$e", {}},       {"$unset", {}},       {"\"$e\"", {""}},         {"\"\"", {""}},
        {"''", {""}},     {"$@", {}},           {"\"$@\"", {}},           {"\"$*\"", {""}},
        {"$*", {}},       {"\"$@\"\"$@\"", {}}, {"x\"$@\"", {"x"}},       {"\"$@$e\"", {""}},
        {"a''b", {"ab"}}, {"$e''", {""}},       {"'a'\\b\"c\"", {"abc"}}, {"\"${e}\"x", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.word), c.want) << c.word;
}

// A body expanded straight from its text remembers the values of a few names: names that share
// a start, and more of them than it remembers, each get their own value.
TEST_F(Expand, PlainHeredocNamesSharingAStart) {
    // The x names get their length as value (x=1, xy=2, xyz=3), the others their own letter, so a
    // value taken from the wrong name shows up.
    for (const char* n : {"x", "xy", "xyz", "a", "b", "c", "d", "e", "f", "g", "h"})
        set(n, n[0] == 'x' ? std::to_string(std::strlen(n)).c_str() : n);
    // Eight other names are read between the two uses of x, xy and xyz, and the unset $u leaves
    // nothing before the dot.
    auto r = t->expandPlainHeredoc("$xyz $xy $x $x $xy $xyz\n$a$b$c$d$e$f$g$h $x $xy $xyz $u.\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "3 2 1 1 2 3\nabcdefgh 1 2 3 .\n");
}

TEST_F(Expand, PositionalParameters) {
    t->args = {"a b", "", "c"};
    set("IFS", ":");
    // Quoted "$*" joins with the first character of IFS, so the empty middle parameter shows as
    // two colons in a b::c. Quoted "$@" keeps one field for each parameter, with text beside it
    // joining the first and last.
    struct {
        const char* word;
        V want;
    } cases[] = {
        {"\"$@\"", {"a b", "", "c"}},
        {"\"$*\"", {"a b::c"}},
        {"$@", {"a b", "c"}}, // split at IFS (here a colon), the empty one dropped
        {"$*", {"a b", "c"}},
        {"x\"$@\"y", {"xa b", "", "cy"}},
        {"\"$1\"", {"a b"}},
        {"$#", {"3"}},
        {"${#}", {"3"}},
        {"\"${@}\"", {"a b", "", "c"}},
        {"$4", {}},
        {"$0", {"ombrel"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.word), c.want) << c.word;

    t->args = {"1", "2"};
    EXPECT_EQ(ok("x\"$@\"y"), (V{"x1", "2y"}));
    // Unset and empty IFS differ: unset joins "$*" with a blank, empty joins with nothing.
    t->vars.mut().erase("IFS");
    EXPECT_EQ(ok("\"$*\""), (V{"1 2"}));
    set("IFS", "");
    EXPECT_EQ(ok("\"$*\""), (V{"12"}));
    set("IFS", "éx");
    // The separator is the first code point of IFS, not its first byte, so the two bytes of é stay
    // together.
    EXPECT_EQ(ok("\"$*\""), (V{"1é2"}));

    t->args.clear();
    for (int i = 1; i <= 12; ++i) t->args.push_back("p" + std::to_string(i));
    // Without braces only one digit is read: $10 is $1 followed by 0, p1 and 0 making p10. ${012}
    // is read as decimal 12.
    EXPECT_EQ(ok("${10} $10 ${012}"), (V{"p10", "p10", "p12"}));
    // A number too large for an integer counts as an unset parameter and does not wrap round to a
    // valid one.
    EXPECT_EQ(ok("${99999999999999999999999}"), V{});
}

TEST_F(Expand, OneStringModeJoinsWithBlanks) {
    t->args = {"a", "b"};
    set("IFS", ":");
    // Where no fields are built, "$@" is joined with blanks whatever IFS holds, while "$*" still
    // uses the colon.
    auto w = parseSimple("echo \"$@|$*\"");
    auto s = t->expandString(w->words[1].get());
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "a b|a:b");
    w = parseSimple("echo $@");
    EXPECT_EQ(t->expandString(w->words[1].get()).value_or(""), "a b");
    // A null word expands to the empty string and is no error.
    EXPECT_EQ(t->expandString(nullptr).value_or("x"), "");
}

TEST_F(Expand, Tilde) {
    // Only an unquoted tilde at the start of the word, followed by a slash or the end, becomes
    // HOME. In an argument a tilde after a colon stays.
    struct {
        const char* word;
        V want;
    } cases[] = {
        {"~", {"/h"}},      {"~/dir", {"/h/dir"}},     {"~user", {"~user"}},
        {"~\"x\"", {"~x"}}, {"\"~\"", {"~"}},          {"\\~", {"~"}},
        {"a~", {"a~"}},     {"~/a:~/b", {"/h/a:~/b"}}, {"${u-~}", {"~"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.word), c.want) << c.word;
    // In an assignment a tilde after each unquoted colon is replaced too.
    EXPECT_EQ(assignValue("a=~/x:~/y"), "/h/x:/h/y");
    EXPECT_EQ(assignValue("a=~"), "/h");
    EXPECT_EQ(assignValue("a=x:~:~"), "x:/h:/h");
    EXPECT_EQ(assignValue("a=x~:~u"), "x~:~u");
    EXPECT_EQ(assignValue("a=~\"q\""), "~q");
    EXPECT_EQ(assignValue("a=\"~\""), "~");
    // The tilde is not first in the word as written, so it stays although $unset before it expands
    // to nothing. The one after the colon is replaced.
    EXPECT_EQ(assignValue("a=$unset~/x:~/y"), "~/x:/h/y");
    // Without HOME there is nothing to put in place of a tilde, so it stays.
    t->vars.mut().erase("HOME");
    EXPECT_EQ(ok("~ ~/x"), (V{"~", "~/x"}));
    EXPECT_EQ(assignValue("a=~/x:~/y"), "~/x:~/y");
}

TEST_F(Expand, Operators) {
    set("e", "");
    set("s", "val");
    set("x", "a/b/c");
    set("star", "*ab");
    set("u8", "héllo");
    // ${#@} and ${#*} measure the joined text: ab, one blank and c make 4.
    t->args = {"ab", "c"};
    struct {
        const char* word;
        V want;
    } cases[] = {
        {"${#u8}", {"5"}},
        {"${#@}", {"4"}},
        {"${#*}", {"4"}},
        {"${#unset}", {"0"}},
        {"${unset:-a b}", {"a", "b"}},
        {"\"${unset:-a b}\"", {"a b"}},
        {"${e:-d}", {"d"}},
        {"${e-d}", {}},
        {"\"${e-d}\"", {""}},
        {"${s:-d}", {"val"}},
        {"${unset-}", {}},
        {"\"${unset-}\"", {""}},
        {"${s+alt}", {"alt"}},
        {"${e+alt}", {"alt"}},
        {"${e:+alt}", {}},
        {"${unset+alt}", {}},
        {"${s:+a b}", {"a", "b"}},
        {"${s+~}", {"~"}},
        {"${x#*/}", {"b/c"}},
        {"${x##*/}", {"c"}},
        {"${x%/*}", {"a/b"}},
        {"${x%%/*}", {"a"}},
        {"${x#nomatch}", {"a/b/c"}},
        {"${x%}", {"a/b/c"}},
        {"${x##}", {"a/b/c"}},
        {"${x#*}", {"a/b/c"}},
        {"${x##*}", {}},
        {"${star#\"*\"}", {"ab"}},
        {"${star#*}", {"*ab"}},
        {"${star#\\*}", {"ab"}},
        {"${s#\"v\"*}", {"al"}},
        {"${u8%?}", {"héll"}},
        {"${u8#h?}", {"llo"}},
        {"${x#$x}", {}},
        {"${x#\"$star\"}", {"a/b/c"}},
        {"${unset#x}", {}},
        {"${s:=other}", {"val"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.word), c.want) << c.word;

    // The word of = has its tilde replaced, unlike the word of - in ${u-~}.
    EXPECT_EQ(ok("${new=~}"), (V{"/h"}));
    EXPECT_EQ(t->Var("new"), "/h");
    // e is set but empty, so the colon form assigns. The variable keeps a b whole; only the
    // unquoted result is split into two fields.
    EXPECT_EQ(ok("${e:=a b}"), (V{"a", "b"}));
    EXPECT_EQ(t->Var("e"), "a b");
    EXPECT_EQ(ok("\"${n2:=x y}\""), (V{"x y"}));
    EXPECT_EQ(t->Var("n2"), "x y");
}

TEST_F(Expand, OperatorErrors) {
    set("e", "");
    // Every message carries this line number.
    t->lineno = 5;
    EXPECT_EQ(fails("${1=x}"), "ombrel: 5: 1: cannot assign in this way\n");
    EXPECT_EQ(fails("${@=x}"), "ombrel: 5: @: cannot assign in this way\n");
    EXPECT_EQ(fails("${unset?}"), "ombrel: 5: unset: parameter not set\n");
    // The words "or null" appear only for a variable that is set but empty; an unset one gets the
    // plain message even with the colon.
    EXPECT_EQ(fails("${e:?}"), "ombrel: 5: e: parameter not set or null\n");
    EXPECT_EQ(fails("${unset:?}"), "ombrel: 5: unset: parameter not set\n");
    EXPECT_EQ(fails("${unset?gone}"), "ombrel: 5: unset: gone\n");
    // The message word is expanded first, and an empty result falls back to the standard message.
    EXPECT_EQ(fails("${unset?$e}"), "ombrel: 5: unset: parameter not set\n");
    // Without the colon a set but empty variable is no error.
    EXPECT_TRUE(ok("${e?}") == V{});
    ASSERT_TRUE(t->setVar("ro", "1"));
    t->vars.mut()["ro"].readonly = true;
    // The variable must be unset for = to try the assignment, so it is created first and then
    // marked readonly and unset.
    t->vars.mut()["ro"].set = false;
    EXPECT_EQ(fails("${ro=2}"), "ombrel: 5: ro: is read only\n");
    EXPECT_EQ(fails("$((1/0))"), "ombrel: 5: arithmetic expression: division by zero: \"1/0\"\n");
    // Side effects before the failure stay.
    EXPECT_EQ(fails("${side=1}$((1/0))"),
              "ombrel: 5: arithmetic expression: division by zero: \"1/0\"\n");
    // The assignment stands because the word's parts are expanded from left to right and the
    // failure undoes nothing.
    EXPECT_EQ(t->Var("side"), "1");
}

TEST_F(Expand, Nounset) {
    t->opts.nounset = true;
    EXPECT_EQ(fails("$undefined"), "ombrel: 0: undefined: parameter not set\n");
    EXPECT_EQ(fails("${undefined%x}"), "ombrel: 0: undefined: parameter not set\n");
    EXPECT_EQ(fails("${#undefined}"), "ombrel: 0: undefined: parameter not set\n");
    EXPECT_EQ(fails("$1"), "ombrel: 0: 1: parameter not set\n");
    // $@ and $* without parameters are no error under nounset, nor are operators that deal with an
    // unset name themselves. Only x and the count 0 leave fields.
    EXPECT_EQ(ok("${undefined-x} $@ $* \"$@\" ${#@} ${undefined+y}"), (V{"x", "0"}));
}

TEST_F(Expand, SpecialParameters) {
    t->status = 42;
    set("LINENO", "999");
    t->lineno = 7;
    t->opts.errexit = true;
    // $LINENO shows the shell's own line number and not the variable of that name, so 999 must not
    // appear.
    EXPECT_EQ(ok("$? $$ $LINENO ${LINENO} $-"),
              (V{"42", std::to_string(fendral::ProcessId()), "7", "7", "e"}));
    // Before a background job exists $! is empty: no field when unquoted, one empty field in
    // quotes.
    EXPECT_EQ(ok("$!"), V{});
    EXPECT_EQ(ok("\"$!\""), V{""});
    t->jobs->last = firstJobId + 2;
    EXPECT_EQ(ok("$!"), V{std::to_string(firstJobId + 2)});
    // A job whose program started shows the program's id; one that started none its own.
    for (std::int64_t program : {std::int64_t{4321}, std::int64_t{0}}) {
        // Each round needs a new jobPid, since the first settle fixes its value. Settling with 0
        // means no program started, so $! falls back to the job number.
        t->jobs->lastPid = std::make_shared<jobPid>();
        t->jobs->lastPid->settle(program);
        t->jobs->lastPid->settle(99); // only the first counts
        EXPECT_EQ(ok("$!"), V{std::to_string(program ? program : firstJobId + 2)});
    }
    // A dollar sign that no name or operator follows stands for itself.
    EXPECT_EQ(ok("$ \"$\" a$"), (V{"$", "$", "a$"}));
}

TEST_F(Expand, FieldSplitting) {
    // A separator that is not blank ends a field: a: gives just a, while a:: gives a and an empty
    // field. Blanks around a colon belong to that one separator when IFS holds both. An empty IFS
    // splits nothing.
    struct {
        const char* ifs; // nullptr: unset
        const char* value;
        V want;
    } cases[] = {
        {nullptr, "  a  b ", {"a", "b"}},
        {nullptr, "   ", {}},
        {nullptr, "a\tb\nc", {"a", "b", "c"}},
        {":", "a::b", {"a", "", "b"}},
        {":", ":a", {"", "a"}},
        {":", "a:", {"a"}},
        {":", "a::", {"a", ""}},
        {":", ":", {""}},
        {":", "a b", {"a b"}},
        {": ", "a : b", {"a", "b"}},
        {": ", " a  :  : b ", {"a", "", "b"}},
        {"", "a b", {"a b"}},
        {" ", "a\tb", {"a\tb"}},
        {"é", "aébéé", {"a", "b", ""}},
        {"x",
         "\xff"
         "x\xfe",
         {"\xff", "\xfe"}}, // invalid bytes survive
    };
    for (const auto& c : cases) {
        if (c.ifs)
            set("IFS", c.ifs);
        else
            t->vars.mut().erase("IFS");
        set("v", c.value);
        EXPECT_EQ(ok("$v"), c.want) << (c.ifs ? c.ifs : "unset") << " [" << c.value << "]";
        // The inner "$v" is quoted, so the value reaches printf whole and only the output of the
        // substitution is split.
        EXPECT_EQ(ok("$(printf \"$v\")"), c.want) << "$(...) [" << c.value << "]";
        // The second parameter shows that splitting ends with each parameter: z starts a field of
        // its own even after a value such as a:.
        t->args = {c.value, "z"};
        V all = c.want;
        all.push_back("z");
        EXPECT_EQ(ok("$@"), all) << "$@ [" << c.value << "]";
        EXPECT_EQ(ok("$*"), all) << "$* [" << c.value << "]";
    }
    t->vars.mut().erase("IFS");
    set("v", "a b");
    // Text beside an unquoted value joins its nearest field, here b and y. A blank at the value's
    // edge separates them instead, as in x${v}y below.
    EXPECT_EQ(ok("$v\"y\""), (V{"a", "by"}));
    EXPECT_EQ(ok("\"y\"$v"), (V{"ya", "b"}));
    set("v", " a ");
    // The empty quotes stand before the leading blank, so they make a field of their own.
    EXPECT_EQ(ok("\"\"$v"), (V{"", "a"}));
    EXPECT_EQ(ok("x${v}y"), (V{"x", "a", "y"}));
    EXPECT_EQ(ok("${u:-a b}c"), (V{"a", "bc"}));
    EXPECT_EQ(ok("$((1+2))$v"), (V{"3", "a"}));
    set("IFS", "1");
    // Arithmetic results are split too: 11 with 1 as separator is two empty fields, each ended by
    // a 1.
    EXPECT_EQ(ok("$((10+1))"), (V{"", ""}));
    EXPECT_EQ(ok("\"$((10+1))\""), (V{"11"}));
}

TEST_F(Expand, Globbing) {
    for (const char* f : {"/w/a.c", "/w/b.c", "/w/.h.c", "/w/d/x.c"})
        ASSERT_TRUE(t.files->WriteFile(f, ""));
    set("pat", "*.c");
    set("sp", "a.c b.c");
    // Unquoted parameters are globbed one by one, so the matches keep the parameters' order.
    t->args = {"*.c", "d/*", "y"};
    // Splitting comes before globbing, and matches are sorted within one field only: *.c b.c gives
    // a.c, b.c and b.c again. A pattern without matches stays as written, quoted characters are
    // literal, and a name starting with a dot needs a written dot.
    struct {
        const char* word;
        V want;
    } cases[] = {
        {"*.c", {"a.c", "b.c"}},
        {"*.none", {"*.none"}},
        {"\"*\".c", {"*.c"}},
        {"\\*.c", {"*.c"}},
        {"'*'", {"*"}},
        {"$pat", {"a.c", "b.c"}},
        {"\"$pat\"", {"*.c"}},
        {"d/$pat", {"d/x.c"}},
        {"[ab].c", {"a.c", "b.c"}},
        {"\"[\"ab].c", {"[ab].c"}},
        {"?.[c]", {"a.c", "b.c"}},
        {".*.c", {".h.c"}},
        {"$sp", {"a.c", "b.c"}},
        {"$(printf '*.c b.c')", {"a.c", "b.c", "b.c"}},
        {"$(printf 'x d/*')", {"x", "d/x.c"}},
        {"$@", {"a.c", "b.c", "d/x.c", "y"}},
        {"$*", {"a.c", "b.c", "d/x.c", "y"}},
        {"\"$@\"", {"*.c", "d/*", "y"}},
        {"*/*.c", {"d/x.c"}},
        {"[", {"["}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.word), c.want) << c.word;
    // With globbing off, patterns stay as text, both written ones and those from variables.
    t->SetOption('f', true);
    EXPECT_EQ(ok("*.c $pat"), (V{"*.c", "*.c"}));
}

TEST_F(Expand, CommandSubstitution) {
    // All trailing newlines go, not just one; a carriage return before them stays. The doubled
    // backslashes hand printf a backslash and a letter.
    EXPECT_EQ(ok("$(printf 'a\\n\\n\\n')"), V{"a"});
    EXPECT_EQ(ok("\"$(printf 'a\\r\\n')\""), V{"a\r"});
    EXPECT_EQ(ok("$(printf 'x y\\nz\\n')"), (V{"x", "y", "z"}));
    EXPECT_EQ(ok("\"$(printf 'x y\\nz\\n')\""), V{"x y\nz"});
    EXPECT_EQ(ok("$()"), V{});
    EXPECT_EQ(ok("\"$()\""), V{""});
    EXPECT_EQ(ok("`printf hi`"), V{"hi"});

    t->status = 0;
    EXPECT_EQ(assignValue("x=$(false)"), "");
    // The status of the substitution becomes the shell's status.
    EXPECT_EQ(t->status, 1);
    // exit ends the substitution alone: output written before it is kept and 3 becomes the status.
    EXPECT_EQ(ok("$(printf out; exit 3)"), V{"out"});
    EXPECT_EQ(t->status, 3);
    // A break that finds no loop inside ends the substitution quietly and does not reach the outer
    // shell as an error.
    EXPECT_EQ(ok("$(printf a; break; printf b)"), V{"a"});
    // An EXIT trap set inside runs at its end, its output captured; the parent keeps none.
    EXPECT_EQ(ok("$(trap 'printf bye'; printf hi-)"), V{"hi-bye"});
    EXPECT_FALSE(t->traps->contains("EXIT"));
    // The copy's variables do not reach the parent.
    EXPECT_EQ(ok("$(printf ${inner=1})"), V{"1"});
    EXPECT_FALSE(t->Var("inner"));

    // An interrupt is passed on to the caller, unlike exit and break, which end with the
    // substitution.
    auto r = fields("$(interrupt)");
    ASSERT_FALSE(r);
    EXPECT_EQ(ctlOf(r.error()), ctl::interrupt);
}

// A new shell runs its command substitutions with the executor itself: nothing has to be set up
// first, on any way in, and a nested substitution or a copy does the same.
TEST(ExpandExecutor, CommandSubstitutionOnANewShell) {
    testShell t("", {}, "/w");
    // x=$(false) comes last because the status checked below is that of the last substitution.
    // After echo it is an ordinary argument and gives x=.
    auto sc = parseSimple("echo \"[$(echo sub)]\" $(echo $(echo nested)) x=$(false)");
    ASSERT_TRUE(sc);
    auto r = t->expandWords(sc->words);
    ASSERT_TRUE(r) << t.err->contents();
    EXPECT_EQ(*r, (V{"echo", "[sub]", "nested", "x="}));
    EXPECT_EQ(t->status, 1);
    auto copy = t->copyShell();
    auto r2 = copy->expandWords(sc->words);
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)[1], "[sub]");
}

TEST_F(Expand, Patterns) {
    set("q", "*x");
    auto pat = [&](std::string_view text) {
        auto sc = parseSimple(std::string("echo ") + std::string(text));
        return t->expandPattern(sc->words[1].get()).value_or("<error>");
    };
    // Unquoted pattern characters, also those from a variable, stay active, and quoted ones get a
    // backslash.
    EXPECT_EQ(pat("a*\"*?\"[x]"), "a*\\*\\?[x]");
    EXPECT_EQ(pat("$q"), "*x");
    EXPECT_EQ(pat("\"$q\""), "\\*x");
    EXPECT_EQ(pat("'\\'"), "\\\\");
    EXPECT_EQ(escapePattern("a*?[]\\é"), "a\\*\\?\\[\\]\\\\é");
    EXPECT_EQ(escapePattern("!a-c^"), "\\!a\\-c\\^");
    EXPECT_EQ(pat("[\"!\"a]"), "[\\!a]");
    // The escaped minus keeps the bracket from being read as the range a to c.
    EXPECT_EQ(pat("['a-c']"), "[a\\-c]");
}

TEST(TrimPattern, Operators) {
    // For aXbXc with X* the shortest suffix is Xc, leaving aXb. An invalid byte counts as one
    // character for ?. The literal "\xff" is kept apart from "ab" because a and b would be read as
    // further hex digits.
    struct {
        const char* value;
        const char* pat;
        const char* op;
        const char* want;
    } cases[] = {
        {"a/b/c", "*/", "#", "b/c"},
        {"a/b/c", "*/", "##", "c"},
        {"a/b/c", "/*", "%", "a/b"},
        {"a/b/c", "/*", "%%", "a"},
        {"abc", "", "#", "abc"},
        {"abc", "*", "##", ""},
        {"abc", "*", "%", "abc"},
        {"abc", "*", "%%", ""},
        {"", "*", "#", ""},
        {"aXbXc", "X*", "%", "aXb"},
        {"\xff"
         "ab",
         "?", "#", "ab"},
        {"ab\xfe", "b?", "%", "a"},
        {"ééé", "é", "%", "éé"},
        {"abc", "x", "##", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimPattern(c.value, c.pat, c.op), c.want) << c.value << " " << c.op << c.pat;
}

TEST_F(Expand, DeepNestingAndBadInput) {
    // As deep as the lexer admits.
    std::string deep;
    // u is unset, so each level yields the word of the next one, down to the x.
    for (int i = 0; i < 900; ++i) deep += "${u-";
    deep += "x";
    deep += std::string(900, '}');
    EXPECT_EQ(ok(deep), V{"x"});
    std::string arith;
    // Each level adds 1 to the innermost 1, giving 151, and needs two closing parentheses.
    for (int i = 0; i < 150; ++i) arith += "$((1+";
    arith += "1";
    arith += std::string(150 * 2, ')');
    EXPECT_EQ(ok(arith), V{"151"});
    set("bad", "a\xff\xfe*");
    // The escaped star matches the literal one at the end, and the invalid bytes before it are
    // kept.
    EXPECT_EQ(ok("${bad%\\*}"), V{"a\xff\xfe"});
    // Each invalid byte counts as one character: a, two bytes and the star.
    EXPECT_EQ(ok("${#bad}"), V{"4"});
    // An unfinished bracket expression is ordinary text.
    EXPECT_EQ(ok("[[:alpha:"), V{"[[:alpha:"});
}

} // namespace
} // namespace ombrel
