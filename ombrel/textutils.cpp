/*
 * Implements the shell's text utilities, from cut and tr to comm and seq, over a few shared input
 * helpers. Arguments are checked before any input is read. Utilities that use eachInput get pieces
 * of whole lines, which readBlock reads from the inputs that eachOpened opens in turn. Comm and
 * paste in columns pull single lines from lineReader instead, because they advance several inputs
 * side by side, while tr and tee read standard input directly. An interrupt ends a run early; an
 * input that fails is reported under the utility's name and makes the status 1.
 */
#include "ombrel/textutils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "libfendral/ioblock.hpp"
#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/printf.hpp"

namespace ombrel {

using fendral::Errc;

// Scans up to the first word that is no option: a lone - or a word without a leading dash begins
// the operands, and -- is dropped. A letter followed by a colon in spec takes an argument. With
// spec b:s, the words -s -b3 x give s, then b with value 3, and the operand x. After a bad option
// the message is already out and a default optResult comes back, so callers test ok first.
optResult getopt(const Shell& sh, std::string_view name, std::span<const std::string> args,
                 std::string_view spec) {
    optResult res;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            size_t at = c == ':' ? std::string_view::npos : spec.find(c);
            if (at == std::string_view::npos) {
                usageError(sh, name, "invalid option -- '%c'", c);
                return optResult{};
            }
            // The argument is the rest of this word, or else the whole next word, even one that
            // starts with a dash. Either way this word is used up and the loop over its letters
            // must end: in -f1,3 the 1 is no option letter.
            if (at + 1 < spec.size() && spec[at + 1] == ':') {
                if (j + 1 < w.size()) {
                    res.opts.push_back({c, w.substr(j + 1)});
                } else if (i + 1 < args.size()) {
                    res.opts.push_back({c, args[++i]});
                } else {
                    usageError(sh, name, "option requires an argument -- '%c'", c);
                    return optResult{};
                }
                break;
            }
            res.opts.push_back({c, {}});
        }
    }
    res.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    res.ok = true;
    return res;
}

fendral::Result<std::string> readInput(const Shell& sh, fendral::Reader& r, size_t sizeHint) {
    std::string out;
    if (auto err = readInputInto(sh, r, out, sizeHint)) return std::unexpected(*err);
    return out;
}

// Appends to data until the input ends, a read fails, or enough accepts the whole of data, earlier
// content included. Both the end of input and an early stop give nullopt. After an error data
// still holds what was read before it.
std::optional<fendral::Error> readInputInto(const Shell& sh, fendral::Reader& r, std::string& data,
                                            size_t sizeHint,
                                            const std::function<bool(std::string_view)>& enough) {
    // The first block takes the whole size hint; later ones are 64 KiB. Each block is read
    // straight into the spare capacity, never zero-filled, and the buffer grows geometrically.
    size_t block = sizeHint + 65536;
    data.reserve(data.size() + block);
    for (;;) {
        if (interrupted(sh)) return interruptError();
        size_t used = data.size();
        if (data.capacity() - used < block)
            data.reserve(std::max(2 * data.capacity(), used + block));
        fendral::Result<size_t> n = 0;
        // The callback returns the new length, which stays at used when the read failed, so
        // unwritten bytes do not become part of data. The min keeps a count above block from
        // reaching past the reserved space.
        data.resize_and_overwrite(used + block, [&](char* p, size_t) {
            n = r.Read(std::span<char>(p + used, block));
            return used + (n ? std::min(*n, block) : 0);
        });
        block = 65536;
        if (!n) {
            if (n.error().is(Errc::eof)) return std::nullopt;
            return n.error();
        }
        if (enough && enough(std::string_view(data))) return std::nullopt;
    }
}

namespace {

// eachInput with the step given each input's own buffer, which it may take over.
int eachInputOwned(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                   const std::function<void(std::string_view, std::string&)>& step) {
    // An input that fails part way is reported and skipped whole, so step sees complete inputs
    // only. Returning true goes on to the next operand; false, on an interrupt, ends the run and
    // makes the result 1.
    int status = 0;
    bool ran = eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        auto data = readInput(sh, *in.r, in.sizeHint);
        (void)in.close();
        if (!data) {
            if (data.error().is(Errc::interruptCtl)) return false;
            utilError(sh, name, "%s: %s", op, errText(data.error()));
            status = 1;
            return true;
        }
        step(op, *data);
        return true;
    });
    return ran ? status : 1;
}

} // namespace

namespace {

const char* lastNewline(const char* p, size_t n) {
    while (n > 0)
        if (p[--n] == '\n') return p + n;
    return nullptr;
}

} // namespace

// Pending output is flushed before a read that may block, so that it is not held back during the
// wait. The failure test comes after the flush in order to catch one that has just failed. It
// answers with end of input, which callers take as a normal finish.
fendral::Result<size_t> readBlock(const Shell& sh, fendral::Reader& r, bool mayBlock,
                                  std::span<char> buf) {
    if (interrupted(sh)) return std::unexpected(interruptError());
    if (mayBlock) flushPendingOutput();
    // Output nobody reads any more ends the input too, so the writer before us ends as well.
    if (pendingOutputFailed()) return std::unexpected(fendral::eofError());
    return r.Read(buf);
}

// The unread bytes lie in buf_ from begin_ to end_. A returned view points there and holds only
// until the next call, which may move the bytes or reallocate the buffer. newline_ tells whether
// the line just returned ended in a newline.
std::optional<std::string_view> lineReader::next() {
    constexpr size_t block = 65536;
    for (;;) {
        if (const void* nl = std::memchr(buf_.data() + begin_, '\n', end_ - begin_)) {
            const char* p = buf_.data() + begin_;
            size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p);
            begin_ += len + 1;
            newline_ = true;
            return std::string_view(p, len);
        }
        // What is left at the end is returned once, as a line without a newline; the call after
        // that gives nullopt. Input that ends in a newline leaves nothing over and so yields no
        // extra empty line.
        if (eof_) {
            if (begin_ == end_) return std::nullopt;
            std::string_view rest(buf_.data() + begin_, end_ - begin_);
            begin_ = end_;
            newline_ = false;
            return rest;
        }
        // Moving the unfinished line to the front reuses the space of lines already returned, so
        // the buffer grows only when that line leaves less than one block free.
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buf_.size() - end_ < block) buf_.resize(std::max(2 * buf_.size(), end_ + block));
        auto n =
            readBlock(sh_, r_, mayBlock_, std::span<char>(buf_.data() + end_, buf_.size() - end_));
        // A read error ends the lines just as end of input does, but is kept in err_ for the
        // caller to report after its loop. Going round again lets bytes already buffered come out
        // as a last line.
        if (!n) {
            if (!n.error().is(Errc::eof)) err_ = n.error();
            eof_ = true;
            continue;
        }
        end_ += *n;
    }
}

