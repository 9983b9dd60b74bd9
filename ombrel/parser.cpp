/*
 * Parses shell commands by recursive descent and builds their syntax tree in the lexer's arena.
 * completeCommand() descends through lists, and-ors and pipelines to simple or compound commands,
 * and compound ones parse lists again for their bodies. Tokens come through a one-token window:
 * look() fills it and drop() empties it, so a word that is to be kept has to be moved out of
 * peeked first. A failing method returns null or false and its callers unwind, while the error
 * waits in the lexer until completeCommand() takes it out.
 */
#include "ombrel/parser.hpp"

#include "libfendral/utf8.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::fail;
using fendral::Result;
using fendral::Status;

namespace {

bool is(const token& t, tokCode c) {
    return t.code == c;
}

// An operator of that text, or a word that is one unquoted literal of it.
bool isText(const token& t, std::string_view s) {
    if (t.kind == tokOp) return t.text == s;
    if (t.kind != tokWord) return false;
    auto l = literal(*t.w);
    return l && *l == s;
}

std::optional<std::string_view> tokLiteral(const token& t) {
    if (t.kind != tokWord) return std::nullopt;
    return literal(*t.w);
}

// Holds the tokens that close some construct, whichever it is. list() stops at the first of them
// and leaves the check to its caller: in "( a; done" the list ends at done, and want(cRParen) then
// reports it.
bool endsList(const token& t) {
    switch (t.code) {
    case cRParen:
    case cDSemi:
    case cSemiAmp:
    case kRBrace:
    case kDo:
    case kDone:
    case kElif:
    case kElse:
    case kEsac:
    case kFi:
    case kThen:
        return true;
    default:
        return false;
    }
}

// compoundCommand() depends on this set: its switch takes a code it does not name for until, so a
// code added here needs a case there too.
bool opensCompound(const token& t) {
    switch (t.code) {
    case cLParen:
    case kLBrace:
    case kIf:
    case kFor:
    case kCase:
    case kWhile:
    case kUntil:
        return true;
    default:
        return false;
    }
}

} // namespace

// Rests on the order of tokCode: a code at or above kBang counts as a reserved word, so operators
// have to stay below it.
bool isReservedWord(std::string_view s) {
    return codeOf(s) >= kBang;
}

// A quoted or composite word gives nothing, which is why quoting a name keeps it from being taken
// for an alias or a function name.
std::optional<std::string_view> literal(const word& w) {
    if (w.parts.size() != 1) return std::nullopt;
    auto* l = w.parts[0]->as<litPart>();
    if (!l || l->quoted) return std::nullopt;
    return std::string_view(l->text);
}

Error parseError(const lexer& lx, const Error& e) {
    if (isCtl(e, ctl::incomplete)) return syntaxError(lx.line, lx.incompleteMsg());
    return e;
}

bool isIncompleteInput(std::string_view text) {
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, {}};
    for (;;) {
        auto r = p.completeCommand();
        if (!r) return isCtl(r.error(), ctl::incomplete);
        if (!*r) return lx.incomplete;
    }
}

namespace {

// The words of an alias value, made in the arena of `outer` when given (links as inside its
// tree), else in their own (references that keep it).
Result<std::vector<wordRef>> wordsOfAlias(std::string_view value, int depth, arenaHold* outer) {
    lexer lx = newLexer(value);
    lx.depth = depth;
    if (outer) lx.arena.borrow(*outer);
    std::vector<wordRef> out;
    for (;;) {
        auto t = lx.token();
        if (!t) return fail(t.error());
        if (t->kind != tokWord) return out;
        out.push_back(outer ? std::move(t->w) : lx.arena.share(t->w));
    }
}

// assignmentWord, with the value's records made by mk.
template <class Make>
std::optional<assign> splitAssignment(const word& w, treeAlloc<partRef> lists, Make&& mk) {
    // The '=' has to lie in a leading unquoted literal, after a valid name. With the parts "a=b"
    // and an expansion, the name is a and the value gets a new literal "b" followed by the
    // expansion; "=b" fails on eq == 0.
    if (w.parts.empty()) return std::nullopt;
    auto* first = w.parts[0]->as<litPart>();
    if (!first || first->quoted) return std::nullopt;
    auto eq = first->text.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    std::string_view name(first->text.data(), eq);
    if (!isName(name)) return std::nullopt;
    auto v = mk.template operator()<word>();
    v->parts = partList(lists);
    auto req = w.raw.find('=');
    if (req != std::string::npos) v->raw = w.raw.substr(req + 1);
    v->parts.reserve(w.parts.size());
    if (eq + 1 < first->text.size())
        v->parts.push_back(
            mk.template operator()<litPart>(viewed{}, first->text.substr(eq + 1), false));
    v->parts.insert(v->parts.end(), w.parts.begin() + 1, w.parts.end());
    return assign{name, std::move(v)};
}

} // namespace

