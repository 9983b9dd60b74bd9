/*
 * Checks the stage record from three sides: what the writer puts out for a live shell, what the
 * reader takes or refuses, and what a child shell does with a record it runs. record() makes a
 * small valid JSON record in which a test changes a few keys, and runStage() runs such a text on a
 * fresh test host and hands back status and output. The general-purpose JSON library is the
 * yardstick for the writer's bytes and for which texts count as JSON. The last test joins both
 * halves by feeding one shell's record to another. Tests share no state, so their order does not
 * matter.
 */
#include "ombrel/stage.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ombrel/exec.hpp"
#include "ombrel/shell_testutil.hpp"

namespace ombrel {
namespace {

using json = nlohmann::json;

// A valid record with the given keys replaced (a null value removes the key).
std::string record(const json& changes = json::object()) {
    // Pid and Background are left out, so the tests that accept this record also show that those
    // keys may be absent. Umask 18 is octal 022.
    json r = {{"Version", 1},
              {"Command", "echo hi"},
              {"Arg0", "sh0"},
              {"Args", json::array()},
              {"Status", 0},
              {"Dir", "/"},
              {"Umask", 18},
              {"Line", 1},
              {"Options", ""},
              {"Vars", json::array()},
              {"Funcs", json::array()},
              {"Aliases", json::object()},
              {"Ignored", json::array()}};
    for (const auto& [k, v] : changes.items()) {
        // Because null erases, this helper cannot produce a key whose value is JSON null; a test
        // that needs one has to edit the parsed record itself.
        if (v.is_null())
            r.erase(k);
        else
            r[k] = v;
    }
    return r.dump();
}

// What a finished stage leaves to check: its exit status and the text on its two output streams.
struct stageRun {
    int status;
    std::string out, err;
};

// Only the host of the test shell is used: RunStage builds its own shell from the record, so
// nothing set in t reaches the stage except through that host. The streams are read after the run,
// since before it they hold none of the stage's output.
stageRun runStage(std::string_view bytes) {
    testShell t;
    int st = RunStage(bytes, t->host);
    return {st, t.out->contents(), t.err->contents()};
}

TEST(Stage, WriterAndReaderRoundTrip) {
    testShell t("", {"HOME=/home/u"}, "/work", "prog");
    t->args = {"a b", "c"};
    // Each part leaves one kind of state for the record. x is set, unset and set again, so only
    // the last value may appear; w is exported without a value. INT is ignored while TERM gets a
    // handler, which the record must not list as ignored. The closing "false || true" leaves
    // status 0, and errexit, just switched on, does not act on the left side of "||".
    ASSERT_TRUE(ombrel::Run(*t, "x=1; export y=2; readonly z=3; export w; unset x; x=é\n"
                                "f() { echo \"f:$1\"; }\n"
                                "alias ll='echo long'\n"
                                "trap '' INT; trap 'echo t' TERM\n"
                                "umask 027; set -eu; false || true"));
    // Set by hand after the run so that the Line check has a known number.
    t->lineno = 42;
    auto text = t->stageState("f 1 | cat");
    ASSERT_TRUE(text);

    // Keys in the record's order.
    const char* keys[] = {"Version", "Command", "Arg0",    "Args",    "Status",
                          "Dir",     "Umask",   "Line",    "Options", "Vars",
                          "Funcs",   "Aliases", "Ignored", "Pid",     "Background"};
    // Starting at 0 works with the strict comparison below because the opening brace takes offset
    // 0, so the first key is found at 1 or later.
    size_t at = 0;
    for (const char* k : keys) {
        size_t p = text->find(std::string("\"") + k + "\":");
        ASSERT_NE(p, std::string::npos) << k;
        EXPECT_GT(p, at) << k;
        at = p;
    }

    auto rec = parseStage(*text);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->Version, 1);
    EXPECT_EQ(rec->Command, "f 1 | cat");
    EXPECT_EQ(rec->Arg0, "prog");
    EXPECT_EQ(rec->Args, (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(rec->Status, 0);
    EXPECT_EQ(rec->Dir, "/work");
    EXPECT_EQ(rec->Umask, 027u);
    EXPECT_EQ(rec->Line, 42);
    // The letters of the options that "set -eu" switched on, without a dash.
    EXPECT_EQ(rec->Options, "eu");
    EXPECT_EQ(rec->Funcs, (std::vector<std::string>{"f() { echo \"f:$1\"; }"}));
    EXPECT_EQ(rec->Aliases, (std::map<std::string, std::string>{{"ll", "echo long"}}));
    EXPECT_EQ(rec->Ignored, (std::vector<std::string>{"INT"}));
    EXPECT_EQ(rec->Pid, t->pid);
    EXPECT_GT(rec->Pid, 0);
    EXPECT_FALSE(rec->Background);
    // A job's record, and any record of a shell that runs inside a job, says so.
    auto job = parseStage(t->stageState("f 1", true).value_or(""));
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->Background);
    t->background = true;
    auto inJob = parseStage(t->stageState("f 1").value_or(""));
    ASSERT_TRUE(inJob);
    EXPECT_TRUE(inJob->Background);
    t->background = false;
    std::map<std::string, stageVar> vars;
    // Indexed by name, so the checks do not depend on the order of Vars. The size has to be
    // compared before the lookups, because operator[] would add an empty entry for a name that is
    // not there.
    for (const stageVar& v : rec->Vars) vars[v.Name] = v;
    EXPECT_EQ(vars.size(), t->vars->size());
    EXPECT_EQ(vars["x"].Value, "é");
    EXPECT_TRUE(vars["x"].Set && !vars["x"].Exported);
    EXPECT_TRUE(vars["y"].Set && vars["y"].Exported && !vars["y"].Readonly);
    EXPECT_TRUE(vars["z"].Readonly && vars["z"].Value == "3");
    EXPECT_TRUE(!vars["w"].Set && vars["w"].Exported);
    EXPECT_EQ(vars["HOME"].Value, "/home/u");
}

TEST(Stage, WriterDeclines) {
    testShell t;
    // The writer refuses an empty command itself, matching the reader, which answers one with "no
    // command".
    EXPECT_FALSE(t->stageState(""));
    EXPECT_TRUE(t->stageState("echo"));

    // A text JSON cannot carry.
    ASSERT_TRUE(ombrel::Run(*t, "v=$(printf '\\377')"));
    // Octal 377 is byte 0xFF, which never occurs in UTF-8. The unset that follows shows that the
    // variable's value alone caused the refusal.
    EXPECT_FALSE(t->stageState("echo"));
    ASSERT_TRUE(ombrel::Run(*t, "unset v"));
    EXPECT_TRUE(t->stageState("echo"));

    // A function whose definition held a here-document has no source text.
    for (const char* def : {"h() { cat <<E; }\nx\nE\n", "h() { cat <<E\nx\nE\n}\n"}) {
        // A new shell for each definition, so that the first function cannot be the reason the
        // second is refused. The two forms place the here-document's body after the closing brace
        // and before it.
        testShell h;
        ASSERT_TRUE(ombrel::Run(*h, def));
        EXPECT_FALSE(h->stageState("echo")) << def;
    }
}

// Pins the exact wording of refusals, including the path to the faulty value, such as Vars[0].Set.
// A removed Version is reported as version 0, the field's default, and a removed Command gives the
// same error as an empty one. 4294967296 is 2^32: it fits a 64-bit integer but is one too large
// for Umask and far too large for Status.
TEST(Stage, ReaderRefusals) {
    const std::string bad = "ombrel: bad pipeline stage state: ";
    struct tc {
        std::string bytes;
        std::string want; // the whole error text; a trailing "*" matches any rest
    } cases[] = {
        {"not json", bad + "parse error at line 1, column 2*"},
        {"", bad + "parse error*"},
        {record() + "x", bad + "parse error*"},
        {"[1]", bad + "the record: want an object, got array"},
        {record({{"Version", 2}}), bad + "version 2, not 1 (a ombrel of another version?)"},
        {record({{"Version", nullptr}}), bad + "version 0, not 1 (a ombrel of another version?)"},
        {record({{"Command", nullptr}}), bad + "no command"},
        {record({{"Command", ""}}), bad + "no command"},
        {record({{"Vars", json::array({{{"Name", "1x"}}})}}), bad + "a variable named \"1x\""},
        {record({{"Vars", json::array({{{"Name", "a\"b"}}})}}),
         bad + "a variable named \"a\\\"b\""},
        {record({{"Args", "a"}}), bad + "Args: want an array, got string"},
        {record({{"Args", json::array({1})}}), bad + "Args[0]: want a string, got number"},
        {record({{"Status", 1.5}}), bad + "Status: want an integer, got number"},
        {record({{"Status", "0"}}), bad + "Status: want an integer, got string"},
        {record({{"Status", 4294967296LL}}), bad + "Status: 4294967296 is out of range"},
        {record({{"Umask", -1}}), bad + "Umask: -1 is out of range"},
        {record({{"Umask", 4294967296LL}}), bad + "Umask: 4294967296 is out of range"},
        {record({{"Vars", json::array({{{"Name", "a"}, {"Set", "yes"}}})}}),
         bad + "Vars[0].Set: want a boolean, got string"},
        {record({{"Vars", json::array({"a"})}}), bad + "Vars[0]: want an object, got string"},
        {record({{"Aliases", json::array()}}), bad + "Aliases: want an object, got array"},
        {record({{"Aliases", {{"a", 1}}}}), bad + "Aliases.a: want a string, got number"},
    };
    for (const tc& c : cases) {
        auto r = parseStage(c.bytes);
        ASSERT_FALSE(r) << c.bytes;
        std::string got = r.error().text();
        // For syntax errors only the stable start of the text is compared. "not json" is placed at
        // column 2, where "o" departs from the literal "null".
        if (c.want.back() == '*')
            EXPECT_EQ(got.substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1))
                << c.bytes;
        else
            EXPECT_EQ(got, c.want) << c.bytes;
        // The refusal also stops a stage run before anything runs.
        stageRun s = runStage(c.bytes);
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.out, "");
        EXPECT_EQ(s.err, got + "\n");
    }
}

