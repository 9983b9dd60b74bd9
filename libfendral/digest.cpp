#include "libfendral/digest.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if defined(__GLIBC__)
#include <sys/platform/x86.h>
#endif
#endif

namespace fendral {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has an instruction set and the system keeps its registers. The C library
// read that at start; the compiler's own test would link in a constructor that reads the processor
// again at every start of the program.
#if defined(__GLIBC__)
#define CPU_HAS(libcName, compilerName) CPU_FEATURE_ACTIVE(libcName)
#else
#define CPU_HAS(libcName, compilerName) __builtin_cpu_supports(compilerName)
#endif
#endif

inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t loadBe32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
inline std::uint32_t loadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

template <size_t N> std::string toHex(const std::array<std::uint8_t, N>& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(2 * N, '0');
    for (size_t i = 0; i < N; ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 15];
    }
    return s;
}

constexpr std::uint32_t sha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Feeds data to a hash of 64-byte blocks whose partial block sits in buf[0..used): completes
// that block first, runs the whole blocks straight from data and keeps the rest in buf.
template <class Hash>
void absorb(Hash&& h, unsigned char* buf, size_t& used, std::uint64_t& length,
            std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    length += n;
    if (used > 0) {
        size_t take = std::min(n, 64 - used);
        std::memcpy(buf + used, p, take);
        used += take, p += take, n -= take;
        if (used < 64) return;
        h(buf, 64);
        used = 0;
    }
    size_t whole = n & ~size_t(63);
    h(p, whole);
    std::memcpy(buf, p + whole, n - whole);
    used = n - whole;
}

// Pads a message of `length` bytes whose unprocessed tail sits in buf[0..used): 0x80, zeros, and
// the bit length in the last 8 bytes (big- or little-endian per algorithm).
template <class Hash>
void finish(Hash&& h, unsigned char* buf, size_t used, std::uint64_t length, bool bigEndian) {
    unsigned char pad[128] = {};
    std::memcpy(pad, buf, used);
    pad[used] = 0x80;
    size_t total = used + 1 + 8 <= 64 ? 64 : 128;
    std::uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i) {
        unsigned char b = static_cast<unsigned char>(bits >> (8 * i));
        if (bigEndian)
            pad[total - 1 - i] = b;
        else
            pad[total - 8 + i] = b;
    }
    h(pad, total);
}

} // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

namespace {

std::atomic<bool> portableOnly{false};

// The rounds with the processor's SHA-256 instructions, where it has them: four rounds per
// message vector, the state kept as the pairs ABEF and CDGH those instructions work on.
#if defined(__x86_64__) || defined(__i386__)
bool haveShaNi() {
    static const bool have = CPU_HAS(SHA, "sha") && CPU_HAS(SSE4_1, "sse4.1");
    return have && !portableOnly.load(std::memory_order_relaxed);
}

__attribute__((target("sha,sse4.1"))) void sha256BlocksNi(std::uint32_t* h, const unsigned char* p,
                                                          size_t n) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; n >= 64; p += 64, n -= 64) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)),
                                     swap);
            } else {
                // W[i] = s1(W[i-2]) + W[i-7] + s0(W[i-15]) + W[i-16] for the next four i.
                __m128i prev = w[(g + 3) & 3];
                m = _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]),
                                  _mm_alignr_epi8(prev, w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, prev);
            }
            w[g & 3] = m;
            __m128i k = _mm_add_epi32(
                m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256K + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#else
bool haveShaNi() {
    return false;
}
void sha256BlocksNi(std::uint32_t*, const unsigned char*, size_t) {}
#endif

} // namespace

void Sha256::portableRounds(bool on) {
    portableOnly.store(on, std::memory_order_relaxed);
}

