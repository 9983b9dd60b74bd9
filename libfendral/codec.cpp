/*
 * Encodes and decodes base64 and encodes hex, with the base64 tables built at compile time.
 * Encoding turns 12 bits at a time into two characters through pairs; decoding looks up each
 * character of a group in shifted and joins the four results with OR, so a single bit tells of a
 * bad one. base64Encode and base64Decode wrap base64EncodeTo and base64DecodeInto with a string of
 * their own. Decoding keeps the good groups before a bad one and reports where it stopped.
 */
#include "libfendral/codec.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace fendral {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit half of a 3-byte group.
constexpr std::array<std::uint16_t, 4096> makePairs() {
    std::array<std::uint16_t, 4096> t{};
    // The first character goes in the low byte and the second in the high byte, the order in which
    // storeLe64 and putPair write them; index 0 gives AA.
    for (int i = 0; i < 4096; ++i)
        t[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[i >> 6]) |
                                          static_cast<unsigned char>(alphabet[i & 63]) << 8);
    return t;
}
constexpr auto pairs = makePairs();

// 6-bit values; bit 8 marks a byte outside the alphabet so one test covers a whole group.
constexpr std::array<std::uint32_t, 256> makeValues() {
    std::array<std::uint32_t, 256> t{};
    for (auto& v : t) v = 0x100;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr auto values = makeValues();

inline std::uint64_t loadBe64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // The first input byte must become the most significant, so that shifts take the bits in text
    // order on machines of either byte order.
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

inline void storeLe64(char* o, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    std::memcpy(o, &w, 8);
}

// The four 6-bit values of a group pre-shifted into place; bit 31 marks a byte outside the
// alphabet so one test covers the group.
constexpr std::array<std::array<std::uint32_t, 256>, 4> makeShifted() {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 256; ++c) t[j][c] = 0x80000000u;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 4; ++j)
            t[j][static_cast<unsigned char>(alphabet[i])] = std::uint32_t(i) << (18 - 6 * j);
    return t;
}
constexpr auto shifted = makeShifted();

inline void putPair(char* o, std::uint32_t v12) {
    std::uint16_t p = pairs[v12];
    o[0] = static_cast<char>(p & 255);
    o[1] = static_cast<char>(p >> 8);
}

} // namespace

// Bytes outside the alphabet hold 0x100 and so fail the test; that includes the padding sign =.
bool isBase64Char(unsigned char c) {
    return values[c] < 64;
}

// Appends to out. data must not point into out, since resize may move the storage.
void base64EncodeTo(std::string& out, std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char* o = out.data() + start;
    // Six bytes a step from one 8-byte load, eight characters in one store.
    for (; n >= 8; n -= 6, p += 6, o += 8) {
        // Eight bytes are read but only the top six used, hence the bound of 8 even though n falls
        // by 6; the shifts 52, 40, 28 and 16 leave the low 16 bits out.
        std::uint64_t v = loadBe64(p);
        std::uint64_t w = std::uint64_t(pairs[(v >> 52) & 4095]) |
                          std::uint64_t(pairs[(v >> 40) & 4095]) << 16 |
                          std::uint64_t(pairs[(v >> 28) & 4095]) << 32 |
                          std::uint64_t(pairs[(v >> 16) & 4095]) << 48;
        storeLe64(o, w);
    }
    for (; n >= 3; n -= 3, p += 3, o += 4) {
        std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        putPair(o, v >> 12);
        putPair(o + 2, v & 4095);
    }
    // The missing bytes count as zero bits: M gives TQ== and Ma gives TWE=.
    if (n == 1) {
        std::uint32_t v = std::uint32_t(p[0]) << 16;
        putPair(o, v >> 12);
        o[2] = o[3] = '=';
    } else if (n == 2) {
        std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8;
        putPair(o, v >> 12);
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = '=';
    }
}

std::string base64Encode(std::string_view data) {
    std::string out;
    base64EncodeTo(out, data);
    return out;
}

// out needs three bytes for each whole group and up to two for the tail. On failure written counts
// the bytes of the good groups, and consumed is where the first bad or incomplete group starts.
DecodeStep base64DecodeInto(char* out, std::string_view text, bool padded) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    char* o = out;
    size_t i = 0;
    // Each group is read before its three bytes are stored, and the stores stay behind the
    // reads, so out may be text's own start.
    for (; i + 4 <= n; i += 4) {
        std::uint32_t v =
            shifted[0][p[i]] | shifted[1][p[i + 1]] | shifted[2][p[i + 2]] | shifted[3][p[i + 3]];
        if (v & 0x80000000u) break;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
    }
    DecodeStep step{0, i, false};
    // The tail: a padded last group, a short unpadded group, or the first bad group.
    size_t rest = n - i;
    // Absent characters read as 0, which leaves bit 8 clear; the length tests below decide whether
    // their absence is allowed.
    std::uint32_t a = rest > 0 ? values[p[i]] : 0, b = rest > 1 ? values[p[i + 1]] : 0;
    std::uint32_t c = rest > 2 ? values[p[i + 2]] : 0;
    int outBytes = 0;
    if (rest == 0) {
        step.ok = true;
    } else if (padded) {
        // Padding counts only in the final four characters, so AA==AAAA fails with consumed at 0.
        if (rest == 4 && !((a | b) & 0x100)) {
            if (p[i + 2] == '=' && p[i + 3] == '=')
                step.ok = true, outBytes = 1;
            else if (!(c & 0x100) && p[i + 3] == '=')
                step.ok = true, outBytes = 2;
        }
    } else if ((rest == 2 || rest == 3) && !((a | b | c) & 0x100)) {
        // Two characters carry one byte and three carry two; a single one has only 6 bits and
        // fails.
        step.ok = true, outBytes = static_cast<int>(rest) - 1;
    }
    if (step.ok && outBytes > 0) {
        std::uint32_t v = a << 18 | b << 12 | (outBytes == 2 ? c << 6 : 0);
        o[0] = static_cast<char>(v >> 16);
        if (outBytes == 2) o[1] = static_cast<char>(v >> 8);
        o += outBytes;
    }
    if (step.ok) step.consumed = n;
    step.written = static_cast<size_t>(o - out);
    return step;
}

DecodeResult base64Decode(std::string_view text, bool padded) {
    DecodeResult r;
    // Seven unpadded characters need 3 + 2 bytes, exactly this size; any surplus is cut once
    // written is known.
    r.bytes.resize(text.size() / 4 * 3 + 2);
    auto step = base64DecodeInto(r.bytes.data(), text, padded);
    r.bytes.resize(step.written);
    r.ok = step.ok;
    return r;
}

std::string hexEncode(std::string_view data, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s(2 * data.size(), '0');
    for (size_t i = 0; i < data.size(); ++i) {
        // Where char is signed, a byte of 0x80 or more would be negative without the cast and
        // index before the table.
        auto b = static_cast<unsigned char>(data[i]);
        s[2 * i] = digits[b >> 4];
        s[2 * i + 1] = digits[b & 15];
    }
    return s;
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace fendral
