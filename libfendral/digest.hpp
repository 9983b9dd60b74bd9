// Message digests (SHA-256, MD5) and the CRC of the POSIX cksum checksum, in portable code: no
// library offers them on both platforms, and the vi editor reuses the SHA-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fendral {

// Incremental SHA-256 (FIPS 180-4). Feed bytes with update, then take the digest once.
class Sha256 {
  public:
    static constexpr size_t size = 32;
    using Digest = std::array<std::uint8_t, size>;

    Sha256();
    void update(std::string_view data);
    // Pads and finishes; the object must not be updated afterwards.
    Digest digest();
    // Whether every Sha256 runs the portable rounds even where the processor has SHA-256
    // instructions; for the tests that hold the two to the same results.
    static void portableRounds(bool on);

  private:
    void blocks(const unsigned char* p, size_t n);

    std::uint32_t h_[8];
    std::uint64_t length_ = 0; // bytes fed so far
    unsigned char buf_[64];
    size_t used_ = 0;
};

// Incremental MD5 (RFC 1321).
class Md5 {
  public:
    static constexpr size_t size = 16;
    using Digest = std::array<std::uint8_t, size>;

    Md5();
    void update(std::string_view data);
    Digest digest();

  private:
    void blocks(const unsigned char* p, size_t n);

    std::uint32_t h_[4];
    std::uint64_t length_ = 0;
    unsigned char buf_[64];
    size_t used_ = 0;
};

// One-shot forms, as lower-case hexadecimal text.
std::string sha256Hex(std::string_view data);
std::string md5Hex(std::string_view data);

// A quick 64-bit hash of data, to tell whether a file still holds the bytes it held: not for
// anything an adversary chooses. Four lanes of 8 bytes take a multiply each, so it runs at about
// the speed of memory.
std::uint64_t quickHash(std::string_view data);

// The 256-entry table of the most-significant-bit-first CRC-32 with the polynomial 0x04C11DB7,
// entry i computed from i << 24 by eight shift-and-xor steps.
extern const std::array<std::uint32_t, 256> crcTable;

// Runs the CRC register over data: crc = (crc << 8) ^ crcTable[(crc >> 24) ^ b] for each byte.
std::uint32_t crcUpdate(std::uint32_t crc, std::string_view data);

// The POSIX cksum value: the CRC of the data from 0, then of the length's bytes (least
// significant first, as many as the length needs), complemented.
std::uint32_t cksumCrc(std::string_view data);
// The same, finished from a register that crcUpdate ran over all `length` bytes from 0.
std::uint32_t cksumFinish(std::uint32_t crc, std::uint64_t length);

} // namespace fendral
