// :s and its repeats, the replacement language, and :g and :v.
#include "Quillo/substitute.hpp"

#include <algorithm>
#include <optional>

#include "Quillo/ex.hpp"
#include "Quillo/search.hpp"
#include "libfendral/unicode.hpp"

namespace quillo {

namespace {

constexpr std::string_view flagLetters = "gceinIrp#l";
constexpr std::string_view noPattern = "E35: No previous regular expression";
constexpr std::string_view letterDelim = "E146: Regular expressions can't be delimited by letters";

// Emits replacement text with a one-shot case (\u, \l) that wins over the running case (\U, \L).
struct caseWriter {
    enum class kind { none, upper, lower };
    std::u32string out;
    kind once = kind::none, running = kind::none;

    void put(char32_t c) {
        kind k = once != kind::none ? once : running;
        once = kind::none;
        out += k == kind::upper ? fendral::toUpper(c) : k == kind::lower ? fendral::toLower(c) : c;
    }
};

// The index of the line that holds the id now, looking from the hint onward first; -1 when
// the line is gone.
int findID(const Editor& e, std::uint64_t id, int hint) {
    const int n = int(e.buf.ids.size());
    hint = std::clamp(hint, 0, n);
    for (int i = hint; i < n; ++i)
        if (e.buf.ids[std::size_t(i)] == id) return i;
    for (int i = 0; i < hint; ++i)
        if (e.buf.ids[std::size_t(i)] == id) return i;
    return -1;
}

// The text a pattern matches when it is a plain string (no character the pattern language
// gives a meaning to) and no case is folded, as one byte a code point for the lines held that
// way; none otherwise, or when a code point needs more than a byte.
std::optional<std::string> narrowLiteral(std::string_view pattern, bool ignoreCase) {
    if (ignoreCase || pattern.empty()) return std::nullopt;
    std::string out;
    for (char32_t c : runesOf(pattern)) {
        if (c > 0xFF || c == '^' || c == '$' || c == '*' || c == '.' || c == '[' || c == '\\')
            return std::nullopt;
        out.push_back(char(static_cast<unsigned char>(c)));
    }
    return out;
}

// A replacement that stands for itself (no "&" and no escape), as one byte a code point; none
// when it has any of those or a code point above U+00FF.
std::optional<std::string> narrowConstant(std::u32string_view replacement) {
    std::string out;
    for (char32_t c : replacement) {
        if (c > 0xFF || c == '&' || c == '\\' || c == U'\n') return std::nullopt;
        out.push_back(char(static_cast<unsigned char>(c)));
    }
    return out;
}

bool allAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

} // namespace

bool isSubFlags(std::string_view text) {
    if (text.empty()) return false;
    char c = text.front();
    return c == '&' || c == ' ' || (c >= '0' && c <= '9') || isNameLetter(c);
}

bool badDelim(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '|') return true;
    if (c >= 0x80) return false;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           (c >= '\t' && c <= '\r');
}

std::pair<std::string, std::string_view> splitRep(std::string_view text, char d) {
    return splitDelim(text, d);
}

std::string expandTilde(std::string_view replacement, std::string_view previous) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        char c = replacement[i];
        if (c == '\\') {
            out += c;
            if (i + 1 < replacement.size()) out += replacement[++i];
        } else if (c == '~') {
            out += previous;
        } else {
            out += c;
        }
    }
    return out;
}

std::u32string expandRep(std::u32string_view replacement, std::u32string_view line,
                         const std::vector<int>& match) {
    caseWriter w;
    auto group = [&](std::size_t g) {
        if (2 * g + 1 >= match.size() || match[2 * g] < 0) return;
        for (int k = match[2 * g]; k < match[2 * g + 1]; ++k) w.put(line[std::size_t(k)]);
    };
    using kind = caseWriter::kind;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        char32_t c = replacement[i];
        if (c == '&') {
            group(0);
            continue;
        }
        if (c != '\\') {
            w.put(c);
            continue;
        }
        if (i + 1 == replacement.size()) {
            w.put('\\');
            break;
        }
        char32_t d = replacement[++i];
        switch (d) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            group(std::size_t(d - '0'));
            break;
        case 'u':
            w.once = kind::upper;
            break;
        case 'l':
            w.once = kind::lower;
            break;
        case 'U':
            w.running = kind::upper;
            break;
        case 'L':
            w.running = kind::lower;
            break;
        case 'E':
        case 'e':
            w.once = w.running = kind::none;
            break;
        case 'n':
            w.out += U'\0';
            break;
        case 'r':
            w.out += U'\n';
            break;
        case 't':
            w.out += U'\t';
            break;
        default:
            w.put(d);
        }
    }
    return std::move(w.out);
}

