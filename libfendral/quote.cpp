/*
 * Turns a byte string into a double-quoted, printable form in a single pass, decoding one UTF-8
 * sequence at a time and choosing for each a short escape, a numeric escape or its bytes as they
 * stand.
 */
#include "libfendral/quote.hpp"

#include <cstdint>

#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"

namespace fendral {

std::string quoteText(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](std::string& out, char prefix, std::uint32_t v, int digits) {
        out += '\\';
        out += prefix;
        for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 15];
    };
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t c;
        size_t n = utf8Sequence(s, i, c);
        bool invalid = n == 0;
        if (invalid) {
            c = 0xFFFD; // c holds no character then (an overlong '"' must not match below)
            // Decoding resumes at the very next byte, so a cut sequence such as e2 82 comes out as
            // two escapes.
            n = 1;
        }
        i += n;
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\a':
            out += "\\a";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\v':
            out += "\\v";
            continue;
        default:
            break;
        }
        // Tested before isPrint, because c is U+FFFD here and that prints; the escape shows the
        // byte itself.
        if (invalid)
            escape(out, 'x', static_cast<unsigned char>(s[start]), 2);
        else if (isPrint(c))
            out.append(s.substr(start, i - start));
        else if (c < 0x80)
            escape(out, 'x', c, 2);
        else if (c < 0x10000)
            escape(out, 'u', c, 4);
        else
            escape(out, 'U', c, 8);
    }
    out += '"';
    return out;
}

} // namespace fendral
