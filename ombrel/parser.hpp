// The recursive-descent parser: one complete command at a time, aliases applied.
//
// Driving it: make a lexer over the whole text and a parser over it, then call completeCommand()
// until it gives a null list or an error, running each list before asking for the next (so an
// alias defined by one complete command applies from the next one on):
//
//     lexer lx = newLexer(text);
//     parser p{&lx, std::nullopt, 0, lookup};
//     for (;;) {
//         auto cmd = p.completeCommand();
//         if (!cmd) { report(parseError(lx, cmd.error())); break; }
//         if (!*cmd) break;
//         run(**cmd);
//     }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "ombrel/lexer.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

// Looks a name up in the shell's live alias table: the value, or nothing. An empty function
// means aliases are not substituted.
using aliasLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct parser {
    lexer* lex = nullptr;
    std::optional<ombrel::token> peeked;
    std::int64_t lastEnd = 0;
    aliasLookup aliases;

    // The next complete command; a null list at the end of the input.
    fendral::Result<listRef> completeCommand();

    fendral::Error unexpected(const ombrel::token& t);

    // ---- Internal steps: on failure they store the error in the lexer and return empty ----
    // The next token, read when not read yet; null on error.
    const ombrel::token* look();
    // Consumes the token look() gave.
    void drop();
    listRef list(std::string_view terminator);

  private:
    stopped stop(fendral::Error e) { return lex->stop(std::move(e)); }
    bool want(tokCode c);
    bool breaks();
    listRef complete();
    andOrRef andOr();
    pipelineRef pipeline();
    commandRef command();
    compoundRef compoundCommand();
    bool redirects(treeVec<redirRef>& out);
    listRef nonEmpty(std::string_view hint);
    compoundBodyRef ifClause();
    compoundBodyRef loop(bool until);
    listRef doGroup();
    compoundBodyRef forClause();
    compoundBodyRef caseClause();
    commandRef simpleCommand();
    // Out of simpleCommand so that its frame stays small (it is on every nesting path).
    [[gnu::noinline]] bool assignment(treeVec<assign>& assigns, const word& w);
    // Substitutes the alias of that name: 1, 0 when there is none, -1 on error.
    [[gnu::noinline]] int alias(wordList& words, std::string_view name, bool& aliasBlank);
    commandRef funcDef(std::string_view name, std::int64_t start, size_t pendingBefore);
    redirRef redirect();
    std::string_view textFrom(std::int64_t start) const;
};

// The reserved words, for the parser and for `type` and `command -v`.
bool isReservedWord(std::string_view s);

// The text of a word's only part when that is an unquoted literal; else nothing.
std::optional<std::string_view> literal(const word& w);

// Turns errIncomplete from a parse over lx into the syntax error at lx's current line with the
// lexer's incomplete message; any other error is returned unchanged.
fendral::Error parseError(const lexer& lx, const fendral::Error& e);

// Whether the text is an unfinished command that needs another line: parses it without aliases
// and without running anything. A syntax error is not incomplete.
bool isIncompleteInput(std::string_view text);

// The words of an alias value, up to its first token that is not a word; each keeps its records.
fendral::Result<std::vector<wordRef>> aliasWords(std::string_view value, int depth = 0);

struct assignResult {
    std::string name;
    wordRef value;
};
// The value's records view w's and link its parts: it lives as long as w's tree.
std::optional<assignResult> assignmentWord(const word& w);

struct delimResult {
    std::string delim;
    bool quoted;
};
delimResult heredocDelim(const word& w);

// Lexes a prompt text in here-document mode.
fendral::Result<wordRef> promptWord(std::string_view text);

} // namespace ombrel
