/*
 * Implements the shell's text utilities: counting, printing the start or end of a text, sorting,
 * and searching by pattern, plus a helper that reads a stream into lines. A utility scans its
 * arguments, falls back to the operand "-" when none is given, and opens its operands one by one
 * with openInput. Counting, head, tail and searching work on blocks as they arrive and carry state
 * over block ends, while sorting loads its inputs whole because its lines are views into them.
 * tail of a regular file works from its end and shares headTailCut with the streaming path.
 * Interruption is polled between operands or blocks and ends the run early with a non-zero status.
 */
#include "ombrel/utils_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "libfendral/ioblock.hpp"
#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/textutils.hpp"

namespace ombrel {

using fendral::Errc;

// Gathers the whole stream before splitting it. A read error other than end of file goes into
// res.err, and the text that arrived before it is still split into lines, so a caller has to look
// at err as well as at lines.
readLinesResult readLines(fendral::Reader& r) {
    readLinesResult res;
    std::string data;
    std::string buf(65536, '\0');
    for (;;) {
        auto n = r.Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) res.err = n.error();
            break;
        }
        data.append(buf.data(), *n);
    }
    // Empty input does not count as lacking a final line feed: "a\nb" sets the flag, while "a\n"
    // and "" do not.
    res.noFinalNewline = !data.empty() && data.back() != '\n';
    for (std::string_view line : splitLines(data)) res.lines.emplace_back(line);
    return res;
}

namespace {

// The result of the write is dropped on purpose by the cast, so callers of this helper do not
// learn of a failed write.
void writeOut(const Shell& sh, std::string_view s) {
    if (!s.empty()) (void)sh.stdout_()->Write(s);
}

} // namespace

// ---- wc ----

