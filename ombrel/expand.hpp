// Word expansion: the pieces of expanded text and the fields they build. The expanding operations
// themselves are members of Shell (expandWords, expandString, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

// The accumulator of one expansion: the fields, or, where no field is split, one flat text
// (with quoted segments escaped when it is to be a pattern).
class fieldBuilder {
  public:
    enum class output { fields, text, pattern };
    explicit fieldBuilder(output out = output::fields) : out_(out) {}

    std::vector<field> fields; // output::fields
    std::string text;          // output::text and output::pattern
    // Number of ${name-word}/${name+word} alternatives being expanded right now.
    int depth = 0;

    // Appends a segment to the current field (starting one if needed) unless the text is empty.
    void add(std::string_view t, bool quoted, bool exp) {
        if (out_ != output::fields) return addText(t, quoted);
        current();
        if (!t.empty()) push({std::string(t), quoted, exp});
    }
    void add(std::string&& t, bool quoted, bool exp) {
        if (out_ != output::fields) {
            // A long value (a command substitution's output) is taken over, not copied.
            if (text.empty() && !(quoted && out_ == output::pattern)) {
                text = std::move(t);
                return;
            }
            return addText(t, quoted);
        }
        current();
        if (!t.empty()) push({std::move(t), quoted, exp});
    }
    void add(const char* t, bool quoted, bool exp) { add(std::string_view(t), quoted, exp); }
    // Marks the current field quoted. Where no quoted text ends it yet (the quoted text was
    // empty), an empty quoted segment keeps the place, so that splitting knows which of the
    // split fields the quotes belong to.
    void markQuoted() {
        if (out_ != output::fields) return;
        field& f = fields[current()];
        f.quoted = true;
        if (f.segs.empty() || !f.segs.back().quoted) f.segs.push_back({std::string(), true, false});
    }
    // The next add or markQuoted starts a new field (between the parameters of $@).
    void split() { cur_ = npos; }

  private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    output out_;
    size_t cur_ = npos;
    size_t current() {
        if (cur_ == npos) {
            fields.emplace_back();
            cur_ = fields.size() - 1;
        }
        return cur_;
    }
    void addText(std::string_view t, bool quoted);
    // Quoted text takes the place of an empty quoted segment that marks where quotes stood.
    void push(segment&& g) {
        field& f = fields[current()];
        if (g.quoted && !f.segs.empty() && f.segs.back().quoted && f.segs.back().text.empty())
            f.segs.back() = std::move(g);
        else
            f.segs.push_back(std::move(g));
    }
};

// A backslash before every *, ?, [, ], \, !, ^ and -, so the text matches itself as a pattern,
// inside a bracket expression too.
std::string escapePattern(std::string_view s);

// Removes the shortest or longest prefix (# ##) or suffix (% %%) of value that matches the
// pattern; the value unchanged when none does. Works on code points, keeping invalid bytes.
std::string trimPattern(std::string_view value, std::string_view pattern, std::string_view op);

} // namespace ombrel
