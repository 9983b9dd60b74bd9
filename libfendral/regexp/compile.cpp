// Thompson construction: tree to instruction list, forward or reversed.
#include "libfendral/regexp/prog.hpp"

#include <algorithm>
#include <cstdint>

#include "libfendral/utf8.hpp"

namespace fendral::regexp {

namespace {

// A counted repeat compiles its body once per copy, so nested counts multiply: a body repeated
// 1000 times inside another 1000 would ask for a million instructions.
constexpr size_t maxInsts = 100000;

// A piece of the program under construction: where it is entered, and the exits that do not lead
// anywhere yet. Whoever places the piece fills the exits with patch.
struct Frag {
    uint32_t start = 0;
    // Instruction 3 has the holes 6 (out) and 7 (out1).
    std::vector<uint32_t> holes; // inst * 2 + (0: out, 1: out1)
    // Whether the piece can be passed without consuming a character; star needs this to choose its
    // loop.
    bool nullable = false;
};

class Compiler {
  public:
    Compiler(Prog& p, bool reverse) : p_(p), reverse_(reverse) {}

    // Set by emit at the limit and not cleared again. The program is then unusable, and
    // compileProg returns an error instead of it.
    bool tooLarge = false;

    // Emits the instructions of a subtree and returns them with their exits open. Children are
    // compiled by recursion and joined by index, since a reference into the instruction list would
    // not survive the next emit.
    Frag compile(const Node& n) {
        if (tooLarge) return fail();
        switch (n.op) {
        case Op::emptyMatch:
            return nop();
        case Op::literal:
            return rune1(n.rune);
        case Op::charClass: {
            // A class without ranges matches no character, so it becomes a dead end without exits.
            if (n.ranges.empty()) return fail();
            if (n.ranges.size() == 1 && n.ranges[0].first == n.ranges[0].second)
                return rune1(n.ranges[0].first);
            RuneClass c;
            c.ranges = n.ranges;
            // One bit for each ASCII character, beside the full ranges: 'a' (97) is bit 33 of word
            // 1. The bound of 128 keeps a wide range from running past the table.
            for (auto [lo, hi] : n.ranges)
                for (char32_t r = lo; r <= hi && r < 128; ++r)
                    c.ascii[r >> 6] |= uint64_t(1) << (r & 63);
            p_.classes.push_back(std::move(c));
            uint32_t i = emit(InstOp::runeClass);
            p_.insts[i].arg = static_cast<uint32_t>(p_.classes.size() - 1);
            return {i, {i * 2}, false};
        }
        case Op::anyChar: {
            uint32_t i = emit(InstOp::any);
            return {i, {i * 2}, false};
        }
        case Op::anyCharNotNL: {
            uint32_t i = emit(InstOp::anyNotNL);
            return {i, {i * 2}, false};
        }
        case Op::empty: {
            uint8_t f = n.flags;
            // A reversed program meets the text back to front, so the begin and end assertions
            // trade places. Word boundaries look the same from both sides and stay.
            if (reverse_) {
                uint8_t g = f & (emptyWordBoundary | emptyNoWordBoundary);
                if (f & emptyBeginLine) g |= emptyEndLine;
                if (f & emptyEndLine) g |= emptyBeginLine;
                if (f & emptyBeginText) g |= emptyEndText;
                if (f & emptyEndText) g |= emptyBeginText;
                f = g;
            }
            p_.emptyUsed |= f;
            uint32_t i = emit(InstOp::empty);
            p_.insts[i].empty = f;
            return {i, {i * 2}, true};
        }
        case Op::capture: {
            // A reversed program records no group positions; the group's content is compiled as if
            // bare.
            if (reverse_) return compile(*n.subs[0]);
            uint32_t s = emit(InstOp::save);
            // Group 1 saves its start in slot 2 and its end in slot 3.
            p_.insts[s].arg = static_cast<uint32_t>(2 * n.cap);
            Frag sub = compile(*n.subs[0]);
            uint32_t e = emit(InstOp::save);
            p_.insts[e].arg = static_cast<uint32_t>(2 * n.cap + 1);
            patch({s * 2}, sub.start);
            patch(sub.holes, e);
            return {s, {e * 2}, sub.nullable};
        }
        case Op::concat: {
            Frag f;
            bool first = true;
            auto add = [&](const Node& sub) {
                Frag g = compile(sub);
                // The first piece is taken over whole: joined to the blank f instead, its start
                // would be lost and the result could not be nullable.
                if (first) {
                    f = std::move(g);
                    first = false;
                } else {
                    patch(f.holes, g.start);
                    f.holes = std::move(g.holes);
                    f.nullable = f.nullable && g.nullable;
                }
            };
            if (reverse_)
                for (size_t k = n.subs.size(); k-- > 0;) add(*n.subs[k]);
            else
                for (auto& sub : n.subs) add(*sub);
            return f;
        }
        case Op::alternate: {
            // split(a1, split(a2, ... an)), built from the end.
            Frag f = compile(*n.subs.back());
            // The last branch is already compiled, so this begins at the one before it. For a|b|c
            // it makes split(b, c), then split(a, that); out is the preferred side, so earlier
            // branches win.
            for (size_t k = n.subs.size() - 1; k-- > 0;) {
                Frag a = compile(*n.subs[k]);
                uint32_t s = emit(InstOp::split);
                p_.insts[s].out = a.start;
                p_.insts[s].out1 = f.start;
                // The branches' exits stay open together, and one later patch sends them all to
                // the same place.
                a.holes.insert(a.holes.end(), f.holes.begin(), f.holes.end());
                f = {s, std::move(a.holes), a.nullable || f.nullable};
            }
            return f;
        }
        case Op::star:
            return star(*n.subs[0], n.greedy);
        case Op::plus:
            return plus(compile(*n.subs[0]), n.greedy);
        case Op::quest:
            return quest(compile(*n.subs[0]), n.greedy);
        case Op::repeat:
            return repeat(n);
        }
        return fail();
    }

