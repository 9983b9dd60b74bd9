/*
 * Turns integers, floating-point values and text into padded output for printf-like conversions,
 * appending to a string the caller owns. Each number formatter makes the digits of the magnitude
 * with std::to_chars, which ignores the locale, picks sign and prefix separately, and passes the
 * pieces to one shared routine that applies the width. Two small readers take flags and digits
 * from a format string, moving the caller's index past what they consume.
 */
#include "libfendral/numfmt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace fendral {

namespace {

// Puts sign, prefix, zeros and digits together under the width. Zero padding goes between the
// prefix and the digits, and only where the conversion allows it.
void emit(std::string& out, const NumSpec& spec, std::string_view sign, std::string_view prefix,
          std::string_view body, bool zeroPad) {
    // Lengths are in bytes. The fill goes to one of three places: spaces in front, zeros after the
    // prefix, or spaces behind. Left alignment overrides zero padding. With width 8 and the zero
    // flag, "-" and "1.5" give "-00001.5".
    size_t len = sign.size() + prefix.size() + body.size();
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t fill = width > len ? width - len : 0;
    if (fill && !spec.left && !(spec.zero && zeroPad)) out.append(fill, ' ');
    out.append(sign);
    out.append(prefix);
    if (fill && !spec.left && spec.zero && zeroPad) out.append(fill, '0');
    out.append(body);
    if (fill && spec.left) out.append(fill, ' ');
}

// Digits of an integer under a precision: at least that many, none for 0 with precision 0.
std::string intDigits(std::uint64_t mag, int base, bool upper, int precision) {
    // 72 bytes hold even the 64 binary digits of the largest value, so to_chars cannot run out of
    // room and its error code is not checked.
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
    std::string digits(buf, r.ptr);
    if (upper)
        std::transform(digits.begin(), digits.end(), digits.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (precision == 0 && mag == 0) digits.clear();
    // With precision 5, 42 becomes "00042". A negative precision means none was given and skips
    // both adjustments.
    if (precision > 0 && digits.size() < static_cast<size_t>(precision))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

void upperAscii(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

// A negative precision asks for the shortest text that reads back as the same double.
std::string toChars(double a, std::chars_format fmt, int precision) {
    // Fixed notation of a large value has up to 309 integer digits before the fraction.
    std::string buf(static_cast<size_t>(std::max(precision, 0)) + 400, '\0');
    auto r = precision < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), a, fmt)
                           : std::to_chars(buf.data(), buf.data() + buf.size(), a, fmt, precision);
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    return buf;
}

// The decimal exponent of a scientific text such as "1.5e+07".
int sciExponent(std::string_view s) {
    auto e = s.find('e');
    int x = 0;
    if (e == std::string_view::npos) return 0;
    std::string_view t = s.substr(e + 1);
    // std::from_chars accepts a minus sign but not a plus, so "+07" would otherwise fail and leave
    // the exponent 0.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::from_chars(t.data(), t.data() + t.size(), x);
    return x;
}

// Removes trailing zeros of the fraction, and the point when no fraction is left.
void stripZeros(std::string& s) {
    // The exponent is set aside so its own zeros survive: "1.500e+10" becomes "1.5e+10". Without a
    // point the zeros are part of the integer, so "100" is left alone.
    auto e = s.find('e');
    std::string exp = e == std::string::npos ? "" : s.substr(e);
    std::string mant = e == std::string::npos ? s : s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    s = mant + exp;
}

// Makes sure a point stands before the exponent marker (or at the end).
void ensurePoint(std::string& s, char expMark) {
    if (s.find('.') != std::string::npos) return;
    // "2e+00" becomes "2.e+00", and "3" without a marker becomes "3.".
    auto e = s.find(expMark);
    if (e == std::string::npos)
        s.push_back('.');
    else
        s.insert(e, 1, '.');
}

// At least two exponent digits after the marker: "1.8p+1" becomes "1.8p+01".
void widenExponent(std::string& s, char expMark) {
    auto e = s.find(expMark);
    if (e == std::string::npos || e + 1 >= s.size()) return;
    size_t d = e + 1;
    if (s[d] == '+' || s[d] == '-') ++d;
    if (s.size() - d < 2) s.insert(d, 2 - (s.size() - d), '0');
}

// Chooses between fixed and scientific form by the decimal exponent. The value must be finite and
// not negative, as the caller adds the sign.
std::string generalForm(double a, const NumSpec& spec) {
    std::string s;
    if (spec.precision < 0) {
        std::string sci = toChars(a, std::chars_format::scientific, -1);
        // The shortest digits have no trailing zeros to strip. 100000 has exponent 5 and stays
        // fixed; 1234567 has exponent 6 and stays scientific.
        int x = sciExponent(sci);
        s = (x < -4 || x >= 6) ? sci : toChars(a, std::chars_format::fixed, -1);
        if (spec.alt) ensurePoint(s, 'e');
        return s;
    }
    int p = spec.precision == 0 ? 1 : spec.precision;
    // The exponent is taken after rounding, which can raise it: 9.996 with precision 3 gives
    // "1.00e+01", so x is 1, the fixed form gets 3-1-1 = 1 decimal, "10.0", and stripping leaves
    // "10". As x is below p there, the decimal count is never negative.
    std::string sci = toChars(a, std::chars_format::scientific, p - 1);
    int x = sciExponent(sci);
    if (x < -4 || x >= p)
        s = sci;
    else
        s = toChars(a, std::chars_format::fixed, p - 1 - x);
    if (spec.alt)
        ensurePoint(s, 'e');
    else
        stripZeros(s);
    return s;
}

} // namespace

void formatInt(std::string& out, const NumSpec& spec, std::int64_t v) {
    bool neg = v < 0;
    // Negating as unsigned keeps the lowest value defined: its magnitude 9223372036854775808 does
    // not fit in int64_t.
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string digits = intDigits(mag, 10, false, spec.precision);
    std::string_view sign = neg ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    // An explicit precision turns off zero padding for integers, so the fill is then spaces.
    emit(out, spec, sign, "", digits, spec.precision < 0);
}

void formatUint(std::string& out, const NumSpec& spec, char conv, std::uint64_t v) {
    int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    std::string digits = intDigits(v, base, conv == 'X', spec.precision);
    std::string_view prefix;
    // The alternate octal form needs one leading zero: 8 gives "010", and 0 with precision 0,
    // whose digits are empty, gives "0". Digits already led by a zero from the precision get no
    // second one.
    if (spec.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, 1, '0');
    if (spec.alt && base == 16 && v != 0) prefix = conv == 'X' ? "0X" : "0x";
    emit(out, spec, "", prefix, digits, spec.precision < 0);
}

void formatFloat(std::string& out, const NumSpec& spec, char conv, double v) {
    if (std::isnan(v) || std::isinf(v)) {
        // Infinity carries its sign in the text, so the plus and space flags have no effect here,
        // and the padding is spaces even with the zero flag.
        std::string_view text = std::isnan(v) ? "NaN" : v < 0 ? "-Inf" : "+Inf";
        NumSpec plain = spec;
        plain.zero = false;
        emit(out, plain, "", "", text, false);
        return;
    }
    // signbit also catches negative zero, which v < 0 would miss. Taking the absolute value keeps
    // the sign out of body, so zero padding can go between them.
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    std::string body;
    std::string_view prefix;
    switch (conv) {
    case 'f':
    case 'F':
        body = toChars(a, std::chars_format::fixed, spec.precision < 0 ? 6 : spec.precision);
        if (spec.alt) ensurePoint(body, 'e');
        break;
    case 'e':
    case 'E':
        body = toChars(a, std::chars_format::scientific, spec.precision < 0 ? 6 : spec.precision);
        if (spec.alt) ensurePoint(body, 'e');
        break;
    case 'a':
    case 'A':
        // to_chars writes hexadecimal without "0x", hence the separate prefix. A negative
        // precision gives the shortest exact form.
        body = toChars(a, std::chars_format::hex, spec.precision);
        widenExponent(body, 'p');
        if (spec.alt) ensurePoint(body, 'p');
        prefix = conv == 'A' ? "0X" : "0x";
        break;
    default: // g, G
        body = generalForm(a, spec);
        break;
    }
    // Must follow the steps above, which look for a lowercase 'e' or 'p' marker.
    if (conv == 'E' || conv == 'G' || conv == 'A') upperAscii(body);
    std::string_view sign = neg ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    emit(out, spec, sign, prefix, body, true);
}

// Width counts bytes, zero or negative means no padding, and longer text is never cut.
void appendPadded(std::string& out, std::string_view text, int width, bool left) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t fill = w > text.size() ? w - text.size() : 0;
    if (!left) out.append(fill, ' ');
    out.append(text);
    if (left) out.append(fill, ' ');
}

