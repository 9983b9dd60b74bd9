#include "ombrel/parser.hpp"

#include <array>

#include "libfendral/utf8.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::fail;
using fendral::Result;
using fendral::Status;

namespace {

constexpr std::array<std::string_view, 16> reserved = {
    "!",    "{",  "}",   "case", "do", "done", "elif",  "else",
    "esac", "fi", "for", "if",   "in", "then", "until", "while",
};

bool isOp(const token& t, std::string_view s) {
    return t.kind == tokOp && t.text == s;
}

bool isWord(const token& t, std::string_view s) {
    if (t.kind == tokOp) return t.text == s;
    if (t.kind != tokWord) return false;
    auto l = literal(*t.w);
    return l && *l == s;
}

std::optional<std::string_view> tokLiteral(const token& t) {
    if (t.kind != tokWord) return std::nullopt;
    return literal(*t.w);
}

bool isRedirOp(const token& t) {
    if (t.kind != tokOp) return false;
    for (std::string_view op : {"<", ">", "<&", ">&", "<<", ">>", "<>", ">|", "<<-"})
        if (t.text == op) return true;
    return false;
}

bool endsList(const token& t) {
    if (t.kind == tokOp) return t.text == ")" || t.text == ";;" || t.text == ";&";
    auto l = tokLiteral(t);
    if (!l) return false;
    for (std::string_view s : {"}", "do", "done", "elif", "else", "esac", "fi", "then"})
        if (*l == s) return true;
    return false;
}

bool opensCompound(const token& t) {
    if (isOp(t, "(")) return true;
    auto l = tokLiteral(t);
    if (!l) return false;
    for (std::string_view s : {"{", "if", "for", "case", "while", "until"})
        if (*l == s) return true;
    return false;
}

std::string tokText(const token& t) {
    switch (t.kind) {
    case tokEOF:
        return "end of file";
    case tokNewline:
        return "newline";
    case tokWord:
        return t.w->raw;
    default:
        return std::string(t.text);
    }
}

} // namespace

bool isReservedWord(std::string_view s) {
    for (auto r : reserved)
        if (r == s) return true;
    return false;
}

std::optional<std::string_view> literal(const word& w) {
    if (w.parts.size() != 1) return std::nullopt;
    auto* l = w.parts[0]->as<litPart>();
    if (!l || l->quoted) return std::nullopt;
    return std::string_view(l->text);
}

Error parseError(const lexer& lx, const Error& e) {
    if (e.is(Errc::incomplete)) return syntaxError(lx.line, lx.incompleteMsg());
    return e;
}

bool isIncompleteInput(std::string_view text) {
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, {}};
    for (;;) {
        auto r = p.completeCommand();
        if (!r) return r.error().is(Errc::incomplete);
        if (!*r) return lx.incomplete;
    }
}

Result<std::vector<wordRef>> aliasWords(std::string_view value, int depth) {
    lexer lx = newLexer(value);
    lx.depth = depth;
    std::vector<wordRef> out;
    for (;;) {
        auto t = lx.token();
        if (!t) return fail(t.error());
        if (t->kind != tokWord) return out;
        out.push_back(std::move(t->w));
    }
}

std::optional<assignResult> assignmentWord(const word& w) {
    if (w.parts.empty()) return std::nullopt;
    auto* first = w.parts[0]->as<litPart>();
    if (!first || first->quoted) return std::nullopt;
    auto eq = first->text.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    std::string name = first->text.substr(0, eq);
    if (!isName(name)) return std::nullopt;
    auto v = std::make_shared<word>();
    auto req = w.raw.find('=');
    v->raw = req == std::string::npos ? std::string() : w.raw.substr(req + 1);
    if (eq + 1 < first->text.size())
        v->parts.push_back(std::make_shared<const litPart>(first->text.substr(eq + 1), false));
    v->parts.insert(v->parts.end(), w.parts.begin() + 1, w.parts.end());
    return assignResult{std::move(name), std::move(v)};
}