// The deep value is 100000 arrays inside one another. A reader that recursed once per level could
// exhaust the stack on it, even though the key is unknown and its value is dropped.
TEST(Stage, ReaderAccepts) {
    // Absent lists and tables as null, unknown keys (however deep) passed over.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    std::string nulls = record({{"Args", nullptr}, {"Vars", nullptr}}); // dropped keys
    json withNull = json::parse(record());
    for (const char* k : {"Args", "Vars", "Funcs", "Aliases", "Ignored"}) withNull[k] = nullptr;
    withNull["Future"] = {{"x", 1}};
    std::string nested = record();
    // Position 1 is just after the opening brace, so the deep value comes first and the real keys
    // must still be read correctly after it.
    nested.insert(1, "\"Deep\":" + deep + ",");
    for (const std::string& bytes : {nulls, withNull.dump(), nested}) {
        auto r = parseStage(bytes);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(r->Args.empty() && r->Vars.empty() && r->Aliases.empty());
    }
}

// Texts that need every kind of escape, and characters of every UTF-8 length.
std::string awkwardText() {
    // Runs through the ASCII characters from 1 to 127, then adds characters of two, three and four
    // UTF-8 bytes. The space after \x7f ends the hex escape; without it the "e" of "end" would be
    // read as another hex digit.
    std::string t;
    for (int c = 1; c < 128; ++c) t += char(c);
    return t + "\"\\/ é € 😀 \x7f end";
}