Result<std::vector<wordRef>> aliasWords(std::string_view value, int depth) {
    return wordsOfAlias(value, depth, nullptr);
}

std::optional<assignResult> assignmentWord(const word& w) {
    auto a = splitAssignment(w, treeAlloc<partRef>(), []<class T, class... A>(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    });
    if (!a) return std::nullopt;
    return assignResult{std::string(a->name), std::move(a->value)};
}

delimResult heredocDelim(const word& w) {
    std::string_view raw = w.raw;
    // One quote or backslash anywhere marks the whole delimiter as quoted: E'O'F gives EOF with
    // quoted true.
    bool quoted = raw.find_first_of("'\"\\") != std::string::npos;
    std::string d;
    enum { outside, single, dbl } st = outside;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (st == outside && (c == '\'' || c == '"')) {
            st = c == '\'' ? single : dbl;
        } else if ((st == single && c == '\'') || (st == dbl && c == '"')) {
            st = outside;
        } else if (c == '\\' && st != single && i + 1 < raw.size()) {
            // \EOF becomes EOF. Inside single quotes, or as the last character, a backslash is
            // kept by the branch below.
            d.push_back(raw[++i]);
        } else {
            d.push_back(c);
        }
    }
    return {std::move(d), quoted};
}

Result<wordRef> promptWord(std::string_view text) {
    lexer lx = newLexer(text);
    return lx.word(modeHeredoc, false);
}

// ---- Token access ----

const token* parser::look() {
    // Repeated calls give the same token until drop(). scan() fills the slot in place, so a failed
    // scan has to empty it again, or the next call would return a half-read token. Null means the
    // lexer has failed, and callers just unwind.
    if (!peeked) {
        peeked.emplace();
        if (!lex->scan(*peeked)) {
            peeked.reset();
            return nullptr;
        }
    }
    return &*peeked;
}

// Needs a token in peeked, and makes the pointer from look() invalid. lastEnd is saved first
// because textFrom() ends its slice there.
void parser::drop() {
    lastEnd = peeked->end;
    peeked.reset();
}

Error parser::unexpected(const token& t) {
    // Running out of input is kept apart from a wrong token, so isIncompleteInput() can tell "if
    // a" from "if )".
    if (t.kind == tokEOF) return lex->incompleteErr();
    std::string msg = "\"";
    msg += tokText(t);
    msg += "\" unexpected";
    return syntaxError(t.line, std::move(msg));
}

bool parser::want(tokCode c) {
    // Set before the scan and cleared on success alone, so after a failure the lexer still holds
    // the text of the awaited token.
    lex->expecting = codeText(c);
    const token* t = look();
    if (!t) return false;
    if (t->code != c) return stop(unexpected(*t));
    drop();
    lex->expecting = {};
    return true;
}

// On true, a token that is not a newline is waiting in peeked, which is why list() and others use
// look() right afterwards without a null test.
bool parser::breaks() {
    for (;;) {
        const token* t = look();
        if (!t) return false;
        if (t->kind != tokNewline) return true;
        drop();
    }
}

std::string_view parser::textFrom(std::int64_t start) const {
    if (lastEnd < start || lastEnd > lex->size()) return {};
    return lex->viewOf(start, lastEnd);
}

// ---- Lists ----

Result<listRef> parser::completeCommand() {
    lex->arena.renew();
    listRef l = complete();
    // complete() gives null for the end of input as well as for a failure; the lexer's error state
    // separates them, so at the end the caller gets a success holding null.
    if (lex->bad()) return fail(lex->takeErr());
    return lex->arena.share(l);
}

