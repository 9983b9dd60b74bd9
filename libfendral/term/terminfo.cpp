/*
 * Holds a built-in ANSI terminal description and expands parameterised capability strings for it.
 * TParm runs a capability as a small stack program: parameters and constants are pushed, operators
 * replace their operands by a result, and output directives pop a value and append its text.
 * Numeric directives with flags, width or precision are rebuilt as one printf format and handed to
 * sprintf, which works on 64-bit integers. Malformed input yields shorter or empty text rather
 * than an error.
 */
#include "libfendral/term/terminfo.hpp"

#include <array>
#include <optional>

#include "libfendral/numparse.hpp"

namespace fendral::term {

// A missing name and an empty capability look the same to the caller. The view refers to the
// stored text, so it must not outlive the entry.
std::string_view Terminfo::String(std::string_view name) const {
    auto it = Strings.find(name);
    return it == Strings.end() ? std::string_view() : std::string_view(it->second);
}

Terminfo ANSI() {
    Terminfo t;
    t.Names = {"ansi", "the editors' ANSI/VT100"};
    t.Numbers = {{"cols", 80}, {"lines", 24}};
    // The arrow keys are listed in their ESC O form, which a terminal sends once smkx has turned
    // on application cursor keys. setaf picks one of three forms by colour number: 3 gives ESC [
    // 33 m, 12 gives ESC [ 94 m (9, then 12 - 8), and 200 gives ESC [ 38;5;200 m. setab does the
    // same with 4, 10 and 48.
    t.Strings = {
        {"clear", "\033[H\033[2J"},
        {"el", "\033[K"},
        {"cup", "\033[%i%p1%d;%p2%dH"},
        {"civis", "\033[?25l"},
        {"cnorm", "\033[?25h"},
        {"bold", "\033[1m"},
        {"rev", "\033[7m"},
        {"smul", "\033[4m"},
        {"sgr0", "\033[m"},
        {"smcup", "\033[?1049h"},
        {"rmcup", "\033[?1049l"},
        {"kbs", "\177"},
        {"kdch1", "\033[3~"},
        {"kcud1", "\033OB"},
        {"kcub1", "\033OD"},
        {"kcuf1", "\033OC"},
        {"kcuu1", "\033OA"},
        {"khome", "\033OH"},
        {"kend", "\033OF"},
        {"kich1", "\033[2~"},
        {"knp", "\033[6~"},
        {"kpp", "\033[5~"},
        {"smkx", "\033[?1h\033="},
        {"rmkx", "\033[?1l\033>"},
        {"kf1", "\033OP"},
        {"kf2", "\033OQ"},
        {"kf3", "\033OR"},
        {"kf4", "\033OS"},
        {"kf5", "\033[15~"},
        {"kf6", "\033[17~"},
        {"kf7", "\033[18~"},
        {"kf8", "\033[19~"},
        {"kf9", "\033[20~"},
        {"kf10", "\033[21~"},
        {"kf11", "\033[23~"},
        {"kf12", "\033[24~"},
        {"kcbt", "\033[Z"},
        {"setaf", "\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"},
        {"setab", "\033[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m"},
    };
    return t;
}

namespace {

using u64 = std::uint64_t;

std::string decimal(std::int64_t v) {
    // The magnitude is taken unsigned so that the most negative value has one.
    u64 m = v < 0 ? u64(0) - u64(v) : u64(v);
    // The longest value has 19 digits and a sign; digits are written from the end backwards.
    char buf[24];
    char* p = buf + sizeof buf;
    do *--p = char('0' + m % 10);
    while ((m /= 10) != 0);
    if (v < 0) *--p = '-';
    return std::string(p, buf + sizeof buf);
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Maps a-z to 0-25 and A-Z to 26-51, the 52 slots of TParm's vars. Callers check isLetter first,
// as other bytes would give an index out of range.
int letterIndex(char c) {
    return c >= 'a' ? c - 'a' : 26 + (c - 'A');
}

} // namespace

// Formats value by a single directive, whose leading '%' may be left out. The result is empty for
// a conversion other than d, o, x, X or s, and for a run of more than three digits, which bounds
// the padding a capability can ask for.
std::string sprintf(std::string_view format, std::int64_t value) {
    int run = 0;
    for (char c : format) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 3) return "";
    }
    size_t i = format.empty() || format[0] != '%' ? 0 : 1;
    bool minus = false, plus = false, sharp = false, space = false;
    for (; i < format.size(); i++) {
        char c = format[i];
        if (c == '-')
            minus = true;
        else if (c == '+')
            plus = true;
        else if (c == '#')
            sharp = true;
        else if (c == ' ')
            space = true;
        else
            break;
    }
    // Only looked at here: the zero stays in place and is read as part of the width, so "05" is
    // width 5 with zero padding.
    bool zero = i < format.size() && format[i] == '0';
    int width = 0, prec = 0;
    bool hasPrec = false;
    // At most three digits each (checked above), so neither overflows.
    auto number = [&](int& v) {
        size_t d = digitRun(format.substr(i));
        v = int(parseUint(format.substr(i, d)).value_or(0));
        i += d;
    };
    number(width);
    if (i < format.size() && format[i] == '.') {
        hasPrec = true;
        i++;
        number(prec);
    }
    // Further digits and dots, which only a malformed directive has, are passed over.
    while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.')) i++;
    char conv = i < format.size() ? format[i] : 0;