Status substitute(Editor& e, int first, int last, int, std::string_view argument, bool keepFlags,
                  std::string_view flagsText) {
    const bool full = !argument.empty();
    std::string pattern, flagText;
    if (full) {
        char d = argument.front();
        if (badDelim(d)) return fendral::fail(exError(std::string(letterDelim)));
        auto [pat, rest] = splitDelim(argument.substr(1), d);
        auto [rep, tail] = splitRep(rest, d);
        if (pat.empty()) pat = e.search.pattern;
        if (pat.empty()) return fendral::fail(exError(std::string(noPattern)));
        std::string expanded = expandTilde(rep, e.search.replacement);
        e.search.pattern = e.search.subPattern = pat;
        e.search.replacement = std::move(expanded);
        pattern = std::move(pat);
        flagText = std::string(tail);
    } else {
        if (e.search.subPattern.empty()) return fendral::fail(exError(std::string(noPattern)));
        pattern = e.search.subPattern;
        flagText = keepFlags ? e.search.subFlags + std::string(flagsText) : std::string(flagsText);
    }

    std::string flags(trimWhite(flagText));
    if (!flags.empty() && flags.front() == '&') flags = e.search.subFlags + flags.substr(1);
    bool every = false, quiet = false, countOnly = false, print = false;
    bool ignoreCase = e.opt.ignoreCase;
    std::size_t k = 0;
    for (; k < flags.size() && flagLetters.find(flags[k]) != std::string_view::npos; ++k) {
        switch (flags[k]) {
        case 'g':
            every = !every;
            break;
        case 'c':
            return fendral::fail(exError("E474: Invalid argument: Quillo has no :s///c"));
        case 'e':
            quiet = true;
            break;
        case 'i':
            ignoreCase = true;
            break;
        case 'I':
            ignoreCase = false;
            break;
        case 'n':
            countOnly = true;
            break;
        case 'p':
        case '#':
        case 'l':
            print = true;
            break;
        default:
            break; // r
        }
    }
    if (full) e.search.subFlags = flags.substr(0, k);
    const int n = int(e.buf.lines.size());
    if (std::string_view tail = trimWhite(std::string_view(flags).substr(k)); !tail.empty()) {
        int cnt;
        if (!wholeCount(tail, cnt))
            return fendral::fail(exError("E488: Trailing characters: " + std::string(tail)));
        first = last;
        last = int(std::min<std::int64_t>(n, std::int64_t(last) + cnt - 1));
    }
    auto re = compilePattern(pattern, ignoreCase);
    if (!re) return fendral::fail(re.error());
    const std::u32string replacement = runesOf(e.search.replacement);
    // A plain string replaced by a plain string in a line of one byte a character (nearly every
    // line) is found with memchr and memcmp and rebuilt as bytes, without the engine.
    const auto literal = narrowLiteral(pattern, ignoreCase);
    const auto constant = literal ? narrowConstant(replacement) : std::nullopt;
    const bool constantAscii = constant && allAscii(*constant);
    std::string bytes;
    LineStore store; // the new lines of a long range come out of a few large blocks
    std::size_t changedLines = 0;

    // The range's new lines are built aside and put in at once, so that a long range costs one
    // pass: the first piece of a line keeps its id, each further piece gets a new one.
    const int from = std::max(first, 1) - 1;
    std::vector<Line> newLines;
    std::vector<std::uint64_t> newIds;
    bool split = false;
    int changed = -1; // the last piece changed, as an index into newLines
    std::int64_t matches = 0, hitLines = 0;
    for (int i = from; i < last; ++i) {
        const Line& line = e.buf.lines[std::size_t(i)];
        if (constant && line.isNarrow()) {
            std::string_view t = line.bytes();
            std::size_t at = t.find(*literal), prev = 0;
            if (at != std::string_view::npos) {
                ++hitLines;
                bytes.clear();
                do {
                    ++matches;
                    bytes.append(t, prev, at - prev);
                    bytes += *constant;
                    prev = at + literal->size();
                } while (every && (at = t.find(*literal, prev)) != std::string_view::npos);
            }
            if (countOnly) continue;
            newIds.push_back(e.buf.ids[std::size_t(i)]);
            if (prev == 0) { // no match
                newLines.push_back(line);
                continue;
            }
            bytes.append(t, prev);
            newLines.push_back(store.narrow(bytes, constantAscii && line.isAscii()));
            changed = int(newLines.size()) - 1;
            ++changedLines;
            continue;
        }
        auto ms = groupsIn(*re, line);
        if (!ms.empty()) {
            if (!every) {
                ms.resize(1);
            } else if (ms.size() > 1 && ms.back()[0] == ms.back()[1] &&
                       ms.back()[0] == int(line.size())) {
                ms.pop_back();
            }
            matches += std::int64_t(ms.size());
            ++hitLines;
        }
        if (countOnly) continue;
        if (ms.empty()) {
            newLines.push_back(line);
            newIds.push_back(e.buf.ids[std::size_t(i)]);
            continue;
        }
        const std::u32string& s = line.str();
        std::u32string text;
        std::size_t prev = 0;
        for (auto& m : ms) {
            text.append(s, prev, std::size_t(m[0]) - prev);
            text += expandRep(replacement, s, m);
            prev = std::size_t(m[1]);
        }
        text.append(s, prev);
        newIds.push_back(e.buf.ids[std::size_t(i)]);
        for (std::size_t at = 0;;) {
            std::size_t lf = text.find(U'\n', at);
            newLines.emplace_back(std::u32string_view(text).substr(at, lf - at));
            if (lf == std::u32string::npos) break;
            newIds.push_back(e.newIDs(1));
            split = true;
            at = lf + 1;
        }
        changed = int(newLines.size()) - 1;
        ++changedLines;
    }
    if (changed >= 0) {
        e.change();
        if (!split && changedLines > newLines.size() / 4) {
            // Most lines changed: the range's chunks are made anew in one pass; the ids stay.
            e.buf.lines.replace(std::size_t(from), std::size_t(last), std::move(newLines));
        } else if (!split) {
            // Line for line: only the chunks holding changed lines are copied.
            for (std::size_t i = 0; i < newLines.size(); ++i)
                if (!newLines[i].same(e.buf.lines[std::size_t(from) + i]))
                    e.buf.lines.set(std::size_t(from) + i, std::move(newLines[i]));
        } else {
            e.buf.lines.replace(std::size_t(from), std::size_t(last), std::move(newLines));
            e.buf.ids.replace(std::size_t(from), std::size_t(last), std::move(newIds));
        }
        changed += from;
    }

    if (matches == 0) {
        if (quiet) return {};
        return fendral::fail(exError("E486: Pattern not found: " + pattern));
    }
    if (countOnly) {
        e.message(std::to_string(matches) + " match" + (matches == 1 ? "" : "es") + " on " +
                  std::to_string(hitLines) + " line" + plural(hitLines));
        return {};
    }
    e.cur = pos{changed, firstNonBlank(e.buf.lines[std::size_t(changed)])};
    if (matches > 2)
        e.message(std::to_string(matches) + " substitutions on " + std::to_string(hitLines) +
                  " line" + plural(hitLines));
    if (print) e.message(printLine(e, changed, false, false));
    return {};
}

