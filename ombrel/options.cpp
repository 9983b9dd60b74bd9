/*
 * Sorts a command's words into options and operands in one pass from left to right. A word is
 * tested in a fixed order: terminator, operand, number, then a cluster of letters; words not
 * reached when the pass ends become operands. An error is reported on the spot and gives back an
 * empty result, so options read before it are lost.
 */
#include "ombrel/options.hpp"

#include <algorithm>

#include "ombrel/diag.hpp"

namespace ombrel {

bool optResult::has(char c) const {
    for (const auto& o : opts)
        if (o.c == c) return true;
    return false;
}

const std::string* optResult::value(char c) const {
    for (auto it = opts.rbegin(); it != opts.rend(); ++it)
        if (it->c == c) return &it->v;
    return nullptr;
}

optResult parseOptions(const Shell& sh, std::string_view name, std::span<const std::string> words,
                       std::string_view spec, unsigned mode) {
    auto fail = [&](std::string_view fmt, char c) {
        if (mode & optMode::tryLine)
            usageError(sh, name, fmt, c);
        else
            utilError(sh, name, fmt, c);
        return optResult{};
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    optResult res;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        // Catches "" and "-" first, so w[1] exists for the tests that follow.
        bool operand = w.size() < 2 || w[0] != '-';
        if (!operand && (mode & optMode::numberOperands)) operand = isDigit(w[1]) || w[1] == '.';
        // Characters of an attached value count too: with spec "n:" the word "-n5" is an operand,
        // since '5' is not in spec.
        if (!operand && (mode & optMode::unknownOperands))
            operand = std::any_of(w.begin() + 1, w.end(), [&](char c) {
                return c == ':' || spec.find(c) == std::string_view::npos;
            });
        if (operand) {
            // i stays on this word, so the insert after the loop takes it along with the rest.
            if (!(mode & optMode::anywhere)) break;
            res.operands.push_back(w);
            continue;
        }
        if ((mode & optMode::numbers) && std::all_of(w.begin() + 1, w.end(), isDigit)) {
            res.opts.push_back({'#', w.substr(1)});
            continue;
        }
        const bool oneEach = mode & optMode::oneEach, apart = mode & optMode::valueApart;
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            size_t at = c == ':' ? std::string_view::npos : spec.find(c);
            if (at == std::string_view::npos) return fail("invalid option -- '%c'", c);
            if (at + 1 < spec.size() && spec[at + 1] == ':') {
                // With spec "vm:", "-vm5" gives m the value "5"; in "-m -v" the value is "-v",
                // since ++i takes the next word unexamined.
                if (j + 1 < w.size() && !apart)
                    res.opts.push_back({c, w.substr(j + 1)});
                else if (j + 1 == w.size() && i + 1 < words.size())
                    res.opts.push_back({c, words[++i]});
                else if (apart)
                    return fail("invalid option -- '%c'", c);
                else
                    return fail("option requires an argument -- '%c'", c);
                break;
            }
            if (oneEach && j + 1 < w.size()) return fail("invalid option -- '%c'", c);
            res.opts.push_back({c, {}});
        }
    }
    res.operands.insert(res.operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.end());
    res.ok = true;
    return res;
}

} // namespace ombrel
