#include "ombrel/lexer.hpp"

#include <array>

#include "libfendral/utf8.hpp"
#include "ombrel/parser.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

// ---- Syntax errors ----

std::string SyntaxError::Error() const {
    return std::to_string(Line) + (plain ? ": " : ": Syntax error: ") + Msg;
}

fendral::Error SyntaxError::err() const {
    fendral::Error e(Errc::syntax, Error());
    e.status = int(Line);
    e.flag = plain;
    return e;
}

std::optional<SyntaxError> SyntaxError::from(const fendral::Error& e) {
    for (const fendral::Error* p = &e; p; p = p->cause()) {
        if (p->kind() != Errc::syntax) continue;
        SyntaxError s{p->status, p->message(), p->flag};
        std::string prefix = std::to_string(s.Line) + (s.plain ? ": " : ": Syntax error: ");
        if (s.Msg.starts_with(prefix)) s.Msg.erase(0, prefix.size());
        return s;
    }
    return std::nullopt;
}

fendral::Error syntaxError(std::int64_t line, std::string msg, bool plain) {
    return SyntaxError{line, std::move(msg), plain}.err();
}

const fendral::Error& errIncomplete() {
    static const fendral::Error e(Errc::incomplete, "incomplete command");
    return e;
}

// ---- Character classes ----

