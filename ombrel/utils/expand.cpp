// expand: changes tabs to spaces.
#include <algorithm>

#include "libfendral/ioblock.hpp"
#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilExpand(Shell& sh, const argList& args);

const utilRecord expandRecord{.name = "expand",
                              .entry = utilExpand,
                              .group = "textutils",
                              .usage = "expand [-i] [-t tablist] [file...]",
                              .summary = "Change tabs to spaces",
                              .system = false};

namespace {

// Tab stops above this are refused: each TAB writes that many blanks.
constexpr std::int64_t maxTabStop = fendral::maxWidth;

} // namespace

// Parses the tab list, then copies each input while tracking the output column, so that a tab can
// be replaced by the blanks up to its next stop. Bad options or a bad list return 1 before any
// input is read.
int utilExpand(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "expand", std::span(args).subspan(1), "it:", optMode::tryLine);
    if (!p.ok) return 1;
    std::vector<std::int64_t> stops{8};
    if (const std::string* t = p.value('t')) {
        stops.clear();
        std::string_view v = *t;
        size_t i = 0;
        // Commas, spaces and tabs all separate stops, and empty pieces are skipped, so 4,,8 reads
        // as 4 and 8.
        while (i < v.size()) {
            size_t j = v.find_first_of(", \t", i);
            if (j == v.npos) j = v.size();
            std::string_view piece = v.substr(i, j - i);
            i = j + 1;
            if (piece.empty()) continue;
            auto n = fendral::parseInt(piece);
            // The stops must rise strictly, since nextStop does a binary search in them: 8,4 and
            // 4,4 are both refused.
            if (!n || *n < 1 || (!stops.empty() && *n <= stops.back())) {
                utilError(sh, "expand", "tab size contains invalid character(s): %s",
                          quoteValue(*t));
                return 1;
            }
            if (*n > maxTabStop) {
                utilError(sh, "expand", "tab stop is too large: %s", quoteValue(*t));
                return 1;
            }
            stops.push_back(*n);
        }
    }
    const bool initial = p.has('i');
    // A single stop repeats: with 8, column 3 gives 3 + 8 - 3 = 8 and column 8 gives 16. With a
    // list, the first stop past the column counts: for 4,10 column 4 goes to 10, and from column
    // 10 on a tab is one blank.
    auto nextStop = [&](std::int64_t c) -> std::int64_t {
        if (stops.size() == 1) return c + stops[0] - c % stops[0];
        auto it = std::upper_bound(stops.begin(), stops.end(), c);
        return it == stops.end() ? c + 1 : *it;
    };
    stdoutBuffer out(sh);
    return eachInput(sh, "expand", p.operands, [&](std::string_view, std::string_view data) {
        std::int64_t col = 0;
        bool lineStart = true;
        for (size_t i = 0; i < data.size();) {
            // A run of bytes that only move the column on goes out whole.
            size_t j = i;
            while (j < data.size() && data[j] != '\t' && data[j] != '\b' && data[j] != '\n') ++j;
            if (j > i) {
                std::string_view run = data.substr(i, j - i);
                // Leading spaces leave lineStart set, so under -i a tab after them is still
                // changed, while one after the first other character is kept.
                if (lineStart && run.find_first_not_of(' ') != run.npos) lineStart = false;
                out.write(run);
                // Columns are counted in bytes, so a two-byte UTF-8 character moves on by two.
                col += static_cast<std::int64_t>(run.size());
                i = j;
                continue;
            }
            const char ch = data[i++];
            std::string& o = out.out();
            switch (ch) {
            case '\t':
                if (!initial || lineStart) {
                    std::int64_t to = nextStop(col);
                    // The next stop lies past col in each case, so the count is at least 1 and the
                    // cast cannot wrap.
                    o.append(static_cast<size_t>(to - col), ' ');
                    col = to;
                } else {
                    o.push_back(ch);
                    ++col;
                }
                break;
            case '\b':
                o.push_back(ch);
                // A backspace moves the column back, but not below 0.
                if (col > 0) --col;
                break;
            case ' ':
                o.push_back(ch);
                ++col;
                break;
            case '\n':
                o.push_back(ch);
                col = 0;
                lineStart = true;
                break;
            default:
                o.push_back(ch);
                ++col;
                lineStart = false;
            }
            out.commit();
        }
        (void)out.flush();
    });
}

} // namespace ombrel
