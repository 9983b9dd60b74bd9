/*
 * Checks the parser by feeding it shell text and comparing the trees, source texts, line numbers
 * and error messages that come out. Most tests go through parseAll, which drives one lexer and one
 * parser to the end of the text, and show, which turns the outcome into a string that a table row
 * can state. The alias-timing test makes its own parser, because its table has to change between
 * two calls. The later tests walk the trees directly for what a dump does not tell, and the last
 * one feeds in cut and randomly edited scripts.
 */
#include "ombrel/parser.hpp"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "ombrel/syntax_dump_testutil.hpp"

namespace ombrel {
namespace {

// What one run over a text leaves behind. Trees and an error can both be present: a failure on the
// third line still leaves the lists parsed from the first two.
struct parsed {
    std::vector<listRef> cmds;
    std::optional<fendral::Error> err; // converted with parseError
    // Kept apart from err because a here-document without its delimiter line parses without an
    // error and is visible only here.
    bool incomplete = false;           // the lexer's flag at the end
};

// Runs the completeCommand loop to its end without executing anything, so an alias command in the
// text defines nothing; substitutions come only from the map passed in. The lexer dies on return,
// while the trees go on being used by the callers.
parsed parseAll(std::string_view text,
                const std::map<std::string, std::string>* aliases = nullptr) {
    lexer lx = newLexer(text);
    // Stays an empty function when no map is given, which turns alias substitution off.
    aliasLookup lookup;
    if (aliases) {
        // Captures the pointer, not the map, so the caller's map has to outlive this call. The
        // lookup itself does not leave the function.
        lookup = [aliases](const std::string& n) -> std::optional<std::string> {
            auto it = aliases->find(n);
            if (it == aliases->end()) return std::nullopt;
            return it->second;
        };
    }
    parser p{&lx, std::nullopt, 0, lookup};
    parsed out;
    for (;;) {
        auto r = p.completeCommand();
        if (!r) {
            // Must happen while lx is alive: the conversion takes the line number and the
            // incomplete message from the lexer's state at the point of failure.
            out.err = parseError(lx, r.error());
            break;
        }
        // A successful result holding a null list is the normal end of input, distinct from the
        // error above.
        if (!*r) break;
        out.cmds.push_back(*r);
    }
    // Read after the loop on both ways out, since the lexer may set the flag while reading the
    // last command.
    out.incomplete = lx.incomplete;
    return out;
}

// Each complete command's tree on a line of its own, then the error's text if any.
std::string show(std::string_view text,
                 const std::map<std::string, std::string>* aliases = nullptr) {
    // Trees parsed before a failure are printed ahead of the error line, so a row that expects
    // just an error also asserts that no complete command came before it.
    auto p = parseAll(text, aliases);
    std::string out;
    for (auto& l : p.cmds) out += dump(*l) + "\n";
    if (p.err) out += "error: " + p.err->text() + "\n";
    return out;
}

// One table row. The meaning of want depends on the test: the output of show without its final
// newline, or, in SyntaxErrors, the bare error text.
struct textCase {
    std::string in, want;
};

TEST(Parser, Trees) {
    // In the dumps, double quotes mark unquoted literal text, single quotes mark quoted text, and
    // DQ wraps a double-quoted part. Redirections are printed after the words wherever they stood,
    // as in ">f x=1 y", which also shows that a leading redirection does not end the assignments.
    // An else placed before an elif is accepted and printed last, and a final case item without
    // ";;" is dumped as if it had one. The descriptor 99999999 comes out as 9999999, while 1048577
    // is kept as written.
    textCase cases[] = {
        {"echo a b", R"([cmd({"echo"} {"a"} {"b"})])"},
        {"a; b & c", R"([cmd({"a"}); cmd({"b"}) &; cmd({"c"})])"},
        {"a &", R"([cmd({"a"}) &])"},
        {"a && b || ! c | d", R"([cmd({"a"}) && cmd({"b"}) || ! cmd({"c"}) | cmd({"d"})])"},
        {"a &&\n\nb |\n c", R"([cmd({"a"}) && cmd({"b"}) | cmd({"c"})])"},
        {"x=1 y=$z cmd x=2", R"([cmd(x={"1"} y={$z} {"cmd"} {"x=2"})])"},
        {">f x=1 y", R"([cmd(x={"1"} {"y"} >{"f"})])"},
        {"a=\"x y\" \"a\"=b a\\=b =x",
         R"([cmd(a={DQ('x y')} {DQ('a') "=b"} {"a" '=' "b"} {"=x"})])"},
        {"2>&1 3<>f >|f <g >>h <&0", R"([cmd(2>&{"1"} 3<>{"f"} >|{"f"} <{"g"} >>{"h"} <&{"0"})])"},
        {"99999999>f", R"([cmd(9999999>{"f"})])"},
        {"1048576>f 1048577>g", R"([cmd(1048576>{"f"} 1048577>{"g"})])"},
        {"echo }", R"([cmd({"echo"} {"}"})])"},
        {"( )", "[sub[]]"},
        {"{ }", "[brace[]]"},
        {"(a; b) >o", R"([sub[cmd({"a"}); cmd({"b"})] >{"o"}])"},
        {"{ a\n b &\n}", R"([brace[cmd({"a"}); cmd({"b"}) &]])"},
        {"if a; then b; fi", R"([if([cmd({"a"})] [cmd({"b"})])])"},
        {"if a; then b; elif c; then d; else e; fi",
         R"([if([cmd({"a"})] [cmd({"b"})] elif [cmd({"c"})] [cmd({"d"})] else [cmd({"e"})])])"},
        {"if a; then b; else c; elif d; then e; fi",
         R"([if([cmd({"a"})] [cmd({"b"})] elif [cmd({"d"})] [cmd({"e"})] else [cmd({"c"})])])"},
        {"while a; do b; done", R"([while([cmd({"a"})] [cmd({"b"})])])"},
        {"until a\ndo b\ndone 2>e", R"([until([cmd({"a"})] [cmd({"b"})]) 2>{"e"}])"},
        {"for i in a \"b\"; do c; done", R"([for(i in {"a"} {DQ('b')} [cmd({"c"})])])"},
        {"for i do :; done", R"([for(i [cmd({":"})])])"},
        {"for i; do :; done", R"([for(i [cmd({":"})])])"},
        {"for i\n\ndo :; done", R"([for(i [cmd({":"})])])"},
        {"for i in; do :; done", R"([for(i in [cmd({":"})])])"},
        {"for i in a\ndo :; done", R"([for(i in {"a"} [cmd({":"})])])"},
        {"for if in a; do :; done", R"([for(if in {"a"} [cmd({":"})])])"},
        {"case x in esac", R"([case({"x"})])"},
        {"case x in (a|b) echo;; esac", R"([case({"x"} {"a"}|{"b"}) [cmd({"echo"})] ;;)])"},
        {"case x in a) b;& c) ;; d) e\nesac",
         R"([case({"x"} {"a"}) [cmd({"b"})] ;& {"c"}) [] ;; {"d"}) [cmd({"e"})] ;;)])"},
        {"case x\nin\n(esac) a;;\nesac", R"([case({"x"} {"esac"}) [cmd({"a"})] ;;)])"},
        {"case if in if) echo fi;; esac", R"([case({"if"} {"if"}) [cmd({"echo"} {"fi"})] ;;)])"},
        {"f() { echo hi; }", R"([func f brace[cmd({"echo"} {"hi"})]])"},
        {"f ( )\n\n(a) >o", R"([func f sub[cmd({"a"})] >{"o"}])"},
        {"f() if a; then b; fi", R"([func f if([cmd({"a"})] [cmd({"b"})])])"},
        {"f() { a; } | g", R"([func f brace[cmd({"a"})] | cmd({"g"})])"},
        {"echo $(a | b; c)", R"([cmd({"echo"} {$([cmd({"a"}) | cmd({"b"}); cmd({"c"})])})])"},
        {"echo $(case x in a) b;; esac)",
         R"([cmd({"echo"} {$([case({"x"} {"a"}) [cmd({"b"})] ;;)])})])"},
        {"echo $( (a) )", R"([cmd({"echo"} {$([sub[cmd({"a"})]])})])"},
        {"a # c\nb", "[cmd({\"a\"})]\n[cmd({\"b\"})]"},
        {"\n\n  \na\n\n", R"([cmd({"a"})])"},
    };
    // show ends each tree with a newline, hence the one added here. The row "a # c\nb" has another
    // inside its want, because a newline separates two complete commands.
    for (const auto& c : cases) EXPECT_EQ(show(c.in), c.want + "\n") << c.in;
}

TEST(Parser, ReservedWords) {
    // A word is reserved only where a command may start and only when wholly unquoted: "x=1 if" is
    // already past that point, and "f\i" is not a single literal. An unfinished construct names
    // the terminator it waits for, so a lone "if" asks for "then" although its condition is
    // missing too; "for" and "case" stop at a missing word and give no such hint.
    textCase cases[] = {
        // Out of command position they are ordinary words.
        {"echo if then else elif fi do done case esac while until for in ! { }",
         R"([cmd({"echo"} {"if"} {"then"} {"else"} {"elif"} {"fi"} {"do"} {"done"} {"case"} {"esac"} {"while"} {"until"} {"for"} {"in"} {"!"} {"{"} {"}"})])"},
        {"x=1 if", R"([cmd(x={"1"} {"if"})])"},
        {"\\if; \"fi\"; f\\i", R"([cmd({'i' "f"}); cmd({DQ('fi')}); cmd({"f" 'i'})])"},
        {"in", "error: 1: Syntax error: \"in\" unexpected"},
        {"then", "error: 1: Syntax error: \"then\" unexpected"},
        {"else", "error: 1: Syntax error: \"else\" unexpected"},
        {"elif", "error: 1: Syntax error: \"elif\" unexpected"},
        {"fi", "error: 1: Syntax error: \"fi\" unexpected"},
        {"do", "error: 1: Syntax error: \"do\" unexpected"},
        {"done", "error: 1: Syntax error: \"done\" unexpected"},
        {"esac", "error: 1: Syntax error: \"esac\" unexpected"},
        {"}", "error: 1: Syntax error: \"}\" unexpected"},
        {"! !", "error: 1: Syntax error: \"!\" unexpected"},
        {"a | !", "error: 1: Syntax error: \"!\" unexpected"},
        {"!", "error: 1: Syntax error: end of file unexpected"},
        {"{", "error: 1: Syntax error: end of file unexpected (expecting \"}\")"},
        {"if", "error: 1: Syntax error: end of file unexpected (expecting \"then\")"},
        {"while", "error: 1: Syntax error: end of file unexpected (expecting \"do\")"},
        {"until", "error: 1: Syntax error: end of file unexpected (expecting \"do\")"},
        {"for", "error: 1: Syntax error: end of file unexpected"},
        {"case", "error: 1: Syntax error: end of file unexpected"},
    };
    for (const auto& c : cases) {
        std::string want = c.want + "\n";
        if (!c.want.starts_with("error: ")) want = c.want + "\n";
        EXPECT_EQ(show(c.in), want) << c.in;
    }
    // The complete set the parser treats specially, including the three punctuation words.
    for (auto w : {"!", "{", "}", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if",
                   "in", "then", "until", "while"})
        EXPECT_TRUE(isReservedWord(w)) << w;
    // Words that bash reserves are ordinary here, and the match is case-sensitive, as "IF" shows.
    for (auto w : {"function", "select", "[[", "time", "IF", ""})
        EXPECT_FALSE(isReservedWord(w)) << w;
}

TEST(Parser, SyntaxErrors) {
    textCase cases[] = {
        {"echo a; ; echo b", "1: Syntax error: \";\" unexpected"},
        {"&& a", "1: Syntax error: \"&&\" unexpected"},
        {"a |\n| b", "2: Syntax error: \"|\" unexpected"},
        {"a >\nb", "1: Syntax error: \"newline\" unexpected"},
        {"a > ;", "1: Syntax error: \";\" unexpected"},
        {"(a) b", "1: Syntax error: \"b\" unexpected"},
        {"{ a; } }", "1: Syntax error: \"}\" unexpected"},
        {"if a; else b; fi", "1: Syntax error: \"else\" unexpected"},
        {"if a; then b; else c; else d; fi", "1: Syntax error: \"else\" unexpected"},
        {"if a; then fi", "1: Syntax error: \"fi\" unexpected"},
        {"if then", "1: Syntax error: \"then\" unexpected"},
        {"while a; done", "1: Syntax error: \"done\" unexpected"},
        {"while a; do done", "1: Syntax error: \"done\" unexpected"},
        {"for i in a b do", "1: Syntax error: end of file unexpected"},
        {"for i in a ) do", "1: Syntax error: \")\" unexpected"},
        {"for i x; do :; done", "1: Syntax error: \"x\" unexpected"},
        {"for 1 in a", "1: Syntax error: Bad for loop variable"},
        {"for \"i\" in a", "1: Syntax error: Bad for loop variable"},
        {"for ; do", "1: Syntax error: Bad for loop variable"},
        {"case ; in esac", "1: Syntax error: \";\" unexpected"},
        {"case\nx in esac", "1: Syntax error: \"newline\" unexpected"},
        {"case x on esac", "1: Syntax error: \"on\" unexpected"},
        {"case x in a|\nb) ;; esac", "1: Syntax error: \"newline\" unexpected"},
        {"case x in a b) ;; esac", "1: Syntax error: \"b\" unexpected"},
        {"case x in ) ;; esac", "1: Syntax error: \")\" unexpected"},
        {"case x in a) b; fi", "1: Syntax error: \"fi\" unexpected"},
        {"f() ls", "1: Syntax error: \"ls\" unexpected"},
        {"f() }", "1: Syntax error: \"}\" unexpected"},
        {"my-func() { :; }", "1: Syntax error: \"(\" unexpected"},
        {"x=1 f() { :; }", "1: Syntax error: \"(\" unexpected"},
        {"f(x) { :; }", "1: Syntax error: \"x\" unexpected"},
        {"a\nb\n)", "3: Syntax error: \")\" unexpected"},
        {"echo $(a;;)", "1: Syntax error: expecting ')'"},
        {"a ;; b", "1: Syntax error: \";;\" unexpected"},
        {"<", "1: Syntax error: end of file unexpected"},
        {"a |", "1: Syntax error: end of file unexpected"},
        {"a &&", "1: Syntax error: end of file unexpected"},
        {"{ echo a }", "1: Syntax error: end of file unexpected (expecting \"}\")"},
        {"( a", "1: Syntax error: end of file unexpected (expecting \")\")"},
        {"if a; then b", "1: Syntax error: end of file unexpected (expecting \"fi\")"},
        {"if a; then b; fi\necho x |", "2: Syntax error: end of file unexpected"},
        {"if a\n", "2: Syntax error: end of file unexpected (expecting \"then\")"},
        {"while a; do\nb\n", "3: Syntax error: end of file unexpected (expecting \"done\")"},
        {"for i in a", "1: Syntax error: end of file unexpected"},
        {"for i", "1: Syntax error: end of file unexpected (expecting \"do\")"},
        {"case x", "1: Syntax error: end of file unexpected (expecting \"in\")"},
        {"case x in a) b", "1: Syntax error: end of file unexpected"},
        {"f()", "1: Syntax error: end of file unexpected"},
        {"f(", "1: Syntax error: end of file unexpected (expecting \")\")"},
        {"echo $(a", "1: Syntax error: end of file unexpected"},
    };
    for (const auto& c : cases) {
        auto p = parseAll(c.in);
        // Leaves the test at the first row that parses, since the checks below dereference the
        // error.
        ASSERT_TRUE(p.err) << c.in;
        EXPECT_EQ(p.err->text(), c.want) << c.in;
        // Unfinished input has to count as a syntax error as well, which holds because parseAll
        // has already converted it.
        EXPECT_TRUE(isSyntax(*p.err)) << c.in;
    }
}

TEST(Parser, Aliases) {
    // The values differ mainly in their ending: a trailing space or tab makes the following word a
    // candidate for substitution too, so "a" and "q" pass it on and "c" does not.
    std::map<std::string, std::string> al = {
        {"a", "echo "}, {"b", "hi"}, {"c", "echo"},   {"e", ""},          {"l", "ls -l | more"},
        {"t", "x=1 y"}, {"r", "if"}, {"q", "echo\t"}, {"bad", "echo 'x"},
    };
    // In "a b", "a" gives "echo " with its blank, so "b" is looked up and becomes "hi"; in "c b"
    // it stays. The permission survives a word that is not substituted, whether quoted or unknown:
    // in "a x b" the "x" stays and "b" still becomes "hi". A value contributes its words up to the
    // first other token, so "l /" keeps "ls -l", drops the rest from the bar on, and then adds
    // "/".
    textCase cases[] = {
        {"a b", R"([cmd({"echo"} {"hi"})])"},
        {"c b", R"([cmd({"echo"} {"b"})])"},
        {"q b", R"([cmd({"echo"} {"hi"})])"},
        {"a a b", R"([cmd({"echo"} {"echo"} {"hi"})])"},
        {"a \"b\" b", R"([cmd({"echo"} {DQ('b')} {"hi"})])"},
        {"a x b", R"([cmd({"echo"} {"x"} {"b"})])"},
        {"e b", R"([cmd({"hi"})])"}, // no words: the next word is looked up again
        {"l /", R"([cmd({"ls"} {"-l"} {"/"})])"},
        {"t", R"([cmd({"x=1"} {"y"})])"}, // never an assignment
        {"r", R"([cmd({"if"})])"},        // never a reserved word
        {"x=1 b", R"([cmd(x={"1"} {"hi"})])"},
        {">f b", R"([cmd({"hi"} >{"f"})])"},
        {"\\b 'b' b", R"([cmd({'b'} {'b'} {"b"})])"},
        {"echo b", R"([cmd({"echo"} {"b"})])"},
        {"b | b && b; (b)", R"([cmd({"hi"}) | cmd({"hi"}) && cmd({"hi"}); sub[cmd({"hi"})]])"},
        {"bad", "error: 1: Syntax error: end of file unexpected"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(c.in, &al), c.want + "\n") << c.in;

    // The word that came from an alias keeps the value's text as its raw.
    auto p = parseAll("a b", &al);
    // Guards the indexing below; a failed EXPECT would carry on and read past the end of the
    // vector.
    ASSERT_EQ(p.cmds.size(), 1u);
    // The path to a lone command: list, first item, and-or chain, first pipeline, first command.
    // The as call gives null when the node is of another kind, which the next line checks.
    auto* sc = p.cmds[0]->items[0].andOr->first->cmds[0]->as<simpleCmd>();
    ASSERT_NE(sc, nullptr);
    // The blank that ends the value "echo " decides about the next word but is not part of this
    // word's raw text.
    EXPECT_EQ(sc->words[0]->raw, "echo");
    EXPECT_EQ(sc->words[1]->raw, "hi");
    // Without a table nothing is substituted, and command substitutions never substitute.
    EXPECT_EQ(show("b"), "[cmd({\"b\"})]\n");
    EXPECT_EQ(show("echo $(b)", &al), "[cmd({\"echo\"} {$([cmd({\"b\"})])})]\n");
}

TEST(Parser, AliasDefinedByEarlierCommandApplies) {
    // The table is read live, so a definition made while running one complete command applies
    // to the next one, not to the rest of its own line.
    std::map<std::string, std::string> al;
    // Driven by hand rather than through parseAll, because the table has to change between the two
    // completeCommand calls.
    lexer lx = newLexer("alias x=echo; x hi\nx hi\n");
    // Captures the map by reference, so the entry added after the first call is seen by the
    // second.
    parser p{&lx, std::nullopt, 0, [&](const std::string& n) -> std::optional<std::string> {
                 auto it = al.find(n);
                 if (it == al.end()) return std::nullopt;
                 return it->second;
             }};
    // Has to stop at the first newline without looking up the "x" of the next line. If it read
    // that far ahead, the old, empty table would decide the second command.
    auto first = p.completeCommand();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(dump(**first), R"([cmd({"alias"} {"x=echo"}); cmd({"x"} {"hi"})])");
    // Stands for running the first list, whose alias command would define this entry in a shell.
    al["x"] = "echo";
    auto second = p.completeCommand();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(dump(**second), R"([cmd({"echo"} {"hi"})])");
    // The end is a success that holds a null list, so the result and the list inside it are tested
    // separately.
    auto end = p.completeCommand();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(Parser, HereDocuments) {
    // Bodies follow the line that holds the operators and are matched to them in order, A before
    // B. Quoting any part of the delimiter, as in E"O"F, makes the body literal and is dumped with
    // a "q" after the operator. With "<<-" leading tabs are stripped from the body and the
    // delimiter line, but spaces stay. An unquoted delimiter such as $x is compared as text, not
    // expanded. In an unquoted body a backslash escapes "$" and joins lines, yet stays in front of
    // "a" and the quotes.
    textCase cases[] = {
        {"cat <<A <<B\na\nA\nb\nB\n", R"([cmd({"cat"} <<{'a\n'} <<{'b\n'})])"},
        {"cat <<A; cat <<B\n1\nA\n2\nB\n", R"([cmd({"cat"} <<{'1\n'}); cmd({"cat"} <<{'2\n'})])"},
        {"cat <<'EOF'\n$x `y`\nEOF\n", R"([cmd({"cat"} <<q{'$x `y`\n'})])"},
        {"cat <<'EOF'\nEOF\n", R"([cmd({"cat"} <<q{''})])"},
        {"cat <<E\"O\"F\nx\nEOF\n", R"([cmd({"cat"} <<q{'x\n'})])"},
        {"cat <<\\EOF\nx\nEOF\n", R"([cmd({"cat"} <<q{'x\n'})])"},
        {"cat <<E\nE\n", R"([cmd({"cat"} <<{})])"},
        {"cat <<E\n$x \\$x \\a \"q\" 'r'\nE\n", R"([cmd({"cat"} <<{q$x ' $x \\a "q" \'r\'\n'})])"},
        {"cat <<E\n$(echo a)`b`\\\nc\nE\n",
         R"([cmd({"cat"} <<{q$([cmd({"echo"} {"a"})]) q$([cmd({"b"})]) 'c\n'})])"},
        {"cat <<-E\n\t\tx\n  y\n\tE\n", R"([cmd({"cat"} <<-{'x\n  y\n'})])"},
        {"cat <<E\n\tx\n\tE\nE\n", R"([cmd({"cat"} <<{'\tx\n\tE\n'})])"},
        {"cat <<$x\na\n$x\n", R"([cmd({"cat"} <<{'a\n'})])"},
        {"cat <<E\na\nE", R"([cmd({"cat"} <<{'a\n'})])"}, // last line without a newline
        {"echo $(cat <<E\nin\nE\n)", R"([cmd({"echo"} {$([cmd({"cat"} <<{'in\n'})])})])"},
        {"if a; then cat <<E\nbody\nE\nfi", R"([if([cmd({"a"})] [cmd({"cat"} <<{'body\n'})])])"},
        {"cat <<E | tr a b\nx\nE\n", R"([cmd({"cat"} <<{'x\n'}) | cmd({"tr"} {"a"} {"b"})])"},
        {"cat <<", "error: 1: Syntax error: end of file unexpected"},
        {"cat <<\n", "error: 1: Syntax error: \"newline\" unexpected"},
        {"cat <<E\n${\nE\n", "error: 1: Bad substitution"},
        // Non-ASCII delimiters and bodies (the lexer then works on code points).
        {"cat <<\xc3\xa9 <<-'\xe2\x82\xac'\n\xc3\xa9 "
         "$x\n\xc3\xa9\n\t\xe2\x82\xac$y\n\t\xe2\x82\xac\n",
         "[cmd({\"cat\"} <<{'\xc3\xa9 ' q$x '\\n'} <<-q{'\xe2\x82\xac$y\\n'})]"},
        {"echo \"\xc3\xa9$x\xc3\xa9\nz\" '\xc3\xa9' ${v:-\xc3\xa9}",
         "[cmd({\"echo\"} {DQ('\xc3\xa9' q$x '\xc3\xa9\\nz')} {'\xc3\xa9'} {${v :- "
         "{\"\xc3\xa9\"}}})]"},
    };
    for (const auto& c : cases) {
        std::string want = c.want.starts_with("error: ") ? c.want + "\n" : c.want + "\n";
        EXPECT_EQ(show(c.in), want) << c.in;
    }

    // On the last line of the input without a newline the body is never read.
    auto p = parseAll("cat <<E");
    ASSERT_EQ(p.cmds.size(), 1u);
    // The redirection is still in the tree but its target is null, dumped as "nil", so code
    // walking a redirection has to allow for that.
    EXPECT_EQ(dump(*p.cmds[0]), R"([cmd({"cat"} <<nil)])");
    EXPECT_FALSE(p.err);

    // A missing delimiter line is no error; only the flag tells.
    p = parseAll("cat <<E\nline\n");
    ASSERT_FALSE(p.err);
    EXPECT_TRUE(p.incomplete);
    EXPECT_EQ(dump(*p.cmds[0]), R"([cmd({"cat"} <<{'line\n'})])");
    // The same text with its delimiter line added clears the flag, so the flag follows the missing
    // line and not here-documents in general.
    EXPECT_FALSE(parseAll("cat <<E\nline\nE\n").incomplete);

    // Line numbers go on after the bodies.
    p = parseAll("cat <<E\n1\n2\nE\nx\n");
    ASSERT_EQ(p.cmds.size(), 2u);
    EXPECT_EQ(p.cmds[1]->items[0].andOr->first->line, 5);
}

// A large body without command substitutions keeps only its text, to be lexed a piece at a
// time when it runs; one with a command substitution, or one that does not lex, is lexed whole
// as ever and reports its error.
TEST(Parser, LargeHereDocumentBodies) {
    std::string lines;
    // Each line is 29 bytes, so the body has 145000. It contains "$((", which starts like a
    // command substitution but is arithmetic, and so must not force the body to be lexed whole.
    for (int i = 0; i < 5000; ++i) lines += "line $x ${y:-$((1 + 2))} \\$z\n";
    // Returns a pointer into the tree that p owns, or null when the shape is not as expected.
    // Assigning a new result to p invalidates it, so it is fetched again after each parse.
    auto redirOf = [](const parsed& p) -> const redir* {
        if (p.cmds.empty()) return nullptr;
        const auto* c = p.cmds[0]->items[0].andOr->first->cmds[0]->as<simpleCmd>();
        return c && !c->redirs.empty() ? c->redirs[0].get() : nullptr;
    };
    auto p = parseAll("cat <<E\n" + lines + "E\n");
    ASSERT_FALSE(p.err);
    const redir* r = redirOf(p);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->relex);
    // Empty parts together with relex mean that the body is not lexed yet; raw then has to hold
    // the body exactly, as it is the sole source for the later lexing.
    EXPECT_TRUE(r->target->parts.empty());
    EXPECT_EQ(r->target->raw, lines);

    // One such line after 5000 plain ones is enough to have the whole body lexed at once, also
    // when the substitution sits inside arithmetic as in the third text.
    for (const char* extra : {"$(echo a)\n", "`echo a`\n", "$(($(echo 1)))\n"}) {
        p = parseAll("cat <<E\n" + lines + extra + "E\n");
        ASSERT_FALSE(p.err) << extra;
        r = redirOf(p);
        ASSERT_NE(r, nullptr) << extra;
        EXPECT_FALSE(r->relex) << extra;
        EXPECT_FALSE(r->target->parts.empty()) << extra;
    }
    // Broken expansions at the very end of a large body must fail the parse itself and not wait
    // until the command runs.
    for (const char* extra : {"${x!}\n", "${x\n"}) {
        p = parseAll("cat <<E\n" + lines + extra + "E\n");
        ASSERT_TRUE(p.err) << extra;
        // Looks for the message alone, leaving the line number in front of it unchecked.
        EXPECT_NE(p.err->text().find("Bad substitution"), std::string::npos) << p.err->text();
    }
}

// Gives a reference into the tree, so the list has to stay alive while it is used. It needs a list
// with at least one item; nothing here checks for that.
const pipelineRef& firstPipe(const listRef& l) {
    return l->items[0].andOr->first;
}

// Copies the source texts into strings of their own, so they can be compared with a literal vector
// and do not depend on the tree.
std::vector<std::string> srcsOf(const listRef& l) {
    const auto& s = firstPipe(l)->srcs;
    return {s.begin(), s.end()};
}

// Checks the text and line kept beside each node. A command's source runs from its first token to
// its last, without the blanks, comments or separators around it, and is empty when the body of a
// here-document opened inside it has not been read by the time the command ends.
TEST(Parser, SourceTextsAndLines) {
    auto p = parseAll("cat <<EOF | tr a b\nx\nEOF\n");
    ASSERT_EQ(p.cmds.size(), 1u);
    // The body comes after the whole line, so at the bar it is still unread and the first command
    // gets no source text. The second command opens no here-document and keeps its own.
    EXPECT_EQ(srcsOf(p.cmds[0]), (std::vector<std::string>{"", "tr a b"}));

    p = parseAll("f() { echo hi; } >out");
    auto* f = firstPipe(p.cmds[0])->cmds[0]->as<funcDef>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "f");
    // The source of a function covers its name, its body and the redirections after the body.
    EXPECT_EQ(f->src, "f() { echo hi; } >out");

    p = parseAll("  echo a  | # c\n   b | { x # d\n} 2>e \\\n  | \"q\" r; next");
    ASSERT_TRUE(!p.err);
    // The comment after the first bar lies between commands and is left out, while the one inside
    // the braces belongs to the third command and stays. The line continuation after "2>e" is
    // dropped as well.
    EXPECT_EQ(srcsOf(p.cmds[0]),
              (std::vector<std::string>{"echo a", "b", "{ x # d\n} 2>e", "\"q\" r"}));
    EXPECT_EQ(firstPipe(p.cmds[0])->line, 1);
    auto* b = firstPipe(p.cmds[0])->cmds[1]->as<simpleCmd>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->line, 2);

