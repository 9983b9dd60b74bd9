#include "ombrel/utils/diff.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <new>

#include "libfendral/bufwriter.hpp"
#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord diffRecord{.name = "diff",
                            .entry = utilDiff,
                            .group = "textutils",
                            .usage = "diff [-biqw] [-u | -U n] file1 file2",
                            .summary = "Compare two files line by line",
                            .system = false,
                            .failStatus = 2};

diffLines::diffLines(std::string_view text, const std::atomic<bool>* interrupted) : text_(text) {
    if (text.empty()) return;
    // A large text is gone through in pieces, with a look at the flag after each.
    constexpr size_t piece = size_t(16) << 20;
    auto stopped = [&] { return interrupted && interrupted->load(std::memory_order_relaxed); };
    // Counted first: the list is made at its size, never grown by copying.
    size_t count = text.back() != '\n';
    for (size_t at = 0; at < text.size(); at += piece) {
        if (stopped()) return;
        std::string_view part = text.substr(at, piece);
        count += static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
    }
    auto fill = [&](auto& starts) {
        using offset = std::remove_reference_t<decltype(starts[0])>;
        starts.reserve(count + 1);
        starts.push_back(0);
        for (size_t pos = 0, next = piece;;) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
            starts.push_back(static_cast<offset>(pos));
            if (pos >= next) {
                if (stopped()) return false;
                next = pos + piece;
            }
        }
        if (text.back() != '\n') starts.push_back(static_cast<offset>(text.size() + 1));
        return true;
    };
    if (!(text.size() < std::numeric_limits<std::uint32_t>::max() ? fill(narrow_) : fill(wide_))) {
        narrow_ = {}, wide_ = {};
        return;
    }
    count_ = count;
}

diffFile makeDiffFile(std::string name, std::string data, const std::atomic<bool>* interrupted) {
    diffFile f;
    f.name = std::move(name);
    f.data = std::make_shared<const std::string>(std::move(data));
    std::string_view d = *f.data;
    f.noFinalNewline = !d.empty() && d.back() != '\n';
    f.binary = std::memchr(d.data(), 0, std::min<size_t>(d.size(), 32768)) != nullptr;
    f.lines = diffLines(d, interrupted);
    return f;
}

namespace {

// The white space of the -b leading-blank test: one byte taken as a character code.
bool isSpaceByte(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r') || b == 0x85 || b == 0xA0;
}

} // namespace

std::string diffKey(const diffFile& f, size_t i, const diffSettings& s) {
    std::string_view line = f.lines[i];
    std::string key;
    if (s.ignoreCase) {
        for (size_t p = 0; p < line.size();)
            fendral::appendUtf8(key, fendral::toLower(fendral::decodeUtf8At(line, p)));
    } else {
        key.assign(line);
    }
    if (s.ignoreAllSpace) {
        std::string out;
        for (size_t p = 0; p < key.size();) {
            char32_t c = fendral::decodeUtf8At(key, p);
            if (!fendral::isSpace(c)) fendral::appendUtf8(out, c);
        }
        key = std::move(out);
    } else if (s.ignoreSpaceChange) {
        std::string out;
        if (!line.empty() && isSpaceByte(static_cast<unsigned char>(line[0]))) out.push_back(' ');
        bool pendingBlank = false, anyField = false;
        for (size_t p = 0; p < key.size();) {
            // A byte outside any valid sequence is copied as it is (it is no white space).
            size_t start = p;
            char32_t c = fendral::decodeUtf8At(key, p);
            if (fendral::isSpace(c)) {
                pendingBlank = anyField;
                continue;
            }
            if (pendingBlank) out.push_back(' ');
            pendingBlank = false;
            anyField = true;
            out.append(key, start, p - start);
        }
        key = std::move(out);
    }
    if (f.noFinalNewline && i + 1 == f.lines.size()) key.push_back('\n');
    return key;
}

namespace {

std::uint64_t hashKey(std::string_view s) {
    constexpr std::uint64_t m = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = s.size() * m;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * m;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    for (size_t j = 0; i < s.size(); ++i, ++j)
        w |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * j);
    h = (h ^ w) * m;
    return h ^ (h >> 32);
}

// Keys to small integers: open addressing over the keys' hashes, linear probing. The table
// grows with the distinct keys, so files of a few distinct lines keep it small.
class keyTable {
  public:
    // Room for `keys` keys is reserved, not touched: the lists never grow by copying.
    keyTable(size_t keys, const std::atomic<bool>* interrupted) : interrupted_(interrupted) {
        keys_.reserve(keys);
        low_.reserve(keys);
        slots_.assign(1024, slot{0, -1});
        mask_ = slots_.size() - 1;
    }
    std::int32_t id(std::string_view key) {
        std::uint64_t h = hashKey(key);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (size_t i = static_cast<size_t>(h) & mask_;; i = (i + 1) & mask_) {
            slot& s = slots_[i];
            if (s.id < 0) {
                std::int32_t id = static_cast<std::int32_t>(keys_.size());
                s = slot{tag, id};
                keys_.push_back(key);
                low_.push_back(static_cast<std::uint32_t>(h));
                if (2 * keys_.size() > slots_.size()) grow();
                return id;
            }
            if (s.tag == tag && keys_[static_cast<size_t>(s.id)] == key) return s.id;
        }
    }

