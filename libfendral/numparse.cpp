/*
 * Reads numbers by stripping signs and prefixes by hand and leaving the digits to from_chars. The
 * integer readers all end in parseUint, which demands that the text be used up and picks the error
 * kind; parseInt adds the sign and the signed range, parseBased chooses the base. parseFloat
 * follows the same order of checks on its own.
 */
#include "libfendral/numparse.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace fendral {

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Only s is folded, so lower must already be in lower case.
bool equalFold(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

} // namespace

NumResult<std::uint64_t> parseUint(std::string_view s, int base) {
    // This also stops a second sign: parseInt strips one from "+-1" and passes "-1" on.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::unexpected(NumErr::invalid);
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // An overflowing digit run still ends at its last digit, so trailing bytes are told first.
    if (r.ptr != s.data() + s.size()) return std::unexpected(NumErr::invalid);
    if (r.ec == std::errc::result_out_of_range) return std::unexpected(NumErr::range);
    if (r.ec != std::errc()) return std::unexpected(NumErr::invalid);
    return v;
}

NumResult<std::int64_t> parseInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto u = parseUint(s, 10);
    if (!u) return std::unexpected(u.error());
    constexpr std::uint64_t maxPos = std::numeric_limits<std::int64_t>::max();
    // The magnitude may be one larger for a negative number, 9223372036854775808 against
    // 9223372036854775807.
    if (*u > maxPos + (neg ? 1 : 0)) return std::unexpected(NumErr::range);
    // Negating while still unsigned wraps instead of overflowing: 0 - 2^63 is 2^63 again, which
    // converts to the smallest int64.
    return neg ? static_cast<std::int64_t>(0 - *u) : static_cast<std::int64_t>(*u);
}

NumResult<std::uint64_t> parseBased(std::string_view s, bool more) {
    // A lone "0" is too short for a prefix and is read as decimal.
    if (s.size() >= 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X') return parseUint(s.substr(2), 16);
        if (more && (p == 'o' || p == 'O')) return parseUint(s.substr(2), 8);
        if (more && (p == 'b' || p == 'B')) return parseUint(s.substr(2), 2);
        // Only the zero is dropped, so "010" reads "10" in octal, 8, and "08" is invalid.
        return parseUint(s.substr(1), 8);
    }
    return parseUint(s, 10);
}

NumResult<double> parseFloat(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus of its own, so without this check "+-1" would pass.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::unexpected(NumErr::invalid);
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (equalFold(s, "inf") || equalFold(s, "infinity")) return neg ? -inf : inf;
    if (equalFold(s, "nan")) {
        double n = std::numeric_limits<double>::quiet_NaN();
        return neg ? -n : n;
    }
    auto fmt = std::chars_format::general;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // The hex format of from_chars expects no 0x, and would stop at the x after reading a
        // zero.
        s.remove_prefix(2);
        fmt = std::chars_format::hex;
        if (s.empty() || s[0] == '+' || s[0] == '-') return std::unexpected(NumErr::invalid);
    }
    // from_chars reads "inf" and "nan(...)" forms too; only digits may start a literal here.
    char c0 = s[0];
    bool hexDigit = (c0 >= 'a' && c0 <= 'f') || (c0 >= 'A' && c0 <= 'F');
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.' || (fmt == std::chars_format::hex && hexDigit)))
        return std::unexpected(NumErr::invalid);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, fmt);
    if (r.ptr != s.data() + s.size()) return std::unexpected(NumErr::invalid);
    if (r.ec == std::errc::result_out_of_range) return std::unexpected(NumErr::range);
    if (r.ec != std::errc()) return std::unexpected(NumErr::invalid);
    // The sign goes on last, so "-0" keeps it as negative zero.
    return neg ? -v : v;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

size_t digitRun(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
}

} // namespace fendral
