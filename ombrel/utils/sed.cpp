/*
 * Compiles sed scripts into a flat list of commands and runs that list once for each input line.
 * The parser appends the commands of each script to one list and turns blocks and labels into
 * indexes into it, so the list must be complete before the run starts and must not change during
 * it. The run takes lines from an input object that joins all operands, edits the pattern space in
 * place and writes through one output buffer. Range state lives in the commands themselves, so a
 * parsed list serves a single run.
 */
#include "ombrel/utils/sed.hpp"

#include <cstring>
#include <limits>

#include "libfendral/regexp/basic.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord sedRecord{.name = "sed",
                           .entry = utilSed,
                           .group = "textutils",
                           .usage = "sed [-nE] [-e script]... [script] [file...]",
                           .summary = "Edit a stream of text with a script",
                           .system = false};

namespace rx = fendral::regexp;

std::string sedError::Error() const {
    // A plain error has no place in the script to point at. Others read like "-e expression #1,
    // char 3: missing command".
    if (plain) return msg;
    return "-e expression #" + std::to_string(expr) + ", char " + std::to_string(chr) + ": " + msg;
}

fendral::Result<std::string> breToGo(std::string_view p, bool ext) {
    static constexpr rx::BasicSyntax basic{
        .bracketBackslash = true,
        .escapes = "ntbBsSwW",
        .unmatchedBracket = "unterminated address regex",
        .backReference = "back-references in a regular expression are not supported"};
    rx::BasicSyntax syn = basic;
    syn.extended = ext;
    auto t = rx::TranslateBasic(p, syn);
    if (!t) return t;
    // With the s flag a dot also matches a line feed, which the pattern space can hold after N or
    // G.
    return "(?s)" + *t;
}

namespace {

// The characters of a y set or of the pattern space at i: a valid sequence as its code point,
// any other byte as its stand-in, so that such a byte is translated or kept as the byte it is.
char32_t yCharAt(std::string_view s, size_t& i) {
    char32_t c;
    size_t n = fendral::utf8Sequence(s, i, c);
    if (n == 0) {
        c = yByte + static_cast<unsigned char>(s[i]);
        n = 1;
    }
    i += n;
    return c;
}

std::u32string yChars(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out += yCharAt(s, i);
    return out;
}

void appendYChar(std::string& out, char32_t c) {
    if (c >= yByte + 0x80 && c <= yByte + 0xFF)
        out += static_cast<char>(c - yByte);
    else
        fendral::appendUtf8(out, c);
}

} // namespace

// The result is always false, so a parsing step can record the error and leave with one return
// statement.
bool sedParser::failAt(size_t chr, std::string msg) {
    err_ = sedError{num_, chr, std::move(msg), false};
    return false;
}

// Reads on from a value already begun: the s flags consume the first digit themselves, so for 12
// this is called with 1 and reads the 2.
std::int64_t sedParser::digits(std::int64_t n) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        int d = s_[pos_++] - '0';
        // Tests before multiplying, because signed overflow is undefined. A number too large to
        // hold sticks at the maximum, which acts as a line that is never reached.
        n = n > (most - d) / 10 ? most : n * 10 + d;
    }
    return n;
}

// True with a left empty means that no address stands here, which is no error at this point. The
// caller decides whether one was required, as it is after a comma.
bool sedParser::address(std::optional<sedAddr>& a) {
    a.reset();
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    if (c == '$') {
        ++pos_;
        a = sedAddr{};
        a->last = true;
        return true;
    }
    if (c == '/' || c == '\\') {
        ++pos_;
        char delim = '/';
        // A backslash lets the next character delimit the pattern, so \%a/b% matches a/b without
        // escaping the slash.
        if (c == '\\') {
            if (pos_ >= s_.size()) return fail("unterminated address regex");
            delim = s_[pos_++];
        }
        std::string part, trans;
        if (!delimited(delim, "address regex", true, part)) return false;
        a = sedAddr{};
        if (!regex(part, a->re, trans)) return false;
        if (pos_ < s_.size() && s_[pos_] == 'I') {
            ++pos_;
            // The pattern was compiled without the flag by regex(), so it is compiled again from
            // its translated text with the flag in front.
            auto re = rx::Compile("(?i)" + trans);
            if (!re) return fail("invalid regular expression");
            a->re = std::move(*re);
        }
        return true;
    }
    if (c >= '0' && c <= '9') {
        std::int64_t n = digits(0);
        // Lines count from 1. Rejecting 0 also keeps it free to mean "not a line number" in
        // sedAddr, which selected() relies on.
        if (n == 0) return failAt(std::min(pos_ + 1, s_.size()), "invalid usage of line address 0");
        a = sedAddr{};
        a->line = n;
    }
    return true;
}

