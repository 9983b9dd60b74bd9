// The vi pattern dialect translated to the engine's syntax, the matches of a line, and the
// wrapping scans behind the search motions.
#include "Quillo/search.hpp"

#include <algorithm>
#include <array>

namespace quillo {

namespace {

// Encodes c as UTF-8 before escaping it, so that characters which are special only to the engine
// match themselves: a bare ( in the vi dialect goes out as \(.
void quoted(std::string& out, char32_t c) {
    std::string u;
    appendUtf8(u, c);
    out += fendral::regexp::QuoteMeta(u);
}

// The index of the ":]" that ends a "[:" at i, or npos.
std::size_t classClose(std::u32string_view codes, std::size_t i) {
    return codes.find(U":]", i + 2);
}

// The names bracket passes through unchanged. They carry their delimiters because the lookup
// compares the whole "[:name:]" text; any other name falls apart into ordinary members.
constexpr std::array<std::u32string_view, 12> classes{
    U"[:alnum:]", U"[:alpha:]", U"[:blank:]", U"[:cntrl:]", U"[:digit:]", U"[:graph:]",
    U"[:lower:]", U"[:print:]", U"[:punct:]", U"[:space:]", U"[:upper:]", U"[:xdigit:]",
};

// A line as UTF-8 and, for every byte offset that starts a character (and the end), the
// character's index.
struct lineText {
    std::string text;
    std::vector<int> index;
};

// Every byte of a character maps to that character, and one extra entry maps the offset just past
// the text, so an exclusive end converts like a start. A three-byte character followed by x gives
// 0 0 0 1 2.
lineText lineTextOf(const Line& line) {
    lineText t;
    t.text.reserve(line.size());
    t.index.reserve(line.size() + 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::size_t at = t.text.size();
        appendUtf8(t.text, line[i]);
        t.index.resize(t.text.size(), int(i));
        t.index[at] = int(i);
    }
    t.index.push_back(int(line.size()));
    return t;
}

// The column a match stands for: a zero-length match at the end of a non-empty line is the
// line's last character.
int columnOf(const match& m, const Line& line) {
    // For $ on "abc" the match is 3-3 and the column 2; on an empty line it stays 0.
    if (m.start == m.end && m.start == int(line.size()) && !line.empty()) return m.start - 1;
    return m.start;
}

} // namespace

// Translates in one pass with two context flags. S is true where a branch begins, which is where ^
// anchors; R is true when the preceding item can take a repeat, and without it a repeat sign is
// literal. A new case has to leave both flags right for the character that follows.
Result<Regexp> compilePattern(std::string_view pattern, bool ignoreCase) {
    const std::u32string p = runesOf(pattern);
    const std::size_t n = p.size();
    std::string out;
    bool S = true, R = false, ic = ignoreCase;
    auto plain = [&](char32_t c) {
        quoted(out, c);
        S = false;
        R = true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = p[i];
        switch (c) {
        case '^':
            if (S)
                out += '^';
            else
                plain(c);
            continue;
        case '$': {
            // The lookahead needs both characters of \) or \|, so a $ before any other escape
            // stays literal.
            bool end = i + 1 == n ||
                       (p[i + 1] == '\\' && i + 2 < n && (p[i + 2] == ')' || p[i + 2] == '|'));
            if (end) {
                out += '$';
                S = R = false;
            } else {
                plain(c);
            }
            continue;
        }
        case '*':
            if (R) {
                out += '*';
                // Clearing R makes a second star literal: a** becomes a*\* and matches "aa*".
                S = R = false;
            } else {
                plain(c);
            }
            continue;
        case '.':
            out += '.';
            S = false;
            R = true;
            continue;
        case '[': {
            // Without a closing ] the [ is literal and the rest is read as ordinary pattern text,
            // so [abc matches "[abc".
            int close = bracketEnd(p, int(i));
            if (close < 0) {
                plain(c);
                continue;
            }
            out += bracket(std::u32string_view(p).substr(i + 1, std::size_t(close) - i - 1));
            // Leaves i on the ], which the loop's own increment then steps over.
            i = std::size_t(close);
            S = false;
            R = true;
            continue;
        }
        case '\\':
            break;
        default:
            plain(c);
            continue;
        }
        // A backslash with nothing after it matches a backslash.
        if (i + 1 == n) {
            out += "\\\\";
            S = false;
            R = true;
            continue;
        }
        char32_t d = p[++i];
        switch (d) {
        case '(':
            out += '(';
            // A group opens a new branch, so ^ anchors in \(^a\), and the + in \(\+\) has nothing
            // to repeat and is literal.
            S = true;
            R = false;
            break;
        case ')':
            out += ')';
            S = false;
            // The closed group is one item, so \(ab\)* repeats all of it.
            R = true;
            break;
        case '|':
            out += '|';
            S = true;
            R = false;
            break;
        case '+':
        case '=':
        case '?':
            if (R) {
                out += d == '+' ? '+' : '?';
                S = R = false;
            } else {
                plain(d);
            }
            break;
        case '<':
        case '>':
            out += "\\b";
            // A boundary has no width to repeat, so the star in \<* is literal.
            S = R = false;
            break;
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
        case 't':
            out += '\\';
            out += char(d);
            S = false;
            R = true;
            break;
        case 'c':
            // The last of \c and \C wins over earlier ones and over the option, wherever it
            // stands. S and R stay untouched, so ^ still anchors after a leading \c.
            ic = true;
            break;
        case 'C':
            ic = false;
            break;
        default:
            // Drops the backslash and keeps the character: \/ is a slash, \n the letter n, and
            // a\{2} matches "a{2}".
            plain(d);
        }
    }
    if (ic) out.insert(0, "(?i)");
    // Unbalanced groups and reversed ranges are not checked above; they surface here as a compile
    // failure.
    auto re = fendral::regexp::Compile(out);
    if (!re)
        return fendral::fail(
            Error(fendral::Errc::other, "E383: Invalid search string: " + std::string(pattern)));
    return std::move(*re);
}

int bracketEnd(std::u32string_view codes, int i) {
    std::size_t j = std::size_t(i) + 1, n = codes.size();
    if (j < n && codes[j] == '^') ++j;
    // A ] in first place, also after ^, is a member and not the end, so "[]" has no close and the
    // inside passed to bracket is never empty.
    if (j < n && codes[j] == ']') ++j;
    while (j < n) {
        // A "[:" with a later ":]" is skipped whole, whatever its name, so a ] within it does not
        // close: "[[:a]b:]]" ends at 8. Without ":]" the [ is a plain member.
        if (codes[j] == '[' && j + 1 < n && codes[j + 1] == ':') {
            if (auto close = classClose(codes, j); close != std::u32string_view::npos) {
                j = close + 2;
                continue;
            }
        }
        if (codes[j] == ']') return int(j);
        ++j;
    }
    return -1;
}

std::string bracket(std::u32string_view codes) {
    std::string out = "[";
    std::size_t k = 0;
    if (!codes.empty() && codes[0] == '^') {
        out += '^';
        k = 1;
    }
    for (; k < codes.size(); ++k) {
        char32_t c = codes[k];
        if (c == '[' && k + 1 < codes.size() && codes[k + 1] == ':') {
            if (auto close = classClose(codes, k); close != std::u32string_view::npos) {
                auto name = codes.substr(k, close + 2 - k);
                if (std::find(classes.begin(), classes.end(), name) != classes.end()) {
                    for (char32_t r : name) out += char(r);
                    k = close + 1;
                    continue;
                }
            }
            // Only the [ is written here; the rest of an unknown name follows as single members,
            // so [[:foo:]] matches any of [ : f o ].
            out += "\\[";
            continue;
        }
        // A backslash is an ordinary member in this dialect but an escape to the engine. The
        // hyphen stays bare so that ranges such as a-c keep working.
        if (c == '[' || c == '\\' || c == ']') out += '\\';
        appendUtf8(out, c);
    }
    out += ']';
    return out;
}

std::vector<std::vector<int>> groupsIn(const Regexp& re, const Line& line) {
    lineText t = lineTextOf(line);
    std::vector<std::vector<int>> out;
    for (auto& g : re.FindAll(t.text)) {
        std::vector<int> m(g.size(), -1);
        for (std::size_t k = 0; k + 1 < g.size(); k += 2) {
            // A group that took no part has no offset to look up and keeps its -1 pair.
            if (g[k] < 0) continue;
            m[k] = t.index[std::size_t(g[k])];
            m[k + 1] = t.index[std::size_t(g[k + 1])];
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<match> matchesIn(const Regexp& re, const Line& line) {
    std::vector<match> out;
    for (auto& g : groupsIn(re, line)) out.push_back(match{g[0], g[1]});
    return out;
}

// The n + 1 visits split the starting line: the first takes columns after from.col, the last those
// up to and including it, so a lone match under the cursor is still found. n is a divisor, so the
// buffer needs at least one line.
searchFound searchFwd(const Editor& e, const Regexp& re, pos from) {
    const int n = int(e.buf.lines.size());
    for (int i = 0; i <= n; ++i) {
        int r = (from.line + i) % n;
        const Line& line = e.buf.lines[std::size_t(r)];
        for (const match& m : matchesIn(re, line)) {
            int col = columnOf(m, line);
            bool ok = i == 0 ? col > from.col : i == n ? col <= from.col : true;
            if (ok) return searchFound{r, col, true, from.line + i >= n};
        }
    }
    return {};
}

searchFound searchBack(const Editor& e, const Regexp& re, pos from) {
    const int n = int(e.buf.lines.size());
    for (int i = 0; i <= n; ++i) {
        int r = ((from.line - i) % n + n) % n;
        const Line& line = e.buf.lines[std::size_t(r)];
        auto ms = matchesIn(re, line);
        // Right to left, so that the match nearest before the position comes first.
        for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
            int col = columnOf(*it, line);
            bool ok = i == 0 ? col < from.col : i == n ? col >= from.col : true;
            if (ok) return searchFound{r, col, true, from.line - i < 0};
        }
    }
    return {};
}

searchFound search(Editor& e, std::string_view pattern, bool backward, int count) {
    if (pattern.empty()) {
        e.errorf("E35: No previous regular expression");
        return {};
    }
    auto re = compilePattern(pattern, e.opt.ignoreCase);
    if (!re) {
        e.errorf(re.error().text());
        return {};
    }
    const std::string notFound = "E486: Pattern not found: " + std::string(pattern);
    if (count > 1) {
        std::int64_t total = 0;
        for (const Line& l : e.buf.lines) total += std::int64_t(matchesIn(*re, l).size());
        if (total == 0) {
            e.errorf(notFound);
            return {};
        }
        // Whole laps are dropped, keeping the count within 1 to total: 7 with 5 matches becomes 6
        // % 5 + 1 = 2. The wrap message therefore reflects only the shortened walk.
        count = int((count - 1) % total) + 1;
    }
    count = std::max(count, 1);
    pos p = e.cur;
    bool wrapped = false;
    searchFound f;
    for (int k = 0; k < count; ++k) {
        f = backward ? searchBack(e, *re, p) : searchFwd(e, *re, p);
        if (!f.found) {
            e.errorf(notFound);
            return {};
        }
        // Gathered over all steps, because each scan reports only its own wrap.
        wrapped = wrapped || f.wrapped;
        p = pos{f.line, f.col};
    }
    if (wrapped)
        e.message(backward ? "search hit TOP, continuing at BOTTOM"
                           : "search hit BOTTOM, continuing at TOP");
    f.wrapped = wrapped;
    return f;
}

} // namespace quillo