  private:
    struct slot {
        std::uint32_t tag; // the hash's high half; the low half chose the slot
        std::int32_t id;
    };
    bool stopped() const { return interrupted_ && interrupted_->load(std::memory_order_relaxed); }
    // Twice the slots. A large table gives up at an interrupt and is kept as it is: half of it
    // is still free, more than the keys added before the caller looks at the flag.
    void grow() {
        const size_t cap = 2 * slots_.size(), mask = cap - 1, step = 65536;
        const bool large = cap >= (size_t(1) << 20);
        std::vector<slot> fresh;
        fresh.reserve(cap);
        for (size_t at = 0; at < cap; at += step) {
            if (large && stopped()) return;
            fresh.resize(std::min(cap, at + step), slot{0, -1});
        }
        for (size_t k = 0; k < slots_.size(); ++k) {
            if (large && (k & (step - 1)) == 0 && stopped()) return;
            const slot& s = slots_[k];
            if (s.id < 0) continue;
            size_t i = low_[static_cast<size_t>(s.id)] & mask;
            while (fresh[i].id >= 0) i = (i + 1) & mask;
            fresh[i] = s;
        }
        slots_.swap(fresh);
        mask_ = mask;
    }
    const std::atomic<bool>* interrupted_;
    std::vector<slot> slots_;
    std::vector<std::string_view> keys_; // by id
    std::vector<std::uint32_t> low_;     // by id: the hash's low half
    size_t mask_ = 0;
};

} // namespace

bool diffKeyIds(const diffFile& f1, const diffFile& f2, const diffSettings& s,
                std::vector<std::int32_t>& ids1, std::vector<std::int32_t>& ids2,
                const std::atomic<bool>* interrupted) {
    const bool plain = !s.ignoreCase && !s.ignoreAllSpace && !s.ignoreSpaceChange;
    std::deque<std::string> owned; // keys that are not the line itself; stable addresses
    keyTable ids(f1.lines.size() + f2.lines.size(), interrupted);
    auto fill = [&](const diffFile& f, std::vector<std::int32_t>& out) {
        out.clear();
        out.reserve(f.lines.size());
        for (size_t i = 0; i < f.lines.size(); ++i) {
            if ((i & 65535) == 65535 && interrupted && interrupted->load(std::memory_order_relaxed))
                return false;
            std::string_view key = f.lines[i];
            if (!plain || (f.noFinalNewline && i + 1 == f.lines.size())) {
                owned.push_back(diffKey(f, i, s));
                key = owned.back();
            }
            out.push_back(ids.id(key));
        }
        return true;
    };
    return fill(f1, ids1) && fill(f2, ids2);
}

namespace {

// The script of the search that ended on diagonal k at step d, appended to ops with its lines
// counted from pre.
template <class I>
void backtrack(const std::vector<I>& trace, I d, I k, I x, I y, std::int64_t pre,
               std::vector<diffOp>& ops) {
    const size_t start = ops.size();
    for (; d > 0; --d) {
        // The copy of the state before step d: what step d - 1 left on its diagonals
        // -(d-1), -(d-1)+2, ..., d-1, stored from offset (d-1)d/2.
        const I* v = trace.data() + static_cast<size_t>(d - 1) * static_cast<size_t>(d) / 2;
        auto at = [&](I kk) { return v[(kk + d - 1) / 2]; };
        I prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        I prevX = at(prevK), prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            ops.push_back({'=', pre + x - 1, pre + y - 1});
            --x, --y;
        }
        if (x == prevX) {
            ops.push_back({'+', pre + x, pre + y - 1});
            --y;
        } else {
            ops.push_back({'-', pre + x - 1, pre + y});
            --x;
        }
        k = prevK;
    }
    for (; x > 0 && y > 0; --x, --y) ops.push_back({'=', pre + x - 1, pre + y - 1});
    std::reverse(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.end());
}

// The greedy search with the saved diagonals, its script appended to ops. It gives up (false in
// `done`) once the trace would pass maxTrace entries, so its memory stays bounded; false when
// interrupted.
template <class I>
bool search(std::span<const std::int32_t> a, std::span<const std::int32_t> b,
            const std::atomic<bool>* interrupted, size_t maxTrace, bool& done, std::int64_t pre,
            std::vector<diffOp>& ops) {
    done = true;
    const I n = static_cast<I>(a.size()), m = static_cast<I>(b.size()), max = n + m;
    // Unfilled: step d reads only the diagonals step d - 1 wrote.
    auto v = std::make_unique_for_overwrite<I[]>(2 * static_cast<size_t>(max) + 2);
    I* V = v.get() + max; // V[k] for k from -max to max + 1
    V[1] = 0;
    // Reserved whole, but only written pages are present: it never grows by copying.
    std::vector<I> trace;
    trace.reserve(
        std::min(maxTrace, (static_cast<size_t>(max) + 1) * (static_cast<size_t>(max) + 2) / 2));
    for (I d = 0; d <= max; ++d) {
        if (interrupted && interrupted->load(std::memory_order_relaxed)) return false;
        for (I k = -d; k <= d; k += 2) {
            I x = (k == -d || (k != d && V[k - 1] < V[k + 1])) ? V[k + 1] : V[k - 1] + 1;
            I y = x - k;
            while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)])
                ++x, ++y;
            V[k] = x;
            if (x >= n && y >= m) {
                backtrack<I>(trace, d, k, n, m, pre, ops);
                return true;
            }
        }
        if (trace.size() + static_cast<size_t>(d) + 1 > maxTrace) {
            done = false;
            return true;
        }
        for (I k = -d; k <= d; k += 2) trace.push_back(V[k]);
    }
    return true; // not reached: step max always ends the search
}