    void patch(const std::vector<uint32_t>& holes, uint32_t target) {
        for (uint32_t h : holes) {
            Inst& in = p_.insts[h >> 1];
            (h & 1 ? in.out1 : in.out) = target;
        }
    }

    // At the limit it returns 0 without adding anything. Callers go on to write through that
    // index, which works because compileProg puts an instruction at 0 before anything else.
    uint32_t emit(InstOp op) {
        if (p_.insts.size() >= maxInsts) {
            tooLarge = true;
            return 0;
        }
        p_.insts.push_back(Inst{op});
        return static_cast<uint32_t>(p_.insts.size() - 1);
    }

  private:
    Prog& p_;
    bool reverse_;

    // It has no holes, so nothing placed after it can be reached through it.
    Frag fail() { return {emit(InstOp::fail), {}, false}; }
    Frag nop() {
        uint32_t i = emit(InstOp::nop);
        return {i, {i * 2}, true};
    }
    Frag rune1(char32_t r) {
        uint32_t i = emit(InstOp::rune1);
        p_.insts[i].arg = r;
        return {i, {i * 2}, false};
    }

    // A split whose preferred branch is body (greedy) or the exit; returns the exit hole.
    uint32_t loopSplit(uint32_t& s, uint32_t body, bool greedy) {
        // For a split at 5, greedy puts the body in out and returns hole 11 (out1); otherwise the
        // body goes in out1 and hole 10 is returned.
        s = emit(InstOp::split);
        if (greedy) {
            p_.insts[s].out = body;
            return s * 2 + 1;
        }
        p_.insts[s].out1 = body;
        return s * 2;
    }

