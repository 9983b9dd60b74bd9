/*
 * Turns shell source into tokens, words and word parts. scan reads one token and calls scanWord
 * for words; scanWord passes $ and backquotes on to dollar and backquote, which call scanWord or a
 * parser again, so words and commands can nest, with depth as the limit. A failing step stores its
 * error through stop and returns nothing, and the callers pass that up until takeErr collects it.
 * Positions count bytes in ASCII text and code points in other text. Here-document bodies are read
 * when the newline after their operators is scanned.
 */
#include "ombrel/lexer.hpp"

#include <array>
#include <cstring>

#include "libfendral/quote.hpp"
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
    return ctlError(plain ? ctl::plainSyntax : ctl::syntax, Error(), int(Line));
}

std::optional<SyntaxError> SyntaxError::from(const fendral::Error& e) {
    for (const fendral::Error* p = &e; p; p = p->cause()) {
        if (ctlOf(*p) != ctl::syntax && ctlOf(*p) != ctl::plainSyntax) continue;
        SyntaxError s{p->status, p->message(), ctlOf(*p) == ctl::plainSyntax};
        std::string prefix = std::to_string(s.Line) + (s.plain ? ": " : ": Syntax error: ");
        // The message still holds the prefix that Error wrote; left in, it would appear twice when
        // the result is printed with Error again.
        if (s.Msg.starts_with(prefix)) s.Msg.erase(0, prefix.size());
        return s;
    }
    return std::nullopt;
}

fendral::Error syntaxError(std::int64_t line, std::string msg, bool plain) {
    return SyntaxError{line, std::move(msg), plain}.err();
}

const fendral::Error& errIncomplete() {
    static const fendral::Error e = ctlError(ctl::incomplete, "incomplete command");
    return e;
}

// ---- Character classes ----

bool isBlank(int c) {
    return c == ' ' || c == '\t';
}
// scan takes an operator character that its switch does not name as ')', so a character added here
// needs a case there as well.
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

// Indexed by tokCode, so the order must be that of the enum. The operators stand before "!" and
// the reserved words from there on, which lets reservedCode search the tail alone.
constexpr std::array<std::string_view, cCodes> codeTexts = {
    "",     "&",    "&&",   "|",    "||", ";",   ";;",  ";&", "(",    ")",     "<",     ">",
    "<&",   ">&",   "<<",   ">>",   "<>", ">|",  "<<-", "!",  "{",    "}",     "case",  "do",
    "done", "elif", "else", "esac", "fi", "for", "if",  "in", "then", "until", "while",
};

// The code from `first` on whose text is s, or cNone.
tokCode findCode(std::string_view s, int first) {
    for (int c = first; c < cCodes; ++c)
        if (codeTexts[size_t(c)] == s) return tokCode(c);
    return cNone;
}

// The reserved word that a plain literal spells, or cNone.
tokCode reservedCode(std::string_view s) {
    if (s.empty() || s.size() > 5) return cNone;
    return findCode(s, kBang);
}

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
constexpr bool isPlainChar(char32_t c) {
    // # is missing here because it starts a comment only where scan looks for a new token: in a#b
    // it is an ordinary character of the word.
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

// isPlainChar for bytes, and the bytes that end a command word.
constexpr auto plainByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = isPlainChar(char32_t(c));
    return t;
}();
constexpr auto endsWordByte = [] {
    std::array<bool, 256> t{};
    for (int c : {' ', '\t', '\n', '&', '|', ';', '<', '>', '(', ')'}) t[size_t(c)] = true;
    return t;
}();

// A character that can continue a run of literal text in a here-document, ${...} argument or
// arithmetic text (stricter than any of those modes needs).
bool isPlainInside(char32_t c) {
    // } stops a run for ${...} arguments, and the parentheses for the count in arithmetic. Where a
    // mode gives such a character no meaning, it simply starts the next run, so the extra stop
    // changes no result.
    switch (c) {
    case '\n':
    case '\\':
    case '\'':
    case '"':
    case '$':
    case '`':
    case '}':
    case '(':
    case ')':
        return false;
    default:
        return true;
    }
}