// Calls step with pieces that end in a newline; only the last piece of an input may lack one. A
// line is therefore never split between calls. The bytes are overwritten after step returns, so a
// step that needs a line later must copy it, as utilUniq does. An input of no bytes gives no call
// at all.
int eachInput(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              const inputStep& step) {
    constexpr size_t block = 65536;
    int status = 0;
    std::string buf;
    bool ran = eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        size_t have = 0; // the start of a line not yet handed on
        for (;;) {
            if (buf.size() - have < block) buf.resize(std::max(2 * buf.size(), have + block));
            auto n = readBlock(sh, *in.r, in.mayBlock,
                               std::span<char>(buf.data() + have, buf.size() - have));
            if (!n) {
                // These bytes are a last line without its newline. They are handed on before the
                // error is looked at, so text read ahead of a failure is still processed.
                if (have > 0) step(op, std::string_view(buf.data(), have));
                if (n.error().is(Errc::eof)) break;
                (void)in.close();
                if (n.error().is(Errc::interruptCtl)) return false;
                utilError(sh, name, "%s: %s", op, errText(n.error()));
                status = 1;
                return true;
            }
            // Whole lines go on; the unfinished one waits at the front for the rest of it.
            const char* fresh = buf.data() + have;
            have += *n;
            // Only the fresh bytes are searched, as the held ones contain no newline. If "ab\ncd"
            // arrives, step gets "ab\n" and "cd" moves to the front; "e\n" arriving next makes the
            // piece "cde\n".
            if (const char* nl = lastNewline(fresh, *n)) {
                size_t whole = static_cast<size_t>(nl - buf.data()) + 1;
                step(op, std::string_view(buf.data(), whole));
                std::memmove(buf.data(), buf.data() + whole, have - whole);
                have -= whole;
            }
        }
        (void)in.close();
        return true;
    });
    return ran ? status : 1;
}

// Returns false only on an interrupt or when body asks to stop. An operand that cannot be opened
// sets status to 1 and is passed over; status is not set back here, so the failure survives later
// successes. Without operands the list is a single -, in a static string because the span only
// refers to it.
bool eachOpened(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                int& status, const std::function<bool(const std::string&, input&)>& body) {
    static const std::string stdinOperand = "-";
    std::span<const std::string> list = operands;
    if (list.empty()) list = std::span<const std::string>(&stdinOperand, 1);
    for (const std::string& op : list) {
        if (interrupted(sh)) return false;
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, name, "%s: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        if (!body(op, *in)) return false;
    }
    return true;
}

std::pair<std::string, int> readAll(const Shell& sh, std::string_view name,
                                    std::span<const std::string> operands) {
    std::string all;
    // The first input's buffer becomes the result, so a single input is never copied.
    int status = eachInputOwned(sh, name, operands, [&](std::string_view, std::string& data) {
        if (all.empty())
            all = std::move(data);
        else
            all.append(data);
    });
    return {std::move(all), status};
}

// The views point into data, which must outlive them. One final newline is removed first, since it
// ends the last line and begins no other: "a\n\nb\n" gives a, an empty line and b, while "\n"
// gives one empty line and empty data none.
std::vector<std::string_view> splitLines(std::string_view data) {
    std::vector<std::string_view> lines;
    if (data.empty()) return lines;
    if (data.back() == '\n') data.remove_suffix(1);
    size_t start = 0;
    for (;;) {
        size_t nl = data.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(data.substr(start));
            return lines;
        }
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
}

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds the
// quote in double quotes and opens again: it's becomes 'it'"'"'s'. An empty string gives ''.
std::string quoteArg(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// ---- cut ----

namespace {

// Stands for no upper bound, as in 5-. Range ends are 64 bits wide, so mergeRanges can add 1 to it
// without overflow.
constexpr std::int64_t openEnd = 2147483647;

// A decimal integer of at least 1 with an optional '+'; larger values stand at the open end.
std::optional<std::int64_t> cutNumber(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || fendral::digitRun(s) != s.size()) return std::nullopt;
    // All characters are digits by now, so a failed parse means a value that is too large, and
    // that becomes openEnd rather than an error. Zero is refused below.
    auto v = fendral::parseUint(s);
    std::int64_t n =
        v && *v < static_cast<std::uint64_t>(openEnd) ? static_cast<std::int64_t>(*v) : openEnd;
    if (n < 1) return std::nullopt;
    return n;
}

// The ranges sorted and joined where they overlap or touch, for selecting in line order.
std::vector<cutRange> mergeRanges(std::vector<cutRange> rs) {
    std::sort(rs.begin(), rs.end(),
              [](const cutRange& a, const cutRange& b) { return a.low < b.low; });
    std::vector<cutRange> out;
    for (const auto& r : rs) {
        // The + 1 joins neighbours as well as overlaps: 4-5,1-3,9 ends as 1-5 and 9. Afterwards no
        // position lies in two ranges, so nothing is selected twice.
        if (!out.empty() && r.low <= out.back().high + 1)
            out.back().high = std::max(out.back().high, r.high);
        else
            out.push_back(r);
    }
    return out;
}

} // namespace

// Parses the elements N, N-, -M and N-M, keeping their order. One bad element refuses the whole
// list: 0, a lone -, 3-1, the gap in 1,,2, or 1-2-3, where the text after the first dash is no
// number. Even an empty list has one element, a bad one, so a returned result holds at least one
// range.
std::optional<std::vector<cutRange>> cutRanges(std::string_view list) {
    std::vector<cutRange> out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string_view e = list.substr(start, comma == list.npos ? list.npos : comma - start);
        size_t dash = e.find('-');
        cutRange r;
        if (dash != e.npos) {
            std::string_view lo = e.substr(0, dash), hi = e.substr(dash + 1);
            if (lo.empty() && hi.empty()) return std::nullopt;
            if (!lo.empty()) {
                auto v = cutNumber(lo);
                if (!v) return std::nullopt;
                r.low = *v;
            }
            if (hi.empty()) {
                r.high = openEnd;
            } else {
                auto v = cutNumber(hi);
                if (!v || *v < r.low) return std::nullopt;
                r.high = *v;
            }
        } else {
            auto v = cutNumber(e);
            if (!v) return std::nullopt;
            r.low = r.high = *v;
        }
        out.push_back(r);
        if (comma == list.npos) return out;
        start = comma + 1;
    }
}

