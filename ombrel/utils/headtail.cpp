// head and tail: the first or last lines or bytes of their inputs.
#include "ombrel/utils/headtail.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord headRecord{.name = "head",
                            .entry = utilHead,
                            .group = "textutils",
                            .usage = "head [-n lines | -c bytes] [file...]",
                            .summary = "Print the first lines of files",
                            .system = true};
const utilRecord tailRecord{.name = "tail",
                            .entry = utilTail,
                            .group = "textutils",
                            .usage = "tail [-n [+]lines | -c [+]bytes] [file...]",
                            .summary = "Print the last lines of files",
                            .system = true};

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

// Writes s; the error of a failed write (its reader gone, say), which ends the copying.
std::optional<fendral::Error> put(fendral::Writer& out, std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto w = out.Write(s);
    if (!w) return w.error();
    return std::nullopt;
}

// Reads exactly the bytes [from, from + out.size()) of f into out, checking for an interrupt
// between reads; a shortfall is an error (the file changed).
std::optional<fendral::Error> readAt(const Shell& sh, fendral::Reader& f, std::int64_t from,
                                     std::span<char> out) {
    size_t got = 0;
    while (got < out.size()) {
        if (interrupted(sh)) return interruptError();
        auto n = f.ReadAt(out.subspan(got), from + static_cast<std::int64_t>(got));
        if (!n)
            return n.error().is(Errc::eof) ? fendral::Error(Errc::other, "file changed")
                                           : n.error();
        got += *n;
    }
    return std::nullopt;
}

// Where tail's output starts in a regular file of `end` bytes: the last n bytes, the bytes from
// the n-th on, or the last n lines, found by reading blocks back from the end. The last block
// read stays in seen ([seenFrom, seenFrom + seen.size()) of the file), so a start inside it is
// not read again. Fails (and the file is then read whole) when the file changes size under it;
// interruptError once the shell is interrupted.
fendral::Result<std::int64_t> tailStart(const Shell& sh, fendral::Reader& f, std::int64_t end,
                                        const headTailArgs& a, std::string& seen,
                                        std::int64_t& seenFrom) {
    if (a.bytes)
        return a.fromStart ? std::min(std::max<std::int64_t>(a.n - 1, 0), end)
                           : end - std::min(a.n, end);
    if (a.n == 0) return end;
    constexpr std::int64_t block = 65536;
    std::int64_t pos = end, need = a.n; // line feeds still to pass, going back
    bool last = true;
    while (pos > 0) {
        std::int64_t from = std::max<std::int64_t>(pos - block, 0);
        seen.resize(static_cast<size_t>(pos - from));
        seenFrom = from;
        std::span<char> b(seen.data(), seen.size());
        if (auto err = readAt(sh, f, from, b)) return std::unexpected(*err);
        // A final line feed ends the last line rather than starting one after it.
        if (last && b.back() == '\n') b = b.first(b.size() - 1);
        last = false;
        auto c = static_cast<std::int64_t>(std::count(b.begin(), b.end(), '\n'));
        if (c >= need) {
            size_t i = b.size();
            for (; need > 0; --need) do
                    --i;
                while (b[i] != '\n');
            return from + static_cast<std::int64_t>(i) + 1;
        }
        need -= c;
        pos = from;
    }
    return 0;
}

// Copies the bytes of f from `from` to its end (as it was found) to out, block by block. A read
// error is kept in readErr; a file that shrinks meanwhile ends the copy where it ends.
std::optional<fendral::Error> copyTail(const Shell& sh, fendral::Reader& f, std::int64_t from,
                                       std::int64_t end, std::string_view seen,
                                       std::int64_t seenFrom, fendral::Writer& out,
                                       std::optional<fendral::Error>& readErr) {
    const std::int64_t seenTo = seenFrom + static_cast<std::int64_t>(seen.size());
    if (from >= seenFrom && from < seenTo) {
        if (auto err = put(out, seen.substr(static_cast<size_t>(from - seenFrom)))) return err;
        from = seenTo;
    }
    constexpr std::int64_t block = 1 << 18;
    std::string buf(static_cast<size_t>(std::min(block, std::max<std::int64_t>(end - from, 1))),
                    '\0');
    while (from < end) {
        if (interrupted(sh)) return interruptError();
        auto n = f.ReadAt(std::span<char>(buf.data(), static_cast<size_t>(std::min<std::int64_t>(
                                                          block, end - from))),
                          from);
        if (!n) {
            if (n.error().is(Errc::eof)) return std::nullopt;
            readErr = n.error();
            return n.error();
        }
        if (auto err = put(out, std::string_view(buf.data(), *n))) return err;
        from += static_cast<std::int64_t>(*n);
    }
    return std::nullopt;
}

// A failed read of head or tail, kept in readErr for the caller to report; the error that ends
// the stream is returned as well.
std::optional<fendral::Error> readFailed(const fendral::Error& e,
                                         std::optional<fendral::Error>& readErr) {
    if (e.is(Errc::eof)) return std::nullopt;
    if (!isInterrupt(e)) readErr = e;
    return e;
}