    Frag star(const Node& sub, bool greedy) {
        Frag body = compile(sub);
        // A nullable body inside a one-split loop would lose its priority order within the
        // closure; (x+)? keeps it.
        if (body.nullable) return quest(plus(std::move(body), greedy), greedy);
        // The split is the entry, so the body can be skipped at once, and the body's exits lead
        // back to it for another round.
        uint32_t s;
        uint32_t exit = loopSplit(s, body.start, greedy);
        patch(body.holes, s);
        return {s, {exit}, true};
    }

    // Entered at the body rather than at the split, so one pass is made before the choice to
    // repeat or leave.
    Frag plus(Frag body, bool greedy) {
        uint32_t s;
        uint32_t exit = loopSplit(s, body.start, greedy);
        patch(body.holes, s);
        return {body.start, {exit}, body.nullable};
    }

    Frag quest(Frag body, bool greedy) {
        uint32_t s;
        uint32_t exit = loopSplit(s, body.start, greedy);
        // Both ways out, skipping the body and finishing it, go on to the same place.
        body.holes.push_back(exit);
        return {s, std::move(body.holes), true};
    }

    Frag concat2(Frag a, Frag b) {
        patch(a.holes, b.start);
        return {a.start, std::move(b.holes), a.nullable && b.nullable};
    }

