// head and tail: the first or last lines or bytes of their inputs.
#include "ombrel/utils/headtail.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord headRecord{"head",
                            utilHead,
                            "textutils",
                            "head [-n lines | -c bytes] [file...]",
                            "Print the first lines of files",
                            true};
const utilRecord tailRecord{"tail",
                            utilTail,
                            "textutils",
                            "tail [-n [+]lines | -c [+]bytes] [file...]",
                            "Print the last lines of files",
                            true};

headTailArgs parseHeadTail(const Shell& sh, std::string_view name,
                           std::span<const std::string> args) {
    headTailArgs a;
    auto setValue = [&](char opt, std::string_view v) {
        a.bytes = opt == 'c';
        a.fromStart = !v.empty() && v[0] == '+';
        std::string_view digits = v;
        while (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        auto n = digits.empty()
                     ? fendral::NumResult<std::uint64_t>(std::unexpected(fendral::NumErr::invalid))
                     : fendral::parseUint(digits);
        if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            utilError(sh, name, "invalid number of %s: '%s'", opt == 'c' ? "bytes" : "lines", v);
            return false;
        }
        a.n = static_cast<std::int64_t>(*n);
        return true;
    };
    auto p = parseOptions(sh, name, args, "n:c:", optMode::anywhere | optMode::numbers);
    if (!p.ok) return a;
    for (const optVal& o : p.opts) {
        if (o.c != '#') {
            if (!setValue(o.c, o.v)) return a;
            continue;
        }
        // -NUM: a count of the kind already chosen.
        auto n = fendral::parseUint(o.v);
        a.n = n && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? static_cast<std::int64_t>(*n)
                  : std::numeric_limits<std::int64_t>::max();
    }
    a.operands = std::move(p.operands);
    a.ok = true;
    return a;
}

namespace {

// The offset just past the n-th line feed from `from`, or npos when there are fewer.
size_t afterNewlines(std::string_view d, size_t from, std::int64_t n) {
    size_t pos = from;
    for (std::int64_t k = 0; k < n; ++k) {
        const void* q =
            pos < d.size() ? std::memchr(d.data() + pos, '\n', d.size() - pos) : nullptr;
        if (!q) return std::string_view::npos;
        pos = static_cast<size_t>(static_cast<const char*>(q) - d.data()) + 1;
    }
    return pos;
}

} // namespace

std::string_view headTailCut(std::string_view d, std::int64_t n, bool bytes, bool fromStart,
                             bool head) {
    const auto un = static_cast<std::uint64_t>(n);
    if (bytes) {
        if (head) return d.substr(0, std::min<std::uint64_t>(un, d.size()));
        if (fromStart)
            return n <= 1 ? d : un - 1 >= d.size() ? d.substr(d.size()) : d.substr(un - 1);
        return un >= d.size() ? d : d.substr(d.size() - un);
    }
    if (head) {
        size_t end = afterNewlines(d, 0, n);
        return end == std::string_view::npos ? d : d.substr(0, end);
    }
    if (fromStart) {
        if (n <= 1) return d;
        size_t start = afterNewlines(d, 0, n - 1);
        return start == std::string_view::npos ? d.substr(d.size()) : d.substr(start);
    }
    // The last n lines: walk back over n line starts; a final line feed ends the last line.
    size_t scan = d.size();
    if (scan > 0 && d[scan - 1] == '\n') --scan;
    size_t start = d.size();
    for (std::int64_t k = 0; k < n; ++k) {
        size_t i = scan;
        while (i > 0 && d[i - 1] != '\n') --i;
        if (i == 0) return d;
        start = i;
        scan = i - 1;
    }
    return d.substr(start);
}

