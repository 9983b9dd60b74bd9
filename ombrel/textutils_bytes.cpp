/*
 * Turns raw bytes into text and back for a shell's od, xxd and base64 commands, and computes
 * SHA-256, MD5 and CRC sums of inputs. The dumping, encoding and summing paths read blocks of up
 * to 64 KiB and pass them to the feed method of a worker object, which carries its state from
 * block to block. The dumpers and the base64 workers hold back an incomplete row or group, so
 * finish has to follow the last feed or that tail is lost. Their output is gathered in a byteOut,
 * while the sum commands write straight to standard output. A dumper's feed answers false once its
 * length limit is used up, which ends the reading early.
 */
#include "ombrel/textutils_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "libfendral/codec.hpp"
#include "libfendral/digest.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/textutils.hpp"
#include "ombrel/utils_files.hpp"

namespace ombrel {

// Pieces that would overflow the buffer first push out what is waiting, so the order of the bytes
// is kept. A piece as large as the whole buffer then goes straight to the writer instead of being
// copied. A failed write just sets failed_; the caller has to look at it.
void byteOut::put(std::string_view s) {
    if (buf_.size() + s.size() > capacity) {
        flush();
        if (s.size() >= capacity) {
            if (!w_.Write(s)) failed_ = true;
            return;
        }
    }
    buf_.append(s);
}

// The buffer is cleared even when the write failed, so lost bytes are not tried again and the
// buffer cannot grow past its capacity.
void byteOut::flush() {
    if (buf_.empty()) return;
    if (!w_.Write(buf_)) failed_ = true;
    buf_.clear();
}

// Reads an optional sign, then a base prefix, then digits with optional underscores. "-0x10" gives
// -16, "010" gives 8 and "1_000" gives 1000. Empty input, a stray character or a value outside the
// signed 64-bit range gives nullopt.
std::optional<std::int64_t> parsePrefixedInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int base = 10;
    bool prefix = false;
    // A lone "0" has to stay out of this branch: it would lose its one digit as a prefix and be
    // refused for having none.
    if (s[0] == '0' && s.size() > 1) {
        // Setting bit 0x20 folds capital letters to small ones, so "0X1F" is read like "0x1f"; the
        // digits already have that bit set.
        char c = static_cast<char>(s[1] | 0x20);
        prefix = true;
        if (c == 'x')
            base = 16, s.remove_prefix(2);
        else if (c == 'o')
            base = 8, s.remove_prefix(2);
        else if (c == 'b')
            base = 2, s.remove_prefix(2);
        else
            base = 8, s.remove_prefix(1);
    }
    auto digit = [&](char c) {
        int v = fendral::hexDigit(static_cast<unsigned char>(c));
        return v >= 0 && v < base ? v : -1;
    };
    // The magnitude is gathered unsigned and the sign applied last. Negative numbers may reach
    // 2^63, one more than positive ones.
    const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t v = 0;
    bool any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // An underscore needs a digit on both sides, or a prefix in front of it: "0x_ff" and
            // "1_0" pass, while "_1", "1__0" and "1_" are refused.
            bool afterOk = i == 0 ? prefix : digit(s[i - 1]) >= 0;
            if (!afterOk || i + 1 >= s.size() || digit(s[i + 1]) < 0) return std::nullopt;
            continue;
        }
        int d = digit(s[i]);
        if (d < 0) return std::nullopt;
        // Tests v * base + d > limit by division, so the test itself cannot wrap. For a positive
        // decimal ending in 8, the bound is (9223372036854775807 - 8) / 10 = 922337203685477579; a
        // larger v is refused.
        if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        any = true;
    }
    // A bare prefix such as "0x" leaves no digits behind and is refused here.
    if (!any) return std::nullopt;
    // 2^63 does not fit a positive int64_t, so negating it after the cast would overflow; the
    // lowest value is returned directly.
    if (neg) return v == limit ? INT64_MIN : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// ---- od ----

namespace {

// Appends v in the base (8, 10 or 16), padded to width with zeros or blanks.
void appendNumber(std::string& out, std::uint64_t v, int base, int width, char pad) {
    // Digits come out lowest first and are then copied in reverse. The longest case, a 64-bit
    // value in octal, takes 22 characters. The do loop runs at least once, so zero still yields
    // one "0".
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v % static_cast<unsigned>(base)];
        v /= static_cast<unsigned>(base);
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back(pad);
    while (n > 0) out.push_back(tmp[--n]);
}

} // namespace

