/*
 * Writes syntax trees as compact one-line text, so that tests can compare whole trees as strings.
 * Each dump function starts an empty string and hands it to the put overloads, which append to it
 * and call one another down the tree: lists reach commands, commands reach words, and words reach
 * lists again through command substitutions. Brackets mark a list and braces a word, which keeps
 * the nesting visible. Raw and source texts and line numbers are left out, so trees that differ
 * only in those give the same dump.
 */
#include "ombrel/syntax_dump_testutil.hpp"

namespace ombrel {

namespace {

// Appends s between two q characters, with a backslash before each q or backslash inside it. Other
// control bytes become hex, so byte 0x1B gives \x1b, while bytes from 0x80 up pass unchanged.
void text(std::string& out, std::string_view s, char q) {
    out += q;
    // Unsigned, because a negative char would pass the test for control bytes and index outside
    // hex.
    for (unsigned char c : s) {
        if (c == '\\' || c == static_cast<unsigned char>(q)) {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += q;
}

// Declared ahead because the records nest in a circle.
void put(std::string& out, const list& l);
void put(std::string& out, const word& w);
void put(std::string& out, const command& c);

// A null word gives nil, which keeps it apart from a word without parts, written {}.
void put(std::string& out, const wordRef& w) {
    if (w) {
        put(out, *w);
    } else {
        out += "nil";
    }
}

void put(std::string& out, const partList& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        const wordPart& p = *parts[i];
        switch (p.kind) {
        case partKind::lit:
            // Single quotes mark quoted text and double quotes unquoted text, so the word a'b'
            // gives {"a" 'b'}.
            text(out, p.as<litPart>()->text, p.quoted ? '\'' : '"');
            break;
        case partKind::dq:
            out += "DQ(";
            put(out, p.as<dqPart>()->parts);
            out += ')';
            break;
        case partKind::cmd:
            // A leading q marks an expansion in a quoting context; the parts of a double-quoted
            // string stand inside DQ( ) as well.
            if (p.quoted) out += 'q';
            out += "$(";
            put(out, *p.as<cmdPart>()->prog);
            out += ')';
            break;
        case partKind::arith:
            if (p.quoted) out += 'q';
            out += "$((";
            put(out, p.as<arithPart>()->expr);
            out += "))";
            break;
        case partKind::param: {
            auto* pp = p.as<paramPart>();
            if (p.quoted) out += 'q';
            // $x and ${x} both give $x. With an operator the argument follows as a word: ${x:-y}
            // gives ${x :- {"y"}}.
            if (pp->op.empty() && !pp->length) {
                out += '$';
                out += pp->name;
            } else {
                out += "${";
                if (pp->length) out += '#';
                out += pp->name;
                if (!pp->op.empty()) {
                    out += ' ';
                    out += pp->op;
                    out += ' ';
                    put(out, pp->arg);
                }
                out += '}';
            }
            break;
        }
        }
    }
}

void put(std::string& out, const word& w) {
    out += '{';
    put(out, w.parts);
    out += '}';
}

// Each redirection begins with a space, which callers count on. The descriptor shows only when it
// was written, so >f and 1>f differ; a q after the operator marks a quoted here-document
// delimiter. relex and plain are not shown.
void put(std::string& out, const treeVec<redirRef>& rs) {
    for (auto& r : rs) {
        out += ' ';
        if (r->fd >= 0) out += std::to_string(r->fd);
        out += r->op;
        if (r->quoted) out += 'q';
        put(out, r->target);
    }
}

void put(std::string& out, const listRef& l) {
    if (l) {
        put(out, *l);
    } else {
        out += "nil";
    }
}

void put(std::string& out, const compound& c) {
    const compoundBody& b = *c.body;
    switch (b.kind) {
    case bodyKind::braceGroup:
        out += "brace";
        put(out, b.as<braceGroup>()->body);
        break;
    case bodyKind::subshell:
        out += "sub";
        put(out, b.as<subshell>()->body);
        break;
    case bodyKind::ifClause: {
        auto* i = b.as<ifClause>();
        out += "if(";
        put(out, i->cond);
        out += ' ';
        put(out, i->then);
        for (auto& e : i->elifs) {
            out += " elif ";
            put(out, e.cond);
            out += ' ';
            put(out, e.then);
        }
        // Tested here because put would write nil for a missing else part.
        if (i->els) {
            out += " else ";
            put(out, i->els);
        }
        out += ')';
        break;
    }
    case bodyKind::forClause: {
        auto* f = b.as<forClause>();
        out += "for(";
        out += f->name;
        // Tells a loop over an empty word list, for(x in [...]), from one over the positional
        // parameters, for(x [...]).
        if (f->inGiven) out += " in";
        for (auto& w : f->words) {
            out += ' ';
            put(out, w);
        }
        out += ' ';
        put(out, f->body);
        out += ')';
        break;
    }
    case bodyKind::loopClause: {
        auto* l = b.as<loopClause>();
        out += l->until ? "until(" : "while(";
        put(out, l->cond);
        out += ' ';
        put(out, l->body);
        out += ')';
        break;
    }
    case bodyKind::caseClause: {
        auto* k = b.as<caseClause>();
        out += "case(";
        put(out, k->word);
        for (auto& item : k->items) {
            out += ' ';
            for (size_t i = 0; i < item.patterns.size(); ++i) {
                if (i) out += '|';
                put(out, item.patterns[i]);
            }
            // Closes the patterns as in shell source; nothing opens this parenthesis, so the dump
            // is not balanced.
            out += ") ";
            put(out, item.body);
            out += item.fall ? " ;&" : " ;;";
        }
        out += ')';
        break;
    }
    }
    put(out, c.redirs);
}

void put(std::string& out, const command& c) {
    switch (c.kind) {
    case cmdKind::simple: {
        auto* s = c.as<simpleCmd>();
        out += "cmd(";
        bool first = true;
        // Writes a space before every element but the first, across assignments and words alike.
        auto sep = [&] {
            if (!first) out += ' ';
            first = false;
        };
        for (auto& a : s->assigns) {
            sep();
            out += a.name;
            out += '=';
            put(out, a.value);
        }
        for (auto& w : s->words) {
            sep();
            put(out, w);
        }
        // Built apart because its text starts with a space, which must go when no assignment or
        // word comes before it: >f alone gives cmd(>{"f"}). The check for empty text matters,
        // since substr(1) throws on an empty string.
        std::string rs;
        put(rs, s->redirs);
        out += first && !rs.empty() ? rs.substr(1) : rs;
        out += ')';
        break;
    }
    case cmdKind::compound:
        // The cast picks the overload for compound; passing c itself would call this function
        // again without end.
        put(out, *c.as<compound>());
        break;
    case cmdKind::funcDef: {
        auto* f = c.as<funcDef>();
        out += "func ";
        out += f->name;
        out += ' ';
        put(out, *f->body);
        break;
    }
    }
}

// Items are separated by semicolons, and an async item ends in &. For example, ! a | b && c &
// gives [! cmd({"a"}) | cmd({"b"}) && cmd({"c"}) &].
void put(std::string& out, const list& l) {
    out += '[';
    for (size_t i = 0; i < l.items.size(); ++i) {
        if (i) out += "; ";
        const andOr& ao = *l.items[i].andOr;
        auto pipe = [&](const pipeline& p) {
            if (p.bang) out += "! ";
            for (size_t k = 0; k < p.cmds.size(); ++k) {
                if (k) out += " | ";
                put(out, *p.cmds[k]);
            }
        };
        pipe(*ao.first);
        for (auto& r : ao.rest) {
            out += r.and_ ? " && " : " || ";
            pipe(*r.pipe);
        }
        if (l.items[i].async) out += " &";
    }
    out += ']';
}

} // namespace

std::string dump(const list& l) {
    std::string out;
    put(out, l);
    return out;
}

std::string dump(const word& w) {
    std::string out;
    put(out, w);
    return out;
}

std::string dump(const command& c) {
    std::string out;
    put(out, c);
    return out;
}

} // namespace ombrel
