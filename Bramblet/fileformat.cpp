/*
 * Converts between the bytes of a file and the editor's text, which is UTF-8 with LF line ends and
 * no final newline. decodeFile detects encoding, byte order mark, line ends and final newline,
 * strips them and notes them in a format; encoder puts them back from that format while handing
 * out the bytes in pieces. encodeFile runs the encoder over a whole text in memory. An encoder
 * takes any number of add calls and then one finish, which writes the last newline and the rest of
 * the buffer.
 */
#include "Bramblet/fileformat.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "libfendral/utf8.hpp"

namespace bramblet {

// The index is the byte, so the order must not change. Entries below 32 and at 127 are symbols
// that decoding and encoding do not use; those bytes stay control characters.
const std::array<char32_t, 256> cp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace {

// Code point to byte for the bytes 32 to 255 except 127, sorted by code point; built on the
// first code page 437 encoding and kept for the rest of the process.
const std::vector<std::pair<char32_t, unsigned char>>& reverse437() {
    static const auto table = [] {
        std::vector<std::pair<char32_t, unsigned char>> t;
        for (int b = 32; b < 256; ++b)
            if (b != 127) t.emplace_back(cp437[b], static_cast<unsigned char>(b));
        // The binary search in byte437 depends on this order.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// U+00E9 gives 0x82. A character the code page lacks, such as U+20AC, becomes '?', so saving it
// loses it.
char byte437(char32_t c) {
    if (c < 32 || c == 127) return static_cast<char>(c);
    if (c < 127) return static_cast<char>(c);
    const auto& t = reverse437();
    auto it = std::lower_bound(t.begin(), t.end(), c,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it != t.end() && it->first == c) return static_cast<char>(it->second);
    return '?';
}

} // namespace

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Tests the top bit of eight bytes at once; the result does not depend on byte order.
            if (w & 0x8080808080808080u) break;
            i += 8;
        }
        // The fast loop can stop exactly at the end, where s[i] would be out of range.
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        size_t n = fendral::utf8Sequence(s, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

decoded decodeFile(std::string data) {
    decoded d;
    std::string_view view(data);
    // The mark counts only if the rest is valid UTF-8; otherwise its three bytes are decoded as
    // ordinary code page characters.
    if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF" && validUtf8(view.substr(3))) {
        data.erase(0, 3);
        d.fmt.bom = true;
    }
    std::string text;
    if (d.fmt.bom || validUtf8(data)) {
        text = std::move(data);
    } else {
        d.fmt.enc = encoding::cp437;
        // A starting size, not a limit: box-drawing characters take three bytes each.
        text.reserve(data.size() * 2);
        for (char ch : data) {
            auto b = static_cast<unsigned char>(ch);
            // Newlines, tabs and other controls pass through, so line ends are still found below.
            if (b < 32 || b == 127) {
                text.push_back(ch);
            } else {
                fendral::appendUtf8(text, cp437[b]);
            }
        }
        // Frees the input's memory, which clear() need not do.
        std::string().swap(data);
    }

    size_t lf = 0, crlf = 0;
    for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos; ++i) {
        ++lf;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
    // Mixed line ends count as LF: "a\r\nb\n" has two LFs but one pair, so its CR stays in the
    // text and is written back unchanged.
    if (lf > 0 && lf == crlf) {
        d.fmt.crlf = true;
        // Every CR before an LF goes, in place.
        size_t out = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            text[out++] = text[i];
        }
        text.resize(out);
    }
    // Only one newline goes: "a\n\n" becomes "a\n". A file of one newline becomes an empty text
    // with finalNL set.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        d.fmt.finalNL = true;
    }
    d.text = std::move(text);
    return d;
}

encoder::encoder(const format& fmt, fendral::PutPiece put) : fmt_(fmt), put_(std::move(put)) {
    // The extra room lets a line end go past the block without a new allocation.
    out_.reserve(block + 8);
    if (fmt_.bom && fmt_.enc == encoding::utf8) out_ = "\xEF\xBB\xBF";
}

fendral::Status encoder::flush() {
    if (out_.empty()) return {};
    auto st = put_(out_);
    // Cleared even when put_ fails, so a refused piece is not sent again.
    out_.clear();
    return st;
}

// For code page 437 a character must not be split between two calls, because it is decoded from
// this piece alone.
fendral::Status encoder::add(std::string_view text) {
    // Bytes other than these go out as they are.
    auto special = [&](unsigned char c) {
        return (c == '\n' && fmt_.crlf) || (c >= 0x80 && fmt_.enc == encoding::cp437);
    };
    size_t i = 0;
    while (i < text.size()) {
        // Keeps the subtraction below from wrapping and leaves room for at least one byte, so each
        // round advances.
        if (out_.size() >= block)
            if (auto st = flush(); !st) return st;
        size_t end = std::min(text.size(), i + (block - out_.size()));
        size_t j = i;
        while (j < end && !special(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) {
            out_.append(text.substr(i, j - i));
            i = j;
        } else if (text[i] == '\n') {
            out_ += "\r\n";
            ++i;
        } else {
            // Decoding moves i past the whole character, which becomes one byte.
            out_.push_back(byte437(fendral::decodeUtf8At(text, i)));
        }
    }
    return {};
}

// empty refers to the whole text, not the last piece. A fresh, empty file gets no newline; one
// read as "\n" gets it back.
fendral::Status encoder::finish(bool empty) {
    if (fmt_.finalNL && !(fmt_.fresh && empty)) out_ += fmt_.crlf ? "\r\n" : "\n";
    return flush();
}

std::string encodeFile(std::string_view text, const format& fmt) {
    std::string out;
    // The 5 covers a three-byte mark and a final CR LF; an eighth is an estimate for added CRs.
    out.reserve(text.size() + (fmt.crlf ? text.size() / 8 : 0) + 5);
    // Appending reports success each time, so the results of add and finish below can be ignored.
    encoder e(fmt, [&](std::string_view piece) {
        out += piece;
        return fendral::Status{};
    });
    (void)e.add(text);
    (void)e.finish(text.empty());
    return out;
}

} // namespace bramblet