// Gives the characters needed by the widest value of the type, which keeps columns aligned. The
// tables are indexed by sizes 1, 2, 4 and 8. Two octal bytes reach 177777, six digits; the signed
// widths count the minus, as in -128 with four.
int odType::width() const {
    static constexpr int o[] = {3, 6, 11, 22}, u[] = {3, 5, 10, 20}, d[] = {4, 6, 11, 20};
    int i = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    switch (kind) {
    case 'o':
        return o[i];
    case 'x':
        return 2 * size;
    case 'u':
        return u[i];
    case 'd':
        return d[i];
    default:
        return 3;
    }
}

// Appends one value, right-aligned to width(). It reads size bytes from p whatever the length of
// the row, so the caller must supply padding after a short group.
void odType::format(std::string& out, const unsigned char* p) const {
    if (kind == 'c') {
        std::string name = odChar(p[0]);
        // The min keeps the unsigned subtraction from wrapping should a name be longer than three
        // characters.
        out.append(3 - std::min<size_t>(3, name.size()), ' ');
        out += name;
        return;
    }
    std::uint64_t v = 0;
    // Starting from the last byte reads the group as little-endian on any host: bytes 34 12 become
    // 0x1234, printed as 4660 in decimal.
    for (int i = size - 1; i >= 0; --i) v = v << 8 | p[i];
    switch (kind) {
    case 'o':
        appendNumber(out, v, 8, width(), '0');
        break;
    case 'x':
        appendNumber(out, v, 16, width(), '0');
        break;
    case 'u':
        appendNumber(out, v, 10, width(), ' ');
        break;
    default: {
        int bits = 8 * size;
        bool neg = bits < 64 ? (v >> (bits - 1)) & 1 : v >> 63;
        std::uint64_t mag = v;
        // Shifting by 64 is undefined, so eight-byte values use 0 - v, which wraps to the
        // magnitude. A single byte 0xFE gives 256 - 254 = 2 and prints as "-2" after two blanks.
        if (neg) mag = (bits < 64 ? (std::uint64_t(1) << bits) : 0) - v; // two's complement
        std::string num;
        if (neg) num.push_back('-');
        appendNumber(num, mag, 10, 0, ' ');
        // The number is built apart first so that the blanks land before the minus sign and not
        // between it and the digits.
        out.append(static_cast<size_t>(std::max(0, width() - static_cast<int>(num.size()))), ' ');
        out += num;
    }
    }
}

// Reads a run of type letters, each but c with an optional size, so "x1o2c" yields three types. An
// unknown letter or an empty string gives nullopt. c takes no size: in "c1" the 1 is read as a
// type and refused.
std::optional<std::vector<odType>> odParseType(std::string_view s) {
    std::vector<odType> types;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c == 'c') {
            types.push_back({'c', 1});
            continue;
        }
        if (c != 'd' && c != 'o' && c != 'u' && c != 'x') return std::nullopt;
        // Four bytes is the size when none is given. A character that is no size is left for the
        // next round as a type, so "xC" is one-byte hex while "xc" is four-byte hex followed by
        // characters.
        int size = 4;
        if (i < s.size()) {
            switch (s[i]) {
            case '1':
            case 'C':
                size = 1, ++i;
                break;
            case '2':
            case 'S':
                size = 2, ++i;
                break;
            case '4':
            case 'I':
                size = 4, ++i;
                break;
            case '8':
            case 'L':
                size = 8, ++i;
                break;
            default:
                break;
            }
        }
        types.push_back({static_cast<unsigned char>(c), size});
    }
    if (types.empty()) return std::nullopt;
    return types;
}

// Names a byte in one to three characters: an escape for common control codes, the character
// itself for printable ASCII, otherwise three octal digits. Byte 27 becomes "033" and byte 255
// becomes "377".
std::string odChar(unsigned char b) {
    switch (b) {
    case 0:
        return "\\0";
    case 7:
        return "\\a";
    case 8:
        return "\\b";
    case 9:
        return "\\t";
    case 10:
        return "\\n";
    case 11:
        return "\\v";
    case 12:
        return "\\f";
    case 13:
        return "\\r";
    default:
        break;
    }
    if (b >= 32 && b <= 126) return std::string(1, static_cast<char>(b));
    std::string s;
    appendNumber(s, b, 8, 3, '0');
    return s;
}

// These widths must agree with the padding in odAddress, since rowOut uses them to indent the
// lines that carry no address.
int odAddressWidth(char radix) {
    return radix == 'x' ? 6 : radix == 'n' ? 0 : 7;
}

