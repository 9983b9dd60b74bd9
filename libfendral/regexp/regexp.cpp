// The public face of the engine: compile, match test, find, find all, quoting.
#include "libfendral/regexp/regexp.hpp"

#include <algorithm>

#include "libfendral/regexp/prog.hpp"

namespace fendral::regexp {

namespace {

// Leftmost-first match from pos; caps must hold 2 * (numGroups + 1) entries.
bool findLocked(const Prog& p, std::string_view text, size_t pos, std::ptrdiff_t* caps,
                std::unique_ptr<PikeVM>& pike) {
    // The caller must hold dfaMu, since the automata and the Pike VM are built on first use and
    // changed by searching.
    if (!p.dfaFirst) p.dfaFirst = std::make_unique<DFA>(p, false);
    if (!p.dfaLongest) p.dfaLongest = std::make_unique<DFA>(*p.reverse, true);
    auto runPike = [&](size_t from, size_t limit, bool anchored) {
        if (!pike) pike = std::make_unique<PikeVM>(p);
        return pike->search(text, from, limit, anchored, caps);
    };
    size_t end = 0;
    // The forward scan yields only where the match ends. The reversed program then runs back from
    // there to find the start: for ab in "xxab", end is 4 and start becomes 2.
    DFAResult r = p.dfaFirst->searchForward(text, pos, false, end);
    if (r == DFAResult::noMatch) return false;
    if (r == DFAResult::failed) return runPike(pos, text.size(), false);
    size_t start = 0;
    r = p.dfaLongest->searchReverse(text, pos, end, start);
    if (r != DFAResult::match) return runPike(pos, text.size(), false);
    // Without groups the two offsets are the whole answer and the slower Pike VM isn't needed.
    if (p.numGroups == 0) {
        caps[0] = static_cast<std::ptrdiff_t>(start);
        caps[1] = static_cast<std::ptrdiff_t>(end);
        return true;
    }
    // The groups are filled by a run over just the match found. If it doesn't end at the same
    // place, the search is repeated from pos over the whole text.
    if (runPike(start, end, true) && caps[1] == static_cast<std::ptrdiff_t>(end)) return true;
    return runPike(pos, text.size(), false);
}

} // namespace

Result<Regexp> Regexp::Compile(std::string_view pattern) {
    auto parsed = parse(pattern);
    if (!parsed) return std::unexpected(parsed.error());
    auto fwd = compileProg(*parsed->root, parsed->numGroups, false);
    auto rev = compileProg(*parsed->root, parsed->numGroups, true);
    if (!fwd || !rev)
        return fail(Errc::invalid, "expression too large: `" + std::string(pattern) + "`");
    // Shared ownership lets copies of a Regexp use one program, along with its caches and mutex.
    std::shared_ptr<Prog> p = std::move(*fwd);
    p->reverse = std::move(*rev);
    p->pattern = std::string(pattern);
    return Regexp(std::move(p));
}

const std::string& Regexp::String() const {
    return prog_->pattern;
}

int Regexp::NumGroups() const {
    return prog_->numGroups;
}

bool Regexp::Match(std::string_view text) const {
    const Prog& p = *prog_;
    // This path touches no cache, so it takes no lock.
    if (p.prefixOnly) return findLiteral(text, 0, p.prefix.lit) != std::string_view::npos;
    std::lock_guard lock(p.dfaMu);
    if (!p.dfaFirst) p.dfaFirst = std::make_unique<DFA>(p, false);
    size_t end;
    // Only yes or no is wanted, so the scan may stop at the first match and end is ignored.
    DFAResult r = p.dfaFirst->searchForward(text, 0, true, end);
    if (r != DFAResult::failed) return r == DFAResult::match;
    std::vector<std::ptrdiff_t> caps(2 * (p.numGroups + 1), -1);
    PikeVM vm(p);
    return vm.search(text, 0, text.size(), false, caps.data());
}

Needles Regexp::Required() const {
    Needles n;
    n.texts_ = prog_->required;
    if (n.texts_) {
        n.next_.resize(n.texts_->size());
        n.cursors_.resize(n.texts_->size());
    }
    return n;
}

bool Needles::Useful() const {
    return texts_ && !texts_->empty();
}

size_t Needles::Find(std::string_view text, size_t from) {
    // Callers check Useful() first: texts_ must be set and hold at least one text.
    const auto& ts = *texts_;
    if (!valid_ || from < from_) {
        for (size_t i = 0; i < ts.size(); ++i) {
            cursors_[i].valid = false;
            next_[i] = ts[i].find(text, from, cursors_[i]);
        }
        valid_ = true;
    } else {
        // A place at or after from is still the next one, and npos stays npos. With places 5 and
        // 40 and from = 10, only the first text is searched again.
        for (size_t i = 0; i < ts.size(); ++i)
            if (next_[i] != std::string_view::npos && next_[i] < from)
                next_[i] = ts[i].find(text, from, cursors_[i]);
    }
    from_ = from;
    if (ts.size() == 1) return next_[0];
    // npos is the largest size_t, so an absent text never wins over one that was found.
    return *std::min_element(next_.begin(), next_.end());
}

std::optional<Groups> Regexp::Find(std::string_view text, std::size_t pos) const {
    if (pos > text.size()) return std::nullopt;
    const Prog& p = *prog_;
    Groups caps(2 * (p.numGroups + 1), -1);
    std::lock_guard lock(p.dfaMu);
    if (!findLocked(p, text, pos, caps.data(), p.pike)) return std::nullopt;
    return caps;
}

std::vector<Groups> Regexp::FindAll(std::string_view text) const {
    std::vector<Groups> out;
    ForEachMatch(text, [&](const Groups& g) {
        out.push_back(g);
        return true;
    });
    return out;
}

void Regexp::ForEachMatch(std::string_view text,
                          const std::function<bool(const Groups&)>& f) const {
    const Prog& p = *prog_;
    // The lock is held while f runs, so f must not call Find, FindAll or ForEachMatch on the same
    // Regexp.
    std::lock_guard lock(p.dfaMu);
    std::ptrdiff_t prevEnd = -1;
    size_t pos = 0;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    Groups caps(2 * (p.numGroups + 1), -1);
    while (pos <= text.size()) {
        // Clears the offsets of the previous match, as the buffer is reused.
        std::fill(caps.begin(), caps.end(), -1);
        if (!findLocked(p, text, pos, caps.data(), p.pike)) break;
        bool accept = true;
        // For a* on "baa" this gives [0,0], then [1,3]; the empty match at 3 touches the previous
        // end and is dropped.
        if (caps[1] == static_cast<std::ptrdiff_t>(pos)) {
            // An empty match: not right after the previous match; step one character.
            if (caps[0] == prevEnd) accept = false;
            int w = 1;
            // At the end of the text w stays 1, which carries pos past the size and ends the loop.
            if (pos < text.size()) decodeRune(t + pos, t + text.size(), w);
            pos += w;
        } else {
            // An empty match further on also lands here. For $ on "abc", [3,3] is reported, found
            // again from pos 3, and then rejected through prevEnd.
            pos = static_cast<size_t>(caps[1]);
        }
        prevEnd = caps[1];
        if (accept && !f(caps)) break;
    }
}

std::string QuoteMeta(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The listed characters are all ASCII, so the bytes of a longer UTF-8 sequence pass
        // through unchanged; a.b becomes a\.b.
        switch (c) {
        case '\\':
        case '.':
        case '+':
        case '*':
        case '?':
        case '(':
        case ')':
        case '|':
        case '[':
        case ']':
        case '{':
        case '}':
        case '^':
        case '$':
            out += '\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

} // namespace fendral::regexp