listRef parser::complete() {
    if (!breaks()) return stopped{};
    const token* t = look();
    if (!t || t->kind == tokEOF) return stopped{};
    auto l = lex->make<ombrel::list>();
    l->items = treeVec<listItem>(lex->arena.lists<listItem>());
    for (;;) {
        andOrRef ao = andOr();
        if (!ao) return stopped{};
        t = look();
        if (!t) return stopped{};
        bool sep = false, async = false;
        if (is(*t, cSemi) || is(*t, cAmp)) {
            async = is(*t, cAmp);
            sep = true;
            drop();
            t = look();
            if (!t) return stopped{};
        }
        l->items.push_back({std::move(ao), async});
        if (t->kind == tokNewline) {
            drop();
            return l;
        }
        if (t->kind == tokEOF) return l;
        // "a )" stops here; in "a; )" the separator leads to another round, where command()
        // refuses the ")".
        if (!sep) return stop(unexpected(*t));
    }
}

// A newline separates items here, where complete() ends on it. The closing token stays in peeked
// for the caller to check, and so does the end of input, which the caller then reports as
// incomplete. The result can be empty; nonEmpty() is the variant that forbids it.
listRef parser::list(std::string_view terminator) {
    auto l = lex->make<ombrel::list>();
    l->items = treeVec<listItem>(lex->arena.lists<listItem>());
    auto ends = [&](const token& t) {
        return t.kind == tokEOF || endsList(t) || (!terminator.empty() && isText(t, terminator));
    };
    for (;;) {
        if (!breaks()) return stopped{};
        const token* t = look();
        if (ends(*t)) return l;
        andOrRef ao = andOr();
        if (!ao) return stopped{};
        t = look();
        if (!t) return stopped{};
        bool async = false;
        if (is(*t, cSemi) || is(*t, cAmp)) {
            async = is(*t, cAmp);
            drop();
        } else if (t->kind != tokNewline && !ends(*t)) {
            return stop(unexpected(*t));
        }
        l->items.push_back({std::move(ao), async});
    }
}

andOrRef parser::andOr() {
    pipelineRef first = pipeline();
    if (!first) return stopped{};
    auto ao = lex->make<ombrel::andOr>();
    ao->tree = lex->arena.get();
    ao->first = std::move(first);
    ao->rest = treeVec<andOrPart>(lex->arena.lists<andOrPart>());
    // Both operators rank equally: "a && b || c" is kept flat as a, then (and, b), then (or, c). A
    // newline may follow an operator but not precede it.
    for (;;) {
        const token* t = look();
        if (!t) return stopped{};
        if (!is(*t, cAndIf) && !is(*t, cOrIf)) return ao;
        bool isAnd = is(*t, cAndIf);
        drop();
        if (!breaks()) return stopped{};
        pipelineRef p = pipeline();
        if (!p) return stopped{};
        ao->rest.push_back({isAnd, std::move(p)});
    }
}

pipelineRef parser::pipeline() {
    const token* t = look();
    if (!t) return stopped{};
    auto pl = lex->make<ombrel::pipeline>();
    pl->cmds = commandList(lex->arena.lists<commandRef>());
    pl->srcs = treeVec<std::string_view>(lex->arena.lists<std::string_view>());
    pl->line = t->line;
    if (is(*t, kBang)) {
        pl->bang = true;
        drop();
    }
    for (;;) {
        t = look();
        if (!t) return stopped{};
        const std::int64_t start = t->start;
        // Compared afterwards to see whether the command queued a here-document. Its body lies
        // beyond the command's last token, so textFrom() would give an incomplete text and an
        // empty view is stored instead.
        const size_t pendingBefore = lex->pending.size();
        commandRef c = command();
        if (!c) return stopped{};
        pl->cmds.push_back(std::move(c));
        pl->srcs.push_back(lex->pending.size() > pendingBefore ? std::string_view()
                                                               : textFrom(start));
        t = look();
        if (!t) return stopped{};
        if (!is(*t, cPipe)) return pl;
        drop();
        if (!breaks()) return stopped{};
    }
}

// ---- Commands ----