namespace {

// What tail prints of a regular file, read from its end: the last n bytes, the bytes from the
// n-th on, or blocks back from the end until they hold n + 1 line feeds (or reach the start).
// Fails (and the file is then read whole) when the file changes size under it; interruptError
// once the shell is interrupted.
fendral::Result<std::string> tailFromEnd(const Shell& sh, fendral::PositionedReader& f,
                                         const headTailArgs& a) {
    auto size = f.Size();
    if (!size) return std::unexpected(size.error());
    const std::int64_t end = *size;
    // Appends the bytes [from, to) to out; any shortfall is an error.
    auto readRange = [&](std::int64_t from, std::int64_t to,
                         std::string& out) -> std::optional<fendral::Error> {
        const auto want = static_cast<size_t>(to - from);
        const size_t base = out.size();
        std::optional<fendral::Error> err;
        out.resize_and_overwrite(base + want, [&](char* p, size_t) {
            size_t got = 0;
            while (got < want) {
                if (interrupted(sh)) {
                    err = interruptError();
                    break;
                }
                auto n =
                    f.ReadAt(std::span<char>(p + base + got, std::min<size_t>(want - got, 1 << 20)),
                             from + static_cast<std::int64_t>(got));
                if (!n) {
                    err = n.error().is(Errc::eof) ? fendral::Error(Errc::other, "file changed")
                                                  : n.error();
                    break;
                }
                got += *n;
            }
            return base + got;
        });
        return err;
    };
    std::string data;
    if (a.bytes) {
        std::int64_t from = a.fromStart ? std::min(std::max<std::int64_t>(a.n - 1, 0), end)
                                        : end - std::min(a.n, end);
        if (auto err = readRange(from, end, data)) return std::unexpected(*err);
        return data;
    }
    if (a.n == 0) return data;
    constexpr std::int64_t block = 65536;
    std::vector<std::string> blocks; // from the end backwards
    std::int64_t pos = end, newlines = 0;
    while (pos > 0 && newlines <= a.n) {
        std::int64_t from = std::max<std::int64_t>(pos - block, 0);
        std::string b;
        if (auto err = readRange(from, pos, b)) return std::unexpected(*err);
        newlines += std::count(b.begin(), b.end(), '\n');
        blocks.push_back(std::move(b));
        pos = from;
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) data += *it;
    return std::string(headTailCut(data, a.n, false, false, false));
}

// Writes s; the error of a failed write (its reader gone, say), which ends the copying.
std::optional<fendral::Error> put(fendral::Writer& out, std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto w = out.Write(s);
    if (!w) return w.error();
    return std::nullopt;
}

// A failed read of head or tail, kept in readErr for the caller to report; the error that ends
// the stream is returned as well.
std::optional<fendral::Error> readFailed(const fendral::Error& e,
                                         std::optional<fendral::Error>& readErr) {
    if (e.is(Errc::eof)) return std::nullopt;
    if (!e.is(Errc::interruptCtl)) readErr = e;
    return e;
}

// The first n lines or bytes of the input, copied block by block; reading stops once they are
// out, and the caller lets go of the input, so an endless writer sees its reader gone.
std::optional<fendral::Error> headStream(const Shell& sh, input& in, const headTailArgs& a,
                                         fendral::Writer& out,
                                         std::optional<fendral::Error>& readErr) {
    std::string buf(65536, '\0');
    auto left = static_cast<std::uint64_t>(a.n); // lines or bytes still to print
    while (left > 0) {
        auto n = readBlock(sh, *in.r, in.mayBlock, buf);
        if (!n) return readFailed(n.error(), readErr);
        std::string_view got(buf.data(), *n);
        if (a.bytes) {
            got = got.substr(0, std::min<std::uint64_t>(left, got.size()));
            left -= got.size();
            in.giveBack(std::string_view(buf.data(), *n).substr(got.size()));
        } else {
            size_t end = 0;
            while (left > 0 && end < got.size()) {
                const void* nl = std::memchr(got.data() + end, '\n', got.size() - end);
                if (!nl) {
                    end = got.size();
                    break;
                }
                end = static_cast<size_t>(static_cast<const char*>(nl) - got.data()) + 1;
                --left;
            }
            got = got.substr(0, end);
            in.giveBack(std::string_view(buf.data(), *n).substr(end));
        }
        if (auto err = put(out, got)) return err;
    }
    return std::nullopt;
}

// tail of an input read from its start: what comes from the n-th line or byte on is copied as it
// comes; for the last n lines or bytes only what may still be printed is kept.
std::optional<fendral::Error> tailStream(const Shell& sh, input& in, const headTailArgs& a,
                                         fendral::Writer& out,
                                         std::optional<fendral::Error>& readErr) {
    constexpr size_t block = 65536;
    std::string buf(block, '\0');
    if (a.fromStart) {
        auto skip = static_cast<std::uint64_t>(std::max<std::int64_t>(a.n - 1, 0));
        for (;;) {
            auto n = readBlock(sh, *in.r, in.mayBlock, buf);
            if (!n) return readFailed(n.error(), readErr);
            std::string_view got(buf.data(), *n);
            while (skip > 0 && !got.empty()) {
                if (a.bytes) {
                    size_t k = static_cast<size_t>(std::min<std::uint64_t>(skip, got.size()));
                    got.remove_prefix(k);
                    skip -= k;
                    continue;
                }
                size_t nl = got.find('\n');
                if (nl == std::string_view::npos) {
                    got = {};
                    break;
                }
                got.remove_prefix(nl + 1);
                --skip;
            }
            if (auto err = put(out, got)) return err;
        }
    }
    // The kept text holds the last n lines or bytes of what was read so far; it is cut back to
    // them whenever it has doubled, so the work per byte stays constant.
    std::string kept;
    size_t cutAt = block;
    std::optional<fendral::Error> err;
    auto cut = [&] {
        std::string_view tail = headTailCut(kept, a.n, a.bytes, false, false);
        if (tail.size() < kept.size()) kept.erase(0, kept.size() - tail.size());
    };
    for (;;) {
        auto n = readBlock(sh, *in.r, in.mayBlock, buf);
        if (!n) {
            err = readFailed(n.error(), readErr);
            break;
        }
        kept.append(buf.data(), *n);
        if (kept.size() >= cutAt) {
            cut();
            cutAt = std::max(2 * kept.size(), block);
        }
    }
    if (err && err->is(Errc::interruptCtl)) return err;
    cut();
    if (auto werr = put(out, kept)) return werr;
    return err;
}

int headTail(Shell& sh, std::string_view name, std::span<const std::string> args) {
    bool head = name == "head";
    auto a = parseHeadTail(sh, name, args);
    if (!a.ok) return 1;
    std::vector<std::string> ops = a.operands;
    if (ops.empty()) ops.push_back("-");
    auto out = sh.stdout_();
    int status = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (interrupted(sh)) return 1;
        const std::string& op = ops[i];
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, name, "cannot open '%s' for reading: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        if (ops.size() > 1) {
            std::string hdr = i > 0 ? "\n" : "";
            hdr += formatf("==> %s <==\n", op == "-" ? std::string("standard input") : op);
            (void)out->Write(hdr);
        }
        // tail of a regular file reads only its end, unless it prints from a line on.
        auto* positioned = dynamic_cast<fendral::PositionedReader*>(in->file.get());
        if (!head && positioned && in->sizeHint > 0 && (a.bytes || !a.fromStart)) {
            auto text = tailFromEnd(sh, *positioned, a);
            (void)in->close();
            if (text) {
                writeOut(sh, *text);
                continue;
            }
            if (text.error().is(Errc::interruptCtl)) return 1;
            // Read it whole from the start, on a descriptor of its own.
            auto again = openInput(sh, op);
            if (!again) {
                utilError(sh, name, "cannot open '%s' for reading: %s", op, errText(again.error()));
                status = 1;
                continue;
            }
            in = std::move(again);
        }
        std::optional<fendral::Error> readErr;
        auto err =
            head ? headStream(sh, *in, a, *out, readErr) : tailStream(sh, *in, a, *out, readErr);
        (void)in->close();
        if (err && err->is(Errc::interruptCtl)) return 1;
        if (readErr) {
            utilError(sh, name, "error reading '%s': %s", op, errText(*readErr));
            status = 1;
        }
        if (err && err->is(Errc::brokenPipe)) return 1;
    }
    return status;
}

} // namespace

int utilHead(Shell& sh, const argList& args) {
    return headTail(sh, "head", std::span(args).subspan(1));
}

int utilTail(Shell& sh, const argList& args) {
    return headTail(sh, "tail", std::span(args).subspan(1));
}

} // namespace ombrel