// Radix 'n' appends nothing. The widths are minimums: a larger offset takes more digits, and the
// further lines of that row are then indented less than the first.
void odAddress(std::string& out, char radix, std::uint64_t offset) {
    switch (radix) {
    case 'd':
        appendNumber(out, offset, 10, 7, '0');
        break;
    case 'o':
        appendNumber(out, offset, 8, 7, '0');
        break;
    case 'x':
        appendNumber(out, offset, 16, 6, '0');
        break;
    default:
        break;
    }
}

// With no type chosen, the dump shows two-byte octal groups.
odDumper::odDumper(const odSettings& s, byteOut& out)
    : s_(s), out_(out), types_(s.types), skipLeft_(s.skip), countLeft_(s.count) {
    if (types_.empty()) types_.push_back({'o', 2});
}

// Drops the bytes to skip, cuts the data to the count, completes a held row, prints full rows
// straight from the block and holds the remainder. The answer is false once the count is used up.
bool odDumper::feed(std::string_view data) {
    if (skipLeft_ > 0) {
        size_t k = static_cast<size_t>(std::min<std::uint64_t>(skipLeft_, data.size()));
        data.remove_prefix(k);
        skipLeft_ -= k;
    }
    // This asks whether a limit exists, not whether it is above zero; a count of 0 cuts the data
    // to nothing. Skipped bytes are already gone here, so they do not use up the count.
    if (countLeft_) {
        if (*countLeft_ < data.size()) data = data.substr(0, static_cast<size_t>(*countLeft_));
        *countLeft_ -= data.size();
    }
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size(), i = 0;
    if (held_ > 0) {
        size_t k = std::min(n, 16 - held_);
        std::memcpy(row_ + held_, p, k);
        held_ += k;
        i = k;
        // The row is still short, which means the whole block went into it and nothing is left to
        // print.
        if (held_ < 16) return !countLeft_ || *countLeft_ > 0;
        rowOut(row_, 16);
        held_ = 0;
    }
    for (; i + 16 <= n; i += 16) rowOut(p + i, 16);
    if (i < n) {
        // At this point row_ is empty and fewer than 16 bytes remain, so the copy fits.
        held_ = n - i;
        std::memcpy(row_, p + i, held_);
    }
    return !countLeft_ || *countLeft_ > 0;
}

// Prints one row, with one line for each type. A full row equal to the one before it is replaced
// by a single "*" for the whole run, unless all rows were asked for.
void odDumper::rowOut(const unsigned char* p, size_t len) {
    if (!s_.all && dumped_ > 0 && len == 16 && haveLast_ && std::memcmp(p, last_, 16) == 0) {
        if (!inRun_) out_.put("*\n");
        inRun_ = true;
        // Hidden rows still count, otherwise the addresses after a run, and the closing one, would
        // be too low.
        dumped_ += 16;
        return;
    }
    inRun_ = false;
    const int addrWidth = odAddressWidth(s_.radix);
    // Values are made from whole groups; a short group at the end is padded with zeros.
    unsigned char line[16 + 8] = {};
    std::memcpy(line, p, len);
    for (size_t t = 0; t < types_.size(); ++t) {
        text_.clear();
        if (t == 0)
            odAddress(text_, s_.radix, s_.skip + dumped_);
        else
            text_.append(static_cast<size_t>(addrWidth), ' ');
        const odType& ty = types_[t];
        // The loop runs to len, not 16, so a short row prints fewer groups. Five bytes in groups
        // of four give two groups, the second made of one real byte and three zeros.
        for (size_t g = 0; g < len; g += static_cast<size_t>(ty.size)) {
            text_.push_back(' ');
            ty.format(text_, line + g);
        }
        text_.push_back('\n');
        out_.put(text_);
    }
    // Full rows alone are remembered for comparison, so a short last row is printed even when it
    // starts like the row before.
    haveLast_ = len == 16;
    if (haveLast_) std::memcpy(last_, p, 16);
    dumped_ += len;
}

// Prints the short row still held, then a closing line with the offset where the dump ended.
// Twenty bytes without a skip end with 0000024 in octal. Radix 'n' has no such line.
void odDumper::finish() {
    if (held_ > 0) rowOut(row_, held_);
    held_ = 0;
    if (s_.radix != 'n') {
        text_.clear();
        odAddress(text_, s_.radix, s_.skip + dumped_);
        text_.push_back('\n');
        out_.put(text_);
    }
}

// Dumps data that is already in memory. One feed covers it all, so the answer about wanting more
// has no use here.
void odDump(std::string_view data, const odSettings& s, fendral::Writer& w) {
    byteOut out(w);
    odDumper d(s, out);
    (void)d.feed(data);
    d.finish();
}

// ---- xxd ----