int utilCut(Shell& sh, const argList& args) {
    auto p = getopt(sh, "cut", std::span(args).subspan(1), "b:c:d:f:ns");
    if (!p.ok) return 1;
    char kind = 0;
    std::string list;
    for (const auto& o : p.opts) {
        if (o.c != 'b' && o.c != 'c' && o.c != 'f') continue;
        if (kind && kind != o.c)
            return usageError(sh, "cut", "only one type of list may be specified");
        kind = o.c;
        list = o.v;
    }
    if (!kind)
        return usageError(sh, "cut", "you must specify a list of bytes, characters, or fields");
    auto ranges = cutRanges(list);
    if (!ranges) return usageError(sh, "cut", "invalid field range");
    char delim = '\t';
    if (const std::string* d = p.value('d')) {
        if (kind != 'f')
            return usageError(sh, "cut",
                              "an input delimiter may be specified only when operating on fields");
        if (d->size() != 1)
            return usageError(sh, "cut", "the delimiter must be a single character");
        delim = (*d)[0];
    }
    const bool onlyDelimited = p.has('s');
    const std::vector<cutRange> sel = mergeRanges(std::move(*ranges));
    // cutRanges never returns an empty list, so sel has a back. The ranges are sorted and
    // disjoint, which makes this the greatest position wanted and lets the field loop stop there.
    const std::int64_t last = sel.back().high;
    stdoutBuffer out(sh);
    return eachInput(sh, "cut", p.operands, [&](std::string_view, std::string_view data) {
        forEachLine(data, [&](std::string_view line) {
            std::string& o = out.out();
            // Positions count bytes for b and c alike. From abcdef, 2-3,5- takes 2 bytes at offset
            // 1 and, with high cut down to the length 6, 2 bytes at offset 4: bcef. As the ranges
            // ascend, the first one past the end of the line ends the loop.
            if (kind != 'f') {
                const auto len = static_cast<std::int64_t>(line.size());
                for (const auto& r : sel) {
                    if (r.low > len) break;
                    o.append(line.substr(static_cast<size_t>(r.low - 1),
                                         static_cast<size_t>(std::min(r.high, len) - r.low + 1)));
                }
                o.push_back('\n');
                out.commit();
                return;
            }
            const char* b = line.data();
            const char* e = b + line.size();
            const void* first = std::memchr(b, delim, line.size());
            if (!first) {
                if (!onlyDelimited) {
                    o.append(line);
                    o.push_back('\n');
                    out.commit();
                }
                return;
            }
            std::int64_t field = 1;
            size_t ri = 0;
            bool any = false;
            const char* f = b;
            // Fields and ranges are walked together, and ri only moves forward because both
            // ascend. any puts the delimiter between selected fields but not before the first:
            // a:b:c:d with 2,4 gives b:d. A line without the delimiter was dealt with above, so
            // first is the end of field 1.
            for (;;) {
                const char* q = static_cast<const char*>(
                    f == b ? first : std::memchr(f, delim, static_cast<size_t>(e - f)));
                const char* fe = q ? q : e;
                while (ri < sel.size() && sel[ri].high < field) ++ri;
                if (ri < sel.size() && sel[ri].low <= field) {
                    if (any) o.push_back(delim);
                    o.append(f, fe);
                    any = true;
                }
                if (!q || field >= last) break;
                f = q + 1;
                ++field;
            }
            o.push_back('\n');
            out.commit();
        });
    });
}

// ---- tr ----

bool isAlpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

struct trClass {
    std::string_view name;
    bool (*test)(unsigned char);
};

// The tests are plain ASCII ranges, so they do not depend on the locale, and bytes from 128 up
// belong to no class.
const trClass trClasses[] = {
    {"alnum", [](unsigned char c) { return isAlpha(c) || isDigit(c); }},
    {"alpha", isAlpha},
    {"blank", [](unsigned char c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](unsigned char c) { return c < 32 || c == 127; }},
    {"digit", isDigit},
    {"graph", [](unsigned char c) { return c >= 33 && c <= 126; }},
    {"lower", [](unsigned char c) { return c >= 'a' && c <= 'z'; }},
    {"print", [](unsigned char c) { return c >= 32 && c <= 126; }},
    {"punct", [](unsigned char c) { return c >= 33 && c <= 126 && !isAlpha(c) && !isDigit(c); }},
    {"space", [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }},
    {"upper", [](unsigned char c) { return c >= 'A' && c <= 'Z'; }},
    {"xdigit",
     [](unsigned char c) {
         return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
     }},
};

constexpr std::pair<char, char> trEscapes[] = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                               {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};

} // namespace

// Expands a tr operand to its bytes, in order and with repeats kept, because utilTr pairs two sets
// by position. Escapes and classes become items first and ranges are expanded over the items, so
// an endpoint may be written as an escape: \060-2x gives 012x.
fendral::Result<std::string> trSet(std::string_view s) {
    struct item {
        unsigned char b;
        // A byte that came from a class is never a range endpoint: the 9 of [:digit:]-z begins no
        // range.
        bool fromClass;
    };
    std::vector<item> items;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' && i + 1 < s.size()) {
            unsigned char n = static_cast<unsigned char>(s[i + 1]);
            // Up to three octal digits make one byte: \101 is 65, and in \1012 the 2 is a
            // character of its own. Three digits can reach 511, so only the low eight bits are
            // kept and \777 gives 255.
            if (n >= '0' && n <= '7') {
                unsigned v = 0;
                size_t j = i + 1;
                for (; j < s.size() && j < i + 4 && s[j] >= '0' && s[j] <= '7'; ++j)
                    v = v * 8 + static_cast<unsigned>(s[j] - '0');
                items.push_back({static_cast<unsigned char>(v & 0xFF), false});
                i = j;
                continue;
            }
            // An escaped character without an entry in trEscapes stands for itself. A backslash at
            // the very end of the operand does not get here and is also taken as it is.
            unsigned char b = n;
            for (auto [letter, byte] : trEscapes)
                if (letter == static_cast<char>(n)) b = static_cast<unsigned char>(byte);
            items.push_back({b, false});
            i += 2;
            continue;
        }
        if (c == '[' && i + 1 < s.size() && s[i + 1] == ':') {
            // Without a closing :] the bracket is an ordinary character; with one, an unknown name
            // is an error.
            size_t close = s.find(":]", i + 2);
            if (close != s.npos) {
                std::string_view name = s.substr(i + 2, close - i - 2);
                const trClass* cls = nullptr;
                for (const auto& k : trClasses)
                    if (k.name == name) cls = &k;
                if (!cls)
                    return fendral::fail(Errc::invalid,
                                         formatf("invalid character class '%s'", name));
                // Ascending order makes [:lower:] and [:upper:] line up letter for letter when
                // utilTr pairs them.
                for (int b = 0; b < 256; ++b)
                    if (cls->test(static_cast<unsigned char>(b)))
                        items.push_back({static_cast<unsigned char>(b), true});
                i = close + 2;
                continue;
            }
        }
        items.push_back({c, false});
        ++i;
    }
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // A dash makes a range only between two items; in a- and -a it is itself. a-e gives abcde.
        // A range uses up all three items, so the second dash of a-c-e is plain.
        if (i + 2 < items.size() && items[i + 1].b == '-' && !items[i].fromClass &&
            !items[i + 2].fromClass) {
            unsigned char lo = items[i].b, hi = items[i + 2].b;
            if (hi < lo)
                return fendral::fail(
                    Errc::invalid,
                    formatf("range-endpoints of '%c-%c' are in reverse collating sequence order",
                            static_cast<char>(lo), static_cast<char>(hi)));
            // The counter must be wider than a byte: with hi at 255 an unsigned char would wrap to
            // 0 and the loop would not end.
            for (unsigned b = lo; b <= hi; ++b) out.push_back(static_cast<char>(b));
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(items[i].b));
    }
    return out;
}