TEST(Stage, WriterIsOrdinaryJSON) {
    // The writer's text is what a general-purpose writer makes of the same record, byte for
    // byte, and that reader gets every field back.
    stageState st;
    // The numbers sit at or near the edges of their types: Umask is the largest 32-bit value and
    // Line the smallest 64-bit one. Line is written as a subtraction because 9223372036854775808
    // does not fit a long long literal.
    st.Version = 1;
    st.Command = awkwardText();
    st.Arg0 = "a\tb";
    st.Args = {"", awkwardText(), "x"};
    st.Status = -3;
    st.Dir = "/d\"ir";
    st.Umask = 4294967295u;
    st.Line = -9223372036854775807LL - 1;
    st.Options = "eu";
    st.Vars = {{"A", awkwardText(), true, false, true}, {"B", "", false, true, false}};
    st.Funcs = {"f() { echo \"$1\\n\"; }"};
    st.Aliases = {{"ll", "ls\n-l"}, {"é", "x"}};
    st.Ignored = {"INT", "QUIT"};
    st.Pid = 4194305;
    st.Background = true;
    auto text = encodeStage(st);
    ASSERT_TRUE(text);

    // ordered_json keeps keys in the order they are added, whereas plain json sorts them, so only
    // this type can be compared byte for byte. The assignments below must therefore follow the
    // record's order.
    nlohmann::ordered_json want;
    want["Version"] = st.Version;
    want["Command"] = st.Command;
    want["Arg0"] = st.Arg0;
    want["Args"] = st.Args;
    want["Status"] = st.Status;
    want["Dir"] = st.Dir;
    want["Umask"] = st.Umask;
    want["Line"] = st.Line;
    want["Options"] = st.Options;
    want["Vars"] = nlohmann::ordered_json::array();
    for (const stageVar& v : st.Vars)
        want["Vars"].push_back({{"Name", v.Name},
                                {"Value", v.Value},
                                {"Set", v.Set},
                                {"Exported", v.Exported},
                                {"Readonly", v.Readonly}});
    want["Funcs"] = st.Funcs;
    want["Aliases"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : st.Aliases) want["Aliases"][k] = v;
    want["Ignored"] = st.Ignored;
    want["Pid"] = st.Pid;
    want["Background"] = st.Background;
    EXPECT_EQ(*text, want.dump());
    EXPECT_EQ(nlohmann::ordered_json::parse(*text), want);

    // Our reader gets the same record back.
    auto back = parseStage(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->Command, st.Command);
    EXPECT_EQ(back->Arg0, st.Arg0);
    EXPECT_EQ(back->Args, st.Args);
    EXPECT_EQ(back->Status, st.Status);
    EXPECT_EQ(back->Dir, st.Dir);
    EXPECT_EQ(back->Umask, st.Umask);
    EXPECT_EQ(back->Line, st.Line);
    ASSERT_EQ(back->Vars.size(), 2u);
    EXPECT_EQ(back->Vars[0].Value, awkwardText());
    EXPECT_TRUE(back->Vars[0].Set && !back->Vars[0].Exported && back->Vars[0].Readonly);
    EXPECT_TRUE(!back->Vars[1].Set && back->Vars[1].Exported && !back->Vars[1].Readonly);
    EXPECT_EQ(back->Funcs, st.Funcs);
    EXPECT_EQ(back->Aliases, st.Aliases);
    EXPECT_EQ(back->Ignored, st.Ignored);
    EXPECT_EQ(back->Pid, st.Pid);
    EXPECT_TRUE(back->Background);

    // A text that is not UTF-8 has no JSON form.
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        // A copy per case keeps the rest of the record valid. The changed variable has Set false,
        // so the value of an unset variable must be valid UTF-8 too. The cases are a byte UTF-8
        // never uses, a cut-off sequence, an encoded surrogate and an overlong form.
        stageState b = st;
        b.Vars[1].Value = bad;
        EXPECT_FALSE(encodeStage(b)) << bad;
    }
}