xxdDumper::xxdDumper(const xxdSettings& s, byteOut& out)
    : s_(s), out_(out), seekLeft_(static_cast<std::uint64_t>(std::max<std::int64_t>(s.seek, 0))) {
    // A negative length becomes zero; the cast alone would turn it into a huge limit.
    if (s.len) lenLeft_ = static_cast<std::uint64_t>(std::max<std::int64_t>(*s.len, 0));
}

// Works in the same steps as odDumper::feed, but with rows of cols bytes. cols must be at least 1:
// with 0 the row loop below would never shorten the data and so never end.
bool xxdDumper::feed(std::string_view data) {
    if (seekLeft_ > 0) {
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
        // held_ is shorter than cols between calls, so this subtraction cannot wrap.
        size_t k = std::min(data.size(), cols - held_.size());
        held_.append(data.substr(0, k));
        data.remove_prefix(k);
        if (held_.size() < cols) return !lenLeft_ || *lenLeft_ > 0;
        lineOut(held_);
        held_.clear();
    }
    for (; data.size() >= cols; data.remove_prefix(cols)) lineOut(data.substr(0, cols));
    // Keeps the remainder, shorter than a row and often empty, because the caller reuses its block
    // for the next read.
    held_.assign(data);
    return !lenLeft_ || *lenLeft_ > 0;
}

// Prints the last, shorter row if there is one. There is no closing address line as in od.
void xxdDumper::finish() {
    if (!held_.empty()) lineOut(held_);
    held_.clear();
}

// Prints one row. The plain form is just the digits and a newline; the full form has the address,
// the grouped digits padded to a fixed width, and the bytes as text.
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
    // A group size of 0 puts the whole row into one group.
    const size_t group = s_.group < 1 ? cols : static_cast<size_t>(s_.group);
    // Rounds up, since the last group may be shorter: 10 columns in groups of 4 make 3 groups.
    const size_t groups = (cols + group - 1) / group;
    // Two digits for each byte plus a blank between groups. 16 columns in groups of 2 give 8 + 32
    // - 1 = 39.
    const size_t width = groups + 2 * cols - 1; // bounded: cols is at most xxdMaxCols
    // Addresses count from the start of the input, so with a seek of 16 the first row is labelled
    // 00000010.
    appendNumber(line_, static_cast<std::uint64_t>(s_.seek) + offset_, 16, 8, '0');
    line_ += ": ";
    size_t start = line_.size();
    for (size_t j = 0; j < len; ++j) {
        if (j > 0 && j % group == 0) line_.push_back(' ');
        line_.push_back(digits[p[j] >> 4]);
        line_.push_back(digits[p[j] & 15]);
    }
    size_t used = line_.size() - start;
    // A short last row is filled up with blanks so that its text column lines up with the rows
    // above.
    if (used < width) line_.append(width - used, ' ');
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

