// tr: translates, squeezes or deletes characters.
#include "ombrel/utils/tr.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord trRecord{.name = "tr",
                          .entry = utilTr,
                          .group = "textutils",
                          .usage = "tr [-cCds] set1 [set2]",
                          .summary = "Translate, squeeze or delete characters",
                          .system = false};

// Plain comparisons keep the answer independent of the locale, so bytes from 128 up are never
// letters.
bool isAlpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

// A class name as written between "[:" and ":]", and the predicate that trSet tries on each of the
// 256 byte values.
struct trClass {
    std::string_view name;
    bool (*test)(unsigned char);
};

const trClass trClasses[] = {
    {"alnum", [](unsigned char c) { return isAlpha(c) || isDigit(c); }},
    {"alpha", isAlpha},
    {"blank", [](unsigned char c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](unsigned char c) { return c < 32 || c == 127; }},
    {"digit", isDigit},
    {"graph", [](unsigned char c) { return c >= 33 && c <= 126; }},
    {"lower", [](unsigned char c) { return c >= 'a' && c <= 'z'; }},
    {"print", [](unsigned char c) { return c >= 32 && c <= 126; }},
    {"punct", [](unsigned char c) { return c >= 33 && c <= 126 && !isAlpha(c) && !isDigit(c); }},
    {"space", [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }},
    {"upper", [](unsigned char c) { return c >= 'A' && c <= 'Z'; }},
    {"xdigit",
     [](unsigned char c) {
         return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
     }},
};

// Only the letters that change their meaning are listed. Any other escaped byte, the backslash
// included, stands for itself in trSet.
constexpr std::pair<char, char> trEscapes[] = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                               {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};

} // namespace

// Works in two passes: the first turns escapes and classes into single bytes, the second expands
// ranges over them. An escaped byte can therefore take part in a range: "a\055c" becomes a, -, c
// and then "abc". Order and duplicates are kept, because utilTr pairs the two sets by position.
fendral::Result<std::string> trSet(std::string_view s) {
    struct item {
        unsigned char b;
        // Keeps class members from becoming range ends. In "[:digit:]-z" the 9 is followed by -
        // and z, and without the mark that would expand to everything from 9 to z.
        bool fromClass;
    };
    std::vector<item> items;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A backslash at the very end has nothing to escape and falls through to be taken as
        // itself.
        if (c == '\\' && i + 1 < s.size()) {
            unsigned char n = static_cast<unsigned char>(s[i + 1]);
            if (n >= '0' && n <= '7') {
                unsigned v = 0;
                size_t j = i + 1;
                // Takes three octal digits at most: "\1234" is \123, the byte "S", followed by a
                // plain 4.
                for (; j < s.size() && j < i + 4 && s[j] >= '0' && s[j] <= '7'; ++j)
                    v = v * 8 + static_cast<unsigned>(s[j] - '0');
                // Three digits reach 0777, which is more than a byte holds; \400 is 256 and
                // becomes 0.
                items.push_back({static_cast<unsigned char>(v & 0xFF), false});
                i = j;
                continue;
            }
            unsigned char b = n;
            for (auto [letter, byte] : trEscapes)
                if (letter == static_cast<char>(n)) b = static_cast<unsigned char>(byte);
            items.push_back({b, false});
            i += 2;
            continue;
        }
        if (c == '[' && i + 1 < s.size() && s[i + 1] == ':') {
            // The search starts behind the "[:", so in "[:]" the one colon cannot serve both ends
            // and the length below cannot go negative. Without a closing ":]" the bracket is an
            // ordinary byte.
            size_t close = s.find(":]", i + 2);
            if (close != s.npos) {
                std::string_view name = s.substr(i + 2, close - i - 2);
                const trClass* cls = nullptr;
                for (const auto& k : trClasses)
                    if (k.name == name) cls = &k;
                // An empty name, as in "[::]", matches no class and fails here as well.
                if (!cls)
                    return fendral::fail(Errc::invalid,
                                         formatf("invalid character class '%s'", name));
                // Members come out in ascending order, so [:lower:] and [:upper:] pair a with A, b
                // with B and so on. The counter is an int because an unsigned char never reaches
                // 256.
                for (int b = 0; b < 256; ++b)
                    if (cls->test(static_cast<unsigned char>(b)))
                        items.push_back({static_cast<unsigned char>(b), true});
                i = close + 2;
                continue;
            }
        }
        items.push_back({c, false});
        ++i;
    }
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // A range needs an item on either side of the dash, so a dash at the start or end is
        // literal: "-ac-" stays as it is.
        if (i + 2 < items.size() && items[i + 1].b == '-' && !items[i].fromClass &&
            !items[i + 2].fromClass) {
            unsigned char lo = items[i].b, hi = items[i + 2].b;
            if (hi < lo)
                return fendral::fail(
                    Errc::invalid,
                    formatf("range-endpoints of '%c-%c' are in reverse collating sequence order",
                            static_cast<char>(lo), static_cast<char>(hi)));
            // The counter is wider than a byte; with hi at 255 a byte would wrap to 0 and the loop
            // would not end.
            for (unsigned b = lo; b <= hi; ++b) out.push_back(static_cast<char>(b));
            // Together with the loop's own step this passes the upper end, which cannot start
            // another range: "a-c-e" gives a, b, c, - and e.
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(items[i].b));
    }
    return out;
}