namespace {

// The tallies of one input, or of the total row: l line feeds, w words, c bytes and m characters.
// An empty name makes the row print without one.
struct counts {
    std::int64_t l = 0, w = 0, c = 0, m = 0;
    std::string name;
};

// The White_Space property of each ASCII byte.
const std::array<bool, 128>& asciiSpace() {
    // The table is built on the first call and shared from then on, so the per-byte loop does a
    // lookup instead of a call to isSpace.
    static const std::array<bool, 128> t = [] {
        std::array<bool, 128> a{};
        for (int i = 0; i < 128; ++i) a[static_cast<size_t>(i)] = fendral::isSpace(char32_t(i));
        return a;
    }();
    return t;
}

// The line feeds in s, sixteen bytes at a time: each lane counts its matches (a comparison gives
// -1) for up to 255 rounds before the lanes are summed.
std::int64_t countNewlines(std::string_view s) {
    // Unsigned lanes: a count of up to 255 fits, and subtracting -1 wraps only where defined.
    typedef unsigned char v16 __attribute__((vector_size(16)));
    const char* p = s.data();
    size_t n = s.size(), i = 0;
    std::int64_t count = 0;
    v16 lf;
    for (int k = 0; k < 16; ++k) lf[k] = '\n';
    while (i + 16 <= n) {
        v16 acc = {};
        // A lane is one byte wide, so it may take at most 255 matches before it has to be summed.
        // For 10000 bytes there are 625 full vectors, handled in rounds of 255, 255 and 115.
        size_t rounds = std::min<size_t>((n - i) / 16, 255);
        for (size_t r = 0; r < rounds; ++r, i += 16) {
            v16 w;
            // The copy through memcpy lets p + i have any alignment; a direct vector load would
            // need a 16-byte boundary.
            std::memcpy(&w, p + i, 16);
            acc -= reinterpret_cast<v16>(w == lf);
        }
        for (int k = 0; k < 16; ++k) count += acc[k];
    }
    // The fewer than sixteen bytes left after the vector loop are compared one by one.
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

// Counts one input as it is read, carrying an incomplete UTF-8 sequence over block ends.
class wcCounter {
  public:
    // With chars false, block takes the fast path and fills in just bytes and lines; words and
    // characters stay 0. It must therefore be true whenever either of those is going to be
    // printed.
    explicit wcCounter(bool chars) : chars_(chars) {}

    // Called once per block read, then once more with an empty block and last set. That final call
    // is needed to count a sequence still held in carry_, which would otherwise be missing from
    // the characters and words.
    void block(std::string_view s, bool last) {
        k.c += static_cast<std::int64_t>(s.size());
        if (!chars_) {
            k.l += countNewlines(s);
            return;
        }
        // It is declared outside the if because s is made to point into it and is used until the
        // end of the call.
        std::string joined; // the carried bytes were counted with their own block
        if (!carry_.empty()) {
            joined = carry_ + std::string(s);
            carry_.clear();
            s = joined;
        }
        const auto& sp = asciiSpace();
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        size_t n = s.size(), i = 0;
        std::int64_t l = 0, w = 0, m = 0;
        // The word state comes from the previous block, so a word split as "ab" and "cd" over two
        // blocks is counted once.
        bool in = inWord_;
        while (i < n) {
            unsigned char b = p[i];
            bool space;
            if (b < 0x80) {
                l += b == '\n';
                space = sp[b];
                ++i;
            } else {
                // The expected length follows from the lead byte. Bytes from 0x80 to 0xC1 cannot
                // start a valid sequence and get length 1, so they are decoded at once and never
                // held back for more input.
                size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
                // A sequence that runs past the block is kept for the next call: a block ending in
                // 0xC3 has need 2 and one byte left, so that byte goes to carry_. With last set
                // nothing more will come, and the remainder is decoded as it stands.
                if (!last && i + need > n) {
                    carry_.assign(s.substr(i));
                    break;
                }
                // decodeUtf8At moves i past what it decoded, which is what advances the loop on
                // this branch.
                space = fendral::isSpace(fendral::decodeUtf8At(s, i));
            }
            ++m;
            // A word is counted at its first non-space character, so a word cut off by the end of
            // the input needs no extra step.
            if (!space && !in) ++w;
            in = !space;
        }
        inWord_ = in;
        k.l += l;
        k.w += w;
        k.m += m;
    }

    counts k;

  private:
    bool chars_;
    bool inWord_ = false;
    std::string carry_;
};

} // namespace

// Prints one row per input that could be opened and a total when there are two or more rows. Rows
// are collected first and written together, because the column width depends on the sizes of all
// operands; an interrupted run prints none. An open or read error makes the status 1 but does not
// stop the remaining operands.
int utilWc(Shell& sh, const argList& args) {
    auto p = parseFlags(sh, "wc", std::span(args).subspan(1), "lwcm");
    if (!p.ok) return 1;
    bool L = p.has('l'), W = p.has('w'), C = p.has('c'), M = p.has('m');
    // Without a selection the lines, words and bytes are printed, but not the characters.
    if (!L && !W && !C && !M) L = W = C = true;
    int selected = L + W + C + M;
    std::vector<std::string> ops = p.operands;
    // Remembered before "-" is added, so that input read by default gets a row without a name
    // while an explicit "-" shows its name.
    bool named = !ops.empty();
    if (!named) ops.push_back("-");

    std::vector<counts> rows;
    int status = 0, opened = 0;
    bool readStdin = false;
    // The sum of the operands' sizes, used below solely to choose the column width. The printed
    // byte counts come from what was actually read.
    std::int64_t namedSize = 0;
    fendral::IOBlock buf;
    for (const auto& op : ops) {
        if (interrupted(sh)) return 1;
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, "wc", "%s: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        ++opened;
        if (op == "-") {
            readStdin = true;
        } else if (auto info = sh.host.files->Stat(sh.resolve(op))) {
            namedSize += info->size;
        }
        // Lines and bytes alone can use the vectorised count; words or characters need the
        // decoding loop.
        wcCounter wc(W || M);
        for (;;) {
            if (interrupted(sh)) {
                (void)in->close();
                return 1;
            }
            auto n = in->r->Read(buf);
            if (!n) {
                // What was read before a read error is still counted.
                if (!n.error().is(Errc::eof)) {
                    utilError(sh, "wc", "%s: %s", op, errText(n.error()));
                    status = 1;
                }
                break;
            }
            wc.block(std::string_view(buf.data(), *n), false);
        }
        // Flushes a sequence left incomplete at the end of the input, or at the point where a read
        // error cut it off.
        wc.block({}, true);
        (void)in->close();
        wc.k.name = named ? op : "";
        rows.push_back(std::move(wc.k));
    }
    // Rows, not operands, decide this: two operands of which one failed to open give a single row
    // and no total.
    if (rows.size() > 1) {
        counts t;
        t.name = "total";
        for (const auto& r : rows) t.l += r.l, t.w += r.w, t.c += r.c, t.m += r.m;
        rows.push_back(std::move(t));
    }
    // The digits of the summed size are enough for the byte total, and so for each smaller count.
    // Files of 600 and 700 bytes sum to 1300 and give width 4. Standard input contributes no size
    // to this sum, so a fixed width of 7 is used once it takes part.
    int width = readStdin ? 7 : static_cast<int>(fendral::decimal(namedSize).size());
    // A single number for a single input has nothing to line up with and is printed without
    // padding.
    if (selected == 1 && opened == 1) width = 0;
    std::string out;
    for (const auto& r : rows) {
        bool first = true;
        // Appends one column if it was selected, with a space before every column but the first.
        auto put = [&](bool on, std::int64_t v) {
            if (!on) return;
            if (!first) out.push_back(' ');
            first = false;
            fendral::appendPadded(out, fendral::decimal(v), width, false);
        };
        // The column order is fixed as lines, words, characters, bytes, whatever order the options
        // came in.
        put(L, r.l);
        put(W, r.w);
        put(M, r.m);
        put(C, r.c);
        if (!r.name.empty()) {
            out.push_back(' ');
            out += r.name;
        }
        out.push_back('\n');
    }
    writeOut(sh, out);
    return status;
}

// ---- head and tail ----

headTailArgs parseHeadTail(const Shell& sh, std::string_view name,
                           std::span<const std::string> args) {
    // a.ok is set at the very end, so each early return hands back a failed result whose message
    // has already been printed. Callers must check it before they use the other fields.
    headTailArgs a;
    // Takes the value of -n or -c and overwrites what an earlier option set, so the last one wins.
    // "+5" gives fromStart with n 5; "5" and "-5" both give n 5 counted the usual way, since the
    // signs are dropped before the digits are parsed.
    auto setValue = [&](char opt, std::string_view v) {
        a.bytes = opt == 'c';
        a.fromStart = !v.empty() && v[0] == '+';
        std::string_view digits = v;
        while (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        auto n = digits.empty()
                     ? fendral::NumResult<std::uint64_t>(std::unexpected(fendral::NumErr::invalid))
                     : fendral::parseUint(digits);
        // n is kept signed, so values above the int64 maximum are refused here. Later code relies
        // on n never being negative when it converts it to unsigned.
        if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            utilError(sh, name, "invalid number of %s: '%s'", opt == 'c' ? "bytes" : "lines", v);
            return false;
        }
        a.n = static_cast<std::int64_t>(*n);
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            a.operands.insert(a.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            break;
        }
        if (w == "-n" || w == "-c") {
            if (i + 1 >= args.size()) {
                utilError(sh, name, "option requires an argument -- '%c'", w[1]);
                return a;
            }
            if (!setValue(w[1], args[++i])) return a;
            continue;
        }
        // The short form "-5" sets just the count and leaves bytes and fromStart as an earlier
        // option left them.
        if (w.size() >= 2 && w[0] == '-' &&
            std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            auto n = fendral::parseUint(std::string_view(w).substr(1));
            // The word is all digits, so a number too big to hold simply means more than any input
            // has, and it is clamped instead of refused.
            a.n = n && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? static_cast<std::int64_t>(*n)
                      : std::numeric_limits<std::int64_t>::max();
            continue;
        }
        // The value is attached to the option, as in "-n5" or "-c+3". The bare "-n" and "-c" were
        // handled above and take the next argument.
        if (w.size() >= 3 && w[0] == '-' && (w[1] == 'n' || w[1] == 'c')) {
            if (!setValue(w[1], std::string_view(w).substr(2))) return a;
            continue;
        }
        // A lone "-" is too short for this test and falls through to the operands, where it names
        // standard input.
        if (w.size() > 1 && w[0] == '-') {
            utilError(sh, name, "invalid option -- '%c'", w[1]);
            return a;
        }
        a.operands.push_back(w);
    }
    a.ok = true;
    return a;
}

namespace {

// The offset just past the n-th line feed from `from`, or npos when there are fewer.
size_t afterNewlines(std::string_view d, size_t from, std::int64_t n) {
    // For n 0 the result is from itself. When the n-th line feed is the last byte, the result is
    // d.size(), which is a valid offset and differs from npos.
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

// Cuts a text held in memory to the part that head or tail prints. The result is a view into d, so
// it is valid only as long as that text; n must not be negative. head takes precedence over
// fromStart, and fewer than n lines or bytes yield the whole text.
std::string_view headTailCut(std::string_view d, std::int64_t n, bool bytes, bool fromStart,
                             bool head) {
    const auto un = static_cast<std::uint64_t>(n);
    if (bytes) {
        if (head) return d.substr(0, std::min<std::uint64_t>(un, d.size()));
        // Counting from the start is 1-based: "+3" skips two bytes, and "+0" and "+1" both mean
        // everything. A start beyond the end gives an empty view.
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
        // The n-th line begins just past line feed n - 1. With "a\nb\nc\n" and n 3 that is offset
        // 4, leaving "c\n".
        size_t start = afterNewlines(d, 0, n - 1);
        return start == std::string_view::npos ? d.substr(d.size()) : d.substr(start);
    }
    // The last n lines: walk back over n line starts; a final line feed ends the last line.
    size_t scan = d.size();
    // Without this step the final line feed would be taken for an empty last line. For "a\nb\nc\n"
    // and n 2, scan starts at 5, the first round finds start 4 and the second start 2, so the
    // result is "b\nc\n".
    if (scan > 0 && d[scan - 1] == '\n') --scan;
    // Stays at the end of the text when n is 0, which makes the result empty.
    size_t start = d.size();
    for (std::int64_t k = 0; k < n; ++k) {
        size_t i = scan;
        while (i > 0 && d[i - 1] != '\n') --i;
        if (i == 0) return d;
        start = i;
        // Steps onto the line feed that ends the previous line, so the next round looks at the
        // text before it.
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
    // The size is taken once and serves as the end throughout, so bytes appended later are not
    // printed. Nothing is written here; the caller gets either the complete text or an error,
    // which is why it can start over without printing anything twice.
    auto size = f.Size();
    if (!size) return std::unexpected(size.error());
    const std::int64_t end = *size;
    // Appends the bytes [from, to) to out; any shortfall is an error.
    auto readRange = [&](std::int64_t from, std::int64_t to,
                         std::string& out) -> std::optional<fendral::Error> {
        const auto want = static_cast<size_t>(to - from);
        const size_t base = out.size();
        std::optional<fendral::Error> err;
        // The text grows without being zero-filled first, and the callback returns how much was
        // really read, so no unread bytes end up in the string after an error.
        out.resize_and_overwrite(base + want, [&](char* p, size_t) {
            size_t got = 0;
            while (got < want) {
                if (interrupted(sh)) {
                    err = interruptError();
                    break;
                }
                // At most 1 MiB is asked for at a time, so the interruption check above runs
                // regularly during a large read.
                auto n = f.ReadAt(std::span<char>(p + base + got, std::min<size_t>(want - got, 1 << 20)),
                                  from + static_cast<std::int64_t>(got));
                if (!n) {
                    // End of file before the expected end means that the file has shrunk since its
                    // size was taken, and is turned into a real error so that it is not mistaken
                    // for normal completion.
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
        // In a file of 100 bytes, the last 10 start at 90 and "+95" starts at 94. Both forms are
        // limited to the file, so "+200" starts at 100 and reads nothing, and the last 500 start
        // at 0.
        std::int64_t from = a.fromStart ? std::min(std::max<std::int64_t>(a.n - 1, 0), end)
                                        : end - std::min(a.n, end);
        if (auto err = readRange(from, end, data)) return std::unexpected(*err);
        return data;
    }
    // Zero lines need no read at all; the loop below would otherwise fetch a block.
    if (a.n == 0) return data;
    constexpr std::int64_t block = 65536;
    std::vector<std::string> blocks; // from the end backwards
    std::int64_t pos = end, newlines = 0;
    // One line feed more than n is needed. The last of them may just end the final line, and the
    // one before the first wanted line proves that this line is complete in the blocks. For n 1
    // and a file ending in "x\ny\n", a single line feed would not show where "y" starts.
    while (pos > 0 && newlines <= a.n) {
        std::int64_t from = std::max<std::int64_t>(pos - block, 0);
        std::string b;
        if (auto err = readRange(from, pos, b)) return std::unexpected(*err);
        newlines += std::count(b.begin(), b.end(), '\n');
        blocks.push_back(std::move(b));
        pos = from;
    }
    // The blocks were collected from the end backwards, so they are joined in reverse to restore
    // the file order.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) data += *it;
    // The blocks usually start in the middle of a line and may hold more than n lines, so the
    // exact cut is still to be made.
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
    // End of file is the normal end and leaves no error anywhere.
    if (e.is(Errc::eof)) return std::nullopt;
    // An interruption is returned but not kept in readErr, so the caller stops without reporting
    // it as a failed read.
    if (!e.is(Errc::interruptCtl)) readErr = e;
    return e;
}

// The first n lines or bytes of the input, copied block by block; reading stops once they are
// out, and the caller lets go of the input, so an endless writer sees its reader gone.
std::optional<fendral::Error> headStream(const Shell& sh, input& in, const headTailArgs& a,
                                         fendral::Writer& out,
                                         std::optional<fendral::Error>& readErr) {
    std::string buf(65536, '\0');
    // A count of 0 skips the loop, so the input is not read at all.
    auto left = static_cast<std::uint64_t>(a.n); // lines or bytes still to print
    while (left > 0) {
        auto n = readBlock(sh, *in.r, in.mayBlock, buf);
        if (!n) return readFailed(n.error(), readErr);
        std::string_view got(buf.data(), *n);
        if (a.bytes) {
            got = got.substr(0, std::min<std::uint64_t>(left, got.size()));
            left -= got.size();
        } else {
            // end grows to just past the last line feed that is wanted from this block. If the
            // block runs out first, it is copied whole.
            size_t end = 0;
            while (left > 0 && end < got.size()) {
                const void* nl = std::memchr(got.data() + end, '\n', got.size() - end);
                if (!nl) {
                    end = got.size();
                    break;
                }
                end = static_cast<size_t>(static_cast<const char*>(nl) - got.data()) + 1;
                // Counted at the line feed, not at the start of a line, so a line spread over
                // several blocks uses up one of the count.
                --left;
            }
            got = got.substr(0, end);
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
        // The number of lines or bytes to pass over: "+3" skips two, "+0" and "+1" skip none.
        auto skip = static_cast<std::uint64_t>(std::max<std::int64_t>(a.n - 1, 0));
        // This loop is left by a return alone: at the end of the input, on a read error, or when a
        // write fails.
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
                // The rest of the block belongs to a line still being skipped, so it is dropped
                // and skip stays as it is until the line feed turns up in a later block.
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
    // The size at which kept is next cut. If 100000 bytes remain after a cut, the next one waits
    // for 200000; the lower bound of one block avoids cutting tiny texts again and again.
    size_t cutAt = block;
    std::optional<fendral::Error> err;
    auto cut = [&] {
        // Cutting early is correct even when the text ends in the middle of a line: that line
        // counts as one of the n, and further input can only move the wanted start forward.
        std::string_view tail = headTailCut(kept, a.n, a.bytes, false, false);
        // tail is a suffix of kept, so dropping the difference in length from the front leaves
        // exactly that suffix. The view must not be used after the erase.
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
    // An interrupted tail prints nothing. After any other read error the last lines of what did
    // arrive are still written, and the error is returned afterwards.
    if (err && err->is(Errc::interruptCtl)) return err;
    cut();
    if (auto werr = put(out, kept)) return werr;
    return err;
}

// Shared by both utilities; the name selects the mode and appears in the messages. Operands that
// cannot be opened or read set the status to 1 and the loop goes on, while interruption or a
// broken pipe ends the run.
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
        // Headers separate several operands, with an empty line before all but the first. The
        // header is written after a successful open, so an operand that cannot be opened gets a
        // message and no header.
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
            // tailFromEnd has written nothing up to here, so after a failure the whole input can
            // be read afresh without repeating output. The header is already out and is not
            // written again.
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
        // Reported after the text that preceded the error has been written; the next operand is
        // still processed.
        if (readErr) {
            utilError(sh, name, "error reading '%s': %s", op, errText(*readErr));
            status = 1;
        }
        // Nobody reads the output any more, so the remaining operands are not opened.
        if (err && err->is(Errc::brokenPipe)) return 1;
    }
    return status;
}

} // namespace

// The first argument is the command's own name and is dropped, so args must not be empty.
int utilHead(Shell& sh, const argList& args) {
    return headTail(sh, "head", std::span(args).subspan(1));
}

int utilTail(Shell& sh, const argList& args) {
    return headTail(sh, "tail", std::span(args).subspan(1));
}

// ---- sort ----

std::string_view sortKeyOf(std::string_view line, const sortKey& k, std::string_view sep) {
    // Fields are numbered from 1 and an end of 0 means the end of the line. A line with too few
    // fields, or an end before the start, gives an empty key. The key is a view into line, never a
    // copy.
    size_t begin = 0, end = line.size();
    if (sep.empty()) {
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        // Each field is a run of blanks and the run of non-blanks after it.
        auto fieldEnd = [&](size_t pos) {
            while (pos < line.size() && blank(line[pos])) ++pos;
            while (pos < line.size() && !blank(line[pos])) ++pos;
            return pos;
        };
        // Each round passes one field before the wanted one. In " a b c" field 2 starts at offset
        // 2 and is " b", since the blanks in front belong to the field.
        for (std::int64_t f = 1; f < k.start; ++f) {
            if (begin >= line.size()) return {};
            begin = fieldEnd(begin);
        }
        if (begin >= line.size()) return {};
        if (k.end > 0) {
            if (k.end < k.start) return {};
            end = begin;
            // Starts from begin and passes the fields from k.start to k.end, both included; a line
            // that ends sooner limits the key.
            for (std::int64_t f = k.start; f <= k.end && end < line.size(); ++f)
                end = fieldEnd(end);
        }
    } else {
        // Every separator ends a field, so empty fields count: in "a::c" field 2 is empty and
        // field 3 is "c".
        for (std::int64_t f = 1; f < k.start; ++f) {
            size_t at = line.find(sep, begin);
            if (at == std::string_view::npos) return {};
            begin = at + sep.size();
        }
        if (k.end > 0) {
            if (k.end < k.start) return {};
            size_t pos = begin;
            // Moves pos to the start of field k.end; the search after the loop then finds the
            // separator that closes it. For "a:b:c" and fields 1 to 2, pos becomes 2, the
            // separator is found at 3 and the key is "a:b".
            for (std::int64_t f = k.start; f < k.end; ++f) {
                size_t at = line.find(sep, pos);
                if (at == std::string_view::npos) {
                    // The line has fewer fields than k.end, so end keeps its initial value and the
                    // key reaches to the end of the line.
                    pos = std::string_view::npos;
                    break;
                }
                pos = at + sep.size();
            }
            if (pos != std::string_view::npos) {
                size_t at = line.find(sep, pos);
                if (at != std::string_view::npos) end = at;
            }
        }
    }
    return line.substr(begin, end - begin);
}

// Reads the number at the start of a key for numeric sorting, after blanks: "  -12.5kg" gives
// -12.5. Text that does not start with a number counts as 0, so such lines sort together with
// zero.
double leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.remove_prefix(i);
    size_t n = 0;
    if (n < s.size() && s[n] == '-') ++n;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    s = s.substr(0, n);
    if (s.empty()) return 0;
    auto v = fendral::parseFloat(s);
    if (v) return *v;
    // A value out of range whose digits are not all zero becomes an infinity of the same sign. It
    // can still be compared, which keeps the order consistent for the sort.
    if (v.error() == fendral::NumErr::range && s.find_first_of("123456789") != s.npos)
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return 0;
}

namespace {

// The settings of one run. They hold for all lines: letters attached to a key, as in "2n", set the
// same flags as the separate options.
struct sortOpts {
    bool b = false, f = false, n = false, r = false, u = false, c = false;
    std::vector<sortKey> keys;
    std::string sep;
    std::string output;
    std::vector<std::string> operands;
};

// Builds the text that -f compares. It is made once per line before sorting, since folding inside
// the comparison would repeat the work many times.
std::string upperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // Lower and upper case ASCII letters are 32 apart: 'a' is 97 and 'A' is 65.
            out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        size_t at = i;
        char32_t c = fendral::decodeUtf8At(s, i);
        // A result of U+FFFD that took one byte marks an invalid byte. A real U+FFFD in the text
        // takes three bytes and goes through the other branch.
        if (c == 0xFFFD && i == at + 1)
            out.push_back(s[at]); // an invalid byte compares as itself
        else
            fendral::appendUtf8(out, fendral::toUpper(c));
    }
    return out;
}

// One line with what its comparisons need, worked out once before sorting.
struct sortItem {
    // Both line and key point into the text of an input, so that text must neither move nor be
    // freed while items are in use. num is filled in just for -n, and upper just for -f without
    // -n.
    std::string_view line;
    std::string_view key;
    double num = 0;
    std::string upper;
};

// The key order of two prepared lines: <0, 0, >0.
int keyOrder(const sortOpts& o, const sortItem& a, const sortItem& b) {
    // The numeric order takes precedence, so -f has no effect on the comparison when -n is given
    // too.
    if (o.n) return a.num < b.num ? -1 : b.num < a.num ? 1 : 0;
    if (o.f) return a.upper.compare(b.upper);
    return a.key.compare(b.key);
}

// Lines with equal keys are ordered by their whole text, which makes the result independent of the
// input order. With -u they stay equal instead, so the stable sort leaves the first one from the
// input in front. -r turns the tie-break round as well.
int lineOrder(const sortOpts& o, const sortItem& a, const sortItem& b) {
    int c = keyOrder(o, a, b);
    if (c == 0 && !o.u) c = a.line.compare(b.line);
    return o.r ? -c : c;
}

// The first eight bytes of a line, big-endian, so most comparisons of a plain sort touch no
// line text at all.
std::uint64_t prefixOf(std::string_view s) {
    std::uint64_t v = 0;
    size_t n = std::min<size_t>(8, s.size());
    // Shorter lines are filled up with zero bytes: "ab" gives 0x6162000000000000. The first byte
    // is the most significant, so comparing the integers agrees with comparing the bytes as
    // unsigned values.
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

// A line with its prefix beside it. Equal prefixes do not prove equal lines, as text beyond eight
// bytes or a zero byte in a short line can still differ, so the line itself decides then.
struct plainItem {
    std::uint64_t prefix;
    std::string_view line;
};

} // namespace

// Exit status 0 means sorted or already in order, 1 is kept for a disorder found by -c, and 2
// stands for a usage, read or write error. Options are accepted between and after the operands
// until "--".
int utilSort(Shell& sh, const argList& args) {
    sortOpts o;
    bool optsDone = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (optsDone || w.size() <= 1 || w[0] != '-') {
            o.operands.push_back(w);
            continue;
        }
        if (w == "--") {
            optsDone = true;
            continue;
        }
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            // These options take the rest of the word as their value, or else the next argument:
            // "-k2" and "-k 2" are the same. Flags may come before them in one word, as in "-rk2".
            if (c == 'k' || c == 'o' || c == 't') {
                std::string v;
                if (j + 1 < w.size()) {
                    v = w.substr(j + 1);
                } else if (i + 1 < args.size()) {
                    v = args[++i];
                } else {
                    utilError(sh, "sort", "option requires an argument -- '%c'", c);
                    return 2;
                }
                if (c == 'o') o.output = v;
                if (c == 't') o.sep = v;
                if (c == 'k') {
                    size_t comma = v.find(',');
                    std::string_view startPart = std::string_view(v).substr(0, comma);
                    std::string_view endPart = comma == std::string::npos
                                                   ? std::string_view{}
                                                   : std::string_view(v).substr(comma + 1);
                    // A part is a decimal number and a run of the letters b d f i n r; -1 when it
                    // is anything else.
                    auto number = [](std::string_view part) -> std::int64_t {
                        while (!part.empty() && std::string_view("bdfinr").find(part.back()) !=
                                                    std::string_view::npos)
                            part.remove_suffix(1);
                        auto n = fendral::parseInt(part);
                        return n ? *n : -1;
                    };
                    // "2n,3r" gives start 2 and end 3 and sets n and r. "2" and "2," have no end
                    // part and get 0, the end of the line. A character position such as "1.2" does
                    // not parse as an integer and becomes -1.
                    sortKey k{number(startPart), endPart.empty() ? 0 : number(endPart)};
                    if (k.start < 1) {
                        utilError(sh, "sort",
                                  "invalid number at field start: invalid count at start of '%s'",
                                  v);
                        return 2;
                    }
                    // An end that cannot be read (a letter sort does not know, a character
                    // position) is refused rather than read as the end of the line.
                    if (k.end < 0) {
                        utilError(sh, "sort",
                                  "invalid number after ',': invalid count at start of '%s'", v);
                        return 2;
                    }
                    for (std::string_view part : {startPart, endPart})
                        for (char l : part) {
                            if (l == 'b') o.b = true;
                            if (l == 'f') o.f = true;
                            if (l == 'n') o.n = true;
                            if (l == 'r') o.r = true;
                        }
                    o.keys.push_back(k);
                }
                // The value has used up the rest of the word, so its characters must not be
                // scanned as further options.
                break;
            }
            switch (c) {
            case 'b':
                o.b = true;
                break;
            case 'f':
                o.f = true;
                break;
            case 'n':
                o.n = true;
                break;
            case 'r':
                o.r = true;
                break;
            case 'u':
                o.u = true;
                break;
            case 'c':
                o.c = true;
                break;
            default:
                utilError(sh, "sort", "invalid option -- '%c'", c);
                return 2;
            }
        }
    }

    std::vector<std::string> ops = o.operands;
    if (ops.empty()) ops.push_back("-");
    // Every input's text stays alive here while the lines point into it.
    std::vector<std::string> texts;
    // Room for all texts up front means that adding one does not move the others.
    texts.reserve(ops.size());
    for (const auto& op : ops) {
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(in.error()));
            return 2;
        }
        texts.emplace_back();
        auto err = readInputInto(sh, *in->r, texts.back(), in->sizeHint);
        (void)in->close();
        if (err && err->is(Errc::interruptCtl)) return 2;
        // An input that cannot be read whole stops the run, as one that cannot be opened does.
        if (err) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(*err));
            return 2;
        }
    }
    // Filled after the last text has been stored, since growing the vector of texts later could
    // invalidate the views.
    std::vector<std::string_view> lines;
    {
        size_t count = 0;
        // Each text has at most one line more than it has line feeds, the unfinished last one, so
        // the lines vector is allocated once.
        for (const auto& t : texts)
            count += static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) + 1;
        lines.reserve(count);
        for (const auto& t : texts)
            for (std::string_view l : splitLines(t)) lines.push_back(l);
    }

    // Whole lines are compared byte by byte when neither a key nor a flag that changes the key is
    // given. -r, -u and -c are handled on the fast path too and so do not matter here.
    const bool plain = o.keys.empty() && !o.b && !o.n && !o.f;
    std::vector<sortItem> items;
    if (!plain) {
        items.resize(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            sortItem& it = items[i];
            it.line = lines[i];
            it.key = o.keys.empty() ? it.line : sortKeyOf(it.line, o.keys[0], o.sep);
            // Blanks are removed after the key has been cut out, so the field numbering is not
            // affected by it.
            if (o.b) {
                size_t s = 0;
                while (s < it.key.size() && (it.key[s] == ' ' || it.key[s] == '\t')) ++s;
                it.key.remove_prefix(s);
            }
            if (o.n)
                it.num = leadingNumber(it.key);
            else if (o.f)
                it.upper = upperText(it.key);
        }
    }

    // Checks the order of neighbouring lines and writes no sorted output. The first pair out of
    // order ends the run, and with -u two equal neighbours are a disorder as well.
    if (o.c) {
        for (size_t i = 1; i < lines.size(); ++i) {
            int c;
            if (plain) {
                c = lines[i - 1].compare(lines[i]);
                if (o.r) c = -c;
            } else {
                c = lineOrder(o, items[i - 1], items[i]);
            }
            if (c > 0 || (o.u && c == 0)) {
                utilError(sh, "sort", "%s:%d: disorder: %s",
                          o.operands.empty() ? std::string("-") : o.operands[0],
                          static_cast<std::int64_t>(i + 1), lines[i]);
                return 1;
            }
        }
        return 0;
    }

    std::string out;
    {
        size_t total = 0;
        // One byte per text is added because a last line without a line feed is given one in the
        // output.
        for (const auto& t : texts) total += t.size() + 1;
        out.reserve(total);
    }
    if (plain) {
        std::vector<plainItem> v(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) v[i] = {prefixOf(lines[i]), lines[i]};
        auto less = [](const plainItem& a, const plainItem& b) {
            // Different prefixes settle the order with one integer comparison; the line text is
            // read just for ties.
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return a.line.compare(b.line) < 0;
        };
        // The reverse order swaps the arguments rather than negating the result, because !less
        // would be true for equal lines and break the strict ordering that the sort requires.
        if (o.r)
            std::stable_sort(v.begin(), v.end(),
                             [&](const plainItem& a, const plainItem& b) { return less(b, a); });
        else
            std::stable_sort(v.begin(), v.end(), less);
        for (size_t i = 0; i < v.size(); ++i) {
            // After sorting, equal lines are neighbours, so comparing with the line before is
            // enough to drop duplicates.
            if (o.u && i > 0 && v[i].line == v[i - 1].line) continue;
            out.append(v[i].line);
            out.push_back('\n');
        }
    } else if (o.n) {
        // Numbers and line indexes side by side, so comparisons rarely leave the array.
        struct numItem {
            double num;
            std::uint32_t i;
        };
        std::vector<numItem> v(items.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = {items[i].num, static_cast<std::uint32_t>(i)};
        std::stable_sort(v.begin(), v.end(), [&](const numItem& a, const numItem& b) {
            // The direction is applied in each branch by itself, and equal lines return false both
            // ways, as a strict ordering needs.
            if (a.num < b.num) return !o.r;
            if (b.num < a.num) return o.r;
            // Under -u equal numbers must stay equal, so that the stable sort leaves the first
            // line from the input in front and the loop below keeps that one.
            if (o.u) return false;
            int c = items[a.i].line.compare(items[b.i].line);
            return o.r ? c > 0 : c < 0;
        });
        for (size_t i = 0; i < v.size(); ++i) {
            // Two numbers are the same if neither is less than the other. "1.0" and "1" therefore
            // count as duplicates under -u, and the earlier line is kept.
            if (o.u && i > 0 && !(v[i].num < v[i - 1].num) && !(v[i - 1].num < v[i].num))
                continue;
            out.append(items[v[i].i].line);
            out.push_back('\n');
        }
    } else {
        // Indexes are sorted instead of the items, which hold a string each and would be costly to
        // move.
        std::vector<std::uint32_t> idx(items.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
            return lineOrder(o, items[a], items[b]) < 0;
        });
        for (size_t i = 0; i < idx.size(); ++i) {
            // Duplicates are judged by the key alone: with -u and a key on field 1, "a 1" and "a
            // 2" leave just the first.
            if (o.u && i > 0 && keyOrder(o, items[idx[i]], items[idx[i - 1]]) == 0) continue;
            out.append(items[idx[i]].line);
            out.push_back('\n');
        }
    }
    // The output has its own copy of the lines, so the inputs can be released before writing. From
    // here on lines and items point to freed text and must not be used.
    texts.clear();

    if (o.output.empty()) {
        writeOut(sh, out);
        return 0;
    }
    // The target is opened after all inputs have been read and closed, so -o may name one of the
    // inputs.
    auto t = openTarget(sh, o.output, ">");
    if (!t) {
        utilError(sh, "sort", "open failed: %s: %s", o.output, errText(t.error()));
        return 2;
    }
    bool failed = false;
    if (t->fd && t->fd->w && !out.empty())
        if (auto r = t->fd->w->Write(out); !r) {
            writeFailed(sh, "sort", r.error());
            failed = true;
        }
    // The file is closed even after a failed write, but a close error is reported only if the
    // write succeeded, so one failure gives one message.
    if (t->file)
        if (auto c = t->file->Close(); !c && !failed) {
            writeFailed(sh, "sort", c.error());
            failed = true;
        }
    return failed ? 2 : 0;
}

} // namespace ombrel