// The linear-space form: the middle snake of each part splits it in two, and each part is first
// stripped of its common ends. Matches come out in order as (x, y) pairs.
class splitter {
  public:
    splitter(std::span<const std::int32_t> a, std::span<const std::int32_t> b,
             const std::atomic<bool>* interrupted, std::int64_t costLimit)
        : a_(a), b_(b), interrupted_(interrupted), costLimit_(costLimit) {
        // Left unfilled: each search writes a diagonal before it reads it, so only the pages
        // of the diagonals reached are ever touched.
        size_t diag = 2 * span(a.size() + b.size()) + 1;
        fwd_ = std::make_unique_for_overwrite<std::int64_t[]>(diag);
        bwd_ = std::make_unique_for_overwrite<std::int64_t[]>(diag);
    }

    // False when interrupted.
    bool run(std::vector<std::pair<std::int64_t, std::int64_t>>& matches) {
        struct part {
            std::int64_t x0, x1, y0, y1;
            bool snake; // emit the diagonal run x0..x1 as matches, nothing else
        };
        std::vector<part> todo{{0, std::int64_t(a_.size()), 0, std::int64_t(b_.size()), false}};
        while (!todo.empty()) {
            if (interrupted_ && interrupted_->load(std::memory_order_relaxed)) return false;
            part p = todo.back();
            todo.pop_back();
            if (p.snake) {
                for (std::int64_t x = p.x0, y = p.y0; x < p.x1; ++x, ++y)
                    matches.emplace_back(x, y);
                continue;
            }
            std::int64_t pre = 0;
            while (p.x0 + pre < p.x1 && p.y0 + pre < p.y1 &&
                   at(a_, p.x0 + pre) == at(b_, p.y0 + pre))
                ++pre;
            std::int64_t suf = 0;
            while (p.x1 - suf > p.x0 + pre && p.y1 - suf > p.y0 + pre &&
                   at(a_, p.x1 - suf - 1) == at(b_, p.y1 - suf - 1))
                ++suf;
            // Parts are taken from the back of the list: push in reverse order.
            if (suf) todo.push_back({p.x1 - suf, p.x1, p.y1 - suf, p.y1, true});
            std::int64_t x0 = p.x0 + pre, x1 = p.x1 - suf, y0 = p.y0 + pre, y1 = p.y1 - suf;
            if (x0 < x1 && y0 < y1) {
                auto [sx0, sy0, sx1, sy1] = middle(x0, x1, y0, y1);
                // A split must make two smaller parts of this one, along a diagonal.
                if (sx0 < x0 || sy0 < y0 || sx1 > x1 || sy1 > y1 || sx1 - sx0 != sy1 - sy0 ||
                    sx1 < sx0 || (sx0 == x0 && sy0 == y0 && sx1 == x1 && sy1 == y1))
                    sx0 = sx1 = x0 + 1, sy0 = sy1 = y0;
                todo.push_back({sx1, x1, sy1, y1, false});
                if (sx1 > sx0) todo.push_back({sx0, sx1, sy0, sy1, true});
                todo.push_back({x0, sx0, y0, sy0, false});
            }
            if (pre) todo.push_back({p.x0, p.x0 + pre, p.y0, p.y0 + pre, true});
        }
        return true;
    }

  private:
    // The largest distance of a diagonal from 0 that a part of this length uses.
    static size_t span(size_t len) { return len + len / 2 + 3; }

    static std::int32_t at(std::span<const std::int32_t> s, std::int64_t i) {
        return s[static_cast<size_t>(i)];
    }