// The first entry that matches wins, so %% and ## must stand before % and #. paramOpTexts holds
// the same operators at the same indexes.
constexpr std::array<std::u32string_view, 12> paramOps = {
    U":-", U":=", U":?", U":+", U"-", U"=", U"?", U"+", U"%%", U"%", U"##", U"#",
};
constexpr std::array<std::string_view, 12> paramOpTexts = {
    ":-", ":=", ":?", ":+", "-", "=", "?", "+", "%%", "%", "##", "#",
};

// Literal text gathered for a word: consecutive characters of one quotedness make one part.
// While the text is one run of an ASCII source it is only marked there (from..to), and the part
// views the source; otherwise it is built in buf and copied into the arena.
struct gather {
    lexer& l;
    std::string buf;
    std::int64_t from = 0, to = 0; // the run, when buf is empty and to > from
    bool quoted = false;
    partList parts;

    explicit gather(lexer& l) : l(l), parts(l.arena.lists<partRef>()) {}
    bool empty() const { return buf.empty() && to == from; }
    // Moves a marked run into buf.
    void spill() {
        if (to > from) {
            buf.append(l.ascii.substr(size_t(from), size_t(to - from)));
            from = to = 0;
        }
    }
    void add(char32_t c, bool q) {
        if (q != quoted && !empty()) close();
        quoted = q;
        spill();
        if (c < 0x80)
            buf.push_back(char(c));
        else
            fendral::appendUtf8(buf, c);
    }
    // Adds the source code points a..b, which hold no newline.
    void addRun(std::int64_t a, std::int64_t b, bool q) {
        if (q != quoted && !empty()) close();
        quoted = q;
        if (!l.wide) {
            // The mark can grow only if the new run starts exactly where it ends. A line
            // continuation between two runs leaves a gap, and then both are copied into buf.
            if (buf.empty() && (to == from || to == a)) {
                if (to == from) from = a;
                to = b;
                return;
            }
            spill();
            buf.append(l.ascii.substr(size_t(a), size_t(b - a)));
        } else {
            for (std::int64_t i = a; i < b; ++i) fendral::appendUtf8(buf, l.src[i]);
        }
    }
    void close() {
        if (empty()) return;
        std::string_view text;
        if (to > from) {
            text = l.ascii.substr(size_t(from), size_t(to - from));
            from = to = 0;
        } else {
            text = l.arena.get()->text(buf);
            buf.clear();
        }
        if (parts.empty()) parts.reserve(2);
        parts.push_back(l.make<litPart>(viewed{}, text, quoted));
    }
    void part(partRef p) {
        close();
        if (parts.empty()) parts.reserve(2);
        parts.push_back(std::move(p));
    }
};

// Counts one level of nesting of a lexer for the time of one recursive step.
struct nest {
    // Refers to the lexer's own counter, which goes down on each way out, early returns included.
    // Callers ask tooDeep right after counting, which bounds the recursion on deeply nested input.
    int& depth;
    explicit nest(int& d) : depth(d) { ++depth; }
    ~nest() { --depth; }
    bool tooDeep() const { return depth > maxNesting; }
};

} // namespace

std::string tokText(const token& t) {
    switch (t.kind) {
    case tokEOF:
        return "end of file";
    case tokNewline:
        return "newline";
    case tokWord:
        return std::string(t.w->raw);
    default:
        return std::string(t.text);
    }
}

std::string_view codeText(tokCode c) {
    return c < cCodes ? codeTexts[size_t(c)] : std::string_view();
}

tokCode codeOf(std::string_view s) {
    return findCode(s, cAmp);
}

// ---- Construction and small operations ----

lexer newLexer(std::string_view text) {
    return newLexer(std::string(text));
}

namespace {

// ORs eight bytes at a time and looks at the top bits at the end. The last bytes, fewer than
// eight, are ORed into the lowest byte, which the mask covers too. memcpy is used because the text
// need not be aligned.
bool allASCII(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080u) == 0;
}

} // namespace

lexer newLexer(std::string&& text) {
    auto own = std::make_shared<const std::string>(std::move(text));
    std::string_view view = *own;
    return newLexer(view, std::move(own));
}

// An ASCII text is viewed, not copied, and owner goes to the arena to keep it alive; with a null
// owner, as in eachHeredocPiece, the caller must do that. Other text is decoded into src, so it is
// not needed after the call.
lexer newLexer(std::string_view text, std::shared_ptr<const void> owner) {
    lexer l;
    if (allASCII(text)) {
        l.ascii = text;
        l.end_ = std::int64_t(text.size());
        l.arena.source(std::move(owner));
    } else {
        l.src = fendral::decodeUtf8(text);
        l.wide = true;
        l.end_ = std::int64_t(l.src.size());
    }
    return l;
}

