/*
 * Converts between UTF-8 and code points and finds characters cut off at the end of a buffer.
 * Decoding rests on utf8Sequence, which judges one sequence; decodeUtf8At turns its failure into
 * U+FFFD and one byte of progress, and decodeUtf8 and cleanClipboard loop over that. The cut-short
 * functions state the lead and second-byte rules again for incomplete input, so a change to what
 * utf8Sequence accepts has to be made there too.
 */
#include "libfendral/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace fendral {

// The lead byte sets n, the number of continuation bytes, and min, the smallest value that needs
// that length. Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
size_t utf8Sequence(std::string_view s, size_t i, char32_t& c, bool surrogates) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t n;
    char32_t min;
    // C0 and C1 could lead only overlong forms, so they fall through to the invalid case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i <= n) return 0;
    for (size_t k = 1; k <= n; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // The min test rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (c < min || c > 0x10FFFF || (!surrogates && c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n + 1;
}

char32_t decodeUtf8At(std::string_view s, size_t& i) {
    char32_t c;
    size_t n = utf8Sequence(s, i, c);
    if (n == 0) {
        // Only the byte that starts no valid sequence is consumed; the rest is judged on its own.
        ++i;
        return 0xFFFD;
    }
    i += n;
    return c;
}

std::u32string decodeUtf8(std::string_view s) {
    // Never more code points than bytes: fill a buffer of that size, then cut it.
    std::u32string out(s.size(), U'\0');
    size_t i = 0, o = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // No high bit set in any of the eight bytes means all are ASCII, whatever the byte
            // order of the machine. Writing eight at once stays in bounds because o never exceeds
            // i.
            if ((w & 0x8080808080808080u) == 0) {
                for (int k = 0; k < 8; ++k) out[o + k] = static_cast<unsigned char>(s[i + k]);
                i += 8, o += 8;
                continue;
            }
        }
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out[o++] = b;
            ++i;
        } else {
            out[o++] = decodeUtf8At(s, i);
        }
    }
    out.resize(o);
    return out;
}

void appendUtf8Multi(std::string& out, char32_t c, bool surrogates) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    // Replaced before the length is chosen, so the replacement is written with its own three
    // bytes.
    if (c > 0x10FFFF || (!surrogates && c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

std::string encodeUtf8(std::u32string_view s) {
    std::string out(s.size(), '\0');
    size_t i = 0;
    for (; i < s.size() && s[i] < 0x80; ++i) out[i] = static_cast<char>(s[i]);
    if (i == s.size()) return out;
    // Drops the zero filler after the ASCII prefix, so that appending continues right behind it.
    out.resize(i);
    for (; i < s.size(); ++i) appendUtf8(out, s[i]);
    return out;
}

std::string cleanClipboard(std::string_view text) {
    constexpr size_t limit = 1 << 20;
    if (text.size() > limit) {
        size_t cut = limit;
        // Back up to the lead byte of the last character and drop it when it is incomplete.
        size_t p = cut;
        while (p > 0 && cut - p < 4 && (static_cast<unsigned char>(text[p - 1]) & 0xC0) == 0x80)
            --p;
        if (p > 0) {
            auto lead = static_cast<unsigned char>(text[p - 1]);
            size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // If the limit falls after two bytes of a three-byte character, the lead is at cut - 2
            // and its end would be cut + 1, so the cut moves back to the lead.
            if (p - 1 + len > cut) cut = p - 1;
        }
        text = text.substr(0, cut);
    }
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = decodeUtf8At(text, i);
        if (c == U'\r') {
            if (i < text.size() && text[i] == '\n') ++i;
            c = U'\n';
        }
        // After decoding, a genuine U+FFFD looks the same as an invalid byte, so both are dropped.
        // 0x80 to 0x9F are the C1 controls.
        bool keep = c == U'\n' || c == U'\t' ||
                    (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0xFFFD);
        if (keep) appendUtf8(out, c);
    }
    return out;
}

bool utf8CutShort(std::string_view s) {
    if (s.empty()) return false;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    const size_t need = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
    // A zero need means the byte cannot lead a multi-byte sequence; a string of the needed length
    // or more is not cut short.
    if (need == 0 || s.size() >= need) return false;
    if (s.size() >= 2) {
        // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
        const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (b(1) < lo || b(1) > hi) return false;
    }
    for (size_t k = 2; k < s.size(); ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return false;
    return true;
}

// Three bytes back is enough, as the longest sequence has four. For "ab" E2 82, the first step
// skips 82 and the second finds E2 with one byte missing, giving 2.
size_t utf8CutTail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        auto c = static_cast<unsigned char>(s[s.size() - back]);
        if (c >= 0x80 && c <= 0xBF) continue; // a continuation byte: its lead is further back
        return utf8CutShort(s.substr(s.size() - back)) ? back : 0;
    }
    return 0;
}

} // namespace fendral
