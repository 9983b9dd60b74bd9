// tee: copies standard input to files and standard output.
#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord teeRecord{.name = "tee",
                           .entry = utilTee,
                           .group = "textutils",
                           .usage = "tee [-ai] [file...]",
                           .summary = "Copy standard input to files and standard output",
                           .system = false};

int utilTee(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "tee", std::span(args).subspan(1), "ai", optMode::tryLine);
    if (!p.ok) return 1;
    int status = 0;
    std::vector<std::shared_ptr<fendral::File>> files;
    // Standard output is first in the write order, so a failure there leaves the files without
    // that piece. It is kept out of files because tee closes only what it opened itself.
    std::vector<std::shared_ptr<fendral::Writer>> ws{sh.stdout_()};
    for (const auto& op : p.operands) {
        auto f = createOutput(sh, op, p.has('a'));
        if (!f) {
            utilError(sh, "tee", "%s: %s", op, errText(f.error()));
            // A file that can't be opened makes the final status 1, but the copy still runs to the
            // other outputs.
            status = 1;
            continue;
        }
        files.push_back(*f);
        ws.push_back(*f);
    }
    auto in = sh.stdin_();
    for (const auto& w : ws) {
        // Copying an input onto itself could feed tee its own output without end, so this is
        // refused before the first read.
        if (inputIsOutput(sh, *in, w.get())) {
            utilError(sh, "tee", "-: input file is output file");
            return 1;
        }
    }
    const bool mayBlock = readMayBlock(*in);
    fendral::IOBlock buf;
    bool failed = false;
    for (bool going = true; going;) {
        auto n = readBlock(sh, *in, mayBlock, buf);
        if (!n) {
            if (isInterrupt(n.error())) break;
            if (!n.error().is(Errc::eof)) {
                utilError(sh, "tee", "read error: %s", errText(n.error()));
                status = 1;
            }
            break;
        }
        std::string_view piece(buf.data(), *n);
        for (const auto& w : ws) {
            auto wr = w->Write(piece);
            // A short write counts as a failure even when no error comes with it, and the first
            // failure ends the whole copy.
            if (!wr || *wr != piece.size()) {
                // Descriptor 1's own watch keeps its failure; a file's is noted here.
                if (!wr) {
                    writeFailed(sh, "tee", wr.error());
                    // A broken pipe stops the copy without raising the status here.
                    if (!wr.error().is(Errc::brokenPipe)) status = 1;
                }
                failed = true;
                going = false;
                break;
            }
        }
    }
    // Files are closed last opened first. A close error is reported only if no write failed, so
    // one fault doesn't give two messages.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (auto c = (*it)->Close(); !c && !failed) writeFailed(sh, "tee", c.error());
    return status;
}

} // namespace ombrel