namespace {

// Maps n bytes in place. A map that moves one run of bytes by one distance and keeps the rest
// (as a-z to A-Z does) is applied sixteen bytes at a time.
void mapBytes(const std::array<unsigned char, 256>& map, unsigned char* p, size_t n) {
    // lo stays negative if the map changes nothing. oneRun holds while the changed bytes are
    // consecutive and all move by the same distance: for a-z to A-Z, lo is 97, hi is 122 and the
    // distance is -32.
    int lo = -1, hi = -1;
    bool oneRun = true;
    for (int b = 0; b < 256 && oneRun; ++b) {
        if (map[static_cast<size_t>(b)] == b) continue;
        if (lo < 0) {
            lo = hi = b;
        } else if (hi == b - 1 && map[static_cast<size_t>(b)] - b == map[static_cast<size_t>(lo)] - lo) {
            hi = b;
        } else {
            oneRun = false;
        }
    }
    if (lo < 0) return;
    size_t i = 0;
    if (oneRun) {
        typedef unsigned char v16 __attribute__((vector_size(16)));
        // The distance is kept modulo 256, so a downward move is an addition that wraps: 65 - 97
        // gives 224, and 97 + 224 is 321, which is 65 in a byte.
        const auto delta = static_cast<unsigned char>(map[static_cast<size_t>(lo)] - lo);
        v16 vlo, vhi, vd;
        for (int k = 0; k < 16; ++k) {
            vlo[k] = static_cast<unsigned char>(lo);
            vhi[k] = static_cast<unsigned char>(hi);
            vd[k] = delta;
        }
        for (; i + 16 <= n; i += 16) {
            v16 w;
            std::memcpy(&w, p + i, 16);
            // The comparisons give lanes of all ones or all zeros, so the masked distance is 0 for
            // bytes outside lo to hi and the addition leaves those alone.
            auto in = reinterpret_cast<v16>((w >= vlo) & (w <= vhi));
            w += in & vd;
            std::memcpy(p + i, &w, 16);
        }
    }
    for (; i < n; ++i) p[i] = map[p[i]];
}

} // namespace

int utilTr(Shell& sh, const argList& args) {
    auto p = getopt(sh, "tr", std::span(args).subspan(1), "cCds");
    if (!p.ok) return 1;
    const bool comp = p.has('c') || p.has('C'), del = p.has('d'), squeeze = p.has('s');
    const auto& ops = p.operands;
    // -d alone takes one set, -d with -s needs a second one to squeeze by, -s without -d accepts
    // one or two, and plain translation needs two.
    size_t need = del && !squeeze ? 1 : del ? 2 : squeeze && ops.size() == 1 ? 1 : 2;
    if (ops.empty()) return usageError(sh, "tr", "missing operand");
    if (ops.size() < need)
        return usageError(sh, "tr", "missing operand after %s", quoteArg(ops[0]));
    if (ops.size() > need) return usageError(sh, "tr", "extra operand %s", quoteArg(ops[need]));
    auto set1 = trSet(ops[0]);
    if (!set1) {
        utilError(sh, "tr", "%s", set1.error().text());
        return 1;
    }
    std::string set2;
    if (ops.size() == 2) {
        auto s2 = trSet(ops[1]);
        if (!s2) {
            utilError(sh, "tr", "%s", s2.error().text());
            return 1;
        }
        set2 = std::move(*s2);
    }
    std::array<bool, 256> in1{};
    for (char c : *set1) in1[static_cast<unsigned char>(c)] = true;
    std::string s1;
    // The complement, in ascending order, replaces both s1 and in1, so the code below need not
    // know about -c.
    if (comp) {
        for (int b = 0; b < 256; ++b)
            if (!in1[static_cast<size_t>(b)]) s1.push_back(static_cast<char>(b));
        in1 = {};
        for (char c : s1) in1[static_cast<unsigned char>(c)] = true;
    } else {
        s1 = std::move(*set1);
    }
    std::array<unsigned char, 256> map;
    for (int b = 0; b < 256; ++b) map[static_cast<size_t>(b)] = static_cast<unsigned char>(b);
    // The sets are paired by position, and the last byte of a shorter set2 serves for the rest:
    // abc to xy sends both b and c to y. If a byte occurs twice in s1, its later pair wins.
    if (!del && !set2.empty())
        for (size_t i = 0; i < s1.size(); ++i)
            map[static_cast<unsigned char>(s1[i])] =
                static_cast<unsigned char>(set2[std::min(i, set2.size() - 1)]);
    std::array<bool, 256> sq{};
    // Squeezing looks at mapped bytes, so it goes by set2 if there is one, and by the first set
    // when -s has only that.
    for (char c : (del || !set2.empty()) ? set2 : s1) sq[static_cast<unsigned char>(c)] = true;

    // Block by block: each is mapped in place and written out before the next is read.
    auto in = sh.stdin_();
    auto out = sh.stdout_();
    fendral::IOBlock buf;
    auto* p0 = reinterpret_cast<unsigned char*>(buf.data());
    int last = -1; // the last byte written, for squeezing across blocks
    for (;;) {
        if (interrupted(sh)) return 1;
        auto got = in->Read(std::span<char>(buf.data(), buf.size()));
        if (!got) {
            // What came before a read error is out; the error is no success.
            if (got.error().is(Errc::eof)) break;
            if (got.error().is(Errc::interruptCtl)) return 1;
            utilError(sh, "tr", "read error: %s", errText(got.error()));
            return 1;
        }
        size_t n = *got, o = 0;
        if (!del && !squeeze) {
            mapBytes(map, p0, n);
            o = n;
        } else {
            // In place: the output never runs ahead of the input.
            for (size_t i = 0; i < n; ++i) {
                unsigned char b = p0[i];
                // Deletion tests the byte as read, squeezing the byte as mapped: with -s ab xx,
                // aab becomes xxx and leaves one x. A deleted byte does not touch last, so equal
                // bytes on both sides of it are still squeezed.
                if (del && in1[b]) continue;
                b = map[b];
                if (squeeze && sq[b] && last == b) continue;
                p0[o++] = b;
                last = b;
            }
        }
        if (o > 0 && !out->Write(std::string_view(buf.data(), o))) return 1; // its reader has gone
    }
    return 0;
}

// ---- uniq ----

