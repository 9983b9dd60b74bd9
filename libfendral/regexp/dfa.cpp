// Lazy DFA: states are ordered instruction lists built on demand from the program, with a
// transition per character class. Used for the match test and for the bounds of a match.
#include <algorithm>
#include <unordered_map>

#include "libfendral/regexp/prog.hpp"

namespace fendral::regexp {

namespace {

// These bits describe the position a state stands at, and they form the first byte of the key in
// intern, so the same instruction list under different flags makes a different state. All five fit
// below 32, the size of startCache.
enum : uint8_t {
    prevWord = 1,
    prevNL = 2,
    atStart = 4,
    matchedFlag = 8,
    searching = 16, // a new thread starts at each position
};
// Facts about a character class, worked out from its first rune. They supply the right-hand side
// of the assertions in compute and become prevWord and prevNL of the next state.
enum : uint8_t { classWord = 1, classNL = 2 };

// A transition holds the next state's offset into the table, and two flags.
constexpr int32_t matchBit = 0x40000000; // a match ends before this character
// Set by intern on a state with an empty instruction list that is still searching. The scans strip
// this bit before they use the value as an offset.
constexpr int32_t startBit = 0x20000000; // the next state runs no thread: a prefilter may skip
constexpr int32_t deadBit = 0x10000000;  // no match can follow
// The low 28 bits. A dead transition carries offset 0, so masking it gives the dead state. The
// memory budget keeps real offsets far below deadBit.
constexpr int32_t offsetMask = deadBit - 1;
// Negative like the -1 of an unfilled transition, but distinct from it, so that a scan can tell
// "compute this" from "give up".
constexpr int32_t failedResult = -2;
constexpr size_t memBudget = 8 << 20;
// Counted per search: the sixteenth reset is still allowed, and the seventeenth makes compute
// return failedResult.
constexpr int maxResets = 16;

// Needs p > lowest and sets w to the number of bytes to step back.
char32_t decodeLast(const unsigned char* lowest, const unsigned char* p, int& w) {
    // The last rune before p, decoded the way the forward scan reads it.
    const unsigned char* s = p - 1;
    // A UTF-8 sequence has at most three continuation bytes, so going back further cannot find its
    // lead byte. For E2 82 AC the loop stops on E2 and the decode gives w = 3.
    for (int k = 0; k < 3 && s > lowest && (*s & 0xC0) == 0x80; ++k) --s;
    char32_t r = decodeRune(s, p, w);
    // The decoded rune has to end exactly at p. With 'a' followed by a stray 0x80, the loop lands
    // on 'a' and w = 1 ends one byte short, so the stray byte is taken alone as badRune.
    if (s + w != p) {
        w = 1;
        return p[-1] < 0x80 ? p[-1] : badRune;
    }
    return r;
}

} // namespace

// Holds the cached automaton and the scratch arrays, both of which change during a search without
// a lock, so two searches must not run on one object at the same time. It keeps a reference to the
// program, which has to outlive it.
struct DFA::Impl {
    const Prog& p;
    bool longest;
    // When false, the searching flag is dropped after the first character, so a match can begin
    // only where the scan begins.
    bool unanchored;
    // Sorted first runes of the classes: class k runs from bounds[k] up to just before bounds[k +
    // 1], and the last class runs to the end of the rune range.
    std::vector<char32_t> bounds;
    uint16_t ascii[128];
    int nclass = 0;
    int stride = 0;
    std::vector<uint8_t> classFlags;
    // The flags this program can tell apart. Others are masked off, so that states differing only
    // in an irrelevant flag are shared.
    uint8_t stateMask = matchedFlag | searching;

    struct State {
        // The instructions reached by the last character, highest priority first, before their
        // closure is taken. The closure waits because assertions also depend on the next
        // character.
        std::vector<uint32_t> insts;
        uint8_t flags;
    };
    std::vector<State> states;
    // One row of stride entries per state, indexed by offset plus class; -1 marks a transition not
    // computed yet.
    std::vector<int32_t> trans;
    std::unordered_map<std::string, int32_t> index;
    size_t mem = 0;
    int resets = 0;
    int32_t startCache[32];