// Reads up to the next unescaped delimiter and consumes it; pos_ must already be past the opening
// one. With pattern set, brackets are tracked and \n becomes a line feed. Otherwise these are left
// for whoever reads the part later.
bool sedParser::delimited(char delim, std::string_view name, bool pattern, std::string& out) {
    const std::string unterminated = "unterminated " + std::string(name);
    bool bracket = false;
    for (;;) {
        if (pos_ >= s_.size()) return fail(unterminated);
        char c = s_[pos_];
        if (c == '\\' && pos_ + 1 < s_.size()) {
            char n = s_[pos_ + 1];
            pos_ += 2;
            // An escaped delimiter loses its backslash: with commas as delimiters, \, gives a
            // plain comma. For & the backslash stays, since a bare & in a replacement stands for
            // the whole match.
            if (n == delim && delim != '&')
                out += delim;
            else if (pattern && n == 'n')
                out += '\n';
            else {
                // Other escapes keep their backslash, because the pattern translator or
                // sedReplInto interprets them.
                out += '\\';
                out += n;
            }
            continue;
        }
        if (c == '\n' && delim != '\n') return fail(unterminated);
        ++pos_;
        if (bracket) {
            out += c;
            if (c == ']') bracket = false;
            continue;
        }
        if (pattern && c == '[') {
            out += c;
            bracket = true;
            // A ] directly after [ or [^ is a member of the set and does not close it. In
            // s/[]/]/x/ the pattern is therefore []/], and the slash inside the set does not end
            // it.
            if (pos_ < s_.size() && s_[pos_] == '^') out += s_[pos_++];
            if (pos_ < s_.size() && s_[pos_] == ']') out += s_[pos_++];
            continue;
        }
        if (c == delim) return true;
        out += c;
    }
}

bool sedParser::regex(const std::string& text, std::optional<rx::Regexp>& re,
                      std::string& translated) {
    if (text.empty()) {
        if (!last_) return fail("no previous regular expression");
        re = last_;
        translated = lastText_;
        return true;
    }
    auto t = breToGo(text, ext_);
    if (!t) return fail(t.error().message());
    auto c = rx::Compile(*t);
    if (!c) return fail("invalid regular expression");
    re = *c;
    last_ = std::move(*c);
    lastText_ = *t;
    translated = std::move(*t);
    return true;
}

// Takes everything up to a semicolon or line feed, without the blanks around it: from "b  end ; p"
// it returns "end". The separator itself is not consumed.
std::string sedParser::label() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != ';') ++pos_;
    std::string_view l = s_.substr(start, pos_ - start);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    return std::string(l);
}

// True when the text ended at a line feed, which is then consumed; false when the script ran out.
// A semicolon or } does not end the text.
bool sedParser::text(std::string& out) {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == '\n')
        pos_ += 2;
    else if (pos_ < s_.size() && s_[pos_] == '\\')
        ++pos_;
    while (pos_ < s_.size()) {
        char c = s_[pos_++];
        // A backslash takes the next character as it is, so an escaped line feed carries the text
        // on to another line.
        if (c == '\\' && pos_ < s_.size()) {
            out += s_[pos_++];
            continue;
        }
        if (c == '\n') return true;
        out += c;
    }
    return false;
}