    auto pad = [&](std::string body, bool zeros) {
        if (int(body.size()) >= width) return body;
        size_t n = size_t(width) - body.size();
        if (minus) return body + std::string(n, ' ');
        if (zeros) return std::string(n, '0') + body;
        return std::string(n, ' ') + body;
    };

    // The number is treated as text, so a precision cuts characters: "%.3s" of 12345 gives "123".
    if (conv == 's') {
        std::string text = decimal(value);
        if (hasPrec && int(text.size()) > prec) text.resize(size_t(prec));
        return pad(std::move(text), false);
    }
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    switch (conv) {
    case 'd':
        break;
    case 'o':
        base = 8;
        break;
    case 'x':
        base = 16;
        break;
    case 'X':
        base = 16;
        digits = "0123456789ABCDEF";
        break;
    default:
        return "";
    }
    bool negative = value < 0;
    // Every base prints sign and magnitude, so -255 with "%x" is "-ff" and not a two's complement
    // pattern.
    u64 m = negative ? u64(0) - u64(value) : u64(value);
    // Minimum digits: the precision, or with a zero-padded width the width less the sign.
    int minDigits = 0;
    if (hasPrec) {
        // A precision of zero prints no digits for the value zero, only the padding.
        if (prec == 0 && m == 0) return pad("", false);
        minDigits = prec;
    } else if (zero && !minus && width > 0) {
        // One place is kept for the sign: "%05d" of -42 asks for 4 digits, "0042", and the sign
        // makes it "-0042". A precision or a '-' flag turns zero padding off.
        minDigits = width - ((negative || plus || space) ? 1 : 0);
    }
    std::string body;
    do body.insert(body.begin(), digits[m % base]);
    while ((m /= base) != 0);
    if (int(body.size()) < minDigits) body.insert(0, size_t(minDigits) - body.size(), '0');
    // Octal gets its leading zero only when none is there yet: 8 gives "010", while 0 stays "0".
    if (sharp && base == 8 && body[0] != '0') body.insert(0, 1, '0');
    if (sharp && base == 16) body.insert(0, conv == 'X' ? "0X" : "0x");
    if (negative)
        body.insert(0, 1, '-');
    else if (plus)
        body.insert(0, 1, '+');
    else if (space)
        body.insert(0, 1, ' ');
    return pad(std::move(body), false);
}

