#include "libfendral/digest.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace fendral {
namespace {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

template <class Hash> std::string hexOf(Hash& h) {
    std::string s;
    for (auto b : h.digest()) {
        s += "0123456789abcdef"[b >> 4];
        s += "0123456789abcdef"[b & 15];
    }
    return s;
}

// FIPS 180-2 examples and the RFC 1321 test suite, through the processor's SHA-256 instructions
// where it has them and through the portable rounds.
class Digest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { Sha256::portableRounds(GetParam()); }
    void TearDown() override { Sha256::portableRounds(false); }
};
INSTANTIATE_TEST_SUITE_P(Rounds, Digest, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "portable" : "best"; });

TEST_P(Digest, PublishedVectors) {
    struct Case {
        std::string in, sha256, md5;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
         "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
         "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz",
         "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73",
         "c3fcd3d76192e4007dfb496cca67e13b"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "8215ef0796a20bcaaae116d3876c664a"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256Hex(c.in), c.sha256) << c.in.size();
        EXPECT_EQ(md5Hex(c.in), c.md5) << c.in.size();
    }
}

// Lengths around the padding boundaries (55, 56, 63, 64 bytes and their multiples) fed in
// uneven pieces must give the one-shot digest.
TEST_P(Digest, PiecewiseEqualsOneShot) {
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        std::string data = randomBytes(n, static_cast<unsigned>(n));
        for (size_t piece : {1, 3, 63, 64, 65}) {
            Sha256 s;
            Md5 m;
            for (size_t i = 0; i < n; i += piece) {
                s.update(std::string_view(data).substr(i, piece));
                m.update(std::string_view(data).substr(i, piece));
            }
            EXPECT_EQ(hexOf(s), sha256Hex(data)) << n << "/" << piece;
            EXPECT_EQ(hexOf(m), md5Hex(data)) << n << "/" << piece;
        }
    }
}

TEST(Crc, TableAndChecksum) {
    EXPECT_EQ(crcTable[0], 0u);
    EXPECT_EQ(crcTable[1], 0x04C11DB7u);
    EXPECT_EQ(crcTable[255], 0xB1F740B4u);
    EXPECT_EQ(cksumCrc(""), 4294967295u);
    EXPECT_EQ(cksumCrc("abc"), 1219131554u);
    // The CRC-32/MPEG-2-style check value of the register alone (no length, no complement,
    // initial 0) is the CRC-32/POSIX check without its final complement.
    EXPECT_EQ(~crcUpdate(0, "123456789"), 0x765E7680u);
}

// The sliced loop must agree with the byte-at-a-time definition for every length and offset.
TEST(Crc, SlicedMatchesBytewise) {
    std::string data = randomBytes(300, 7);
    for (size_t off = 0; off < 8; ++off)
        for (size_t n = 0; off + n <= data.size(); n += 7) {
            std::string_view v = std::string_view(data).substr(off, n);
            std::uint32_t want = 0x12345678;
            for (unsigned char b : v) want = (want << 8) ^ crcTable[(want >> 24) ^ b];
            EXPECT_EQ(crcUpdate(0x12345678, v), want) << off << "+" << n;
        }
    // Long inputs are folded by carry-less multiplication, or without it take the interleaved
    // lanes joined by polynomial shifts.
    std::string big = randomBytes(3 * 32768 + 77, 8);
    for (size_t n : {32767, 32768, 32769, 65536 + 5, 3 * 32768 + 77}) {
        std::string_view v = std::string_view(big).substr(0, n);
        std::uint32_t want = 0xdeadbeef;
        for (unsigned char b : v) want = (want << 8) ^ crcTable[(want >> 24) ^ b];
        EXPECT_EQ(crcUpdate(0xdeadbeef, v), want) << n;
    }
}

} // namespace
// The hash is kept in recovery copies on disk, so its values are fixed; every byte, its place
// and the length count.
TEST(QuickHash, FixedValuesAndEveryByteCounts) {
    std::string data = randomBytes(1000, 9);
    std::set<std::uint64_t> seen;
    for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 64, 999, 1000}) {
        auto v = std::string_view(data).substr(0, n);
        EXPECT_TRUE(seen.insert(quickHash(v)).second) << n;
        // One bit changed anywhere, or two neighbours swapped, changes it.
        for (size_t at = 0; at < n; at += 13) {
            std::string flipped(v);
            flipped[at] = char(flipped[at] ^ 0x10);
            EXPECT_NE(quickHash(flipped), quickHash(v)) << n << " " << at;
            if (at + 1 < n && v[at] != v[at + 1]) {
                std::string swapped(v);
                std::swap(swapped[at], swapped[at + 1]);
                EXPECT_NE(quickHash(swapped), quickHash(v)) << n << " " << at;
            }
        }
    }
    // A line moved within a text of equal lines' length.
    EXPECT_NE(quickHash("aaaaaaa\nbbbbbbb\ncccccccc\n"), quickHash("bbbbbbb\naaaaaaa\ncccccccc\n"));
    EXPECT_EQ(quickHash(""), 0x4306e8ba618984bbull);
    EXPECT_EQ(quickHash("abc"), 0xd9dbe94a0e4ec4fcull);
    EXPECT_EQ(quickHash(std::string(100, 'x')), 0x12971dbb20fc4133ull);
}

} // namespace fendral