lexer newLexer(std::u32string text) {
    lexer l;
    bool ascii = true;
    for (char32_t c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        auto own = std::make_shared<const std::string>(text.begin(), text.end());
        l.ascii = *own;
        l.end_ = std::int64_t(l.ascii.size());
        l.arena.source(std::move(own));
    } else {
        l.src = std::move(text);
        l.wide = true;
        l.end_ = std::int64_t(l.src.size());
    }
    return l;
}

// Counts the line as it passes a newline. Code that moves pos directly must stop before newlines
// or count them itself, or the lines in errors would be off.
int lexer::next() {
    if (pos >= size()) return -1;
    char32_t c = at(pos++);
    if (c == '\n') ++line;
    return int(c);
}

std::string lexer::textOf(std::int64_t from, std::int64_t to) const {
    if (!wide) return std::string(ascii.substr(size_t(from), size_t(to - from)));
    return fendral::encodeUtf8(std::u32string_view(src).substr(from, to - from));
}

std::string_view lexer::viewOf(std::int64_t from, std::int64_t to) {
    if (!wide) return ascii.substr(size_t(from), size_t(to - from));
    return arena.get()->text(textOf(from, to));
}

std::string lexer::incompleteMsg() const {
    if (!why.empty()) return why;
    std::string m = "end of file unexpected";
    if (!expecting.empty()) {
        m += " (expecting \"";
        m += expecting;
        m += "\")";
    }
    return m;
}

// The flag is set beside the error so that a caller can tell a text that needs more input from a
// wrong one; eachHeredocPiece tries a longer piece because of it.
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

fendral::Error lexer::takeErr() {
    fendral::Error e = err ? std::move(*err) : fendral::Error(Errc::other, "parse failed");
    err.reset();
    return e;
}

Result<token> lexer::token() {
    ombrel::token t;
    if (!scan(t)) return fendral::fail(takeErr());
    return t;
}

Result<wordRef> lexer::word(wordMode mode, bool quoted) {
    wordRef w = scanWord(mode, quoted);
    if (bad()) return fendral::fail(takeErr());
    return arena.share(w);
}

// Fills t in place; false means that the error is stored in the lexer. w, text and code are reset
// first, so a token object used again keeps nothing of the last one.
bool lexer::scan(ombrel::token& t) {
    t.w.reset();
    t.text = {};
    t.code = cNone;
    for (;;) {
        if (peek() == '\\') continuation();
        const std::int64_t start = pos;
        t.start = start;
        t.line = line;
        int c = peek();
        if (isBlank(c)) {
            pos = runEnd(pos + 1, [](char32_t d) { return d == ' ' || d == '\t'; });
            continue;
        }
        // Only a # met here, at the start of a token, begins a comment. Its newline is left for
        // the next turn, which makes a token of it and reads the pending bodies.
        if (c == '#') {
            pos = runEnd(pos + 1, [](char32_t d) { return d != '\n'; });
            continue;
        }
        if (c < 0) {
            t.kind = tokEOF;
            t.end = pos;
            return true;
        }
        if (c == '\n') {
            // The bodies follow directly after this newline and are read before the token is
            // returned. So its end lies behind them, and the next token starts after the last
            // delimiter line.
            next();
            if (!heredocs()) return false;
            t.kind = tokNewline;
            t.end = pos;
            return true;
        }
        if (isOpStart(c)) {
            // The longest entry of the operator table that matches.
            int d = peekAt(1), e = peekAt(2);
            tokCode op;
            switch (c) {
            case '<':
                op = d == '<'   ? (e == '-' ? cDLessDash : cDLess)
                     : d == '&' ? cLessAnd
                     : d == '>' ? cLessGreat
                                : cLess;
                break;
            case '>':
                op = d == '>' ? cDGreat : d == '&' ? cGreatAnd : d == '|' ? cClobber : cGreat;
                break;
            case '&':
                op = d == '&' ? cAndIf : cAmp;
                break;
            case '|':
                op = d == '|' ? cOrIf : cPipe;
                break;
            case ';':
                op = d == ';' ? cDSemi : d == '&' ? cSemiAmp : cSemi;
                break;
            case '(':
                op = cLParen;
                break;
            default:
                op = cRParen;
                break;
            }
            t.code = op;
            t.text = codeTexts[op];
            t.kind = tokOp;
            pos += std::int64_t(t.text.size());
            t.end = pos;
            return true;
        }
        wordRef w = scanWord(modeNormal, false);
        if (!w) return false;
        t.end = pos;
        bool digits = false;
        // Digits count as a descriptor only directly before < or >: 2>f gives the number 2 and
        // then >, while 2 >f starts with an ordinary word. raw is tested, so quoted digits do not
        // qualify.
        if (peek() == '<' || peek() == '>') {
            std::string_view raw = w->raw;
            digits = !raw.empty();
            for (char ch : raw) digits = digits && isDigit(ch);
        }
        t.w = std::move(w);
        if (digits) {
            t.kind = tokIONumber;
            t.text = t.w->raw;
            return true;
        }
        t.kind = tokWord;
        // A reserved word must be one unquoted literal, so i\f, with its two parts, gets no code.
        // The kind stays tokWord either way.
        if (t.w->parts.size() == 1)
            if (auto* l = t.w->parts[0]->as<litPart>(); l && !l->quoted)
                t.code = reservedCode(l->text);
        return true;
    }
}