    // The middle snake of a part whose ends differ (both sides non-empty): its start and end.
    // Past the cost limit the furthest point either search reached serves as the split. Only
    // the diagonals inside the part are searched; a neighbour outside it is a bound that never
    // wins.
    std::array<std::int64_t, 4> middle(std::int64_t x0, std::int64_t x1, std::int64_t y0,
                                       std::int64_t y1) {
        const std::int64_t n = x1 - x0, m = y1 - y0, delta = n - m;
        const bool odd = (delta & 1) != 0;
        // Diagonals are k = x - y of the part's own coordinates, from -m to n, offset into the
        // arrays with a bound on either side.
        const std::int64_t off = std::int64_t(span(size_t(n + m)));
        std::int64_t* F = fwd_.get() + off;
        std::int64_t* B = bwd_.get() + off;
        constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
        const std::int32_t* pa = a_.data() + x0;
        const std::int32_t* pb = b_.data() + y0;
        std::int64_t fmin = 0, fmax = 0, bmin = delta, bmax = delta;
        for (std::int64_t d = 0;; ++d) {
            if (d > costLimit_) return furthest(x0, y0, n, m, fmin, fmax, bmin, bmax, F, B);
            if (d == 0) {
                F[-1] = -1, F[1] = 0;
            } else {
                if (fmin > -m)
                    F[--fmin - 1] = -1;
                else
                    ++fmin;
                if (fmax < n)
                    F[++fmax + 1] = -1;
                else
                    --fmax;
            }
            for (std::int64_t k = fmin; k <= fmax; k += 2) {
                // A deletion on a tie, as the greedy search does.
                const std::int64_t lo = F[k - 1], hi = F[k + 1];
                std::int64_t x = lo < hi ? hi : lo + 1;
                std::int64_t y = x - k;
                const std::int64_t sx = x, sy = y;
                while (x < n && y < m && pa[x] == pb[y]) ++x, ++y;
                F[k] = x;
                if (odd && k >= bmin && k <= bmax && x >= B[k])
                    return {x0 + sx, y0 + sy, x0 + x, y0 + y};
            }
            if (d == 0) {
                B[delta - 1] = n, B[delta + 1] = never;
            } else {
                if (bmin > -m)
                    B[--bmin - 1] = never;
                else
                    ++bmin;
                if (bmax < n)
                    B[++bmax + 1] = never;
                else
                    --bmax;
            }
            for (std::int64_t k = bmin; k <= bmax; k += 2) {
                // Backwards, an insertion on a tie: it then follows the deletions.
                const std::int64_t lo = B[k - 1], hi = B[k + 1];
                std::int64_t x = lo < hi ? lo : hi - 1;
                std::int64_t y = x - k;
                const std::int64_t ex = x, ey = y;
                while (x > 0 && y > 0 && pa[x - 1] == pb[y - 1]) --x, --y;
                B[k] = x;
                if (!odd && k >= fmin && k <= fmax && x <= F[k])
                    return {x0 + x, y0 + y, x0 + ex, y0 + ey};
            }
        }
    }

    // The forward point with the largest x + y, or the backward one with the smallest, whichever
    // covers more of the part; an empty snake there.
    std::array<std::int64_t, 4> furthest(std::int64_t x0, std::int64_t y0, std::int64_t n,
                                         std::int64_t m, std::int64_t fmin, std::int64_t fmax,
                                         std::int64_t bmin, std::int64_t bmax,
                                         const std::int64_t* F, const std::int64_t* B) {
        std::int64_t bestF = -1, fx = 0, fy = 0;
        for (std::int64_t k = fmin; k <= fmax; k += 2) {
            std::int64_t x = std::min(F[k], n), y = std::min(x - k, m);
            x = y + k;
            if (x < 0 || y < 0) continue;
            if (x + y > bestF) bestF = x + y, fx = x, fy = y;
        }
        std::int64_t bestB = -1, bx = n, by = m;
        for (std::int64_t k = bmin; k <= bmax; k += 2) {
            std::int64_t x = std::max<std::int64_t>(B[k], 0), y = std::max<std::int64_t>(x - k, 0);
            x = y + k;
            if (x > n || y > m) continue;
            if ((n - x) + (m - y) > bestB) bestB = (n - x) + (m - y), bx = x, by = y;
        }
        // The point must split the part into two smaller ones.
        auto inside = [&](std::int64_t x, std::int64_t y) {
            return x >= 0 && y >= 0 && x <= n && y <= m && x + y > 0 && x + y < n + m;
        };
        if (bestF >= bestB && inside(fx, fy)) return {x0 + fx, y0 + fy, x0 + fx, y0 + fy};
        if (inside(bx, by)) return {x0 + bx, y0 + by, x0 + bx, y0 + by};
        // Both sides are non-empty here: one deleted line splits it.
        return {x0 + 1, y0, x0 + 1, y0};
    }

    std::span<const std::int32_t> a_, b_;
    const std::atomic<bool>* interrupted_;
    std::int64_t costLimit_;
    std::unique_ptr<std::int64_t[]> fwd_, bwd_;
};