void Sha256::blocks(const unsigned char* p, size_t n) {
    if (n >= 64 && haveShaNi()) {
        sha256BlocksNi(h_, p, n);
        return;
    }
    std::uint32_t a0 = h_[0], b0 = h_[1], c0 = h_[2], d0 = h_[3];
    std::uint32_t e0 = h_[4], f0 = h_[5], g0 = h_[6], h0 = h_[7];
    for (; n >= 64; p += 64, n -= 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = a0, b = b0, c = c0, d = d0, e = e0, f = f0, g = g0, h = h0;
        // Eight rounds per iteration with the variables renamed instead of shifted.
#define OMBREL_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                \
    do {                                                                                           \
        std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +   \
                           sha256K[i] + w[i];                                                      \
        std::uint32_t t2 =                                                                         \
            (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));              \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)
        for (int i = 0; i < 64; i += 8) {
            OMBREL_SHA_ROUND(a, b, c, d, e, f, g, h, i);
            OMBREL_SHA_ROUND(h, a, b, c, d, e, f, g, i + 1);
            OMBREL_SHA_ROUND(g, h, a, b, c, d, e, f, i + 2);
            OMBREL_SHA_ROUND(f, g, h, a, b, c, d, e, i + 3);
            OMBREL_SHA_ROUND(e, f, g, h, a, b, c, d, i + 4);
            OMBREL_SHA_ROUND(d, e, f, g, h, a, b, c, i + 5);
            OMBREL_SHA_ROUND(c, d, e, f, g, h, a, b, i + 6);
            OMBREL_SHA_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
#undef OMBREL_SHA_ROUND
        a0 += a, b0 += b, c0 += c, d0 += d, e0 += e, f0 += f, g0 += g, h0 += h;
    }
    h_[0] = a0, h_[1] = b0, h_[2] = c0, h_[3] = d0, h_[4] = e0, h_[5] = f0, h_[6] = g0, h_[7] = h0;
}

void Sha256::update(std::string_view data) {
    absorb([this](const unsigned char* p, size_t n) { blocks(p, n); }, buf_, used_, length_, data);
}

Sha256::Digest Sha256::digest() {
    finish([this](const unsigned char* p, size_t n) { blocks(p, n); }, buf_, used_, length_, true);
    Digest d;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    return d;
}

