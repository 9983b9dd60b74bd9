// The ex command line: addresses and ranges, the command table, and the small commands that run
// here.
#include "Quillo/ex.hpp"
#include "Quillo/shell.hpp"

#include "Quillo/search.hpp"
#include "Quillo/substitute.hpp"
#include "libfendral/numparse.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace quillo {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

// The decimal digits s starts with, taken off it; false when there are none or they do not fit
// a signed 64-bit integer.
bool readNumber(std::string_view& s, std::int64_t& v) {
    // The digits come off s even when they do not fit, and v is then 0, so a caller has to look at
    // the result before it uses either.
    std::size_t n = fendral::digitRun(s);
    auto r = fendral::parseInt(s.substr(0, n));
    s.remove_prefix(n);
    v = r.value_or(0);
    return r.has_value();
}

// The 0-based index of the line with this id, found by a search from the top; -1 when the id is 0
// or its line is gone. Marks hold ids, so this is how one still finds its line after lines above
// it were added or taken away.
int lineOf(const Editor& e, std::uint64_t id) {
    if (id == 0) return -1;
    auto it = std::find(e.buf.ids.begin(), e.buf.ids.end(), id);
    return it == e.buf.ids.end() ? -1 : int(it - e.buf.ids.begin());
}

int nLines(const Editor& e) {
    return int(e.buf.lines.size());
}

// The cursor to a 1-based line at its first non-blank.
void toLine(Editor& e, int line) {
    e.cur.line = std::clamp(line, 1, nLines(e)) - 1;
    e.cur.col = firstNonBlank(e.buf.lines[e.cur.line]);
}

struct regCount {
    char32_t reg = 0;
    int first = 0, last = 0;
};

// The register and the count of a :d or :y argument; count 0: none given.
struct regArg {
    char32_t reg = 0;
    int count = 0;
};

// A first character that is no digit is the register, whatever it is, and the rest must be a count
// or nothing: "a 3" gives register a and count 3, "3" gives count 3 alone. "ab" and "0" fail with
// E488, the second because a count starts at 1.
Result<regArg> parseRegArg(std::string_view arg) {
    regArg ra;
    if (!arg.empty() && !isDigit(arg.front())) {
        // By way of unsigned char, a byte above 0x7F stays below 0x100 where plain char is signed.
        ra.reg = static_cast<unsigned char>(arg.front());
        arg.remove_prefix(1);
        while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
    }
    if (!arg.empty() && !wholeCount(arg, ra.count))
        return fendral::fail(exError("E488: Trailing characters: " + std::string(arg)));
    return ra;
}

Result<regCount> regAndCount(Editor& e, int first, int last, std::string_view arg) {
    auto ra = parseRegArg(arg);
    if (!ra) return std::unexpected(ra.error());
    regCount rc{ra->reg, first, last};
    if (ra->count > 0) {
        rc.first = last;
        // The sum is made in 64 bits because the count may be the largest int, which would
        // overflow when added to last.
        rc.last = int(std::min<std::int64_t>(nLines(e), std::int64_t(last) + ra->count - 1));
    }
    rc.first = std::max(rc.first, 1);
    return rc;
}

std::string linesText(const Editor& e, int first, int last) {
    return joinLines(e.buf.lines, std::size_t(first - 1), std::size_t(last - first + 1));
}

Status destination(Editor& e, std::string_view arg, int& dest) {
    auto a = parseAddress(e, arg);
    if (!a) return fendral::fail(a.error());
    if (a->line < 0 || !skipBlanks(a->rest).empty())
        return fendral::fail(exError("E14: Invalid address"));
    if (a->line > nLines(e)) return fendral::fail(exError("E16: Invalid range"));
    dest = int(a->line);
    return {};
}

