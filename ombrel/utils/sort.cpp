// sort: sorts, merges or checks lines.
#include "ombrel/utils/sort.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord sortRecord{.name = "sort",
                            .entry = utilSort,
                            .group = "textutils",
                            .usage =
                                "sort [-bcfnru] [-k start[,end]] [-t char] [-o file] [file...]",
                            .summary = "Sort lines",
                            .system = true,
                            .failStatus = 2};

namespace {

constexpr int interruptStatus = 130;
// How many records a sequential pass takes between looks at the interrupt.
constexpr size_t stopEvery = 1 << 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Where field f (counted from 1) begins, or the line's end when it has fewer fields. A blank-led
// field begins with its blanks.
size_t fieldStart(std::string_view line, std::int64_t f, std::string_view sep) {
    size_t pos = 0;
    for (std::int64_t i = 1; i < f && pos < line.size(); ++i) {
        if (sep.empty()) {
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            while (pos < line.size() && !isBlank(line[pos])) ++pos;
        } else {
            size_t at = line.find(sep, pos);
            if (at == std::string_view::npos) return line.size();
            pos = at + sep.size();
        }
    }
    return pos;
}

// Where the field that begins at pos ends.
size_t fieldEnd(std::string_view line, size_t pos, std::string_view sep) {
    if (!sep.empty()) return std::min(line.find(sep, pos), line.size());
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    return pos;
}

size_t skipBlanks(std::string_view line, size_t pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    return pos;
}

// pos moved on by n characters, no further than the line's end.
size_t advance(std::string_view line, size_t pos, std::int64_t n) {
    return static_cast<std::uint64_t>(n) >= line.size() - pos ? line.size()
                                                              : pos + static_cast<size_t>(n);
}

} // namespace

std::string_view sortKeyOf(std::string_view line, const sortKey& k, std::string_view sep) {
    size_t begin = fieldStart(line, k.start, sep);
    if (k.blanksStart) begin = skipBlanks(line, begin);
    begin = advance(line, begin, k.startChar - 1);
    size_t end = line.size();
    if (k.end > 0) {
        end = fieldStart(line, k.end, sep);
        if (k.endChar == 0) {
            end = fieldEnd(line, end, sep);
        } else {
            if (k.blanksEnd) end = skipBlanks(line, end);
            end = advance(line, end, k.endChar);
        }
    }
    return end <= begin ? std::string_view{} : line.substr(begin, end - begin);
}

std::optional<std::string> parseSortKey(std::string_view text, sortKey& k) {
    size_t i = 0;
    // A decimal count; a count too large for 64 bits is as good as the largest.
    auto count = [&](std::int64_t& v) {
        size_t from = i;
        v = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (text[i] - '0');
        return i > from;
    };
    auto refused = [&](std::string_view why) {
        return std::string(why) + ": invalid key '" + std::string(text) + "'";
    };
    auto letters = [&](bool& blanks) {
        for (; i < text.size(); ++i) {
            switch (text[i]) {
            case 'b':
                blanks = true;
                break;
            case 'f':
                k.fold = true;
                break;
            case 'n':
                k.numeric = true;
                break;
            case 'r':
                k.reverse = true;
                break;
            case 'd':
            case 'i':
                break;
            default:
                return;
            }
            k.ownLetters = true;
        }
    };
    if (!count(k.start) || k.start < 1)
        return "invalid number at field start: invalid count at start of '" + std::string(text) +
               "'";
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!count(k.startChar))
            return "invalid number after '.': invalid count at start of '" +
                   std::string(text.substr(i)) + "'";
        if (k.startChar == 0) return refused("character offset is zero");
    }
    letters(k.blanksStart);
    // An empty end after the comma is the end of the line, as no end is.
    if (i < text.size() && text[i] == ',' && i + 1 < text.size()) {
        ++i;
        if (!count(k.end))
            return "invalid number after ',': invalid count at start of '" +
                   std::string(text.substr(i)) + "'";
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (!count(k.endChar))
                return "invalid number after '.': invalid count at start of '" +
                       std::string(text.substr(i)) + "'";
        }
        letters(k.blanksEnd);
    }
    if (i < text.size() && !(text[i] == ',' && i + 1 == text.size()))
        return refused("stray character in key");
    return std::nullopt;
}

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
    if (v.error() == fendral::NumErr::range && s.find_first_of("123456789") != s.npos)
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return 0;
}