TEST(Stage, ReaderTakesAnyJSONForm) {
    // Escapes, white space and key order as any writer may give them.
    std::string pretty = json::parse(record({{"Command", awkwardText()}})).dump(2);
    std::string text = "\r\n { \"Args\" :\t[ \"\\u00e9\\u20AC\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\" ] ,"
                       "\"Version\":1,\"Command\":\"x\",\"Pid\":-0,\"Vars\":[{\"Value\":\"v\","
                       "\"Name\":\"n\",\"Other\":{\"a\":[1.5e3,-2E-1,true,null,\"s\"]}}],"
                       "\"Args2\":[],\"Aliases\":{\"a\":\"1\",\"a\":\"2\"}} \n";
    auto r = parseStage(pretty);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Command, awkwardText());
    auto t = parseStage(text);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->Args, (std::vector<std::string>{"é€😀/\b\f\n\r\t"}));
    ASSERT_EQ(t->Vars.size(), 1u);
    EXPECT_EQ(t->Vars[0].Name, "n");
    EXPECT_EQ(t->Vars[0].Value, "v");
    EXPECT_EQ(t->Aliases, (std::map<std::string, std::string>{{"a", "2"}}));

    // Texts that are not JSON, each refused as such (what the general-purpose reader refuses
    // too), also where a key's value has the wrong type before the fault.
    const std::string r0 = record();
    const std::string bad = "ombrel: bad pipeline stage state: parse error";
    // In the case with Status "0" followed by [1 2], the wrong type comes first, yet the syntax
    // error must be the one reported. A type error therefore cannot be returned before the whole
    // text has been read.
    for (std::string b : {std::string("{\"Command\":\"a\\ud800\"}"),
                          std::string("{\"Command\":\"\\udc00\"}"),
                          std::string("{\"Command\":\"\\x\"}"),
                          std::string("{\"Command\":\"\\u12g4\"}"),
                          std::string("{\"Command\":\"a\nb\"}"),
                          std::string("{\"Command\":\"\xff\"}"),
                          std::string("{\"Command\":\"é\xa9\"}"),
                          std::string("{\"Status\":01}"),
                          std::string("{\"Status\":1.}"),
                          std::string("{\"Status\":-}"),
                          std::string("{\"Status\":1e}"),
                          std::string("{\"Args\":[\"a\",]}"),
                          std::string("{\"Args\":[\"a\"}"),
                          std::string("{\"Vars\":[{\"Name\" \"a\"}]}"),
                          std::string("{,}"),
                          std::string("{\"a\":1,}"),
                          std::string("{\"a\":tru}"),
                          std::string("{\"Status\":\"0\",\"x\":[1 2]}"),
                          std::string("{\"x\":{\"y\":[}}"),
                          std::string("{\"x\":[[[]]]"),
                          std::string("{\"Command\":\"x\"} {}"),
                          r0.substr(0, r0.size() - 1),
                          std::string("{\"a\":1}\x01")}) {
        // Checks the sample itself first: the general-purpose reader must refuse it too.
        EXPECT_FALSE(json::accept(b)) << b;
        // Starts as true so that the check below proves parseStage stored false, rather than
        // leaving the variable alone.
        bool object = true;
        auto e = parseStage(b, &object);
        ASSERT_FALSE(e) << b;
        EXPECT_EQ(e.error().text().substr(0, bad.size()), bad) << b;
        EXPECT_FALSE(object) << b;
        EXPECT_FALSE(holdsJSONObject(b)) << b;
    }
    // The place of the fault.
    EXPECT_EQ(parseStage("{\n  \"a\": tx}").error().text(),
              bad + " at line 2, column 9: invalid literal");

    // A record that is JSON but a bad one is still told apart from a text that is no object.
    bool object = false;
    EXPECT_FALSE(parseStage(record({{"Version", 2}}), &object));
    EXPECT_TRUE(object);
    // object is still true from the call above, so this call has to clear it.
    EXPECT_FALSE(parseStage("[]", &object));
    EXPECT_FALSE(object);
    EXPECT_TRUE(parseStage(r0, &object));
    EXPECT_TRUE(object);
}

