/*
 * Evaluates shell arithmetic while parsing it, with no syntax tree: the lexer hands over one token
 * at a time and each grammar method returns a value. Short expressions take a direct path; others
 * go down from assignment through the conditional and binary operators to the operands. Values
 * travel as unsigned 64-bit and are read as signed where the sign matters. An eval flag goes down
 * with the calls, so that a skipped branch is parsed without reading or setting variables.
 * Assignments reach the shell at once and stay when a later part fails.
 */
#include "ombrel/arith.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;

// A leading 0 without an x selects octal, and the loop then starts behind it. In 08 the 8 is no
// octal digit, so the loop stops with used at 0, and the fallback makes it the number 0 taking one
// byte. Callers compare used with the length to refuse the rest.
arithDigits readArithDigits(std::string_view s) {
    arithDigits r;
    unsigned base = 10;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!s.empty() && s[0] == '0') {
        base = 8;
        i = 1;
    }
    r.decimal = base == 10;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned d = base;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base) break;
        // Tested before multiplying, since the product would wrap. For a last digit of 6 the limit
        // is 1844674407370955160, so 18446744073709551616 is too large; for a last digit of 5 the
        // limit is one higher and 18446744073709551615 fits. Later digits still count in used.
        if (r.value > (UINT64_MAX - d) / base) r.tooLarge = true;
        r.value = r.tooLarge ? UINT64_MAX : r.value * base + d;
        r.used = i + 1;
    }
    // "0x" without a hexadecimal digit is the number 0 and an "x" after it.
    if (base == 16 && r.used == 0) {
        r.used = 1;
        r.decimal = false;
    } else if (base == 8 && r.used == 0) {
        r.used = 1;
    }
    return r;
}

Result<std::uint64_t> parseArithNumber(std::string_view s) {
    arithDigits d = readArithDigits(s);
    // For an empty text used equals the size, so only the zero test refuses it.
    if (d.used == 0 || d.used != s.size()) return fendral::fail(Errc::invalid, "invalid number");
    if (d.tooLarge) return fendral::fail(Errc::invalid, "number too large");
    return d.value;
}

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

i64 sgn(u64 v) {
    return static_cast<i64>(v);
}

// A decimal number too large for a signed value is the largest one; a number of another base is
// its 64 bits, unless it needs more. Nullopt when the number is too large.
std::optional<u64> numberValue(const arithDigits& d) {
    if (d.decimal) return std::min<u64>(d.value, INT64_MAX);
    if (d.tooLarge) return std::nullopt;
    return d.value;
}

// The length of the operator at the start of rest: the longest of <<= >>=, the two-character
// operators (&& || == != <= >= << >> and the compound assignments), else one character.
size_t operatorLength(std::string_view rest) {
    char c = rest[0];
    char d = rest.size() > 1 ? rest[1] : '\0';
    if ((c == '<' || c == '>') && d == c) return rest.size() > 2 && rest[2] == '=' ? 3 : 2;
    if ((c == '&' || c == '|') && d == c) return 2;
    if (d == '=' && std::string_view("=!<>*/%+-&^|").find(c) != std::string_view::npos) return 2;
    return 1;
}

// Binary operators by level, loosest first.
int levelOf(std::string_view op) {
    // The end of the text, words and assignment operators get -1 as well, which is below any level
    // and so ends the loop in binary.
    if (op.empty() || op.size() > 2) return -1;
    char c = op[0];
    if (op.size() == 2) {
        char d = op[1];
        if (c == '|' && d == '|') return 0;
        if (c == '&' && d == '&') return 1;
        if ((c == '=' || c == '!') && d == '=') return 5;
        if ((c == '<' || c == '>') && d == '=') return 6;
        if ((c == '<' || c == '>') && d == c) return 7;
        return -1;
    }
    // As in C, & binds looser than ==: 1 & 2 == 2 is 1 & (2 == 2), which is 1.
    switch (c) {
    case '|':
        return 2;
    case '^':
        return 3;
    case '&':
        return 4;
    case '<':
    case '>':
        return 6;
    case '+':
    case '-':
        return 8;
    case '*':
    case '/':
    case '%':
        return 9;
    default:
        return -1;
    }
}