commandRef parser::command() {
    const token* t = look();
    if (!t) return stopped{};
    if (opensCompound(*t)) return compoundCommand();
    if (t->kind == tokWord) {
        // Reserved words count in command position: a leading then is refused, while in "echo
        // then" simpleCommand() reads it as an ordinary word.
        if (t->code != cNone) return stop(unexpected(*t));
        return simpleCommand();
    }
    if (t->kind == tokIONumber || isRedirCode(t->code)) return simpleCommand();
    return stop(unexpected(*t));
}

compoundRef parser::compoundCommand() {
    // Counts the level up on entry and down on each way out, errors included. The count bounds the
    // recursion; as it is tested after the increment, maxNesting levels pass and the next one is
    // refused.
    struct guard {
        int& d;
        ~guard() { --d; }
    } g{++lex->depth};
    if (lex->depth > maxNesting) return stop(syntaxError(peeked->line, std::string(tooDeepMsg)));
    // The caller has looked at the opening token.
    const token& open = *peeked;
    // The kind is noted before drop(), which destroys the token that open refers to.
    enum { subK, braceK, ifK, forK, caseK, whileK, untilK } kind;
    if (is(open, cLParen)) {
        kind = subK;
    } else {
        switch (open.code) {
        case kLBrace:
            kind = braceK;
            break;
        case kIf:
            kind = ifK;
            break;
        case kFor:
            kind = forK;
            break;
        case kCase:
            kind = caseK;
            break;
        case kWhile:
            kind = whileK;
            break;
        default:
            kind = untilK;
        }
    }
    drop();
    compoundBodyRef body;
    switch (kind) {
    case subK:
    case braceK: {
        listRef l = list("");
        if (!l || !want(kind == subK ? cRParen : kRBrace)) return stopped{};
        if (kind == subK) {
            body = lex->make<ombrel::subshell>(std::move(l));
        } else {
            body = lex->make<ombrel::braceGroup>(std::move(l));
        }
        break;
    }
    case ifK:
        body = ifClause();
        break;
    case forK:
        body = forClause();
        break;
    case caseK:
        body = caseClause();
        break;
    default:
        body = loop(kind == untilK);
    }
    if (!body) return stopped{};
    treeVec<redirRef> redirs(lex->arena.lists<redirRef>());
    if (!redirects(redirs)) return stopped{};
    return lex->make<compound>(std::move(body), std::move(redirs));
}

bool parser::redirects(treeVec<redirRef>& out) {
    for (;;) {
        const token* t = look();
        if (!t) return false;
        if (t->kind != tokIONumber && !isRedirCode(t->code)) return true;
        redirRef r = redirect();
        if (!r) return false;
        out.push_back(std::move(r));
    }
}

// hint is the keyword awaited after the list. An empty list is blamed on the token that ended it:
// "if then" reports then as unexpected, and an early end of input counts as incomplete.
listRef parser::nonEmpty(std::string_view hint) {
    lex->expecting = hint;
    listRef l = list("");
    if (!l) return l;
    if (!l->items.empty()) return l;
    const token* t = look();
    if (!t) return stopped{};
    return stop(unexpected(*t));
}

compoundBodyRef parser::ifClause() {
    listRef cond = nonEmpty("then");
    if (!cond || !want(kThen)) return stopped{};
    listRef then = nonEmpty("fi");
    if (!then) return stopped{};
    treeVec<elifPart> elifs(lex->arena.lists<elifPart>());
    listRef els;
    for (;;) {
        const token* t = look();
        if (!t) return stopped{};
        if (is(*t, kFi)) {
            drop();
            // nonEmpty("fi") set this, and fi is dropped here without want(), so it has to be
            // cleared by hand.
            lex->expecting = {};
            break;
        }
        if (is(*t, kElif)) {
            drop();
            listRef c = nonEmpty("then");
            if (!c || !want(kThen)) return stopped{};
            listRef b = nonEmpty("fi");
            if (!b) return stopped{};
            elifs.push_back({std::move(c), std::move(b)});
        } else if (is(*t, kElse) && !els) {
            drop();
            els = nonEmpty("fi");
            if (!els) return stopped{};
        } else {
            return stop(unexpected(*t));
        }
    }
    return lex->make<ombrel::ifClause>(std::move(cond), std::move(then), std::move(elifs),
                                       std::move(els));
}