// The line of the next match after the base line (before it for "?"), the base line itself
// last; no wrap message.
Result<exAddress> searchAddress(Editor& e, std::string_view text, std::int64_t base) {
    char d = text.front();
    auto [pattern, rest] = splitDelim(text.substr(1), d);
    // The new pattern is stored before it is compiled and searched for, so it is the previous
    // pattern for an empty "//" even when this search fails.
    if (!pattern.empty()) e.search.pattern = pattern;
    if (e.search.pattern.empty())
        return fendral::fail(exError("E35: No previous regular expression"));
    auto re = compilePattern(e.search.pattern, e.opt.ignoreCase);
    if (!re) return fendral::fail(re.error());
    // The base can be 0, or past the end after an earlier address, and has to be a real line
    // before it indexes the buffer.
    int line = int(std::clamp<std::int64_t>(base, 1, nLines(e))) - 1;
    // Forward starts behind the last character of the base line and backward at its first column,
    // so a match inside the base line is met only after the search has been through the other
    // lines.
    searchFound f = d == '/' ? searchFwd(e, *re, pos{line, int(e.buf.lines[line].size())})
                             : searchBack(e, *re, pos{line, 0});
    if (!f.found) return fendral::fail(exError("E486: Pattern not found: " + e.search.pattern));
    return exAddress{f.line + 1, rest};
}

} // namespace

std::string_view trimWhite(std::string_view s) {
    while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
    return s;
}

// n is left alone when s is empty or holds a character that is no digit, and is 0 for "0"; use it
// only when the result is true.
bool wholeCount(std::string_view s, int& n) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return false;
    std::int64_t v;
    // s is known to be all digits here, so readNumber can fail only on a number too large, which
    // is capped: "4294967296" gives 2147483647.
    if (!readNumber(s, v) || v > std::numeric_limits<int>::max())
        v = std::numeric_limits<int>::max();
    n = int(v);
    return n >= 1;
}

// 0xD7 and 0xF7 are left out, being the multiplication and division signs among the Latin-1
// letters.
bool isNameLetter(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 ||
           c == 0xBA || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

Error exError(std::string text) {
    return Error(fendral::Errc::other, std::move(text));
}

// A backslash and the character after it are taken as a pair, so an escaped delimiter does not end
// the part: with "/", "a\/b/c" gives "a/b" and "c". Before other characters the backslash stays,
// for the pattern to interpret. Without a delimiter the whole text is the part and the rest is
// empty.
std::pair<std::string, std::string_view> splitDelim(std::string_view text, char d) {
    std::string part;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != d) part += c;
            part += text[++i];
        } else if (c == d) {
            return {part, text.substr(i + 1)};
        } else {
            part += c;
        }
    }
    return {part, {}};
}

// Fewer than three lines are not reported. The word order differs by case: "3 lines yanked" but "3
// fewer lines".
void reportLines(Editor& e, int n, std::string_view word) {
    if (n < 3) return;
    if (word == "yanked")
        e.message(std::to_string(n) + " lines yanked");
    else
        e.message(std::to_string(n) + " " + std::string(word) + " lines");
}

// Reads one address at the very start of text, then its offsets: "$-2" in ten lines is 8. base is
// the line that "." and a leading sign count from. Text that starts no address comes back whole
// with line -1. The result may lie past the end of the buffer, which the callers check.
Result<exAddress> parseAddressFrom(Editor& e, std::string_view text, std::int64_t base) {
    const Error badRange = exError("E16: Invalid range");
    const Error noMark = exError("E20: Mark not set");
    if (text.empty()) return exAddress{-1, text};
    std::int64_t v;
    char c = text.front();
    if (c == '$') {
        v = nLines(e);
        text.remove_prefix(1);
    } else if (c == '.') {
        v = base;
        text.remove_prefix(1);
    } else if (isDigit(c)) {
        if (!readNumber(text, v)) return fendral::fail(badRange);
    } else if (c == '\'') {
        if (text.size() < 2) return fendral::fail(noMark);
        char m = text[1];
        int line;
        if (m >= 'a' && m <= 'z') {
            // The mark is kept by line id, so if its line was deleted the lookup gives -1 and ends
            // in E20, like a mark that was never set.
            auto it = e.marks.find(char32_t(m));
            line = it == e.marks.end() ? -1 : lineOf(e, it->second.id);
        } else if (m == '\'' || m == '`') {
            line = lineOf(e, e.prevMark.id);
        } else {
            return fendral::fail(noMark);
        }
        if (line < 0) return fendral::fail(noMark);
        v = line + 1;
        text.remove_prefix(2);
    } else if (c == '+' || c == '-') {
        // The sign is not taken off here; the loop below reads it as the first offset.
        v = base;
    } else if (c == '/' || c == '?') {
        auto a = searchAddress(e, text, base);
        if (!a) return a;
        v = a->line;
        text = a->rest;
    } else {
        return exAddress{-1, text};
    }
    while (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        bool minus = text.front() == '-';
        text.remove_prefix(1);
        // A sign without digits counts as one, so "++" moves two lines down.
        std::int64_t off = 1;
        if (!text.empty() && isDigit(text.front()) && !readNumber(text, off))
            return fendral::fail(badRange);
        if (minus ? __builtin_sub_overflow(v, off, &v) : __builtin_add_overflow(v, off, &v))
            return fendral::fail(badRange);
    }
    if (v < 0) return fendral::fail(badRange);
    return exAddress{v, text};
}