Md5::Md5() : h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::blocks(const unsigned char* p, size_t n) {
    std::uint32_t a0 = h_[0], b0 = h_[1], c0 = h_[2], d0 = h_[3];
    for (; n >= 64; p += 64, n -= 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
#define OMBREL_MD5_STEP(f, a, b, c, d, k, s, t)                                                    \
    a += f(b, c, d) + x[k] + t;                                                                    \
    a = rotl(a, s) + b
#define OMBREL_F(x, y, z) (z ^ (x & (y ^ z)))
// As a sum of two disjoint parts, so only (x & z) waits for x, the value just computed.
#define OMBREL_G(x, y, z) ((x & z) + (y & ~z))
#define OMBREL_H(x, y, z) (x ^ y ^ z)
#define OMBREL_I(x, y, z) (y ^ (x | ~z))
        OMBREL_MD5_STEP(OMBREL_F, a, b, c, d, 0, 7, 0xd76aa478);
        OMBREL_MD5_STEP(OMBREL_F, d, a, b, c, 1, 12, 0xe8c7b756);
        OMBREL_MD5_STEP(OMBREL_F, c, d, a, b, 2, 17, 0x242070db);
        OMBREL_MD5_STEP(OMBREL_F, b, c, d, a, 3, 22, 0xc1bdceee);
        OMBREL_MD5_STEP(OMBREL_F, a, b, c, d, 4, 7, 0xf57c0faf);
        OMBREL_MD5_STEP(OMBREL_F, d, a, b, c, 5, 12, 0x4787c62a);
        OMBREL_MD5_STEP(OMBREL_F, c, d, a, b, 6, 17, 0xa8304613);
        OMBREL_MD5_STEP(OMBREL_F, b, c, d, a, 7, 22, 0xfd469501);
        OMBREL_MD5_STEP(OMBREL_F, a, b, c, d, 8, 7, 0x698098d8);
        OMBREL_MD5_STEP(OMBREL_F, d, a, b, c, 9, 12, 0x8b44f7af);
        OMBREL_MD5_STEP(OMBREL_F, c, d, a, b, 10, 17, 0xffff5bb1);
        OMBREL_MD5_STEP(OMBREL_F, b, c, d, a, 11, 22, 0x895cd7be);
        OMBREL_MD5_STEP(OMBREL_F, a, b, c, d, 12, 7, 0x6b901122);
        OMBREL_MD5_STEP(OMBREL_F, d, a, b, c, 13, 12, 0xfd987193);
        OMBREL_MD5_STEP(OMBREL_F, c, d, a, b, 14, 17, 0xa679438e);
        OMBREL_MD5_STEP(OMBREL_F, b, c, d, a, 15, 22, 0x49b40821);

        OMBREL_MD5_STEP(OMBREL_G, a, b, c, d, 1, 5, 0xf61e2562);
        OMBREL_MD5_STEP(OMBREL_G, d, a, b, c, 6, 9, 0xc040b340);
        OMBREL_MD5_STEP(OMBREL_G, c, d, a, b, 11, 14, 0x265e5a51);
        OMBREL_MD5_STEP(OMBREL_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
        OMBREL_MD5_STEP(OMBREL_G, a, b, c, d, 5, 5, 0xd62f105d);
        OMBREL_MD5_STEP(OMBREL_G, d, a, b, c, 10, 9, 0x02441453);
        OMBREL_MD5_STEP(OMBREL_G, c, d, a, b, 15, 14, 0xd8a1e681);
        OMBREL_MD5_STEP(OMBREL_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
        OMBREL_MD5_STEP(OMBREL_G, a, b, c, d, 9, 5, 0x21e1cde6);
        OMBREL_MD5_STEP(OMBREL_G, d, a, b, c, 14, 9, 0xc33707d6);
        OMBREL_MD5_STEP(OMBREL_G, c, d, a, b, 3, 14, 0xf4d50d87);
        OMBREL_MD5_STEP(OMBREL_G, b, c, d, a, 8, 20, 0x455a14ed);
        OMBREL_MD5_STEP(OMBREL_G, a, b, c, d, 13, 5, 0xa9e3e905);
        OMBREL_MD5_STEP(OMBREL_G, d, a, b, c, 2, 9, 0xfcefa3f8);
        OMBREL_MD5_STEP(OMBREL_G, c, d, a, b, 7, 14, 0x676f02d9);
        OMBREL_MD5_STEP(OMBREL_G, b, c, d, a, 12, 20, 0x8d2a4c8a);

        OMBREL_MD5_STEP(OMBREL_H, a, b, c, d, 5, 4, 0xfffa3942);
        OMBREL_MD5_STEP(OMBREL_H, d, a, b, c, 8, 11, 0x8771f681);
        OMBREL_MD5_STEP(OMBREL_H, c, d, a, b, 11, 16, 0x6d9d6122);
        OMBREL_MD5_STEP(OMBREL_H, b, c, d, a, 14, 23, 0xfde5380c);
        OMBREL_MD5_STEP(OMBREL_H, a, b, c, d, 1, 4, 0xa4beea44);
        OMBREL_MD5_STEP(OMBREL_H, d, a, b, c, 4, 11, 0x4bdecfa9);
        OMBREL_MD5_STEP(OMBREL_H, c, d, a, b, 7, 16, 0xf6bb4b60);
        OMBREL_MD5_STEP(OMBREL_H, b, c, d, a, 10, 23, 0xbebfbc70);
        OMBREL_MD5_STEP(OMBREL_H, a, b, c, d, 13, 4, 0x289b7ec6);
        OMBREL_MD5_STEP(OMBREL_H, d, a, b, c, 0, 11, 0xeaa127fa);
        OMBREL_MD5_STEP(OMBREL_H, c, d, a, b, 3, 16, 0xd4ef3085);
        OMBREL_MD5_STEP(OMBREL_H, b, c, d, a, 6, 23, 0x04881d05);
        OMBREL_MD5_STEP(OMBREL_H, a, b, c, d, 9, 4, 0xd9d4d039);
        OMBREL_MD5_STEP(OMBREL_H, d, a, b, c, 12, 11, 0xe6db99e5);
        OMBREL_MD5_STEP(OMBREL_H, c, d, a, b, 15, 16, 0x1fa27cf8);
        OMBREL_MD5_STEP(OMBREL_H, b, c, d, a, 2, 23, 0xc4ac5665);

        OMBREL_MD5_STEP(OMBREL_I, a, b, c, d, 0, 6, 0xf4292244);
        OMBREL_MD5_STEP(OMBREL_I, d, a, b, c, 7, 10, 0x432aff97);
        OMBREL_MD5_STEP(OMBREL_I, c, d, a, b, 14, 15, 0xab9423a7);
        OMBREL_MD5_STEP(OMBREL_I, b, c, d, a, 5, 21, 0xfc93a039);
        OMBREL_MD5_STEP(OMBREL_I, a, b, c, d, 12, 6, 0x655b59c3);
        OMBREL_MD5_STEP(OMBREL_I, d, a, b, c, 3, 10, 0x8f0ccc92);
        OMBREL_MD5_STEP(OMBREL_I, c, d, a, b, 10, 15, 0xffeff47d);
        OMBREL_MD5_STEP(OMBREL_I, b, c, d, a, 1, 21, 0x85845dd1);
        OMBREL_MD5_STEP(OMBREL_I, a, b, c, d, 8, 6, 0x6fa87e4f);
        OMBREL_MD5_STEP(OMBREL_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        OMBREL_MD5_STEP(OMBREL_I, c, d, a, b, 6, 15, 0xa3014314);
        OMBREL_MD5_STEP(OMBREL_I, b, c, d, a, 13, 21, 0x4e0811a1);
        OMBREL_MD5_STEP(OMBREL_I, a, b, c, d, 4, 6, 0xf7537e82);
        OMBREL_MD5_STEP(OMBREL_I, d, a, b, c, 11, 10, 0xbd3af235);
        OMBREL_MD5_STEP(OMBREL_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
        OMBREL_MD5_STEP(OMBREL_I, b, c, d, a, 9, 21, 0xeb86d391);
#undef OMBREL_MD5_STEP
#undef OMBREL_F
#undef OMBREL_G
#undef OMBREL_H
#undef OMBREL_I
        a0 += a, b0 += b, c0 += c, d0 += d;
    }
    h_[0] = a0, h_[1] = b0, h_[2] = c0, h_[3] = d0;
}

void Md5::update(std::string_view data) {
    absorb([this](const unsigned char* p, size_t n) { blocks(p, n); }, buf_, used_, length_, data);
}

Md5::Digest Md5::digest() {
    finish([this](const unsigned char* p, size_t n) { blocks(p, n); }, buf_, used_, length_, false);
    Digest d;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (8 * j));
    return d;
}

std::string sha256Hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return toHex(h.digest());
}

std::string md5Hex(std::string_view data) {
    Md5 h;
    h.update(data);
    return toHex(h.digest());
}

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

// Slice-by-16 tables: entry [k][x] is the register contribution of byte x followed by k zero
// bytes, so sixteen bytes fold into the register with sixteen independent lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 16> makeSliceTables() {
    std::array<std::array<std::uint32_t, 256>, 16> t{};
    t[0] = makeCrcTable();
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr auto sliceTables = makeSliceTables();

} // namespace

const std::array<std::uint32_t, 256> crcTable = makeCrcTable();

namespace {

// Carry-less product of two register values modulo the polynomial: a * b(x) mod P.
std::uint32_t crcMulMod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        if ((b >> i) & 1) r ^= a;
    }
    return r;
}

