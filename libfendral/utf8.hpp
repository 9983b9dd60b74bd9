// UTF-8 conversion between byte strings and code points, the one place that does it.
#pragma once

#include <string>
#include <string_view>

namespace fendral {

// Decodes UTF-8. Each byte that is not part of a valid sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a value past U+10FFFF) becomes one U+FFFD.
std::u32string decodeUtf8(std::string_view s);

// Decodes the code point at s[i] and advances i past it; an invalid byte gives U+FFFD and
// advances by one.
char32_t decodeUtf8At(std::string_view s, size_t& i);

// The length of the valid UTF-8 sequence at s[i] (i < s.size()), its code point in c; 0 when
// the bytes there start none (c is then left unspecified). With surrogates, the three-byte form of
// U+D800..U+DFFF is valid.
size_t utf8Sequence(std::string_view s, size_t i, char32_t& c, bool surrogates = false);

// Appends the UTF-8 form of c; a value past U+10FFFF is written as U+FFFD, and so is a surrogate
// unless surrogates asks for its three-byte form (the one utf8Sequence reads with surrogates).
void appendUtf8Multi(std::string& out, char32_t c, bool surrogates = false); // for c >= 0x80
inline void appendUtf8(std::string& out, char32_t c, bool surrogates = false) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        appendUtf8Multi(out, c, surrogates);
    }
}

std::string encodeUtf8(std::u32string_view s);

// True when s begins with a valid UTF-8 sequence that needs more bytes than s holds: the rest of
// the character may still come.
bool utf8CutShort(std::string_view s);

// The length of the cut-short sequence (utf8CutShort) that ends s: 0 to 3 bytes.
size_t utf8CutTail(std::string_view s);

// Text from the host clipboard made fit to insert: at most 1 MiB (a character cut short at the
// limit is dropped), CR LF and lone CR as LF, no control characters but tab and LF, and no
// invalid or replacement characters.
std::string cleanClipboard(std::string_view text);

} // namespace fendral