// The edit distance of a and b when it is at most `most`: the middle snake's search from both
// ends, which meets at that cost, over the few diagonals it can reach.
std::optional<std::int64_t> boundedDistance(std::span<const std::int32_t> a,
                                            std::span<const std::int32_t> b, std::int64_t most,
                                            const std::atomic<bool>* interrupted) {
    const std::int64_t n = std::int64_t(a.size()), m = std::int64_t(b.size()), delta = n - m;
    if (delta > most || -delta > most) return std::nullopt; // it is at least |delta|
    const bool odd = (delta & 1) != 0;
    const std::int64_t half = most / 2 + 2;
    const std::int64_t low = std::min<std::int64_t>(0, delta) - half - 1;
    const std::int64_t high = std::max<std::int64_t>(0, delta) + half + 1;
    std::vector<std::int64_t> fwd(size_t(high - low + 1)), bwd(size_t(high - low + 1));
    std::int64_t* F = fwd.data() - low;
    std::int64_t* B = bwd.data() - low;
    auto at = [](std::span<const std::int32_t> s, std::int64_t i) { return s[size_t(i)]; };
    F[1] = 0;
    B[delta - 1] = n;
    for (std::int64_t d = 0; 2 * d - 1 <= most; ++d) {
        if (interrupted && interrupted->load(std::memory_order_relaxed)) return std::nullopt;
        for (std::int64_t k = -d; k <= d; k += 2) {
            std::int64_t x = (k == -d || (k != d && F[k - 1] < F[k + 1])) ? F[k + 1] : F[k - 1] + 1;
            std::int64_t y = x - k;
            while (x < n && y < m && at(a, x) == at(b, y)) ++x, ++y;
            F[k] = x;
            if (odd && k >= delta - (d - 1) && k <= delta + (d - 1) && F[k] >= B[k])
                return 2 * d - 1 <= most ? std::optional(2 * d - 1) : std::nullopt;
        }
        for (std::int64_t k = delta - d; k <= delta + d; k += 2) {
            std::int64_t x = (k == delta + d || (k != delta - d && B[k - 1] < B[k + 1]))
                                 ? B[k - 1]
                                 : B[k + 1] - 1;
            std::int64_t y = x - k;
            while (x > 0 && y > 0 && at(a, x - 1) == at(b, y - 1)) --x, --y;
            B[k] = x;
            if (!odd && k >= -d && k <= d && B[k] <= F[k])
                return 2 * d <= most ? std::optional(2 * d) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The ids that occur in b, as a set over the ids.
std::vector<bool> idsOf(std::span<const std::int32_t> b) {
    std::int32_t top = 0;
    for (auto v : b) top = std::max(top, v);
    std::vector<bool> in(static_cast<size_t>(top) + 1);
    for (auto v : b) in[static_cast<size_t>(v)] = true;
    return in;
}

bool kept(const std::vector<bool>& in, std::int32_t v) {
    return v >= 0 && static_cast<size_t>(v) < in.size() && in[static_cast<size_t>(v)];
}

// Every line that occurs in the other file is kept for the search; the others can never be part
// of a match.
std::vector<std::int32_t> keepShared(std::span<const std::int32_t> a, const std::vector<bool>& in) {
    size_t count = 0;
    for (auto v : a) count += kept(in, v);
    std::vector<std::int32_t> keys;
    keys.reserve(count);
    for (auto v : a)
        if (kept(in, v)) keys.push_back(v);
    return keys;
}

// Kept positions (in increasing order) back to positions in a, found again by the same test.
template <class Get>
void keptToOriginal(std::span<const std::int32_t> a, const std::vector<bool>& in, Get&& get,
                    std::vector<std::pair<std::int64_t, std::int64_t>>& matches) {
    std::int64_t seen = 0; // kept lines before position i
    size_t i = 0;
    for (auto& mt : matches) {
        std::int64_t& pos = get(mt);
        for (;; ++i)
            if (kept(in, a[i]) && seen++ == pos) break;
        pos = std::int64_t(i++);
    }
}

// The script from the matches, appended to ops with its lines counted from pre: between two
// matches, the deletions and then the insertions.
bool fromMatches(const std::vector<std::pair<std::int64_t, std::int64_t>>& matches, std::int64_t n,
                 std::int64_t m, std::int64_t pre, std::vector<diffOp>& ops,
                 const std::atomic<bool>* interrupted) {
    std::int64_t x = 0, y = 0;
    // Millions of steps are many pages to fill: the flag is looked at every 65,536.
    auto push = [&](diffOp op) {
        ops.push_back(op);
        return (ops.size() & 65535) != 0 || !interrupted ||
               !interrupted->load(std::memory_order_relaxed);
    };
    auto gap = [&](std::int64_t tx, std::int64_t ty) {
        for (; x < tx; ++x)
            if (!push({'-', pre + x, pre + y})) return false;
        for (; y < ty; ++y)
            if (!push({'+', pre + x, pre + y})) return false;
        return true;
    };
    for (auto [mx, my] : matches) {
        if (!gap(mx, my) || !push({'=', pre + mx, pre + my})) return false;
        ++x, ++y;
    }
    return gap(n, m);
}

bool linearSearch(std::span<const std::int32_t> a, std::span<const std::int32_t> b,
                  const std::atomic<bool>* interrupted, std::int64_t costLimit, std::int64_t pre,
                  std::vector<diffOp>& ops) {
    const std::vector<bool> inB = idsOf(b), inA = idsOf(a);
    std::vector<std::pair<std::int64_t, std::int64_t>> matches;
    {
        // The kept lines and the search's diagonals are let go before the script is made.
        const std::vector<std::int32_t> ka = keepShared(a, inB), kb = keepShared(b, inA);
        matches.reserve(std::min(ka.size(), kb.size()));
        splitter sp(ka, kb, interrupted, costLimit);
        if (!sp.run(matches)) return false;
    }
    keptToOriginal(
        a, inB, [](auto& mt) -> std::int64_t& { return mt.first; }, matches);
    keptToOriginal(
        b, inA, [](auto& mt) -> std::int64_t& { return mt.second; }, matches);
    return fromMatches(matches, std::int64_t(a.size()), std::int64_t(b.size()), pre, ops,
                       interrupted);
}

} // namespace

std::optional<std::vector<diffOp>> myers(std::span<const std::int32_t> a,
                                         std::span<const std::int32_t> b,
                                         const std::atomic<bool>* interrupted,
                                         const diffLimits& limits) {
    // A common start is what the greedy search matches first: stripping it changes nothing.
    size_t pre = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
    auto ra = a.subspan(pre), rb = b.subspan(pre);
    // At most one step a line; only the pages written are ever present.
    std::vector<diffOp> ops;
    ops.reserve(a.size() + b.size());
    for (size_t i = 0; i < pre; ++i) ops.push_back({'=', std::int64_t(i), std::int64_t(i)});
    const std::int64_t at = std::int64_t(pre);
    if (ra.empty() || rb.empty()) {
        // Only one script is possible.
        if (!fromMatches({}, std::int64_t(ra.size()), std::int64_t(rb.size()), at, ops,
                         interrupted))
            return std::nullopt;
        return ops;
    }
    // The greedy search keeps a trace that grows with the square of the distance: it is run
    // only when the distance, found first in linear space, lets it end within its budget.
    std::int64_t most = 0;
    while ((most + 1) * (most + 2) / 2 <= std::int64_t(limits.exactTrace)) ++most;
    auto dist = boundedDistance(ra, rb, most, interrupted);
    if (interrupted && interrupted->load(std::memory_order_relaxed)) return std::nullopt;
    bool done = false, ok = true;
    if (dist && ra.size() + rb.size() < (size_t(1) << 30))
        ok = search<std::int32_t>(ra, rb, interrupted, limits.exactTrace, done, at, ops);
    else if (dist)
        ok = search<std::int64_t>(ra, rb, interrupted, limits.exactTrace, done, at, ops);
    if (ok && !done) {
        ops.resize(pre);
        ok = linearSearch(ra, rb, interrupted, limits.costLimit, at, ops);
    }
    if (!ok) return std::nullopt;
    return ops;
}

std::string diffRange(std::int64_t first, std::int64_t last) {
    if (first == last) return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(last);
}

std::string hunkRange(std::int64_t start, std::int64_t count) {
    if (count == 1) return std::to_string(start);
    if (count == 0) return std::to_string(start - 1) + ",0";
    return std::to_string(start) + "," + std::to_string(count);
}

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void pad(std::string& out, std::int64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) out.append(static_cast<size_t>(width) - s.size(), '0');
    out += s;
}

} // namespace

