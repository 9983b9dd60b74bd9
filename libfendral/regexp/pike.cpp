// Pike VM: a breadth-first simulation with one thread per instruction, for submatches.
#include <cstring>

#include "libfendral/regexp/prog.hpp"

namespace fendral::regexp {

namespace {

// Instructions that end a closure: a thread waits there for the next character or matches.
bool isLeaf(InstOp op) {
    return op == InstOp::match || op == InstOp::rune1 || op == InstOp::runeClass ||
           op == InstOp::any || op == InstOp::anyNotNL;
}

} // namespace

// Both queues are sized here once, so a search doesn't grow them. A queue holds an instruction at
// most once, which bounds it at n entries. Capture rows exist only for leaves, because other
// instructions do their work inside add. With two groups a row has 2 * (2 + 1) = 6 offsets.
PikeVM::PikeVM(const Prog& prog) : prog_(prog), ncap_(2 * (prog.numGroups + 1)) {
    size_t n = prog.insts.size();
    size_t leaves = 0;
    for (auto& in : prog.insts) leaves += isLeaf(in.op);
    for (Queue* q : {&q0_, &q1_}) {
        q->sparse.assign(n, 0);
        q->dense.assign(n, 0);
        q->slot.assign(n, 0);
        q->caps.assign(leaves * ncap_, -1);
    }
    work_.assign(ncap_, -1);
}

// Queues pc0 and whatever it reaches without reading a character, walking depth first with an
// explicit stack so that a deep program can't exhaust the call stack. The order of queueing is the
// order of priority. cap is changed on the way, but holds its old values again on return.
void PikeVM::add(Queue& q, uint32_t pc0, size_t pos, std::ptrdiff_t* cap, uint8_t flags) {
    stack_.clear();
    stack_.push_back({pc0, -1, 0});
    while (!stack_.empty()) {
        Entry e = stack_.back();
        stack_.pop_back();
        if (e.slot >= 0) {
            cap[e.slot] = e.val;
            continue;
        }
        uint32_t pc = e.pc;
        // The instruction was already reached by a thread of higher priority, so this one is
        // dropped. This also ends loops that read no character.
        if (q.contains(pc)) continue;
        uint32_t d = static_cast<uint32_t>(q.size++);
        // The two arrays point at each other, so setting size to 0 empties the queue and stale
        // entries do no harm.
        q.sparse[pc] = d;
        q.dense[d] = pc;
        const Inst& in = prog_.insts[pc];
        switch (in.op) {
        case InstOp::fail:
            break;
        case InstOp::nop:
            stack_.push_back({in.out, -1, 0});
            break;
        case InstOp::split:
            // The stack is last in, first out: out goes on second so that all it leads to is
            // queued before out1.
            stack_.push_back({in.out1, -1, 0});
            stack_.push_back({in.out, -1, 0});
            break;
        case InstOp::save:
            if (static_cast<int>(in.arg) < ncap_) {
                // The restore entry lies beneath out, so it is popped only after everything behind
                // out has copied the new offset. The alternatives still on the stack then see the
                // old one.
                stack_.push_back({0, static_cast<int32_t>(in.arg), cap[in.arg]});
                cap[in.arg] = static_cast<std::ptrdiff_t>(pos);
            }
            stack_.push_back({in.out, -1, 0});
            break;
        case InstOp::empty:
            // All adds to one queue share a text position and so the same flags; a condition that
            // fails here would fail for a later thread too.
            if ((in.empty & ~flags) == 0) stack_.push_back({in.out, -1, 0});
            break;
        default: {
            size_t row = q.leaves++;
            q.slot[d] = static_cast<uint32_t>(row);
            std::memcpy(&q.caps[row * ncap_], cap, ncap_ * sizeof(std::ptrdiff_t));
            break;
        }
        }
    }
}

bool PikeVM::search(std::string_view text, size_t pos, size_t limit, bool anchored,
                    std::ptrdiff_t* caps) {
    const Prog& p = prog_;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = t + text.size();
    if (p.anchorStart) {
        if (pos != 0) return false;
        anchored = true;
    }
    Queue* clist = &q0_;
    Queue* nlist = &q1_;
    Prefix::Cursors cursors; // one text, from a growing place
    clist->size = clist->leaves = 0;
    bool matched = false;
    for (size_t i = pos;;) {
        if (clist->size == 0) {
            if (matched || (anchored && i != pos)) break;
            if (!anchored && !p.prefix.empty()) {
                // With no thread alive, nothing can match before the next place of the prefix, so
                // the scan jumps there.
                size_t q = p.prefix.find(text.substr(0, limit), i, cursors);
                if (q == std::string_view::npos) break;
                i = q;
            }
        }
        // The new thread is added behind those that started earlier, which gives the leftmost
        // start priority. After a match no new start is tried.
        if (!matched && (!anchored || i == pos)) {
            for (int k = 0; k < ncap_; ++k) work_[k] = -1;
            work_[0] = static_cast<std::ptrdiff_t>(i);
            add(*clist, p.start, i, work_.data(), emptyAt(text, i));
        }
        char32_t r = 0;
        int w = 0;
        // At the limit no character is read, but the pass still runs so that a waiting match
        // instruction is seen.
        bool atEnd = i >= limit;
        if (!atEnd) r = decodeRune(t + i, end, w);
        uint8_t nextFlags = atEnd ? 0 : emptyAt(text, i + w);
        nlist->size = nlist->leaves = 0;
        for (size_t d = 0; d < clist->size; ++d) {
            const Inst& in = p.insts[clist->dense[d]];
            if (!isLeaf(in.op)) continue;
            std::ptrdiff_t* tc = &clist->caps[clist->slot[d] * ncap_];
            // Threads ahead of this one are already in nlist and may still replace the result.
            // With the list [rune a, match] after the first a of "aa", end 1 is recorded now and
            // end 2 one step later.
            if (in.op == InstOp::match) {
                std::memcpy(caps, tc, ncap_ * sizeof(std::ptrdiff_t));
                caps[1] = static_cast<std::ptrdiff_t>(i);
                matched = true;
                break; // lower-priority threads are cut off
            }
            if (!atEnd && p.matches(in, r)) {
                std::memcpy(work_.data(), tc, ncap_ * sizeof(std::ptrdiff_t));
                add(*nlist, in.out, i + w, work_.data(), nextFlags);
            }
        }
        std::swap(clist, nlist);
        if (atEnd) break;
        i += w;
    }
    return matched;
}

size_t Prefix::find(std::string_view text, size_t from, Cursors& cs) const {
    if (!fold) return findLiteral(text, from, lit);
    size_t n = sets.size();
    if (from > text.size() || text.size() - from < n) return std::string_view::npos;
    // Two memchr cursors, one per case of the rare position's letter; each moves on only when
    // the place it holds is left behind.
    const char* base = text.data();
    // For 10 bytes of text, n = 3 and rare = 1 this is 9: the last start is 7, which puts the rare
    // byte at 8.
    const size_t last = text.size() - n + rare + 1; // one past the last place it may stand
    const char b[2] = {static_cast<char>(sets[rare].first), static_cast<char>(sets[rare].second)};
    size_t cur = from + rare;
    auto next = [&](char c) {
        auto h = static_cast<const char*>(std::memchr(base + cur, c, last - cur));
        return h ? static_cast<size_t>(h - base) : last;
    };
    if (!cs.valid) {
        cs.at[0] = next(b[0]);
        // When both bytes are equal the second cursor is parked at the end, so the text isn't
        // scanned twice.
        cs.at[1] = b[1] == b[0] ? last : next(b[1]);
        cs.valid = true;
    }
    while (cur < last) {
        // A cursor still ahead of cur is kept. A case that is far off or absent is thus not looked
        // for again after each failed candidate.
        for (int k = 0; k < 2; ++k)
            if (cs.at[k] < cur) cs.at[k] = next(b[k]);
        size_t c = std::min(cs.at[0], cs.at[1]);
        if (c >= last) break;
        const unsigned char* s = reinterpret_cast<const unsigned char*>(base + c - rare);
        size_t k = 0;
        while (k < n && (s[k] == sets[k].first || s[k] == sets[k].second)) ++k;
        if (k == n) return c - rare;
        cur = c + 1;
    }
    return std::string_view::npos;
}

size_t findLiteral(std::string_view text, size_t from, std::string_view lit) {
    if (lit.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || text.size() - from < lit.size()) return std::string_view::npos;
    // memchr on the rarest byte of the literal, then compare the whole.
    static const unsigned char rank[256] = {
#include "libfendral/regexp/byte_rank.inc"
    };
    size_t j = 0;
    for (size_t k = 1; k < lit.size(); ++k)
        if (rank[static_cast<unsigned char>(lit[k])] < rank[static_cast<unsigned char>(lit[j])])
            j = k;
    const char* base = text.data();
    const char* s = base + from + j;
    // Inclusive, hence the + 1 in the memchr length. A hit no later than this leaves room for the
    // whole literal, so memcmp stays inside the text.
    const char* last = base + text.size() - lit.size() + j; // last place lit[j] may stand
    while (s <= last) {
        const void* hit = std::memchr(s, lit[j], static_cast<size_t>(last - s) + 1);
        if (!hit) return std::string_view::npos;
        const char* c = static_cast<const char*>(hit) - j;
        if (std::memcmp(c, lit.data(), lit.size()) == 0) return static_cast<size_t>(c - base);
        s = static_cast<const char*>(hit) + 1;
    }
    return std::string_view::npos;
}

} // namespace fendral::regexp
