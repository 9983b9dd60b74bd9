// wc: counts lines, words, characters and bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "libfendral/ioblock.hpp"
#include "libfendral/numfmt.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord wcRecord{.name = "wc",
                          .entry = utilWc,
                          .group = "textutils",
                          .usage = "wc [-clmw] [file...]",
                          .summary = "Count lines, words and bytes",
                          .system = true};

namespace {

// The results for one input or for the total: line feeds, words, bytes and characters, in the
// order of the fields. An empty name prints no name column.
struct counts {
    std::int64_t l = 0, w = 0, c = 0, m = 0;
    std::string name;
};

// The White_Space property of each ASCII byte.
const std::array<bool, 128>& asciiSpace() {
    // Built once on first use, so the counting loop needs only an index for an ASCII byte.
    static const std::array<bool, 128> t = [] {
        std::array<bool, 128> a{};
        for (int i = 0; i < 128; ++i) a[static_cast<size_t>(i)] = fendral::isSpace(char32_t(i));
        return a;
    }();
    return t;
}

// The line feeds in s, sixteen bytes at a time: each lane counts its matches (a comparison gives
// -1) for up to 255 rounds before the lanes are summed.
std::int64_t countNewlines(std::string_view s) {
    // Unsigned lanes: a count of up to 255 fits, and subtracting -1 wraps only where defined.
    typedef unsigned char v16 __attribute__((vector_size(16)));
    const char* p = s.data();
    size_t n = s.size(), i = 0;
    std::int64_t count = 0;
    v16 lf;
    for (int k = 0; k < 16; ++k) lf[k] = '\n';
    while (i + 16 <= n) {
        v16 acc = {};
        // 255 rounds cover 4,080 bytes. One more round of nothing but line feeds would wrap a lane
        // from 255 to 0 and lose its count.
        size_t rounds = std::min<size_t>((n - i) / 16, 255);
        for (size_t r = 0; r < rounds; ++r, i += 16) {
            v16 w;
            std::memcpy(&w, p + i, 16);
            acc -= reinterpret_cast<v16>(w == lf);
        }
        for (int k = 0; k < 16; ++k) count += acc[k];
    }
    // The tail of fewer than sixteen bytes: 4,097 bytes are 255 rounds, one more round and a
    // single byte here.
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

// Counts one input as it is read, carrying an incomplete UTF-8 sequence over block ends.
class wcCounter {
  public:
    explicit wcCounter(bool chars) : chars_(chars) {}

    // Blocks must come in input order, and the one call with last set must come at the end.
    void block(std::string_view s, bool last) {
        k.c += static_cast<std::int64_t>(s.size());
        if (!chars_) {
            // Without words or characters no decoding is needed; w and m stay 0 and are not
            // printed.
            k.l += countNewlines(s);
            return;
        }
        std::string joined; // the carried bytes were counted with their own block
        if (!carry_.empty()) {
            joined = carry_ + std::string(s);
            carry_.clear();
            // The view now points into joined, which lives until the method returns; what is
            // carried again is copied out of it.
            s = joined;
        }
        const auto& sp = asciiSpace();
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        size_t n = s.size(), i = 0;
        std::int64_t l = 0, w = 0, m = 0;
        bool in = inWord_;
        while (i < n) {
            unsigned char b = p[i];
            bool space;
            if (b < 0x80) {
                l += b == '\n';
                space = sp[b];
                ++i;
            } else {
                // The lead byte tells the length, so 0xE2 needs 3 bytes. Bytes from 0x80 to 0xC1
                // cannot start a character and count as one byte.
                size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
                // At most 3 bytes are carried, as the longest sequence is 4. In the last call they
                // are decoded as they stand, so a cut sequence is still counted.
                if (!last && i + need > n) {
                    carry_.assign(s.substr(i));
                    break;
                }
                space = fendral::isSpace(fendral::decodeUtf8At(s, i));
            }
            ++m;
            // A word is counted at its first character. inWord_ keeps the state over block ends,
            // so a word lying in two blocks counts once.
            if (!space && !in) ++w;
            in = !space;
        }
        inWord_ = in;
        k.l += l;
        k.w += w;
        k.m += m;
    }

    counts k;

  private:
    bool chars_;
    bool inWord_ = false;
    std::string carry_;
};

} // namespace

int utilWc(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "wc", std::span(args).subspan(1), "lwcm");
    if (!p.ok) return 1;
    bool L = p.has('l'), W = p.has('w'), C = p.has('c'), M = p.has('m');
    // Bytes, lines and words are the default; characters must be asked for.
    if (!L && !W && !C && !M) L = W = C = true;
    int selected = L + W + C + M;
    std::vector<std::string> ops = p.operands;
    bool named = !ops.empty();
    if (!named) ops.push_back("-");

    std::vector<counts> rows;
    int status = 0, opened = 0;
    bool readStdin = false;
    std::int64_t namedSize = 0;
    fendral::IOBlock buf;
    bool whole = eachOpened(
        sh, "wc", ops, status,
        [&](const std::string& op, input& in) {
            ++opened;
            if (op == "-") {
                readStdin = true;
            } else if (auto info = sh.host.files->Stat(sh.resolve(op))) {
                // The sizes are used for the column width only, never as a count.
                namedSize += info->size;
            }
            wcCounter wc(W || M);
            // What was read before a read error is still counted.
            bool more = readBlocks(sh, "wc", op, in, buf, status, [&](std::string_view data) {
                wc.block(data, false);
                return true;
            });
            (void)in.close();
            if (!more) return false;
            // The empty closing call counts what is left in the carry.
            wc.block({}, true);
            wc.k.name = named ? op : "";
            rows.push_back(std::move(wc.k));
            return true;
        },
        inputUse::whole);
    if (!whole) return 1;
    // The total is added after the rows are summed, so it is not part of its own sum.
    if (rows.size() > 1) {
        counts t;
        t.name = "total";
        for (const auto& r : rows) t.l += r.l, t.w += r.w, t.c += r.c, t.m += r.m;
        rows.push_back(std::move(t));
    }
    // The width is that of the summed sizes: files of 262,148 bytes give 6 columns. Standard input
    // has no size known beforehand, so 7 is used.
    int width = readStdin ? 7 : static_cast<int>(fendral::decimal(namedSize).size());
    // A lone number needs no alignment and is printed without leading blanks.
    if (selected == 1 && opened == 1) width = 0;
    std::string out;
    for (const auto& r : rows) {
        bool first = true;
        auto put = [&](bool on, std::int64_t v) {
            if (!on) return;
            if (!first) out.push_back(' ');
            first = false;
            fendral::appendPadded(out, fendral::decimal(v), width, false);
        };
        // The column order is fixed, whatever the order of the options.
        put(L, r.l);
        put(W, r.w);
        put(M, r.m);
        put(C, r.c);
        if (!r.name.empty()) {
            out.push_back(' ');
            out += r.name;
        }
        out.push_back('\n');
    }
    writeOut(sh, out);
    return status;
}

} // namespace ombrel
