// base64: encodes or decodes base64.
#include "ombrel/utils/bytes.hpp"

#include <algorithm>

#include "libfendral/codec.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord base64Record{.name = "base64",
                              .entry = utilBase64,
                              .group = "textutils",
                              .usage = "base64 [-d] [-i] [-w cols] [file]",
                              .summary = "Encode or decode base64",
                              .system = false};

void base64Encoder::feed(std::string_view data) {
    any_ = any_ || !data.empty();
    // Whole groups are encoded; up to two bytes wait for the next block.
    if (!carry_.empty()) {
        size_t k = std::min(data.size(), 3 - carry_.size());
        carry_.append(data.substr(0, k));
        data.remove_prefix(k);
        if (carry_.size() < 3) return;
        put(carry_);
        carry_.clear();
    }
    size_t whole = data.size() / 3 * 3;
    // In blocks of whole groups so the encoded text never sits in memory at once.
    constexpr size_t block = 3 * 16384;
    for (size_t i = 0; i < whole; i += block) put(data.substr(i, std::min(block, whole - i)));
    carry_.assign(data.substr(whole));
}

void base64Encoder::finish() {
    if (!carry_.empty()) put(carry_);
    carry_.clear();
    if (any_ && (wrap_ == 0 || col_ > 0)) out_.put('\n');
}

void base64Encoder::put(std::string_view groups) {
    enc_.clear();
    fendral::base64EncodeTo(enc_, groups);
    std::string_view e = enc_;
    if (wrap_ == 0) {
        out_.put(e);
        return;
    }
    while (!e.empty()) {
        size_t take = static_cast<size_t>(std::min<std::uint64_t>(wrap_ - col_, e.size()));
        out_.put(e.substr(0, take));
        e.remove_prefix(take);
        col_ += take;
        if (col_ == wrap_) {
            out_.put('\n');
            col_ = 0;
        }
    }
}

void base64Wrap(std::string_view data, std::int64_t width, fendral::Writer& w) {
    byteOut out(w);
    base64Encoder e(width, out);
    e.feed(data);
    e.finish();
}

void base64Decoder::feed(std::string_view text) {
    if (stopped_) return;
    // Once an "=" is seen, everything waits for the end, as only then is the padding judged.
    auto keepRest = [&](std::string_view rest) {
        for (char c : rest) {
            auto b = static_cast<unsigned char>(c);
            if (b == '\n') continue;
            if (fendral::isBase64Char(b) || b == '=') {
                kept_.push_back(c);
            } else if (!ignoreGarbage_) {
                stopped_ = true;
                return;
            }
        }
    };
    if (padded_) return keepRest(text);
    // Whole groups are decoded straight from the text by the table decoder, which stops at a
    // group holding anything else (a line feed, "=", garbage); that stretch goes a byte at a
    // time until a group is whole again.
    if (dec_.size() < text.size() / 4 * 3 + 3) dec_.resize(text.size() / 4 * 3 + 3);
    char* o = dec_.data();
    size_t i = 0;
    while (i < text.size()) {
        if (kept_.empty()) {
            auto step =
                fendral::base64DecodeInto(o, text.substr(i, (text.size() - i) / 4 * 4), false);
            i += step.consumed;
            o += step.written;
            if (i == text.size()) break;
        }
        auto b = static_cast<unsigned char>(text[i++]);
        if (b == '\n') continue;
        if (fendral::isBase64Char(b)) {
            kept_.push_back(static_cast<char>(b));
            if (kept_.size() == 4) {
                o += fendral::base64DecodeInto(o, kept_, false).written;
                kept_.clear();
            }
        } else if (b == '=') {
            padded_ = true;
            kept_.push_back('=');
            keepRest(text.substr(i));
            break;
        } else if (!ignoreGarbage_) {
            stopped_ = true;
            break;
        }
    }
    out_.put(std::string_view(dec_.data(), static_cast<size_t>(o - dec_.data())));
}

bool base64Decoder::finish() {
    if (stopped_) kept_.resize(kept_.size() / 4 * 4);
    auto d = base64DecodeText(std::move(kept_), true);
    kept_.clear();
    out_.put(d.bytes);
    return !d.invalid && !stopped_;
}

base64Decoded base64DecodeText(std::string text, bool ignoreGarbage) {
    // Everything happens inside the input's own buffer: the kept characters are moved to its
    // front, then decoded over themselves.
    size_t kept = 0;
    bool early = false;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\n') continue;
        if (fendral::isBase64Char(b) || b == '=') {
            text[kept++] = c;
        } else if (!ignoreGarbage) {
            early = true;
            break;
        }
    }
    if (early) kept = kept / 4 * 4;
    std::string_view keptText(text.data(), kept);
    base64Decoded r;
    r.invalid = early;
    auto step = fendral::base64DecodeInto(text.data(), keptText, true);
    size_t written = step.written;
    if (!step.ok) {
        // Decode again without padding, from the first group the padded decoding refused (the
        // groups before it decode the same either way) to the last character that is no "=".
        size_t end = keptText.find_last_not_of('=');
        end = end == std::string_view::npos ? 0 : end + 1;
        if (step.consumed < end)
            written += fendral::base64DecodeInto(
                           text.data() + written,
                           keptText.substr(step.consumed, end - step.consumed), false)
                           .written;
        r.invalid = true;
    }
    text.resize(written);
    r.bytes = std::move(text);
    return r;
}

int utilBase64(Shell& sh, const argList& args) {
    auto r = parseOptions(sh, "base64", argWords(args), "diw:", optMode::tryLine);
    if (!r.ok) return 1;
    std::int64_t width = 76;
    for (const auto& o : r.opts) {
        if (o.c != 'w') continue;
        auto v = fendral::parseInt(o.v);
        if (!v || *v < 0) {
            utilError(sh, "base64", "invalid wrap size: %s", quoteValue(o.v));
            return 1;
        }
        width = *v;
    }
    if (r.operands.size() > 1)
        return usageError(sh, "base64", "extra operand %s", quoteValue(r.operands[1]));
    auto w = sh.stdout_();
    byteOut out(*w);
    if (!r.has('d')) {
        base64Encoder e(width, out);
        int status = eachBlock(sh, "base64", r.operands, out, [&](std::string_view b) {
            e.feed(b);
            return true;
        });
        e.finish();
        return status;
    }
    base64Decoder d(r.has('i'), out);
    int status = eachBlock(sh, "base64", r.operands, out, [&](std::string_view b) {
        d.feed(b);
        return true;
    });
    if (status != 0) return 1;
    if (!d.finish()) {
        out.flush();
        utilError(sh, "base64", "invalid input");
        return 1;
    }
    return 0;
}

} // namespace ombrel
