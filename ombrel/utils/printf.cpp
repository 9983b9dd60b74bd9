/*
 * Turns a printf format and its arguments into text and writes it to the shell's standard output.
 * biPrintf strips the command name and one leading "--", then calls printfOnce again and again,
 * each time moving past the arguments the last pass used. printfOnce walks the format, hands
 * backslashes to printfEscape and arguments to printfInt, printfFloat or appendText, and appends
 * to a buffer owned by the caller. Errors travel back in the printfPass beside the text already
 * made, so output before a bad directive is still written.
 */
#include "ombrel/utils/printf.hpp"

#include <limits>

#include "libfendral/numfmt.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/arith.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord printfRecord{.name = "printf",
                              .entry = biPrintf,
                              .group = "",
                              .usage = "printf format [arg...]",
                              .summary = "Print formatted text",
                              .system = false};

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// %s under a width and precision counted in code points.
void appendText(std::string& buf, std::string_view s, const fendral::NumSpec& spec) {
    // end counts bytes and chars counts code points, so a cut never splits a sequence. For "été"
    // under %4s, chars ends at 3 and end at 5, and one space of fill is added.
    size_t end = 0, chars = 0;
    // A negative precision means none was given, so the whole text is taken.
    size_t limit = spec.precision < 0 ? std::numeric_limits<size_t>::max()
                                      : static_cast<size_t>(spec.precision);
    while (end < s.size() && chars < limit) {
        (void)fendral::decodeUtf8At(s, end);
        ++chars;
    }
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    // Compared before subtracting, since these are unsigned and a text wider than its field would
    // wrap to a huge fill.
    size_t fill = width > chars ? width - chars : 0;
    if (!spec.left) buf.append(fill, ' ');
    buf.append(s.substr(0, end));
    if (spec.left) buf.append(fill, ' ');
}

// The code point after a leading quote (0 for a lone quote).
std::int64_t quotedChar(std::string_view arg) {
    if (arg.size() < 2) return 0;
    // Starts past the quote; bytes after the first code point are ignored without an error.
    size_t i = 1;
    return static_cast<std::int64_t>(fendral::decodeUtf8At(arg, i));
}

// A width or precision taken from an argument: a decimal integer with an optional sign, 0 when
// it is none.
std::int64_t starValue(std::string_view arg) {
    auto v = fendral::parseInt(arg);
    if (v) return *v;
    // An out-of-range number of either sign becomes the largest value, which printfOnce then
    // rejects as too large instead of treating it as 0.
    return v.error() == fendral::NumErr::range ? std::numeric_limits<std::int64_t>::max() : 0;
}

} // namespace

// Returns the last byte used rather than the next one, because the loop in printfOnce adds one
// itself. A backslash that ends the format stands for itself.
size_t printfEscape(std::string& buf, std::string_view format, size_t pos) {
    if (pos + 1 >= format.size()) {
        buf.push_back('\\');
        return pos;
    }
    char c = format[pos + 1];
    if (isOctal(c)) {
        unsigned v = 0;
        size_t i = pos + 1;
        // Takes at most three digits, a leading 0 included: \0101 is octal 010, a backspace,
        // followed by a plain 1.
        for (int n = 0; n < 3 && i < format.size() && isOctal(format[i]); ++n, ++i)
            v = v * 8 + static_cast<unsigned>(format[i] - '0');
        // Three digits reach 511, so the low 8 bits are kept: \400 gives a NUL byte.
        buf.push_back(static_cast<char>(v & 0xff));
        return i - 1;
    }
    switch (c) {
    case '"':
    case '\'':
    case '\\':
        buf.push_back(c);
        break;
    case 'a':
        buf.push_back('\a');
        break;
    case 'b':
        buf.push_back('\b');
        break;
    case 'f':
        buf.push_back('\f');
        break;
    case 'n':
        buf.push_back('\n');
        break;
    case 'r':
        buf.push_back('\r');
        break;
    case 't':
        buf.push_back('\t');
        break;
    case 'v':
        buf.push_back('\v');
        break;
    default:
        // An unknown escape keeps its backslash, so \q comes out as both characters.
        buf.push_back('\\');
        buf.push_back(c);
    }
    return pos + 1;
}