namespace {

struct sortOpts {
    bool b = false, f = false, n = false, r = false, u = false, c = false; // the global letters
    std::vector<sortKey> keys;
    std::string sep;
    std::string output;
    std::vector<std::string> operands;
};

std::string upperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        char32_t c;
        size_t n = fendral::utf8Sequence(s, i, c);
        if (n == 0) {
            out.push_back(s[i++]); // an invalid byte compares as itself
            continue;
        }
        fendral::appendUtf8(out, fendral::toUpper(c));
        i += n;
    }
    return out;
}

// The first eight bytes of a text, big-endian and padded with zeros, so most comparisons touch
// no text at all: a different prefix orders two texts as their bytes would.
std::uint64_t prefixOf(std::string_view s) {
    std::uint64_t v = 0;
    size_t n = std::min<size_t>(8, s.size());
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

// A double as an unsigned integer of the same order (both zeros alike).
std::uint64_t numberPrefix(double d) {
    if (d == 0) d = 0;
    auto bits = std::bit_cast<std::uint64_t>(d);
    return bits >> 63 ? ~bits : bits | std::uint64_t(1) << 63;
}

// Bytewise order of two texts whose first eight bytes are known to be equal.
int compareAfterPrefix(std::string_view a, std::string_view b) {
    // Both whole in their prefixes: the shorter (padded with zero bytes) comes first.
    if (a.size() <= 8 && b.size() <= 8) return a.size() < b.size() ? -1 : a.size() > b.size();
    if (a.size() >= 8 && b.size() >= 8) {
        a.remove_prefix(8);
        b.remove_prefix(8);
    }
    return a.compare(b);
}

// A plain sort's line: the whole line is the key.
struct plainRec {
    std::uint64_t prefix;
    std::string_view line;
};

// A keyed line: the first key (its prefix, or its number's order as an integer with -n), and
// the line's own prefix for the whole-line tie-break. Later keys are worked out on a tie.
struct keyRec {
    std::uint64_t keyPrefix;
    std::uint64_t linePrefix;
    std::string_view key;
    std::string_view line;
};

// How lines are compared: the keys in order, each under its own letters, then (unless -u) the
// whole line bytewise, which a global -r reverses.
struct sortOrder {
    const sortOpts& o;
    std::vector<sortKey> keys; // at least one; the whole line when no -k was given

    std::string_view keyOf(std::string_view line, const sortKey& k) const {
        if (k.start == 1 && k.startChar == 1 && k.end == 0 && !k.blanksStart) return line;
        return sortKeyOf(line, k, o.sep);
    }
    static int compareKeys(std::string_view a, std::string_view b, const sortKey& k) {
        int c;
        if (k.numeric) {
            double x = leadingNumber(a), y = leadingNumber(b);
            c = x < y ? -1 : y < x ? 1 : 0;
        } else if (k.fold) {
            c = upperText(a).compare(upperText(b));
        } else {
            c = a.compare(b);
        }
        return k.reverse ? -c : c;
    }
    // The order of every key after the first.
    int laterKeys(std::string_view a, std::string_view b) const {
        for (size_t i = 1; i < keys.size(); ++i)
            if (int c = compareKeys(keyOf(a, keys[i]), keyOf(b, keys[i]), keys[i])) return c;
        return 0;
    }
    // The key order: 0 when every key is equal.
    int keyOrder(const keyRec& a, const keyRec& b) const {
        int c = 0;
        if (a.keyPrefix != b.keyPrefix)
            c = a.keyPrefix < b.keyPrefix ? -1 : 1;
        else if (!keys[0].numeric)
            c = compareAfterPrefix(a.key, b.key);
        if (c) return keys[0].reverse ? -c : c;
        return keys.size() > 1 ? laterKeys(a.line, b.line) : 0;
    }
    int lineOrder(const keyRec& a, const keyRec& b) const {
        if (int c = keyOrder(a, b)) return c;
        if (o.u) return 0;
        int c = a.linePrefix != b.linePrefix ? (a.linePrefix < b.linePrefix ? -1 : 1)
                                             : compareAfterPrefix(a.line, b.line);
        return o.r ? -c : c;
    }
    int lineOrder(const plainRec& a, const plainRec& b) const {
        int c = a.prefix != b.prefix ? (a.prefix < b.prefix ? -1 : 1)
                                     : compareAfterPrefix(a.line, b.line);
        return o.r ? -c : c;
    }
    bool sameKeys(const keyRec& a, const keyRec& b) const { return keyOrder(a, b) == 0; }
    bool sameKeys(const plainRec& a, const plainRec& b) const {
        return a.prefix == b.prefix && a.line == b.line;
    }
    // Whether the first key is compared as its upper-case text (see sortedRecords).
    bool foldsFirst() const { return keys[0].fold && !keys[0].numeric; }

    // A record with its first key as it stands (-f upper-cases it later, see sortedRecords).
    void fill(plainRec& r, std::string_view line) const { r = {prefixOf(line), line}; }
    void fill(keyRec& r, std::string_view line) const {
        r.line = line;
        r.linePrefix = prefixOf(line);
        r.key = keyOf(line, keys[0]);
        r.keyPrefix = keys[0].numeric ? numberPrefix(leadingNumber(r.key)) : prefixOf(r.key);
    }
};

// An array of records left unwritten until they are filled (on several threads): a record's
// views have constructors that would zero the whole array first, on one thread that sees no
// interrupt. Records are plain aggregates, which the allocation itself brings into being.
template <class R> struct recordArray {
    static_assert(std::is_aggregate_v<R> && std::is_trivially_copyable_v<R> &&
                  std::is_trivially_destructible_v<R>);
    struct release {
        void operator()(R* r) const { std::free(r); }
    };
    std::unique_ptr<R[], release> p;
    size_t n = 0;
    explicit recordArray(size_t count)
        : p(static_cast<R*>(std::malloc(std::max<size_t>(count, 1) * sizeof(R)))), n(count) {
        if (!p) throw std::bad_alloc();
    }
    size_t size() const { return n; }
    R* data() const { return p.get(); }
    R& operator[](size_t i) const { return p[i]; }
};

// The interrupt as the sort's threads see it. Every pass looks at it between pieces and the
// comparison itself answers "not less" once it is set, so that a sort in the middle of its runs
// and merges ends within moments; what it leaves is thrown away.
class stopFlag {
  public:
    explicit stopFlag(const Shell& sh) : flag_(sh.run ? &sh.run->interrupted : &never_) {}
    bool operator()() const { return flag_->load(std::memory_order_relaxed); }

  private:
    static inline const std::atomic<bool> never_{false};
    const std::atomic<bool>* flag_;
};

// The most threads a sort uses: the processors, up to 8. Asked once, as the system answers
// by reading a file.
unsigned maxThreads() {
    static const unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    return hw;
}

// The threads a large sort uses, and the least number of lines worth one of them.
unsigned sortThreads(size_t lines) {
    constexpr size_t perThread = 1 << 15;
    unsigned hw = maxThreads();
    return static_cast<unsigned>(std::clamp<size_t>(lines / perThread, 1, hw));
}

// Runs f(0) .. f(n-1), each on a thread of its own (f(0) on the caller's).
template <class F> void onThreads(unsigned n, F&& f) {
    std::vector<std::jthread> ts;
    ts.reserve(n);
    for (unsigned i = 1; i < n; ++i) ts.emplace_back([&f, i] { f(i); });
    f(0);
}

// Of the first d records of the stable merge of a and b, how many come from a.
template <class R, class Less>
size_t mergeSplit(std::span<const R> a, std::span<const R> b, size_t d, const Less& less) {
    size_t lo = d > b.size() ? d - b.size() : 0, hi = std::min(d, a.size());
    while (lo < hi) {
        size_t i = lo + (hi - lo) / 2;
        // b[d-i-1] goes before a[i] only when strictly less: ties take a first.
        if (less(b[d - i - 1], a[i]))
            hi = i;
        else
            lo = i + 1;
    }
    return lo;
}

// Thrown by a comparison once the interrupt came, out of the sort or merge that made it; caught
// on the thread that threw it, in this file.
struct sortStopped {};

// Runs f, which ends early by throwing sortStopped.
template <class F> void untilStopped(F&& f) {
    try {
        f();
    } catch (const sortStopped&) {
    }
}

// The sorted runs of v between bounds merged pairwise until one is left.
template <class R, class Less>
void mergeRuns(recordArray<R>& v, unsigned threads, std::vector<size_t> bounds, const Less& less,
               const stopFlag& stop) {
    const size_t n = v.size();
    recordArray<R> tmp(n);
    R* from = v.data();
    R* to = tmp.data();
    while (bounds.size() > 2) {
        if (stop()) return;
        std::vector<size_t> next;
        // Pieces of equal size over the whole array, each inside one pair of runs.
        struct piece {
            size_t a0, a1, b0, b1, out;
        };
        std::vector<piece> pieces;
        const size_t chunk = (n + threads - 1) / threads;
        for (size_t p = 0; p + 1 < bounds.size(); p += 2) {
            next.push_back(bounds[p]);
            if (p + 2 >= bounds.size()) { // an odd run out: copied as it is
                pieces.push_back(
                    {bounds[p], bounds[p + 1], bounds[p + 1], bounds[p + 1], bounds[p]});
                continue;
            }
            std::span<const R> a(from + bounds[p], from + bounds[p + 1]);
            std::span<const R> b(from + bounds[p + 1], from + bounds[p + 2]);
            size_t total = a.size() + b.size(), prevA = 0, prevB = 0;
            for (size_t d = chunk; d < total + chunk; d += chunk) {
                size_t dd = std::min(d, total);
                size_t ia = mergeSplit(a, b, dd, less);
                pieces.push_back({bounds[p] + prevA, bounds[p] + ia, bounds[p + 1] + prevB,
                                  bounds[p + 1] + (dd - ia), bounds[p] + prevA + prevB});
                prevA = ia;
                prevB = dd - ia;
            }
        }
        next.push_back(n);
        std::atomic<size_t> nextPiece{0};
        onThreads(threads, [&](unsigned) {
            untilStopped([&] {
                for (size_t k; (k = nextPiece++) < pieces.size() && !stop();) {
                    const piece& pc = pieces[k];
                    std::merge(from + pc.a0, from + pc.a1, from + pc.b0, from + pc.b1, to + pc.out,
                               less);
                }
            });
        });
        std::swap(from, to);
        bounds = std::move(next);
    }
    if (from != v.data()) std::swap(v, tmp);
}

// Stable sort of v with `threads` threads: runs sorted side by side, then merged pairwise, each
// merge cut into pieces that the threads share. An interrupt ends it within one comparison; the
// records are then left in no order.
template <class R, class Less>
void parallelSort(recordArray<R>& v, unsigned threads, const Less& orderLess, bool stable,
                  const stopFlag& stop) {
    // A sort or a merge that merely saw every record as equal would still move them all.
    auto less = [&](const R& a, const R& b) {
        if (stop()) throw sortStopped{};
        return orderLess(a, b);
    };
    auto sortRun = [&](R* b, R* e) {
        untilStopped([&] {
            if (stable)
                std::stable_sort(b, e, less);
            else
                std::sort(b, e, less);
        });
    };
    const size_t n = v.size();
    if (threads <= 1) {
        sortRun(v.data(), v.data() + n);
        return;
    }
    std::vector<size_t> bounds(threads + 1);
    for (unsigned i = 0; i <= threads; ++i) bounds[i] = n * i / threads;
    onThreads(threads,
              [&](unsigned i) { sortRun(v.data() + bounds[i], v.data() + bounds[i + 1]); });
    untilStopped([&] { mergeRuns(v, threads, bounds, less, stop); });
}

// The inputs' lines, cut into pieces of whole lines that threads split side by side: no pass
// over all the text and no list of all the lines is made on one thread.
struct linePieces {
    std::vector<std::string_view> text; // each piece without the newline that ends it
    std::vector<size_t> first;          // the index of each piece's first line, then the total
    size_t lines() const { return first.back(); }
};

// Runs f(0) .. f(n-1) on up to `threads` threads, each taking the next index left.
template <class F> void eachOnThreads(size_t n, unsigned threads, F&& f) {
    std::atomic<size_t> next{0};
    onThreads(static_cast<unsigned>(std::clamp<size_t>(n, 1, threads)), [&](unsigned) {
        for (size_t k; (k = next++) < n;) f(k);
    });
}

linePieces cutLines(const std::vector<std::string_view>& texts, const stopFlag& stop) {
    constexpr size_t minPiece = 1 << 20;
    const unsigned hw = maxThreads();
    size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    // A few pieces a thread, so that a thread held up by the machine holds up no other.
    const size_t piece = std::max(minPiece, bytes / (4 * hw) + 1);
    linePieces lp;
    for (std::string_view d : texts) {
        // As forEachLine: a last newline ends the last line rather than starting an empty one.
        if (d.empty()) continue;
        if (d.back() == '\n') d.remove_suffix(1);
        while (d.size() > piece) {
            size_t nl = d.find('\n', piece);
            if (nl == std::string_view::npos) break;
            lp.text.push_back(d.substr(0, nl));
            d.remove_prefix(nl + 1);
        }
        lp.text.push_back(d);
    }
    lp.first.assign(lp.text.size() + 1, 0);
    eachOnThreads(lp.text.size(), hw, [&](size_t k) {
        if (stop()) return;
        lp.first[k + 1] =
            static_cast<size_t>(std::count(lp.text[k].begin(), lp.text[k].end(), '\n')) + 1;
    });
    for (size_t k = 0; k < lp.text.size(); ++k) lp.first[k + 1] += lp.first[k];
    return lp;
}

// A large regular file read whole in pieces on several threads, which share the kernel's copy
// and the first touch of the buffer. nullopt with text filled, or the error; a size that
// changes under the reads has the file read again from its start in order.
std::optional<fendral::Error> readSideBySide(const Shell& sh, fendral::Reader& f, size_t size,
                                             grownText& text) {
    constexpr size_t piece = 1 << 20;
    const stopFlag stop(sh);
    const unsigned hw = maxThreads();
    std::atomic<bool> whole{true};
    text.room(size);
    {
        char* buf = text.buf.data();
        eachOnThreads((size + piece - 1) / piece, hw, [&](size_t k) {
            size_t at = k * piece, to = std::min(size, at + piece);
            if (stop()) whole = false;
            while (at < to && whole) {
                auto n =
                    f.ReadAt(std::span<char>(buf + at, to - at), static_cast<std::int64_t>(at));
                if (!n || *n == 0) {
                    whole = false;
                    break;
                }
                at += *n;
            }
        });
        text.size = size;
    }
    if (interrupted(sh)) return interruptError();
    char more;
    if (whole) {
        auto n = f.ReadAt(std::span<char>(&more, 1), static_cast<std::int64_t>(size));
        if (!n && n.error().is(Errc::eof)) return std::nullopt;
    }
    text.size = 0;
    for (;;) {
        if (interrupted(sh)) return interruptError();
        text.room(piece);
        auto n = f.ReadAt(std::span<char>(text.buf.data() + text.size, piece),
                          static_cast<std::int64_t>(text.size));
        if (!n) return n.error().is(Errc::eof) ? std::nullopt : std::optional(n.error());
        text.size += std::min(*n, piece);
    }
}

// Records for every line, built and sorted on several threads; none when the interrupt came.
template <class R>
std::optional<recordArray<R>> sortedRecords(const sortOrder& ord, const linePieces& lp,
                                            std::vector<std::string>& upper, unsigned threads,
                                            bool sort, const stopFlag& stop) {
    recordArray<R> v(lp.lines());
    upper.resize(lp.text.size());
    eachOnThreads(lp.text.size(), threads, [&](size_t k) {
        if (stop()) return;
        const size_t b = lp.first[k], e = lp.first[k + 1];
        const char* p = lp.text[k].data();
        const char* end = p + lp.text[k].size();
        for (size_t i = b; i < e; ++i) {
            if ((i - b) % stopEvery == stopEvery - 1 && stop()) return;
            auto nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* lineEnd = nl ? nl : end;
            ord.fill(v[i], std::string_view(p, static_cast<size_t>(lineEnd - p)));
            if (!nl) break;
            p = nl + 1;
        }
        if constexpr (std::is_same_v<R, keyRec>) {
            if (ord.foldsFirst()) {
                // The upper-case keys in one store, pointed to once it has stopped growing.
                std::vector<size_t> at(e - b + 1);
                for (size_t i = b; i < e; ++i) {
                    at[i - b] = upper[k].size();
                    upper[k] += upperText(v[i].key);
                }
                at[e - b] = upper[k].size();
                for (size_t i = b; i < e; ++i) {
                    v[i].key =
                        std::string_view(upper[k]).substr(at[i - b], at[i - b + 1] - at[i - b]);
                    v[i].keyPrefix = prefixOf(v[i].key);
                }
            }
        }
    });
    if (sort && !stop())
        parallelSort(
            v, threads, [&](const R& a, const R& b) { return ord.lineOrder(a, b) < 0; }, ord.o.u,
            stop);
    // Records left unfilled or half merged are never looked at.
    if (stop()) return std::nullopt;
    return v;
}
} // namespace

