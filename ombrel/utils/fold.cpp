// fold: wraps lines to a width.
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

// Declared ahead of its definition because the record below stores its address.
int utilFold(Shell& sh, const argList& args);

const utilRecord foldRecord{.name = "fold",
                            .entry = utilFold,
                            .group = "textutils",
                            .usage = "fold [-bs] [-w width] [file...]",
                            .summary = "Wrap lines to a width",
                            .system = false};

// Walks each input once, tracking the column, and breaks the line before the byte that would pass
// the width. Output is written as slices of the input.
int utilFold(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "fold", std::span(args).subspan(1), "bsw:", optMode::tryLine);
    if (!p.ok) return 1;
    std::int64_t width = 80;
    if (const std::string* w = p.value('w')) {
        auto n = fendral::parseInt(*w);
        if (!n || *n < 1) {
            utilError(sh, "fold", "invalid number of columns: %s", quoteValue(*w));
            return 1;
        }
        width = *n;
    }
    const bool bytes = p.has('b'), blanks = p.has('s');
    auto next = [bytes](std::int64_t c, unsigned char b) -> std::int64_t {
        if (bytes) return c + 1;
        if (b == '\b') return c > 0 ? c - 1 : 0;
        // A tab moves to the next multiple of 8: from column 5 to 5 - 5 + 8 = 8, and from 8 to 16.
        if (b == '\t') return c - c % 8 + 8;
        if (b == '\r') return 0;
        return c + 1;
    };
    // A byte of one column, that the width alone may move to the next line.
    auto plain = [bytes](char ch) {
        return ch != '\n' && (bytes || (ch != '\b' && ch != '\t' && ch != '\r'));
    };
    stdoutBuffer out(sh);
    return eachInput(sh, "fold", p.operands, [&](std::string_view, std::string_view data) {
        // The line's bytes not yet written are data[from, i), taking col columns.
        size_t from = 0;
        std::int64_t col = 0;
        for (size_t i = 0; i < data.size();) {
            // A tab can take col past a small width; the test keeps width - col positive for the
            // cast below.
            if (col < width) {
                // A run of plain bytes that fits in the line is taken at once.
                size_t end =
                    i + std::min<size_t>(data.size() - i, static_cast<size_t>(width - col));
                size_t j = i;
                while (j < end && plain(data[j])) ++j;
                col += static_cast<std::int64_t>(j - i);
                i = j;
                // The rest of the line has no newline yet and is written after the loop.
                if (i == data.size()) break;
            }
            unsigned char b = static_cast<unsigned char>(data[i]);
            if (b == '\n') {
                out.write(data.substr(from, i + 1 - from));
                from = ++i;
                col = 0;
                continue;
            }
            std::int64_t c = next(col, b);
            // A byte too wide for an empty line is taken anyway, such as a tab with width 4;
            // breaking there would write empty lines for ever.
            if (c <= width || i == from) {
                col = c;
                ++i;
                continue;
            }
            std::string_view pending = data.substr(from, i - from);
            size_t cut = pending.size();
            if (blanks) {
                size_t at = pending.find_last_of(" \t");
                // Cuts after the last blank: with width 5, "ab cde" writes "ab " and carries "cd"
                // over. Without a blank the whole pending part goes out.
                if (at != std::string_view::npos) cut = at + 1;
            }
            out.write(pending.substr(0, cut));
            out.put('\n');
            from += cut;
            // The carried bytes are measured again from column 0, since a tab's width depends on
            // where it stands. The byte at i is not consumed and is tried again on the new line.
            col = 0;
            for (char r : data.substr(from, i - from))
                col = next(col, static_cast<unsigned char>(r));
        }
        // A last line without a newline goes out without one.
        out.write(data.substr(from));
        (void)out.flush();
    });
}

} // namespace ombrel