// Appends the hex digits found in data to nibbles without clearing it, so a digit left from an
// earlier call pairs with the first one found here. Plain text gives up its hex digits wherever
// they stand; a dump gives those between the address and the text column.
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
        // The last line has no newline after it; npos as the length then takes everything to the
        // end.
        std::string_view ln = data.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        // Lines without ": " add nothing. Cutting here keeps the address digits out of the data.
        size_t colon = ln.find(": ");
        if (colon != std::string_view::npos) {
            std::string_view hex = ln.substr(colon + 2);
            // Two blanks end the digits. Without this cut, letters such as "abc" in the text
            // column would be taken as hex: "00000000: 6162 6300  abc." must give 61626300.
            size_t text = hex.find("  ");
            if (text != std::string_view::npos) hex = hex.substr(0, text);
            collect(hex);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

// Expects hex digits alone, as xxdNibbles collects them, since their values are not checked here.
// An odd digit at the end is dropped: "616" gives the single byte 0x61.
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

// ---- base64 ----

void base64Encoder::feed(std::string_view data) {
    // Remembers that some input arrived, so that finish adds no newline to an empty result.
    any_ = any_ || !data.empty();
    // Whole groups are encoded; up to two bytes wait for the next block.
    if (!carry_.empty()) {
        size_t k = std::min(data.size(), 3 - carry_.size());
        carry_.append(data.substr(0, k));
        data.remove_prefix(k);
        // The group is still incomplete. Encoding it now would put padding into the middle of the
        // text.
        if (carry_.size() < 3) return;
        put(carry_);
        carry_.clear();
    }
    // Rounds down to a multiple of three: of 8 bytes, 6 are encoded now and 2 are carried over.
    size_t whole = data.size() / 3 * 3;
    // In blocks of whole groups so the encoded text never sits in memory at once.
    constexpr size_t block = 3 * 16384;
    for (size_t i = 0; i < whole; i += block) put(data.substr(i, std::min(block, whole - i)));
    carry_.assign(data.substr(whole));
}

// Encodes the last one or two bytes, with padding if the codec adds it, and ends an open line.
// With wrapping on, a line that came out exactly full already got its newline in put, so col_ is 0
// and no blank line follows.
void base64Encoder::finish() {
    if (!carry_.empty()) put(carry_);
    carry_.clear();
    if (any_ && (wrap_ == 0 || col_ > 0)) out_.put('\n');
}

// Encodes the bytes and breaks the text into lines. col_ lives on between calls, so line lengths
// do not depend on how the input was split. A wrap of 0 means no line breaks.
void base64Encoder::put(std::string_view groups) {
    enc_.clear();
    fendral::base64EncodeTo(enc_, groups);
    std::string_view e = enc_;
    if (wrap_ == 0) {
        out_.put(e);
        return;
    }
    while (!e.empty()) {
        // At width 76 with 70 characters already on the line, an eight-character piece is split
        // into 6, a newline and 2.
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

// Filters the text into kept_ and decodes early what can no longer change. Newlines are dropped;
// other foreign characters are dropped or end the text, depending on ignoreGarbage_.
void base64Decoder::feed(std::string_view text) {
    // A foreign character ends the text for good, so blocks after it must not add anything.
    if (stopped_) return;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\n') continue;
        if (fendral::isBase64Char(b) || b == '=') {
            kept_.push_back(c);
        } else if (!ignoreGarbage_) {
            stopped_ = true;
            break;
        }
    }
    // Whole groups before any "=" decode the same however the rest turns out; they go out now
    // and the rest waits for the end.
    size_t pad = kept_.find('=');
    // Rounds down to whole groups of four before the first "=". Once an "=" is kept, what follows
    // it stays in kept_ until finish.
    size_t ready = (pad == std::string::npos ? kept_.size() : pad) / 4 * 4;
    // Short stretches are left to gather, which avoids decoding and erasing in tiny steps when the
    // blocks are small.
    if (ready < 4096) return;
    // Four characters hold three bytes, so 4096 characters need room for 3072.
    std::string bytes(ready / 4 * 3, '\0');
    auto step =
        fendral::base64DecodeInto(bytes.data(), std::string_view(kept_).substr(0, ready), false);
    if (!step.ok || step.consumed != ready) return; // left for the end to judge
    bytes.resize(step.written);
    out_.put(bytes);
    // Whole groups are removed, so the rest still starts at a group boundary, which the next
    // decoding relies on.
    kept_.erase(0, ready);
}

// Decodes what is left and writes it even when the text was bad; the result tells whether the
// whole input was valid.
bool base64Decoder::finish() {
    // After a foreign character the unfinished group before it is dropped, as base64DecodeText
    // does for a whole text.
    if (stopped_) kept_.resize(kept_.size() / 4 * 4);
    // kept_ is already filtered, so passing true for ignoreGarbage cannot hide a bad character;
    // stopped_ carries that fact.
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
            // kept can never be ahead of the character being read, so this overwrites nothing that
            // is still to be looked at.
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
        // Text that is nothing but "=" has no characters to decode, so end becomes 0 and the
        // second pass is skipped.
        end = end == std::string_view::npos ? 0 : end + 1;
        if (step.consumed < end)
            written += fendral::base64DecodeInto(
                           text.data() + written,
                           keptText.substr(step.consumed, end - step.consumed), false)
                           .written;
        // The bytes that could be saved are still returned. "YWJjZA" lacks its padding: the first
        // group gives "abc", the second pass adds "d", and the result is marked invalid.
        r.invalid = true;
    }
    // keptText looks into this same buffer, so it must not be used from here on.
    text.resize(written);
    r.bytes = std::move(text);
    return r;
}

// ---- digests ----

std::optional<sumCheckLine> parseSumCheckLine(std::string_view line) {
    size_t blank = line.find(' ');
    // Demands at least one character after the blank, so rest is not empty and the accesses below
    // stay in range.
    if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
    std::string_view rest = line.substr(blank + 1);
    std::string_view name = rest.substr(1);
    if (!name.empty() && name[0] == '*') name.remove_prefix(1);
    // Nothing was left after the cuts, so the name is taken from rest itself: "d41d f" names "f",
    // and "d41d  *" names a file called "*".
    if (name.empty()) {
        name = rest;
        if (name[0] == ' ') name.remove_prefix(1);
    }
    return sumCheckLine{std::string(line.substr(0, blank)), std::string(name)};
}

} // namespace ombrel