int utilSort(Shell& sh, const argList& args) {
    sortOpts o;
    auto p =
        parseOptions(sh, "sort", std::span(args).subspan(1), "bcfnruk:o:t:", optMode::anywhere);
    if (!p.ok) return 2;
    o.operands = std::move(p.operands);
    for (const optVal& opt : p.opts) {
        const std::string& v = opt.v;
        switch (opt.c) {
        case 'o':
            o.output = v;
            break;
        case 't':
            o.sep = v;
            break;
        case 'k': {
            sortKey k;
            if (auto why = parseSortKey(v, k)) {
                utilError(sh, "sort", "%s", *why);
                return 2;
            }
            o.keys.push_back(k);
            break;
        }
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
        }
    }

    std::vector<std::string> ops = o.operands;
    if (ops.empty()) ops.push_back("-");
    // Every input's text stays alive here while the lines point into it.
    std::vector<grownText> inputs(ops.size());
    std::vector<std::string_view> texts;
    texts.reserve(ops.size());
    for (const auto& op : ops) {
        auto in = openInput(sh, op, inputUse::whole);
        if (!in) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(in.error()));
            return 2;
        }
        grownText& text = inputs[texts.size()];
        // A file of a few pieces or more is read on several threads.
        fendral::File* positioned = in->file.get();
        auto err =
            positioned && in->sizeHint >= (size_t(4) << 20) && !fendral::cannot(positioned->Size())
                ? readSideBySide(sh, *positioned, in->sizeHint, text)
                : readInputInto(sh, *in->r, text, in->sizeHint);
        (void)in->close();
        texts.push_back(text.view());
        if (err && isInterrupt(*err)) return interruptStatus;
        // An input that cannot be read whole stops the run, as one that cannot be opened does.
        if (err) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(*err));
            return 2;
        }
    }
    const stopFlag stop(sh);
    const linePieces lines = cutLines(texts, stop);
    if (stop()) return interruptStatus;

    const bool plain = o.keys.empty() && !o.b && !o.n && !o.f;
    // The global letters order the whole line when no key is given, and every key without
    // letters of its own.
    if (o.keys.empty()) o.keys.emplace_back();
    for (sortKey& k : o.keys)
        if (!k.ownLetters) {
            k.blanksStart = k.blanksEnd = o.b;
            k.fold = o.f;
            k.numeric = o.n;
            k.reverse = o.r;
        }
    const sortOrder ord{o, o.keys};
    const unsigned threads = sortThreads(lines.lines());
    std::vector<std::string> upper; // -f keys

    if (o.c) {
        auto firstDisorder = [&]<class R>(const recordArray<R>& v) -> size_t {
            for (size_t i = 1; i < v.size(); ++i) {
                if (i % stopEvery == 0 && stop()) return 0;
                int c = ord.lineOrder(v[i - 1], v[i]);
                if (c > 0 || (o.u && c == 0)) return i;
            }
            return 0;
        };
        std::string_view badLine;
        auto check = [&]<class R>(const std::optional<recordArray<R>>& v) -> size_t {
            if (!v) return 0;
            size_t bad = firstDisorder(*v);
            if (bad) badLine = (*v)[bad].line;
            return bad;
        };
        size_t bad = plain ? check(sortedRecords<plainRec>(ord, lines, upper, threads, false, stop))
                           : check(sortedRecords<keyRec>(ord, lines, upper, threads, false, stop));
        if (stop()) return interruptStatus;
        if (bad == 0) return 0;
        utilError(sh, "sort", "%s:%d: disorder: %s",
                  o.operands.empty() ? std::string("-") : o.operands[0],
                  static_cast<std::int64_t>(bad + 1), badLine);
        return 1;
    }

    // The sorted lines go out from where they are, in blocks: no copy of the whole text is made.
    // Every input was read above, so -o may name one of them; its file is opened only once the
    // lines are sorted.
    auto emit = [&]<class R>(const std::optional<recordArray<R>>& sorted) -> int {
        if (!sorted || stop()) return interruptStatus;
        const recordArray<R>& v = *sorted;
        // With -u, the lines left out are marked first.
        std::vector<bool> dropped;
        if (o.u) {
            dropped.resize(v.size());
            for (size_t i = 1; i < v.size(); ++i) {
                if (i % stopEvery == 0 && stop()) return interruptStatus;
                dropped[i] = ord.sameKeys(v[i - 1], v[i]);
            }
        }
        // False once the interrupt came, checked between blocks when checkStop.
        auto writeAll = [&](fendral::BufWriter& w, bool checkStop) {
            for (size_t i = 0; i < v.size() && !w.failed(); ++i) {
                if (checkStop && i % stopEvery == 0 && stop()) return false;
                if (o.u && dropped[i]) continue;
                w.write(v[i].line);
                w.put('\n');
            }
            return true;
        };
        if (o.output.empty()) {
            stdoutBuffer w(sh);
            return writeAll(w, true) ? 0 : interruptStatus;
        }
        // Whether a file was there before: an interrupted write takes away only one it made.
        const std::string path = sh.resolve(o.output);
        const bool existed = !sh.host.files || descriptorPath(sh, o.output) ||
                             sh.host.files->Lstat(path).has_value();
        auto t = openTarget(sh, o.output, ">");
        if (!t) {
            utilError(sh, "sort", "open failed: %s: %s", o.output, errText(t.error()));
            return 2;
        }
        // An interrupt seen between blocks leaves no part of the output in a file: one made
        // here is removed, one that was there is left empty (its text was gone once it was
        // opened).
        bool failed = false, stopped = false;
        if (t->fd && t->fd->w) {
            fendral::BufWriter w(*t->fd->w);
            stopped = !writeAll(w, t->file != nullptr);
            if (!stopped)
                if (auto r = w.flush(); !r) {
                    writeFailed(sh, "sort", r.error());
                    failed = true;
                }
        }
        if (stopped && existed) (void)t->file->Truncate(0);
        if (t->file)
            if (auto c = t->file->Close(); !c && !failed && !stopped) {
                writeFailed(sh, "sort", c.error());
                failed = true;
            }
        if (stopped) {
            if (!existed) (void)sh.host.files->Remove(path);
            return interruptStatus;
        }
        return failed ? 2 : 0;
    };
    // An interrupt that came before the output stops it: no output file is opened.
    return plain ? emit(sortedRecords<plainRec>(ord, lines, upper, threads, true, stop))
                 : emit(sortedRecords<keyRec>(ord, lines, upper, threads, true, stop));
}

} // namespace ombrel
