/*
 * Builds a message from a printf-style format and arguments that carry their kind. vformat walks
 * the format once: plain runs are copied, and for a conversion the flags, width and precision go
 * into a NumSpec, the next argument is taken, and the verb and the argument's kind together choose
 * the formatter. Results that are text go through appendPadded for the width. quoteText makes the
 * q form and can be called alone.
 */
#include "libfendral/strfmt.hpp"

#include <algorithm>

#include "libfendral/numfmt.hpp"
#include "libfendral/utf8.hpp"

namespace fendral {

namespace {

void appendHexByte(std::string& out, unsigned char b) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    // High half first, always two digits: 0x1B gives \x1b.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
}

// A width or precision, capped at the limit.
int readNumber(std::string_view fmt, size_t& i) {
    // The minimum is taken in 64 bits, before the cast, so a number too big for int becomes
    // maxWidth instead of wrapping.
    return static_cast<int>(std::min<std::int64_t>(readDigits(fmt, i), maxWidth));
}

} // namespace

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (b < 0x20 || b == 0x7f)
                    appendHexByte(out, b);
                else
                    out.push_back(static_cast<char>(b));
            }
            continue;
        }
        // decodeUtf8At moves i past what it read, so start is kept to copy the character's own
        // bytes.
        size_t start = i;
        char32_t c = decodeUtf8At(s, i);
        // A U+FFFD that really stands in the text is three bytes long; one that took a single byte
        // marks a byte that is not valid UTF-8, and that is escaped.
        if (c == 0xFFFD && i - start == 1)
            appendHexByte(out, b);
        else
            out.append(s.substr(start, i - start));
    }
    out.push_back('"');
    return out;
}

std::string vformat(std::string_view fmt, std::span<const FmtArg* const> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size();) {
        char ch = fmt[i];
        if (ch != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string_view::npos) j = fmt.size();
            out.append(fmt.substr(i, j - i));
            i = j;
            continue;
        }
        ++i;
        // Made anew for each conversion, so no flag or width carries over to the next.
        NumSpec spec;
        readFlags(fmt, i, spec);
        spec.width = readNumber(fmt, i);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            spec.precision = readNumber(fmt, i);
        }
        // The format ended before a verb: "50%" prints as it stands.
        if (i >= fmt.size()) {
            out.push_back('%');
            break;
        }
        char verb = fmt[i++];
        // Tested before an argument is taken, so "%%" uses none up.
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        // The verb has been read already, so a conversion without an argument vanishes and the
        // text after it still prints. Arguments left over are ignored.
        if (next >= args.size()) continue;
        const FmtArg& a = *args[next++];
        using K = FmtArg::Kind;
        // A text under a number verb is printed as text, with the width applied. A double under d
        // loses its fraction: 2.9 gives 2.
        switch (verb) {
        case 'd':
        case 'i':
            if (a.kind() == K::sint)
                formatInt(out, spec, a.sint());
            else if (a.kind() == K::real)
                formatInt(out, spec, static_cast<std::int64_t>(a.real()));
            else if (a.kind() == K::text)
                appendPadded(out, a.text(), spec.width, spec.left);
            else
                formatUint(out, spec, 'u', a.uint());
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            // A signed value is widened to 64 bits before it gets here, so -1 is passed on as 64
            // one bits, even if it came from an int.
            if (a.kind() == K::text)
                appendPadded(out, a.text(), spec.width, spec.left);
            else if (a.kind() == K::sint)
                formatUint(out, spec, verb, static_cast<std::uint64_t>(a.sint()));
            else
                formatUint(out, spec, verb, a.uint());
            break;
        case 'c':
            if (a.kind() == K::text) {
                // The first byte only; an empty text gives just the padding.
                appendPadded(out, a.text().substr(0, 1), spec.width, spec.left);
            } else {
                std::string c;
                std::uint64_t v =
                    a.kind() == K::sint ? static_cast<std::uint64_t>(a.sint()) : a.uint();
                // The limit is checked in 64 bits, before the cast to char32_t could cut the value
                // down to a valid one. A negative number has become a huge one here and gives
                // U+FFFD too.
                appendUtf8(c, v > 0x10FFFF ? char32_t(0xFFFD) : static_cast<char32_t>(v));
                appendPadded(out, c, spec.width, spec.left);
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double d = a.kind() == K::real   ? a.real()
                       : a.kind() == K::sint ? static_cast<double>(a.sint())
                                             : static_cast<double>(a.uint());
            if (a.kind() == K::text)
                appendPadded(out, a.text(), spec.width, spec.left);
            else
                formatFloat(out, spec, verb, d);
            break;
        }
        case 'q':
            // Quoted first and padded after, so the width counts the quotes and backslashes: a
            // one-letter text is already three wide.
            if (a.kind() == K::text)
                appendPadded(out, quoteText(a.text()), spec.width, spec.left);
            else
                formatInt(out, spec,
                          a.kind() == K::sint ? a.sint() : static_cast<int64_t>(a.uint()));
            break;
        default: { // s, v and anything else: the plain form
            std::string plain;
            switch (a.kind()) {
            case K::text:
                plain = a.text();
                break;
            case K::sint:
                plain = decimal(a.sint());
                break;
            case K::real:
                formatFloat(plain, NumSpec{}, 'g', a.real());
                break;
            case K::byte:
            case K::rune:
                // A char is encoded as a code point, not copied: the byte 0xE9 comes out as the
                // two bytes C3 A9.
                appendUtf8(plain, static_cast<char32_t>(a.uint()));
                break;
            case K::uint:
                appendUint(plain, a.uint());
                break;
            }
            // Precision counts bytes and cuts the finished text, numbers included: "%.2v" of 1234
            // gives "12". The cut comes before the padding, so the width still holds.
            if (spec.precision >= 0 && plain.size() > static_cast<size_t>(spec.precision))
                plain.resize(static_cast<size_t>(spec.precision));
            appendPadded(out, plain, spec.width, spec.left);
            break;
        }
        }
    }
    return out;
}

} // namespace fendral