bool toLocalTime(std::int64_t secs, localTime& out) {
    std::tm tm{};
    if (!localParts(secs, tm)) return false;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    // The offset is what the local fields say minus the real count, so no platform field for
    // it is needed.
    out.offset = daysFromCivil(out.year, out.month, out.day) * 86400 + out.hour * 3600 +
                 out.minute * 60 + out.second - secs;
    return true;
}

std::string diffTime(const std::optional<fendral::Time>& t) {
    if (!t) return "0001-01-01 00:00:00.000000000 +0000";
    std::int64_t ns = t->time_since_epoch().count();
    std::int64_t secs = ns / 1'000'000'000, frac = ns % 1'000'000'000;
    if (frac < 0) frac += 1'000'000'000, --secs;
    localTime lt{};
    if (!toLocalTime(secs, lt)) {
        // No zone information: the time in UTC, from the civil-date conversion.
        std::int64_t days = secs / 86400, rem = secs % 86400;
        if (rem < 0) rem += 86400, --days;
        std::int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
        std::int64_t doe = z - era * 146097;
        std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        lt.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        lt.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        lt.year = static_cast<int>(yoe + era * 400 + (lt.month <= 2));
        lt.hour = static_cast<int>(rem / 3600), lt.minute = static_cast<int>(rem / 60 % 60);
        lt.second = static_cast<int>(rem % 60), lt.offset = 0;
    }
    std::string s;
    pad(s, lt.year, 4);
    s += '-';
    pad(s, lt.month, 2);
    s += '-';
    pad(s, lt.day, 2);
    s += ' ';
    pad(s, lt.hour, 2);
    s += ':';
    pad(s, lt.minute, 2);
    s += ':';
    pad(s, lt.second, 2);
    s += '.';
    pad(s, frac, 9);
    s += lt.offset < 0 ? " -" : " +";
    std::int64_t off = lt.offset < 0 ? -lt.offset : lt.offset;
    pad(s, off / 3600, 2);
    pad(s, off / 60 % 60, 2);
    return s;
}

namespace {

// The output in blocks; what is left goes out when it leaves scope. Once the flag is raised,
// stopped() says so within a few thousand lines.
class lineWriter {
  public:
    lineWriter(fendral::Writer& w, const std::atomic<bool>* stop) : w_(w), stop_(stop) {}
    bool stopped() {
        if (!stopped_ && stop_ && (++seen_ & 4095) == 0)
            stopped_ = stop_->load(std::memory_order_relaxed);
        return stopped_;
    }
    void line(std::string_view prefix, std::string_view text) {
        std::string& o = w_.out();
        o.append(prefix);
        o.append(text);
        o.push_back('\n');
        w_.commit();
    }
    // The marker after a printed line that is the last of a file without a final newline.
    void marker(const diffFile& f, std::int64_t i) {
        if (f.noFinalNewline && i + 1 == static_cast<std::int64_t>(f.lines.size()))
            w_.write("\\ No newline at end of file\n");
    }
    void text(std::string_view t) { w_.write(t); }

  private:
    fendral::BufWriter w_;
    const std::atomic<bool>* stop_;
    size_t seen_ = 0;
    bool stopped_ = false;
};

} // namespace

