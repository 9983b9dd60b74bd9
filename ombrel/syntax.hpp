// The syntax tree: plain records of parsed commands and of words with their quoting.
//
// The parser builds a tree once and never changes it afterwards; function bodies are shared
// between shell copies and concurrent pipeline stages read the same nodes, so every record is
// reached through a pointer to const and no lock guards it. A consumer picks what to do by the
// record's kind (`kind` field) and casts with `as<T>()`.
//
// The links between the records of a parse own nothing: the tree lives as long as a reference
// that keeps it (the list a parse gives, or keepTree of a record). Texts view memory that lives
// as long as the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/syntax_arena.hpp"

namespace ombrel {

struct list;
struct andOr;
struct pipeline;
struct command;
struct compound;
struct compoundBody;
struct word;
struct wordPart;
struct redir;

using listRef = std::shared_ptr<const list>;
using andOrRef = std::shared_ptr<const andOr>;
using pipelineRef = std::shared_ptr<const pipeline>;
using commandRef = std::shared_ptr<const command>;
using compoundRef = std::shared_ptr<const compound>;
using compoundBodyRef = std::shared_ptr<const compoundBody>;
using wordRef = std::shared_ptr<const word>;
using partRef = std::shared_ptr<const wordPart>;
using redirRef = std::shared_ptr<const redir>;

// ---- Words ----

enum class partKind { lit, dq, cmd, arith, param };

// One part of a word: litPart, dqPart, cmdPart, arithPart or paramPart.
struct wordPart {
    const partKind kind;
    // Set when the part was quoted or stands in a quoting context; always set for a dqPart.
    // Kept here rather than in each record so that isQuoted needs no dispatch.
    const bool quoted;
    bool isQuoted() const { return quoted; }
    template <class T> const T* as() const {
        return kind == T::partKindOf ? static_cast<const T*>(this) : nullptr;
    }
    virtual ~wordPart() = default;

  protected:
    wordPart(partKind k, bool quoted) : kind(k), quoted(quoted) {}
    wordPart(const wordPart&) = default;
};

// Marks a record text that views memory the record does not own: the source or the arena of the
// parse that made the record, which live as long as the record does.
struct viewed {};

struct word {
    // The source text exactly as written (UTF-8). It views memory that lives as long as the word:
    // its parse's, or for a word made elsewhere that of the word it was made from.
    std::string_view raw;
    partList parts; // in order
};

// Literal text. Quoted text is neither split into fields nor active in patterns.
struct litPart final : wordPart {
    static constexpr partKind partKindOf = partKind::lit;
    // Owns its text.
    litPart(std::string text, bool quoted)
        : wordPart(partKindOf, quoted), own_(std::move(text)), text(own_) {}
    litPart(viewed, std::string_view text, bool quoted)
        : wordPart(partKindOf, quoted), text(text) {}
    litPart(const litPart& o)
        : wordPart(o), own_(o.own_), text(o.text.data() == o.own_.data() ? own_ : o.text) {}
    litPart& operator=(const litPart&) = delete;

  private:
    std::string own_;

  public:
    std::string_view text; // bytes; a $'...' part may hold bytes that are not UTF-8
};

// A double-quoted string ("" and '' give one with no parts).
struct dqPart final : wordPart {
    static constexpr partKind partKindOf = partKind::dq;
    explicit dqPart(partList parts) : wordPart(partKindOf, true), parts(std::move(parts)) {}
    partList parts;
};

// $(...) or `...`.
struct cmdPart final : wordPart {
    static constexpr partKind partKindOf = partKind::cmd;
    cmdPart(listRef prog, bool quoted) : wordPart(partKindOf, quoted), prog(std::move(prog)) {}
    listRef prog; // never null; may have no items
};

// $((...)): `expr` is the text between the parentheses lexed in arithmetic mode.
struct arithPart final : wordPart {
    static constexpr partKind partKindOf = partKind::arith;
    arithPart(wordRef expr, bool quoted) : wordPart(partKindOf, quoted), expr(std::move(expr)) {}
    wordRef expr; // never null
};

// $name, $1, $@, ${...}.
struct paramPart final : wordPart {
    static constexpr partKind partKindOf = partKind::param;
    // name and op view memory that outlives the part.
    paramPart(std::string_view name, std::string_view op, wordRef arg, bool length, bool quoted)
        : wordPart(partKindOf, quoted), name(name), op(op), arg(std::move(arg)), length(length) {}
    std::string_view name;
    std::string_view op; // "" or one of :- := :? :+ - = ? + %% % ## #
    wordRef arg;         // present exactly when op is not empty
    bool length;         // ${#name}
};

// ---- Lists and commands ----

struct listItem {
    ombrel::andOrRef andOr; // never null
    bool async = false;     // ended by &
};

struct list {
    treeVec<listItem> items;
};

struct andOrPart {
    bool and_ = false; // && (clear for ||); `and` is a C++ keyword
    pipelineRef pipe;
};

struct andOr {
    pipelineRef first;
    treeVec<andOrPart> rest;
    treeArena* tree = nullptr; // the arena of the parse that made it, for keepTree
};

struct pipeline {
    bool bang = false;
    commandList cmds;      // at least one
    std::int64_t line = 0; // line of the first token
    // Source text of each command, one per entry of cmds; empty when the command left
    // here-documents pending. Views the parse's memory, like every text of the tree below.
    treeVec<std::string_view> srcs;
};

enum class cmdKind { simple, compound, funcDef };

// One element of a pipeline: simpleCmd, compound or funcDef.
struct command {
    const cmdKind kind;
    template <class T> const T* as() const {
        return kind == T::cmdKindOf ? static_cast<const T*>(this) : nullptr;
    }
    virtual ~command() = default;