Result<exAddress> parseAddress(Editor& e, std::string_view text) {
    return parseAddressFrom(e, skipBlanks(text), e.cur.line + 1);
}

// Collects addresses separated by "," or ";" and keeps the last two. No address means the cursor
// line with count 0, which lets a command tell a default from a line that was typed.
Result<exRange> parseRange(Editor& e, std::string_view text) {
    int n = nLines(e);
    if (!text.empty() && text.front() == '%') return exRange{1, n, 2, text.substr(1)};
    std::int64_t base = e.cur.line + 1;
    std::vector<std::int64_t> addrs;
    for (;;) {
        text = skipBlanks(text);
        auto a = parseAddressFrom(e, text, base);
        if (!a) return std::unexpected(a.error());
        text = a->rest;
        std::int64_t v = a->line;
        if (v < 0) {
            if (text.empty() || (text.front() != ',' && text.front() != ';')) break;
            v = base;
        }
        addrs.push_back(v);
        text = skipBlanks(text);
        if (!text.empty() && text.front() == ',') {
            text.remove_prefix(1);
        } else if (!text.empty() && text.front() == ';') {
            text.remove_prefix(1);
            base = std::clamp<std::int64_t>(v, 1, n);
        } else {
            break;
        }
    }
    std::int64_t first, last;
    int count = int(std::min<std::size_t>(addrs.size(), 2));
    if (addrs.empty()) {
        first = last = e.cur.line + 1;
    } else if (addrs.size() == 1) {
        first = last = addrs[0];
    } else {
        // Earlier addresses are dropped, so "1,2,3,4" is 3,4, and a backward range such as "5,2"
        // is turned round to 2,5.
        first = addrs[addrs.size() - 2];
        last = addrs.back();
        if (first > last) std::swap(first, last);
    }
    if (last > n || first < 0) return fendral::fail(exError("E16: Invalid range"));
    return exRange{int(first), int(last), count, text};
}