compoundBodyRef parser::loop(bool until) {
    listRef cond = nonEmpty("do");
    if (!cond) return stopped{};
    listRef body = doGroup();
    if (!body) return stopped{};
    return lex->make<loopClause>(until, std::move(cond), std::move(body));
}

listRef parser::doGroup() {
    if (!want(kDo)) return stopped{};
    listRef body = nonEmpty("done");
    if (!body || !want(kDone)) return stopped{};
    return body;
}

compoundBodyRef parser::forClause() {
    const token* t = look();
    if (!t) return stopped{};
    auto name = tokLiteral(*t);
    if (!name || !isName(*name)) {
        if (t->kind == tokEOF) return stop(unexpected(*t));
        return stop(syntaxError(t->line, "Bad for loop variable"));
    }
    std::string_view var = *name;
    drop();
    if (!breaks()) return stopped{};
    t = look();
    wordList words(lex->arena.lists<wordRef>());
    // Separates "for x in; do", which has an empty list, from "for x; do", where no list was
    // given; words is empty in both.
    bool inGiven = false;
    if (is(*t, kIn)) {
        inGiven = true;
        drop();
        for (;;) {
            t = look();
            if (!t) return stopped{};
            // Reserved words are still words here, so "for x in a do" takes do as a second item; a
            // ";" or a newline has to end the list.
            if (t->kind != tokWord) break;
            words.push_back(std::move(peeked->w));
            drop();
        }
        if (t->kind != tokNewline && !is(*t, cSemi)) return stop(unexpected(*t));
        drop();
    } else if (is(*t, cSemi)) {
        drop();
    }
    if (!breaks()) return stopped{};
    listRef body = doGroup();
    if (!body) return stopped{};
    return lex->make<ombrel::forClause>(var, std::move(words), inGiven, std::move(body));
}

compoundBodyRef parser::caseClause() {
    const token* t = look();
    if (!t) return stopped{};
    if (t->kind != tokWord) return stop(unexpected(*t));
    wordRef subject = std::move(peeked->w);
    drop();
    if (!breaks() || !want(kIn)) return stopped{};
    treeVec<caseItem> items(lex->arena.lists<caseItem>());
    for (;;) {
        if (!breaks()) return stopped{};
        t = look();
        // Tested before the optional "(", so a first pattern esac has to be written "(esac)".
        if (is(*t, kEsac)) {
            drop();
            break;
        }
        caseItem item;
        item.patterns = wordList(lex->arena.lists<wordRef>());
        if (is(*t, cLParen)) {
            drop();
            t = look();
            if (!t) return stopped{};
        }
        for (;;) {
            if (t->kind != tokWord) return stop(unexpected(*t));
            item.patterns.push_back(std::move(peeked->w));
            drop();
            t = look();
            if (!t) return stopped{};
            if (is(*t, cRParen)) {
                drop();
                break;
            }
            if (!is(*t, cPipe)) return stop(unexpected(*t));
            drop();
            t = look();
            if (!t) return stopped{};
        }
        item.body = list("");
        if (!item.body) return stopped{};
        t = look();
        if (!t) return stopped{};
        if (is(*t, cDSemi) || is(*t, cSemiAmp)) {
            // ";&" sets fall and ";;" does not. The last item may lack both: esac then stays in
            // peeked and ends the next round.
            item.fall = is(*t, cSemiAmp);
            drop();
        } else if (!is(*t, kEsac)) {
            return stop(unexpected(*t));
        }
        items.push_back(std::move(item));
    }
    return lex->make<ombrel::caseClause>(std::move(subject), std::move(items));
}

