/*
 * Converts between UTF-8 and UTF-16 and adapts both directions of console traffic, where
 * characters and line ends may be split between calls. consoleUtf16 keeps an unfinished sequence
 * in the caller's carry. ConsoleLineReader keeps a half pair, a final CR and undelivered bytes in
 * its own fields, so one input needs the same reader throughout.
 */
#include "libfendral/wide.hpp"

#include <algorithm>

#include "libfendral/utf8.hpp"

namespace fendral {

std::optional<std::u16string> toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        size_t n = utf8Sequence(s, i, c, true);
        if (n == 0) return std::nullopt;
        i += n;
        if (c < 0x10000) {
            out.push_back(char16_t(c));
        } else {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D
            // DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c, true); // a lone surrogate keeps its three bytes, as toUtf16 reads them
    }
    return out;
}

std::u16string consoleUtf16(std::string& carry, std::string_view data) {
    std::string text = std::move(carry);
    text.append(data);
    carry.clear();
    size_t cut = text.size() - utf8CutTail(text);
    carry = text.substr(cut);
    std::u16string out;
    out.reserve(cut);
    std::string_view whole(text.data(), cut);
    for (size_t i = 0; i < whole.size();) {
        char32_t c = decodeUtf8At(whole, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

// The lock is held while readUnits runs, so a second caller waits for it.
Result<size_t> ConsoleLineReader::Read(std::span<char> buf, const ReadUnits& readUnits) {
    if (buf.empty()) return 0;
    std::lock_guard lk(mu_);
    // Loops because a read may yield no bytes yet, for example just a CR that is held back.
    while (at_ == ready_.size()) {
        ready_.clear();
        at_ = 0;
        char16_t units[4096];
        auto n = readUnits(units);
        if (!n) return fail(n.error());
        if (*n == 0 || (units[0] == 0x1A && !highSurrogate_)) {
            // What was held back is delivered first; the end is reported only when nothing is left
            // to give.
            if (pendingCr_) ready_ = "\r";
            if (highSurrogate_) ready_ += fromUtf16(std::u16string_view(&highSurrogate_, 1));
            pendingCr_ = false;
            highSurrogate_ = 0;
            if (ready_.empty()) return fail(eofError());
            break;
        }
        std::u16string text;
        if (highSurrogate_) text += highSurrogate_;
        highSurrogate_ = 0;
        text.append(units, *n);
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            highSurrogate_ = text.back();
            text.pop_back();
        }
        std::string bytes = fromUtf16(text);
        // A held CR is dropped only before LF. If the new text is a lone high surrogate, bytes is
        // empty and the CR is rightly written out.
        if (pendingCr_ && !bytes.starts_with('\n')) ready_ += '\r';
        pendingCr_ = false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != '\r') {
                ready_ += bytes[i];
            } else if (i + 1 == bytes.size()) {
                pendingCr_ = true;
            } else if (bytes[i + 1] != '\n') {
                ready_ += '\r';
            }
        }
    }
    size_t k = std::min(buf.size(), ready_.size() - at_);
    std::copy_n(ready_.data() + at_, k, buf.data());
    at_ += k;
    return k;
}

} // namespace fendral