bool diffNormal(const diffFile& f1, const diffFile& f2, const std::vector<diffOp>& ops,
                fendral::Writer& w, const std::atomic<bool>* interrupted) {
    lineWriter out(w, interrupted);
    for (size_t i = 0; i < ops.size();) {
        if (ops[i].kind == '=') {
            ++i;
            continue;
        }
        // A run of changes: its deletions are printed first, then its insertions.
        const diffOp *del0 = nullptr, *del1 = nullptr, *ins0 = nullptr, *ins1 = nullptr;
        size_t end = i;
        for (; end < ops.size() && ops[end].kind != '='; ++end) {
            const diffOp* op = &ops[end];
            if (op->kind == '-')
                del1 = op, del0 = del0 ? del0 : op;
            else
                ins1 = op, ins0 = ins0 ? ins0 : op;
        }
        std::string cmd;
        if (del0 && ins0)
            cmd = diffRange(del0->a + 1, del1->a + 1) + "c" + diffRange(ins0->b + 1, ins1->b + 1) +
                  "\n";
        else if (ins0)
            cmd = std::to_string(ins0->a) + "a" + diffRange(ins0->b + 1, ins1->b + 1) + "\n";
        else
            cmd = diffRange(del0->a + 1, del1->a + 1) + "d" + std::to_string(del0->b) + "\n";
        out.text(cmd);
        for (size_t k = i; k < end; ++k) {
            if (ops[k].kind != '-') continue;
            if (out.stopped()) return false;
            out.line("< ", f1.lines[static_cast<size_t>(ops[k].a)]);
            out.marker(f1, ops[k].a);
        }
        if (del0 && ins0) out.text("---\n");
        for (size_t k = i; k < end; ++k) {
            if (ops[k].kind != '+') continue;
            if (out.stopped()) return false;
            out.line("> ", f2.lines[static_cast<size_t>(ops[k].b)]);
            out.marker(f2, ops[k].b);
        }
        i = end;
    }
    return true;
}

bool diffUnified(const diffFile& f1, const diffFile& f2, const std::vector<diffOp>& ops,
                 std::int64_t context, fendral::Writer& w, const std::atomic<bool>* interrupted) {
    lineWriter out(w, interrupted);
    out.text("--- " + f1.name + "\t" + diffTime(f1.modTime) + "\n+++ " + f2.name + "\t" +
             diffTime(f2.modTime) + "\n");
    const std::int64_t steps = static_cast<std::int64_t>(ops.size());
    // The first change at or after i, or steps.
    auto nextChange = [&](std::int64_t i) {
        while (i < steps && ops[static_cast<size_t>(i)].kind == '=') ++i;
        return i;
    };
    // A context at least as long as the script joins everything; capping it there keeps the
    // sums below from overflowing without changing any hunk.
    const std::int64_t n = std::min(context, steps);
    for (std::int64_t c = nextChange(0); c < steps;) {
        std::int64_t first = std::max<std::int64_t>(c - n, 0);
        std::int64_t last = c;
        for (;;) {
            c = nextChange(last + 1);
            if (c >= steps || c - last > 2 * n + 1) break;
            last = c;
        }
        std::int64_t end = std::min(last + n, steps - 1);
        std::int64_t oldCount = 0, newCount = 0;
        for (std::int64_t i = first; i <= end; ++i) {
            unsigned char k = ops[static_cast<size_t>(i)].kind;
            oldCount += k != '+';
            newCount += k != '-';
        }
        const diffOp& head = ops[static_cast<size_t>(first)];
        out.text("@@ -" + hunkRange(head.a + 1, oldCount) + " +" + hunkRange(head.b + 1, newCount) +
                 " @@\n");
        for (std::int64_t i = first; i <= end; ++i) {
            if (out.stopped()) return false;
            const diffOp& op = ops[static_cast<size_t>(i)];
            if (op.kind == '+') {
                out.line("+", f2.lines[static_cast<size_t>(op.b)]);
                out.marker(f2, op.b);
            } else {
                out.line(op.kind == '=' ? " " : "-", f1.lines[static_cast<size_t>(op.a)]);
                out.marker(f1, op.a);
            }
        }
    }
    return true;
}

} // namespace ombrel

// ---- the entry ----