commandRef parser::simpleCommand() {
    const token* t = look();
    const std::int64_t line = t->line;
    const size_t pendingBefore = lex->pending.size();
    treeVec<assign> assigns(lex->arena.lists<assign>());
    wordList words(lex->arena.lists<wordRef>());
    words.reserve(4); // most commands have a few words
    treeVec<redirRef> redirs(lex->arena.lists<redirRef>());
    bool aliasBlank = false;
    for (;;) {
        t = look();
        if (!t) return stopped{};
        if (t->kind == tokIONumber || isRedirCode(t->code)) {
            redirRef r = redirect();
            if (!r) return stopped{};
            redirs.push_back(std::move(r));
            continue;
        }
        if (t->kind != tokWord) {
            if (!words.empty() || !assigns.empty() || !redirs.empty()) break;
            return stop(unexpected(*t));
        }
        const std::int64_t start = t->start;
        wordRef w = std::move(peeked->w);
        drop();
        auto lit = literal(*w);
        if (words.empty()) {
            // Tried until the first word is stored: in "a=1 b c=2" a is assigned, and c=2 is an
            // argument.
            if (assignment(assigns, *w)) continue;
            if (lit && isName(*lit) && assigns.empty() && redirs.empty()) {
                // A function definition shows in the token after the name, and the window holds
                // one token, so the name was dropped first. If the new token is not "(", it stays
                // in peeked for the next round.
                const token* p = look();
                if (!p) return stopped{};
                if (is(*p, cLParen)) return funcDef(*lit, start, pendingBefore);
            }
        }
        // Looks up the command word and the word after an alias whose value ends in a blank.
        // Quoted words have no literal and stay as they are.
        if (aliases && (words.empty() || aliasBlank) && lit) {
            int r = alias(words, *lit, aliasBlank);
            if (r < 0) return stopped{};
            if (r > 0) continue;
        }
        words.push_back(std::move(w));
    }
    return lex->make<simpleCmd>(std::move(assigns), std::move(words), std::move(redirs), line);
}

bool parser::assignment(treeVec<assign>& assigns, const word& w) {
    auto a =
        splitAssignment(w, lex->arena.lists<partRef>(), [this]<class T, class... A>(A&&... args) {
            return lex->make<T>(std::forward<A>(args)...);
        });
    if (!a) return false;
    assigns.push_back(std::move(*a));
    return true;
}

// Returns -1 on failure, 0 when name is no alias and the caller keeps the word, 1 when the value's
// words were appended in its place. Those words are not looked up again here.
int parser::alias(wordList& words, std::string_view name, bool& aliasBlank) {
    auto value = aliases(std::string(name));
    if (!value) {
        aliasBlank = false;
        return 0;
    }
    auto aw = wordsOfAlias(*value, lex->depth, &lex->arena);
    if (!aw) {
        stop(std::move(aw.error()));
        return -1;
    }
    words.insert(words.end(), aw->begin(), aw->end());
    aliasBlank = !value->empty() && isBlank(value->back());
    return 1;
}

// Entered with "(" waiting in peeked. start is the position of the name, so the source text covers
// the name, the parentheses and the body with its redirections.
commandRef parser::funcDef(std::string_view name, std::int64_t start, size_t pendingBefore) {
    drop(); // (
    if (!want(cRParen) || !breaks()) return stopped{};
    const token* t = look();
    if (!opensCompound(*t)) return stop(unexpected(*t));
    compoundRef body = compoundCommand();
    if (!body) return stopped{};
    std::string_view src =
        lex->pending.size() > pendingBefore ? std::string_view() : textFrom(start);
    return lex->make<ombrel::funcDef>(name, std::move(body), src, lex->arena.get());
}

redirRef parser::redirect() {
    const token* t = look();
    auto r = lex->make<redir>();
    if (t->kind == tokIONumber) {
        std::int64_t v = 0;
        // Stops once v exceeds 0x100000, so a long number cannot overflow: 99999999 stops at
        // 9999999, which is still over the bound.
        for (char c : t->text) {
            v = v * 10 + (c - '0');
            if (v > 0x100000) break;
        }
        r->fd = v;
        drop();
        t = look();
        if (!t) return stopped{};
    }
    if (!isRedirCode(t->code)) return stop(unexpected(*t));
    r->op = t->text;
    drop();
    t = look();
    if (!t) return stopped{};
    if (t->kind != tokWord) return stop(unexpected(*t));
    if (r->op == "<<" || r->op == "<<-") {
        // A here-document leaves target unset: its body comes later, through pending. The entry
        // has to be queued before the next token is scanned, since that may be the newline the
        // body follows.
        auto d = heredocDelim(*t->w);
        r->quoted = d.quoted;
        lex->pending.push_back({r, std::move(d.delim), r->op == "<<-", d.quoted});
    } else {
        r->target = std::move(peeked->w);
    }
    drop();
    return r;
}

} // namespace ombrel
