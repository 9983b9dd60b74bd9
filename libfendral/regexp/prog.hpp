// The compiled program and the matching engines over it. Internal to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/regexp/regexp.hpp"
#include "libfendral/regexp/syntax.hpp"

namespace fendral::regexp {

enum class InstOp : uint8_t {
    fail,
    match,
    rune1,
    runeClass,
    any,
    anyNotNL,
    split,
    nop,
    save,
    empty
};

struct Inst {
    InstOp op = InstOp::fail;
    uint8_t empty = 0; // InstOp::empty: the conditions
    uint32_t out = 0, out1 = 0;
    uint32_t arg = 0; // rune1: the rune; runeClass: class index; save: slot
};

struct RuneClass {
    uint64_t ascii[2] = {0, 0};
    Ranges ranges;
    bool contains(char32_t r) const {
        if (r < 128) return (ascii[r >> 6] >> (r & 63)) & 1;
        size_t lo = 0, hi = ranges.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (r > ranges[mid].second)
                lo = mid + 1;
            else if (r < ranges[mid].first)
                hi = mid;
            else
                return true;
        }
        return false;
    }
};

class DFA;
class PikeVM;

// Bytes every match begins with; a position may allow two bytes (the cases of an ASCII letter).
struct Prefix {
    std::string lit; // the bytes, first alternative of each position
    std::vector<std::pair<unsigned char, unsigned char>> sets;
    bool fold = false; // some position allows two bytes
    size_t rare = 0;   // the position searched for first
    bool empty() const { return sets.empty(); }
    using Cursors = CaseCursors;
    // Offset of the first place at or after from where the prefix stands, or npos. Calls on one
    // text may share cursors, reset (valid = false) whenever the text or from goes back.
    size_t find(std::string_view text, size_t from) const {
        Cursors c;
        return find(text, from, c);
    }
    size_t find(std::string_view text, size_t from, Cursors& c) const;
};

struct Prog {
    std::string pattern;
    std::vector<Inst> insts;
    std::vector<RuneClass> classes;
    uint32_t start = 0;
    int numGroups = 0;
    uint8_t emptyUsed = 0;    // the empty-width conditions the program tests
    bool anchorStart = false; // every match starts at the beginning of the text
    Prefix prefix;            // every match begins with these bytes
    bool prefixOnly = false;  // the pattern is that literal (no case folding) and no more
    // Every match holds one of these texts somewhere (none known when empty).
    std::shared_ptr<const std::vector<Prefix>> required;

    // Reversed program (for finding where a match starts), built with the forward one.
    std::unique_ptr<Prog> reverse;

    // Lazy DFA caches, one per mode, guarded by dfaMu.
    mutable std::mutex dfaMu;
    mutable std::unique_ptr<DFA> dfaFirst, dfaLongest;
    mutable std::unique_ptr<PikeVM> pike;

    Prog();
    ~Prog();

    bool matches(const Inst& in, char32_t r) const {
        switch (in.op) {
        case InstOp::rune1:
            return r == in.arg;
        case InstOp::runeClass:
            return classes[in.arg].contains(r);
        case InstOp::any:
            return true;
        case InstOp::anyNotNL:
            return r != '\n';
        default:
            return false;
        }
    }
};

// The texts one of which every match of the tree holds, each as the positions of a Prefix (its
// lit and rare not yet set); empty when there is no such set worth searching for.
std::vector<Prefix> requiredTexts(const Node& root);

// Compiles the tree; reverse makes the program that matches the reversed texts.
Result<std::unique_ptr<Prog>> compileProg(const Node& root, int numGroups, bool reverse);

// The empty-width conditions that hold at byte offset p of text.
inline uint8_t emptyAt(std::string_view text, size_t p) {
    uint8_t f = 0;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    if (p == 0)
        f |= emptyBeginText | emptyBeginLine;
    else if (t[p - 1] == '\n')
        f |= emptyBeginLine;
    if (p == text.size())
        f |= emptyEndText | emptyEndLine;
    else if (t[p] == '\n')
        f |= emptyEndLine;
    bool before = p > 0 && isWordByte(t[p - 1]);
    bool after = p < text.size() && isWordByte(t[p]);
    f |= before != after ? emptyWordBoundary : emptyNoWordBoundary;
    return f;
}

// Offset of the first occurrence of lit in text at or after from, or npos.
size_t findLiteral(std::string_view text, size_t from, std::string_view lit);

// Pike VM. Searches text[pos, limit] (text is the context) for the leftmost-first match;
// anchored requires it to start at pos. Fills caps (2 * (numGroups + 1)) and returns true.
class PikeVM {
  public:
    explicit PikeVM(const Prog& prog);
    bool search(std::string_view text, size_t pos, size_t limit, bool anchored,
                std::ptrdiff_t* caps);

  private:
    struct Queue {
        std::vector<uint32_t> sparse, dense;
        std::vector<uint32_t> slot;       // per dense entry of a leaf: its row in caps
        std::vector<std::ptrdiff_t> caps; // one row per leaf thread (a rune or match inst)
        size_t size = 0, leaves = 0;
        bool contains(uint32_t pc) const {
            uint32_t d = sparse[pc];
            return d < size && dense[d] == pc;
        }
    };
    struct Entry {
        uint32_t pc;
        int32_t slot; // >= 0: restore caps[slot] to val
        std::ptrdiff_t val;
    };
    void add(Queue& q, uint32_t pc, size_t pos, std::ptrdiff_t* cap, uint8_t flags);

    const Prog& prog_;
    int ncap_;
    Queue q0_, q1_;
    std::vector<Entry> stack_;
    std::vector<std::ptrdiff_t> work_;
};

// Lazy DFA over character classes of the program.
enum class DFAResult { match, noMatch, failed };

class DFA {
  public:
    // longest: keep going after a match (for the reverse scan), else leftmost-first.
    DFA(const Prog& prog, bool longest);
    ~DFA();
    // Forward search from pos (unanchored unless the program is anchored). With earliest, stops
    // at the first match; else end is the end of the leftmost-first match.
    DFAResult searchForward(std::string_view text, size_t pos, bool earliest, size_t& end);
    // Anchored backward scan from end down to lowest, longest match: start gets the earliest
    // start of a match ending at end.
    DFAResult searchReverse(std::string_view text, size_t lowest, size_t end, size_t& start);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace fendral::regexp
