/*
 * Checks the Base64 and hexadecimal codecs against fixed vectors, a round trip over every byte
 * value, and malformed text. The fault table pins the partial bytes as well as the ok flag, so a
 * decoder that drops the good groups before a fault fails here too.
 */
#include "libfendral/codec.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, enc] : cases) {
        EXPECT_EQ(base64Encode(plain), enc);
        auto d = base64Decode(enc, true);
        EXPECT_TRUE(d.ok) << enc;
        EXPECT_EQ(d.bytes, plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n = 0; n <= all.size(); ++n) {
        // Takes the last n bytes, so n = 0 gives an empty view and successive lengths run through
        // all three remainders modulo 3, hence every padding form.
        std::string_view in = std::string_view(all).substr(256 - n);
        auto d = base64Decode(base64Encode(in), true);
        ASSERT_TRUE(d.ok) << n;
        EXPECT_EQ(d.bytes, in);
    }
}

TEST(Base64, DecodeFaults) {
    struct Case {
        std::string text;
        bool padded;
        std::string bytes;
        bool ok;
    };
    // In "Zh==", Z is 25 and h is 33, bits 011001 100001: the first eight make 0x66, "f", and the
    // remaining 0001 is dropped.
    const Case cases[] = {
        {"Zm9v", false, "foo", true},
        {"Zm9vYg", false, "foob", true}, // short group without padding
        {"Zm9vYmE", false, "fooba", true},
        {"Zm9vYg", true, "foo", false},    // padding required: the short group is a fault
        {"Zm9vY", false, "foo", false},    // one character cannot make a byte
        {"Zm9vYg==", false, "foo", false}, // "=" is no character without padding
        {"Zg==Zm9v", true, "", false},     // padding only in the last group
        {"Zm9vZ===", true, "foo", false},
        {"Zm9v!m9v", true, "foo", false},
        {"Zh==", true, "f", true}, // unused nonzero bits are accepted
        {"Zm9=", true, "fo", true},
    };
    for (const auto& c : cases) {
        auto d = base64Decode(c.text, c.padded);
        EXPECT_EQ(d.ok, c.ok) << c.text << " " << c.padded;
        EXPECT_EQ(d.bytes, c.bytes) << c.text << " " << c.padded;
    }
}

TEST(Hex, EncodeAndDigits) {
    // The explicit length is needed because the leading zero byte would otherwise end the string
    // at once.
    EXPECT_EQ(hexEncode(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
    EXPECT_EQ(hexEncode("\xab\xcd", true), "ABCD");
    EXPECT_EQ(hexDigit('0'), 0);
    EXPECT_EQ(hexDigit('f'), 15);
    EXPECT_EQ(hexDigit('F'), 15);
    // "g" and ":" come directly after "f" and "9" in ASCII, so they catch a range check that is
    // one too wide.
    EXPECT_EQ(hexDigit('g'), -1);
    EXPECT_EQ(hexDigit(':'), -1);
}

} // namespace
} // namespace fendral