// An empty argument, which is also what a missing one looks like, is 0 without an error, and a
// leading quote asks for a code point. Anything else is read as a sign and a magnitude, then
// fitted to the conversion's range.
std::pair<std::int64_t, std::optional<printfError>> printfInt(std::string_view arg, bool isSigned) {
    if (arg.empty()) return {0, std::nullopt};
    if (arg[0] == '\'' || arg[0] == '"') return {quotedChar(arg), std::nullopt};
    std::string_view rest = arg;
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    // The first sign decides and the loop below skips the rest, so "--3" is -3.
    bool neg = !rest.empty() && rest[0] == '-';
    while (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    // The longest number at the start; a value beyond the conversion's range is its nearest
    // end, as the C library's conversions give it.
    arithDigits d = readArithDigits(rest);
    constexpr std::uint64_t top = std::numeric_limits<std::int64_t>::max();
    // Unsigned negation wraps modulo 2^64, which gives the two's complement bits: -1 under %u is
    // 18446744073709551615.
    std::uint64_t v = neg ? 0 - d.value : d.value;
    bool clamped = d.tooLarge;
    // neg adds one to the limit, since the negative range reaches one further: 9223372036854775808
    // fits with a minus sign and is clamped without it.
    if (isSigned && (d.tooLarge || d.value > top + neg)) {
        v = neg ? top + 1 : top;
        clamped = true;
    } else if (d.tooLarge) {
        v = std::numeric_limits<std::uint64_t>::max();
    }
    // Range is tested first, so a number both too large and followed by junk is reported as too
    // large. "3.5" gives 3 and "not completely converted".
    std::optional<printfError> err;
    if (clamped)
        err = printfError{std::string(arg) + ": Result too large"};
    else if (d.used == 0)
        err = printfError{std::string(arg) + ": expected numeric value"};
    else if (d.used != rest.size())
        err = printfError{std::string(arg) + ": not completely converted"};
    return {static_cast<std::int64_t>(v), std::move(err)};
}

std::pair<double, std::optional<printfError>> printfFloat(std::string_view arg) {
    if (arg.empty()) return {0, std::nullopt};
    if (arg[0] == '\'' || arg[0] == '"')
        return {static_cast<double>(quotedChar(arg)), std::nullopt};
    // The whole trimmed argument must parse; unlike printfInt, no partial value is kept on
    // failure.
    if (auto d = fendral::parseFloat(fendral::trimSpace(arg))) return {*d, std::nullopt};
    return {0, printfError{std::string(arg) + ": expected numeric value"}};
}

// Returned views point into args, which must outlive the call. An early return leaves in buf what
// was made so far, and used still counts the failing directive's arguments, so the caller can go
// on with the next pass.
printfPass printfOnce(std::string& buf, std::string_view format,
                      std::span<const std::string> args) {
    printfPass pass;
    // Once the arguments run out this yields empty text, which prints as 0 or as nothing, and used
    // stays at args.size().
    auto next = [&]() -> std::string_view {
        if (pass.used < args.size()) return args[pass.used++];
        return {};
    };
    // Keeps the first error of the pass; later ones are dropped.
    auto note = [&](std::optional<printfError> e) {
        if (e && !pass.err) pass.err = std::move(e);
    };
    for (size_t i = 0; i < format.size(); ++i) {
        char ch = format[i];
        if (ch == '\\') {
            i = printfEscape(buf, format, i);
            continue;
        }
        if (ch != '%') {
            buf.push_back(ch);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            buf.push_back('%');
            ++i;
            continue;
        }
        // start keeps the position of the % so that messages and an unfinished directive can quote
        // the source text.
        size_t start = i++;
        fendral::NumSpec spec;
        fendral::readFlags(format, i, spec);
        // Widths and precisions are held in 64 bits and checked against the limit, so neither a
        // huge literal nor a huge argument can overflow or ask for a huge buffer.
        std::int64_t width = 0, precision = -1;
        if (i < format.size() && format[i] == '*') {
            width = starValue(next());
            ++i;
        } else {
            width = fendral::readDigits(format, i);
        }
        // A negative width from an argument means left-justify: -3 becomes width 3 with the left
        // flag. The minimum has no positive counterpart in 64 bits, so it becomes the maximum and
        // fails the limit check.
        if (width < 0) {
            spec.left = true;
            width = width == std::numeric_limits<std::int64_t>::min()
                        ? std::numeric_limits<std::int64_t>::max()
                        : -width;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') {
                precision = starValue(next());
                ++i;
            } else {
                precision = fendral::readDigits(format, i);
            }
        }
        if (i >= format.size()) {
            buf.append(format.substr(start));
            note(printfError{std::string(format.substr(start)) + ": invalid directive"});
            return pass;
        }
        char conv = format[i];
        // Taken after any * arguments and before the checks below, so even a rejected directive
        // uses its argument and the passes move forward.
        std::string_view arg = next();
        if (width > fendral::maxWidth || precision > fendral::maxWidth) {
            note(printfError{
                std::string(format.substr(start, i - start + 1)) +
                (width > fendral::maxWidth ? ": field width too large" : ": precision too large")});
            return pass;
        }
        // The narrowing is sound because both values were checked against maxWidth above; a
        // negative precision becomes -1, meaning none.
        spec.width = static_cast<int>(width);
        spec.precision = precision < 0 ? -1 : static_cast<int>(precision);
        switch (conv) {
        case 'd':
        case 'i': {
            auto [v, e] = printfInt(arg);
            fendral::formatInt(buf, spec, v);
            note(std::move(e));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            auto [v, e] = printfInt(arg, false);
            fendral::formatUint(buf, spec, conv, static_cast<std::uint64_t>(v));
            note(std::move(e));
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            auto [v, e] = printfFloat(arg);
            fendral::formatFloat(buf, spec, conv, v);
            note(std::move(e));
            break;
        }
        case 's':
            appendText(buf, arg, spec);
            break;
        case 'b': {
            std::string text;
            // Text before a \c is still padded and appended, then stop ends this pass and the
            // passes after it.
            bool stop = echoEscapes(text, arg);
            appendText(buf, text, spec);
            if (stop) {
                pass.stop = true;
                return pass;
            }
            break;
        }
        case 'c': {
            // An empty argument leaves end at 0, so %3c still gives three spaces of fill.
            size_t end = 0;
            if (!arg.empty()) (void)fendral::decodeUtf8At(arg, end);
            appendText(buf, arg.substr(0, end), spec);
            break;
        }
        default:
            note(printfError{std::string("%") + conv + ": invalid directive"});
            return pass;
        }
    }
    return pass;
}