// The comparisons == != <= >= have the same shape as a compound assignment; leaving = ! < > out of
// the list keeps a == 1 from storing into a.
bool isAssignOp(std::string_view t) {
    if (t == "=") return true;
    if (t.size() == 3) return t == "<<=" || t == ">>=";
    if (t.size() != 2 || t[1] != '=') return false;
    return std::string_view("*/%+-&^|").find(t[0]) != std::string_view::npos;
}

bool wordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Nesting through parentheses, unary operators and assignments; deeper input is refused rather
// than allowed to exhaust the stack of a pipeline stage's task.
constexpr int maxDepth = 200;

// A grammar method starts with tok at its first token and moves it past what it uses, so that its
// caller sees what follows. Tokens are views into text, so the expression must outlive the parser.
class arithParser {
  public:
    arithParser(Shell& sh, std::string_view text) : sh(sh), text(text) {}

    // simple gives up before it reads a variable, so starting over from the first character
    // evaluates nothing twice. A blank text is 0.
    Result<u64> run() {
        if (auto v = simple()) return *v;
        pos = 0;
        lex();
        if (tok.empty()) return 0;
        auto v = assign(true);
        if (!v) return v;
        if (!tok.empty()) return std::unexpected(errorf("expecting EOF"));
        return v;
    }

  private:
    Shell& sh;
    std::string_view text;
    size_t pos = 0;
    std::string_view tok;
    int depth = 0;

    // A primary, or two with one operator between them that is neither && nor || (which may
    // leave their right side unevaluated): what most expressions are, evaluated as the descent
    // would, without it. Nullopt for any other shape.
    std::optional<Result<u64>> simple() {
        auto primary = [](std::string_view t) { return !t.empty() && wordChar(t[0]); };
        lex();
        std::string_view a = tok;
        if (!primary(a)) return std::nullopt;
        lex();
        std::string_view op = tok;
        if (op.empty()) return operand(a);
        if (levelOf(op) < 0 || op == "&&" || op == "||") return std::nullopt;
        lex();
        std::string_view b = tok;
        if (!primary(b)) return std::nullopt;
        lex();
        if (!tok.empty()) return std::nullopt;
        auto x = operand(a);
        if (!x) return x;
        auto y = operand(b);
        if (!y) return y;
        return binop(op, *x, *y);
    }

    // The value of a name or number token.
    Result<u64> operand(std::string_view t) {
        if (isName(t)) return varValue(t);
        arithDigits d = readArithDigits(t);
        if (d.used == 0 || d.used != t.size()) return std::unexpected(errorf("expecting primary"));
        auto n = numberValue(d);
        if (!n) return std::unexpected(errorf("number too large"));
        return *n;
    }