namespace {

// One ex command as the line gave it: its range (1-based; count: addresses given), what follows
// its name and "!", and where the lines it prints go.
struct exCall {
    Editor& e;
    int first, last, count;
    // A view into the line given to exLine, leading blanks removed; a command that keeps it must
    // copy it, as exFile does.
    std::string_view arg;
    bool force;  // "!" after the name
    bool nested; // run by :global
    std::vector<std::string>& output;
};

Status linesTo(exCall& c, bool move) {
    int dest = 0;
    if (auto s = destination(c.e, c.arg, dest); !s) return s;
    return moveLines(c.e, c.first, c.last, c.count, dest, move);
}

Status exCopy(exCall& c) {
    return linesTo(c, false);
}

Status exMove(exCall& c) {
    return linesTo(c, true);
}

Status exDelete(exCall& c) {
    auto rc = regAndCount(c.e, c.first, c.last, c.arg);
    if (!rc) return std::unexpected(rc.error());
    // The register has to be filled before the lines go, since the text is read from the buffer.
    c.e.setReg(rc->reg, linesText(c.e, rc->first, rc->last), true, false);
    c.e.replaceLines(rc->first - 1, rc->last, {});
    // The line count is read again after the deletion: when the last lines went, the cursor lands
    // on the new last line.
    toLine(c.e, std::min(rc->first, nLines(c.e)));
    reportLines(c.e, rc->last - rc->first + 1, "fewer");
    return {};
}

Status exYank(exCall& c) {
    auto rc = regAndCount(c.e, c.first, c.last, c.arg);
    if (!rc) return std::unexpected(rc.error());
    c.e.setReg(rc->reg, linesText(c.e, rc->first, rc->last), true, true);
    reportLines(c.e, rc->last - rc->first + 1, "yanked");
    return {};
}

Status exJoin(exCall& c) {
    Editor& e = c.e;
    int n = nLines(e);
    int cnt, joined;
    if (wholeCount(c.arg, cnt)) {
        e.cur = pos{c.last - 1, 0};
        joined = int(std::min<std::int64_t>(n, std::int64_t(c.last) + cnt - 1)) - c.last + 1;
    } else {
        int l = c.count == 2 ? c.last : c.first + 1;
        e.cur = pos{c.first - 1, 0};
        joined = std::min(n, l) - c.first + 1;
    }
    if (e.join(joined)) e.cur.col = firstNonBlank(e.buf.lines[e.cur.line]);
    return {};
}

// Used by both "mark" and "k". The last line of the range gets the mark, at column 0, by its id.
Status exMark(exCall& c) {
    if (c.arg.size() != 1 || c.arg[0] < 'a' || c.arg[0] > 'z')
        return fendral::fail(exError("E191: Argument must be a letter or forward/backward quote"));
    c.e.marks[char32_t(c.arg[0])] = mark{c.e.buf.ids[c.last - 1], 0};
    return {};
}

Status printLines(exCall& c, bool number, bool list) {
    for (int i = c.first; i <= c.last; ++i) c.output.push_back(printLine(c.e, i - 1, number, list));
    toLine(c.e, c.last);
    return {};
}

Status exPrint(exCall& c) {
    return printLines(c, false, false);
}

Status exNumber(exCall& c) {
    return printLines(c, true, false);
}

Status exList(exCall& c) {
    return printLines(c, false, true);
}

// Without an address this is the number of lines, otherwise the last address; the table's lineZero
// lets "0=" print 0.
Status exLineNumber(exCall& c) {
    c.output.push_back(std::to_string(c.count > 0 ? c.last : nLines(c.e)));
    return {};
}

// Each further "<" or ">" of the argument shifts once more.
Status shiftLines(exCall& c, char dir) {
    // exLine took the first "<" or ">" as the command's name, so ">>>" arrives with two more in
    // the argument and shifts by 3.
    int amount = 1;
    for (std::string_view a = c.arg;;) {
        while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
        if (a.empty() || a.front() != dir) break;
        ++amount;
        a.remove_prefix(1);
    }
    c.e.shift(c.first - 1, c.last - 1, amount, dir == '>');
    toLine(c.e, c.last);
    return {};
}

Status exShiftLeft(exCall& c) {
    return shiftLines(c, '<');
}

Status exShiftRight(exCall& c) {
    return shiftLines(c, '>');
}

Status exFile(exCall& c) {
    if (!c.arg.empty()) c.e.file.name = std::string(c.arg);
    c.e.fileInfo();
    return {};
}

Status exQuit(exCall& c) {
    if (c.e.Modified() && !c.force)
        return fendral::fail(exError("E37: No write since last change (add ! to override)"));
    c.e.quit = true;
    return {};
}

Status exUndo(exCall& c) {
    c.e.undoChange(1);
    return {};
}

Status exRedo(exCall& c) {
    c.e.redoChange(1);
    return {};
}

// Succeeds without doing anything, so a line that uses the command is not an error.
Status exNohlsearch(exCall&) {
    return {};
}

Status exWrite(exCall& c) {
    // exLine takes a "!" directly after the name as force, so one found here stood after a blank:
    // ":w !sort" goes to a command, ":w! name" to a file.
    if (!c.arg.empty() && c.arg.front() == '!')
        return writeToCommand(c.e, c.first, c.last, c.count, c.arg.substr(1));
    return write(c.e, c.first, c.last, c.count, c.arg, c.force);
}

Status exWq(exCall& c) {
    // A failed write returns before quit is set, so the editor stays open with the text.
    if (auto s = write(c.e, c.first, c.last, c.count, c.arg, c.force); !s) return s;
    c.e.quit = true;
    return {};
}

// :xit and :exit write only what needs it.
Status exXit(exCall& c) {
    // A file name makes it write even when the text is unchanged.
    if (c.e.Modified() || !c.arg.empty()) {
        if (auto s = write(c.e, c.first, c.last, c.count, c.arg, c.force); !s) return s;
    }
    c.e.quit = true;
    return {};
}

Status exEdit(exCall& c) {
    return edit(c.e, c.arg, c.force);
}

Status exRead(exCall& c) {
    if (!c.arg.empty() && c.arg.front() == '!')
        return readCommand(c.e, c.first, c.last, c.count, c.arg.substr(1));
    return readFile(c.e, c.first, c.last, c.count, c.arg);
}

Status exSet(exCall& c) {
    return set(c.e, c.arg, c.output);
}

Status exShell(exCall& c) {
    return runShell(c.e);
}

Status exBang(exCall& c) {
    return bang(c.e, c.first, c.last, c.count, c.arg);
}

// :global's "!" (or :vglobal) keeps the lines that do not match; no range: the whole text.
Status globalLines(exCall& c, bool invert) {
    if (c.nested) return fendral::fail(exError("E147: Cannot do :global recursive"));
    std::string_view arg = c.arg;
    if (!arg.empty() && arg.front() == '!') {
        invert = true;
        arg.remove_prefix(1);
    }
    int first = c.first, last = c.last;
    // c.count is still passed on as 0, so global can tell this default from a typed range.
    if (c.count == 0) first = 1, last = nLines(c.e);
    return global(c.e, first, last, c.count, arg, invert, c.output);
}

Status exGlobal(exCall& c) {
    return globalLines(c, false);
}

Status exVglobal(exCall& c) {
    return globalLines(c, true);
}

// "&", "~" and ":substitute" without a pattern repeat the last substitution.
Status repeatSubstitute(exCall& c) {
    return substitute(c.e, c.first, c.last, c.count, "", false, c.arg);
}

Status exAmpersand(exCall& c) {
    // The first "&" was taken as the command's name, so this is the second one of "&&".
    if (!c.arg.empty() && c.arg.front() == '&')
        return substitute(c.e, c.first, c.last, c.count, "", true, c.arg.substr(1));
    return repeatSubstitute(c);
}

Status exSubstitute(exCall& c) {
    // An argument made up of flags alone is no pattern and repeats the last substitution with
    // those flags, as does no argument.
    if (!c.arg.empty() && !isSubFlags(c.arg))
        return substitute(c.e, c.first, c.last, c.count, c.arg, false, "");
    return repeatSubstitute(c);
}

struct exCommand {
    // shortName is the shortest form accepted. It has to be the beginning of name, since the
    // lookup compares only its length.
    std::string_view name, shortName;
    Status (*run)(exCall& c);
    bool bangArg = false;  // a "!" after the name is the argument's, not a force
    bool lineZero = false; // line 0 stays line 0 (above line 1)
};

// Searched in this order: the first row that the typed word abbreviates wins. The rows of the
// one-character commands that are no letters come last: no typed word reaches them.
constexpr std::array<exCommand, 34> exCommands{{
    {"copy", "co", exCopy},
    {"delete", "d", exDelete},
    {"edit", "e", exEdit},
    {"file", "f", exFile},
    {"global", "g", exGlobal, true},
    {"join", "j", exJoin},
    {"mark", "ma", exMark},
    {"k", "k", exMark},
    {"move", "m", exMove},
    {"nohlsearch", "noh", exNohlsearch},
    {"number", "nu", exNumber},
    {"print", "p", exPrint},
    {"quit", "q", exQuit},
    {"read", "r", exRead, false, true},
    {"redo", "red", exRedo},
    {"set", "se", exSet},
    {"shell", "sh", exShell},
    {"substitute", "s", exSubstitute},
    {"t", "t", exCopy},
    {"undo", "u", exUndo},
    {"vglobal", "v", exVglobal, true},
    {"write", "w", exWrite},
    {"wq", "wq", exWq},
    {"xit", "x", exXit},
    {"exit", "exi", exXit},
    {"yank", "y", exYank},
    {"list", "l", exList},
    {"&", "&", exAmpersand},
    {"~", "~", repeatSubstitute},
    {"<", "<", exShiftLeft},
    {">", ">", exShiftRight},
    {"=", "=", exLineNumber, false, true},
    {"!", "!", exBang, true},
    {"#", "#", exNumber},
}};

// The command a typed name abbreviates: the first row of the table that it fits; null for none.
const exCommand* commandNamed(std::string_view word) {
    // The word must begin the full name and be at least as long as the short one: "m" is move
    // because mark needs "ma", and "n" fits nothing because number needs "nu" and nohlsearch
    // "noh".
    for (auto& c : exCommands)
        if (c.shortName.size() <= word.size() && c.name.size() >= word.size() &&
            c.name.starts_with(word))
            return &c;
    return nullptr;
}

} // namespace