// ---- Words ----

template <class Gather> bool lexer::expansion(Gather& g, int c, bool quoted, wordMode mode) {
    // c is still unread here. A null part without an error means a $ that starts no expansion,
    // which dollar has already passed; it goes in as text.
    partRef p = c == '$' ? dollar(quoted, mode) : backquote(quoted);
    if (bad()) return false;
    if (p) {
        g.part(std::move(p));
    } else {
        g.add('$', quoted);
    }
    return true;
}

wordRef lexer::scanWord(wordMode mode, bool quoted) {
    if (mode == modeNormal && !quoted && !wide) {
        // Most words are one run of plain bytes: make them without gathering.
        const char* b = ascii.data();
        const std::int64_t n = size();
        std::int64_t e = pos;
        while (e < n && plainByte[static_cast<unsigned char>(b[e])]) ++e;
        // The run must reach the end of the text or a byte that ends words. echo does; a"b" stops
        // at the quote, so pos is left alone and the loop below reads the word from its start.
        if (e > pos && (e == n || endsWordByte[static_cast<unsigned char>(b[e])])) {
            std::string_view text(b + pos, size_t(e - pos));
            pos = e;
            auto w = make<ombrel::word>();
            w->raw = text;
            w->parts = partList(arena.lists<partRef>());
            w->parts.reserve(1);
            w->parts.push_back(make<litPart>(viewed{}, text, false));
            return w;
        }
    }
    const std::int64_t first = pos;
    const bool q = quoted || mode == modeHeredoc;
    gather g(*this);
    int parens = 0;
    for (;;) {
        int c = peek();
        // The end of the text just ends an ordinary word or a here-document body, but it leaves a
        // ${...} argument or arithmetic without its closing characters.
        if (c < 0) {
            if (mode == modeParamArg || mode == modeArith) return stop(incompleteErr());
            break;
        }
        if (mode == modeNormal && (isBlank(c) || c == '\n' || isOpStart(c))) break;
        if (mode == modeParamArg && c == '}') break;
        // Only an unmatched ) ends the expression. In $((a*(b+c))) the inner pair takes parens to
        // 1 and back to 0, the next ) stops the loop, and dollar checks for the two that close it.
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
                // A backslash escapes only these characters here: \" stays whole in a
                // here-document, and \} is an escape in a ${...} argument alone. Before others the
                // backslash is kept and the next character gets a turn of its own.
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
            if (peek() < 0) return stop(unterminated());
            std::int64_t to = pos;
            next();
            // The empty dqPart shows that quotes were there; without it '' would give a word with
            // no parts at all.
            if (to == from) {
                g.part(make<dqPart>(partList()));
            } else {
                for (std::int64_t i = from; i < to; ++i) g.add(at(i), true);
            }
            continue;
        }
        // Inside a quoted ${...} argument a double quote opens a nested stretch, as in "${x:-"a
        // b"}"; in quoted arithmetic it is plain text.
        if (c == '"' && mode != modeHeredoc && (!quoted || mode == modeParamArg)) {
            next();
            partRef p = dquoted();
            if (!p) return stopped{};
            g.part(std::move(p));
            continue;
        }
        if (c == '$' || c == '`') {
            if (!expansion(g, c, q, mode)) return stopped{};
            continue;
        }
        // A run of characters that no rule above treats specially goes in at once.
        std::int64_t from = pos;
        // The first character is taken without a test, so the loop moves on even at one that
        // isPlainInside refuses, such as ( in arithmetic. The runs stop before a newline, so one
        // can only stand first, where it is counted.
        ++pos;
        if (c == '\n') ++line;
        if (mode == modeNormal) {
            if (c != '\n') pos = runEnd(pos, isPlainChar);
        } else {
            pos = runEnd(pos, isPlainInside);
        }
        g.addRun(from, pos, q);
    }
    g.close();
    auto w = make<ombrel::word>();
    w->raw = viewOf(first, pos);
    w->parts = std::move(g.parts);
    return w;
}