TEST(Stage, SizeLimit) {
    std::string r = record();
    // Trailing spaces are legal JSON, so the padding changes nothing but the size. The limit is
    // inclusive: 16777216 bytes pass, and one more space gives 16777217, which is refused by its
    // size.
    std::string exact = r + std::string(maxStageBytes - r.size(), ' ');
    ASSERT_EQ(exact.size(), maxStageBytes);
    EXPECT_TRUE(parseStage(exact));
    auto over = parseStage(exact + " ");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "ombrel: bad pipeline stage state: 16777217 bytes");
}

TEST(Stage, HoldsJSONObject) {
    // A version the reader would refuse still counts here, because only the JSON form is judged,
    // not the record's content.
    EXPECT_TRUE(holdsJSONObject(" {\"Version\": 2}\n"));
    EXPECT_TRUE(holdsJSONObject("{}"));
    EXPECT_FALSE(holdsJSONObject("{"));
    EXPECT_FALSE(holdsJSONObject("[]"));
    EXPECT_FALSE(holdsJSONObject("\"{}\""));
    EXPECT_FALSE(holdsJSONObject("echo hi\n"));
    EXPECT_FALSE(holdsJSONObject(""));
}

TEST(Stage, RunRebuildsTheShell) {
    // v appears twice and the later entry must win, so the command prints 2.
    json vars = json::array({{{"Name", "v"}, {"Value", "1"}, {"Set", true}},
                             {{"Name", "v"}, {"Value", "2"}, {"Set", true}},
                             {{"Name", "r"}, {"Value", "ro"}, {"Set", true}, {"Readonly", true}},
                             {{"Name", "e"}, {"Value", "x"}, {"Set", true}, {"Exported", true}}});
    // The first output line traces the record: $0 is sh0, $# 2, $1 p1, $? 7, v 2 and LINENO 9. PS1
    // stays unset although Options holds "i". Umask 4095 is octal 7777, of which only the
    // permission bits 0777 remain. The unknown option letter Z and the alias with an empty name
    // must not stop the stage.
    stageRun s = runStage(record({{"Command", "echo $0 $# $1 $? $v ${PS1-none} $LINENO; pwd; umask;"
                                              " ll; trap; r=2"},
                                  {"Args", json::array({"p1", "p2"})},
                                  {"Status", 7},
                                  {"Dir", "/"},
                                  {"Umask", 4095},
                                  {"Line", 9},
                                  {"Options", "Zi"},
                                  {"Vars", vars},
                                  {"Aliases", {{"ll", "echo alias"}, {"", "x"}}},
                                  {"Ignored", json::array({"INT"})}}));
    // The command's lines are numbered from the record's line, as in the parent's text.
    EXPECT_EQ(s.out, "sh0 2 p1 7 2 none 9\n/\n0777\nalias\ntrap -- '' INT\n");
    EXPECT_NE(s.err.find("r: is read only"), std::string::npos) << s.err;
    // The failed assignment to the readonly r is the last command, so its status becomes the
    // stage's.
    EXPECT_EQ(s.status, 2);
}

