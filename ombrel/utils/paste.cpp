// paste: joins lines of files side by side.
#include <algorithm>

#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

int utilPaste(Shell& sh, const argList& args);

const utilRecord pasteRecord{.name = "paste",
                             .entry = utilPaste,
                             .group = "textutils",
                             .usage = "paste [-s] [-d list] [file...]",
                             .summary = "Join lines of files side by side",
                             .system = false};

int utilPaste(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "paste", std::span(args).subspan(1), "d:s", optMode::tryLine);
    if (!p.ok) return 1;
    std::vector<std::string> delims;
    if (const std::string* d = p.value('d')) {
        const std::string& v = *d;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                char n = v[++i];
                delims.push_back(n == 'n' ? "\n" : n == 't' ? "\t" : n == '\\' ? "\\" : "");
            } else {
                delims.emplace_back(1, v[i]);
            }
        }
        if (delims.empty()) delims.emplace_back();
    } else {
        delims.emplace_back("\t");
    }
    std::vector<std::string> ops = p.operands;
    if (ops.empty()) ops.push_back("-");
    stdoutBuffer out(sh);
    const size_t nd = delims.size();
    if (p.has('s')) {
        int status = 0;
        for (const auto& op : ops) {
            size_t i = 0;
            int st = eachInput(sh, "paste", std::span(&op, 1),
                               [&](std::string_view, std::string_view data) {
                                   forEachLine(data, [&](std::string_view line) {
                                       if (i > 0) out.write(delims[(i - 1) % nd]);
                                       ++i;
                                       out.write(line);
                                   });
                               });
            status |= st;
            if (st == 0 || i > 0) out.put('\n'); // an input that could not be opened gives no line
        }
        return status;
    }
    // The columns are read side by side, a line of each at a time. Standard input is read to its
    // end by the first "-", so a later "-" finds it empty; an input that cannot be opened leaves
    // its column out.
    struct column {
        std::string op;
        std::optional<input> in;
        std::unique_ptr<lineReader> lines; // none: an empty column
    };
    std::vector<column> cols;
    bool stdinTaken = false;
    int status = 0;
    for (const auto& op : ops) {
        if (op == "-" && stdinTaken) {
            cols.push_back(column{op, std::nullopt, nullptr});
            continue;
        }
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, "paste", "%s: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        stdinTaken = stdinTaken || op == "-";
        column c{op, std::move(*in), nullptr};
        c.lines = std::make_unique<lineReader>(sh, *c.in->r, c.in->mayBlock);
        cols.push_back(std::move(c));
    }
    // Each row's lines are read first, as a read may write out the pending output; each column
    // has a reader of its own, so a line stays in place until its column's next read.
    std::vector<std::string_view> row(cols.size());
    for (;;) {
        if (interrupted(sh)) return 1;
        bool any = false;
        for (size_t j = 0; j < cols.size(); ++j) {
            auto line = cols[j].lines ? cols[j].lines->next() : std::nullopt;
            row[j] = line ? *line : std::string_view();
            any = any || line;
        }
        // A read error ends the output: the row it cut short is not written.
        if (!any || std::any_of(cols.begin(), cols.end(),
                                [](const column& c) { return c.lines && c.lines->error(); }))
            break;
        for (size_t j = 0; j < cols.size(); ++j) {
            if (j > 0) out.write(delims[(j - 1) % nd]);
            out.write(row[j]); // a long line goes out as it stands
        }
        out.put('\n');
    }
    for (auto& c : cols) {
        if (!c.in) continue;
        if (const auto& err = c.lines->error()) {
            if (isInterrupt(*err)) return 1;
            utilError(sh, "paste", "%s: %s", c.op, errText(*err));
            status = 1;
        }
        (void)c.in->close();
    }
    return status;
}

} // namespace ombrel