// grep: its option scan, the basic-pattern translation and the line scanner.
#include <cstring>

#include "libfendral/regexp/regexp.hpp"
#include "ombrel/builtins.hpp"

namespace ombrel {

namespace rx = fendral::regexp;

// Finds the "]" that closes the bracket expression whose "[" is at start, or returns -1 if it is
// not closed. start must be a valid offset of a "[".
std::ptrdiff_t bracketEnd(std::string_view p, size_t start) {
    size_t i = start + 1;
    if (i < p.size() && p[i] == '^') ++i;
    // A "]" directly after "[" or "[^" is an ordinary member of the set, so "[]a]" and "[^]]" both
    // end at offset 3.
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size()) {
        char c = p[i];
        // The "]" inside a class such as [:alpha:] does not close the bracket. In "[[:alpha:]]"
        // the inner part ends with ":]" at offset 8, the scan goes on at 10 and finds the real end
        // there.
        if (c == '[' && i + 1 < p.size() &&
            (p[i + 1] == '.' || p[i + 1] == ':' || p[i + 1] == '=')) {
            char close[3] = {p[i + 1], ']', 0};
            size_t e = p.find(close, i + 2);
            if (e == std::string_view::npos) return -1;
            i = e + 2;
            continue;
        }
        if (c == ']') return static_cast<std::ptrdiff_t>(i);
        ++i;
    }
    return -1;
}

