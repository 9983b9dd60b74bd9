// A regular-expression engine with RE2 syntax and leftmost-first semantics, in linear time.
// Texts and patterns are byte strings read as UTF-8; an invalid byte counts as one character.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace fendral::regexp {

// Byte offsets of one match: [2g] is the start and [2g+1] the end of group g (group 0 is the
// whole match); both are -1 for a group that took no part in the match.
using Groups = std::vector<std::ptrdiff_t>;

struct Prog;
struct Prefix;

// Where each case of a folded text's rarest letter stands next in one text (its end when the
// case does not): a search from a growing start looks for each case once, not once a call.
struct CaseCursors {
    std::size_t at[2] = {0, 0};
    bool valid = false;
};

// Where in a text a match may be: the places of the texts one of which every match holds, found
// with memchr and memcmp rather than stepped over byte by byte.
class Needles {
  public:
    // False when the pattern gives nothing to search for, so any place may hold a match.
    bool Useful() const;
    // The offset of the first of the texts at or after from, or npos. Calls on one text with a
    // growing from reuse what earlier calls found: call Forget() whenever the text changes.
    std::size_t Find(std::string_view text, std::size_t from);
    void Forget() { valid_ = false; }

  private:
    friend class Regexp;
    std::shared_ptr<const std::vector<Prefix>> texts_;
    std::vector<std::size_t> next_;    // per text: its next place at or after from_, or npos
    std::vector<CaseCursors> cursors_; // per text
    std::size_t from_ = 0;
    bool valid_ = false;
};

class Regexp {
  public:
    // Compiles a pattern. The error (kind Errc::invalid) reads like "missing closing ): `(a`".
    static Result<Regexp> Compile(std::string_view pattern);

    // The pattern as given to Compile.
    const std::string& String() const;
    // The number of capturing groups, not counting the whole match.
    int NumGroups() const;

    // True when the pattern matches somewhere in text.
    bool Match(std::string_view text) const;
    // A searcher for the places where a match may start or hold.
    Needles Required() const;
    // The leftmost-first match that starts at or after pos; the whole text is the context for
    // ^, $, \b and \B. The result has 2 * (NumGroups() + 1) offsets into text.
    std::optional<Groups> Find(std::string_view text, std::size_t pos = 0) const;
    // All successive non-overlapping matches, left to right. An empty match right after the
    // previous match is skipped; after an empty match the scan moves on one character.
    std::vector<Groups> FindAll(std::string_view text) const;
    // Calls f with each match FindAll lists, left to right, until f returns false. The groups
    // are one buffer reused from call to call, so a long text with many matches costs no memory.
    void ForEachMatch(std::string_view text, const std::function<bool(const Groups&)>& f) const;

  private:
    explicit Regexp(std::shared_ptr<Prog> prog) : prog_(std::move(prog)) {}
    std::shared_ptr<Prog> prog_;
};

inline Result<Regexp> Compile(std::string_view pattern) {
    return Regexp::Compile(pattern);
}

// The pattern that matches text literally: a backslash before each of \.+*?()|[]{}^$.
std::string QuoteMeta(std::string_view text);

} // namespace fendral::regexp