// x^(8n) mod P: what n zero bytes do to the register.
std::uint32_t crcShiftFactor(std::uint64_t n) {
    std::uint32_t result = 1;     // the polynomial 1
    std::uint32_t base = 1u << 8; // x^8
    for (; n > 0; n >>= 1) {
        if (n & 1) result = crcMulMod(result, base);
        base = crcMulMod(base, base);
    }
    return result;
}

inline std::uint32_t crc16(std::uint32_t crc, const unsigned char* p) {
    const auto& t = sliceTables;
    std::uint32_t w = crc ^ loadBe32(p);
    return t[15][w >> 24] ^ t[14][(w >> 16) & 255] ^ t[13][(w >> 8) & 255] ^ t[12][w & 255] ^
           t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
           t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
}

// Bytes per lane of the interleaved loop.
constexpr size_t crcLane = 8192;

// Folding with carry-less multiplication, where the processor has it. The data is a polynomial
// (first byte highest); a 128-bit block times x^D is congruent to its halves times x^(D+64) mod P
// and x^D mod P, so blocks fold onto later ones and the register never steps byte by byte. What
// is left, a 128-bit block V, gives the register V * x^32 mod P through the table.
#if defined(__x86_64__) || defined(__i386__)
bool haveClmul() {
    static const bool have = CPU_HAS(PCLMULQDQ, "pclmul") && CPU_HAS(SSSE3, "ssse3");
    return have;
}

#define CRC_CLMUL __attribute__((target("pclmul,ssse3")))

// Sixteen bytes as a 128-bit polynomial, the first byte highest.
CRC_CLMUL inline __m128i crcLoad(const unsigned char* q) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), swap);
}

// a moved on by the distance whose factors k holds (high half: low factor), added to next.
CRC_CLMUL inline __m128i crcFoldOnto(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x01), _mm_clmulepi64_si128(a, k, 0x10)), next);
}