std::string_view exCommandName(std::string_view word) {
    const exCommand* c = commandNamed(word);
    return c ? c->name : std::string_view();
}

// Runs one line in fixed steps: leading blanks and colons off, then the range, the name, a "!" and
// the argument, then the table's function. Printed lines are added to output for the caller to
// show. An empty line or one that starts with a double quote does nothing and succeeds.
Status exLine(Editor& e, std::string_view line, std::vector<std::string>& output, bool nested) {
    std::string_view text = line;
    while (!text.empty() && (isBlank(text.front()) || text.front() == ':')) text.remove_prefix(1);
    if (text.empty() || text.front() == '"') return {};

    auto range = parseRange(e, text);
    if (!range) return std::unexpected(range.error());
    auto [first, last, count, rest] = *range;
    rest = skipBlanks(rest);
    if (rest.empty()) {
        if (count > 0) {
            // An address alone is a jump: the old place is stored before the cursor moves, so that
            // the address '' leads back to it.
            e.prevMark = mark{e.buf.ids[e.cur.line], e.cur.col};
            toLine(e, last);
        }
        return {};
    }

    const exCommand* cmd;
    // These names are one character long and need no blank after them. Each has a row in the
    // table; a character added here needs one too, because cmd is used below without a test for
    // null.
    if (std::string_view("&~<>=!#").find(rest.front()) != std::string_view::npos) {
        cmd = commandNamed(rest.substr(0, 1));
        rest.remove_prefix(1);
    } else {
        std::size_t n = 0;
        while (n < rest.size() && isNameLetter(rest[n])) ++n;
        if (n == 0)
            return fendral::fail(exError("E492: Not an editor command: " + std::string(line)));
        std::string_view word = rest.substr(0, n);
        cmd = commandNamed(word);
        if (cmd) {
            rest.remove_prefix(n);
        } else if (n == 2 && word[0] == 'k') {
            cmd = commandNamed("k");
            rest.remove_prefix(1);
        } else {
            return fendral::fail(
                exError("E492: Not an editor command: " + std::string(trimWhite(line))));
        }
    }

    bool force = false;
    // For bangArg commands the "!" stays in the argument: ":g!/x/d" hands "!/x/d" to global, while
    // ":e! name" sets force and passes "name".
    if (!rest.empty() && rest.front() == '!' && !cmd->bangArg) {
        force = true;
        rest.remove_prefix(1);
    }
    std::string_view arg = skipBlanks(rest);
    if (!cmd->lineZero) {
        first = std::max(first, 1);
        last = std::max(last, 1);
    }
    exCall call{e, first, last, count, arg, force, nested, output};
    return cmd->run(call);
}

