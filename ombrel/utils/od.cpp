// od: dumps files in octal, hexadecimal, decimal or characters.
#include "ombrel/utils/bytes.hpp"

#include <algorithm>
#include <cstring>

#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

// Dumps bytes in rows of 16, with one line for each chosen type. utilOd turns the options into
// odSettings and passes input blocks to odDumper::feed, which applies the skip and the count,
// keeps a partial row between calls and hands rows to rowOut; odDump does the same for data
// already in memory. finish must follow the last feed, since it prints the short last row and the
// closing offset. odType turns one group of bytes into text of fixed width, so columns line up
// between rows.
const utilRecord odRecord{
    .name = "od",
    .entry = utilOd,
    .group = "textutils",
    .usage = "od [-bcdovx] [-A d|o|x|n] [-t type]... [-j skip] [-N count] [file...]",
    .summary = "Dump files in octal, hex, decimal or characters",
    .system = false};

// Gives the characters the longest value needs: two bytes reach 177777 in octal and -32768 in
// signed decimal, 6 each. Hex takes two digits a byte, and c takes 3.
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

void odType::format(std::string& out, const unsigned char* p) const {
    if (kind == 'c') {
        std::string name = odChar(p[0]);
        out.append(3 - std::min<size_t>(3, name.size()), ' ');
        out += name;
        return;
    }
    std::uint64_t v = 0;
    // Reads the group with the lowest byte first, whatever the machine: bytes 01 02 give 0x0201,
    // printed in octal as 001001.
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
        // The magnitude is 2^bits - v: byte 0xff gives 256 - 255 = 1, printed as -1. For eight
        // bytes a shift by 64 would be undefined, so 0 - v wraps to the same result.
        if (neg) mag = (bits < 64 ? (std::uint64_t(1) << bits) : 0) - v; // two's complement
        std::string num;
        if (neg) num.push_back('-');
        appendNumber(num, mag, 10, 0, ' ');
        out.append(static_cast<size_t>(std::max(0, width() - static_cast<int>(num.size()))), ' ');
        out += num;
    }
    }
}

// Reads types one after another, each a letter with an optional size, 4 if none is given; x1c
// gives one-byte hex and then characters. Case matters: dC is a one-byte decimal, dc a four-byte
// decimal followed by characters. An empty string or an unknown letter gives nullopt.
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

// Returns at most three characters, the width format pads to: an escape, the byte itself if
// printable, or three octal digits, so 200 becomes 310.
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

// Must agree with the digits odAddress writes, as rowOut indents the lines of further types by it.
int odAddressWidth(char radix) {
    return radix == 'x' ? 6 : radix == 'n' ? 0 : 7;
}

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

odDumper::odDumper(const odSettings& s, byteOut& out)
    : s_(s), out_(out), types_(s.types), skipLeft_(s.skip), countLeft_(s.count) {
    if (types_.empty()) types_.push_back({'o', 2});
}

// The skip is used up before the count starts, and both run on across calls, so they span the
// joined inputs. The result is false once the count is spent, telling the caller that no more data
// is wanted.
bool odDumper::feed(std::string_view data) {
    if (skipLeft_ > 0) {
        size_t k = static_cast<size_t>(std::min<std::uint64_t>(skipLeft_, data.size()));
        data.remove_prefix(k);
        skipLeft_ -= k;
    }
    if (countLeft_) {
        if (*countLeft_ < data.size()) data = data.substr(0, static_cast<size_t>(*countLeft_));
        *countLeft_ -= data.size();
    }
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size(), i = 0;
    // Tops up the row left over from the last call: with 10 bytes held and 20 new ones, 6 complete
    // the row and 14 are held for the next.
    if (held_ > 0) {
        size_t k = std::min(n, 16 - held_);
        std::memcpy(row_ + held_, p, k);
        held_ += k;
        i = k;
        if (held_ < 16) return !countLeft_ || *countLeft_ > 0;
        rowOut(row_, 16);
        held_ = 0;
    }
    for (; i + 16 <= n; i += 16) rowOut(p + i, 16);
    if (i < n) {
        held_ = n - i;
        std::memcpy(row_, p + i, held_);
    }
    return !countLeft_ || *countLeft_ > 0;
}

void odDumper::rowOut(const unsigned char* p, size_t len) {
    // A run of full rows equal to the last one shows as a single star, but dumped_ still grows so
    // later offsets stay right: 48 zero bytes give one row, a star and the closing 0000060.
    if (!s_.all && dumped_ > 0 && len == 16 && haveLast_ && std::memcmp(p, last_, 16) == 0) {
        if (!inRun_) out_.put("*\n");
        inRun_ = true;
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
        // Only the first type's line carries the offset, which includes the skipped bytes.
        if (t == 0)
            odAddress(text_, s_.radix, s_.skip + dumped_);
        else
            text_.append(static_cast<size_t>(addrWidth), ' ');
        const odType& ty = types_[t];
        for (size_t g = 0; g < len; g += static_cast<size_t>(ty.size)) {
            text_.push_back(' ');
            ty.format(text_, line + g);
        }
        text_.push_back('\n');
        out_.put(text_);
    }
    haveLast_ = len == 16;
    if (haveLast_) std::memcpy(last_, p, 16);
    dumped_ += len;
}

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

void odDump(std::string_view data, const odSettings& s, fendral::Writer& w) {
    byteOut out(w);
    odDumper d(s, out);
    (void)d.feed(data);
    d.finish();
}

int utilOd(Shell& sh, const argList& args) {
    auto r = parseOptions(sh, "od", argWords(args), "A:bcdj:N:ot:vx", optMode::tryLine);
    if (!r.ok) return 1;
    odSettings s;
    for (const auto& o : r.opts) {
        switch (o.c) {
        case 'A':
            // The length is checked first so that o.v[0] exists.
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
            if (!t) return usageError(sh, "od", "invalid type string %s", quoteValue(o.v));
            s.types.insert(s.types.end(), t->begin(), t->end());
            break;
        }
        case 'j':
        case 'N': {
            auto v = parsePrefixedInt(o.v);
            // A negative value must be refused before the cast, which would turn it into a huge
            // unsigned number.
            if (!v || *v < 0)
                return usageError(sh, "od", "invalid %s argument %s", o.c == 'j' ? "skip" : "count",
                                  quoteValue(o.v));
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
    // Runs whatever the status, so bytes still held from a partial row are printed even if an
    // input failed.
    d.finish();
    return status;
}

} // namespace ombrel