bool isBlank(int c) {
    return c == ' ' || c == '\t';
}
bool isOpStart(int c) {
    switch (c) {
    case '&':
    case '|':
    case ';':
    case '<':
    case '>':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

namespace {

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
bool isNameStart(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(int c) {
    return isNameStart(c) || isDigit(c);
}
bool isSpecialParam(int c) {
    switch (c) {
    case '@':
    case '*':
    case '#':
    case '?':
    case '-':
    case '$':
    case '!':
    case '0':
        return true;
    default:
        return false;
    }
}
int hexVal(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character that ends no word and starts no quoting or expansion in a command word.
bool isPlainChar(char32_t c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '&':
    case '|':
    case ';':
    case '<':
    case '>':
    case '(':
    case ')':
    case '\\':
    case '\'':
    case '"':
    case '$':
    case '`':
        return false;
    default:
        return true;
    }
}

constexpr std::array<std::u32string_view, 12> paramOps = {
    U":-", U":=", U":?", U":+", U"-", U"=", U"?", U"+", U"%%", U"%", U"##", U"#",
};

// Literal text gathered for a word: consecutive characters of one quotedness make one part.
struct gather {
    std::string buf;
    bool quoted = false;
    std::vector<partRef> parts;

    void add(char32_t c, bool q) {
        if (q != quoted && !buf.empty()) close();
        quoted = q;
        fendral::appendUtf8(buf, c);
    }
    // Adds the source code points from..to, which hold no newline.
    void addRun(const lexer& l, std::int64_t from, std::int64_t to, bool q) {
        if (q != quoted && !buf.empty()) close();
        quoted = q;
        if (!l.ascii.empty()) {
            buf.append(l.ascii, size_t(from), size_t(to - from));
        } else {
            for (std::int64_t i = from; i < to; ++i) fendral::appendUtf8(buf, l.src[i]);
        }
    }
    void close() {
        if (buf.empty()) return;
        if (parts.empty()) parts.reserve(2);
        parts.push_back(std::make_shared<const litPart>(std::move(buf), quoted));
        buf.clear();
    }
    void part(partRef p) {
        close();
        if (parts.empty()) parts.reserve(2);
        parts.push_back(std::move(p));
    }
};

// Keeps the nesting count of a lexer for the time of one recursive step.
struct nest {
    int& depth;
    explicit nest(int& d) : depth(d) { ++depth; }
    ~nest() { --depth; }
    bool tooDeep() const { return depth > maxNesting; }
};

// A text in double quotes with backslash escapes, for messages.
std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string tokDisplay(const token& t) {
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

// ---- Construction and small operations ----

lexer newLexer(std::string_view text) {
    lexer l;
    l.src = fendral::decodeUtf8(text);
    // Only ASCII decodes to as many code points as bytes with none of them U+FFFD.
    if (l.src.size() == text.size() && l.src.find(U'\uFFFD') == std::u32string::npos)
        l.ascii = std::string(text);
    return l;
}

lexer newLexer(std::u32string text) {
    lexer l;
    l.src = std::move(text);
    bool ascii = true;
    for (char32_t c : l.src) ascii = ascii && c < 0x80;
    if (ascii) l.ascii = fendral::encodeUtf8(l.src);
    return l;
}

int lexer::next() {
    if (pos >= std::int64_t(src.size())) return -1;
    char32_t c = src[pos++];
    if (c == '\n') ++line;
    return int(c);
}

std::string lexer::textOf(std::int64_t from, std::int64_t to) const {
    if (!ascii.empty()) return ascii.substr(size_t(from), size_t(to - from));
    return fendral::encodeUtf8(std::u32string_view(src).substr(from, to - from));
}

std::string lexer::incompleteMsg() const {
    if (!why.empty()) return why;
    std::string m = "end of file unexpected";
    if (!expecting.empty()) m += " (expecting \"" + expecting + "\")";
    return m;
}

fendral::Error lexer::incompleteErr() {
    incomplete = true;
    return errIncomplete();
}

fendral::Error lexer::errorf(std::string msg) const {
    return syntaxError(line, std::move(msg));
}
fendral::Error lexer::badSubst() const {
    return syntaxError(line, "Bad substitution", true);
}

fendral::Error lexer::unterminated() {
    why = "Unterminated quoted string";
    return incompleteErr();
}

void lexer::continuation() {
    while (peek() == '\\' && peekAt(1) == '\n') {
        next();
        next();
    }
}

// ---- Tokens ----

Result<token> lexer::token() {
    std::int64_t start = pos;
    auto t = token1(start);
    if (!t) return t;
    t->start = start;
    t->end = pos;
    return t;
}

Result<token> lexer::token1(std::int64_t& start) {
    for (;;) {
        continuation();
        start = pos;
        ombrel::token t;
        t.line = line;
        int c = peek();
        if (isBlank(c)) {
            next();
            continue;
        }
        if (c == '#') {
            while (peek() >= 0 && peek() != '\n') ++pos;
            continue;
        }
        if (c < 0) {
            t.kind = tokEOF;
            return t;
        }
        if (c == '\n') {
            next();
            if (auto s = readHeredocs(); !s) return fendral::fail(s.error());
            t.kind = tokNewline;
            return t;
        }
        if (isOpStart(c)) {
            // The longest entry of the operator table that matches.
            int d = peekAt(1), e = peekAt(2);
            std::int64_t n = 1;
            switch (c) {
            case '<':
                if (d == '<')
                    n = e == '-' ? 3 : 2;
                else if (d == '&' || d == '>')
                    n = 2;
                break;
            case '>':
                if (d == '>' || d == '&' || d == '|') n = 2;
                break;
            case '&':
                if (d == '&') n = 2;
                break;
            case '|':
                if (d == '|') n = 2;
                break;
            case ';':
                if (d == ';' || d == '&') n = 2;
                break;
            }
            static constexpr std::string_view ops[] = {
                "<<-", "&&", "||", ";;", ";&", "<<", ">>", "<&", ">&",
                "<>",  ">|", "&",  "|",  ";",  "<",  ">",  "(",  ")",
            };
            for (auto op : ops) {
                if (std::int64_t(op.size()) == n && op[0] == c && (n < 2 || op[1] == d) &&
                    (n < 3 || op[2] == e)) {
                    t.text = op;
                    break;
                }
            }
            t.kind = tokOp;
            pos += n;
            return t;
        }
        auto w = word(modeNormal, false);
        if (!w) return fendral::fail(w.error());
        const std::string& raw = (*w)->raw;
        bool digits = !raw.empty();
        for (char ch : raw) digits = digits && isDigit(ch);
        if (digits && (peek() == '<' || peek() == '>')) {
            t.kind = tokIONumber;
            t.w = std::move(*w);
            t.text = t.w->raw;
            return t;
        }
        t.kind = tokWord;
        t.w = std::move(*w);
        return t;
    }
}

// ---- Words ----

Result<wordRef> lexer::word(wordMode mode, bool quoted) {
    nest guard(depth);
    if (guard.tooDeep()) return fendral::fail(errorf(std::string(tooDeepMsg)));
    const std::int64_t first = pos;
    const bool q = quoted || mode == modeHeredoc;
    gather g;
    int parens = 0;
    for (;;) {
        int c = peek();
        if (c < 0) {
            if (mode == modeParamArg || mode == modeArith) return fendral::fail(incompleteErr());
            break;
        }
        if (mode == modeNormal && (isBlank(c) || c == '\n' || isOpStart(c))) break;
        if (mode == modeParamArg && c == '}') break;
        if (mode == modeArith) {
            if (c == '(') {
                ++parens;
            } else if (c == ')') {
                if (parens == 0) break;
                --parens;
            }
        }
        if (c == '\\') {
            next();
            int d = peek();
            if (d == '\n') {
                next();
            } else if (d < 0) {
                g.add('\\', q);
            } else if (mode == modeHeredoc || quoted || mode == modeArith) {
                if (d == '$' || d == '`' || d == '\\' || (d == '"' && mode != modeHeredoc) ||
                    (d == '}' && mode == modeParamArg)) {
                    next();
                    g.add(char32_t(d), true);
                } else {
                    g.add('\\', true);
                }
            } else {
                next();
                g.add(char32_t(d), true);
            }
            continue;
        }
        if (c == '\'' && !quoted && mode != modeHeredoc) {
            next();
            std::int64_t from = pos;
            while (peek() >= 0 && peek() != '\'') next();
            if (peek() < 0) return fendral::fail(unterminated());
            std::int64_t to = pos;
            next();
            if (to == from) {
                g.part(std::make_shared<const dqPart>(std::vector<partRef>{}));
            } else {
                for (std::int64_t i = from; i < to; ++i) g.add(src[i], true);
            }
            continue;
        }
        if (c == '"' && mode != modeHeredoc && (!quoted || mode == modeParamArg)) {
            next();
            auto p = dquoted();
            if (!p) return fendral::fail(p.error());
            g.part(std::move(*p));
            continue;
        }
        if (c == '$') {
            auto p = dollar(q, mode);
            if (!p) return fendral::fail(p.error());
            if (*p) {
                g.part(std::move(*p));
            } else {
                g.add('$', q);
            }
            continue;
        }
        if (c == '`') {
            auto p = backquote(q);
            if (!p) return fendral::fail(p.error());
            g.part(std::move(*p));
            continue;
        }
        // A run of characters that no rule above treats specially goes in at once.
        std::int64_t from = pos;
        ++pos;
        if (c == '\n') ++line;
        if (mode == modeNormal && c != '\n') {
            while (pos < std::int64_t(src.size()) && isPlainChar(src[pos])) ++pos;
        }
        g.addRun(*this, from, pos, q);
    }
    g.close();
    auto w = std::make_shared<ombrel::word>();
    w->raw = textOf(first, pos);
    w->parts = std::move(g.parts);
    return w;
}

Result<partRef> lexer::dquoted() {
    gather g;
    for (;;) {
        int c = peek();
        if (c < 0) return fendral::fail(unterminated());
        if (c == '"') {
            next();
            g.close();
            return std::make_shared<const dqPart>(std::move(g.parts));
        }
        if (c == '\\') {
            next();
            int d = peek();
            if (d == '\n') {
                next();
            } else if (d == '$' || d == '`' || d == '"' || d == '\\') {
                next();
                g.add(char32_t(d), true);
            } else {
                g.add('\\', true);
            }
            continue;
        }
        if (c == '$') {
            auto p = dollar(true, modeNormal);
            if (!p) return p;
            if (*p) {
                g.part(std::move(*p));
            } else {
                g.add('$', true);
            }
            continue;
        }
        if (c == '`') {
            auto p = backquote(true);
            if (!p) return p;
            g.part(std::move(*p));
            continue;
        }
        next();
        g.add(char32_t(c), true);
    }
}

Result<partRef> lexer::dollar(bool quoted, wordMode mode) {
    int a = peekAt(1), b = peekAt(2);
    if (a == '{') {
        pos += 2;
        return braced(quoted);
    }
    if (a == '(' && b == '(') {
        pos += 3;
        auto w = word(modeArith, true);
        if (!w) return fendral::fail(w.error());
        if (peek() != ')' || peekAt(1) != ')') return fendral::fail(errorf("missing '))'"));
        pos += 2;
        return std::make_shared<const arithPart>(std::move(*w), quoted);
    }
    if (a == '(') {
        pos += 2;
        return cmdSubst(quoted);
    }
    if (a == '\'' && !quoted && mode != modeHeredoc) {
        pos += 2;
        auto s = dollarSingle();
        if (!s) return fendral::fail(s.error());
        return std::make_shared<const litPart>(std::move(*s), true);
    }
    if (isNameStart(a)) {
        ++pos;
        std::int64_t from = pos;
        while (isNameChar(peek())) ++pos;
        return std::make_shared<const paramPart>(textOf(from, pos), "", nullptr, false, quoted);
    }
    if (isDigit(a) || isSpecialParam(a)) {
        pos += 2;
        return std::make_shared<const paramPart>(std::string(1, char(a)), "", nullptr, false,
                                                 quoted);
    }
    ++pos;
    return partRef();
}

std::string lexer::paramName() {
    std::int64_t from = pos;
    int c = peek();
    if (isDigit(c)) {
        while (isDigit(peek())) ++pos;
    } else if (isNameStart(c)) {
        while (isNameChar(peek())) ++pos;
    } else if (isSpecialParam(c)) {
        ++pos;
    }
    return textOf(from, pos);
}

Result<partRef> lexer::braced(bool quoted) {
    if (peek() == '#' && peekAt(1) != '}' &&
        (isNameStart(peekAt(1)) || isDigit(peekAt(1)) || isSpecialParam(peekAt(1)))) {
        std::int64_t back = pos;
        ++pos;
        std::string name = paramName();
        if (!name.empty() && peek() == '}') {
            ++pos;
            return std::make_shared<const paramPart>(std::move(name), "", nullptr, true, quoted);
        }
        pos = back;
    }
    std::string name = paramName();
    if (name.empty()) return fendral::fail(badSubst());
    if (peek() == '}') {
        ++pos;
        return std::make_shared<const paramPart>(std::move(name), "", nullptr, false, quoted);
    }
    for (auto op : paramOps) {
        if (!hasPrefix(op)) continue;
        pos += std::int64_t(op.size());
        bool trim = op.find(U'%') != op.npos || op.find(U'#') != op.npos;
        auto arg = word(modeParamArg, quoted && !trim);
        if (!arg) return fendral::fail(arg.error());
        ++pos; // the closing brace, the only thing that ends the argument
        return std::make_shared<const paramPart>(std::move(name), fendral::encodeUtf8(op),
                                                 std::move(*arg), false, quoted);
    }
    if (peek() < 0) {
        why = "Missing '}'";
        return fendral::fail(incompleteErr());
    }
    return fendral::fail(badSubst());
}

Result<partRef> lexer::cmdSubst(bool quoted) {
    parser p{this, std::nullopt, 0, {}};
    auto l = p.compoundList(")");
    if (!l) return fendral::fail(l.error());
    auto t = p.next();
    if (!t) return fendral::fail(t.error());
    if (t->kind == tokOp && t->text == ")") return std::make_shared<const cmdPart>(*l, quoted);
    if (t->kind == tokEOF) return fendral::fail(incompleteErr());
    return fendral::fail(errorf("expecting ')'"));
}

Result<partRef> lexer::backquote(bool quoted) {
    next();
    std::int64_t startLine = line;
    std::u32string text;
    for (;;) {
        int c = peek();
        if (c < 0) return fendral::fail(unterminated());
        next();
        if (c == '`') break;
        if (c == '\\') {
            int d = peek();
            if (d == '$' || d == '`' || d == '\\' || (d == '"' && quoted)) {
                next();
                text.push_back(char32_t(d));
                continue;
            }
        }
        text.push_back(char32_t(c));
    }
    lexer inner = newLexer(std::move(text));
    inner.line = startLine;
    inner.depth = depth;
    parser p{&inner, std::nullopt, 0, {}};
    auto l = p.compoundList("");
    if (!l) return fendral::fail(l.error());
    auto t = p.next();
    if (!t) return fendral::fail(t.error());
    if (t->kind != tokEOF)
        return fendral::fail(errorf("unexpected " + quoteText(tokDisplay(*t)) + " in `...`"));
    return std::make_shared<const cmdPart>(*l, quoted);
}

Result<std::string> lexer::dollarSingle() {
    std::string out;
    for (;;) {
        int c = peek();
        if (c < 0) return fendral::fail(unterminated());
        next();
        if (c == '\'') return out;
        if (c != '\\') {
            fendral::appendUtf8(out, char32_t(c));
            continue;
        }
        int e = peek();
        if (e < 0) return fendral::fail(incompleteErr());
        next();
        switch (e) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            int v = e - '0';
            for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
                v = v * 8 + (next() - '0');
            out.push_back(char(v & 0xFF));
            break;
        }
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'e':
        case 'E':
            out.push_back('\033');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case 'c': {
            int x = peek();
            if (x < 0) break; // the loop then reports the missing quote
            next();
            if (x == '\\' && peek() == '\\') next();
            out.push_back(char(x & 0x1F));
            break;
        }
        case 'x': {
            int v = 0, n = 0;
            for (; n < 2 && hexVal(peek()) >= 0; ++n) v = v * 16 + hexVal(next());
            if (n > 0) out.push_back(char(v));
            break;
        }
        case '\\':
        case '\'':
        case '"':
            out.push_back(char(e));
            break;
        default:
            out.push_back('\\');
            fendral::appendUtf8(out, char32_t(e));
        }
    }
}

// ---- Here-documents ----

Status lexer::readHeredocs() {
    std::vector<heredoc> docs = std::move(pending);
    pending.clear();
    for (auto& h : docs) {
        const std::u32string delim = fendral::decodeUtf8(h.delim);
        std::u32string body;
        const std::int64_t n = std::int64_t(src.size());
        for (;;) {
            if (pos >= n) {
                incomplete = true;
                break;
            }
            std::int64_t from = pos, to = pos;
            while (to < n && src[to] != '\n') ++to;
            bool nl = to < n;
            pos = nl ? to + 1 : to;
            if (nl) ++line;
            if (h.strip)
                while (from < to && src[from] == '\t') ++from;
            std::u32string_view l(src.data() + from, to - from);
            if (l == delim) break;
            body.append(l);
            if (nl) body.push_back('\n');
        }
        std::string text = fendral::encodeUtf8(body);
        if (h.quoted) {
            auto w = std::make_shared<ombrel::word>();
            w->parts.push_back(std::make_shared<const litPart>(text, true));
            w->raw = std::move(text);
            h.r->target = std::move(w);
        } else {
            lexer sub = newLexer(std::move(body));
            sub.depth = depth;
            auto w = sub.word(modeHeredoc, false);
            if (!w) return fendral::fail(w.error());
            h.r->target = std::move(*w);
        }
    }
    return {};
}

} // namespace ombrel