namespace {

// Maps n bytes in place. A map that moves one run of bytes by one distance and keeps the rest
// (as a-z to A-Z does) is applied sixteen bytes at a time.
void mapBytes(const std::array<unsigned char, 256>& map, unsigned char* p, size_t n) {
    // The first and last byte of the run that the map changes; lo stays -1 when it changes
    // nothing.
    int lo = -1, hi = -1;
    bool oneRun = true;
    for (int b = 0; b < 256 && oneRun; ++b) {
        if (map[static_cast<size_t>(b)] == b) continue;
        if (lo < 0) {
            lo = hi = b;
        } else if (hi == b - 1 &&
                   map[static_cast<size_t>(b)] - b == map[static_cast<size_t>(lo)] - lo) {
            hi = b;
        } else {
            // A gap or a different distance ends the search. Mapping "ac" to "bd" moves both by 1,
            // but b between them stays, so the table has to be used.
            oneRun = false;
        }
    }
    if (lo < 0) return;
    size_t i = 0;
    if (oneRun) {
        typedef unsigned char v16 __attribute__((vector_size(16)));
        // The distance is kept modulo 256. From a-z to A-Z it is -32, stored as 224, and 97 + 224
        // = 321 wraps to 65, which is "A".
        const auto delta = static_cast<unsigned char>(map[static_cast<size_t>(lo)] - lo);
        v16 vlo, vhi, vd;
        for (int k = 0; k < 16; ++k) {
            vlo[k] = static_cast<unsigned char>(lo);
            vhi[k] = static_cast<unsigned char>(hi);
            vd[k] = delta;
        }
        for (; i + 16 <= n; i += 16) {
            v16 w;
            // Copied through memcpy because p + i need not be aligned for a vector.
            std::memcpy(&w, p + i, 16);
            // Each comparison sets a lane to all ones or all zeros, so the mask lets the distance
            // through only for bytes from lo to hi and adds 0 to the others.
            auto in = reinterpret_cast<v16>((w >= vlo) & (w <= vhi));
            w += in & vd;
            std::memcpy(p + i, &w, 16);
        }
    }
    // Handles the last bytes, fewer than sixteen, after the vector loop, or the whole buffer when
    // the map is not a single run.
    for (; i < n; ++i) p[i] = map[p[i]];
}

} // namespace

