/*
 * Rewrites a utility's pattern into the engine's syntax in one pass from left to right. Bracket
 * expressions are measured by BracketEnd and copied across as a unit, so nothing inside them is
 * taken for an operator; escapes and bare characters are then decided one at a time. The state
 * carried from one character to the next is whether the place is a start, which decides what a
 * basic pattern's ^ and * mean.
 */
#include "libfendral/regexp/basic.hpp"

#include <cstring>

#include "libfendral/regexp/regexp.hpp"

namespace fendral::regexp {

std::ptrdiff_t BracketEnd(std::string_view p, std::size_t start) {
    std::size_t i = start + 1;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size()) {
        char c = p[i];
        if (c == '[' && i + 1 < p.size() &&
            (p[i + 1] == '.' || p[i + 1] == ':' || p[i + 1] == '=')) {
            char close[3] = {p[i + 1], ']', 0};
            // In [[:a]:]] the search from index 3 finds the closing pair at 5 and the scan goes on
            // at 7, so the ] at 4 does not end the expression.
            std::size_t e = p.find(close, i + 2);
            if (e == std::string_view::npos) return -1;
            i = e + 2;
            continue;
        }
        if (c == ']') return static_cast<std::ptrdiff_t>(i);
        ++i;
    }
    return -1;
}

Result<std::string> TranslateBasic(std::string_view p, const BasicSyntax& syn) {
    std::string out;
    out.reserve(p.size() + 8);
    const bool ext = syn.extended;
    bool atStart = true;
    auto bad = [](const char* m) { return fail(Errc::invalid, m); };
    // strchr also finds the terminating NUL, so a NUL in the pattern has to be ruled out first.
    auto isOperator = [](char c) { return c != 0 && std::strchr("(){}|+?", c) != nullptr; };
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '[') {
            std::ptrdiff_t e = BracketEnd(p, i);
            if (e < 0) return bad(syn.unmatchedBracket);
            auto end = static_cast<std::size_t>(e);
            for (std::size_t k = i; k <= end; ++k) {
                if (p[k] == '\\' && syn.bracketBackslash) out += '\\';
                out += p[k];
            }
            i = end;
            atStart = false;
            continue;
        }
        // A lone backslash at the end fails this test and is copied as it stands further down.
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[++i];
            if (!ext && isOperator(n)) {
                out += n;
                atStart = n == '(' || n == '|';
                continue;
            }
            atStart = false;
            if (n >= '1' && n <= '9') return bad(syn.backReference);
            if (syn.wordEdges && (n == '<' || n == '>')) {
                out += "\\b";
                continue;
            }
            if (n != 0 && syn.escapes.find(n) != std::string_view::npos) {
                out += '\\';
                out += n;
                continue;
            }
            // A multi-byte character is taken whole, so the escape matches that character.
            auto u = static_cast<unsigned char>(n);
            // The lead byte gives the greatest length; the loop stops at the first byte that is no
            // continuation, so a C3 right before * is taken alone and the * still repeats it.
            std::size_t len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
            std::size_t j = i + 1;
            while (j < p.size() && j < i + len && (static_cast<unsigned char>(p[j]) & 0xC0) == 0x80)
                ++j;
            out += QuoteMeta(p.substr(i, j - i));
            i = j - 1;
            continue;
        }
        bool wasStart = atStart;
        atStart = false;
        if (!ext) {
            if (isOperator(c)) {
                out += '\\';
                out += c;
                continue;
            }
            if (c == '*' && wasStart) {
                out += "\\*";
                continue;
            }
            if (c == '^') {
                if (!wasStart) {
                    out += "\\^";
                    continue;
                }
                // The place after a leading ^ still counts as a start, so ^*a becomes ^\*a.
                atStart = true;
            }
            if (c == '$') {
                bool anchor = i + 1 == p.size() || (i + 2 < p.size() && p[i + 1] == '\\' &&
                                                    (p[i + 2] == ')' || p[i + 2] == '|'));
                if (!anchor) {
                    out += "\\$";
                    continue;
                }
            }
        } else if (c == '^' && wasStart) {
            atStart = true;
        }
        out += c;
    }
    return out;
}

} // namespace fendral::regexp