TEST(Stage, FunctionsDefinedWithOptionsOff) {
    // errexit and xtrace are off while the definitions run, on again for the command.
    stageRun s = runStage(record({{"Command", "f; false; echo not reached"},
                                  {"Options", "e"},
                                  {"Funcs", json::array({"false; f() { echo in f; }"})}}));
    EXPECT_EQ(s.out, "in f\n");
    EXPECT_EQ(s.status, 1);

    // PS4 is supplied through Vars to give the trace a known prefix. The "true" in the definition
    // must leave no trace line, while the call and the function's body must each leave one.
    stageRun x =
        runStage(record({{"Command", "g"},
                         {"Options", "x"},
                         {"Vars", json::array({{{"Name", "PS4"}, {"Value", "+ "}, {"Set", true}}})},
                         {"Funcs", json::array({"true; g() { echo g; }"})}}));
    EXPECT_EQ(x.out, "g\n");
    EXPECT_EQ(x.err, "+ g\n+ echo g\n");

    // A definition that fails ends the stage with its status.
    stageRun f =
        runStage(record({{"Command", "echo not reached"}, {"Funcs", json::array({"exit 4"})}}));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.status, 4);
}

TEST(Stage, ParentToChild) {
    testShell t;
    // The subshell sets $? to 5 without ending the parent, and comes last so that no later command
    // replaces that status. Run must still return true, so its result does not stand for a zero
    // status.
    ASSERT_TRUE(ombrel::Run(*t, "greet() { echo \"hello $*\"; }; n=world; set -- a b; (exit 5)"));
    // The command travels unexpanded: the child must find greet, n, the second argument and the
    // last status in the record to print "hello world b 5".
    auto text = t->stageState("greet $n $2 $?");
    ASSERT_TRUE(text);
    stageRun s = runStage(*text);
    EXPECT_EQ(s.out, "hello world b 5\n");
    EXPECT_EQ(s.status, 0);
}

} // namespace
} // namespace ombrel