namespace {

// Equal under simple case folding of their code points.
bool equalFold(std::string_view a, std::string_view b) {
    // The direct path needs both bytes to be ASCII, since an ASCII letter can fold to the same as
    // a longer character, as k and the Kelvin sign do. Equal strings may thus differ in size, so
    // the final test asks only that both are used up. decodeUtf8At moves i and j on.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x < 0x80 && y < 0x80) {
            if (x != y && fendral::foldCase(x) != fendral::foldCase(y)) return false;
            ++i, ++j;
            continue;
        }
        if (fendral::foldCase(fendral::decodeUtf8At(a, i)) !=
            fendral::foldCase(fendral::decodeUtf8At(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

// Opens an output operand write-only, created with 0666 less the shell's umask and truncated or
// appended to.
fendral::Result<std::shared_ptr<fendral::File>> createOutput(const Shell& sh, std::string_view name,
                                                             bool append) {
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    int flags = fendral::open::wronly | fendral::open::create |
                (append ? fendral::open::append : fendral::open::trunc);
    return sh.host.files->OpenFile(sh.resolve(name), flags, 0666 & ~sh.umask);
}

} // namespace

// Follows one run of equal neighbouring lines at a time, with first as its line and n as its
// length. emit runs when a different line starts and once more after the input, for the last run.
// With -i the line printed is the first of its run.
int utilUniq(Shell& sh, const argList& args) {
    auto p = getopt(sh, "uniq", std::span(args).subspan(1), "cdiu");
    if (!p.ok) return 1;
    if (p.operands.size() > 2)
        return usageError(sh, "uniq", "extra operand %s", quoteArg(p.operands[2]));
    const bool count = p.has('c'), rep = p.has('d'), uniq = p.has('u'), fold = p.has('i');
    std::shared_ptr<fendral::File> file;
    std::shared_ptr<fendral::Writer> w = sh.stdout_();
    if (p.operands.size() == 2) {
        auto f = createOutput(sh, p.operands[1], false);
        if (!f) {
            utilError(sh, "uniq", "%s: %s", p.operands[1], errText(f.error()));
            return 1;
        }
        file = *f;
        w = file;
    }
    int status;
    {
        // The writer lives in this block so that it is flushed and gone before the file beneath it
        // is closed.
        fendral::BufWriter out(*w);
        std::vector<std::string> in(p.operands.begin(),
                                    p.operands.begin() +
                                        std::min<std::ptrdiff_t>(1, std::ssize(p.operands)));
        std::string held; // the run's line once the piece it came in has gone
        std::string_view first;
        std::int64_t n = 0;
        auto emit = [&] {
            // n is 0 only before the first line, so empty input prints nothing. -d drops runs of
            // one and -u the longer ones; together they drop everything.
            if (n == 0 || (rep && n == 1) || (uniq && n != 1)) return;
            std::string& o = out.out();
            if (count) {
                fendral::appendPadded(o, fendral::decimal(n), 7, false);
                o.push_back(' ');
            }
            o.append(first);
            o.push_back('\n');
            out.commit();
        };
        status = eachInput(sh, "uniq", in, [&](std::string_view, std::string_view data) {
            forEachLine(data, [&](std::string_view line) {
                if (n > 0 && (line == first || (fold && equalFold(line, first)))) {
                    ++n;
                    return;
                }
                emit();
                first = line;
                n = 1;
            });
            // The piece's buffer is reused once this step returns, so the run's line must be
            // copied out. If first already points into held, the run has lasted through the whole
            // piece and needs no copy.
            if (n > 0 && first.data() != held.data()) {
                held.assign(first);
                first = held;
            }
        });
        emit();
        if (!out.flush() && file) {
            writeFailed(sh, "uniq", *out.error());
            (void)file->Close();
            file.reset();
        }
    }
    if (file)
        if (auto c = file->Close(); !c) writeFailed(sh, "uniq", c.error());
    return status;
}

// ---- nl ----

int utilNl(Shell& sh, const argList& args) {
    auto p = getopt(sh, "nl", std::span(args).subspan(1), "b:i:n:s:v:w:");
    if (!p.ok) return 1;
    std::string style = p.value('b') ? *p.value('b') : "";
    if (style.empty()) style = "t";
    if (style != "a" && style != "t" && style != "n")
        return usageError(sh, "nl", "invalid body numbering style: %s", quoteArg(style));
    std::int64_t width = 6, start = 1, incr = 1;
    bool bad = false;
    // An absent option leaves v at its default. A bad number is only noted, so the three options
    // share one check afterwards.
    auto number = [&](char c, std::int64_t& v) {
        const std::string* s = p.value(c);
        if (!s) return;
        auto n = fendral::parseInt(*s);
        if (!n)
            bad = true;
        else
            v = *n;
    };
    number('w', width);
    number('v', start);
    number('i', incr);
    // The width pads every line, so it is held to what the number formatter takes.
    if (bad || width < 1 || width > fendral::maxWidth)
        return usageError(sh, "nl", "invalid line number field width");
    std::string fmt = p.value('n') ? *p.value('n') : "";
    if (fmt.empty()) fmt = "rn";
    if (fmt != "ln" && fmt != "rn" && fmt != "rz")
        return usageError(sh, "nl", "invalid line numbering format: %s", quoteArg(fmt));
    const std::string sep = p.value('s') ? *p.value('s') : "\t";
    fendral::NumSpec spec;
    spec.width = static_cast<int>(width);
    spec.left = fmt == "ln";
    spec.zero = fmt == "rz";
    // An unnumbered line gets as many blanks as the number field and separator have bytes: 7 by
    // default, 6 for the width and 1 for the tab.
    const std::string blanks(static_cast<size_t>(width) + sep.size(), ' ');
    std::int64_t counter = start;
    bool overflow = false;
    stdoutBuffer out(sh);
    int status = eachInput(sh, "nl", p.operands, [&](std::string_view, std::string_view data) {
        forEachLine(data, [&](std::string_view line) {
            if (overflow) return;
            std::string& o = out.out();
            if (style == "a" || (style == "t" && !line.empty())) {
                fendral::formatInt(o, spec, counter);
                o += sep;
                // A counter that has overflowed must not be printed, so the flag makes the lines
                // that follow be skipped. counter is shared by all inputs, which makes the
                // numbering run on from one to the next.
                if (__builtin_add_overflow(counter, incr, &counter)) overflow = true;
            } else {
                o += blanks;
            }
            o.append(line);
            o.push_back('\n');
            out.commit();
        });
    });
    if (overflow) {
        (void)out.flush();
        utilError(sh, "nl", "line number overflow");
        return 1;
    }
    return status;
}

// ---- tee ----

int utilTee(Shell& sh, const argList& args) {
    auto p = getopt(sh, "tee", std::span(args).subspan(1), "ai");
    if (!p.ok) return 1;
    int status = 0;
    std::vector<std::shared_ptr<fendral::File>> files;
    // Standard output comes first, then the files in operand order. A file that cannot be opened
    // is reported and left out, and the others still get the copy.
    std::vector<std::shared_ptr<fendral::Writer>> ws{sh.stdout_()};
    for (const auto& op : p.operands) {
        auto f = createOutput(sh, op, p.has('a'));
        if (!f) {
            utilError(sh, "tee", "%s: %s", op, errText(f.error()));
            status = 1;
            continue;
        }
        files.push_back(*f);
        ws.push_back(*f);
    }
    auto in = sh.stdin_();
    std::string buf(65536, '\0');
    bool failed = false;
    for (bool going = true; going && !interrupted(sh);) {
        auto n = in->Read(buf);
        if (!n) {
            if (!n.error().is(Errc::eof)) {
                utilError(sh, "tee", "read error: %s", errText(n.error()));
                status = 1;
            }
            break;
        }
        std::string_view piece(buf.data(), *n);
        for (const auto& w : ws) {
            auto wr = w->Write(piece);
            if (!wr || *wr != piece.size()) {
                // Descriptor 1's own watch keeps its failure; a file's is noted here.
                if (!wr) {
                    writeFailed(sh, "tee", wr.error());
                    // A broken pipe means that the reader has left, which does not change the
                    // status.
                    if (!wr.error().is(Errc::brokenPipe)) status = 1;
                }
                failed = true;
                going = false;
                break;
            }
        }
    }
    // Files are closed even after a failed write, but then a close error is not reported on top of
    // it.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (auto c = (*it)->Close(); !c && !failed) writeFailed(sh, "tee", c.error());
    return status;
}

// ---- paste ----

int utilPaste(Shell& sh, const argList& args) {
    auto p = getopt(sh, "paste", std::span(args).subspan(1), "d:s");
    if (!p.ok) return 1;
    // Each entry is one delimiter and may be empty: after a backslash, n, t and a second backslash
    // have their usual meaning, and another character, such as 0, means no delimiter. A backslash
    // at the end stands for itself.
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
        // At least one entry must exist, because nd is a divisor below.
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
                                       std::string& o = out.out();
                                       // Delimiters are used in rotation: with ,; the lines a, b,
                                       // c and d join to a,b;c,d. i counts on across the pieces of
                                       // one input.
                                       if (i > 0) o += delims[(i - 1) % nd];
                                       ++i;
                                       o.append(line);
                                       out.commit();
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
        // The reader is built on the object behind the input's pointer, so moving the column into
        // cols afterwards leaves that object in place.
        c.lines = std::make_unique<lineReader>(sh, *c.in->r, c.in->mayBlock);
        cols.push_back(std::move(c));
    }
    // Each row's lines are copied out first: two columns may share one reader, and a read may
    // write out the pending output.
    std::vector<std::string> row(cols.size());
    for (;;) {
        if (interrupted(sh)) return 1;
        bool any = false;
        for (size_t j = 0; j < cols.size(); ++j) {
            // A column that has ended gives an empty cell, and rows go on while some column has a
            // line: 1 and 2 beside a single a give "1\ta" and then "2\t".
            auto line = cols[j].lines ? cols[j].lines->next() : std::nullopt;
            row[j].assign(line ? *line : std::string_view());
            any = any || line;
        }
        if (!any) break;
        std::string& o = out.out();
        for (size_t j = 0; j < cols.size(); ++j) {
            if (j > 0) o += delims[(j - 1) % nd];
            o += row[j];
        }
        o.push_back('\n');
        out.commit();
    }
    // In the loop a read error looked like the end of its column, so it is reported only here.
    // Columns without an input have no reader to ask and must be skipped.
    for (auto& c : cols) {
        if (!c.in) continue;
        if (const auto& err = c.lines->error()) {
            if (err->is(Errc::interruptCtl)) return 1;
            utilError(sh, "paste", "%s: %s", c.op, errText(*err));
            status = 1;
        }
        (void)c.in->close();
    }
    return status;
}

// ---- comm ----

int utilComm(Shell& sh, const argList& args) {
    auto p = getopt(sh, "comm", std::span(args).subspan(1), "123");
    if (!p.ok) return 1;
    const auto& ops = p.operands;
    if (ops.empty()) return usageError(sh, "comm", "missing operand");
    if (ops.size() == 1)
        return usageError(sh, "comm", "missing operand after %s", quoteArg(ops[0]));
    if (ops.size() > 2) return usageError(sh, "comm", "extra operand %s", quoteArg(ops[2]));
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
    // A column is indented by one tab for each shown column to its left: with -1, lines found only
    // in the second input get no tab and common lines get one.
    const std::string pre2 = show1 ? "\t" : "";
    const std::string pre3 = std::string(show1 + show2, '\t');
    stdoutBuffer out(sh);
    auto put = [&](bool show, const std::string& pre, std::string_view line) {
        if (!show) return;
        std::string& o = out.out();
        o += pre;
        o.append(line);
        o.push_back('\n');
        out.commit();
    };
    // Each reader has its own buffer: a line of one stays valid while the other reads.
    std::optional<std::string_view> la = a.next(), lb = b.next();
    while (la || lb) {
        if (interrupted(sh)) return 1;
        // The merge relies on both inputs being in ascending byte order. If lb is missing, la is
        // there, as the loop runs while either is. Lines a, b against b, c give "a", "\t\tb" and
        // "\tc". Equal lines are used up one from each side, so an extra repeat counts as found on
        // one side only.
        if (!lb || (la && *la < *lb)) {
            // The line must be written before its reader moves on, since next may overwrite the
            // bytes that the view points to.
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
            if (err->is(Errc::interruptCtl)) return 1;
            utilError(sh, "comm", "%s: %s", ops[static_cast<size_t>(k)], errText(*err));
            status = 1;
        }
        if (in[k]) (void)in[k]->close();
    }
    return status;
}

// ---- fold ----

int utilFold(Shell& sh, const argList& args) {
    auto p = getopt(sh, "fold", std::span(args).subspan(1), "bsw:");
    if (!p.ok) return 1;
    std::int64_t width = 80;
    if (const std::string* w = p.value('w')) {
        auto n = fendral::parseInt(*w);
        if (!n || *n < 1) {
            utilError(sh, "fold", "invalid number of columns: %s", quoteArg(*w));
            return 1;
        }
        width = *n;
    }
    const bool bytes = p.has('b'), blanks = p.has('s');
    // Gives the column after byte b at column c. A tab goes to the next multiple of 8, from 3 to 8
    // and from 8 to 16, and a backspace does not go below 0.
    auto next = [bytes](std::int64_t c, unsigned char b) -> std::int64_t {
        if (bytes) return c + 1;
        if (b == '\b') return c > 0 ? c - 1 : 0;
        if (b == '\t') return c - c % 8 + 8;
        if (b == '\r') return 0;
        return c + 1;
    };
    stdoutBuffer out(sh);
    return eachInput(sh, "fold", p.operands, [&](std::string_view, std::string_view data) {
        // pending is the row being built and col its width. Both can start afresh for each piece,
        // since a piece begins at the start of a line.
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
            // An empty row takes even a byte that is too wide for it, such as a tab with -w 4;
            // otherwise the loop would break before that byte forever.
            if (c <= width || pending.empty()) {
                pending.push_back(static_cast<char>(b));
                col = c;
                ++i;
                continue;
            }
            // Byte i is not used up here but tried again on the new row. With -s and width 5, "ab
            // cdef" fills the row with "ab cd", writes "ab " and goes on from "cd".
            size_t cut = pending.size();
            if (blanks) {
                size_t at = pending.find_last_of(" \t");
                if (at != std::string::npos) cut = at + 1;
            }
            out.write(std::string_view(pending).substr(0, cut));
            out.put('\n');
            pending.erase(0, cut);
            col = 0;
            // The bytes moved down now start at column 0, so their width is counted again; the
            // "cd" above gives 2.
            for (char r : pending) col = next(col, static_cast<unsigned char>(r));
        }
        out.write(pending);
        (void)out.flush();
    });
}

// ---- expand ----

namespace {

// Tab stops above this are refused: each TAB writes that many blanks.
constexpr std::int64_t maxTabStop = fendral::maxWidth;

} // namespace

int utilExpand(Shell& sh, const argList& args) {
    auto p = getopt(sh, "expand", std::span(args).subspan(1), "it:");
    if (!p.ok) return 1;
    std::vector<std::int64_t> stops{8};
    if (const std::string* t = p.value('t')) {
        stops.clear();
        std::string_view v = *t;
        size_t i = 0;
        while (i < v.size()) {
            // Commas, blanks and tabs separate the stops, and repeated separators are skipped.
            // Stops must rise strictly, so 4,4 and 8,4 are refused; the binary search in nextStop
            // depends on that order.
            size_t j = v.find_first_of(", \t", i);
            if (j == v.npos) j = v.size();
            std::string_view piece = v.substr(i, j - i);
            i = j + 1;
            if (piece.empty()) continue;
            auto n = fendral::parseInt(piece);
            if (!n || *n < 1 || (!stops.empty() && *n <= stops.back())) {
                utilError(sh, "expand", "tab size contains invalid character(s): %s", quoteArg(*t));
                return 1;
            }
            if (*n > maxTabStop) {
                utilError(sh, "expand", "tab stop is too large: %s", quoteArg(*t));
                return 1;
            }
            stops.push_back(*n);
        }
    }
    const bool initial = p.has('i');
    // A single stop stands for all its multiples: 8 takes column 10 to 16. In a list the first
    // stop beyond c counts, and past the last one a TAB is one blank: 4,10 takes 4 to 10 and 10 to
    // 11. The result is greater than c, so a TAB moves forward.
    auto nextStop = [&](std::int64_t c) -> std::int64_t {
        if (stops.size() == 1) return c + stops[0] - c % stops[0];
        auto it = std::upper_bound(stops.begin(), stops.end(), c);
        return it == stops.end() ? c + 1 : *it;
    };
    stdoutBuffer out(sh);
    return eachInput(sh, "expand", p.operands, [&](std::string_view, std::string_view data) {
        // Both start afresh because a piece begins at a line start. lineStart lasts through
        // blanks, tabs and backspaces; with -i, tabs after the first other character are copied
        // unchanged.
        std::int64_t col = 0;
        bool lineStart = true;
        for (char ch : data) {
            std::string& o = out.out();
            switch (ch) {
            case '\t':
                if (!initial || lineStart) {
                    std::int64_t to = nextStop(col);
                    o.append(static_cast<size_t>(to - col), ' ');
                    col = to;
                } else {
                    o.push_back(ch);
                    ++col;
                }
                break;
            case '\b':
                o.push_back(ch);
                if (col > 0) --col;
                break;
            case ' ':
                o.push_back(ch);
                ++col;
                break;
            case '\n':
                o.push_back(ch);
                col = 0;
                lineStart = true;
                break;
            default:
                o.push_back(ch);
                ++col;
                lineStart = false;
            }
            out.commit();
        }
        (void)out.flush();
    });
}

// ---- rev ----

int utilRev(Shell& sh, const argList& args) {
    stdoutBuffer out(sh);
    // No options are parsed: every argument is an operand, even one that starts with a dash.
    return eachInput(sh, "rev", std::span(args).subspan(1),
                     [&](std::string_view, std::string_view data) {
                         forEachLine(data, [&](std::string_view line) {
                             // Reversing bytes would tear multi-byte characters apart, so the line
                             // is reversed by code points.
                             std::u32string cps = fendral::decodeUtf8(line);
                             std::string& o = out.out();
                             for (auto it = cps.rbegin(); it != cps.rend(); ++it)
                                 fendral::appendUtf8(o, *it);
                             o.push_back('\n');
                             out.commit();
                         });
                     });
}

// ---- seq ----

size_t seqDecimals(std::string_view s) {
    size_t dot = s.find('.');
    if (dot == s.npos) return 0;
    // An exponent is not counted: 1.50 gives 2 and 2.5e3 gives 1.
    size_t e = s.find_first_of("eE", dot + 1);
    return (e == s.npos ? s.size() : e) - dot - 1;
}

namespace {

constexpr size_t seqMaxValues = 16777217;
// A format or separator that would make the output larger than this is refused; with -w the
// whole output is built before it is written.
constexpr size_t seqMaxOutput = size_t(1) << 30;

// A format must hold exactly one floating conversion (flags, width and precision allowed) besides
// any %%, since each value is its only argument; the message for one that does not.
std::optional<std::string> seqFormatError(std::string_view f) {
    int found = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (++i == f.size()) return formatf("format %s ends in %%", quoteArg(f));
        if (f[i] == '%') continue;
        // i is stepped over flags, width and precision to the conversion letter. %5.2f%% passes,
        // %d is refused as unknown, and %g %g as too many.
        fendral::NumSpec spec;
        fendral::readFlags(f, i, spec);
        (void)fendral::readDigits(f, i);
        if (i < f.size() && f[i] == '.') (void)fendral::readDigits(f, ++i);
        if (i == f.size()) return formatf("format %s ends in %%", quoteArg(f));
        if (std::string_view("aAeEfFgG").find(f[i]) == std::string_view::npos)
            return formatf("format %s has unknown %%%c directive", quoteArg(f), f[i]);
        ++found;
    }
    if (found == 0) return formatf("format %s has no %% directive", quoteArg(f));
    if (found > 1) return formatf("format %s has too many %% directives", quoteArg(f));
    return std::nullopt;
}

} // namespace