// Commands are added behind those of earlier calls, while num only labels errors. The script is
// held as a view, so it must stay alive during the call.
std::optional<sedError> sedParser::parse(std::string_view script, int num) {
    s_ = script;
    pos_ = 0;
    num_ = num;
    err_.reset();
    // Holds indexes and not pointers, because cmds_ may move as it grows. It is local to the call,
    // so a block has to be closed in the script that opened it.
    std::vector<size_t> blocks;
    auto blank = [&](bool newlines) {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' ||
                                    (newlines && (s_[pos_] == '\n' || s_[pos_] == ';'))))
            ++pos_;
    };
    auto run = [&]() -> bool {
        for (;;) {
            blank(true);
            if (pos_ >= s_.size()) break;
            sedCmd c;
            // -1 marks a character that y leaves alone; 0 would not do, as it is a character
            // itself.
            c.yAscii.fill(-1);
            if (!address(c.a1)) return false;
            if (c.a1 && pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                if (!address(c.a2)) return false;
                if (!c.a2) return failAt(std::min(pos_ + 1, s_.size()), "unexpected `,'");
            }
            blank(false);
            while (pos_ < s_.size() && s_[pos_] == '!') {
                ++pos_;
                c.neg = true;
                blank(false);
            }
            if (pos_ >= s_.size()) return fail("missing command");
            c.cmd = static_cast<unsigned char>(s_[pos_++]);
            bool endedAtNewline = false;
            switch (c.cmd) {
            case '{':
                blocks.push_back(cmds_.size());
                break;
            case '}':
                if (blocks.empty()) return fail("unexpected `}'");
                if (c.a1) return fail("} doesn't want any addresses");
                // The } is not in the list yet and will get index cmds_.size(), so this points
                // just behind it. In 2{p;d} the commands sit at 0 to 3, and a line that is not
                // selected jumps to 4.
                cmds_[blocks.back()].jump = cmds_.size() + 1;
                blocks.pop_back();
                break;
            case ':':
                if (c.a1) return fail(": doesn't want any addresses");
                c.label = label();
                if (c.label.empty()) return fail("\":\" lacks a label");
                break;
            case '=':
            case 'D':
            case 'G':
            case 'H':
            case 'N':
            case 'P':
            case 'Q':
            case 'd':
            case 'g':
            case 'h':
            case 'n':
            case 'p':
            case 'q':
            case 'x':
                break;
            case 'b':
            case 't':
            case 'T':
                c.label = label();
                break;
            case 'a':
            case 'i':
            case 'c':
                endedAtNewline = text(c.text);
                break;
            case 's': {
                if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\\')
                    return fail("unterminated `s' command");
                char delim = s_[pos_++];
                std::string pat, trans;
                if (!delimited(delim, "`s' command", true, pat)) return false;
                if (!delimited(delim, "`s' command", false, c.repl)) return false;
                if (!regex(pat, c.re, trans)) return false;
                while (pos_ < s_.size() && !std::strchr(" \t\n;}", s_[pos_])) {
                    char f = s_[pos_++];
                    if (f == 'g') {
                        c.global = true;
                    } else if (f == 'p') {
                        c.print = true;
                    } else if (f == 'i' || f == 'I') {
                        auto re = rx::Compile("(?i)" + trans);
                        if (!re) return fail("invalid regular expression");
                        c.re = std::move(*re);
                    } else if (f >= '1' && f <= '9') {
                        c.nth = digits(f - '0');
                    } else {
                        return fail("unknown option to `s'");
                    }
                }
                // A group the pattern does not have would silently expand to nothing.
                for (size_t k = 0; k + 1 < c.repl.size(); ++k) {
                    if (c.repl[k] != '\\') continue;
                    char n = c.repl[++k];
                    if (n >= '1' && n <= '9' && n - '0' > c.re->NumGroups())
                        return fail(std::string("invalid reference \\") + n +
                                    " on `s' command's RHS");
                }
                break;
            }
            case 'y': {
                if (pos_ >= s_.size()) return fail("unterminated `y' command");
                char delim = s_[pos_++];
                std::string src, dst;
                if (!delimited(delim, "`y' command", false, src)) return false;
                if (!delimited(delim, "`y' command", false, dst)) return false;
                std::u32string a = yChars(src), b = yChars(dst);
                // Compared as characters, not bytes, so a two-byte letter can be paired with an
                // ASCII one.
                if (a.size() != b.size())
                    return fail("strings for `y' command are different lengths");
                for (size_t k = 0; k < a.size(); ++k) {
                    if (a[k] < 128)
                        c.yAscii[a[k]] = static_cast<std::int32_t>(b[k]);
                    else
                        c.y[a[k]] = b[k];
                }
                break;
            }
            default:
                return fail(std::string("unknown command: `") + static_cast<char>(c.cmd) + "'");
            }
            // Kept aside because c is moved into the list before the check below needs it.
            unsigned char cmd = c.cmd;
            cmds_.push_back(std::move(c));
            blank(false);
            // After { and } another command may follow directly. After a text that ended at a line
            // feed, pos_ is already at the next command, which must not be taken for leftovers.
            if (cmd != '{' && cmd != '}' && !endedAtNewline && pos_ < s_.size() &&
                !std::strchr("\n;}", s_[pos_]))
                return failAt(pos_ + 1, "extra characters after command");
        }
        if (!blocks.empty()) return failAt(0, "unmatched `{'");
        for (auto& c : cmds_) {
            if (c.cmd != 'b' && c.cmd != 't' && c.cmd != 'T') continue;
            // The end of the list is the target of a branch without a label. All commands are gone
            // through again at each call, since a later script moves that end.
            c.jump = cmds_.size();
            if (c.label.empty()) continue;
            bool found = false;
            // Searches from the back, so of several equal labels the last one is the target.
            for (size_t k = cmds_.size(); k-- > 0;)
                if (cmds_[k].cmd == ':' && cmds_[k].label == c.label) {
                    c.jump = k;
                    found = true;
                    break;
                }
            if (!found) {
                err_ = sedError{num_, 0, "can't find label for jump to `" + c.label + "'", true};
                return false;
            }
        }
        return true;
    };
    if (run()) return std::nullopt;
    return err_;
}

