// cat: copies its inputs to standard output.
#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilCat(Shell& sh, const argList& args);

const utilRecord catRecord{.name = "cat",
                           .entry = utilCat,
                           .group = "coreutils",
                           .usage = "cat [-u] [file...]",
                           .summary = "Print files one after another",
                           .system = true};

namespace {

enum class moved { all, stopped, notMoved };

// A file cat opened itself goes to a pipe of the system without a copy in memory, while the
// platform can move it; what it cannot move is left where the file's position stands.
moved moveFile(const Shell& sh, fendral::File& file, fendral::Writer& out) {
    for (;;) {
        if (interrupted(sh)) return moved::stopped;
        auto n = out.WriteFrom(file, size_t(1) << 20);
        if (!n) return n.error().is(fendral::Errc::unsupported) ? moved::notMoved : moved::stopped;
        if (*n == 0) return moved::all;
    }
}

} // namespace

int utilCat(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "cat", std::span(args).subspan(1), "u");
    if (!o.ok) return 1;
    if (o.operands.empty()) o.operands.push_back("-");
    auto out = sh.stdout_();
    int st = 0;
    fendral::IOBlock buf;
    bool whole = eachOpened(sh, "cat", o.operands, st, [&](const std::string& op, input& in) {
        if (in.file && !in.mayBlock) {
            moved m = moveFile(sh, *in.file, *out);
            if (m != moved::notMoved) {
                (void)in.close();
                return m == moved::all;
            }
        }
        // A failed write ends the whole copy; the caller's watch reports it.
        bool more = readBlocks(sh, "cat", op, in, buf, st,
                               [&](std::string_view data) { return out->Write(data).has_value(); });
        (void)in.close();
        return more;
    });
    return whole ? st : 1;
}

} // namespace ombrel