// Text in double quotes has a loop of its own beside the word's: only $ ` " \ and a newline
// are special in it, so the word loop's other rules and its stop set do not apply.
partRef lexer::dquoted() {
    gather g(*this);
    for (;;) {
        int c = peek();
        if (c < 0) return stop(unterminated());
        if (c == '"') {
            next();
            g.close();
            return make<dqPart>(std::move(g.parts));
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
        if (c == '$' || c == '`') {
            if (!expansion(g, c, true, modeNormal)) return stopped{};
            continue;
        }
        // Up to the next character that needs a look.
        std::int64_t from = pos;
        ++pos;
        if (c == '\n') ++line;
        pos = runEnd(pos, [](char32_t d) {
            return d != '"' && d != '\\' && d != '$' && d != '`' && d != '\n';
        });
        g.addRun(from, pos, true);
    }
}

partRef lexer::dollar(bool quoted, wordMode mode) {
    int a = peekAt(1), b = peekAt(2);
    if (a == '{') {
        pos += 2;
        return braced(quoted);
    }
    // $(( is taken as arithmetic without trying a command first, so a substitution that begins
    // with a subshell needs a blank between the two parentheses.
    if (a == '(' && b == '(') {
        pos += 3;
        nest guard(depth);
        if (guard.tooDeep()) return stop(errorf(std::string(tooDeepMsg)));
        wordRef w = scanWord(modeArith, true);
        if (!w) return stopped{};
        if (peek() != ')' || peekAt(1) != ')') return stop(errorf("missing '))'"));
        pos += 2;
        return make<arithPart>(std::move(w), quoted);
    }
    if (a == '(') {
        pos += 2;
        return cmdSubst(quoted);
    }
    if (a == '\'' && !quoted && mode != modeHeredoc) {
        pos += 2;
        std::string s = dollarSingle();
        if (bad()) return stopped{};
        return make<litPart>(viewed{}, arena.get()->text(s), true);
    }
    if (isNameStart(a)) {
        ++pos;
        std::int64_t from = pos;
        while (isNameChar(peek())) ++pos;
        return make<paramPart>(viewOf(from, pos), std::string_view(), nullptr, false, quoted);
    }
    // One digit only: $12 is parameter 1 followed by the text 2, while ${12} goes through
    // paramName and takes both.
    if (isDigit(a) || isSpecialParam(a)) {
        pos += 2;
        return make<paramPart>(viewOf(pos - 1, pos), std::string_view(), nullptr, false, quoted);
    }
    ++pos;
    return partRef();
}

std::string_view lexer::paramName() {
    // Where no name starts, pos stays and the view is empty, which braced turns into a bad
    // substitution. Digits are tested before the special parameters, since 0 is in both.
    std::int64_t from = pos;
    int c = peek();
    if (isDigit(c)) {
        while (isDigit(peek())) ++pos;
    } else if (isNameStart(c)) {
        while (isNameChar(peek())) ++pos;
    } else if (isSpecialParam(c)) {
        ++pos;
    }
    return viewOf(from, pos);
}

partRef lexer::braced(bool quoted) {
    // ${#x} is a length, but ${#} and ${#-x} use the parameter #. For the last, - is tried as the
    // name first; x follows where } is needed, so pos goes back and # is read with the operator -.
    if (peek() == '#' && peekAt(1) != '}' &&
        (isNameStart(peekAt(1)) || isDigit(peekAt(1)) || isSpecialParam(peekAt(1)))) {
        std::int64_t back = pos;
        ++pos;
        std::string_view name = paramName();
        if (!name.empty() && peek() == '}') {
            ++pos;
            return make<paramPart>(name, std::string_view(), nullptr, true, quoted);
        }
        pos = back;
    }
    std::string_view name = paramName();
    if (name.empty()) return stop(badSubst());
    if (peek() == '}') {
        ++pos;
        return make<paramPart>(name, std::string_view(), nullptr, false, quoted);
    }
    for (size_t k = 0; k < paramOps.size(); ++k) {
        std::u32string_view op = paramOps[k];
        if (!hasPrefix(op)) continue;
        pos += std::int64_t(op.size());
        // The argument of a trimming operator keeps its own quoting even inside double quotes: in
        // "${x%'*'}" the single quotes quote, while in "${x:-'*'}" they are text.
        bool trim = op.find(U'%') != op.npos || op.find(U'#') != op.npos;
        nest guard(depth);
        if (guard.tooDeep()) return stop(errorf(std::string(tooDeepMsg)));
        wordRef arg = scanWord(modeParamArg, quoted && !trim);
        if (!arg) return stopped{};
        ++pos; // the closing brace, the only thing that ends the argument
        return make<paramPart>(name, paramOpTexts[k], std::move(arg), false, quoted);
    }
    // A text that ends right after the name may still be completed by more input; another
    // character, as in ${a b}, is wrong at once.
    if (peek() < 0) {
        why = "Missing '}'";
        return stop(incompleteErr());
    }
    return stop(badSubst());
}

partRef lexer::cmdSubst(bool quoted) {
    nest guard(depth);
    if (guard.tooDeep()) return stop(errorf(std::string(tooDeepMsg)));
    // The parser reads from this same lexer, so position, line and depth run on through the
    // commands. The closing ) is found as a token and not by searching the text, so one in quotes
    // does not end the substitution.
    parser p{this, std::nullopt, 0, {}};
    listRef l = p.list("");
    if (!l) return stopped{};
    const ombrel::token* t = p.look();
    if (!t) return stopped{};
    if (t->kind == tokOp && t->text == ")") {
        p.drop();
        return make<cmdPart>(std::move(l), quoted);
    }
    if (t->kind == tokEOF) return stop(incompleteErr());
    return stop(errorf("expecting ')'"));
}

partRef lexer::backquote(bool quoted) {
    // Works in two passes: the text up to the closing backquote is gathered with one level of
    // backslashes removed, then a second lexer and parser read it. An escaped backquote thus
    // becomes a bare one, which that lexer reads as the start of a nested substitution.
    next();
    std::int64_t startLine = line;
    std::u32string text;
    for (;;) {
        int c = peek();
        if (c < 0) return stop(unterminated());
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
    nest guard(depth);
    if (guard.tooDeep()) return stop(errorf(std::string(tooDeepMsg)));
    lexer inner = newLexer(std::move(text));
    // Lines are counted on from the opening backquote and depth from the level here, so the
    // nesting limit holds across lexers.
    inner.line = startLine;
    inner.depth = depth;
    inner.arena.borrow(arena);
    parser p{&inner, std::nullopt, 0, {}};
    listRef l = p.list("");
    const ombrel::token* t = l ? p.look() : nullptr;
    if (!t) return stop(inner.takeErr());
    if (t->kind != tokEOF)
        return stop(errorf("unexpected " + fendral::quoteText(tokText(*t)) + " in `...`"));
    return make<cmdPart>(std::move(l), quoted);
}

std::string lexer::dollarSingle() {
    std::string out;
    for (;;) {
        int c = peek();
        if (c < 0) return stop(unterminated());
        next();
        if (c == '\'') return out;
        if (c != '\\') {
            fendral::appendUtf8(out, char32_t(c));
            continue;
        }
        int e = peek();
        if (e < 0) return stop(incompleteErr());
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
            // Up to three octal digits: \101 is 65, the letter A, and \777 is 511, cut to 255 by
            // the mask.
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

bool lexer::heredocs() {
    if (pending.empty()) return true;
    // The list is taken over and emptied first, so each body is read once. Bodies lie one after
    // the other, and each starts where the delimiter line before it ended.
    std::vector<heredoc> docs = std::move(pending);
    pending.clear();
    const std::int64_t n = size();
    for (auto& h : docs) {
        // Without tab stripping an ASCII body is a stretch of the source, which the records
        // view; otherwise it is gathered here.
        const bool inPlace = !wide && !h.strip;
        const std::int64_t start = pos;
        std::int64_t bodyEnd = n;
        std::string body;
        for (;;) {
            if (pos >= n) {
                // A missing delimiter is not an error here: the flag tells that more text is
                // wanted, while the body read so far is still stored.
                incomplete = true;
                break;
            }
            std::int64_t from = pos, to = pos;
            if (!wide) {
                const void* nl = std::memchr(ascii.data() + to, '\n', size_t(n - to));
                to = nl ? static_cast<const char*>(nl) - ascii.data() : n;
            } else {
                while (to < n && src[size_t(to)] != '\n') ++to;
            }
            bool nl = to < n;
            pos = nl ? to + 1 : to;
            if (nl) ++line;
            // Tabs come off before the comparison, so with <<- the delimiter line may be indented
            // by tabs as well.
            if (h.strip)
                while (from < to && at(from) == '\t') ++from;
            if (!wide) {
                std::string_view l(ascii.data() + from, size_t(to - from));
                if (l == h.delim) {
                    bodyEnd = from;
                    break;
                }
                if (!inPlace) body.append(l);
            } else {
                std::string l = textOf(from, to);
                if (l == h.delim) break;
                body += l;
            }
            if (nl && !inPlace) body.push_back('\n');
        }
        const std::string_view text =
            inPlace ? ascii.substr(size_t(start), size_t(bodyEnd - start)) : std::string_view(body);
        // text may be a view of body, which ends with this round, so in that case the arena gets a
        // copy.
        auto kept = [&] { return inPlace ? text : arena.get()->text(text); };
        auto noParts = [](const ombrel::word&) { return fendral::Status{}; };
        auto noPieces = [](std::string_view, bool) { return fendral::Status{}; };
        bool plain = false, pieces = false;
        // A dry run with callbacks that do nothing. If it succeeds, only the raw text is stored
        // and relex is set; if not, the body is lexed whole below, which also yields any error to
        // report.
        if (!h.quoted && heredocByPieces(text)) {
            plain = eachPlainHeredocPart(text, noPieces).value_or(false);
            pieces = plain || eachHeredocPiece(text, depth, noParts).value_or(false);
        }
        if (h.quoted) {
            auto w = make<ombrel::word>();
            w->raw = kept();
            w->parts = partList(arena.lists<partRef>());
            w->parts.push_back(make<litPart>(viewed{}, w->raw, true));
            h.r->target = std::move(w);
        } else if (pieces) {
            auto w = make<ombrel::word>();
            h.r->plain = plain;
            w->raw = kept();
            w->parts = partList(arena.lists<partRef>());
            h.r->target = std::move(w);
            h.r->relex = true;
        } else {
            lexer sub = newLexer(inPlace ? std::string(text) : std::move(body));
            sub.depth = depth;
            sub.arena.borrow(arena);
            wordRef w = sub.scanWord(modeHeredoc, false);
            if (!w) return stop(sub.takeErr());
            h.r->target = std::move(w);
        }
    }
    return true;
}

namespace {

// Bodies below this are lexed whole; larger ones are lexed in pieces of about this size.
constexpr size_t heredocPiece = 64 * 1024;

} // namespace

bool heredocByPieces(std::string_view body) {
    if (body.size() <= heredocPiece || body.find('`') != std::string_view::npos) return false;
    // $(( opens arithmetic; any other $( a command substitution.
    for (size_t i = body.find("$("); i != std::string_view::npos; i = body.find("$(", i + 2))
        if (i + 2 >= body.size() || body[i + 2] != '(') return false;
    return true;
}

// Splits a body into literal stretches and parameter names without a lexer, and returns false at
// an expansion beyond $x and ${x}. each may have been called by then, so a caller that cannot undo
// its work should try first with an empty callback, as heredocs does.
fendral::Result<bool> eachPlainHeredocPart(
    std::string_view body,
    const std::function<fendral::Status(std::string_view text, bool param)>& each) {
    static constexpr auto special = [] {
        std::array<bool, 256> t{};
        t['\\'] = t['$'] = t['`'] = true;
        return t;
    }();
    const size_t n = body.size();
    auto at = [&](size_t i) { return i < n ? int(static_cast<unsigned char>(body[i])) : -1; };
    size_t i = 0, lit = 0; // lit: where the literal text not yet given starts
    // Hands over the waiting text and then the name, if there is one, so the order is that of the
    // body. next is where both the scan and the next text resume.
    auto give = [&](size_t to, size_t next, std::string_view name) -> fendral::Status {
        if (to > lit)
            if (auto st = each(body.substr(lit, to - lit), false); !st) return st;
        lit = i = next;
        if (name.empty()) return {};
        return each(name, true);
    };
    while (i < n) {
        if (!special[static_cast<unsigned char>(body[i])]) {
            ++i;
            continue;
        }
        const char c = body[i];
        const int d = at(i + 1);
        fendral::Status st;
        if (c == '`') return false;
        if (c == '\\') {
            if (d == '\n') {
                st = give(i, i + 2, {}); // a line continuation: gone
            } else if (d == '$' || d == '`' || d == '\\') {
                // In a\$b this gives a and starts the next text at $. i then moves past the $, so
                // it is not taken for an expansion, and the end gives $b.
                st = give(i, i + 1, {}); // the escaped character starts the next text
                ++i;
            } else {
                ++i; // the backslash stays; what follows is looked at on its own
            }
        } else if (d == '(') {
            return false;
        } else if (d == '{') {
            size_t j = i + 2;
            if (isDigit(at(j))) {
                while (isDigit(at(j))) ++j;
            } else if (isNameStart(at(j))) {
                while (isNameChar(at(j))) ++j;
            } else if (isSpecialParam(at(j))) {
                ++j;
            }
            // Only a bare name up to } passes; ${x:-y} and ${#x} meet another character here and
            // are left to the full lexer.
            if (j == i + 2 || at(j) != '}') return false;
            st = give(i, j + 1, body.substr(i + 2, j - i - 2));
        } else if (isNameStart(d)) {
            size_t j = i + 1;
            while (isNameChar(at(j))) ++j;
            st = give(i, j, body.substr(i + 1, j - i - 1));
        } else if (isDigit(d) || isSpecialParam(d)) {
            st = give(i, i + 2, body.substr(i + 1, 1));
        } else {
            ++i; // a $ that starts no expansion is itself
        }
        if (!st) return std::unexpected(st.error());
    }
    if (auto st = give(n, n, {}); !st) return std::unexpected(st.error());
    return true;
}

// Lexes a large body one piece at a time and hands each piece over as a word. False means that a
// piece could not be lexed, perhaps after each has already seen earlier ones.
fendral::Result<bool> eachHeredocPiece(std::string_view body, int nesting,
                                       const std::function<fendral::Status(const word&)>& each) {
    std::int64_t line = 1;
    size_t from = 0;
    while (from < body.size()) {
        // A piece ends after a newline that no backslash joins to the next line, so the next
        // piece starts where a lexer of the whole body would be between two parts.
        auto cutAt = [&](size_t want) {
            size_t at = from + want - 1;
            while (at < body.size()) {
                size_t nl = body.find('\n', at);
                if (nl == std::string_view::npos) return body.size();
                // The test looks at one backslash only, so a newline after an escaped backslash is
                // passed over as well; the piece just gets longer.
                if (nl == 0 || body[nl - 1] != '\\') return nl + 1;
                at = nl + 1;
            }
            return body.size();
        };
        // A piece that ends inside an expansion is lexed again from the same start with double the
        // size: 64 KiB, then 128 KiB, up to the rest of the body.
        for (size_t want = heredocPiece;; want *= 2) {
            size_t to = want >= body.size() - from ? body.size() : cutAt(want);
            std::string_view text = body.substr(from, to - from);
            lexer sub = newLexer(text, nullptr);
            sub.line = line;
            sub.depth = nesting;
            wordRef w = sub.scanWord(modeHeredoc, false);
            if (w) {
                if (auto st = each(*w); !st) return std::unexpected(st.error());
                for (char c : text) line += c == '\n';
                from = to;
                break;
            }
            // Out of text inside an expansion: a longer piece may close it.
            if (!sub.incomplete || to == body.size()) return false;
        }
    }
    return true;
}

} // namespace ombrel
