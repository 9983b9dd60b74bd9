// What the byte utilities share: the buffered output, the prefixed integers and the block reader.
#include "ombrel/utils/bytes.hpp"

#include <functional>

#include "libfendral/codec.hpp"
#include "libfendral/ioblock.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

void appendNumber(std::string& out, std::uint64_t v, int base, int width, char pad) {
    // Digits come out lowest first and are copied back in reverse. A 64-bit value needs at most 22
    // digits in base 8, so 24 places suffice; base 2 could need 64 and would overrun the array.
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v % static_cast<unsigned>(base)];
        v /= static_cast<unsigned>(base);
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back(pad);
    while (n > 0) out.push_back(tmp[--n]);
}

void byteOut::put(std::string_view s) {
    if (buf_.size() + s.size() > capacity) {
        flush();
        // The flush has already sent the older bytes, so a piece of 4096 or more can go straight
        // to the writer without overtaking them. A shorter one fits the emptied buffer.
        if (s.size() >= capacity) {
            if (!w_.Write(s)) failed_ = true;
            return;
        }
    }
    buf_.append(s);
}

void byteOut::flush() {
    if (buf_.empty()) return;
    if (!w_.Write(buf_)) failed_ = true;
    buf_.clear();
}

std::optional<std::int64_t> parsePrefixedInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int base = 10;
    bool prefix = false;
    if (s[0] == '0' && s.size() > 1) {
        char c = static_cast<char>(s[1] | 0x20);
        prefix = true;
        if (c == 'x')
            base = 16, s.remove_prefix(2);
        else if (c == 'o')
            base = 8, s.remove_prefix(2);
        else if (c == 'b')
            base = 2, s.remove_prefix(2);
        else
            base = 8, s.remove_prefix(1);
    }
    auto digit = [&](char c) {
        int v = fendral::hexDigit(static_cast<unsigned char>(c));
        return v >= 0 && v < base ? v : -1;
    };
    // The magnitude is built unsigned against a limit one greater for negatives, 2^63 against 2^63
    // - 1, so that INT64_MIN can be read.
    const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t v = 0;
    bool any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // An underscore at index 0 needs a prefix before it, elsewhere a digit; a digit must
            // follow in both cases. "0x_10" passes, "_1" and "1__0" do not.
            bool afterOk = i == 0 ? prefix : digit(s[i - 1]) >= 0;
            if (!afterOk || i + 1 >= s.size() || digit(s[i + 1]) < 0) return std::nullopt;
            continue;
        }
        int d = digit(s[i]);
        if (d < 0) return std::nullopt;
        // Tested before multiplying, so v * base + d can neither pass the limit nor wrap. For
        // "9223372036854775808" the last digit gives (limit - 8) / 10 = 922337203685477579, one
        // less than v, and the value is refused.
        if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        any = true;
    }
    if (!any) return std::nullopt;
    // 2^63 has no positive int64 form, so it is mapped to INT64_MIN instead of being negated.
    if (neg) return v == limit ? INT64_MIN : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

std::span<const std::string> argWords(const argList& args) {
    return std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
}

int eachBlock(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              byteOut& out, const std::function<bool(std::string_view)>& step) {
    int status = 0;
    fendral::IOBlock buf;
    eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        bool more = true;
        while (more) {
            if (in.mayBlock) out.flush();
            auto n = readBlock(sh, *in.r, in.mayBlock, buf);
            if (!n) {
                // End of input leaves more true, so the callback's result differs from that of a
                // step that wants no more.
                if (n.error().is(fendral::Errc::eof)) break;
                (void)in.close();
                if (isInterrupt(n.error())) return false;
                utilError(sh, name, "%s: %s", op, errText(n.error()));
                status = 1;
                return true;
            }
            more = step(std::string_view(buf.data(), *n)) && !out.failed();
        }
        (void)in.close();
        return more;
    });
    // A stop asked for by step keeps the status; an interrupt gives 1.
    return interrupted(sh) ? 1 : status;
}

} // namespace ombrel