// Rewrites a basic regular expression for the engine, in which the plain and the escaped form of
// operators swap roles: "a\(b\)+" becomes "a(b)\+". A bracket expression is copied unchanged.
fendral::Result<std::string> breToRE2(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 8);
    // True where an expression can begin: at the start of the pattern, after "\(" and after "\|".
    // There "^" is an anchor and "*" an ordinary character.
    bool atStart = true;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '[') {
            auto e = bracketEnd(p, i);
            if (e < 0)
                return fendral::fail(fendral::Errc::invalid, "Unmatched [, [^, [:, [., or [=");
            out.append(p.substr(i, static_cast<size_t>(e) + 1 - i));
            i = static_cast<size_t>(e);
            atStart = false;
            continue;
        }
        if (c == '^') {
            // atStart is left alone here, so in "^*ab" the star still counts as leading and is
            // escaped, giving "^\*ab".
            out += atStart ? "^" : "\\^";
            continue;
        }
        if (c == '*') {
            out += atStart ? "\\*" : "*";
            atStart = false;
            continue;
        }
        if (c == '$') {
            // "$" is an anchor at the end of the pattern or right before "\)" or "\|"; elsewhere
            // it is literal, so "a$b" becomes "a\$b".
            bool anchor = i + 1 == p.size() || (i + 2 < p.size() && p[i + 1] == '\\' &&
                                                (p[i + 2] == ')' || p[i + 2] == '|'));
            out += anchor ? "$" : "\\$";
            atStart = false;
            continue;
        }
        // strchr also finds the terminating zero of its string, so a zero byte in the pattern has
        // to be excluded explicitly.
        if (std::strchr("(){}|+?", c) && c != 0) {
            out += '\\';
            out += c;
            atStart = false;
            continue;
        }
        if (c != '\\') {
            out += c;
            atStart = false;
            continue;
        }
        if (i + 1 == p.size()) {
            out += '\\'; // the engine rejects the trailing backslash
            break;
        }
        char n = p[++i];
        atStart = false;
        switch (n) {
        case '(':
        case '|':
            out += n;
            atStart = true;
            break;
        case ')':
        case '{':
        case '}':
        case '+':
        case '?':
            out += n;
            break;
        // The engine has no separate marks for the start and the end of a word, so both become the
        // general word boundary.
        case '<':
        case '>':
            out += "\\b";
            break;
        case 'w':
        case 'W':
        case 's':
        case 'S':
            out += '\\';
            out += n;
            break;
        default:
            if (n >= '1' && n <= '9')
                return fendral::fail(fendral::Errc::invalid, "back-references are not supported");
            {
                // A multi-byte character is taken whole, so the escape matches that character.
                size_t len = 1;
                auto u = static_cast<unsigned char>(n);
                if (u >= 0xC0) len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
                size_t j = i + 1;
                // Takes the continuation bytes that really follow, at most as many as the lead
                // byte announces, so a broken sequence does not swallow the next character.
                while (j < p.size() && j < i + len &&
                       (static_cast<unsigned char>(p[j]) & 0xC0) == 0x80)
                    ++j;
                out += rx::QuoteMeta(p.substr(i, j - i));
                // The loop's own increment then lands on the byte after the escaped character.
                i = j - 1;
            }
        }
    }
    return out;
}