std::string sedRepl(std::string_view repl, std::string_view ps, const rx::Groups& g) {
    std::string out;
    sedReplInto(out, repl, ps, g);
    return out;
}

// Appends to out and leaves what is there, which lets substitute build a whole line in one buffer.
// The offsets in g must refer to ps.
void sedReplInto(std::string& out, std::string_view repl, std::string_view ps,
                 const rx::Groups& g) {
    auto group = [&](size_t k) {
        // A group that took no part in the match has a negative start and expands to nothing. With
        // g holding 0, 5, 2, 4, group 1 is the two bytes of ps from offset 2.
        if (2 * k + 1 >= g.size() || g[2 * k] < 0) return;
        out.append(
            ps.substr(static_cast<size_t>(g[2 * k]), static_cast<size_t>(g[2 * k + 1] - g[2 * k])));
    };
    for (size_t i = 0; i < repl.size(); ++i) {
        char c = repl[i];
        if (c == '&') {
            group(0);
        } else if (c == '\\' && i + 1 < repl.size()) {
            char n = repl[++i];
            if (n >= '0' && n <= '9')
                group(static_cast<size_t>(n - '0'));
            else if (n == 'n')
                out += '\n';
            else if (n == 't')
                out += '\t';
            else
                out += n;
        } else {
            out += c;
        }
    }
}

namespace {

// The input lines of all operands in turn, read in blocks as the cycle takes them. Whether a
// line is the last one is known only by reading ahead, which is done only for a script that asks
// ($): otherwise a line is answered before the next one has come.
class sedInput {
  public:
    sedInput(const Shell& sh, std::vector<std::string> ops, bool lookahead)
        : sh_(sh), ops_(std::move(ops)), lookahead_(lookahead) {
        if (ops_.empty()) ops_.push_back("-");
    }
    ~sedInput() { closeCurrent(); }

    // The next line into ps; false at the end of the last input.
    bool next(std::string& ps) {
        if (peeked_) {
            // The line read ahead is handed over by swapping, so both buffers keep their capacity.
            // With lookahead on, the following line is fetched at once.
            peeked_ = false;
            ps.swap(peek_);
            if (lookahead_) (void)fill();
            return true;
        }
        if (!fetch(ps)) return false;
        if (lookahead_) (void)fill();
        return true;
    }
    // May read and so may wait for input. Without lookahead only the n command gets here, and the
    // line it reads stays in peek_ for the next call of next().
    bool isLast() { return !peeked_ && !fill(); }
    // After a quit: what was read past the last line used goes back to a shared input.
    void giveBack() {
        if (!lines_ || !in_) return;
        std::string rest;
        // The line read ahead comes first, with the line feed it was stripped of, followed by what
        // the reader has not yet turned into lines, so the input gets its bytes back in order.
        if (peeked_) {
            rest = peek_;
            if (lines_->hadNewline()) rest += '\n';
        }
        rest += lines_->unread();
        in_->giveBack(rest);
    }
    int status() const { return status_; }
    bool stopped() const { return stopped_; }