Status global(Editor& e, int first, int last, int, std::string_view argument, bool invert,
              std::vector<std::string>& output) {
    if (argument.empty()) return fendral::fail(exError("E476: Invalid command"));
    char d = argument.front();
    if (badDelim(d)) return fendral::fail(exError(std::string(letterDelim)));
    auto [pattern, commandText] = splitDelim(argument.substr(1), d);
    if (pattern.empty()) pattern = e.search.pattern;
    if (pattern.empty()) return fendral::fail(exError(std::string(noPattern)));
    e.search.pattern = pattern;
    auto re = compilePattern(pattern, e.opt.ignoreCase);
    if (!re) return fendral::fail(re.error());
    const std::string command = trimWhite(commandText).empty() ? "p" : std::string(commandText);

    std::vector<std::uint64_t> marked;
    for (int i = std::max(first, 1) - 1; i < last; ++i)
        if (re->Match(stringOf(e.buf.lines[std::size_t(i)])) != invert)
            marked.push_back(e.buf.ids[std::size_t(i)]);
    if (marked.empty()) {
        e.message((invert ? "Pattern found in every line: " : "Pattern not found: ") + pattern);
        return {};
    }
    // A plain :d on each line is done in one pass rather than one splice per line.
    if (!globalDelete(e, marked, command)) {
        // A substitute that finds nothing on one marked line is no failure of the global;
        // only when it found nothing on any of them is that reported.
        int hint = 0;
        std::optional<Error> notFound;
        bool done = false;
        for (std::uint64_t id : marked) {
            int line = findID(e, id, hint);
            if (line < 0) continue;
            e.cur = pos{line, 0};
            if (auto s = exLine(e, command, output, true); !s) {
                if (!s.error().message().starts_with("E486: ")) return s;
                notFound = s.error();
            } else {
                done = true;
            }
            hint = e.cur.line;
        }
        if (!done && notFound) return fendral::fail(*notFound);
    }
    e.cur.line = std::clamp(e.cur.line, 0, int(e.buf.lines.size()) - 1);
    e.cur.col = firstNonBlank(e.buf.lines[std::size_t(e.cur.line)]);
    return {};
}

} // namespace quillo