namespace {

// The state that one run keeps across its operands. step resolves a name and walks folders, scan
// reads a single input, and both record the outcome in the flags from which utilGrep works out the
// exit status.
struct grepRun {
    Shell& sh;
    bool opt[256] = {};
    rx::Regexp re;
    bool showNames = false;
    // Set as soon as a line is selected in any input and never cleared.
    bool selected = false;
    // An input could not be opened or read. The run continues but ends with status 2.
    bool failed = false;
    bool stop = false; // interrupted
    stdoutBuffer out;
    // Pairs of device and inode from the operand down to the current folder, used to recognise a
    // folder that contains itself through a link.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dirs; // the folders being walked

    grepRun(Shell& s, rx::Regexp r) : sh(s), re(std::move(r)), out(s) {}
    bool has(char c) const { return opt[static_cast<unsigned char>(c)]; }

    // walked: met inside a folder being walked rather than named as an operand.
    void step(const std::string& name, bool walked = false);
    void scan(const std::string& name, fendral::Reader& r, bool mayBlock);
};

// The size up to which the scan buffer may grow to hold a single line, 1 GiB.
constexpr size_t maxLine = 1073741824;
constexpr size_t maxWalkDepth = 256;

void grepRun::step(const std::string& name, bool walked) {
    // Once the output has failed, further reading is pointless, so the remaining names pass
    // through without work.
    if (stop || out.failed()) return;
    if (interrupted(sh)) {
        stop = true;
        return;
    }
    // "-" stands for standard input and must not be looked up as a path. Without -r, folders get
    // no special treatment and go to openInput like other names.
    if (has('r') && name != "-") {
        std::string path = sh.resolve(name);
        auto info = sh.host.files->Stat(path);
        // A walk reads only regular files: a FIFO, socket or device inside the tree could block
        // for ever or never end.
        if (walked && info && !info->IsDir() && !info->mode.isRegular()) return;
        if (info && info->IsDir()) {
            // A link cycle would grow the path without end: a folder already on the walk, or a
            // walk deeper than any real tree, is passed over.
            std::pair id{info->dev, info->ino};
            if (dirs.size() >= maxWalkDepth) return;
            // An inode of 0 is not used as an identity, since unrelated folders could share it;
            // the depth limit above still ends such a walk.
            if (id.second != 0)
                for (const auto& d : dirs)
                    if (d == id) return;
            auto entries = sh.host.files->ReadDir(path);
            if (!entries) return;
            std::string base = name;
            // Avoids a doubled slash: "src/" leads to "src/a", and "/" becomes empty and leads to
            // "/a".
            if (!base.empty() && base.back() == '/') base.pop_back();
            dirs.push_back(id);
            for (const auto& e : *entries) {
                step(base + "/" + e.name, true);
                if (stop) break;
            }
            // Just the folders above the current one stay listed, so one reached by two separate
            // branches is walked both times and only a real cycle is cut.
            dirs.pop_back();
            return;
        }
    }
    auto in = openInput(sh, name);
    if (!in) {
        // -s silences the message but not the exit status.
        if (!has('s')) utilError(sh, "grep", "%s: %s", name, errText(in.error()));
        failed = true;
        return;
    }
    scan(name, *in->r, in->mayBlock);
    (void)in->close();
}

// Splits the input into lines inside one reusable buffer. The bytes from begin to end are waiting
// to be scanned; a complete line is taken from the front, and more is read only when no line feed
// is left there.
void grepRun::scan(const std::string& name, fendral::Reader& r, bool mayBlock) {
    std::string_view shown = name == "-" ? std::string_view("(standard input)") : name;
    const bool invert = has('v'), quiet = has('q'), number = has('n');
    const bool lines = !has('c') && !has('l') && !has('L') && !quiet;
    std::string buf(65536, '\0');
    size_t begin = 0, end = 0; // the unscanned bytes
    bool eof = false;
    std::int64_t lineNo = 0, count = 0;
    for (;;) {
        const char* nl =
            static_cast<const char*>(std::memchr(buf.data() + begin, '\n', end - begin));
        std::string_view line;
        if (nl) {
            // The view is valid until the buffer is moved or resized, which happens only on a
            // later round, after this line has been dealt with.
            line =
                std::string_view(buf.data() + begin, static_cast<size_t>(nl - buf.data()) - begin);
            begin = static_cast<size_t>(nl - buf.data()) + 1;
        } else if (!eof) {
            if (interrupted(sh)) {
                stop = true;
                return;
            }
            if (begin > 0) {
                // The unfinished line moves to the front so that the space behind it can be
                // filled. The areas may overlap, hence memmove.
                std::memmove(buf.data(), buf.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            // Still full after the move means that a single line fills the whole buffer, so it is
            // doubled, from 64 KiB to 128 KiB and so on.
            if (end == buf.size()) {
                if (buf.size() >= maxLine) return;
                buf.resize(std::min(buf.size() * 2, maxLine));
            }
            auto n =
                readBlock(sh, r, mayBlock, std::span<char>(buf.data() + end, buf.size() - end));
            if (!n) {
                if (n.error().is(fendral::Errc::interruptCtl)) {
                    stop = true;
                    return;
                }
                // A read error is reported; what was read before it is still scanned.
                if (!n.error().is(fendral::Errc::eof)) {
                    if (!has('s')) utilError(sh, "grep", "%s: %s", shown, errText(n.error()));
                    failed = true;
                }
                // The loop goes round again instead of stopping, so that a last line without a
                // line feed is still taken from the buffer.
                eof = true;
            } else {
                end += *n;
            }
            continue;
        } else if (begin < end) {
            line = std::string_view(buf.data() + begin, end - begin);
            begin = end;
        } else {
            break;
        }
        // Lines ending in CR LF are matched and printed without the CR, so "$" matches at the
        // visible end of the text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo;
        // Equality covers both modes: without -v a line that does not match is passed over, with
        // -v one that does.
        if (re.Match(line) == invert) continue;
        selected = true;
        // With -q one selected line settles the result, so the rest of the input is not read.
        if (quiet) return;
        ++count;
        if (lines) {
            std::string& o = out.out();
            if (showNames) {
                o.append(shown);
                o += ':';
            }
            if (number) {
                o += std::to_string(lineNo);
                o += ':';
            }
            o.append(line);
            o += '\n';
            out.commit();
        }
    }
    // -c takes precedence over -l and -L.
    if (has('c')) {
        if (showNames)
            out.write(std::string(shown) + ":" + std::to_string(count) + "\n");
        else
            out.write(std::to_string(count) + "\n");
    } else if ((has('l') && count > 0) || (has('L') && count == 0)) {
        out.write(std::string(shown) + "\n");
    }
}

} // namespace

// Joins all patterns into one expression, compiles it once and runs it over the operands. The
// status is 0 when a line was selected, 1 when none was, and 2 after an error.
int utilGrep(Shell& sh, const argList& args) {
    bool opt[256] = {};
    std::vector<std::string> patterns, operands;
    bool sawE = false, dashdash = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (dashdash || w.size() <= 1 || w[0] != '-') {
            operands.push_back(w);
            continue;
        }
        if (w == "--") {
            dashdash = true;
            continue;
        }
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            if (c == 'e') {
                if (j + 1 < w.size()) {
                    patterns.push_back(w.substr(j + 1));
                } else if (i + 1 < args.size()) {
                    patterns.push_back(args[++i]);
                } else {
                    utilError(sh, "grep", "option requires an argument -- 'e'");
                    return 2;
                }
                sawE = true;
                break;
            }
            // The test for zero is needed because strchr finds the end of the option string for a
            // zero byte.
            if (!std::strchr("EFGcilLnqsvxwhHr", c) || c == 0) {
                utilError(sh, "grep", "invalid option -- '%c'", c);
                return 2;
            }
            opt[static_cast<unsigned char>(c)] = true;
        }
    }
    auto has = [&](char c) { return opt[static_cast<unsigned char>(c)]; };
    // Without -e the first operand supplies the patterns, one per line: "foo\nbar" searches for
    // either. It is erased only after its parts have been copied, since first points into it.
    if (!sawE) {
        if (operands.empty()) {
            utilError(sh, "grep", "no pattern given");
            return 2;
        }
        std::string_view first = operands.front();
        for (;;) {
            size_t nl = first.find('\n');
            patterns.emplace_back(first.substr(0, nl));
            if (nl == std::string_view::npos) break;
            first.remove_prefix(nl + 1);
        }
        operands.erase(operands.begin());
    }
    // The flag stands in front of all alternatives and applies to the whole expression.
    std::string expr = has('i') ? "(?i)" : "";
    for (size_t k = 0; k < patterns.size(); ++k) {
        std::string p;
        if (has('F')) {
            // -F takes precedence over -E, so the pattern is then taken literally. Without either
            // it is read as a basic expression and translated.
            p = rx::QuoteMeta(patterns[k]);
        } else if (!has('E')) {
            auto t = breToRE2(patterns[k]);
            if (!t) {
                utilError(sh, "grep", "%s", t.error().message());
                return 2;
            }
            p = std::move(*t);
        } else {
            p = patterns[k];
        }
        // -x implies more than -w and wins if both are set. The inner group keeps a "|" within the
        // pattern from escaping the anchors: for "a|b" the result is "^(?:a|b)$".
        if (has('x'))
            p = "^(?:" + p + ")$";
        else if (has('w'))
            p = "(?:^|\\W)(?:" + p + ")(?:\\W|$)";
        if (k > 0) expr += '|';
        // Two patterns a and b with -i give "(?i)(?:a)|(?:b)".
        expr += "(?:" + p + ")";
    }
    auto re = rx::Compile(expr);
    if (!re) {
        utilError(sh, "grep", "%s", re.error().message());
        return 2;
    }
    grepRun run(sh, std::move(*re));
    // Both arrays have 256 entries, so the size of the local one covers the member exactly.
    std::memcpy(run.opt, opt, sizeof opt);
    if (operands.empty()) operands.push_back("-");
    // Names are shown for several operands or with -r, unless -h is given; -H shows them in every
    // case.
    run.showNames = has('H') || ((operands.size() >= 2 || has('r')) && !has('h'));
    for (const auto& op : operands) {
        run.step(op);
        if (run.stop) return 2;
        // With -q a selected line means success at once, even if an earlier operand could not be
        // read; without it, the check below lets the failure win.
        if (has('q') && run.selected) return 0;
    }
    if (run.failed) return 2;
    return run.selected ? 0 : 1;
}

} // namespace ombrel
