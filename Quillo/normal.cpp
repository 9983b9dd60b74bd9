// Normal mode: the command reader with counts and register prefixes, the dispatch table, the
// operators and the text primitives they share with the ex commands, and the . command.
#include <algorithm>
#include <string>

#include "Quillo/editor.hpp"
#include "Quillo/keys.hpp"
#include "libfendral/quote.hpp"
#include "libfendral/unicode.hpp"

namespace quillo {

namespace {

using namespace keys;

// Counts stop here so that they fit an int, and so that the product of two counts fits 64 bits.
constexpr std::int64_t maxCount = 99'999'999;
// The limit is 10,485,760: in bytes for what put may build, in columns for the indent that shift
// may make.
constexpr std::int64_t maxText = 0xA00000;

bool isBlank(char32_t r) {
    return r == ' ' || r == '\t';
}

// A 0 is a digit only after a nonzero one, because 0 by itself is a motion: 10j has a count, 0j
// does not.
bool isDigitKey(Code k, std::int64_t count) {
    return (k >= '1' && k <= '9') || (k == '0' && count > 0);
}

// 12 followed by 3 gives 123; 12345678 followed by 9 would give 123456789 and is held at maxCount.
std::int64_t addDigit(std::int64_t count, Code k) {
    return std::min(count * 10 + (k - '0'), maxCount);
}

int lineLen(const Editor& e, int i) {
    return int(e.buf.lines[i].size());
}

// The register a key names; none for a key that is not a character.
std::optional<char32_t> regName(Code k) {
    if (!isChar(k)) return std::nullopt;
    return char32_t(k);
}

} // namespace

// Gives a column that normal mode can stand on: a line of three blanks gives 2, its last
// character, and an empty line gives 0.
int firstNonBlank(const Line& line) {
    int n = int(line.size());
    for (int i = 0; i < n; ++i)
        if (!isBlank(line[i])) return i;
    return std::max(n - 1, 0);
}

// Gives a column to insert at, so a line of three blanks gives 3, one past its last character.
int firstNonBlankOrEnd(const Line& line) {
    int n = int(line.size());
    for (int i = 0; i < n; ++i)
        if (!isBlank(line[i])) return i;
    return n;
}

// Keeps tabs and spaces as they are. A line of nothing but blanks comes back whole, which shift
// relies on to recognise one.
std::u32string leadingBlanks(const Line& line) {
    const auto& s = line.str();
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(0, i);
}

std::vector<Code> keysOf(std::string_view text) {
    std::vector<Code> out;
    for (char32_t r : runesOf(text)) out.push_back(Code(r));
    return out;
}

// A tab advances to the next multiple of tabStop: with tabStop 8, two spaces, a tab and a space
// measure 2, 8, then 9. The lower bound of 1 prevents a division by zero.
int Editor::indentWidth(const Line& line) const {
    int ts = std::max(opt.tabStop, 1);
    int w = 0;
    for (char32_t r : line) {
        if (r == '\t')
            w = (w / ts + 1) * ts;
        else if (r == ' ')
            ++w;
        else
            break;
    }
    return w;
}

// With tabStop 8, width 10 becomes a tab and two spaces, or ten spaces under expandTab. A width of
// zero or less gives an empty string.
std::u32string Editor::makeIndent(int width) const {
    int ts = std::max(opt.tabStop, 1);
    std::u32string s;
    if (!opt.expandTab)
        for (; width >= ts; width -= ts) s += U'\t';
    s.append(std::size_t(std::max(width, 0)), U' ');
    return s;
}

// Stores the line's id and not its index, so the mark still finds its line after lines above it
// are added or removed.
mark Editor::markAt(pos p) const {
    return mark{buf.ids[p.line], p.col};
}

// Counts screen cells, not characters: in a tab followed by xy, column 2 is cell 9 when the tab
// takes 8. At or past the end it gives the cell where the text ends.
int Editor::screenCol(pos p) const {
    const Line& l = buf.lines[p.line];
    auto layout = cellsOf(l);
    if (p.col >= int(l.size())) return layout.offsets.back();
    return layout.offsets[std::max(p.col, 0)];
}

// After $ wantEnd is set, and vertical moves go to the last character whatever the line's length.
// Otherwise want, a screen column, is mapped onto this line.
int Editor::colForWant(int line) {
    int n = lineLen(*this, line);
    if (wantEnd || n == 0) return std::max(n - 1, 0);
    return colAtScreen(line, want);
}

void Editor::moveTo(pos p, bool, bool, bool jump, bool keepWant, bool toEnd) {
    // Must come before cur is overwritten, since it records where the jump started.
    if (jump) prevMark = markAt(cur);
    cur = p;
    // Vertical moves leave want and wantEnd alone, so going from column 10 through a two-character
    // line returns to 10 on the next long one. The line is clamped first because colForWant
    // indexes the buffer with it.
    if (keepWant) {
        cur.line = std::clamp(cur.line, 0, int(buf.lines.size()) - 1);
        cur.col = colForWant(cur.line);
        return;
    }
    // Clamp before measuring, so that want describes where the cursor really stands.
    clampCursor();
    wantEnd = toEnd;
    want = screenCol(cur);
}

void Editor::redraw() {
    if (scr) scr->Sync();
}

void Editor::fileInfo() {
    std::int64_t n = std::int64_t(buf.lines.size());
    fileMessage(fendral::quoteText(file.name.empty() ? "[No Name]" : file.name) +
                (Modified() ? " [Modified]" : "") + " " + std::to_string(n) + " line" + plural(n) +
                " --" + std::to_string((cur.line + 1) * 100 / n) + "%--");
}

// Reading and dispatching a command.

void Editor::command() {
    // The key readers append to this record, so it must be empty before the first key is read.
    keys.command.clear();
    // Starts the command with no undo step taken, so several edits, such as the deletion and
    // typing of cw, come back with one u.
    history.stepTaken = false;
    // Mouse clicks are acted on only while waiting for this first key; the later reads use key(),
    // so a click cannot move the cursor halfway through a command.
    Code k = keyMouse();
    // Cleared after the key arrives, so the last message stays on show during the wait.
    msg.text.clear();
    std::int64_t count = 0;
    char32_t reg = 0;
    // Count and register may come in either order, and digits on both sides of a register run
    // together: 3"a2yy has count 32. The last register named wins.
    for (;;) {
        if (k == '"') {
            auto r = regName(key());
            if (!r) {
                clampCursor();
                return;
            }
            reg = *r;
        } else if (isDigitKey(k, count)) {
            count = addDigit(count, k);
        } else {
            break;
        }
        k = key();
    }
    // The index of the command key, taken now because normal() may read more keys. It keeps the
    // count and register prefix out of the recorded keys.
    std::size_t at = keys.command.size() - 1;
    std::uint64_t edits = buf.edits;
    // A replay leaves the record alone, so in 3x2.. the last dot deletes three characters again,
    // not two.
    if (normal(k, int(count), reg) && !keys.replaying) {
        keys.change.assign(keys.command.begin() + std::ptrdiff_t(at), keys.command.end());
        keys.changeCount = int(count);
        // The register goes in front, where repeat() looks for it.
        if (reg) keys.change.insert(keys.change.begin(), {Code('"'), Code(reg)});
    }
    clampCursor();
    // A change leaves the cursor where it put it: the next j or k aims at that column, not at
    // the one remembered from before.
    if (buf.edits != edits) {
        wantEnd = false;
        want = screenCol(cur);
    }
}

// Returns true when the command is one that . should repeat. count stays 0 if none was typed, for
// commands that treat that differently from 1; n is for those that do not.
bool Editor::normal(Code k, int count, char32_t reg) {
    int n = std::max(count, 1);
    int len = lineLen(*this, cur.line);
    switch (k) {
    case 'd':
    case 'c':
    case 'y':
    case '<':
    case '>':
    case '!':
        return operate(k, count, reg, 0);
    case '&':
        ex("s");
        return true;
    case '.':
        repeat(count);
        return false;
    case ':': {
        // Queued ahead of other waiting keys, the range is read as if typed and can still be
        // edited: 3: starts the line with .,.+2.
        if (count > 0) {
            auto ks = keysOf(".,.+" + std::to_string(n - 1));
            keys.queue.insert(keys.queue.begin(), ks.begin(), ks.end());
        }
        auto [text, ok] = readLine(":");
        if (ok) ex(text);
        return false;
    }
    case 'A':
        // One past the last character is a place for insert mode only; insert() must follow at
        // once.
        cur.col = len;
        insert(n, k);
        return true;
    case 'a':
        if (len > 0) ++cur.col;
        insert(n, k);
        return true;
    case 'I':
        cur.col = firstNonBlankOrEnd(buf.lines[cur.line]);
        insert(n, k);
        return true;
    case 'i':
    case Insert:
    case 'o':
    case 'O':
        insert(n, k);
        return true;
    // These shorthands hand operate() a fixed motion, so it reads no further keys. S passes c, the
    // operator itself, which means whole lines.
    case 'C':
        return operate('c', count, reg, '$');
    case 'D':
        return operate('d', count, reg, '$');
    case 'S':
        return operate('c', count, reg, 'c');
    case 'X':
        return operate('d', count, reg, 'h');
    case 'Y':
        operate('y', count, reg, 'y');
        return false;
    case 'x':
    case Delete:
        return len > 0 && operate('d', count, reg, 'l');
    case 's':
        // An empty line has no character to change, so s there just starts inserting.
        if (len > 0) return operate('c', count, reg, 'l');
        insert(1, k);
        return true;
    case 'J':
        // The count is of lines, not of joins: J, 1J and 2J all join two lines.
        return join(std::max(count, 2));
    case 'p':
    case 'P':
        return put(reg, n, k == 'P');
    case PasteStart: {
        // A paste in normal mode puts its text in before the cursor, as typed after i.
        std::string text = pastedText(nullptr);
        if (text.empty()) return false;
        // insertText returns the position after the text, so step back onto the last pasted
        // character.
        cur = insertText(cur, text);
        if (cur.col > 0) --cur.col;
        want = screenCol(cur);
        return true;
    }
    case PasteEnd:
        return false;
    case 'r':
        return replaceChars(n);
    case '~':
        return toggleCase(n);
    case 'm': {
        Code m = key();
        // Marks are a to z only; another key is still consumed but sets nothing.
        if (m >= 'a' && m <= 'z') marks[char32_t(m)] = markAt(cur);
        return false;
    }
    case 'Z': {
        Code z = key();
        if (z == 'Z')
            ex("x");
        else if (z == 'Q')
            ex("q!");
        return false;
    }
    case 'u':
        undoChange(n);
        return false;
    case ctrl('r'):
        redoChange(n);
        return false;
    case PgUp:
    case ctrl('b'):
        scrollPages(-n);
        return false;
    case PgDn:
    case ctrl('f'):
        scrollPages(n);
        return false;
    case ctrl('d'):
        // Passed as count rather than n, so that no count can be told from a count of 1.
        scrollHalf(count, 1);
        return false;
    case ctrl('u'):
        scrollHalf(count, -1);
        return false;
    case ctrl('e'):
        scrollLines(n);
        return false;
    case ctrl('y'):
        scrollLines(-n);
        return false;
    case ctrl('^'):
        ex("e #");
        return false;
    case ctrl('g'):
        fileInfo();
        return false;
    case ctrl('l'):
        redraw();
        return false;
    default:
        break;
    }
    if (isMotion(k)) {
        // A motion that fails leaves the cursor and its remembered column alone.
        auto m = motion(k, count, 0);
        if (m.ok) moveTo(m.p, m.linewise, m.inclusive, m.jump, m.keepWant, m.wantEnd);
    }
    return false;
}

// Operators.

bool Editor::operate(Code op, int count, char32_t reg, Code mk) {
    // A zero mk means the motion is still to be read. Otherwise the caller has chosen it and count
    // is final.
    if (mk == 0) {
        std::int64_t mc = 0;
        Code k = key();
        while (isDigitKey(k, mc)) {
            mc = addDigit(mc, k);
            k = key();
        }
        // No digits are read after a register given here: d2"bw works, but d"b2w takes 2 as the
        // motion and is abandoned, and w then runs by itself.
        if (k == '"') {
            auto r = regName(key());
            if (!r) return false;
            reg = *r;
            k = key();
        }
        // Counts before and after the operator multiply, so 2d3w covers six words. With no second
        // count the first one stands, even if it is 0.
        if (mc > 0) count = int(std::min(mc * std::max<std::int64_t>(count, 1), maxCount));
        mk = k;
    }
    int n = std::max(count, 1);
    int last = int(buf.lines.size()) - 1;
    // For characters, end is one past the last one taken; for whole lines, end.line is itself
    // included.
    pos start, end;
    bool linewise;
    // A doubled operator takes n lines from the cursor, cut off at the last line: 5dd in a
    // three-line buffer takes what is there.
    if (mk == op) {
        start = {cur.line, 0};
        end = {
            std::min<int>(int(std::min<std::int64_t>(std::int64_t(cur.line) + n - 1, last)), last),
            0};
        linewise = true;
    } else {
        if (mk == Esc || !isMotion(mk)) return false;
        // The operator is passed along because it can change the motion: cw on a word leaves the
        // blank after it, dw takes it.
        auto m = motion(mk, count, op);
        if (!m.ok) return false;
        if (m.jump) prevMark = markAt(cur);
        start = cur;
        end = m.p;
        // A backward motion gives its target first, and everything below needs start before end.
        if (end.line < start.line || (end.line == start.line && end.col < start.col))
            std::swap(start, end);
        linewise = m.linewise;
        if (!linewise) {
            if (m.inclusive) {
                ++end.col;
            } else if (end.col == 0 && end.line > start.line) {
                // An exclusive motion ending at column 0 takes nothing of that line. For "  foo"
                // followed by a line, starting at column 2 turns the range into whole lines;
                // starting at column 3 deletes just "oo" and keeps the line break.
                if (start.col <= firstNonBlankOrEnd(buf.lines[start.line])) {
                    linewise = true;
                    --end.line;
                } else {
                    --end.line;
                    end.col = lineLen(*this, end.line);
                }
            }
        }
        if ((op == '<' || op == '>' || op == '!') && !linewise && end.col == 0 &&
            end.line > start.line)
            --end.line;
    }
    switch (op) {
    case '!':
        return filterOperator(start.line, end.line);
    case '<':
    case '>':
        shift(start.line, end.line, 1, op == '>');
        return true;
    case 'd': {
        // The text is copied to the register before deleteText removes it.
        auto [text, lw] = textOf(start, end, linewise);
        setReg(reg, text, lw, false);
        deleteText(start, end, linewise);
        if (linewise) {
            // Deleting through the end of the buffer leaves start.line past the last line.
            cur.line = std::min(start.line, int(buf.lines.size()) - 1);
            cur.col = firstNonBlank(buf.lines[cur.line]);
        } else {
            // This may be past the new end of the line, as after D; command() clamps it.
            cur = start;
        }
        return true;
    }
    case 'c': {
        auto [text, lw] = textOf(start, end, linewise);
        setReg(reg, text, lw, false);
        if (linewise) {
            // Taken before the lines are replaced, since the one line left in their place starts
            // with it.
            std::u32string indent = opt.autoIndent ? leadingBlanks(buf.lines[start.line]) : U"";
            replaceLines(start.line, end.line + 1, {Line(indent)});
            cur = {start.line, int(indent.size())};
        } else {
            deleteText(start, end, false);
            cur = start;
        }
        // The count has already been spent on the range, so the new text goes in once.
        insert(1, 'c');
        return true;
    }
    case 'y': {
        auto [text, lw] = textOf(start, end, linewise);
        setReg(reg, text, lw, true);
        // Whole-line yanks keep the column: Y at column 2 stays there, and yk only moves up.
        if (linewise)
            cur.line = start.line;
        else
            cur = start;
        return false;
    }
    }
    return false;
}

// Text primitives.

std::pair<std::string, bool> Editor::textOf(pos from, pos to, bool linewise) const {
    std::u32string s;
    // Columns are ignored for whole lines, and the last line too ends in a newline.
    if (linewise) {
        for (int i = from.line; i <= to.line; ++i) {
            s += buf.lines[i].str();
            s += U'\n';
        }
        return {stringOf(s), true};
    }
    const auto& a = buf.lines[from.line].str();
    // Columns past the end are clamped: from 1 to 99 in "abcd" gives "bcd". From 0,2 to 1,1 over
    // "abcd" and "xyz" gives "cd", a newline and "x".
    std::size_t fc = std::min<std::size_t>(std::size_t(std::max(from.col, 0)), a.size());
    if (from.line == to.line) {
        std::size_t tc = std::min<std::size_t>(std::size_t(std::max(to.col, 0)), a.size());
        if (tc > fc) s = a.substr(fc, tc - fc);
        return {stringOf(s), false};
    }
    s = a.substr(fc);
    s += U'\n';
    for (int i = from.line + 1; i < to.line; ++i) {
        s += buf.lines[i].str();
        s += U'\n';
    }
    const auto& b = buf.lines[to.line].str();
    s += b.substr(0, std::min<std::size_t>(std::size_t(std::max(to.col, 0)), b.size()));
    return {stringOf(s), false};
}

void Editor::deleteText(pos from, pos to, bool linewise) {
    if (linewise) {
        replaceLines(from.line, to.line + 1, {});
        return;
    }
    const auto& a = buf.lines[from.line].str();
    const auto& b = buf.lines[to.line].str();
    std::size_t fc = std::min<std::size_t>(std::size_t(std::max(from.col, 0)), a.size());
    std::size_t tc = std::min<std::size_t>(std::size_t(std::max(to.col, 0)), b.size());
    // Joins what precedes from with what follows to, built as a separate string because a and b
    // refer to lines about to be replaced.
    std::u32string joined = a.substr(0, fc) + b.substr(tc);
    replaceLines(from.line, to.line + 1, {Line(std::move(joined))});
}

pos Editor::insertText(pos at, std::string_view text) {
    std::u32string t = runesOf(text);
    // Starting with one piece means empty text still yields a line, and text ending in a newline
    // yields an empty last piece.
    std::vector<std::u32string> pieces(1);
    for (char32_t r : t) {
        if (r == '\n')
            pieces.emplace_back();
        else
            pieces.back() += r;
    }
    const auto& l = buf.lines[at.line].str();
    std::size_t c = std::min<std::size_t>(std::size_t(std::max(at.col, 0)), l.size());
    std::u32string rest = l.substr(c);
    std::vector<Line> out;
    out.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The first piece follows the text before the insertion point and the last precedes the
        // text after it; a single piece does both. Putting "a", a newline and "b" at column 1 of
        // "xy" gives "xa" and "by".
        std::u32string s = i == 0 ? l.substr(0, c) + pieces[0] : pieces[i];
        if (i + 1 == pieces.size()) s += rest;
        out.emplace_back(std::move(s));
    }
    int np = int(pieces.size());
    // Only a single piece still has the c characters in front of it.
    int endCol = int(pieces.back().size()) + (np == 1 ? int(c) : 0);
    replaceLines(at.line, at.line + 1, std::move(out));
    return pos{at.line + np - 1, endCol};
}