namespace ombrel {

fendral::Result<diffFile> readDiffFile(Shell& sh, std::string_view operand) {
    auto in = openInput(sh, operand, inputUse::whole);
    if (!in) return std::unexpected(in.error());
    auto data = readInput(sh, *in->r, in->sizeHint);
    (void)in->close();
    if (!data) return std::unexpected(data.error());
    const std::atomic<bool>* stop = sh.run ? &sh.run->interrupted : nullptr;
    diffFile f = makeDiffFile(std::string(operand), std::move(*data), stop);
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(interruptError());
    if (operand != "-" && sh.host.files)
        if (auto info = sh.host.files->Stat(sh.resolve(operand))) f.modTime = info->modTime;
    return f;
}

namespace {

int operandError(Shell& sh, std::string_view msg) {
    utilErrorMsg(sh, "diff", msg);
    sh.writeErr("diff: Try 'diff --help' for more information.\n");
    return 2;
}

// Up to buf.size() bytes, fewer only at the end.
fendral::Result<size_t> fill(fendral::Reader& r, std::span<char> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        auto n = r.Read(buf.subspan(got));
        if (!n) {
            if (n.error().is(fendral::Errc::eof)) break;
            return std::unexpected(n.error());
        }
        got += *n;
    }
    return got;
}

enum class bytesAre { same, differ, stopped };

// Two regular files of one size compared a block at a time, so that equal files are never held
// whole. A file that cannot be read is told as differing: reading it whole meets the error and
// says so.
bytesAre compareBytes(Shell& sh, const std::string& op1, const std::string& op2) {
    auto a = openInput(sh, op1, inputUse::whole);
    if (!a) return bytesAre::differ;
    auto b = openInput(sh, op2, inputUse::whole);
    if (!b) {
        (void)a->close();
        return bytesAre::differ;
    }
    fendral::IOBlock ba, bb;
    bytesAre res = bytesAre::same;
    for (;;) {
        if (interrupted(sh)) {
            res = bytesAre::stopped;
            break;
        }
        auto n = fill(*a->r, ba), m = fill(*b->r, bb);
        if (!n || !m || *n != *m || std::memcmp(ba.data(), bb.data(), *n) != 0) {
            res = bytesAre::differ;
            break;
        }
        if (*n < ba.size()) break;
    }
    (void)a->close();
    (void)b->close();
    return res;
}

int compare(Shell& sh, const diffFile& f1, const diffFile& f2, const diffSettings& s) {
    auto out = sh.stdout_();
    // The same bytes are equal under every option: no line needs a key.
    if (*f1.data == *f2.data) return 0;
    if ((f1.binary || f2.binary) && !s.brief) {
        (void)out->Write("Binary files " + f1.name + " and " + f2.name + " differ\n");
        return 1;
    }
    const std::atomic<bool>* stop = sh.run ? &sh.run->interrupted : nullptr;
    std::vector<std::int32_t> a, b;
    if (f1.lines.size() == 0 || f2.lines.size() == 0) {
        // Against a file of no lines every line is added or deleted, whatever its key: no key
        // table is made.
        a.assign(f1.lines.size(), 0);
        b.assign(f2.lines.size(), 0);
    } else if (!diffKeyIds(f1, f2, s, a, b, stop)) {
        return 130;
    }
    if (a == b) return 0;
    if (s.brief) {
        (void)out->Write("Files " + f1.name + " and " + f2.name + " differ\n");
        return 1;
    }
    auto ops = myers(a, b, stop);
    if (!ops) return 130;
    bool whole = s.context < 0 ? diffNormal(f1, f2, *ops, *out, stop)
                               : diffUnified(f1, f2, *ops, s.context, *out, stop);
    return whole ? 1 : 130;
}

} // namespace

int utilDiff(Shell& sh, const argList& args) {
    auto r =
        parseOptions(sh, "diff", std::span<const std::string>(args).subspan(args.empty() ? 0 : 1),
                     "biqU:uw", optMode::tryLine);
    if (!r.ok) return 2;
    diffSettings s;
    for (const auto& o : r.opts) {
        if (o.c == 'u') s.context = 3;
        if (o.c != 'U') continue;
        auto v = fendral::parseInt(o.v);
        if (!v || *v < 0) {
            utilError(sh, "diff", "invalid context length '%s'", o.v);
            return 2;
        }
        s.context = *v;
    }
    s.ignoreSpaceChange = r.has('b');
    s.ignoreCase = r.has('i');
    s.brief = r.has('q');
    s.ignoreAllSpace = r.has('w');
    if (r.operands.size() < 2) {
        std::string joined = "diff";
        for (const auto& op : r.operands) joined += " " + op;
        return operandError(sh, "missing operand after '" + joined + "'");
    }
    if (r.operands.size() > 2) return operandError(sh, "extra operand '" + r.operands[2] + "'");
    // Two names of one stream of the shell ("-" and /dev/stdin) are the same file: reading it
    // twice would compare its text with what the first read left.
    auto streamOf = [&](const std::string& op) -> const fendral::Reader* {
        if (op == "-") return sh.stdin_().get();
        auto fd = descriptorPath(sh, op);
        auto d = fd ? openDescriptor(sh, *fd) : fendral::Result<fdRef>(nullptr);
        return d && *d ? (*d)->r.get() : nullptr;
    };
    if (const auto* a = streamOf(r.operands[0]); a && a == streamOf(r.operands[1])) return 0;
    // Two names of one regular file need not be read at all.
    auto fileOf = [&](const std::string& op) -> std::optional<fendral::FileInfo> {
        if (op == "-" || descriptorPath(sh, op) || !sh.host.files) return std::nullopt;
        auto info = sh.host.files->Stat(sh.resolve(op));
        if (!info || !info->mode.isRegular() || info->ino == 0) return std::nullopt;
        return *info;
    };
    if (auto a = fileOf(r.operands[0]))
        if (auto b = fileOf(r.operands[1])) {
            if (a->dev == b->dev && a->ino == b->ino) return 0;
            if (a->size == b->size) {
                bytesAre same = compareBytes(sh, r.operands[0], r.operands[1]);
                if (same == bytesAre::same) return 0;
                if (same == bytesAre::stopped) return 130;
            }
        }
    diffFile files[2];
    for (int i = 0; i < 2; ++i) {
        auto f = readDiffFile(sh, r.operands[static_cast<size_t>(i)]);
        if (!f) {
            if (isInterrupt(f.error())) return 130;
            utilError(sh, "diff", "%s: %s", r.operands[static_cast<size_t>(i)], errText(f.error()));
            return 2;
        }
        files[i] = std::move(*f);
    }
    // The search has no memory bound of its own; running out is trouble, not a crash.
    try {
        return compare(sh, files[0], files[1], s);
    } catch (const std::bad_alloc&) {
        utilError(sh, "diff", "memory exhausted");
        return 2;
    }
}

} // namespace ombrel
