/*
 * Checks how shell text is cut into tokens, how a word divides into literal, quoted and expansion
 * parts, and which message comes out for bad input. The helpers tokens and firstWord run a fresh
 * lexer over a text and flatten the result to one string, so a case is an input beside its
 * expected display form. A failed read gives only an error, and parseError needs the same lexer to
 * turn it into text with a line number. The error table goes through the parser, because some of
 * its messages concern commands and not single tokens.
 */
#include "ombrel/lexer.hpp"

#include <gtest/gtest.h>

#include "ombrel/parser.hpp"
#include "ombrel/syntax_dump_testutil.hpp"

namespace ombrel {
namespace {

// The tokens of a text, one display form each, or the error's text at the end.
std::string tokens(std::string_view text) {
    lexer lx = newLexer(text);
    std::string out;
    for (;;) {
        auto t = lx.token();
        // The blank goes in before the token is examined, so an error or the end is set apart from
        // earlier tokens too, and an empty text gives a bare EOF.
        if (!out.empty()) out += ' ';
        if (!t) return out + "error: " + parseError(lx, t.error()).text();
        switch (t->kind) {
        // Only this kind and an error leave the loop.
        case tokEOF:
            return out + "EOF";
        case tokNewline:
            out += "NL";
            break;
        case tokOp:
            out += "op:" + std::string(t->text);
            break;
        case tokIONumber:
            out += "io:" + std::string(t->text);
            break;
        case tokWord:
            out += dump(*t->w);
            break;
        }
    }
}

// Digits are an io number only when they are the whole unquoted word and touch the redirection:
// 2>f gives io:2, while "2 >f", "a2>f" and a quoted 2 stay words. Operators take the longest match
// from the left, so <<>>>& reads as <<, >>, >& and ;;& as ;; then &. A # opens a comment only
// where a word could start, hence a#b is one word.
TEST(Lexer, Tokens) {
    struct {
        std::string in, want;
    } cases[] = {
        {"echo a#b #c", R"({"echo"} {"a#b"} EOF)"},
        {"a;b&c|d", R"({"a"} op:; {"b"} op:& {"c"} op:| {"d"} EOF)"},
        {"2>f", R"(io:2 op:> {"f"} EOF)"},
        {"2 >f", R"({"2"} op:> {"f"} EOF)"},
        {"a2>f", R"({"a2"} op:> {"f"} EOF)"},
        {"\"2\">f", R"({DQ('2')} op:> {"f"} EOF)"},
        {"12<&3", R"(io:12 op:<& {"3"} EOF)"},
        {";;&", "op:;; op:& EOF"},
        {"<<-x", R"(op:<<- {"x"} EOF)"},
        {"&&||;&<<>>>&<><>|()",
         "op:&& op:|| op:;& op:<< op:>> op:>& op:<> op:<> op:| op:( op:) EOF"},
        {"a\r\nb", "{\"a\\x0d\"} NL {\"b\"} EOF"}, // CR stays in the word
        {"a\\\nb \\\n c", R"({"ab"} {"c"} EOF)"},  // continuations vanish
        {"# only a comment\nx", R"(NL {"x"} EOF)"},
        {"a # comment \\\nb", R"({"a"} NL {"b"} EOF)"}, // a backslash does not continue a comment
        {"x\\", R"({"x\\"} EOF)"},                      // a trailing backslash is literal
        {"\t  ", "EOF"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

// The parts of the first word of a text.
std::string firstWord(std::string_view text) {
    // Only one token is read, so whatever follows the first word goes unchecked, errors included.
    lexer lx = newLexer(text);
    auto t = lx.token();
    if (!t) return "error: " + parseError(lx, t.error()).text();
    if (t->kind != tokWord) return "not a word";
    return dump(*t->w);
}

// In the dump, "a" is unquoted text, 'a' is quoted text and DQ(...) is a double-quoted group.
// Neighbouring single-quoted and backslashed characters merge into one literal, so 'a'\b"c" gives
// 'ab' followed by a DQ part. Empty quotes leave an empty DQ part, which keeps the word distinct
// from no word at all. Within double quotes a backslash is dropped only before $, a backquote, a
// double quote, another backslash or a newline; \x keeps it.
TEST(Lexer, QuotingForms) {
    struct {
        std::string in, want;
    } cases[] = {
        {"a''b", R"({"a" DQ() "b"})"},
        {"''", "{DQ()}"},
        {"'a'\\b\"c\"", R"({'ab' DQ('c')})"},
        {"'a b\\n'", R"({'a b\\n'})"},
        {"'a\\\nb'", R"({'a\\\nb'})"}, // continuation stays inside single quotes
        {"\"a\\\nb\"", "{DQ('ab')}"},
        {"\"\\$\\`\\\\\\\"\\x\"", R"({DQ('$`\\"\\x')})"},
        {"\"'a'\"", R"({DQ('\'a\'')})"},
        {"\"a$x\"b", R"({DQ('a' q$x) "b"})"},
        {"\\a\\ b", R"({'a ' "b"})"},
        {"a\\\"b", R"({"a" '"' "b"})"},
        {"a$'\\n'b", R"({"a" '\n' "b"})"},
        {"'x'$'y'", "{'x' 'y'}"}, // never gathered with its neighbours
        {"\"$'x'\"", R"({DQ('$\'x\'')})"},
        {"\"`echo a`\"", R"({DQ(q$([cmd({"echo"} {"a"})]))})"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstWord(c.in), c.want) << c.in;
}

// Without braces one digit is taken, so $10 is $1 and a literal 0, while ${10} is parameter 10.
// After ${# the next characters decide: ${#-} is the length of $-, but ${#-x} is $# with the
// default x. Inside double quotes, single quotes in a default word are plain text, yet after #
// they still quote the pattern. A q before an expansion marks it as quoted.
TEST(Lexer, DollarForms) {
    struct {
        std::string in, want;
    } cases[] = {
        {"$", R"({"$"})"},
        {"$%", R"({"$%"})"},
        {"$ab_1-c", R"({$ab_1 "-c"})"},
        {"$10", R"({$1 "0"})"},
        {"$@$*$#$?$-$$$!$0", "{$@ $* $# $? $- $$ $! $0}"},
        {"${10}", "{$10}"},
        {"${#}", "{$#}"},
        {"${#x}", "{${#x}}"},
        {"${#-}", "{${#-}}"},
        {"${#-x}", R"({${# - {"x"}}})"},
        {"${#?}", "{${#?}}"},
        {"${x:-a b}", R"({${x :- {"a b"}}})"},
        {"${x:=}", "{${x := {}}}"},
        {"${x:?m}${x:+p}${x=e}${x?q}${x+r}",
         R"({${x :? {"m"}} ${x :+ {"p"}} ${x = {"e"}} ${x ? {"q"}} ${x + {"r"}}})"},
        {"${x%%*.c}${x%.c}${x##*/}${x#a}",
         R"({${x %% {"*.c"}} ${x % {".c"}} ${x ## {"*/"}} ${x # {"a"}}})"},
        {"${x-\\}}", "{${x - {'}'}}}"},
        {"${x-'a}'}", "{${x - {'a}'}}}"},
        {"${x-$y}", "{${x - {$y}}}"},
        {"\"${x-a \"b c\" 'd'}\"", R"({DQ(q${x - {'a ' DQ('b c') ' \'d\''}})})"},
        {"\"${x-\\}}\"", "{DQ(q${x - {'}'}})}"},
        {"\"${x#'*'}\"", "{DQ(q${x # {'*'}})}"},
        {"\"${x-$'a'}\"", R"({DQ(q${x - {'$\'a\''}})})"},
        {"$(echo a)", R"({$([cmd({"echo"} {"a"})])})"},
        {"$()", "{$([])}"},
        {"$(\n)", "{$([])}"},
        {"`echo a`", R"({$([cmd({"echo"} {"a"})])})"},
        {"`echo \\`b\\``", R"({$([cmd({"echo"} {$([cmd({"b"})])})])})"},
        {"$(())", "{$(({}))}"},
        {"$(( ))", "{$(({' '}))}"},
        {"$((1+(2)))", "{$(({'1+(2)'}))}"},
        {"$((a'b'\"c\"))", R"({$(({'a\'b\'"c"'}))})"},
        {"$(($x+$((1))))", "{$(({q$x '+' q$(({'1'}))}))}"},
        {"$((\\$x\\\"))", R"({$(({'$x"'}))})"},
    };
    // Backquotes give the same tree as $(...), with \` opening a nested one. Arithmetic text keeps
    // its quote characters and is treated as quoted; its inner parentheses are balanced before ))
    // can end it.
    for (const auto& c : cases) EXPECT_EQ(firstWord(c.in), c.want) << c.in;
}

// Compares decoded bytes directly instead of going through dump. Octal 101 and hex 41 are both 65,
// "A"; \c keeps the low five bits, so \c[ turns 0x5b into 0x1b; \777 is 511 and keeps its low
// eight bits, 0xff. \x without digits yields nothing, and an unknown escape such as \q keeps its
// backslash.
TEST(Lexer, DollarSingleBytes) {
    struct {
        std::string in, want;
    } cases[] = {
        {"$'\\101\\x41\\c['", "AA\x1b"},
        {"$'\\x'", ""},
        {"$'\\q'", "\\q"},
        {"$'\\777'", "\xff"},
        {"$'\\0'", std::string(1, '\0')},
        {"$'\\a\\b\\e\\E\\f\\n\\r\\t\\v'", "\a\b\x1b\x1b\f\n\r\t\v"},
        {"$'\\\\\\'\\\"'", "\\'\""},
        {"$'\\c\\\\'", "\x1c"},
        {"$'\\xfF\\x4g'", "\xff\x04g"},
        {"$'a\\\nb'", "a\\\nb"},
        {"$'\xc3\xa9'", "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        lexer lx = newLexer(c.in);
        auto t = lx.token();
        // An assertion, because the word is dereferenced next; a failure here ends the whole test,
        // not just this row.
        ASSERT_TRUE(t && t->kind == tokWord) << c.in;
        // Even a text that decodes to nothing, as $'\x' does, must leave one quoted literal in the
        // word.
        ASSERT_EQ(t->w->parts.size(), 1u) << c.in;
        auto* l = t->w->parts[0]->as<litPart>();
        ASSERT_NE(l, nullptr) << c.in;
        EXPECT_TRUE(l->quoted);
        EXPECT_EQ(l->text, c.want) << c.in;
    }
}

TEST(Lexer, Errors) {
    struct {
        std::string in, want;
        // True when more input could still complete the command, as with an open quote; false when
        // the text is already wrong, whatever follows.
        bool incomplete;
    } cases[] = {
        {"'abc", "1: Syntax error: Unterminated quoted string", true},
        {"\"abc", "1: Syntax error: Unterminated quoted string", true},
        {"`abc", "1: Syntax error: Unterminated quoted string", true},
        {"$'abc", "1: Syntax error: Unterminated quoted string", true},
        {"$'\\", "1: Syntax error: end of file unexpected", true},
        {"a\n'b\nc", "3: Syntax error: Unterminated quoted string", true},
        {"${x", "1: Syntax error: Missing '}'", true},
        {"${x-y", "1: Syntax error: end of file unexpected", true},
        {"$((1", "1: Syntax error: end of file unexpected", true},
        {"$(echo", "1: Syntax error: end of file unexpected", true},
        {"${", "1: Bad substitution", false},
        {"${}", "1: Bad substitution", false},
        {"${ x}", "1: Bad substitution", false},
        {"${x!}", "1: Bad substitution", false},
        {"\n\n${x:}", "3: Bad substitution", false},
        {"$((a) )", "1: Syntax error: missing '))'", false},
        {"$(echo a; fi)", "1: Syntax error: expecting ')'", false},
        {"`echo a; fi`", "1: Syntax error: unexpected \"fi\" in `...`", false},
        {"`echo )`", "1: Syntax error: unexpected \")\" in `...`", false},
        // The reason found inside a backquoted text stays with its own lexer.
        {"`echo \"a`", "1: Syntax error: end of file unexpected", true},
    };
    for (const auto& c : cases) {
        lexer lx = newLexer(c.in);
        // The parser works on a pointer to this lexer, which parseError reads again after the
        // failure.
        parser p{&lx, std::nullopt, 0, {}};
        fendral::Error err;
        for (;;) {
            auto r = p.completeCommand();
            if (!r) {
                err = r.error();
                break;
            }
            // An empty result means the input ended without an error; failing here also keeps the
            // loop from running on.
            ASSERT_TRUE(*r) << c.in << ": parsed without error";
        }
        EXPECT_EQ(parseError(lx, err).text(), c.want) << c.in;
        EXPECT_EQ(isCtl(err, ctl::incomplete), c.incomplete) << c.in;
    }
}

TEST(Lexer, SyntaxErrorRecord) {
    auto e = syntaxError(7, "\"fi\" unexpected");
    EXPECT_EQ(ctlOf(e), ctl::syntax);
    EXPECT_EQ(e.text(), "7: Syntax error: \"fi\" unexpected");
    // The syntax error becomes the cause of a fatal one, so from has to look down the chain to
    // recover the line and message.
    fendral::Error wrapped(fendral::Errc::control, "fatal", e);
    wrapped.code = int(ctl::fatal);
    auto s = SyntaxError::from(wrapped);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Line, 7);
    EXPECT_EQ(s->Msg, "\"fi\" unexpected");
    EXPECT_FALSE(s->plain);
    // The third argument leaves out the "Syntax error: " prefix from the text, while Msg is the
    // same either way.
    auto b = SyntaxError::from(syntaxError(3, "Bad substitution", true));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Error(), "3: Bad substitution");
    EXPECT_EQ(b->Msg, "Bad substitution");
    // An incomplete command carries no line or message record, so nothing is found.
    EXPECT_FALSE(SyntaxError::from(errIncomplete()));
    EXPECT_EQ(errIncomplete().text(), "incomplete command");
}

TEST(Lexer, LinesAndOffsets) {
    // Offsets count code points, not bytes; lines count every consumed newline.
    lexer lx = newLexer("\xc3\xa9t\xc3\xa9 'a\nb' \\\nc\n\"d\ne\" `f\ng` z");
    std::vector<std::tuple<int, std::int64_t, std::int64_t, std::int64_t>> got;
    for (;;) {
        auto t = lx.token();
        ASSERT_TRUE(t);
        // Recorded before the end check, so the position of EOF is compared as well.
        got.emplace_back(t->kind, t->line, t->start, t->end);
        if (t->kind == tokEOF) break;
    }
    std::vector<std::tuple<int, std::int64_t, std::int64_t, std::int64_t>> want = {
        {tokWord, 1, 0, 3},   {tokWord, 1, 4, 9},   {tokWord, 3, 12, 13}, {tokNewline, 3, 13, 14},
        {tokWord, 4, 14, 19}, {tokWord, 5, 20, 25}, {tokWord, 6, 26, 27}, {tokEOF, 6, 27, 27},
    };
    EXPECT_EQ(got, want);
}

TEST(Lexer, PromptWord) {
    // The text is read as if inside double quotes, except that a double quote is an ordinary
    // character. So $(pwd) expands even between single quotes, \$ becomes $, and \a keeps its
    // backslash.
    auto w = promptWord("$USER \"x\" '$(pwd)' \\$ \\a");
    ASSERT_TRUE(w);
    EXPECT_EQ(dump(**w), R"({q$USER ' "x" \'' q$([cmd({"pwd"})]) '\' $ \\a'})");
}

} // namespace
} // namespace ombrel