bool Editor::put(char32_t reg, int count, bool before) {
    char32_t r = reg ? reg : U'"';
    regValue v = getReg(r);
    if (!v.ok) {
        errorf("E353: Nothing in register " + stringOf(std::u32string(1, r)));
        return false;
    }
    // Checked before anything is built, so a refused put leaves the buffer as it was.
    if (std::int64_t(count) * std::int64_t(v.text.size()) > maxText) {
        errorf("E1240: Resulting text too long");
        return false;
    }
    if (v.linewise) {
        auto one = splitLines(v.text);
        std::vector<Line> all;
        all.reserve(one.size() * std::size_t(count));
        for (int i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
        int at = before ? cur.line : cur.line + 1;
        // The empty range at, at replaces no line and so inserts.
        replaceLines(at, at, std::move(all));
        cur = {at, firstNonBlank(buf.lines[at])};
        return true;
    }
    std::string t;
    t.reserve(v.text.size() * std::size_t(count));
    for (int i = 0; i < count; ++i) t += v.text;
    pos at = cur;
    if (!before) at.col = buf.lines[cur.line].empty() ? 0 : cur.col + 1;
    pos after = insertText(at, t);
    // Text within one line leaves the cursor on its last character, text with a newline on its
    // first.
    if (t.find('\n') == std::string::npos)
        cur = {after.line, std::max(after.col - 1, 0)};
    else
        cur = at;
    return true;
}

bool Editor::replaceChars(int count) {
    // Read before the length check, so that a refused r does not leave its key to run as a
    // command.
    Code k = key();
    if (k == Esc) return false;
    if (k == ctrl('v')) k = key();
    const auto& l = buf.lines[cur.line].str();
    // It is all or nothing: with fewer than count characters left, none is replaced.
    if (std::int64_t(cur.col) + count > std::int64_t(l.size())) return false;
    std::size_t c = std::size_t(cur.col), n = std::size_t(count);
    // The count characters give way to one line break, not several: 3r and Enter on the b of
    // "abcdef" leaves "a" and "ef".
    if (k == Enter || k == ctrl('j')) {
        replaceLines(cur.line, cur.line + 1, {Line(l.substr(0, c)), Line(l.substr(c + n))});
        cur = {cur.line + 1, 0};
        return true;
    }
    // Keys without a character, such as the arrows, cancel the command.
    auto r = fendral::screen::RuneOf(k);
    if (!r) return false;
    std::u32string s = l;
    std::fill(s.begin() + std::ptrdiff_t(c), s.begin() + std::ptrdiff_t(c + n), *r);
    setLine(cur.line, Line(std::move(s)));
    cur.col = int(c + n) - 1;
    return true;
}

bool Editor::join(int count) {
    int last = int(buf.lines.size()) - 1;
    if (cur.line >= last) return false;
    int endLine = int(std::min<std::int64_t>(std::int64_t(cur.line) + count - 1, last));
    std::u32string res = buf.lines[cur.line].str();
    std::size_t col = 0;
    for (int i = cur.line + 1; i <= endLine; ++i) {
        const auto& l = buf.lines[i].str();
        std::size_t b = 0;
        while (b < l.size() && isBlank(l[b])) ++b;
        // Taken before the separator is added, so the cursor lands where the last join was made:
        // joining "foo." and "bar" gives column 4.
        col = res.size();
        if (b == l.size()) continue;
        if (!res.empty() && l[b] != ')') {
            char32_t e = res.back();
            // Two spaces after a sentence end, one after other text, none if a blank is already
            // there.
            if (e == '.' || e == '?' || e == '!')
                res += U"  ";
            else if (!isBlank(e))
                res += U' ';
        }
        res.append(l, b);
    }
    replaceLines(cur.line, endLine + 1, {Line(std::move(res))});
    cur.col = int(col);
    return true;
}

// Unlike r, this takes what there is when the count is too large: 10~ on "aBc" gives "AbC".
bool Editor::toggleCase(int count) {
    const auto& l = buf.lines[cur.line].str();
    if (l.empty()) return false;
    std::size_t end =
        std::size_t(std::min<std::int64_t>(std::int64_t(cur.col) + count, std::int64_t(l.size())));
    std::u32string s = l;
    for (std::size_t i = std::size_t(cur.col); i < end; ++i)
        s[i] = fendral::isUpper(s[i]) ? fendral::toLower(s[i]) : fendral::toUpper(s[i]);
    setLine(cur.line, Line(std::move(s)));
    cur.col =
        int(std::min<std::int64_t>(std::int64_t(cur.col) + count, std::int64_t(l.size()) - 1));
    return true;
}

void Editor::shift(int first, int last, int amount, bool right) {
    std::vector<Line> out;
    out.reserve(std::size_t(last - first + 1));
    std::int64_t by = std::int64_t(amount) * opt.shiftWidth;
    for (int i = first; i <= last; ++i) {
        const Line& l = buf.lines[i];
        // Empty lines stay empty, so shifting right adds no trailing blanks.
        if (l.empty()) {
            out.push_back(l);
            continue;
        }
        // The indent is measured in columns and rebuilt: 6 columns shifted right by 4 become 10, a
        // tab and two spaces with tabStop 8.
        std::int64_t w = indentWidth(l);
        std::size_t b = leadingBlanks(l).size();
        if (right)
            w += by;
        else
            w = b == l.size() ? 0 : std::max<std::int64_t>(w - by, 0);
        out.emplace_back(makeIndent(int(std::min<std::int64_t>(w, maxText))) + l.str().substr(b));
    }
    replaceLines(first, last + 1, std::move(out));
    cur = {first, firstNonBlank(buf.lines[first])};
}

// The . command.

void Editor::repeat(int count) {
    if (keys.change.empty() || keys.replaying) return;
    // A count given to . replaces the recorded one for this replay only.
    int n = count > 0 ? count : keys.changeCount;
    std::vector<Code> replay;
    std::size_t i = 0;
    // A leading quote can only be the register prefix, since command() never passes a quote on as
    // a command key. The count goes in after it.
    if (keys.change.size() >= 2 && keys.change[0] == '"') {
        replay = {keys.change[0], keys.change[1]};
        i = 2;
    }
    if (n > 0)
        for (char d : std::to_string(n)) replay.push_back(Code(d));
    replay.insert(replay.end(), keys.change.begin() + std::ptrdiff_t(i), keys.change.end());
    // Counted before the replay is queued, to tell the keys that were already waiting from those
    // of the replay.
    std::size_t waiting = keys.queue.size();
    keys.queue.insert(keys.queue.begin(), replay.begin(), replay.end());
    struct restore {
        Editor& e;
        std::vector<Code> rec;
        std::size_t waiting;
        // Runs on every way out. It drops replay keys left unread by a command that stopped early,
        // which would otherwise run as commands, and puts back the outer command's record, which
        // the nested command() clears.
        ~restore() {
            while (e.keys.queue.size() > waiting) e.keys.queue.pop_front();
            e.keys.command = std::move(rec);
            e.keys.replaying = false;
        }
    } guard{*this, keys.command, waiting};
    keys.replaying = true;
    command();
}

} // namespace quillo
