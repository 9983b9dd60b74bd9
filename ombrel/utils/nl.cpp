// nl: numbers lines.
#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

// Copies its input with a number in front of each line that the style selects. The options are
// checked first and turned into a NumSpec and a run of blanks for unnumbered lines; then one
// callback handles the lines of all inputs, so the counter runs on from file to file. If the
// counter overflows, the output stops there and the exit status is 1.
int utilNl(Shell& sh, const argList& args);

const utilRecord nlRecord{
    .name = "nl",
    .entry = utilNl,
    .group = "textutils",
    .usage = "nl [-b a|t|n] [-n ln|rn|rz] [-w width] [-s sep] [-v start] [-i incr] [file...]",
    .summary = "Number lines",
    .system = false};

int utilNl(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "nl", std::span(args).subspan(1), "b:i:n:s:v:w:", optMode::tryLine);
    if (!p.ok) return 1;
    // An empty -b counts as the default t; the same holds for -n below, while an empty -s really
    // means no separator.
    std::string style = p.value('b') ? *p.value('b') : "";
    if (style.empty()) style = "t";
    if (style != "a" && style != "t" && style != "n")
        return usageError(sh, "nl", "invalid body numbering style: %s", quoteValue(style));
    std::int64_t width = 6, start = 1, incr = 1;
    bool bad = false;
    auto number = [&](char c, std::int64_t& v) {
        const std::string* s = p.value(c);
        if (!s) return;
        auto n = fendral::parseInt(*s);
        if (!n)
            bad = true;
        else
            v = *n;
    };
    number('w', width);
    number('v', start);
    number('i', incr);
    // The width pads every line, so it is held to what the number formatter takes.
    if (bad || width < 1 || width > fendral::maxWidth)
        return usageError(sh, "nl", "invalid line number field width");
    std::string fmt = p.value('n') ? *p.value('n') : "";
    if (fmt.empty()) fmt = "rn";
    if (fmt != "ln" && fmt != "rn" && fmt != "rz")
        return usageError(sh, "nl", "invalid line numbering format: %s", quoteValue(fmt));
    const std::string sep = p.value('s') ? *p.value('s') : "\t";
    fendral::NumSpec spec;
    spec.width = static_cast<int>(width);
    spec.left = fmt == "ln";
    spec.zero = fmt == "rz";
    // An unnumbered line gets as many blanks as a number and separator take: 7 with the default
    // width 6 and a tab.
    const std::string blanks(static_cast<size_t>(width) + sep.size(), ' ');
    std::int64_t counter = start;
    bool overflow = false;
    stdoutBuffer out(sh);
    int status = eachInput(sh, "nl", p.operands, [&](std::string_view, std::string_view data) {
        forEachLine(data, [&](std::string_view line) {
            if (overflow) return;
            std::string& o = out.out();
            if (style == "a" || (style == "t" && !line.empty())) {
                fendral::formatInt(o, spec, counter);
                o += sep;
                // The line just numbered still goes out; once the next number does not fit, later
                // lines are dropped, numbered or not, rather than printed with a wrapped value.
                if (__builtin_add_overflow(counter, incr, &counter)) overflow = true;
            } else {
                o += blanks;
            }
            // A long line goes out as it stands, not copied into the pending block.
            out.write(line);
            out.put('\n');
        });
    });
    if (overflow) {
        (void)out.flush();
        utilError(sh, "nl", "line number overflow");
        return 1;
    }
    return status;
}

} // namespace ombrel
