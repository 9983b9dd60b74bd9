// seq: prints a sequence of numbers.
#include "ombrel/utils/seq.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "libfendral/ioblock.hpp"
#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/printf.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord seqRecord{.name = "seq",
                           .entry = utilSeq,
                           .group = "textutils",
                           .usage = "seq [-w] [-s sep] [-f format] [first [incr]] last",
                           .summary = "Print a sequence of numbers",
                           .system = false};

size_t seqDecimals(std::string_view s) {
    size_t dot = s.find('.');
    if (dot == s.npos) return 0;
    size_t e = s.find_first_of("eE", dot + 1);
    return (e == s.npos ? s.size() : e) - dot - 1;
}

namespace {

// A format must hold exactly one floating conversion (flags, width and precision allowed) besides
// any %%, since each value is its only argument; the message for one that does not.
std::optional<std::string> seqFormatError(std::string_view f) {
    int found = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (++i == f.size()) return formatf("format %s ends in %%", quoteValue(f));
        if (f[i] == '%') continue;
        fendral::NumSpec spec;
        fendral::readFlags(f, i, spec);
        (void)fendral::readDigits(f, i);
        if (i < f.size() && f[i] == '.') (void)fendral::readDigits(f, ++i);
        if (i == f.size()) return formatf("format %s ends in %%", quoteValue(f));
        if (std::string_view("aAeEfFgG").find(f[i]) == std::string_view::npos)
            return formatf("format %s has unknown %%%c directive", quoteValue(f), f[i]);
        ++found;
    }
    if (found == 0) return formatf("format %s has no %% directive", quoteValue(f));
    if (found > 1) return formatf("format %s has too many %% directives", quoteValue(f));
    return std::nullopt;
}

// An operand written as an integer (a sign and decimal digits) small enough to count exactly:
// below 10^37, so no sum of the range's values overflows.
std::optional<__int128> seqInteger(std::string_view s) {
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    if (s.empty() || s.size() > 37) return std::nullopt;
    __int128 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

void seqIntegerText(std::string& out, __int128 v) {
    char buf[48];
    char* p = buf + sizeof buf;
    unsigned __int128 u = v < 0 ? -static_cast<unsigned __int128>(v) : v;
    do *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    while ((u /= 10) != 0);
    if (v < 0) *--p = '-';
    out.assign(p, buf + sizeof buf);
}

} // namespace