  private:
    // Reads the line after the current one into peek_.
    bool fill() {
        if (peeked_) return true;
        peeked_ = fetch(peek_);
        return peeked_;
    }
    bool fetch(std::string& into) {
        for (;;) {
            if (!lines_) {
                if (stopped_ || at_ >= ops_.size()) return false;
                const std::string& op = ops_[at_++];
                auto in = openInput(sh_, op);
                if (!in) {
                    utilError(sh_, "sed", "%s: %s", op, errText(in.error()));
                    // An operand that cannot be opened costs the exit status but not the run: the
                    // loop goes on with the next one.
                    status_ = 1;
                    continue;
                }
                in_ = std::move(*in);
                lines_.emplace(sh_, *in_->r, in_->mayBlock);
            }
            if (auto line = lines_->next()) {
                // The inputs are joined: a last line without its line feed runs on into the
                // next input's first line.
                reserveLong(into, (joining_ ? into.size() : 0) + line->size());
                if (joining_)
                    into.append(*line);
                else
                    into.assign(*line);
                joining_ = !lines_->hadNewline();
                if (!joining_) return true;
                continue;
            }
            if (const auto& err = lines_->error()) {
                if (isInterrupt(*err)) {
                    stopped_ = true;
                } else {
                    // at_ was moved on when the input was opened, so the current operand is the
                    // one before it.
                    utilError(sh_, "sed", "%s: %s", ops_[at_ - 1], errText(*err));
                    status_ = 1;
                }
            }
            closeCurrent();
            if (joining_ && (stopped_ || at_ >= ops_.size())) {
                joining_ = false;
                return true;
            }
        }
    }
    void closeCurrent() {
        // The line reader works on the reader owned by in_, so it has to go first.
        lines_.reset();
        if (in_) (void)in_->close();
        in_.reset();
    }

    const Shell& sh_;
    std::vector<std::string> ops_;
    bool lookahead_;
    size_t at_ = 0;
    std::optional<input> in_;
    std::optional<lineReader> lines_;
    std::string peek_;
    bool peeked_ = false;
    bool stopped_ = false;
    bool joining_ = false; // into holds a line that its input ended without a line feed
    int status_ = 0;
};

struct sedRun {
    Shell& sh;
    std::vector<sedCmd>& cmds;
    sedInput& input;
    bool quietAuto = false;
    std::int64_t lineNo = 0;
    std::string ps, hold, line;
    std::string res; // the substitution's result, kept for its capacity
    stdoutBuffer out;

    sedRun(Shell& s, std::vector<sedCmd>& c, sedInput& in) : sh(s), cmds(c), input(in), out(s) {}