// Whether the processor also folds four blocks at once, on 512-bit registers. Not on Windows,
// where the compiler cannot align the stack slots of such registers.
#if !defined(_WIN32)
bool haveWideClmul() {
    static const bool have = CPU_HAS(VPCLMULQDQ, "vpclmulqdq") && CPU_HAS(AVX512F, "avx512f") &&
                             CPU_HAS(AVX512BW, "avx512bw");
    return have;
}

#define CRC_WIDE __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3")))

// Sixty-four bytes as four 128-bit polynomials, the first sixteen bytes in the lowest lane. (The
// vectors are built from memory: the broadcast and extract intrinsics of this compiler's headers
// warn of an undefined operand.)
CRC_WIDE inline __m512i crcLoadWide(const unsigned char* q) {
    const __m512i swap = _mm512_set_epi64(
        0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
        0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f);
    return _mm512_shuffle_epi8(_mm512_loadu_si512(q), swap);
}

CRC_WIDE inline __m512i crcFoldOntoWide(__m512i a, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x01),
                                     _mm512_clmulepi64_epi128(a, k, 0x10), next, 0x96);
}

// The factors of crcFoldOnto in every lane: high for a block's high half, low for its low half.
CRC_WIDE inline __m512i crcFactorsWide(std::uint64_t low, std::uint64_t high) {
    auto l = static_cast<long long>(low), h = static_cast<long long>(high);
    return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

// Folds 256 bytes a round from at least 512, on four registers of four blocks each; gives one
// block that stands for all it folded, and leaves p and n at what it did not read.
CRC_WIDE __m128i crcFoldWide(std::uint32_t crc, const unsigned char*& p, size_t& n) {
    static const std::uint64_t k2112 = crcShiftFactor(264), k2048 = crcShiftFactor(256),
                               k576 = crcShiftFactor(72), k512 = crcShiftFactor(64),
                               k192 = crcShiftFactor(24), k128 = crcShiftFactor(16);
    __m512i a0 = _mm512_xor_si512(
        crcLoadWide(p), _mm512_zextsi128_si512(_mm_set_epi32(static_cast<int>(crc), 0, 0, 0)));
    __m512i a1 = crcLoadWide(p + 64), a2 = crcLoadWide(p + 128), a3 = crcLoadWide(p + 192);
    p += 256, n -= 256;
    const __m512i by2048 = crcFactorsWide(k2048, k2112);
    for (; n >= 256; p += 256, n -= 256) {
        a0 = crcFoldOntoWide(a0, by2048, crcLoadWide(p));
        a1 = crcFoldOntoWide(a1, by2048, crcLoadWide(p + 64));
        a2 = crcFoldOntoWide(a2, by2048, crcLoadWide(p + 128));
        a3 = crcFoldOntoWide(a3, by2048, crcLoadWide(p + 192));
    }
    const __m512i by512 = crcFactorsWide(k512, k576);
    a3 = crcFoldOntoWide(crcFoldOntoWide(crcFoldOntoWide(a0, by512, a1), by512, a2), by512, a3);
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(k128), static_cast<long long>(k192));
    alignas(64) __m128i lane[4];
    _mm512_store_si512(lane, a3);
    __m128i v = crcFoldOnto(lane[0], by128, lane[1]);
    v = crcFoldOnto(v, by128, lane[2]);
    return crcFoldOnto(v, by128, lane[3]);
}
#undef CRC_WIDE
#else
bool haveWideClmul() {
    return false;
}
__m128i crcFoldWide(std::uint32_t, const unsigned char*&, size_t&) {
    return _mm_setzero_si128();
}
#endif