    // Scratch for closures.
    std::vector<uint32_t> sparse, dense, stack, leaves, kernel, kSparse;
    size_t dsize = 0, ksize = 0;

    // Splits the runes into classes whose members no instruction can tell apart, so that compute
    // may test one rune on behalf of its whole class. For a program whose one rune test is [a-c]
    // and which has no word assertions, bounds is 0, 10, 11, 97, 100: five classes and a stride of
    // 6.
    Impl(const Prog& prog, bool longestMode)
        : p(prog), longest(longestMode), unanchored(!longestMode && !prog.anchorStart) {
        // Gives runes below the first cut a class, so classOf cannot return -1.
        bounds.push_back(0);
        auto cut = [&](char32_t lo, char32_t hiPlus1) {
            bounds.push_back(lo);
            if (hiPlus1 <= maxRune) bounds.push_back(hiPlus1);
        };
        cut('\n', '\n' + 1);
        // Without word assertions the classes may mix word and other characters. Their classWord
        // bit is then inexact, which does no harm because prevWord stays out of stateMask.
        if (p.emptyUsed & (emptyWordBoundary | emptyNoWordBoundary)) {
            cut('0', '9' + 1);
            cut('A', 'Z' + 1);
            cut('_', '_' + 1);
            cut('a', 'z' + 1);
            stateMask |= prevWord;
        }
        // The start of the text also counts as the start of a line, hence both flags.
        if (p.emptyUsed & emptyBeginLine) stateMask |= prevNL | atStart;
        if (p.emptyUsed & emptyBeginText) stateMask |= atStart;
        for (auto& in : p.insts) {
            if (in.op == InstOp::rune1)
                cut(in.arg, in.arg + 1);
            else if (in.op == InstOp::runeClass)
                for (auto [lo, hi] : p.classes[in.arg].ranges) cut(lo, hi + 1);
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        nclass = static_cast<int>(bounds.size());
        stride = nclass + 1; // the last column is the end of the text
        for (int k = 0; k < nclass; ++k) {
            char32_t r = bounds[k];
            uint8_t f = 0;
            if (r < 128 && isWordByte(static_cast<unsigned char>(r))) f |= classWord;
            if (r == '\n') f |= classNL;
            classFlags.push_back(f);
        }
        for (int c = 0; c < 128; ++c) ascii[c] = static_cast<uint16_t>(classOf(c));
        size_t n = p.insts.size();
        // Every set holds an instruction at most once, so n entries are enough for each array.
        sparse.assign(n, 0);
        dense.assign(n, 0);
        kSparse.assign(n, 0);
        kernel.assign(n, 0);
        reset();
    }

    // upper_bound finds the first bound above r, and the class is the one before it. With bounds
    // 0, 10, 11, 97, 100, 'b' (98) stops at index 4 and gives class 3.
    int classOf(char32_t r) const {
        return static_cast<int>(std::upper_bound(bounds.begin(), bounds.end(), r) -
                                bounds.begin()) -
               1;
    }

    // Makes all earlier offsets and pointers into trans invalid. The resets counter is left alone,
    // as it belongs to the search.
    void reset() {
        states.clear();
        trans.clear();
        index.clear();
        mem = 0;
        for (auto& s : startCache) s = -1;
        // State 0 is the dead state.
        states.push_back({{}, 0});
        // The dead state's row is all zeros, so each class leads back to it with no flag set.
        trans.assign(stride, 0);
    }

    // Returns the value for this list and these flags, adding a state if the pair is new. The
    // order of the list is part of the key because it is the priority of the threads. Growing
    // trans may move it, so callers must fetch trans.data() again.
    int32_t intern(const uint32_t* insts, size_t n, uint8_t flags) {
        std::string key(1, static_cast<char>(flags));
        key.append(reinterpret_cast<const char*>(insts), n * sizeof(uint32_t));
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        int32_t id = static_cast<int32_t>(states.size());
        states.push_back({std::vector<uint32_t>(insts, insts + n), flags});
        trans.resize(trans.size() + stride, -1);
        // The offset is already multiplied by the stride, which saves the scan a multiplication
        // per character: state 2 with a stride of 6 is offset 12.
        int32_t value = id * stride | (n == 0 && (flags & searching) ? startBit : 0);
        mem += stride * sizeof(int32_t) + n * sizeof(uint32_t) * 2 + key.size() + 96;
        index.emplace(std::move(key), value);
        return value;
    }

    // A start state has no instructions; its searching flag makes compute add p.start. It may grow
    // trans, so callers take their table pointer afterwards.
    int32_t startState(uint8_t flags) {
        flags &= stateMask;
        if (startCache[flags & 31] < 0) startCache[flags & 31] = intern(nullptr, 0, flags);
        return startCache[flags & 31];
    }

    // Follows the instructions that consume nothing from pc and appends the rest to leaves. The
    // visited set is kept across the calls within one compute, so an instruction reached by two
    // threads stays with the one of higher priority.
    void closure(uint32_t pc, uint8_t ef) {
        stack.clear();
        stack.push_back(pc);
        while (!stack.empty()) {
            uint32_t x = stack.back();
            stack.pop_back();
            uint32_t d = sparse[x];
            if (d < dsize && dense[d] == x) continue;
            sparse[x] = static_cast<uint32_t>(dsize);
            dense[dsize++] = x;
            const Inst& in = p.insts[x];
            switch (in.op) {
            case InstOp::fail:
                break;
            case InstOp::nop:
            case InstOp::save:
                stack.push_back(in.out);
                break;
            case InstOp::split:
                // out1 is pushed first so that out is popped first: the preferred branch is fully
                // explored before the other, which keeps leaves in priority order.
                stack.push_back(in.out1);
                stack.push_back(in.out);
                break;
            case InstOp::empty:
                // Passes only if every assertion the instruction asks for holds here.
                if ((in.empty & ~ef) == 0) stack.push_back(in.out);
                break;
            default:
                leaves.push_back(x);
                break;
            }
        }
    }

    // The transition of the state at offset off on class k; caches it. May reset the cache.
    [[gnu::noinline]] int32_t compute(int32_t off, int k) {
        // The assertions lie between the character remembered in the state's flags and the one of
        // class k, so only now are both sides known. This is also why a match shows up one
        // character late: for "ab" on "abc", it is the step on 'c' that carries matchBit.
        int32_t s = off / stride;
        uint8_t sf = states[s].flags;
        bool isEnd = k == nclass;
        uint8_t cf = isEnd ? 0 : classFlags[k];
        uint8_t ef = 0;
        if (sf & atStart) ef |= emptyBeginText | emptyBeginLine;
        if (sf & prevNL) ef |= emptyBeginLine;
        if (isEnd)
            ef |= emptyEndText | emptyEndLine;
        else if (cf & classNL)
            ef |= emptyEndLine;
        bool before = sf & prevWord, after = cf & classWord;
        ef |= before != after ? emptyWordBoundary : emptyNoWordBoundary;

        dsize = 0;
        leaves.clear();
        for (uint32_t pc : states[s].insts) closure(pc, ef);
        // The new thread comes last, so matches that began earlier keep priority over it.
        if (sf & searching) closure(p.start, ef);

        char32_t rep = isEnd ? 0 : bounds[k];
        bool matchHere = false;
        ksize = 0;
        for (uint32_t x : leaves) {
            const Inst& in = p.insts[x];
            if (in.op == InstOp::match) {
                matchHere = true;
                // Threads after a match have lower priority and are dropped in first-match mode.
                // In longest mode they go on, since they may yield a longer match.
                if (!longest) break;
                continue;
            }
            if (isEnd || !p.matches(in, rep)) continue;
            uint32_t d = kSparse[in.out];
            if (d < ksize && kernel[d] == in.out) continue;
            kSparse[in.out] = static_cast<uint32_t>(ksize);
            kernel[ksize++] = in.out;
        }
        uint8_t nf = 0;
        if (cf & classWord) nf |= prevWord;
        if (cf & classNL) nf |= prevNL;
        bool matched = (sf & matchedFlag) || matchHere;
        if (matched) nf |= matchedFlag;
        // Once something has matched, no later starting point may compete with it.
        if ((sf & searching) && unanchored && !matched) nf |= searching;
        nf &= stateMask;
        int32_t next = deadBit;
        // An empty list still has a future while searching; otherwise the transition is dead.
        if (ksize > 0 || (nf & searching)) {
            if (mem > memBudget) {
                if (++resets > maxResets) return failedResult;
                reset();
                // kernel is scratch outside the cache, so it survives the reset and the next state
                // can be built from it.
                next = intern(kernel.data(), ksize, nf);
                return next | (matchHere ? matchBit : 0); // s is gone: not cached
            }
            next = intern(kernel.data(), ksize, nf);
        }
        int32_t result = next | (matchHere ? matchBit : 0);
        trans[static_cast<size_t>(off) + k] = result;
        return result;
    }

    // One byte of look-behind is enough, because the newline and the word characters are ASCII.
    uint8_t forwardContext(std::string_view text, size_t pos) const {
        uint8_t f = searching;
        if (pos == 0)
            f |= atStart;
        else {
            unsigned char c = static_cast<unsigned char>(text[pos - 1]);
            if (c == '\n') f |= prevNL;
            if (isWordByte(c)) f |= prevWord;
        }
        return f;
    }
};

DFA::DFA(const Prog& prog, bool longest) : impl_(std::make_unique<Impl>(prog, longest)) {}
DFA::~DFA() = default;

namespace {

// The forward scan, specialised on whether a prefilter runs and whether the first match ends it.
template <bool kPrefix, bool kEarliest>
DFAResult scanForward(DFA::Impl& d, std::string_view text, size_t i, size_t& end,
                      Prefix::Cursors& cursors) {
    const Prog& p = d.p;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Must come before trans.data() is read, because creating the start state can move the table.
    int32_t s = d.startState(d.forwardContext(text, i)) & offsetMask;
    std::ptrdiff_t last = -1;
    const int32_t* T = d.trans.data();
    const uint16_t* A = d.ascii;
    for (;;) {
        if (i >= n) [[unlikely]] {
            // The end column settles assertions such as the end of text and reports a match that
            // ends at n.
            int32_t x = T[s + d.nclass];
            if (x < 0) x = d.compute(s, d.nclass);
            if (x == failedResult) return DFAResult::failed;
            if (x & matchBit) last = static_cast<std::ptrdiff_t>(n);
            break;
        }
        unsigned c = t[i];
        int k, w = 1;
        if (c < 0x80) [[likely]]
            k = A[c];
        else
            k = d.classOf(decodeRune(t + i, t + n, w));
        int32_t x = T[s + k];
        // One test keeps the common step fast: unknown (negative), match, dead, and with a
        // prefilter a start state, all leave the fast path.
        constexpr int32_t special =
            int32_t(0x80000000u) | matchBit | deadBit | (kPrefix ? startBit : 0);
        // Most characters take this branch: a table lookup, a single test and a step.
        if ((x & special) == 0) [[likely]] {
            s = x & offsetMask;
            i += w;
            continue;
        }
        if (x < 0) {
            x = d.compute(s, k);
            if (x == failedResult) return DFAResult::failed;
            // compute may have grown or reset the table, so the old pointer can dangle.
            T = d.trans.data();
        }
        if (x & matchBit) {
            if (kEarliest) {
                end = i;
                return DFAResult::match;
            }
            last = static_cast<std::ptrdiff_t>(i);
        }
        // Tested after the match bit, because one transition can carry both.
        if (x & deadBit) break;
        s = x & offsetMask;
        i += w;
        if (kPrefix && (x & startBit)) {
            size_t q = p.prefix.find(text, i, cursors);
            // A state with startBit is still searching, so no match has been recorded and ending
            // here loses none.
            if (q == std::string_view::npos) break;
            if (q != i) {
                i = q;
                // The jump changed the character before i, so the state has to be chosen again
                // from the new context. If q equals i, the current state is already right.
                s = d.startState(d.forwardContext(text, i)) & offsetMask;
                T = d.trans.data();
            }
        }
    }
    if (last < 0) return DFAResult::noMatch;
    end = static_cast<size_t>(last);
    return DFAResult::match;
}

} // namespace

// With earliest, stops at the first match end seen; otherwise goes on to the end that priority, or
// longest mode, selects. end is written only on a match.
DFAResult DFA::searchForward(std::string_view text, size_t pos, bool earliest, size_t& end) {
    Impl& d = *impl_;
    const Prog& p = d.p;
    if (p.anchorStart && pos != 0) return DFAResult::noMatch;
    d.resets = 0;
    const bool hasPrefix = !p.prefix.empty() && !p.anchorStart;
    Prefix::Cursors cursors;
    if (hasPrefix) {
        // No match can begin before the first prefix hit, so the scan starts there.
        pos = p.prefix.find(text, pos, cursors);
        if (pos == std::string_view::npos) return DFAResult::noMatch;
        return earliest ? scanForward<true, true>(d, text, pos, end, cursors)
                        : scanForward<true, false>(d, text, pos, end, cursors);
    }
    return earliest ? scanForward<false, true>(d, text, pos, end, cursors)
                    : scanForward<false, false>(d, text, pos, end, cursors);
}

// Reads the text from end down to lowest, so the program must be built for reversed text: here
// atStart means the end of the text, and the "previous" character is the one after end. Each match
// overwrites last, which leaves the lowest start reported. start is written only on a match.
DFAResult DFA::searchReverse(std::string_view text, size_t lowest, size_t end, size_t& start) {
    Impl& d = *impl_;
    d.resets = 0;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    uint8_t f = searching;
    if (end == n)
        f |= atStart;
    else {
        if (t[end] == '\n') f |= prevNL;
        if (isWordByte(t[end])) f |= prevWord;
    }
    int32_t s = d.startState(f) & offsetMask;
    std::ptrdiff_t last = -1;
    const int32_t* T = d.trans.data();
    size_t i = end;
    for (;;) {
        int k;
        int w = 1;
        // At lowest one more transition is taken on the character before it, only as context for
        // assertions and the delayed match, and then the loop ends. If lowest is 0, the end column
        // takes that role.
        bool stop = i <= lowest;
        if (stop) {
            if (lowest == 0)
                k = d.nclass;
            else {
                unsigned c = t[lowest - 1];
                k = c < 0x80 ? d.ascii[c] : d.classOf(decodeLast(t, t + lowest, w));
            }
        } else {
            unsigned c = t[i - 1];
            // Bounded by lowest, so a rune is not decoded from bytes outside the range searched.
            k = c < 0x80 ? d.ascii[c] : d.classOf(decodeLast(t + lowest, t + i, w));
        }
        int32_t x = T[s + k];
        if (x < 0) {
            x = d.compute(s, k);
            if (x == failedResult) return DFAResult::failed;
            T = d.trans.data();
        }
        if (x & matchBit) last = static_cast<std::ptrdiff_t>(i);
        s = x & offsetMask;
        if (stop || (x & deadBit)) break;
        i -= w;
    }
    if (last < 0) return DFAResult::noMatch;
    start = static_cast<size_t>(last);
    return DFAResult::match;
}

} // namespace fendral::regexp