    bool isLast() const { return input.isLast(); }
    void writeLine(std::string_view t) {
        out.write(t);
        out.put('\n');
    }
    bool matches(const sedAddr& a) const {
        if (a.last) return isLast();
        if (a.re) return a.re->Match(ps);
        return a.line == lineNo;
    }
    bool selected(sedCmd& c);
    bool substitute(const sedCmd& c);
    void translate(const sedCmd& c);
    bool run(); // false when interrupted
};

bool sedRun::selected(sedCmd& c) {
    if (!c.a1) return true;
    if (!c.a2) return matches(*c.a1);
    // Set afresh at each test, as the c command uses it to tell the last line of a range from the
    // others.
    c.rangeEnd = false;
    const sedAddr& a2 = *c.a2;
    bool lineEnd = !a2.last && !a2.re;
    auto close = [&] {
        c.active = false;
        c.rangeEnd = true;
    };
    if (c.active) {
        // The line that ends a range still belongs to it. A pattern as the end is first tried when
        // the command is next tested, not on the starting line.
        if (lineEnd ? lineNo >= a2.line : matches(a2)) close();
        return true;
    }
    if (c.spent || !matches(*c.a1)) return false;
    c.active = true;
    // A line number opens its range once only. Without this, D or a backward jump could test the
    // same line again and reopen a range already closed. A pattern may open any number of ranges.
    c.spent = c.a1->line != 0;
    if (lineEnd && a2.line <= lineNo) close();
    return true;
}

bool sedRun::substitute(const sedCmd& c) {
    const rx::Regexp& re = *c.re;
    // Each match is replaced as it is found, into one result buffer.
    res.clear();
    reserveLong(res, ps.size());
    size_t copied = 0;
    bool replaced = false;
    auto replace = [&](const rx::Groups& g) {
        // Copies the text since the last match, then the replacement. For s/a/b/g on "xaya" the
        // first match at 1 to 2 gives "xb" and sets copied to 2, the second adds "yb". ps must
        // stay unchanged until the end, because the offsets point into it.
        res.append(ps, copied, static_cast<size_t>(g[0]) - copied);
        sedReplInto(res, c.repl, ps, g);
        copied = static_cast<size_t>(g[1]);
        replaced = true;
    };
    if (!c.global && c.nth <= 1) {
        auto m = re.Find(ps);
        if (!m) return false;
        replace(*m);
    } else {
        std::int64_t k = 0;
        re.ForEachMatch(ps, [&](const rx::Groups& g) {
            ++k;
            // True goes on to the next match. With 2g on "aaaa" the first is passed over and the
            // others are replaced, giving "abbb"; with 2 alone the search stops after the second.
            if (c.nth != 0 && k < c.nth) return true;
            replace(g);
            return c.global;
        });
        if (!replaced) return false;
    }
    res.append(ps, copied);
    ps.swap(res);
    if (c.print) writeLine(ps);
    return true;
}

void sedRun::translate(const sedCmd& c) {
    std::string res;
    res.reserve(ps.size());
    for (size_t i = 0; i < ps.size();) {
        auto u = static_cast<unsigned char>(ps[i]);
        if (u < 128) {
            std::int32_t m = c.yAscii[u];
            if (m < 0)
                res += static_cast<char>(u);
            else
                appendYChar(res, static_cast<char32_t>(m));
            ++i;
            continue;
        }
        size_t from = i;
        auto it = c.y.find(yCharAt(ps, i));
        // yCharAt has moved i past the character, so its original bytes are copied whole when y
        // does not name it.
        if (it == c.y.end())
            res.append(ps, from, i - from);
        else
            appendYChar(res, it->second);
    }
    ps = std::move(res);
}

bool sedRun::run() {
    // Texts of the a command wait here until the end of the cycle. They are views into the
    // commands, which stay put during the run.
    std::vector<std::string_view> queue;
    while (input.next(ps)) {
        // A reader that has gone ends the run, as the signal would end a process.
        if (interrupted(sh) || out.failed()) return false;
        ++lineNo;
        queue.clear();
        // The flag for t and T starts anew with each cycle, but lines taken by n or N, or a
        // restart by D, do not clear it.
        bool subst = false, deleted = false, quit = false;
        size_t i = 0;
        while (i < cmds.size()) {
            sedCmd& c = cmds[i];
            bool sel = selected(c);
            // Equal values mean that the command does not apply: not selected without !, or
            // selected with it. A block is then skipped as a whole through its jump.
            if (sel == c.neg) {
                i = c.cmd == '{' ? c.jump : i + 1;
                continue;
            }
            size_t nextI = i + 1;
            switch (c.cmd) {
            case '=':
                writeLine(std::to_string(lineNo));
                break;
            case 'a':
                queue.push_back(c.text);
                break;
            case 'i':
                writeLine(c.text);
                break;
            case 'c':
                // For a range the text is written once, at its last line, while the lines before
                // it are just deleted. With ! the lines lie outside the range, so each gets the
                // text.
                if (!c.a2 || c.rangeEnd || c.neg) writeLine(c.text);
                deleted = true;
                nextI = cmds.size();
                break;
            case 'd':
                deleted = true;
                nextI = cmds.size();
                break;
            case 'D': {
                size_t nl = ps.find('\n');
                if (nl == std::string::npos) {
                    deleted = true;
                    nextI = cmds.size();
                } else {
                    // Drops the first line of the pattern space and starts the script over on the
                    // rest, without reading input and without printing.
                    ps.erase(0, nl + 1);
                    if (interrupted(sh)) return false;
                    nextI = 0;
                }
                break;
            }
            case 'p':
                writeLine(ps);
                break;
            case 'P':
                writeLine(std::string_view(ps).substr(0, ps.find('\n')));
                break;
            case 'n':
                // On the last line nothing is printed here, because the run then ends through quit
                // and the end of the cycle prints the pattern space. Printing in both places would
                // show the line twice.
                if (!quietAuto && !isLast()) writeLine(ps);
                if (!input.next(line)) {
                    quit = true;
                    nextI = cmds.size();
                } else {
                    ps.swap(line);
                    ++lineNo;
                }
                break;
            case 'N':
                // Reads into line and not into ps, so that without a next line the pattern space
                // is intact and is still printed before the run ends.
                if (!input.next(line)) {
                    quit = true;
                    nextI = cmds.size();
                } else {
                    ps += '\n';
                    ps += line;
                    ++lineNo;
                }
                break;
            case 'g':
                ps = hold;
                break;
            case 'G':
                ps += '\n';
                ps += hold;
                break;
            case 'h':
                hold = ps;
                break;
            case 'H':
                hold += '\n';
                hold += ps;
                break;
            case 'x':
                std::swap(ps, hold);
                break;
            case 'b':
                nextI = c.jump;
                break;
            case 't':
                if (subst) nextI = c.jump;
                subst = false;
                break;
            case 'T':
                if (!subst) nextI = c.jump;
                subst = false;
                break;
            case 'q':
                quit = true;
                nextI = cmds.size();
                break;
            case 'Q':
                // Leaves at once, so neither the pattern space nor waiting texts are written. With
                // q both still go out at the end of the cycle.
                return true;
            case 's':
                if (substitute(c)) subst = true;
                break;
            case 'y':
                translate(c);
                break;
            default: // { } :
                break;
            }
            // A loop that takes no input would never end: a backward jump looks at the interrupt.
            if (nextI <= i && (interrupted(sh) || out.failed())) return false;
            i = nextI;
        }
        if (!deleted && !quietAuto) writeLine(ps);
        for (auto t : queue) writeLine(t);
        if (quit) break;
    }
    return true;
}

} // namespace