    // An empty tok marks the end of the text. A carriage return is not skipped as a blank; it
    // becomes a token of its own, which the parser refuses.
    void lex() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n'))
            ++pos;
        if (pos == text.size()) {
            tok = {};
            return;
        }
        size_t start = pos;
        if (wordChar(text[pos])) {
            while (pos < text.size() && wordChar(text[pos])) ++pos;
            tok = text.substr(start, pos - start);
            return;
        }
        size_t n = operatorLength(text.substr(pos));
        tok = text.substr(pos, n);
        pos += n;
    }

    Error errorf(std::string_view msg) const {
        std::string s = "arithmetic expression: ";
        s.append(msg);
        s += ": \"";
        s.append(text);
        s += '"';
        return Error(Errc::invalid, s);
    }

    // Gives the level back on each way out, errors included, so depth measures nesting and not the
    // number of operands met.
    struct depthGuard {
        int& d;
        explicit depthGuard(int& d) : d(d) { ++d; }
        ~depthGuard() { --d; }
    };

    Result<u64> binop(std::string_view op, u64 a, u64 b) const {
        if (op == "+") return a + b;
        if (op == "-") return a - b;
        if (op == "*") return a * b;
        if (op == "/" || op == "%") {
            if (b == 0) return std::unexpected(errorf("division by zero"));
            // -2^63 / -1 does not fit a signed value and would be undefined, as would its
            // remainder. Negating in unsigned wraps it back to -2^63, and a remainder by -1 is 0.
            if (sgn(b) == -1) return op == "/" ? u64(0) - a : u64(0);
            return op == "/" ? static_cast<u64>(sgn(a) / sgn(b))
                             : static_cast<u64>(sgn(a) % sgn(b));
        }
        // Shifting by 64 or more is undefined, so the count is taken modulo 64: 1 << 65 is 2, and
        // a count of -1 shifts by 63.
        if (op == "<<") return a << (b & 63);
        if (op == ">>") return static_cast<u64>(sgn(a) >> (b & 63));
        if (op == "&") return a & b;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "==") return u64(a == b);
        if (op == "!=") return u64(a != b);
        if (op == "<") return u64(sgn(a) < sgn(b));
        if (op == "<=") return u64(sgn(a) <= sgn(b));
        if (op == ">") return u64(sgn(a) > sgn(b));
        if (op == ">=") return u64(sgn(a) >= sgn(b));
        return std::unexpected(errorf("expecting primary"));
    }

    // A variable holds one number, not an expression: 3+4 as its text is an error. An unset
    // variable counts as 0 unless nounset is on.
    Result<u64> varValue(std::string_view name) {
        const std::string* v = sh.VarRef(name);
        if (!v) {
            if (sh.opts.nounset) return std::unexpected(sh.unsetError(name));
            return 0;
        }
        std::string_view t = *v;
        // The usual value, a plain decimal number, needs neither trimming nor a base.
        if (!t.empty() && t.size() < 19 && t[0] >= '1' && t[0] <= '9') {
            // At most 18 digits give at most 10^18-1, below 2^63, so neither overflow nor clamping
            // can arise. A leading 0 was kept out because it means octal.
            u64 n = 0;
            size_t i = 0;
            for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + u64(t[i] - '0');
            if (i == t.size()) return n;
        }
        const char* ws = " \t\n\r\v\f";
        size_t b = t.find_first_not_of(ws);
        if (b == std::string_view::npos) return 0;
        t = t.substr(b, t.find_last_not_of(ws) - b + 1);
        // The first character alone sets the sign and the whole run of signs is then skipped, so
        // --7 reads as -7.
        bool neg = t[0] == '-';
        // When the text is signs only, the search returns npos, for which substr would throw; the
        // minimum gives an empty view instead, refused below.
        std::string_view digits = t.substr(std::min(t.find_first_not_of("+-"), t.size()));
        arithDigits d = readArithDigits(digits);
        if (d.used == 0 || d.used != digits.size())
            return std::unexpected(Error(Errc::invalid, "Illegal number: " + std::string(t)));
        // A value the shell wrote reads back: a negative decimal reaches down to -2^63.
        if (neg && d.decimal && d.value > u64(INT64_MAX)) return u64(1) << 63;
        auto n = numberValue(d);
        if (!n) return std::unexpected(Error(Errc::invalid, "number too large: " + std::string(t)));
        return neg ? u64(0) - *n : *n;
    }

    // Only the token behind a name tells whether it is an assignment target, so that token is read
    // ahead and given back when it is no assignment operator. The right side calls assign again,
    // so a = b = 5 sets b before a.
    Result<u64> assign(bool eval) {
        depthGuard g(depth);
        if (depth > maxDepth) return std::unexpected(errorf("nested too deeply"));
        if (!tok.empty() && isName(tok)) {
            std::string_view name = tok;
            size_t savedPos = pos;
            lex();
            if (isAssignOp(tok)) {
                std::string_view op = tok;
                lex();
                auto rhs = assign(eval);
                if (!rhs || !eval) return eval ? rhs : Result<u64>(0);
                u64 v = *rhs;
                if (op != "=") {
                    // Read after the right side has run: with a at 1, a += (a = 3) adds 3 to 3 and
                    // stores 6.
                    auto cur = varValue(name);
                    if (!cur) return cur;
                    auto r = binop(op.substr(0, op.size() - 1), *cur, v);
                    if (!r) return r;
                    v = *r;
                }
                // Stored as signed decimal, which varValue reads back to the same value over the
                // whole range.
                auto st = sh.setVar(name, std::to_string(sgn(v)));
                if (!st) return std::unexpected(st.error());
                return v;
            }
            pos = savedPos;
            tok = name;
        }
        return ternary(eval);
    }

    Result<u64> ternary(bool eval) {
        auto c = binary(0, eval);
        if (!c || tok != "?") return c;
        lex();
        // Both branches are parsed to move tok past them, but at most one is evaluated, so 1 ? 2 :
        // 1/0 is 2.
        auto a = assign(eval && *c != 0);
        if (!a) return a;
        if (tok != ":") return std::unexpected(errorf("expecting ':'"));
        lex();
        auto b = assign(eval && *c == 0);
        if (!b) return b;
        return *c != 0 ? *a : *b;
    }

    // Precedence climbing over the ten left-associative levels; recursion grows with the level
    // only, not with the length of a chain.
    Result<u64> binary(int level, bool eval) {
        auto lhs = unary(eval);
        if (!lhs) return lhs;
        u64 v = *lhs;
        for (;;) {
            int l = levelOf(tok);
            if (l < level) return v;
            std::string_view op = tok;
            lex();
            if (op == "&&" || op == "||") {
                // When the left side decides, the right one is still parsed but with evaluation
                // off, so an assignment there has no effect.
                bool takeRight = eval && (op == "&&" ? v != 0 : v == 0);
                auto rhs = binary(l + 1, takeRight);
                if (!rhs) return rhs;
                if (eval)
                    v = op == "&&" ? u64(v != 0 && (takeRight && *rhs != 0))
                                   : u64(v != 0 || (takeRight && *rhs != 0));
                continue;
            }
            // The right side takes only tighter operators, which groups equal levels from the
            // left: in 10-2-3 it stops at the second minus with 2, giving 8 and then 5.
            auto rhs = binary(l + 1, eval);
            if (!rhs) return rhs;
            // Names read as 0 in a skipped part, so computing here would make 0 && 1/x divide by
            // zero.
            if (eval) {
                auto r = binop(op, v, *rhs);
                if (!r) return r;
                v = *r;
            }
        }
    }

    Result<u64> unary(bool eval) {
        depthGuard g(depth);
        if (depth > maxDepth) return std::unexpected(errorf("nested too deeply"));
        if (tok.empty()) return std::unexpected(errorf("expecting primary"));
        std::string_view t = tok;
        if (t == "!" || t == "-" || t == "+" || t == "~") {
            lex();
            auto v = unary(eval);
            if (!v) return v;
            if (t == "!") return u64(*v == 0);
            // The number was clamped before the sign is applied, so -9223372036854775808 gives
            // -9223372036854775807.
            if (t == "-") return u64(0) - *v;
            if (t == "~") return ~*v;
            return v;
        }
        if (t == "(") {
            lex();
            auto v = assign(eval);
            if (!v) return v;
            if (tok != ")") return std::unexpected(errorf("expecting ')'"));
            lex();
            return v;
        }
        lex();
        // A skipped name is not looked up, so it cannot fail under nounset; a skipped number is
        // still checked, so 0 ? 08 : 1 is an error.
        if (isName(t) && !eval) return 0;
        return operand(t);
    }
};

} // namespace

Result<std::int64_t> Shell::arith(std::string_view expr) {
    arithParser p(*this, expr);
    auto v = p.run();
    if (v) return static_cast<std::int64_t>(*v);
    // Variable errors (nounset, read-only) were reported where they happened.
    if (ctlOf(v.error()) == ctl::fatal) return std::unexpected(v.error());
    // Parser errors are only built until here, where they are printed once; the caller gets a
    // fatal error with status 2 instead.
    errorf("%s", v.error().text());
    return std::unexpected(fatalError(2));
}

} // namespace ombrel