bool globalDelete(Editor& e, std::span<const std::uint64_t> marked, std::string_view command) {
    std::string_view text = command;
    while (!text.empty() && (isBlank(text.front()) || text.front() == ':')) text.remove_prefix(1);
    std::size_t n = 0;
    while (n < text.size() && isNameLetter(text[n])) ++n;
    // Comparing the full name accepts each abbreviation of delete. A command that starts with an
    // address has no letter first, so n is 0 and it is refused.
    if (n == 0 || exCommandName(text.substr(0, n)) != "delete") return false;
    text.remove_prefix(n);
    // exDelete does not look at force, so a "!" makes no difference and is dropped.
    if (!text.empty() && text.front() == '!') text.remove_prefix(1);
    auto ra = parseRegArg(skipBlanks(text));
    // Up to here nothing has been changed, so the caller can still run the command line by line
    // and get its error from there.
    if (!ra || marked.empty()) return false;

    // Each :d takes the marked line (and the count's lines after it) from a buffer in which
    // only lines above it have gone, so the kept lines are collected in one pass.
    const int total = nLines(e);
    std::vector<Line> keptLines;
    std::vector<std::uint64_t> keptIds;
    keptLines.reserve(std::size_t(total));
    keptIds.reserve(std::size_t(total));
    // Index of the next marked id still to be met. One index is enough because the ids come in
    // buffer order.
    std::size_t next = 0;
    int cursor = 1; // the line the last :d started on; toLine keeps it in the buffer
    for (int i = 0; i < total;) {
        if (next == marked.size() || e.buf.ids[std::size_t(i)] != marked[next]) {
            keptLines.push_back(e.buf.lines[std::size_t(i)]);
            keptIds.push_back(e.buf.ids[std::size_t(i)]);
            ++i;
            continue;
        }
        // next is 0 only before the first deletion, as the loop below moves it past the line at i,
        // so change() is called once for the whole run.
        if (next == 0) {
            // The undo step keeps the cursor the first :d would have started from.
            e.cur = pos{i, 0};
            e.change();
        }
        // The number this line would have after the earlier deletions: the lines kept so far stand
        // above it.
        const int at = int(keptLines.size()) + 1;
        const int gone = ra->count > 0 ? std::min(ra->count, total - i) : 1;
        // The buffer is still the old one during the pass, so i indexes it directly. The register
        // is set for each deletion in turn, as separate commands would do.
        e.setReg(ra->reg, joinLines(e.buf.lines, std::size_t(i), std::size_t(gone)), true, false);
        for (int j = i; j < i + gone; ++j)
            if (next < marked.size() && e.buf.ids[std::size_t(j)] == marked[next]) ++next;
        i += gone;
        cursor = at;
        reportLines(e, gone, "fewer");
    }
    // Both sequences are built before either is put in place, so running out of memory while
    // building leaves the old lines with their own ids.
    LineSeq newLines(std::move(keptLines));
    IDSeq newIds(std::move(keptIds));
    e.buf.lines = std::move(newLines);
    e.buf.ids = std::move(newIds);
    // The buffer must keep at least one line, which toLine below relies on; when all went, an
    // empty one with a new id takes their place.
    if (e.buf.lines.empty()) {
        e.buf.lines.emplace_back();
        e.buf.ids.push_back(e.newIDs(1));
    }
    toLine(e, cursor);
    return true;
}