int utilSeq(Shell& sh, const argList& args) {
    bool equalWidth = false;
    std::string sep = "\n", format;
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        // seq reads its own options because -5 and -.5 are numbers here, which getopt would refuse
        // as options.
        if (w.size() < 2 || w[0] != '-' || isDigit(static_cast<unsigned char>(w[1])) || w[1] == '.')
            break;
        if (w == "--") {
            ++i;
            break;
        }
        if (w == "-w") {
            equalWidth = true;
        } else if (w[1] == 's' || w[1] == 'f') {
            std::string v;
            if (w.size() > 2) {
                v = w.substr(2);
            } else if (i + 1 < args.size()) {
                v = args[++i];
            } else {
                return usageError(sh, "seq", "option requires an argument -- '%c'", w[1]);
            }
            (w[1] == 's' ? sep : format) = v;
        } else {
            return usageError(sh, "seq", "invalid option -- '%c'", w[1]);
        }
    }
    if (!format.empty())
        if (auto bad = seqFormatError(format)) return usageError(sh, "seq", "%s", *bad);
    std::vector<std::string> ops(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (ops.empty()) return usageError(sh, "seq", "missing operand");
    if (ops.size() > 3) return usageError(sh, "seq", "extra operand %s", quoteArg(ops[3]));
    std::string firstText = "1", incrText = "1", lastText = ops.back();
    if (ops.size() >= 2) firstText = ops[0];
    if (ops.size() == 3) incrText = ops[1];
    double v[3];
    const std::string* texts[3] = {&firstText, &incrText, &lastText};
    for (int k = 0; k < 3; ++k) {
        auto d = fendral::parseFloat(*texts[k]);
        if (!d && d.error() == fendral::NumErr::range) {
            // Beyond the double range: an infinity, or zero when the exponent is very negative.
            std::string_view t = *texts[k];
            bool neg = !t.empty() && t[0] == '-';
            size_t e = t.find_first_of("eE");
            bool tiny = e != t.npos && e + 1 < t.size() && t[e + 1] == '-';
            d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
        }
        if (!d)
            return usageError(sh, "seq", "invalid floating point argument: %s",
                              quoteArg(*texts[k]));
        // NaN is no bound and no step: it would give values that are all NaN.
        if (std::isnan(*d))
            return usageError(sh, "seq", "invalid 'not-a-number' argument: %s",
                              quoteArg(*texts[k]));
        v[k] = *d;
    }
    const double first = v[0], incr = v[1], last = v[2];
    // This comes after texts beyond the double range were replaced, so an increment such as
    // 1e-400, taken as zero, is refused too.
    if (incr == 0)
        return usageError(sh, "seq", "invalid Zero increment value: %s", quoteArg(incrText));
    // Only the first value and the increment count, since every value is made from these: 1 0.25 2
    // prints 1.00, 1.25 and so on to 2.00.
    const int decimals = static_cast<int>(
        std::min<size_t>(std::max(seqDecimals(firstText), seqDecimals(incrText)), 1000));
    fendral::NumSpec fixed;
    fixed.precision = decimals;

    std::string out;
    std::vector<std::uint32_t> lengths; // for -w only
    const bool pad = equalWidth && format.empty();
    size_t count = 0, longest = 0;
    std::string text;
    // Leaves the result in text, whose buffer is reused. With -f the value first becomes a string
    // of 17 significant digits, enough to give back the same double, and that string is the
    // format's one argument.
    auto format1 = [&](double x) {
        text.clear();
        if (!format.empty()) {
            std::string arg;
            fendral::NumSpec g;
            g.precision = 17;
            fendral::formatFloat(arg, g, 'g', x);
            (void)printfOnce(text, format, std::span(&arg, 1));
        } else {
            fendral::formatFloat(text, fixed, 'f', x);
        }
    };
    if (!pad) {
        // Written as made, so a reader that stops early (head) stops the run at once. What the
        // first value and the count promise is checked first, as the buffered form refused it.
        double span = (last - first) / incr;
        // 1 0.5 3 has a span of 4 and so 5 values; a last value on the wrong side of first gives a
        // negative span and none. The size is an estimate, as later values may be longer than the
        // first.
        double values = span < 0 ? 0 : std::min(std::floor(span + 1e-9) + 1, double(seqMaxValues));
        format1(first);
        if (values * static_cast<double>(text.size() + sep.size()) > double(seqMaxOutput)) {
            utilError(sh, "seq", "output too large");
            return 1;
        }
        stdoutBuffer buf(sh);
        for (std::uint64_t k = 0;; ++k) {
            if ((k & 0xFFFF) == 0 && interrupted(sh)) return 1;
            // Each value is computed from k and not from the one before, so rounding errors do not
            // build up.
            double x = static_cast<double>(k) * incr + first;
            // The 1e-9 admits a final value that rounding has pushed just over: 3 times 0.1 is
            // slightly more than 0.3, yet 0 0.1 0.3 should end with 0.3.
            if (incr > 0 ? x > last + 1e-9 : incr < 0 && x < last - 1e-9) break;
            format1(x);
            // The separator goes before each value but the first, and one newline ends the output,
            // so an empty sequence prints nothing.
            if (count > 0) buf.write(sep);
            buf.write(text);
            if (buf.failed()) return 1;
            if (++count >= seqMaxValues) break;
        }
        if (count > 0) buf.put('\n');
        return 0;
    }
    // With -w the longest text must be known before the first can be padded, so all values are
    // gathered first. Their lengths are kept because a separator may itself look like part of a
    // number.
    for (std::uint64_t k = 0;; ++k) {
        if ((k & 0xFFFF) == 0xFFFF && interrupted(sh)) return 1;
        double x = static_cast<double>(k) * incr + first;
        if (incr > 0 ? x > last + 1e-9 : incr < 0 && x < last - 1e-9) break;
        format1(x);
        if (count > 0) out += sep;
        out += text;
        if (out.size() > seqMaxOutput) {
            utilError(sh, "seq", "output too large");
            return 1;
        }
        if (pad) {
            lengths.push_back(static_cast<std::uint32_t>(text.size()));
            longest = std::max(longest, text.size());
        }
        if (++count >= seqMaxValues) break;
    }
    if (count == 0) return 0;
    if (pad) {
        std::string padded;
        padded.reserve(longest * count + sep.size() * count + 1);
        size_t pos = 0;
        for (size_t k = 0; k < count; ++k) {
            if (k > 0) {
                padded += sep;
                pos += sep.size();
            }
            std::string_view t(out.data() + pos, lengths[k]);
            pos += lengths[k];
            // The zeros are counted with the sign still in t, and the sign then goes ahead of
            // them: with a longest text of 3, -5 becomes -05. For 8 to 10 the output is 08, 09,
            // 10.
            size_t zeros = longest - t.size();
            if (!t.empty() && t[0] == '-') {
                padded.push_back('-');
                t.remove_prefix(1);
            }
            padded.append(zeros, '0');
            padded.append(t);
        }
        out = std::move(padded);
    }
    out.push_back('\n');
    return sh.stdout_()->Write(out) ? 0 : 1;
}

} // namespace ombrel