// digits is a minimum and base must be one to_chars accepts, 2 to 36. For example, 255 in base 16
// with 4 digits and upper gives "00FF".
void appendUint(std::string& out, std::uint64_t v, int base, int digits, bool upper) {
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    size_t n = static_cast<size_t>(r.ptr - buf);
    if (digits > 0 && n < static_cast<size_t>(digits))
        out.append(static_cast<size_t>(digits) - n, '0');
    // Remembering the start limits uppercasing to the new digits, leaving the caller's earlier
    // text untouched.
    size_t start = out.size();
    out.append(buf, n);
    if (upper)
        for (size_t i = start; i < out.size(); ++i)
            if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
}

// Takes flags in any order, repeats included, and only sets fields, so spec must start out
// cleared. It stops at the first other character: in "08" the 0 is a flag and i is left at the 8
// for the width.
void readFlags(std::string_view fmt, size_t& i, NumSpec& spec) {
    for (; i < fmt.size(); ++i) {
        char f = fmt[i];
        if (f == '-')
            spec.left = true;
        else if (f == '+')
            spec.plus = true;
        else if (f == ' ')
            spec.space = true;
        else if (f == '#')
            spec.alt = true;
        else if (f == '0')
            spec.zero = true;
        else
            break;
    }
}

std::int64_t readDigits(std::string_view fmt, size_t& i) {
    std::int64_t n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Once n passes maxWidth it stops growing, at most at maxWidth * 10 + 9, so a long run of
        // digits cannot overflow. The remaining digits are still skipped, and the result stays
        // above maxWidth. Without digits, the result is 0 and i does not move.
        if (n <= maxWidth) n = n * 10 + (fmt[i] - '0');
        ++i;
    }
    return n;
}

std::string decimal(std::int64_t v) {
    // The longest value, the lowest int64_t, takes 20 characters with its minus sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace fendral