// Runs a line for a caller that wants the error returned, where ex shows it on the screen. Printed
// lines become one message joined by spaces, and are dropped when the command fails.
Status Editor::Ex(std::string_view line) {
    history.stepTaken = false;
    std::vector<std::string> output;
    try {
        if (auto s = exLine(*this, line, output, false); !s) return s;
    } catch (const std::bad_alloc&) {
        outOfMemory();
        // Read after outOfMemory(), so the error carries the message that stands once that call is
        // done.
        return fendral::fail(fendral::Errc::other, msg.text);
    }
    if (!output.empty()) {
        std::string text = output[0];
        for (std::size_t i = 1; i < output.size(); ++i) text += " " + output[i];
        message(std::move(text));
    }
    return {};
}

void Editor::ex(std::string_view line) {
    std::vector<std::string> output;
    if (auto s = exLine(*this, line, output, false); !s) {
        errorf(s.error().text());
        return;
    }
    show(*this, output);
}

// The next key: queued ones first, then from pollEvent, waiting as long as that does. A failed
// read leaves by throwing errInput, since the return type has no room for an error.
Code Editor::rawKey() {
    if (!keys.queue.empty()) {
        Code k = keys.queue.front();
        keys.queue.pop_front();
        return k;
    }
    for (;;) {
        auto ev = pollEvent();
        if (!ev) throw errInput{ev.error()};
        // Resize and mouse events met while waiting for a key are discarded, not put back.
        if (ev->Resize || ev->mouse) continue;
        return ev->Key;
    }
}

} // namespace quillo