int utilTr(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "tr", std::span(args).subspan(1), "cCds", optMode::tryLine);
    if (!p.ok) return 1;
    const bool comp = p.has('c') || p.has('C'), del = p.has('d'), squeeze = p.has('s');
    const auto& ops = p.operands;
    // The exact number of operands, checked below as both minimum and maximum: one for -d, two for
    // -d with -s, one or two for -s alone, otherwise two.
    size_t need = del && !squeeze ? 1 : del ? 2 : squeeze && ops.size() == 1 ? 1 : 2;
    if (ops.empty()) return usageError(sh, "tr", "missing operand");
    if (ops.size() < need)
        return usageError(sh, "tr", "missing operand after %s", quoteValue(ops[0]));
    if (ops.size() > need) return usageError(sh, "tr", "extra operand %s", quoteValue(ops[need]));
    auto set1 = trSet(ops[0]);
    if (!set1) {
        utilError(sh, "tr", "%s", set1.error().text());
        return 1;
    }
    std::string set2;
    if (ops.size() == 2) {
        auto s2 = trSet(ops[1]);
        if (!s2) {
            utilError(sh, "tr", "%s", s2.error().text());
            return 1;
        }
        set2 = std::move(*s2);
    }
    std::array<bool, 256> in1{};
    for (char c : *set1) in1[static_cast<unsigned char>(c)] = true;
    std::string s1;
    if (comp) {
        for (int b = 0; b < 256; ++b)
            if (!in1[static_cast<size_t>(b)]) s1.push_back(static_cast<char>(b));
        // in1 is rebuilt from the complement so that it keeps describing the same bytes as s1;
        // deletion reads in1, translation and squeezing read s1.
        in1 = {};
        for (char c : s1) in1[static_cast<unsigned char>(c)] = true;
    } else {
        s1 = std::move(*set1);
    }
    std::array<unsigned char, 256> map;
    for (int b = 0; b < 256; ++b) map[static_cast<size_t>(b)] = static_cast<unsigned char>(b);
    // A shorter set2 is stretched with its last byte, so "a-z" to "x" sends every letter to x.
    // When set1 repeats a byte, its last pairing wins. An empty set2 has to be kept out, since
    // size() - 1 would wrap; the map then stays the identity.
    if (!del && !set2.empty())
        for (size_t i = 0; i < s1.size(); ++i)
            map[static_cast<unsigned char>(s1[i])] =
                static_cast<unsigned char>(set2[std::min(i, set2.size() - 1)]);
    std::array<bool, 256> sq{};
    // Squeezing looks at bytes after translation, so with a second set, or with -d, that set
    // counts. Only -s with a single set uses s1.
    for (char c : (del || !set2.empty()) ? set2 : s1) sq[static_cast<unsigned char>(c)] = true;

    // Block by block: each is mapped in place and written out before the next is read.
    auto in = sh.stdin_();
    if (inputIsOutput(sh, *in)) {
        utilError(sh, "tr", "-: input file is output file");
        return 1;
    }
    const bool mayBlock = readMayBlock(*in);
    auto out = sh.stdout_();
    fendral::IOBlock buf;
    auto* p0 = reinterpret_cast<unsigned char*>(buf.data());
    // -1 equals no byte, so the first byte of the input is never taken for a repeat.
    int last = -1; // the last byte written, for squeezing across blocks
    for (;;) {
        auto got = readBlock(sh, *in, mayBlock, std::span<char>(buf.data(), buf.size()));
        if (!got) {
            // What came before a read error is out; the error is no success.
            if (got.error().is(Errc::eof)) break;
            if (isInterrupt(got.error())) return 1;
            utilError(sh, "tr", "read error: %s", errText(got.error()));
            return 1;
        }
        size_t n = *got, o = 0;
        if (!del && !squeeze) {
            mapBytes(map, p0, n);
            o = n;
        } else {
            // In place: the output never runs ahead of the input.
            for (size_t i = 0; i < n; ++i) {
                unsigned char b = p0[i];
                // Deleted bytes leave last alone, so equal bytes on both sides of them still
                // squeeze: tr -ds b a turns "aba" into "a".
                if (del && in1[b]) continue;
                b = map[b];
                // The comparison comes after the mapping, so different input bytes that map to the
                // same one are squeezed together.
                if (squeeze && sq[b] && last == b) continue;
                p0[o++] = b;
                last = b;
            }
        }
        if (o > 0 && !out->Write(std::string_view(buf.data(), o))) return 1; // its reader has gone
    }
    return 0;
}

} // namespace ombrel