int utilSeq(Shell& sh, const argList& args) {
    bool equalWidth = false;
    std::string sep = "\n", format;
    // A word like -1 or -.5 is the first operand, a negative number.
    auto p = parseOptions(sh, "seq", std::span(args).subspan(1),
                          "ws:f:", optMode::tryLine | optMode::numberOperands | optMode::oneEach);
    if (!p.ok) return 1;
    for (const optVal& o : p.opts) {
        if (o.c == 'w') equalWidth = true;
        if (o.c == 's') sep = o.v;
        if (o.c == 'f') format = o.v;
    }
    if (!format.empty())
        if (auto bad = seqFormatError(format)) return usageError(sh, "seq", "%s", *bad);
    const std::vector<std::string>& ops = p.operands;
    if (ops.empty()) return usageError(sh, "seq", "missing operand");
    if (ops.size() > 3) return usageError(sh, "seq", "extra operand %s", quoteValue(ops[3]));
    std::string firstText = "1", incrText = "1", lastText = ops.back();
    if (ops.size() >= 2) firstText = ops[0];
    if (ops.size() == 3) incrText = ops[1];
    double v[3];
    const std::string* texts[3] = {&firstText, &incrText, &lastText};
    for (int k = 0; k < 3; ++k) {
        auto d = fendral::parseFloat(*texts[k]);
        if (!d && d.error() == fendral::NumErr::range) {
            // Beyond the double range: an infinity, or zero when the exponent is very negative.
            std::string_view t = *texts[k];
            bool neg = !t.empty() && t[0] == '-';
            size_t e = t.find_first_of("eE");
            bool tiny = e != t.npos && e + 1 < t.size() && t[e + 1] == '-';
            d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
        }
        if (!d)
            return usageError(sh, "seq", "invalid floating point argument: %s",
                              quoteValue(*texts[k]));
        // NaN is no bound and no step: it would give values that are all NaN.
        if (std::isnan(*d))
            return usageError(sh, "seq", "invalid 'not-a-number' argument: %s",
                              quoteValue(*texts[k]));
        v[k] = *d;
    }
    const double first = v[0], incr = v[1], last = v[2];
    if (incr == 0)
        return usageError(sh, "seq", "invalid Zero increment value: %s", quoteValue(incrText));
    const int decimals = static_cast<int>(
        std::min<size_t>(std::max(seqDecimals(firstText), seqDecimals(incrText)), 1000));
    fendral::NumSpec fixed;
    fixed.precision = decimals;

    const bool pad = equalWidth && format.empty();
    std::string text;
    auto format1 = [&](double x) {
        text.clear();
        if (!format.empty()) {
            std::string arg;
            fendral::NumSpec g;
            g.precision = 17;
            fendral::formatFloat(arg, g, 'g', x);
            (void)printfOnce(text, format, std::span(&arg, 1));
        } else {
            fendral::formatFloat(text, fixed, 'f', x);
        }
    };

    // Integer operands count exactly: in doubles, a step below the value's precision would
    // repeat one value many times.
    auto ifirst = seqInteger(firstText), iincr = seqInteger(incrText), ilast = seqInteger(lastText);
    const bool exact = ifirst && iincr && ilast;
    // How many values the range holds; the floating form checks its bound per value.
    __int128 count = 0;
    double values = 0;
    if (exact) {
        __int128 gap = *ilast - *ifirst;
        count = (gap < 0) != (*iincr < 0) && gap != 0 ? 0 : gap / *iincr + 1;
    } else {
        double span = (last - first) / incr;
        values = span < 0 ? 0 : std::floor(span + 1e-9) + 1;
    }
    enum class step { value, end, stuck };
    double prev = 0;
    // The text of value k, or why there is none.
    auto valueAt = [&](std::uint64_t k) {
        if (exact) {
            if (k >= count) return step::end;
            __int128 x = *ifirst + static_cast<__int128>(k) * *iincr;
            if (!format.empty())
                format1(static_cast<double>(x));
            else
                seqIntegerText(text, x);
            return step::value;
        }
        double x = static_cast<double>(k) * incr + first;
        if (incr > 0 ? x > last + 1e-9 : incr < 0 && x < last - 1e-9) return step::end;
        // A step too small to change the value: the end when the range is used up, else an
        // error rather than the same value over and over.
        if (k > 0 && x == prev) return static_cast<double>(k) >= values ? step::end : step::stuck;
        prev = x;
        format1(x);
        return step::value;
    };
    auto stuck = [&] {
        utilError(sh, "seq", "increment %s no longer changes the value %s", quoteValue(incrText),
                  text);
        return 1;
    };
    // With -w, a first pass finds the widest text (and a step that gets stuck, before anything
    // is written); the values are made again as they are written, so no run is held whole.
    size_t longest = 0;
    if (pad) {
        for (std::uint64_t k = 0;; ++k) {
            if ((k & 0xFFFF) == 0xFFFF && interrupted(sh)) return 1;
            step st = valueAt(k);
            if (st == step::end) break;
            if (st == step::stuck) return stuck();
            longest = std::max(longest, text.size());
        }
        prev = 0;
    }
    const std::string zeros(longest, '0');
    // Written as made, so a reader that stops early (head) stops the run at once.
    stdoutBuffer buf(sh);
    bool any = false;
    for (std::uint64_t k = 0;; ++k) {
        if ((k & 0xFFFF) == 0 && interrupted(sh)) return 1;
        step st = valueAt(k);
        if (st == step::end) break;
        if (st == step::stuck) {
            if (any) buf.put('\n');
            return stuck();
        }
        if (any) buf.write(sep);
        if (pad && text.size() < longest) {
            std::string_view t = text;
            if (!t.empty() && t[0] == '-') {
                buf.put('-');
                t.remove_prefix(1);
            }
            buf.write(std::string_view(zeros).substr(0, longest - text.size()));
            buf.write(t);
        } else {
            buf.write(text);
        }
        if (buf.failed()) return 1;
        any = true;
    }
    if (any) buf.put('\n');
    return 0;
}

} // namespace ombrel