    p = parseAll("g() {\n  cat <<E\nbody\nE\n}\nh() { cat <<E; } && y\nx\nE\n");
    ASSERT_EQ(p.cmds.size(), 2u);
    // Here the newline after "<<E" comes before the closing brace, so the body has been read when
    // the function ends and is part of its source. In "h" the brace comes first, and the source is
    // empty.
    EXPECT_EQ(firstPipe(p.cmds[0])->cmds[0]->as<funcDef>()->src, "g() {\n  cat <<E\nbody\nE\n}");
    EXPECT_EQ(firstPipe(p.cmds[1])->cmds[0]->as<funcDef>()->src, "");

    // Code points, not bytes: the text is cut at the right place after non-ASCII input.
    p = parseAll("echo \xc3\xa9\xc3\xa9 | \xe2\x82\xac x");
    // Each accented letter is one code point but two bytes, so mixing up the two units would cut
    // both texts in the wrong place.
    EXPECT_EQ(srcsOf(p.cmds[0]),
              (std::vector<std::string>{"echo \xc3\xa9\xc3\xa9", "\xe2\x82\xac x"}));

    // A pipeline's line is its first token's, the "!" included; a command's is its own.
    p = parseAll("\n\n! a |\n\n b && \n c\n");
    auto& ao = *p.cmds[0]->items[0].andOr;
    EXPECT_EQ(ao.first->line, 3);
    EXPECT_EQ(ao.first->cmds[1]->as<simpleCmd>()->line, 5);
    EXPECT_EQ(ao.rest[0].pipe->line, 6);