// ---- entries ----

namespace ombrel {

namespace {

// Leaves out the first word, the command's own name, and copes with an empty list. The span points
// into args, which must outlive it.
std::span<const std::string> words(const argList& args) {
    return std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
}

} // namespace

// Hands each operand's bytes ("-" when there are none) to step block by block, until step says
// it has enough; out is flushed before a read that may wait. Failures as eachInput reports them.
int eachBlock(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              byteOut& out, const std::function<bool(std::string_view)>& step) {
    int status = 0;
    // One buffer serves all the operands, so step must copy any bytes it wants to keep past its
    // return.
    std::string buf(65536, '\0');
    eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        bool more = true;
        while (more) {
            if (in.mayBlock) out.flush();
            auto n = readBlock(sh, *in.r, in.mayBlock, buf);
            if (!n) {
                // The end of one input leaves more true, so the walk goes on to the next operand
                // and step sees the inputs as one stream.
                if (n.error().is(fendral::Errc::eof)) break;
                (void)in.close();
                // An interrupt ends the walk without a message; other read errors are reported and
                // the next operand still gets its turn.
                if (n.error().is(fendral::Errc::interruptCtl)) return false;
                utilError(sh, name, "%s: %s", op, errText(n.error()));
                status = 1;
                return true;
            }
            // Reading also stops once the output has failed, as further dumping could not be
            // delivered.
            more = step(std::string_view(buf.data(), *n)) && !out.failed();
        }
        (void)in.close();
        return more;
    });
    // A stop asked for by step keeps the status; an interrupt gives 1.
    return interrupted(sh) ? 1 : status;
}

// Runs the operands through a single dumper, so rows, skip and count run across file boundaries.
// Type options add up in the order given: -b -c prints each row in octal bytes and then as
// characters.
int utilOd(Shell& sh, const argList& args) {
    auto r = getopt(sh, "od", words(args), "A:bcdj:N:ot:vx");
    if (!r.ok) return 1;
    odSettings s;
    for (const auto& o : r.opts) {
        switch (o.c) {
        case 'A':
            if (o.v.size() != 1 || std::string_view("doxn").find(o.v[0]) == std::string_view::npos)
                return usageError(
                    sh, "od",
                    "invalid output address radix '%s'; it must be one character from [doxn]", o.v);
            s.radix = o.v[0];
            break;
        case 'b':
            s.types.push_back({'o', 1});
            break;
        case 'c':
            s.types.push_back({'c', 1});
            break;
        case 'd':
            s.types.push_back({'u', 2});
            break;
        case 'o':
            s.types.push_back({'o', 2});
            break;
        case 'x':
            s.types.push_back({'x', 2});
            break;
        case 't': {
            auto t = odParseType(o.v);
            if (!t) return usageError(sh, "od", "invalid type string %s", quoteArg(o.v));
            s.types.insert(s.types.end(), t->begin(), t->end());
            break;
        }
        case 'j':
        case 'N': {
            // Accepts the prefixed forms too, so -j 0x10 skips 16 bytes. Negative values are
            // refused before the cast to unsigned could make them huge.
            auto v = parsePrefixedInt(o.v);
            if (!v || *v < 0)
                return usageError(sh, "od", "invalid %s argument %s", o.c == 'j' ? "skip" : "count",
                                  quoteArg(o.v));
            if (o.c == 'j')
                s.skip = static_cast<std::uint64_t>(*v);
            else
                s.count = static_cast<std::uint64_t>(*v);
            break;
        }
        case 'v':
            s.all = true;
            break;
        default:
            break;
        }
    }
    auto w = sh.stdout_();
    byteOut out(*w);
    odDumper d(s, out);
    int status =
        eachBlock(sh, "od", r.operands, out, [&](std::string_view b) { return d.feed(b); });
    // Runs after a failed operand as well, so the bytes that were read still appear, together with
    // the closing address.
    d.finish();
    return status;
}