// Returns 2 when there is no format, 1 after a conversion or write failure, and 0 otherwise.
int biPrintf(Shell& sh, const std::vector<std::string>& args) {
    std::span<const std::string> words(args);
    if (!words.empty()) words = words.subspan(1);
    if (!words.empty() && words[0] == "--") words = words.subspan(1);
    if (words.empty()) {
        sh.errorf("printf: usage: printf format [arg ...]");
        return 2;
    }
    std::string_view format = words[0];
    std::span<const std::string> rest = words.subspan(1);
    std::string buf;
    bool failed = false;
    auto w = sh.stdout_();
    auto put = [&] {
        if (buf.empty()) return;
        // A broken pipe is not counted as a failure; other write errors set the status without a
        // message.
        if (auto r = w->Write(buf); !r && !r.error().is(fendral::Errc::brokenPipe)) failed = true;
        buf.clear();
    };
    for (;;) {
        printfPass pass = printfOnce(buf, format, rest);
        if (pass.err) {
            sh.errorf("printf: %s", pass.err->msg);
            failed = true;
        }
        // A pass that used nothing would repeat forever, so it ends the loop. With "%s %s" and
        // three arguments, the first pass uses two, and the second uses the one left and stops.
        if (pass.stop || pass.used == 0 || pass.used >= rest.size()) break;
        rest = rest.subspan(pass.used);
        if (interrupted(sh)) break;
        // Long arguments go out a pass at a time rather than gathered into one copy of all.
        if (buf.size() >= 65536) put();
    }
    put();
    return failed ? 1 : 0;
}

} // namespace ombrel
