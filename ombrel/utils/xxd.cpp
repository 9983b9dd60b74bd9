// xxd: makes a hex dump, or turns one back into bytes.
#include "ombrel/utils/bytes.hpp"

#include <algorithm>

#include "libfendral/codec.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord xxdRecord{.name = "xxd",
                           .entry = utilXxd,
                           .group = "textutils",
                           .usage =
                               "xxd [-p] [-u] [-c cols] [-g bytes] [-l len] [-s seek] [-r] [file]",
                           .summary = "Make a hex dump, or turn one back into bytes",
                           .system = false};

// Negative seek and length values are raised to 0 before the cast, since as unsigned numbers they
// would become huge. Without a length lenLeft_ stays empty, which means no limit.
xxdDumper::xxdDumper(const xxdSettings& s, byteOut& out)
    : s_(s), out_(out), seekLeft_(static_cast<std::uint64_t>(std::max<std::int64_t>(s.seek, 0))) {
    if (s.len) lenLeft_ = static_cast<std::uint64_t>(std::max<std::int64_t>(*s.len, 0));
}

// Takes input in blocks of any size and keeps an unfinished line in held_ for the next call. With
// 16 columns, blocks of 10 and 10 bytes give one line (10 + 6) and leave 4 bytes held. The result
// is false once the length limit is used up, so the caller can stop reading.
bool xxdDumper::feed(std::string_view data) {
    if (seekLeft_ > 0) {
        // The skip may span several blocks: a seek of 5000 drops a whole block of 4096 bytes and
        // then 904 of the next.
        size_t k = static_cast<size_t>(std::min<std::uint64_t>(seekLeft_, data.size()));
        data.remove_prefix(k);
        seekLeft_ -= k;
    }
    if (lenLeft_) {
        if (*lenLeft_ < data.size()) data = data.substr(0, static_cast<size_t>(*lenLeft_));
        *lenLeft_ -= data.size();
    }
    const size_t cols = static_cast<size_t>(s_.cols);
    if (!held_.empty()) {
        // held_ is shorter than cols between calls, as the loop below leaves less than one line,
        // so this subtraction can't wrap.
        size_t k = std::min(data.size(), cols - held_.size());
        held_.append(data.substr(0, k));
        data.remove_prefix(k);
        if (held_.size() < cols) return !lenLeft_ || *lenLeft_ > 0;
        lineOut(held_);
        held_.clear();
    }
    for (; data.size() >= cols; data.remove_prefix(cols)) lineOut(data.substr(0, cols));
    held_.assign(data);
    return !lenLeft_ || *lenLeft_ > 0;
}

// Must follow the last feed, or a short last line is lost. Clearing held_ makes a second call
// print nothing.
void xxdDumper::finish() {
    if (!held_.empty()) lineOut(held_);
    held_.clear();
}

