// paste: joins lines of files side by side.
#include <algorithm>
#include <cstring>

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

namespace {

// One column's input, handed on a piece of a line at a time from one block that is reused, so
// a long line is never held whole.
class columnReader {
  public:
    columnReader(const Shell& sh, fendral::Reader& r, bool mayBlock)
        : sh_(sh), r_(r), mayBlock_(mayBlock) {}
    // Whether the line now being read has bytes left, or, between lines, whether another line
    // follows; reads a block when none is held. False at the end and after a read error.
    bool more() {
        if (begin_ < end_) return true;
        if (done_) return false;
        auto n = readBlock(sh_, r_, mayBlock_, buf_);
        if (!n || *n == 0) {
            if (!n && !n.error().is(Errc::eof)) err_ = n.error();
            done_ = true;
            return false;
        }
        begin_ = 0;
        end_ = *n;
        return true;
    }
    // Writes what is held of the current line to out; true once its line feed was reached
    // (and passed over).
    bool piece(stdoutBuffer& out) {
        const char* p = buf_.data() + begin_;
        const void* nl = std::memchr(p, '\n', end_ - begin_);
        size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : end_ - begin_;
        out.write(std::string_view(p, len));
        begin_ += len + (nl ? 1 : 0);
        return nl != nullptr;
    }
    const std::optional<fendral::Error>& error() const { return err_; }

  private:
    const Shell& sh_;
    fendral::Reader& r_;
    bool mayBlock_;
    fendral::IOBlock buf_;
    size_t begin_ = 0, end_ = 0;
    bool done_ = false;
    std::optional<fendral::Error> err_;
};

} // namespace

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
        // Each input's lines are joined as they are read: its line feeds but the last become
        // delimiters, so a long line goes out block by block.
        fendral::IOBlock buf;
        int status = 0;
        for (const auto& op : ops) {
            int st = 0;
            size_t i = 0;
            bool opened = false, seen = false, pendingNewline = false;
            bool ran = eachOpened(
                sh, "paste", std::span(&op, 1), st, [&](const std::string& o, input& in) {
                    opened = true;
                    bool more = readBlocks(sh, "paste", o, in, buf, st, [&](std::string_view data) {
                        seen = true;
                        while (!data.empty()) {
                            if (pendingNewline) {
                                out.write(delims[i++ % nd]);
                                pendingNewline = false;
                            }
                            size_t nl = data.find('\n');
                            if (nl == std::string_view::npos) {
                                out.write(data);
                                break;
                            }
                            out.write(data.substr(0, nl));
                            pendingNewline = true;
                            data.remove_prefix(nl + 1);
                        }
                        return true;
                    });
                    (void)in.close();
                    return more;
                });
            if (!ran) return 1;
            status |= st;
            // An input that could not be opened gives no line, nor one that failed at once.
            if (opened && (st == 0 || seen)) out.put('\n');
        }
        return status;
    }
    // The columns are read side by side, a line of each at a time, each line written piece by
    // piece as it is read. Standard input is read to its end by the first "-", so a later "-"
    // finds it empty; an input that cannot be opened leaves its column out.
    struct column {
        std::string op;
        std::optional<input> in;
        std::unique_ptr<columnReader> lines; // none: an empty column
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
        c.lines = std::make_unique<columnReader>(sh, *c.in->r, c.in->mayBlock);
        cols.push_back(std::move(c));
    }
    auto failed = [&] {
        return std::any_of(cols.begin(), cols.end(),
                           [](const column& c) { return c.lines && c.lines->error(); });
    };
    for (;;) {
        if (interrupted(sh)) return 1;
        // Every column looks ahead first, so that a row is written only when some column has a
        // line, and a read error at a row's start (a closed input, say) writes none of it.
        bool any = false;
        for (auto& c : cols) any = (c.lines && c.lines->more()) || any;
        if (!any || failed()) break;
        for (size_t j = 0; j < cols.size(); ++j) {
            if (j > 0) out.write(delims[(j - 1) % nd]);
            columnReader* r = cols[j].lines.get();
            while (r && r->more())
                if (r->piece(out)) break;
        }
        // A read error later in a row ends the output where it stands.
        if (failed()) break;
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
