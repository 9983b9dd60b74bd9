// fold: wraps lines to a width.
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilFold(Shell& sh, const argList& args);

const utilRecord foldRecord{.name = "fold",
                            .entry = utilFold,
                            .group = "textutils",
                            .usage = "fold [-bs] [-w width] [file...]",
                            .summary = "Wrap lines to a width",
                            .system = false};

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
        if (b == '\t') return c - c % 8 + 8;
        if (b == '\r') return 0;
        return c + 1;
    };
    stdoutBuffer out(sh);
    return eachInput(sh, "fold", p.operands, [&](std::string_view, std::string_view data) {
        std::string pending;
        std::int64_t col = 0;
        for (size_t i = 0; i < data.size();) {
            unsigned char b = static_cast<unsigned char>(data[i]);
            if (b == '\n') {
                out.write(pending);
                out.put('\n');
                pending.clear();
                col = 0;
                ++i;
                continue;
            }
            std::int64_t c = next(col, b);
            if (c <= width || pending.empty()) {
                pending.push_back(static_cast<char>(b));
                col = c;
                ++i;
                continue;
            }
            size_t cut = pending.size();
            if (blanks) {
                size_t at = pending.find_last_of(" \t");
                if (at != std::string::npos) cut = at + 1;
            }
            out.write(std::string_view(pending).substr(0, cut));
            out.put('\n');
            pending.erase(0, cut);
            col = 0;
            for (char r : pending) col = next(col, static_cast<unsigned char>(r));
        }
        out.write(pending);
        (void)out.flush();
    });
}

} // namespace ombrel