    // Each copy is compiled afresh from the tree, since a piece's exits can lead to only one
    // place. x{3,} becomes x x x+, and x{2,4} becomes x x (x(x)?)?. The loops stop once tooLarge
    // is set, so that a huge count does not keep them running.
    Frag repeat(const Node& n) {
        const Node& sub = *n.subs[0];
        int min = n.min, max = n.max;
        if (max == -1) {
            if (min == 0) return star(sub, n.greedy);
            Frag f;
            bool have = false;
            // One copy fewer than min, because the x+ after the loop supplies the last required
            // one.
            for (int k = 0; k < min - 1 && !tooLarge; ++k) {
                Frag g = compile(sub);
                f = have ? concat2(std::move(f), std::move(g)) : std::move(g);
                have = true;
            }
            Frag last = plus(compile(sub), n.greedy);
            return have ? concat2(std::move(f), std::move(last)) : last;
        }
        // x{0} matches just the empty text, so the body is not compiled at all.
        if (max == 0) return nop();
        Frag f;
        bool have = false;
        for (int k = 0; k < min && !tooLarge; ++k) {
            Frag g = compile(sub);
            f = have ? concat2(std::move(f), std::move(g)) : std::move(g);
            have = true;
        }
        if (max > min) {
            // x{n,m}: the optional copies nest, (x(x(x)?)?)?, built from the inside out.
            Frag opt = quest(compile(sub), n.greedy);
            for (int k = min + 1; k < max && !tooLarge; ++k) {
                Frag g = compile(sub);
                opt = quest(concat2(std::move(g), std::move(opt)), n.greedy);
            }
            f = have ? concat2(std::move(f), std::move(opt)) : std::move(opt);
        }
        return f;
    }
};

// Collects from the front of the tree the bytes every match begins with; true when the whole
// node was consumed that way.
bool literalPrefix(const Node& n, Prefix& out) {
    switch (n.op) {
    case Op::literal: {
        // An invalid byte of the text reads as badRune: the prefix ends before it.
        if (n.rune == badRune) return false;
        std::string bytes;
        appendUtf8(bytes, n.rune, true); // a surrogate the pattern names keeps its own bytes
        // One set per byte, so a character of several bytes fills several positions.
        for (unsigned char b : bytes) out.sets.push_back({b, b});
        return true;
    }
    case Op::charClass: {
        // The two cases of an ASCII letter, as (?i) makes them.
        auto& r = n.ranges;
        if (r.size() == 2 && r[0].first == r[0].second && r[1].first == r[1].second &&
            r[1].first < 0x80 && r[0].first + 32 == r[1].first && r[0].first >= 'A' &&
            r[0].first <= 'Z') {
            out.sets.push_back(
                {static_cast<unsigned char>(r[0].first), static_cast<unsigned char>(r[1].first)});
            out.fold = true;
            return true;
        }
        return false;
    }
    case Op::concat:
        // What was gathered before the part that fails stays in out: ab.c returns false but leaves
        // a and b, still a valid prefix.
        for (auto& s : n.subs)
            if (!literalPrefix(*s, out)) return false;
        return true;
    case Op::capture:
        return literalPrefix(*n.subs[0], out);
    default:
        return false;
    }
}

// What every match of a node holds: `exact` when the node matches just the bytes of `seq` (with
// the two cases of a letter at a position), else `any`, texts of which every match holds one
// (no knowledge when empty).
struct Needed {
    bool exact = false;
    // One pair per position: the same byte twice, or the two cases of a letter.
    std::vector<std::pair<unsigned char, unsigned char>> seq;
    std::vector<std::vector<std::pair<unsigned char, unsigned char>>> any;
};

constexpr size_t maxNeeded = 16; // texts searched side by side at most

// The worth of a set of texts for skipping: its shortest text, less for many texts.
size_t neededScore(const std::vector<std::vector<std::pair<unsigned char, unsigned char>>>& v) {
    // Zero for no texts, so that an empty set does not displace one already found.
    if (v.empty()) return 0;
    size_t shortest = SIZE_MAX;
    for (auto& t : v) shortest = std::min(shortest, t.size());
    // A single text of 3 bytes scores 6 and beats a set whose shortest text has 5.
    return v.size() == 1 ? shortest * 2 : shortest;
}

// Works from the leaves up. Returning a blank Needed is the way to say that nothing is known,
// which costs speed but does not make a search wrong.
Needed needed(const Node& n) {
    Needed r;
    switch (n.op) {
    case Op::emptyMatch:
    case Op::empty:
        // An assertion takes no bytes, so it is exact with an empty text and does not break a run
        // of literals around it.
        r.exact = true;
        return r;
    case Op::literal: {
        // An invalid byte of the text reads as badRune: its bytes need not be there.
        if (n.rune == badRune) return r;
        std::string bytes;
        appendUtf8(bytes, n.rune);
        r.exact = true;
        for (unsigned char b : bytes) r.seq.push_back({b, b});
        return r;
    }
    case Op::charClass: {
        Prefix one;
        if (literalPrefix(n, one)) {
            r.exact = true;
            r.seq = one.sets;
        }
        return r;
    }
    case Op::capture:
        return needed(*n.subs[0]);
    case Op::plus:
    case Op::repeat: {
        // With a minimum of 0 the body may be absent, so its texts are not needed.
        if (n.op == Op::repeat && n.min < 1) return r;
        Needed c = needed(*n.subs[0]);
        if (c.exact) {
            // The body's text occurs at least once, but the number of copies is open, so the
            // result goes into any and is not exact: (ab)+ needs ab.
            if (!c.seq.empty()) r.any.push_back(std::move(c.seq));
        } else {
            r.any = std::move(c.any);
        }
        return r;
    }
    case Op::concat: {
        // Runs of exact parts join into one text; the best text or set found stands for all.
        std::vector<std::pair<unsigned char, unsigned char>> run;
        r.exact = true;
        auto offer = [&](std::vector<std::vector<std::pair<unsigned char, unsigned char>>> v) {
            // Strictly greater, so the earlier of two equals is kept. In ab.cde the run ab scores
            // 4 and is replaced by cde with 6.
            if (neededScore(v) > neededScore(r.any)) r.any = std::move(v);
        };
        for (auto& s : n.subs) {
            Needed c = needed(*s);
            if (c.exact) {
                run.insert(run.end(), c.seq.begin(), c.seq.end());
                continue;
            }
            r.exact = false;
            if (!run.empty()) offer({std::move(run)});
            // After the move the run is cleared, so the next one starts from a known empty state.
            run.clear();
            offer(std::move(c.any));
        }
        if (r.exact) {
            r.seq = std::move(run);
            r.any.clear();
        } else if (!run.empty()) {
            offer({std::move(run)});
        }
        return r;
    }
    case Op::alternate:
        // One text of each branch: a branch without one leaves nothing to search for.
        for (auto& s : n.subs) {
            Needed c = needed(*s);
            if (c.exact) {
                // A branch that matches the empty text needs no bytes, so the whole alternation
                // requires nothing.
                if (c.seq.empty()) return Needed{};
                r.any.push_back(std::move(c.seq));
            } else {
                if (c.any.empty()) return Needed{};
                for (auto& t : c.any) r.any.push_back(std::move(t));
            }
            if (r.any.size() > maxNeeded) return Needed{};
        }
        return r;
    default:
        return r;
    }
}

// True only when the begin-text assertion is found at the very front. Other shapes give false,
// even an alternation whose branches all start with it, so false does not prove that a match may
// start later.
bool startsAnchored(const Node& n) {
    switch (n.op) {
    case Op::empty:
        return n.flags & emptyBeginText;
    case Op::concat:
        return !n.subs.empty() && startsAnchored(*n.subs[0]);
    case Op::capture:
        return startsAnchored(*n.subs[0]);
    default:
        return false;
    }
}

} // namespace

// Turns what needed found into searchable texts. An exact node gives its whole text as the single
// entry; an empty result means that no text is known to be required.
std::vector<Prefix> requiredTexts(const Node& root) {
    Needed nd = needed(root);
    if (nd.exact) {
        nd.any.clear();
        if (!nd.seq.empty()) nd.any.push_back(std::move(nd.seq));
    }
    std::vector<Prefix> out;
    for (auto& t : nd.any) {
        Prefix p;
        p.sets = std::move(t);
        // One position with two different bytes makes the whole text a case-folding one.
        for (auto& [a, b] : p.sets) p.fold = p.fold || a != b;
        out.push_back(std::move(p));
    }
    return out;
}

Prog::Prog() = default;
Prog::~Prog() = default;

Result<std::unique_ptr<Prog>> compileProg(const Node& root, int numGroups, bool reverse) {
    auto p = std::make_unique<Prog>();
    p->numGroups = numGroups;
    Compiler c(*p, reverse);
    c.emit(InstOp::fail); // pc 0: never a target, so 0 can mean "none"
    Frag f = c.compile(root);
    uint32_t m = c.emit(InstOp::match);
    // Tested before the patch and before any use of f or m, as both may hold the 0 that emit
    // returns at the limit.
    if (c.tooLarge) return fail(Errc::invalid, "expression too large");
    c.patch(f.holes, m);
    p->start = f.start;
    // The search aids are worked out from the tree for the forward program only.
    if (!reverse) {
        p->anchorStart = startsAnchored(root);
        bool whole = literalPrefix(root, p->prefix);
        // Nothing but these bytes can match then. A folded letter rules it out, as its position
        // allows two bytes.
        p->prefixOnly = whole && !p->prefix.fold && !p->prefix.empty();
        static const unsigned char rank[256] = {
#include "libfendral/regexp/byte_rank.inc"
        };
        // Fills lit with the first byte of each pair and sets rare to the position whose second
        // byte ranks lowest, the earlier one on a tie. For an empty prefix the loop does not run.
        auto finish = [&](Prefix& pre) {
            for (size_t k = 0; k < pre.sets.size(); ++k) {
                pre.lit += static_cast<char>(pre.sets[k].first);
                if (rank[pre.sets[k].second] < rank[pre.sets[pre.rare].second]) pre.rare = k;
            }
        };
        finish(p->prefix);
        auto req = requiredTexts(root);
        for (auto& t : req) finish(t);
        p->required = std::make_shared<const std::vector<Prefix>>(std::move(req));
    }
    return p;
}

} // namespace fendral::regexp
