// Word expansion: the pieces of expanded text and the fields they build. The expanding operations
// themselves are members of Shell (expandWords, expandString, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

// The accumulator of one expansion.
class fieldBuilder {
  public:
    std::vector<field> fields;
    // Number of ${name-word}/${name+word} alternatives being expanded right now.
    int depth = 0;

    // Appends a segment to the current field (starting one if needed) unless the text is empty.
    void add(std::string text, bool quoted, bool exp) {
        current();
        if (!text.empty()) fields[cur_].segs.push_back({std::move(text), quoted, exp});
    }
    void markQuoted() { fields[current()].quoted = true; }
    // The next add or markQuoted starts a new field (between the parameters of $@).
    void split() { cur_ = npos; }

  private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t cur_ = npos;
    size_t current() {
        if (cur_ == npos) {
            fields.emplace_back();
            cur_ = fields.size() - 1;
        }
        return cur_;
    }
};

// A backslash before every *, ?, [, ] and \, so the text matches itself as a pattern.
std::string escapePattern(std::string_view s);

// Removes the shortest or longest prefix (# ##) or suffix (% %%) of value that matches the
// pattern; the value unchanged when none does. Works on code points, keeping invalid bytes.
std::string trimPattern(std::string_view value, std::string_view pattern, std::string_view op);

} // namespace ombrel
