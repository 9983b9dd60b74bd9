// Motions: what each motion key targets and how an operator treats the range, the word
// classes and word movements, bracket matching and the character finds.
#include <algorithm>

#include "Quillo/editor.hpp"
#include "Quillo/keys.hpp"
#include "Quillo/search.hpp"
#include "libfendral/unicode.hpp"

namespace quillo {

namespace {

using namespace keys;

// Returns the length in characters, which is also the column of the line end, one past the last
// character. An empty line has its line end at column 0.
int lineLen(const Editor& e, int i) {
    return int(e.buf.lines[i].size());
}

// One step forward over the traversal positions: 0 inside the line, 2 onto the line end, 1 to
// the next line, -1 when there is no step.
int inc(const Editor& e, pos& p) {
    // At the end of the buffer the position stays untouched, so a caller that gets -1 still holds
    // a valid place. From the last letter of "foo", column 2, the step lands on column 3 and
    // returns 2; the next goes to column 0 of the line below and returns 1.
    int n = lineLen(e, p.line);
    if (p.col < n) {
        ++p.col;
        return p.col == n ? 2 : 0;
    }
    if (p.line + 1 >= int(e.buf.lines.size())) return -1;
    ++p.line;
    p.col = 0;
    return 1;
}

// The mirror of inc: 0 for a step inside the line, 1 onto the line end of the line above, -1 at
// the buffer start with p unchanged. Coming from below, a walk meets the line end before the last
// character.
int dec(const Editor& e, pos& p) {
    if (p.col > 0) {
        --p.col;
        return 0;
    }
    if (p.line == 0) return -1;
    --p.line;
    p.col = lineLen(e, p.line);
    return 1;
}

// classAt gives 0 for blanks, line ends and empty lines alike, so the word movements need this
// test to stop at an empty line, which counts as a word.
bool emptyAt(const Editor& e, pos p) {
    return p.col == 0 && e.buf.lines[p.line].empty();
}

bool isBracket(char32_t r) {
    return r == '(' || r == ')' || r == '[' || r == ']' || r == '{' || r == '}';
}

motionResult at(pos p) {
    return motionResult{.p = p, .ok = true};
}

// The column comes from the target line's first non-blank, not from the cursor. The caller must
// pass a line that exists, since the index is not checked here.
motionResult lineAt(const Editor& e, int line, bool jump = false) {
    return motionResult{
        .p = {line, firstNonBlank(e.buf.lines[line])}, .linewise = true, .jump = jump, .ok = true};
}

motionResult searchMotion(Editor& e, bool backward, int count) {
    searchFound f = search(e, e.search.pattern, backward, count);
    if (!f.found) return {};
    return motionResult{.p = {f.line, f.col}, .jump = true, .ok = true};
}

} // namespace

bool isWordChar(char32_t r) {
    return r == '_' || fendral::isLetter(r) || fendral::isDecimalDigit(r);
}

// Has to name the same keys as the switch in Editor::motion. A key listed here but missing there
// would just fail, and one listed only there would not be recognised as a motion.
bool isMotion(Code k) {
    switch (k) {
    case ' ':
    case '$':
    case '%':
    case '\'':
    case '+':
    case ',':
    case '-':
    case '/':
    case '0':
    case ';':
    case '?':
    case 'B':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'L':
    case 'M':
    case 'N':
    case 'T':
    case 'W':
    case '^':
    case '_':
    case '`':
    case 'b':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'j':
    case 'k':
    case 'l':
    case 'n':
    case 't':
    case 'w':
    case '|':
    case Enter:
    case Backspace:
    case Up:
    case Down:
    case Left:
    case Right:
    case Home:
    case End:
    case ctrl('h'):
    case ctrl('j'):
    case ctrl('n'):
    case ctrl('p'):
        return true;
    default:
        return false;
    }
}

// Class 0 is a blank or the line end, 1 is punctuation, 2 is a word character. With big,
// everything that is not blank falls in class 1, so "a.b" is one run instead of three.
int Editor::classAt(pos p, bool big) const {
    const Line& l = buf.lines[p.line];
    if (p.col >= int(l.size())) return 0;
    char32_t r = l[std::size_t(p.col)];
    if (r == ' ' || r == '\t') return 0;
    if (big) return 1;
    return isWordChar(r) ? 2 : 1;
}

// A linear search over the ids, which run parallel to the lines, so the index found is the line
// number. Id 0 stands for no line, and an id no longer in the buffer also gives -1.
int Editor::lineOf(std::uint64_t id) const {
    if (id == 0) return -1;
    auto it = std::find(buf.ids.begin(), buf.ids.end(), id);
    return it == buf.ids.end() ? -1 : int(it - buf.ids.begin());
}

// Returns true when the buffer ran out while still in the class, and false with p on the first
// position outside it. Class 0 carries the walk across line ends and empty lines.
bool Editor::skipFwd(pos& p, int cls, bool big) const {
    while (classAt(p, big) == cls)
        if (inc(*this, p) < 0) return true;
    return false;
}

bool Editor::skipBack(pos& p, int cls, bool big) const {
    while (classAt(p, big) == cls)
        if (dec(*this, p) < 0) return true;
    return false;
}

// For "foo bar" from column 0, the walk leaves class 2 at column 3 and stops on "b" at column 4.
// Even when it returns false p may have moved, and an operator still uses that position.
bool Editor::fwdWord(pos& p, int count, bool big, bool op) const {
    int last = int(buf.lines.size()) - 1;
    for (int i = 0; i < count; ++i) {
        bool lastWord = i + 1 == count;
        int c = classAt(p, big);
        int from = p.line;
        // The first step comes before any class test; otherwise a start on an empty line would
        // stop there again at once.
        int s = inc(*this, p);
        if (s < 0) return false;
        if (s == 1 || s == 2) {
            // No word can follow on the last line. From its last character, p is now on the line
            // end, so an operator can still take that character.
            if (from == last) return false;
            // An operator's last word ends with its line, which keeps the line break and the next
            // line's indent out of the range.
            if (op && lastWord) return true;
        }
        // Stops of steps 2 and 3: the buffer's end, and the line end for an operator's last word.
        auto stop = [&](int st) { return st < 0 || (op && lastWord && (st == 1 || st == 2)); };
        if (c != 0)
            while (classAt(p, big) == c)
                if (stop(inc(*this, p))) return true;
        while (classAt(p, big) == 0 && !emptyAt(*this, p))
            if (stop(inc(*this, p))) return true;
    }
    return true;
}

// Returns false only when a word's first step back is impossible. Meeting the buffer start later
// returns true at once, whatever is left of the count.
bool Editor::bckWord(pos& p, int count, bool big) const {
    for (int i = 0; i < count; ++i) {
        if (dec(*this, p) < 0) return false;
        for (;;) {
            int c = classAt(p, big);
            if (c != 0) {
                if (skipBack(p, c, big)) return true;
                // skipBack went one position past the word's start, so this returns to its first
                // character. At the buffer start there was nothing to overshoot, hence the early
                // return above.
                inc(*this, p);
                break;
            }
            if (emptyAt(*this, p)) break;
            if (dec(*this, p) < 0) return true;
        }
    }
    return true;
}

// Walks to the first position after the word, then takes one step back. From column 2 of "foo
// bar", the plain form skips the blank and "bar" to column 7 and ends on 6; with cw the first word
// stays at column 2.
bool Editor::endWord(pos& p, int count, bool big, bool cw) const {
    for (int i = 0; i < count; ++i) {
        bool cwNow = cw && i == 0;
        int c = classAt(p, big);
        if (inc(*this, p) < 0) return false;
        if (c != 0 && classAt(p, big) == c) {
            // Still inside the word the cursor started in, so its own end is the target.
            if (skipFwd(p, c, big)) return false;
        } else if (!(cwNow && c != 0)) {
            if (skipFwd(p, 0, big)) return false;
            if (skipFwd(p, classAt(p, big), big)) return false;
        }
        if (p.col > 0) {
            --p.col;
        } else if (p.line > 0) {
            --p.line;
            p.col = lineLen(*this, p.line);
        }
    }
    return true;
}

// Starts from the first bracket at or after the cursor on its line. Only that kind of bracket is
// counted: in "(a(b)c)" from column 0, level rises at 2, falls at 4, and the match is column 6.
std::optional<pos> Editor::matchBracket() const {
    const auto& l = buf.lines[cur.line].str();
    std::size_t i = std::size_t(cur.col);
    while (i < l.size() && !isBracket(l[i])) ++i;
    if (i >= l.size()) return std::nullopt;
    char32_t b = l[i];
    static constexpr std::u32string_view open = U"([{", close = U")]}";
    bool fwd = open.find(b) != std::u32string_view::npos;
    char32_t partner = fwd ? close[open.find(b)] : open[close.find(b)];
    pos p{cur.line, int(i)};
    int level = 0;
    for (;;) {
        if ((fwd ? inc(*this, p) : dec(*this, p)) < 0) return std::nullopt;
        // The traversal also stops on line ends, where there is no character to read.
        if (p.col >= lineLen(*this, p.line)) continue;
        char32_t r = buf.lines[p.line][std::size_t(p.col)];
        if (r == b) {
            ++level;
        } else if (r == partner) {
            if (level == 0) return p;
            --level;
        }
    }
}

std::optional<int> Editor::find(char32_t k, char32_t ch, int count, bool repeat) const {
    const auto& l = buf.lines[cur.line].str();
    int n = int(l.size());
    int dir = k == 'f' || k == 't' ? 1 : -1;
    int col = cur.col;
    // A repeated t or T already stands beside its last hit and would find it again. In "a,b,c" at
    // column 0, repeating t with a comma starts from column 1, finds column 3 and returns 2.
    if (repeat && (k == 't' || k == 'T') && count == 1) {
        int next = col + dir;
        if (next >= 0 && next < n && l[std::size_t(next)] == ch) col = next;
    }
    for (int found = 0; found < count;) {
        col += dir;
        if (col < 0 || col >= n) return std::nullopt;
        if (l[std::size_t(col)] == ch) ++found;
    }
    if (k == 't') return col - 1;
    if (k == 'T') return col + 1;
    return col;
}

motionResult Editor::motion(Code k, int count, Code op) {
    // A count of 0 means none was given. Most keys take that as 1, but G, g and % test count
    // itself because they act differently without one.
    int n = std::max(count, 1);
    int line = cur.line;
    int len = lineLen(*this, line);
    int last = int(buf.lines.size()) - 1;
    int nlines = int(buf.lines.size());
    // The sum is made in 64 bits so that a huge count ends at the last line instead of
    // overflowing.
    auto down = [&](std::int64_t by) { return int(std::min<std::int64_t>(line + by, last)); };
    auto up = [&](std::int64_t by) { return int(std::max<std::int64_t>(line - by, 0)); };
    motionResult fail;
    switch (k) {
    case 'h':
    case Backspace:
    case Left:
    case ctrl('h'):
        if (cur.col == 0) return fail;
        return at({line, std::max(cur.col - n, 0)});
    case 'l':
    case ' ':
    case Right: {
        // An operator may reach the line end, so that it can cover the last character; the bare
        // cursor stops on that character.
        int limit = op ? len : std::max(len - 1, 0);
        if (cur.col >= limit) return fail;
        return at({line, int(std::min<std::int64_t>(std::int64_t(cur.col) + n, limit))});
    }
    case '0':
    case Home:
        return at({line, 0});
    case '^':
        return at({line, firstNonBlank(buf.lines[line])});
    case '$':
    case End: {
        // The count includes the current line, so 1 stays here and 3 goes two lines down.
        int l = down(n - 1);
        return motionResult{.p = {l, std::max(lineLen(*this, l) - 1, 0)},
                            .inclusive = true,
                            .wantEnd = true,
                            .ok = true};
    }
    case '|':
        return at({line, colAtScreen(line, n - 1)});
    case 'j':
    case Down:
    case ctrl('j'):
    case ctrl('n'):
        if (line == last) return fail;
        return motionResult{
            .p = {down(n), cur.col}, .linewise = true, .keepWant = true, .ok = true};
    case 'k':
    case Up:
    case ctrl('p'):
        if (line == 0) return fail;
        return motionResult{.p = {up(n), cur.col}, .linewise = true, .keepWant = true, .ok = true};
    case '+':
    case Enter:
        if (line == last) return fail;
        return lineAt(*this, down(n));
    case '-':
        if (line == 0) return fail;
        return lineAt(*this, up(n));
    case '_':
        return lineAt(*this, down(n - 1));
    case 'G':
        return lineAt(*this, count == 0 ? last : std::min(count, nlines) - 1, true);
    case 'g':
        if (key() != 'g') return fail;
        return lineAt(*this, count == 0 ? 0 : std::min(count, nlines) - 1, true);
    case '%': {
        if (count == 0) {
            auto p = matchBracket();
            if (!p) return fail;
            return motionResult{.p = *p, .inclusive = true, .jump = true, .ok = true};
        }
        // The percentage is rounded up to a line number counted from 1: 50 in 7 lines gives (350 +
        // 99) / 100 = 4, which is index 3.
        std::int64_t l = (std::int64_t(count) * nlines + 99) / 100;
        return lineAt(*this, int(std::clamp<std::int64_t>(l, 1, nlines)) - 1, true);
    }
    case 'H':
    case 'L':
    case 'M': {
        auto [top, bottom] = visibleLines();
        // Counts run inward from the edge of the window and are held at the opposite edge, so the
        // target stays among the visible lines.
        int l = k == 'H'   ? int(std::min<std::int64_t>(bottom, std::int64_t(top) + n - 1))
                : k == 'L' ? int(std::max<std::int64_t>(top, std::int64_t(bottom) - n + 1))
                           : (top + bottom) / 2;
        return lineAt(*this, l, true);
    }
    case '\'':
    case '`': {
        Code m = key();
        mark mk;
        if (m == '\'' || m == '`') {
            mk = prevMark;
        } else if (m >= 'a' && m <= 'z') {
            auto it = marks.find(char32_t(m));
            if (it != marks.end()) mk = it->second;
        } else {
            return fail;
        }
        // A mark holds a line's id, so it follows the line when others are inserted or removed
        // above it. If that line is gone, the mark counts as not set.
        int l = lineOf(mk.id);
        if (l < 0) {
            errorf("E20: Mark not set");
            return fail;
        }
        if (k == '\'') return lineAt(*this, l, true);
        // The line may have become shorter since the mark was set, so the column is held to its
        // last character.
        return motionResult{.p = {l, std::min(mk.col, std::max(lineLen(*this, l) - 1, 0))},
                            .jump = true,
                            .ok = true};
    }
    case 'w':
    case 'W': {
        bool big = k == 'W';
        pos p = cur;
        // Changing from a non-blank goes to the word's end and leaves the blanks after it in
        // place. From a blank, c moves as the other operators do.
        if (op == 'c' && classAt(cur, big) != 0) {
            endWord(p, n, big, true);
            return motionResult{.p = p, .inclusive = true, .ok = true};
        }
        bool ok = fwdWord(p, n, big, op != 0);
        // An operator goes on when no next word exists, using the place where fwdWord stopped;
        // this lets it take the last word of the buffer.
        if (!ok && !op) return fail;
        // A bare move that ran to the buffer's end stands on the line end, and goes back to the
        // last character.
        if (!op && p.col > 0 && p.col == lineLen(*this, p.line)) --p.col;
        return at(p);
    }
    case 'b':
    case 'B': {
        pos p = cur;
        if (!bckWord(p, n, k == 'B')) return fail;
        return at(p);
    }
    case 'e':
    case 'E': {
        pos p = cur;
        if (!endWord(p, n, k == 'E', false)) return fail;
        return motionResult{.p = p, .inclusive = true, .ok = true};
    }
    case 'f':
    case 't':
    case 'F':
    case 'T': {
        Code c = key();
        if (c == Esc) return fail;
        auto r = fendral::screen::RuneOf(c);
        if (!r) return fail;
        // Stored before the search, so a find that fails can still be repeated on another line.
        search.findKey = char32_t(k);
        search.findChar = *r;
        auto col = find(char32_t(k), *r, n, false);
        if (!col) return fail;
        return motionResult{.p = {line, *col}, .inclusive = k == 'f' || k == 't', .ok = true};
    }
    case ';':
    case ',': {
        if (search.findKey == 0) return fail;
        char32_t f = search.findKey;
        if (k == ',') {
            // Only the local direction is turned; findKey stays as typed, so repeated commas keep
            // going the same way.
            static constexpr std::u32string_view from = U"fFtT", to = U"FfTt";
            f = to[from.find(f)];
        }
        auto col = find(f, search.findChar, n, true);
        if (!col) return fail;
        return motionResult{.p = {line, *col}, .inclusive = f == 'f' || f == 't', .ok = true};
    }
    case '/':
    case '?': {
        auto [text, ok] = readLine(k == '/' ? "/" : "?");
        if (!ok) return fail;
        // An empty entry searches again for the previous pattern, in the direction of the key just
        // typed.
        if (!text.empty()) search.pattern = text;
        search.backward = k == '?';
        return searchMotion(*this, search.backward, n);
    }
    case 'n':
    case 'N':
        if (search.pattern.empty()) {
            errorf("E35: No previous regular expression");
            return fail;
        }
        // N reverses the direction for this search alone, without storing it, so a later n still
        // follows the last / or ?.
        return searchMotion(*this, k == 'n' ? search.backward : !search.backward, n);
    }
    return fail;
}

} // namespace quillo