    // Raw texts of nested words.
    p = parseAll("x=a\\\n$y'z' echo $((1 + 2)) ${v:-d e}");
    auto* sc = firstPipe(p.cmds[0])->cmds[0]->as<simpleCmd>();
    // raw keeps the text as typed, with the backslash-newline and the quotes still in it, and
    // starts after the "=".
    EXPECT_EQ(sc->assigns[0].value->raw, "a\\\n$y'z'");
    // The nested word holds just the expression between the double parentheses; likewise the
    // argument below starts after the ":-" and ends before the brace.
    EXPECT_EQ(sc->words[1]->parts[0]->as<arithPart>()->expr->raw, "1 + 2");
    EXPECT_EQ(sc->words[2]->parts[0]->as<paramPart>()->arg->raw, "d e");
    EXPECT_EQ(sc->words[2]->raw, "${v:-d e}");
}

// The probe has to tell text that more lines could complete from text that is already wrong. "${"
// counts as wrong, not unfinished. The unterminated here-document parses without an error and
// still has to be reported as incomplete, so success alone does not decide. In the last row the
// alias is neither defined nor applied, which leaves "x" a plain finished command.
TEST(Parser, IncompleteProbe) {
    struct {
        std::string in;
        bool want;
    } cases[] = {
        {"echo a", false}, {"if a; then", true},   {"echo 'a", true},
        {"a |", true},     {"cat <<E\nx\n", true}, {"cat <<E\nx\nE\n", false},
        {"then", false},   {"echo \"$(", true},    {"${", false},
        {"f() {", true},   {"a \\", false},        {"alias x='if'\nx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isIncompleteInput(c.in), c.want) << c.in;
}

// Truncations and random mutations of valid scripts give a tree, an incomplete input or a
// syntax error: never a crash, never another kind of error. Bounded so that it runs in a few
// seconds under the sanitizers.
TEST(Parser, TruncatedAndMutatedInputs) {
    // Between them the three scripts use loops, case, if, functions, subshells, here-documents,
    // arithmetic and several quoting styles, so that cuts and edits land inside many different
    // constructs.
    const std::string scripts[] = {
        "f() {\n  for i in \"$@\"; do\n    case $i in\n      (a|b) echo \"${i%%x}\" ;;\n"
        "      *) printf '%s\\n' $((i + 1)) ;&\n    esac\n  done >out 2>&1\n}\n",
        "while read -r x; do\n  if [ \"$x\" = y ]; then cat <<EOF\n$x `pwd`\nEOF\n"
        "  elif test -n \"$(echo $x | tr a b)\"; then :; else break; fi\ndone <in\n",
        "x=${y:-$'a\\tb'} z=\"${#w}\" cmd 3<>f <<-'E' && ! { a || b; } &\n\tbody\n\tE\n"
        "until false; do (cd / && ls) | sort; done; echo $(( (1+2) * 3 ))\n",
    };
    // Mostly characters with a meaning in the syntax, so that an edit tends to change the
    // structure. Braces and the backquote appear twice and are therefore drawn more often.
    const std::string alphabet = "(){};|&<>$`'\"\\\n #=-*?!0a{}`";
    // The fixed seed makes a failure repeatable. The standard defines this generator's sequence,
    // and the plain remainders below avoid library distributions, whose results may differ between
    // implementations.
    std::mt19937 rng(4);
    // Unfinished input arrives here as a syntax error too, since parseAll converts it. Lists
    // parsed before an error are dumped as well, so partial results get walked.
    auto check = [](const std::string& text) {
        auto p = parseAll(text);
        if (p.err) {
            EXPECT_TRUE(isSyntax(*p.err)) << text << "\n" << p.err->text();
        }
        for (auto& l : p.cmds) EXPECT_FALSE(dump(*l).empty());
    };
    for (const auto& s : scripts) {
        // Each script must be valid as it stands; otherwise the cuts and edits would start from
        // text that already fails early.
        ASSERT_FALSE(parseAll(s).err) << s;
        // The bound is inclusive, so the run goes from the empty prefix to the whole script and
        // cuts at each byte in between.
        for (size_t n = 0; n <= s.size(); ++n) check(s.substr(0, n));
        for (int k = 0; k < 400; ++k) {
            std::string m = s;
            // One to four edits, applied one after another to the same copy.
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // The position may equal the length, which lets an insertion append at the end.
                // Erasing and overwriting have no character there, so they check the bound and
                // skip that edit; this also covers a string that has become empty.
                size_t at = rng() % (m.size() + 1);
                char c = alphabet[rng() % alphabet.size()];
                switch (rng() % 3) {
                case 0:
                    m.insert(at, 1, c);
                    break;
                case 1:
                    if (at < m.size()) m.erase(at, 1);
                    break;
                default:
                    if (at < m.size()) m[at] = c;
                }
            }
            check(m);
        }
    }
}

} // namespace
} // namespace ombrel