CRC_CLMUL std::uint32_t crcFold(std::uint32_t crc, const unsigned char*& p, size_t& n) {
    static const std::uint64_t k576 = crcShiftFactor(72), k512 = crcShiftFactor(64),
                               k192 = crcShiftFactor(24), k128 = crcShiftFactor(16);
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(k128), static_cast<long long>(k192));
    __m128i a3;
    if (n >= 512 && haveWideClmul()) {
        a3 = crcFoldWide(crc, p, n);
    } else {
        // The register joins the first four bytes: c * x^(8n) = c * x^(8n - 32) * x^32.
        __m128i a0 = _mm_xor_si128(crcLoad(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
        __m128i a1 = crcLoad(p + 16), a2 = crcLoad(p + 32);
        a3 = crcLoad(p + 48);
        p += 64, n -= 64;
        const __m128i by512 =
            _mm_set_epi64x(static_cast<long long>(k512), static_cast<long long>(k576));
        for (; n >= 64; p += 64, n -= 64) {
            a0 = crcFoldOnto(a0, by512, crcLoad(p));
            a1 = crcFoldOnto(a1, by512, crcLoad(p + 16));
            a2 = crcFoldOnto(a2, by512, crcLoad(p + 32));
            a3 = crcFoldOnto(a3, by512, crcLoad(p + 48));
        }
        a3 = crcFoldOnto(crcFoldOnto(crcFoldOnto(a0, by128, a1), by128, a2), by128, a3);
    }
    for (; n >= 16; p += 16, n -= 16) a3 = crcFoldOnto(a3, by128, crcLoad(p));
    alignas(16) unsigned char rest[16];
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a3, swap));
    return crc16(0, rest);
}
#undef CRC_CLMUL
#else
bool haveClmul() {
    return false;
}
std::uint32_t crcFold(std::uint32_t crc, const unsigned char*&, size_t&) {
    return crc;
}
#endif

} // namespace

std::uint32_t crcUpdate(std::uint32_t crc, std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    if (n >= 256 && haveClmul()) crc = crcFold(crc, p, n);
    // Four lanes run side by side so their lookups overlap; the register is linear, so each
    // lane's value joins the one before after a shift by the lane's length in zero bytes.
    if (n >= 4 * crcLane) {
        static const std::uint32_t shift = crcShiftFactor(crcLane);
        while (n >= 4 * crcLane) {
            std::uint32_t a = crc, b = 0, c = 0, d = 0;
            const unsigned char *pa = p, *pb = p + crcLane, *pc = p + 2 * crcLane,
                                *pd = p + 3 * crcLane;
            for (size_t i = 0; i < crcLane; i += 16) {
                a = crc16(a, pa + i);
                b = crc16(b, pb + i);
                c = crc16(c, pc + i);
                d = crc16(d, pd + i);
            }
            crc = crcMulMod(crcMulMod(crcMulMod(a, shift) ^ b, shift) ^ c, shift) ^ d;
            p += 4 * crcLane, n -= 4 * crcLane;
        }
    }
    for (; n >= 16; p += 16, n -= 16) crc = crc16(crc, p);
    for (; n > 0; --n, ++p) crc = (crc << 8) ^ sliceTables[0][(crc >> 24) ^ *p];
    return crc;
}

std::uint32_t cksumFinish(std::uint32_t crc, std::uint64_t length) {
    for (; length > 0; length >>= 8) crc = (crc << 8) ^ crcTable[(crc >> 24) ^ (length & 255)];
    return ~crc;
}

std::uint32_t cksumCrc(std::string_view data) {
    return cksumFinish(crcUpdate(0, data), data.size());
}

namespace {

constexpr std::uint64_t hashK1 = 0x9E3779B97F4A7C15ull, hashK2 = 0xC2B2AE3D27D4EB4Full,
                        hashK3 = 0x165667B19E3779F9ull;

std::uint64_t rotl(std::uint64_t v, int n) {
    return (v << n) | (v >> (64 - n));
}

// Eight bytes, the first the lowest, on any processor.
std::uint64_t word(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

std::uint64_t lane(std::uint64_t acc, std::uint64_t w) {
    return rotl(acc + w * hashK2, 31) * hashK1;
}

// Every bit of the input moves about half of the output's.
std::uint64_t avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= hashK2;
    h ^= h >> 29;
    h *= hashK3;
    return h ^ (h >> 32);
}

} // namespace

std::uint64_t quickHash(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size(), i = 0;
    std::uint64_t a = hashK1 + hashK2, b = hashK2, c = 0, d = 0 - hashK1;
    for (; i + 32 <= n; i += 32) {
        a = lane(a, word(p + i));
        b = lane(b, word(p + i + 8));
        c = lane(c, word(p + i + 16));
        d = lane(d, word(p + i + 24));
    }
    std::uint64_t h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + n * hashK3;
    for (; i + 8 <= n; i += 8) h = rotl(h ^ lane(0, word(p + i)), 27) * hashK1 + hashK3;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * hashK3), 11) * hashK1;
    return avalanche(h);
}

} // namespace fendral