// Dumps its input or, with r, turns a dump back into bytes. At most one operand is taken.
int utilXxd(Shell& sh, const argList& args) {
    auto r = getopt(sh, "xxd", words(args), "c:g:l:prs:u");
    if (!r.ok) return 1;
    xxdSettings s;
    s.plain = r.has('p');
    s.upper = r.has('u');
    // Set before the options are read, so that -c can override either default.
    s.cols = s.plain ? 30 : 16;
    for (const auto& o : r.opts) {
        if (o.c != 'c' && o.c != 'g' && o.c != 'l' && o.c != 's') continue;
        auto v = parsePrefixedInt(o.v);
        // At least one column is required because the dumper's row loop needs a row length above
        // zero.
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
        // Writes the bytes of all complete pairs and keeps an odd digit: "abc" writes 0xab and
        // leaves "c" to pair with the next digit.
        auto feed = [&](std::string_view text) {
            xxdNibbles(text, s.plain, nibbles);
            size_t pairs = nibbles.size() / 2;
            out.put(nibblesToBytes(std::string_view(nibbles).substr(0, 2 * pairs)));
            nibbles.erase(0, 2 * pairs);
        };
        if (s.plain) {
            status = eachBlock(sh, "xxd", r.operands, out, [&](std::string_view b) {
                feed(b);
                return true;
            });
        } else {
            // A full dump needs whole lines. A block could end inside one, and its second half
            // would lose the ": " that marks where the digits start.
            status = eachInput(sh, "xxd", r.operands,
                               [&](std::string_view, std::string_view text) { feed(text); });
        }
    } else {
        xxdDumper d(s, out);
        status =
            eachBlock(sh, "xxd", r.operands, out, [&](std::string_view b) { return d.feed(b); });
        d.finish();
    }
    // Failures while reading become 2, whatever status the reader gave.
    return status != 0 ? 2 : 0;
}

// Encodes, or decodes with d. Lines are 76 characters wide unless -w says otherwise, and -w 0
// turns wrapping off.
int utilBase64(Shell& sh, const argList& args) {
    auto r = getopt(sh, "base64", words(args), "diw:");
    if (!r.ok) return 1;
    std::int64_t width = 76;
    for (const auto& o : r.opts) {
        if (o.c != 'w') continue;
        auto v = fendral::parseInt(o.v);
        if (!v || *v < 0) {
            utilError(sh, "base64", "invalid wrap size: %s", quoteArg(o.v));
            return 1;
        }
        width = *v;
    }
    if (r.operands.size() > 1)
        return usageError(sh, "base64", "extra operand %s", quoteArg(r.operands[1]));
    auto w = sh.stdout_();
    byteOut out(*w);
    if (!r.has('d')) {
        base64Encoder e(width, out);
        int status = eachBlock(sh, "base64", r.operands, out, [&](std::string_view b) {
            e.feed(b);
            return true;
        });
        // Also runs when an operand failed, so the encoded text gets its last group and newline
        // before the status is returned.
        e.finish();
        return status;
    }
    base64Decoder d(r.has('i'), out);
    int status = eachBlock(sh, "base64", r.operands, out, [&](std::string_view b) {
        d.feed(b);
        return true;
    });
    // After a read error the text is incomplete anyway, so finish is left out: the held part is
    // not decoded and no second message blames the input.
    if (status != 0) return 1;
    if (!d.finish()) {
        // Sends the decoded bytes on their way before the error message is written.
        out.flush();
        utilError(sh, "base64", "invalid input");
        return 1;
    }
    return 0;
}

std::string digestHex(digestKind kind, std::string_view data) {
    return kind == digestKind::sha256 ? fendral::sha256Hex(data) : fendral::md5Hex(data);
}

namespace {

// The digest state of one input, fed block by block.
class digester {
  public:
    explicit digester(digestKind kind) : kind_(kind) {}
    void feed(std::string_view block) {
        if (kind_ == digestKind::sha256)
            sha_.update(block);
        else
            md5_.update(block);
    }
    // hexOf is generic because the two digests differ in length: 32 bytes for SHA-256 and 16 for
    // MD5.
    std::string hex() {
        auto hexOf = [](const auto& d) {
            return fendral::hexEncode(
                std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        };
        return kind_ == digestKind::sha256 ? hexOf(sha_.digest()) : hexOf(md5_.digest());
    }

  private:
    digestKind kind_;
    fendral::Sha256 sha_;
    fendral::Md5 md5_;
};

// Keeps the running CRC together with the byte count, because the final value depends on both.
// value() works from copies of the state and leaves it unchanged.
class crcSummer {
  public:
    void feed(std::string_view block) {
        crc_ = fendral::crcUpdate(crc_, block);
        length_ += block.size();
    }
    std::uint32_t value() const { return fendral::cksumFinish(crc_, length_); }
    std::uint64_t length() const { return length_; }