int utilSed(Shell& sh, const argList& args) {
    auto r = parseOptions(sh, "sed", std::span<const std::string>(args).subspan(1), "Ee:nr",
                          optMode::tryLine);
    if (!r.ok) return 1;
    std::vector<std::string> scripts;
    for (const auto& o : r.opts)
        if (o.c == 'e') scripts.push_back(o.v);
    std::vector<std::string> inputs = r.operands;
    // Without -e the first operand is the script and the rest are inputs; with -e all operands are
    // inputs.
    if (scripts.empty()) {
        if (inputs.empty()) return usageError(sh, "sed", "no script specified");
        scripts.push_back(inputs.front());
        inputs.erase(inputs.begin());
    }
    sedParser parser(r.has('E') || r.has('r'));
    for (size_t k = 0; k < scripts.size(); ++k) {
        if (auto err = parser.parse(scripts[k], static_cast<int>(k) + 1)) {
            utilError(sh, "sed", "%s", err->Error());
            return 1;
        }
    }
    // Only a $ address in some command turns on reading ahead, so other scripts can answer each
    // line of a terminal or pipe as it comes.
    bool wantsLast = false;
    for (const auto& c : parser.commands())
        for (const auto* a : {&c.a1, &c.a2})
            if (*a && (*a)->last) wantsLast = true;
    sedInput in(sh, std::move(inputs), wantsLast);
    sedRun run(sh, parser.commands(), in);
    run.quietAuto = r.has('n');
    // A read cut short by an interrupt looks like the end of input to the run, so stopped() is
    // asked as well.
    if (!run.run() || in.stopped()) return 1;
    in.giveBack();
    return in.status();
}

} // namespace ombrel