  protected:
    explicit command(cmdKind k) : kind(k) {}
    command(const command&) = default;
};

struct assign {
    std::string_view name; // a valid name
    wordRef value;         // the rest after the first '='; never null, may have no parts
};

struct simpleCmd final : command {
    static constexpr cmdKind cmdKindOf = cmdKind::simple;
    simpleCmd(treeVec<assign> assigns, wordList words, treeVec<redirRef> redirs, std::int64_t line)
        : command(cmdKindOf), assigns(std::move(assigns)), words(std::move(words)),
          redirs(std::move(redirs)), line(line) {}
    treeVec<assign> assigns;
    wordList words;           // aliases already spliced in
    treeVec<redirRef> redirs; // in source order
    std::int64_t line;
};

struct compound final : command {
    static constexpr cmdKind cmdKindOf = cmdKind::compound;
    compound(compoundBodyRef body, treeVec<redirRef> redirs)
        : command(cmdKindOf), body(std::move(body)), redirs(std::move(redirs)) {}
    compoundBodyRef body; // never null
    treeVec<redirRef> redirs;
};

struct funcDef final : command {
    static constexpr cmdKind cmdKindOf = cmdKind::funcDef;
    funcDef(std::string_view name, compoundRef body, std::string_view src, treeArena* tree)
        : command(cmdKindOf), name(name), body(std::move(body)), src(src), tree(tree) {}
    std::string_view name;
    compoundRef body;     // never null
    std::string_view src; // the definition's source text; empty when it left here-documents pending
    treeArena* tree;      // the arena of the parse that made it, for keepTree
};

enum class bodyKind { braceGroup, subshell, ifClause, forClause, loopClause, caseClause };

// The body of a compound command.
struct compoundBody {
    const bodyKind kind;
    template <class T> const T* as() const {
        return kind == T::bodyKindOf ? static_cast<const T*>(this) : nullptr;
    }
    virtual ~compoundBody() = default;

  protected:
    explicit compoundBody(bodyKind k) : kind(k) {}
    compoundBody(const compoundBody&) = default;
};

struct braceGroup final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::braceGroup;
    explicit braceGroup(listRef body) : compoundBody(bodyKindOf), body(std::move(body)) {}
    listRef body;
};

struct subshell final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::subshell;
    explicit subshell(listRef body) : compoundBody(bodyKindOf), body(std::move(body)) {}
    listRef body;
};

struct elifPart {
    listRef cond;
    listRef then;
};

struct ifClause final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::ifClause;
    ifClause(listRef cond, listRef then, treeVec<elifPart> elifs, listRef els)
        : compoundBody(bodyKindOf), cond(std::move(cond)), then(std::move(then)),
          elifs(std::move(elifs)), els(std::move(els)) {}
    listRef cond;
    listRef then;
    treeVec<elifPart> elifs;
    listRef els; // null when there is no else part
};

struct forClause final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::forClause;
    forClause(std::string_view name, wordList words, bool inGiven, listRef body)
        : compoundBody(bodyKindOf), name(name), words(std::move(words)), inGiven(inGiven),
          body(std::move(body)) {}
    std::string_view name;
    wordList words;
    bool inGiven; // clear: loop over the positional parameters
    listRef body;
};

struct loopClause final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::loopClause;
    loopClause(bool until, listRef cond, listRef body)
        : compoundBody(bodyKindOf), until(until), cond(std::move(cond)), body(std::move(body)) {}
    bool until; // clear for while
    listRef cond;
    listRef body;
};

struct caseItem {
    wordList patterns; // at least one
    listRef body;      // may be empty
    bool fall = false; // ended by ;&
};

struct caseClause final : compoundBody {
    static constexpr bodyKind bodyKindOf = bodyKind::caseClause;
    caseClause(wordRef word, treeVec<caseItem> items)
        : compoundBody(bodyKindOf), word(std::move(word)), items(std::move(items)) {}
    ombrel::wordRef word;
    treeVec<caseItem> items;
};

struct redir {
    std::int64_t fd = -1; // -1: none written (0 for an operator beginning with '<', else 1)
    std::string_view op;  // < > <& >& << >> <> >| <<-
    // The word after the operator, or the here-document body. For a here-document whose operator
    // stood on the last line of an input without a final newline it stays null (an empty body).
    wordRef target;
    bool quoted = false; // a here-document whose delimiter was quoted
    // A large unquoted here-document body without command substitutions: target holds only its
    // raw text, which the executor lexes and expands a piece at a time (eachHeredocPiece), so
    // the records of the whole body are never held at once.
    bool relex = false;
    // relex, and the body's only expansions are parameters (eachPlainHeredocPart): it is
    // expanded straight from its raw text.
    bool plain = false;
};

// A valid name: a letter or underscore, then letters, digits and underscores (ASCII only).
bool isName(std::string_view s);

} // namespace ombrel