  private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

// eachInput for the digests and the CRC: the same operands, messages and status, but each input
// goes through its summer in blocks as it is read, so no input is ever held whole. `make`
// gives a fresh summer for an operand; `done` gets it once the whole input was read.
template <class S>
int eachInputSummed(Shell& sh, std::string_view name, const std::vector<std::string>& operands,
                    const std::function<S()>& make,
                    const std::function<void(std::string_view, S&)>& done) {
    int status = 0;
    std::string buf(65536, '\0');
    bool ran = eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        S state = make();
        std::optional<fendral::Error> failure;
        for (;;) {
            // Looked at before each read, so a long input can be broken off between blocks.
            if (interrupted(sh)) {
                (void)in.close();
                return false;
            }
            auto n = in.r->Read(buf);
            if (!n) {
                // The end of input is the normal way out. Other errors are kept so that the input
                // is closed first and no sum is printed for a half-read file.
                if (!n.error().is(fendral::Errc::eof)) failure = n.error();
                break;
            }
            state.feed(std::string_view(buf.data(), *n));
        }
        (void)in.close();
        if (failure) {
            utilError(sh, name, "%s: %s", op, errText(*failure));
            status = 1;
            return true;
        }
        done(op, state);
        return true;
    });
    // A false result means the walk was cut short, which counts as a failure even if no operand
    // had an error so far.
    return ran ? status : 1;
}

} // namespace

// Prints a digest line for each operand, or with c checks the files named in a list. The b and t
// options are accepted but change nothing here.
int utilSum(Shell& sh, const argList& args, std::string_view name, digestKind kind) {
    auto r = getopt(sh, name, words(args), "bct");
    if (!r.ok) return 1;
    auto out = sh.stdout_();
    std::function<digester()> make = [kind] { return digester(kind); };
    if (!r.has('c')) {
        return eachInputSummed<digester>(
            sh, name, r.operands, make, [&](std::string_view op, digester& d) {
                (void)out->Write(d.hex() + "  " + std::string(op) + "\n");
            });
    }
    auto [list, status] = readAll(sh, name, r.operands);
    if (status != 0) return 1;
    std::int64_t unreadable = 0, mismatched = 0, checked = 0;
    for (std::string_view line : splitLines(list)) {
        auto check = parseSumCheckLine(line);
        // Lines that do not parse are passed over and not counted, so a list may hold other text
        // as well.
        if (!check) continue;
        ++checked;
        std::optional<std::string> got;
        int st = eachInputSummed<digester>(sh, name, {check->name}, make,
                                           [&](std::string_view, digester& d) { got = d.hex(); });
        // got stays empty when the file was not read to its end; the cause has already been
        // reported by eachInputSummed.
        if (st != 0 || !got) {
            (void)out->Write(check->name + ": FAILED open or read\n");
            ++unreadable;
            continue;
        }
        // The lengths are compared first because std::equal reads as many characters from the
        // list's digest as got has. Just the list's side is folded to small letters, so "A1" there
        // matches a computed "a1".
        bool same = got->size() == check->digest.size() &&
                    std::equal(got->begin(), got->end(), check->digest.begin(), [](char a, char b) {
                        return a == static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
                    });
        if (!same) ++mismatched;
        (void)out->Write(check->name + (same ? ": OK\n" : ": FAILED\n"));
    }
    // A list that names nothing checks nothing: that is no success.
    if (checked == 0) {
        utilError(sh, name, "no properly formatted checksum lines found");
        return 1;
    }
    // The warnings wait until the whole list was checked, so they can give totals; one bad file
    // does not stop the others from being tested.
    if (unreadable > 0)
        utilError(sh, name, "WARNING: %d listed file%s could not be read", unreadable,
                  unreadable == 1 ? "" : "s");
    if (mismatched > 0)
        utilError(sh, name, "WARNING: %d computed checksum%s did NOT match", mismatched,
                  mismatched == 1 ? "" : "s");
    return unreadable > 0 || mismatched > 0 ? 1 : 0;
}

int utilSha256sum(Shell& sh, const argList& args) {
    return utilSum(sh, args, "sha256sum", digestKind::sha256);
}

int utilMd5sum(Shell& sh, const argList& args) {
    return utilSum(sh, args, "md5sum", digestKind::md5);
}

int utilCksum(Shell& sh, const argList& args) {
    auto r = getopt(sh, "cksum", words(args), "");
    if (!r.ok) return 1;
    auto out = sh.stdout_();
    // Without operands the line ends after the CRC and the length, as there is no file name to
    // show.
    bool named = !r.operands.empty();
    return eachInputSummed<crcSummer>(
        sh, "cksum", r.operands, [] { return crcSummer(); },
        [&](std::string_view op, crcSummer& c) {
            std::string line = std::to_string(c.value()) + " " + std::to_string(c.length());
            if (named) line += " " + std::string(op);
            line += "\n";
            (void)out->Write(line);
        });
}

} // namespace ombrel