void xxdDumper::lineOut(std::string_view bytes) {
    const char* digits = s_.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t len = bytes.size();
    line_.clear();
    if (s_.plain) {
        for (size_t j = 0; j < len; ++j) {
            line_.push_back(digits[p[j] >> 4]);
            line_.push_back(digits[p[j] & 15]);
        }
        line_.push_back('\n');
        out_.put(line_);
        return;
    }
    const size_t cols = static_cast<size_t>(s_.cols);
    const size_t group = s_.group < 1 ? cols : static_cast<size_t>(s_.group);
    // Rounds up so that a short last group counts too. The width is two digits per byte plus one
    // space between groups: 16 columns in groups of 2 give 8 + 32 - 1 = 39.
    const size_t groups = (cols + group - 1) / group;
    const size_t width = groups + 2 * cols - 1; // bounded: cols is at most xxdMaxCols
    appendNumber(line_, static_cast<std::uint64_t>(s_.seek) + offset_, 16, 8, '0');
    line_ += ": ";
    size_t start = line_.size();
    for (size_t j = 0; j < len; ++j) {
        if (j > 0 && j % group == 0) line_.push_back(' ');
        line_.push_back(digits[p[j] >> 4]);
        line_.push_back(digits[p[j] & 15]);
    }
    size_t used = line_.size() - start;
    // A short line is filled up so that its text column lines up with the others. Three bytes in
    // groups of 2 take 7 characters, so 32 spaces follow when the width is 39.
    if (used < width) line_.append(width - used, ' ');
    // xxdNibbles looks for this double space to tell where the digits end.
    line_ += "  ";
    for (size_t j = 0; j < len; ++j) {
        unsigned char b = p[j];
        line_.push_back(b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
    }
    line_.push_back('\n');
    out_.put(line_);
    offset_ += len;
}

void xxdDump(std::string_view data, const xxdSettings& s, fendral::Writer& w) {
    byteOut out(w);
    xxdDumper d(s, out);
    (void)d.feed(data);
    d.finish();
}

// Appends to nibbles without clearing it, so a digit left from an earlier call pairs up with the
// next one. For a dump line such as "00000000: 6162 63  abc" it adds 616263; the offset is not
// read, so bytes come out in the order of the lines.
void xxdNibbles(std::string_view data, bool plain, std::string& nibbles) {
    auto collect = [&](std::string_view t) {
        for (char c : t)
            if (fendral::hexDigit(static_cast<unsigned char>(c)) >= 0) nibbles.push_back(c);
    };
    if (plain) {
        collect(data);
        return;
    }
    // The lines as splitLines makes them: a final newline dropped, cut at every newline.
    if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    size_t pos = 0;
    while (!data.empty() && pos <= data.size()) {
        size_t nl = data.find('\n', pos);
        std::string_view ln = data.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        size_t colon = ln.find(": ");
        if (colon != std::string_view::npos) {
            std::string_view hex = ln.substr(colon + 2);
            size_t text = hex.find("  ");
            if (text != std::string_view::npos) hex = hex.substr(0, text);
            collect(hex);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

// Needs hex digits throughout, as xxdNibbles collects them. The halved size drops an odd last
// digit; "41" becomes 4 << 4 | 1, the byte 0x41.
std::string nibblesToBytes(std::string_view nibbles) {
    std::string bytes(nibbles.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] =
            static_cast<char>(fendral::hexDigit(static_cast<unsigned char>(nibbles[2 * i])) << 4 |
                              fendral::hexDigit(static_cast<unsigned char>(nibbles[2 * i + 1])));
    return bytes;
}

std::string xxdReverse(std::string_view data, bool plain) {
    std::string nibbles;
    xxdNibbles(data, plain, nibbles);
    return nibblesToBytes(nibbles);
}

int utilXxd(Shell& sh, const argList& args) {
    auto r = parseOptions(sh, "xxd", argWords(args), "c:g:l:prs:u", optMode::tryLine);
    if (!r.ok) return 1;
    xxdSettings s;
    s.plain = r.has('p');
    s.upper = r.has('u');
    // Set before the options are walked, so that -c wins whether it stands before or after -p.
    s.cols = s.plain ? 30 : 16;
    for (const auto& o : r.opts) {
        if (o.c != 'c' && o.c != 'g' && o.c != 'l' && o.c != 's') continue;
        auto v = parsePrefixedInt(o.v);
        // Zero columns must be refused: the line loop in feed would never shorten its data. A
        // group size of 0 is allowed and makes lineOut print one unbroken group.
        if (!v || *v < 0 || (o.c == 'c' && *v < 1)) return usageError(sh, "xxd", "invalid number");
        if (o.c == 'c' && *v > xxdMaxCols)
            return usageError(sh, "xxd", "invalid number of columns (max. %d)", xxdMaxCols);
        switch (o.c) {
        case 'c':
            s.cols = *v;
            break;
        case 'g':
            s.group = *v;
            break;
        case 'l':
            s.len = *v;
            break;
        default:
            s.seek = *v;
            break;
        }
    }
    if (r.operands.size() > 1) return usageError(sh, "xxd", "too many arguments");
    auto w = sh.stdout_();
    byteOut out(*w);
    int status;
    if (r.has('r')) {
        // Plain digits in any blocks, a dump line by line; a digit left over waits for its pair.
        std::string nibbles;
        auto feed = [&](std::string_view text) {
            xxdNibbles(text, s.plain, nibbles);
            size_t pairs = nibbles.size() / 2;
            out.put(nibblesToBytes(std::string_view(nibbles).substr(0, 2 * pairs)));
            // At most one digit stays behind. Blocks "616" and "2" write 0x61 first, then 0x62.
            nibbles.erase(0, 2 * pairs);
        };
        if (s.plain) {
            status = eachBlock(sh, "xxd", r.operands, out, [&](std::string_view b) {
                feed(b);
                return true;
            });
        } else {
            status = eachInput(sh, "xxd", r.operands,
                               [&](std::string_view, std::string_view text) { feed(text); });
        }
    } else {
        xxdDumper d(s, out);
        status =
            eachBlock(sh, "xxd", r.operands, out, [&](std::string_view b) { return d.feed(b); });
        d.finish();
    }
    return status != 0 ? 2 : 0;
}

} // namespace ombrel