delimResult heredocDelim(const word& w) {
    const std::string& raw = w.raw;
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

Result<const token*> parser::peek() {
    if (!peeked) {
        auto t = lex->token();
        if (!t) return fail(t.error());
        peeked = std::move(*t);
    }
    return &*peeked;
}

Result<token> parser::next() {
    auto p = peek();
    if (!p) return fail(p.error());
    token t = std::move(*peeked);
    peeked.reset();
    lastEnd = t.end;
    return t;
}

Result<token> parser::expect(std::string_view s) {
    lex->expecting = std::string(s);
    auto t = next();
    if (!t) return t;
    if (!isWord(*t, s)) return fail(unexpected(*t));
    lex->expecting.clear();
    return t;
}

Error parser::unexpected(const token& t) {
    if (t.kind == tokEOF) return lex->incompleteErr();
    std::string msg = "\"";
    msg += tokText(t);
    msg += "\" unexpected";
    return syntaxError(t.line, std::move(msg));
}

Status parser::linebreak() {
    for (;;) {
        auto t = peek();
        if (!t) return fail(t.error());
        if ((*t)->kind != tokNewline) return {};
        peeked.reset();
        lastEnd = (*t)->end;
    }
}

std::string parser::textFrom(std::int64_t start) const {
    if (lastEnd < start || lastEnd > std::int64_t(lex->src.size())) return {};
    return lex->textOf(start, lastEnd);
}

// ---- Lists ----

Result<listRef> parser::completeCommand() {
    if (auto s = linebreak(); !s) return fail(s.error());
    auto t = peek();
    if (!t) return fail(t.error());
    if ((*t)->kind == tokEOF) return listRef();
    auto l = std::make_shared<list>();
    for (;;) {
        auto ao = andOr();
        if (!ao) return fail(ao.error());
        t = peek();
        if (!t) return fail(t.error());
        bool sep = false, async = false;
        if (isOp(**t, ";") || isOp(**t, "&")) {
            async = isOp(**t, "&");
            sep = true;
            if (auto n = next(); !n) return fail(n.error());
            t = peek();
            if (!t) return fail(t.error());
        }
        l->items.push_back({std::move(*ao), async});
        if ((*t)->kind == tokNewline) {
            if (auto n = next(); !n) return fail(n.error());
            return l;
        }
        if ((*t)->kind == tokEOF) return l;
        if (!sep) return fail(unexpected(**t));
    }
}

Result<listRef> parser::compoundList(std::string_view terminator) {
    auto l = std::make_shared<list>();
    auto ends = [&](const token& t) {
        return t.kind == tokEOF || endsList(t) || (!terminator.empty() && isWord(t, terminator));
    };
    for (;;) {
        if (auto s = linebreak(); !s) return fail(s.error());
        auto t = peek();
        if (!t) return fail(t.error());
        if (ends(**t)) return l;
        auto ao = andOr();
        if (!ao) return fail(ao.error());
        t = peek();
        if (!t) return fail(t.error());
        bool async = false;
        if (isOp(**t, ";") || isOp(**t, "&")) {
            async = isOp(**t, "&");
            if (auto n = next(); !n) return fail(n.error());
        } else if ((*t)->kind != tokNewline && !ends(**t)) {
            return fail(unexpected(**t));
        }
        l->items.push_back({std::move(*ao), async});
    }
}

Result<andOrRef> parser::andOr() {
    auto first = pipeline();
    if (!first) return fail(first.error());
    auto ao = std::make_shared<ombrel::andOr>();
    ao->first = std::move(*first);
    for (;;) {
        auto t = peek();
        if (!t) return fail(t.error());
        if (!isOp(**t, "&&") && !isOp(**t, "||")) return ao;
        bool isAnd = isOp(**t, "&&");
        if (auto n = next(); !n) return fail(n.error());
        if (auto s = linebreak(); !s) return fail(s.error());
        auto p = pipeline();
        if (!p) return fail(p.error());
        ao->rest.push_back({isAnd, std::move(*p)});
    }
}

Result<pipelineRef> parser::pipeline() {
    auto t = peek();
    if (!t) return fail(t.error());
    auto pl = std::make_shared<ombrel::pipeline>();
    pl->line = (*t)->line;
    if ((*t)->kind == tokWord && isWord(**t, "!")) {
        pl->bang = true;
        if (auto n = next(); !n) return fail(n.error());
    }
    for (;;) {
        t = peek();
        if (!t) return fail(t.error());
        std::int64_t start = (*t)->start;
        size_t pendingBefore = lex->pending.size();
        auto c = command();
        if (!c) return fail(c.error());
        pl->cmds.push_back(std::move(*c));
        pl->srcs.push_back(lex->pending.size() > pendingBefore ? std::string() : textFrom(start));
        t = peek();
        if (!t) return fail(t.error());
        if (!isOp(**t, "|")) return pl;
        if (auto n = next(); !n) return fail(n.error());
        if (auto s = linebreak(); !s) return fail(s.error());
    }
}

// ---- Commands ----

Result<commandRef> parser::command() {
    auto t = peek();
    if (!t) return fail(t.error());
    if (opensCompound(**t)) {
        auto c = compoundCommand();
        if (!c) return fail(c.error());
        return commandRef(std::move(*c));
    }
    if ((*t)->kind == tokWord) {
        auto l = literal(*(*t)->w);
        if (l && isReservedWord(*l)) return fail(unexpected(**t));
        return simpleCommand();
    }
    if ((*t)->kind == tokIONumber || isRedirOp(**t)) return simpleCommand();
    return fail(unexpected(**t));
}

Result<compoundRef> parser::compoundCommand() {
    struct guard {
        int& d;
        ~guard() { --d; }
    } g{++lex->depth};
    auto t = next();
    if (!t) return fail(t.error());
    if (lex->depth > maxNesting) return fail(syntaxError(t->line, std::string(tooDeepMsg)));
    Result<compoundBodyRef> body = fail(Errc::other, "");
    if (isOp(*t, "(") || isWord(*t, "{")) {
        bool sub = isOp(*t, "(");
        auto l = compoundList("");
        if (!l) return fail(l.error());
        if (auto e = expect(sub ? ")" : "}"); !e) return fail(e.error());
        if (sub) {
            body = std::make_shared<const ombrel::subshell>(std::move(*l));
        } else {
            body = std::make_shared<const ombrel::braceGroup>(std::move(*l));
        }
    } else if (isWord(*t, "if")) {
        body = ifClause();
    } else if (isWord(*t, "for")) {
        body = forClause();
    } else if (isWord(*t, "case")) {
        body = caseClause();
    } else {
        body = loop(isWord(*t, "until"));
    }
    if (!body) return fail(body.error());
    std::vector<redirRef> redirs;
    if (auto s = redirects(redirs); !s) return fail(s.error());
    return std::make_shared<const compound>(std::move(*body), std::move(redirs));
}

Status parser::redirects(std::vector<redirRef>& out) {
    for (;;) {
        auto t = peek();
        if (!t) return fail(t.error());
        if ((*t)->kind != tokIONumber && !isRedirOp(**t)) return {};
        auto r = redirect();
        if (!r) return fail(r.error());
        out.push_back(std::move(*r));
    }
}

Result<listRef> parser::nonEmpty(std::string_view hint) {
    lex->expecting = std::string(hint);
    auto l = compoundList("");
    if (!l) return l;
    if (!(*l)->items.empty()) return l;
    auto t = peek();
    if (!t) return fail(t.error());
    return fail(unexpected(**t));
}

Result<compoundBodyRef> parser::ifClause() {
    auto cond = nonEmpty("then");
    if (!cond) return fail(cond.error());
    if (auto e = expect("then"); !e) return fail(e.error());
    auto then = nonEmpty("fi");
    if (!then) return fail(then.error());
    std::vector<elifPart> elifs;
    listRef els;
    for (;;) {
        auto t = next();
        if (!t) return fail(t.error());
        if (isWord(*t, "fi")) {
            lex->expecting.clear();
            break;
        }
        if (isWord(*t, "elif")) {
            auto c = nonEmpty("then");
            if (!c) return fail(c.error());
            if (auto e = expect("then"); !e) return fail(e.error());
            auto b = nonEmpty("fi");
            if (!b) return fail(b.error());
            elifs.push_back({std::move(*c), std::move(*b)});
        } else if (isWord(*t, "else") && !els) {
            auto b = nonEmpty("fi");
            if (!b) return fail(b.error());
            els = std::move(*b);
        } else {
            return fail(unexpected(*t));
        }
    }
    return std::make_shared<const ombrel::ifClause>(std::move(*cond), std::move(*then),
                                                    std::move(elifs), std::move(els));
}

Result<compoundBodyRef> parser::loop(bool until) {
    auto cond = nonEmpty("do");
    if (!cond) return fail(cond.error());
    auto body = doGroup();
    if (!body) return fail(body.error());
    return std::make_shared<const loopClause>(until, std::move(*cond), std::move(*body));
}

Result<listRef> parser::doGroup() {
    if (auto e = expect("do"); !e) return fail(e.error());
    auto body = nonEmpty("done");
    if (!body) return body;
    if (auto e = expect("done"); !e) return fail(e.error());
    return body;
}

Result<compoundBodyRef> parser::forClause() {
    auto t = next();
    if (!t) return fail(t.error());
    auto name = tokLiteral(*t);
    if (!name || !isName(*name)) {
        if (t->kind == tokEOF) return fail(unexpected(*t));
        return fail(syntaxError(t->line, "Bad for loop variable"));
    }
    std::string var(*name);
    if (auto s = linebreak(); !s) return fail(s.error());
    auto p = peek();
    if (!p) return fail(p.error());
    std::vector<wordRef> words;
    bool inGiven = false;
    if (isWord(**p, "in")) {
        inGiven = true;
        if (auto n = next(); !n) return fail(n.error());
        for (;;) {
            p = peek();
            if (!p) return fail(p.error());
            if ((*p)->kind != tokWord) break;
            words.push_back((*p)->w);
            if (auto n = next(); !n) return fail(n.error());
        }
        auto e = next();
        if (!e) return fail(e.error());
        if (e->kind != tokNewline && !isOp(*e, ";")) return fail(unexpected(*e));
    } else if (isOp(**p, ";")) {
        if (auto n = next(); !n) return fail(n.error());
    }
    if (auto s = linebreak(); !s) return fail(s.error());
    auto body = doGroup();
    if (!body) return fail(body.error());
    return std::make_shared<const ombrel::forClause>(std::move(var), std::move(words), inGiven,
                                                     std::move(*body));
}

Result<compoundBodyRef> parser::caseClause() {
    auto t = next();
    if (!t) return fail(t.error());
    if (t->kind != tokWord) return fail(unexpected(*t));
    wordRef subject = t->w;
    if (auto s = linebreak(); !s) return fail(s.error());
    if (auto e = expect("in"); !e) return fail(e.error());
    std::vector<caseItem> items;
    for (;;) {
        if (auto s = linebreak(); !s) return fail(s.error());
        t = next();
        if (!t) return fail(t.error());
        if (isWord(*t, "esac")) break;
        caseItem item;
        if (isOp(*t, "(")) {
            t = next();
            if (!t) return fail(t.error());
        }
        for (;;) {
            if (t->kind != tokWord) return fail(unexpected(*t));
            item.patterns.push_back(t->w);
            t = next();
            if (!t) return fail(t.error());
            if (isOp(*t, ")")) break;
            if (!isOp(*t, "|")) return fail(unexpected(*t));
            t = next();
            if (!t) return fail(t.error());
        }
        auto body = compoundList("");
        if (!body) return fail(body.error());
        item.body = std::move(*body);
        auto p = peek();
        if (!p) return fail(p.error());
        if (isOp(**p, ";;") || isOp(**p, ";&")) {
            item.fall = isOp(**p, ";&");
            if (auto n = next(); !n) return fail(n.error());
        } else if (!isWord(**p, "esac")) {
            return fail(unexpected(**p));
        }
        items.push_back(std::move(item));
    }
    return std::make_shared<const ombrel::caseClause>(std::move(subject), std::move(items));
}

Result<commandRef> parser::simpleCommand() {
    auto t = peek();
    if (!t) return fail(t.error());
    const std::int64_t line = (*t)->line;
    const size_t pendingBefore = lex->pending.size();
    std::vector<assign> assigns;
    std::vector<wordRef> words;
    words.reserve(4); // most commands have a few words: one allocation, not three
    std::vector<redirRef> redirs;
    bool aliasBlank = false;
    for (;;) {
        t = peek();
        if (!t) return fail(t.error());
        if ((*t)->kind == tokIONumber || isRedirOp(**t)) {
            auto r = redirect();
            if (!r) return fail(r.error());
            redirs.push_back(std::move(*r));
            continue;
        }
        if ((*t)->kind != tokWord) {
            if (!words.empty() || !assigns.empty() || !redirs.empty()) break;
            return fail(unexpected(**t));
        }
        auto tok = next();
        if (!tok) return fail(tok.error());
        wordRef w = std::move(tok->w);
        auto lit = literal(*w);
        if (words.empty()) {
            if (auto a = assignmentWord(*w)) {
                assigns.push_back({std::move(a->name), std::move(a->value)});
                continue;
            }
            if (lit && isName(*lit) && assigns.empty() && redirs.empty()) {
                auto p = peek();
                if (!p) return fail(p.error());
                if (isOp(**p, "(")) return funcDef(std::string(*lit), tok->start, pendingBefore);
            }
        }
        if (aliases && (words.empty() || aliasBlank) && lit) {
            if (auto value = aliases(std::string(*lit))) {
                auto aw = aliasWords(*value, lex->depth);
                if (!aw) return fail(aw.error());
                words.insert(words.end(), aw->begin(), aw->end());
                aliasBlank = !value->empty() && isBlank(value->back());
                continue;
            }
            aliasBlank = false;
        }
        words.push_back(std::move(w));
    }
    return std::make_shared<const simpleCmd>(std::move(assigns), std::move(words),
                                             std::move(redirs), line);
}

Result<commandRef> parser::funcDef(std::string name, std::int64_t start, size_t pendingBefore) {
    if (auto n = next(); !n) return fail(n.error());
    if (auto e = expect(")"); !e) return fail(e.error());
    if (auto s = linebreak(); !s) return fail(s.error());
    auto t = peek();
    if (!t) return fail(t.error());
    if (!opensCompound(**t)) return fail(unexpected(**t));
    auto body = compoundCommand();
    if (!body) return fail(body.error());
    std::string src = lex->pending.size() > pendingBefore ? std::string() : textFrom(start);
    return std::make_shared<const ombrel::funcDef>(std::move(name), std::move(*body),
                                                   std::move(src));
}

Result<redirRef> parser::redirect() {
    auto t = next();
    if (!t) return fail(t.error());
    auto r = std::make_shared<redir>();
    if (t->kind == tokIONumber) {
        std::int64_t v = 0;
        for (char c : t->text) {
            v = v * 10 + (c - '0');
            if (v > 0x100000) break;
        }
        r->fd = v;
        t = next();
        if (!t) return fail(t.error());
    }
    if (!isRedirOp(*t)) return fail(unexpected(*t));
    r->op = std::string(t->text);
    t = next();
    if (!t) return fail(t.error());
    if (t->kind != tokWord) return fail(unexpected(*t));
    if (r->op == "<<" || r->op == "<<-") {
        auto d = heredocDelim(*t->w);
        r->quoted = d.quoted;
        lex->pending.push_back({r, std::move(d.delim), r->op == "<<-", d.quoted});
    } else {
        r->target = std::move(t->w);
    }
    return redirRef(std::move(r));
}

} // namespace ombrel
