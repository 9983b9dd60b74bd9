// sed: the script parser with its pattern translation, and the cycle that runs the commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "ombrel/builtins.hpp"

namespace ombrel {

struct sedAddr {
    std::int64_t line = 0; // 0: not a line number
    bool last = false;     // $
    std::optional<fendral::regexp::Regexp> re;
};

struct sedCmd {
    std::optional<sedAddr> a1, a2;
    bool neg = false;
    bool active = false; // the range is open
    unsigned char cmd = 0;
    std::string text; // a, i, c
    std::optional<fendral::regexp::Regexp> re;
    std::string repl; // as written, escapes kept
    bool global = false;
    std::int64_t nth = 0;
    bool print = false;
    // y: code points past ASCII; a byte that is no valid UTF-8 stands as yByte plus its value.
    std::unordered_map<char32_t, char32_t> y;
    std::array<std::int32_t, 128> yAscii{}; // -1: unchanged
    size_t jump = 0;
    std::string label;
    bool rangeEnd = false; // the range closed on this line
    // A range led by a line number has opened: a D restart keeps the line counter, and the
    // range must not open again on the same line.
    bool spent = false;
};

// The stand-in of an invalid byte b in y's sets is yByte + b: a low surrogate, which valid
// UTF-8 never holds.
inline constexpr char32_t yByte = 0xDC00;

// A script error, shown as "-e expression #%d, char %d: %s"; the label error has no prefix.
struct sedError {
    int expr = 0;
    size_t chr = 0;
    std::string msg;
    bool plain = false;
    std::string Error() const;
};

class sedParser {
  public:
    explicit sedParser(bool extended) : ext_(extended) {}
    // Parses script number num and appends its commands to the list.
    std::optional<sedError> parse(std::string_view script, int num);
    std::vector<sedCmd>& commands() { return cmds_; }

  private:
    bool address(std::optional<sedAddr>& a);
    // n with the decimal digits from pos_ on appended to it, held at the largest value.
    std::int64_t digits(std::int64_t n);
    bool delimited(char delim, std::string_view name, bool pattern, std::string& out);
    bool regex(const std::string& text, std::optional<fendral::regexp::Regexp>& re,
               std::string& translated);
    std::string label();
    bool text(std::string& out); // true when the text ended at a newline
    bool failAt(size_t chr, std::string msg);
    bool fail(std::string msg) { return failAt(pos_, std::move(msg)); }

    std::string_view s_;
    size_t pos_ = 0;
    int num_ = 0;
    bool ext_ = false;
    std::vector<sedCmd> cmds_;
    std::optional<fendral::regexp::Regexp> last_;
    std::string lastText_; // the translation of last_
    std::optional<sedError> err_;
};

// A basic (or extended) pattern in the engine's syntax, beginning with "(?s)".
fendral::Result<std::string> breToGo(std::string_view pattern, bool extended);

// The replacement for one match: groups holds start and end offsets into ps, -1 for a group that
// took no part.
std::string sedRepl(std::string_view repl, std::string_view ps, const fendral::regexp::Groups& g);
// The same, appended to out.
void sedReplInto(std::string& out, std::string_view repl, std::string_view ps,
                 const fendral::regexp::Groups& g);

} // namespace ombrel