// Expands s with up to nine parameters; missing ones count as 0 and further ones are ignored.
std::string TParm(std::string_view s, std::span<const std::int64_t> params) {
    std::array<std::int64_t, 9> p{};
    for (size_t i = 0; i < params.size() && i < p.size(); i++) p[i] = params[i];
    std::vector<std::int64_t> stack;
    // One slot for each letter, all 0 at first. They are local, so a value stored by %P lasts only
    // until this call returns.
    std::array<std::int64_t, 52> vars{};
    std::string out;
    // An empty stack yields 0, so a capability that pops too much still expands.
    auto pop = [&]() -> std::int64_t {
        if (stack.empty()) return 0;
        std::int64_t v = stack.back();
        stack.pop_back();
        return v;
    };
    auto push = [&](std::int64_t v) { stack.push_back(v); };
    // Sums and products are formed unsigned and converted back, so overflow wraps around instead
    // of being undefined.
    auto wrap = [](u64 v) { return std::int64_t(v); };
    // The last '>' of s: a "$<" at or past it has no closing bracket, found without rescanning.
    size_t lastGT = s.rfind('>');
    const size_t n = s.size();

    // Skips forward from i over a condition's branch; for %t an else also ends the skip.
    auto skip = [&](size_t i, bool elseEnds) {
        // Counts nested conditions, so that only a %e or %; of the current one ends the skip. The
        // result is the index just after that mark, or n when the condition is never closed.
        int depth = 0;
        while (i < n) {
            if (s[i] != '%' || i + 1 >= n) {
                i++;
                continue;
            }
            char c = s[i + 1];
            // Both bytes are passed together, so the second '%' of "%%" is not taken for the start
            // of a directive.
            i += 2;
            if (c == '?')
                depth++;
            else if (c == ';') {
                if (depth == 0) return i;
                depth--;
            } else if (c == 'e' && elseEnds && depth == 0) {
                return i;
            }
        }
        return n;
    };

    size_t i = 0;
    while (i < n) {
        char c = s[i];
        // Padding notes such as "$<5>" are dropped. The test on lastGT guarantees that the find
        // below succeeds; with no '>' left, the "$<" is plain text.
        if (c == '$' && i + 1 < n && s[i + 1] == '<' && lastGT != std::string_view::npos &&
            lastGT > i + 1) {
            i = s.find('>', i + 2) + 1;
            continue;
        }
        if (c != '%' || i + 1 >= n) {
            out += c;
            i++;
            continue;
        }
        char d = s[i + 1];
        i += 2;
        switch (d) {
        case '%':
            out += '%';
            break;
        case 'c':
            out += char(pop() & 0xFF);
            break;
        case 's':
            out += decimal(pop());
            break;
        case 'p':
            // Parameters are numbered from 1 in the string, so %p1 pushes p[0].
            if (i < n && s[i] >= '1' && s[i] <= '9') push(p[size_t(s[i++] - '1')]);
            break;
        case 'P':
            if (i < n) {
                std::int64_t v = pop();
                if (isLetter(s[i])) vars[size_t(letterIndex(s[i]))] = v;
                i++;
            }
            break;
        case 'g':
            if (i < n) {
                if (isLetter(s[i])) push(vars[size_t(letterIndex(s[i]))]);
                i++;
            }
            break;
        case '\'':
            if (i + 1 < n && s[i + 1] == '\'') {
                // Taken as unsigned, so that bytes from 0x80 up push 128 to 255 and not negative
                // numbers.
                push(std::int64_t(static_cast<unsigned char>(s[i])));
                i += 2;
            }
            break;
        case '{': {
            size_t close = s.find('}', i);
            // With no closing brace the expansion ends here, and the text made so far is returned.
            if (close == std::string_view::npos) return out;
            push(fendral::parseInt(s.substr(i, close - i)).value_or(0));
            i = close + 1;
            break;
        }
        case 'l':
            // The length counts a minus sign: 1234 pushes 4 and -5 pushes 2.
            push(std::int64_t(decimal(pop()).size()));
            break;
        case '+':
        case '-':
        case '*':
        case '/':
        case 'm':
        case '&':
        case '|':
        case '^':
        case '=':
        case '<':
        case '>':
        case 'A':
        case 'O': {
            // The right operand was pushed last and so comes off first: with a parameter of 12,
            // "%p1%{8}%-" has a = 12 and b = 8 and pushes 4.
            std::int64_t b = pop(), a = pop();
            std::int64_t r = 0;
            switch (d) {
            case '+':
                r = wrap(u64(a) + u64(b));
                break;
            case '-':
                r = wrap(u64(a) - u64(b));
                break;
            case '*':
                r = wrap(u64(a) * u64(b));
                break;
            case '/':
                if (b == 0)
                    r = 0;
                else if (b == -1)
                    r = wrap(u64(0) - u64(a)); // INT64_MIN / -1 stays INT64_MIN
                else
                    r = a / b;
                break;
            case 'm':
                // INT64_MIN % -1 is undefined in C++, and a remainder by -1 is 0 anyway, so it
                // shares the answer for zero.
                r = (b == 0 || b == -1) ? 0 : a % b;
                break;
            case '&':
                r = a & b;
                break;
            case '|':
                r = a | b;
                break;
            case '^':
                r = a ^ b;
                break;
            case '=':
                r = a == b;
                break;
            case '<':
                r = a < b;
                break;
            case '>':
                r = a > b;
                break;
            case 'A':
                r = a != 0 && b != 0;
                break;
            case 'O':
                r = a != 0 || b != 0;
                break;
            }
            push(r);
            break;
        }
        case '!':
            push(pop() == 0);
            break;
        case '~':
            push(~pop());
            break;
        case 'i':
            // Changes the parameters themselves, so it affects only a %p that comes after it. In
            // cup it turns row 4, column 9 counted from 0 into ESC [ 5;10 H.
            p[0] = wrap(u64(p[0]) + 1);
            p[1] = wrap(u64(p[1]) + 1);
            break;
        // Nothing to do when reached in order; these marks matter only to skip, which uses them to
        // find where a branch ends.
        case '?':
        case ';':
            break;
        case 't':
            // A false condition goes on just after the matching %e, where another test and %t may
            // follow; that is how else-if chains such as setaf's work.
            if (pop() == 0) i = skip(i, true);
            break;
        case 'e':
            // Reached only at the end of a branch that was taken, so everything up to the closing
            // %; is passed over.
            i = skip(i, false);
            break;
        default: {
            // A printf directive: flags, width and precision, then the conversion.
            size_t start = i - 1; // the byte after '%'
            size_t j = start;
            // The colon marks a following '-' or '+' as a flag, since "%-" and "%+" alone are
            // operators. It is left out of the rebuilt format: "%:-5d" becomes "%-5d".
            if (s[j] == ':') j++;
            size_t flagsFrom = j;
            while (j < n && (s[j] == '-' || s[j] == '+' || s[j] == '#' || s[j] == ' ')) j++;
            while (j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) j++;
            if (j >= n ||
                (s[j] != 'd' && s[j] != 'o' && s[j] != 'x' && s[j] != 'X' && s[j] != 's')) {
                break; // "%" and its first byte are dropped
            }
            std::string format = "%";
            format.append(s.substr(flagsFrom, j + 1 - flagsFrom));
            out += sprintf(format, pop());
            i = j + 1;
            break;
        }
        }
    }
    return out;
}

} // namespace fendral::term
