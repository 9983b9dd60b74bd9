// comm: compares two sorted files line by line.
#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

int utilComm(Shell& sh, const argList& args);

const utilRecord commRecord{.name = "comm",
                            .entry = utilComm,
                            .group = "textutils",
                            .usage = "comm [-123] file1 file2",
                            .summary = "Compare two sorted files line by line",
                            .system = false};

int utilComm(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "comm", std::span(args).subspan(1), "123", optMode::tryLine);
    if (!p.ok) return 1;
    const auto& ops = p.operands;
    if (ops.empty()) return usageError(sh, "comm", "missing operand");
    if (ops.size() == 1)
        return usageError(sh, "comm", "missing operand after %s", quoteValue(ops[0]));
    if (ops.size() > 2) return usageError(sh, "comm", "extra operand %s", quoteValue(ops[2]));
    std::optional<input> in[2];
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && ops[1] == "-" && ops[0] == "-") break;
        auto opened = openInput(sh, ops[static_cast<size_t>(k)]);
        if (!opened) {
            utilError(sh, "comm", "%s: %s", ops[static_cast<size_t>(k)], errText(opened.error()));
            return 1;
        }
        in[k] = std::move(*opened);
    }
    // Both "-": the one standard input is read by the first and is at its end for the second.
    fendral::Reader& r1 = in[1] ? *in[1]->r : *in[0]->r;
    lineReader a(sh, *in[0]->r, in[0]->mayBlock), b(sh, r1, in[1] ? in[1]->mayBlock : true);
    const bool show1 = !p.has('1'), show2 = !p.has('2'), show3 = !p.has('3');
    const std::string pre2 = show1 ? "\t" : "";
    const std::string pre3 = std::string(show1 + show2, '\t');
    stdoutBuffer out(sh);
    // A long line goes out from where it is, not copied into the output block.
    auto put = [&](bool show, const std::string& pre, std::string_view line) {
        if (!show) return;
        out.write(pre);
        out.write(line);
        out.put('\n');
    };
    // Each reader has its own buffer: a line of one stays valid while the other reads. A read
    // error ends the comparison: the rest of the other file is not "only in" it.
    std::optional<std::string_view> la = a.next(), lb = b.next();
    while ((la || lb) && !a.error() && !b.error()) {
        if (interrupted(sh)) return 1;
        if (!lb || (la && *la < *lb)) {
            put(show1, "", *la);
            la = a.next();
        } else if (!la || *lb < *la) {
            put(show2, pre2, *lb);
            lb = b.next();
        } else {
            put(show3, pre3, *la);
            la = a.next();
            lb = b.next();
        }
    }
    int status = 0;
    for (int k = 0; k < 2; ++k) {
        const auto& err = (k == 0 ? a : b).error();
        if (err) {
            if (isInterrupt(*err)) return 1;
            utilError(sh, "comm", "%s: %s", ops[static_cast<size_t>(k)], errText(*err));
            status = 1;
        }
        if (in[k]) (void)in[k]->close();
    }
    return status;
}

} // namespace ombrel
