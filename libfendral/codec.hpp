// Base64 (RFC 4648, standard alphabet) and hexadecimal codecs over byte strings.
#pragma once

#include <string>
#include <string_view>

namespace fendral {

// Encodes with "=" padding; no line breaks.
std::string base64Encode(std::string_view data);
// Appends the encoding of data to out.
void base64EncodeTo(std::string& out, std::string_view data);

struct DecodeResult {
    std::string bytes; // what was decoded before any fault
    bool ok = true;
};

// Decodes text that holds only alphabet characters and "=". With padded, every group has four
// characters and a short last group is filled with "="; without it, "=" is invalid and the
// last group may have two or three characters. Unused low bits of a group's last character
// are accepted. On a fault the result holds the bytes of the whole groups before it.
DecodeResult base64Decode(std::string_view text, bool padded);

struct DecodeStep {
    size_t written;  // bytes stored
    size_t consumed; // characters of the groups decoded (all of them when ok)
    bool ok;
};
// The same into out, which needs room for text.size() / 4 * 3 + 2 bytes and may be text's own
// first byte: decoding in place never overtakes the characters still to be read.
DecodeStep base64DecodeInto(char* out, std::string_view text, bool padded);

// True for A-Z, a-z, 0-9, "+" and "/".
bool isBase64Char(unsigned char c);

// Two digits per byte, high digit first.
std::string hexEncode(std::string_view data, bool upper = false);
// The value of a hexadecimal digit, or -1.
int hexDigit(unsigned char c);

} // namespace fendral