// The first n lines or bytes of the input, copied block by block; reading stops once they are
// out, and the caller lets go of the input, so an endless writer sees its reader gone.
std::optional<fendral::Error> headStream(const Shell& sh, input& in, const headTailArgs& a,
                                         fendral::Writer& out,
                                         std::optional<fendral::Error>& readErr) {
    fendral::IOBlock buf;
    auto left = static_cast<std::uint64_t>(a.n); // lines or bytes still to print
    while (left > 0) {
        auto n = readBlock(sh, *in.r, in.mayBlock, buf);
        if (!n) return readFailed(n.error(), readErr);
        std::string_view got(buf.data(), *n);
        if (a.bytes) {
            got = got.substr(0, std::min<std::uint64_t>(left, got.size()));
            left -= got.size();
            in.giveBack(std::string_view(buf.data(), *n).substr(got.size()));
        } else if (auto c = static_cast<std::uint64_t>(std::count(got.begin(), got.end(), '\n'));
                   c < left) {
            // The whole block goes out: its line feeds are counted at once.
            left -= c;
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
    // A ring of blocks holding the last n lines or bytes read so far: a block leaves the front
    // once the blocks after it hold all that may be printed (n bytes, or n + 1 line feeds, as a
    // final line feed ends the last line rather than starting one).
    struct held {
        std::string text;
        std::uint64_t newlines;
    };
    std::deque<held> ring;
    std::uint64_t bytes = 0, newlines = 0;
    const auto want = static_cast<std::uint64_t>(a.n);
    auto enoughWithout = [&](const held& front) {
        return a.bytes ? bytes - front.text.size() >= want : newlines - front.newlines >= want + 1;
    };
    std::optional<fendral::Error> err;
    std::string spare; // a block that left the front, used again rather than freed
    for (;;) {
        if (ring.empty() || ring.back().text.size() == block) {
            ring.push_back({std::move(spare), 0});
            ring.back().text.clear();
            spare = {};
        }
        std::string& t = ring.back().text;
        const size_t used = t.size();
        fendral::Result<size_t> n = 0;
        t.resize_and_overwrite(block, [&](char* p, size_t) {
            n = readBlock(sh, *in.r, in.mayBlock, std::span<char>(p + used, block - used));
            return used + (n ? *n : 0);
        });
        if (!n) {
            err = readFailed(n.error(), readErr);
            break;
        }
        auto c = static_cast<std::uint64_t>(std::count(t.begin() + used, t.end(), '\n'));
        ring.back().newlines += c;
        newlines += c;
        bytes += *n;
        while (ring.size() > 1 && enoughWithout(ring.front())) {
            bytes -= ring.front().text.size();
            newlines -= ring.front().newlines;
            spare = std::move(ring.front().text);
            ring.pop_front();
        }
    }
    if (err && isInterrupt(*err)) return err;
    if (want == 0) return err;
    // Where the output starts: n bytes from the end, or after the (n + 1)-th line feed from the
    // end, not counting a final one.
    size_t first = 0, offset = 0;
    if (a.bytes) {
        std::uint64_t skip = bytes > want ? bytes - want : 0;
        while (first < ring.size() && skip >= ring[first].text.size())
            skip -= ring[first++].text.size();
        offset = static_cast<size_t>(skip);
    } else {
        std::uint64_t need = want; // line feeds to pass going back
        bool last = true;
        bool found = false;
        for (size_t k = ring.size(); k-- > 0 && !found;) {
            std::string_view t = ring[k].text;
            if (last && !t.empty()) {
                if (t.back() == '\n') t.remove_suffix(1);
                last = false;
            }
            for (size_t i = t.size(); i-- > 0;)
                if (t[i] == '\n' && need-- == 1) {
                    first = k;
                    offset = i + 1;
                    found = true;
                    break;
                }
        }
    }
    for (size_t k = first; k < ring.size(); ++k) {
        std::string_view t = ring[k].text;
        if (k == first) t.remove_prefix(std::min(offset, t.size()));
        if (auto werr = put(out, t)) return werr;
    }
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
    // tail from the end writes only what it kept once the input has ended.
    inputUse use = !head && !a.fromStart ? inputUse::whole : inputUse::streamed;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (interrupted(sh)) return 1;
        const std::string& op = ops[i];
        auto in = openInput(sh, op, use);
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
        fendral::File* positioned = in->file.get();
        auto end = !head && positioned && in->sizeHint > 0 && (a.bytes || !a.fromStart)
                       ? positioned->Size()
                       : fendral::Result<std::int64_t>(fail(Errc::unsupported, ""));
        if (!fendral::cannot(end)) {
            std::string seen;
            std::int64_t seenFrom = 0;
            auto start = end ? tailStart(sh, *positioned, *end, a, seen, seenFrom)
                             : fendral::Result<std::int64_t>(std::unexpected(end.error()));
            if (start) {
                std::optional<fendral::Error> readErr;
                auto err = copyTail(sh, *positioned, *start, *end, seen, seenFrom, *out, readErr);
                (void)in->close();
                if (err && isInterrupt(*err)) return 1;
                if (readErr) {
                    utilError(sh, name, "error reading '%s': %s", op, errText(*readErr));
                    status = 1;
                }
                if (err && err->is(Errc::brokenPipe)) return 1;
                continue;
            }
            (void)in->close();
            if (isInterrupt(start.error())) return 1;
            // Read it whole from the start, on a descriptor of its own.
            auto again = openInput(sh, op, use);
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
        if (err && isInterrupt(*err)) return 1;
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
