// cut: prints selected parts of lines.
#include "ombrel/utils/cut.hpp"

#include <algorithm>
#include <cstring>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilCut(Shell& sh, const argList& args);

const utilRecord cutRecord{.name = "cut",
                           .entry = utilCut,
                           .group = "textutils",
                           .usage = "cut -b list | -c list | -f list [-d char] [-s] [file...]",
                           .summary = "Print selected parts of lines",
                           .system = false};

namespace {

// Kept in 64 bits, it leaves room for the high + 1 in mergeRanges, which would overflow a 32-bit
// integer.
constexpr std::int64_t openEnd = 2147483647;

// A decimal integer of at least 1 with an optional '+'; larger values stand at the open end.
std::optional<std::int64_t> cutNumber(std::string_view s) {
    // Only one sign is taken off: "++3" still holds a '+' and is refused by the digit test, and a
    // lone "+" leaves nothing.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || fendral::digitRun(s) != s.size()) return std::nullopt;
    auto v = fendral::parseUint(s);
    // Only digits are left here, so a number that does not parse is taken as too large: it stands
    // at the open end like any other big value instead of failing.
    std::int64_t n =
        v && *v < static_cast<std::uint64_t>(openEnd) ? static_cast<std::int64_t>(*v) : openEnd;
    if (n < 1) return std::nullopt;
    return n;
}

// The ranges sorted and joined where they overlap or touch, for selecting in line order.
std::vector<cutRange> mergeRanges(std::vector<cutRange> rs) {
    std::sort(rs.begin(), rs.end(),
              [](const cutRange& a, const cutRange& b) { return a.low < b.low; });
    std::vector<cutRange> out;
    for (const auto& r : rs) {
        // The + 1 joins neighbours, such as 1-2 and 3-5 into 1-5. The larger end is kept because a
        // range may lie inside the one before: 1-9 and 2-3 stay 1-9.
        if (!out.empty() && r.low <= out.back().high + 1)
            out.back().high = std::max(out.back().high, r.high);
        else
            out.push_back(r);
    }
    return out;
}

} // namespace

// The ranges come back in the order written, neither sorted nor joined. A list that is returned
// holds at least one range, since an empty element is an error.
std::optional<std::vector<cutRange>> cutRanges(std::string_view list) {
    std::vector<cutRange> out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string_view e = list.substr(start, comma == list.npos ? list.npos : comma - start);
        // The first dash splits the element; a second one lands in the upper half, where cutNumber
        // refuses it, as in "1-2-3".
        size_t dash = e.find('-');
        // low starts at 1, which is what an element without a lower bound, such as "-3", needs.
        cutRange r;
        if (dash != e.npos) {
            std::string_view lo = e.substr(0, dash), hi = e.substr(dash + 1);
            if (lo.empty() && hi.empty()) return std::nullopt;
            if (!lo.empty()) {
                auto v = cutNumber(lo);
                if (!v) return std::nullopt;
                r.low = *v;
            }
            if (hi.empty()) {
                r.high = openEnd;
            } else {
                auto v = cutNumber(hi);
                if (!v || *v < r.low) return std::nullopt;
                r.high = *v;
            }
        } else {
            auto v = cutNumber(e);
            if (!v) return std::nullopt;
            r.low = r.high = *v;
        }
        out.push_back(r);
        if (comma == list.npos) return out;
        // After a final comma start equals the size of the list, and the empty element read next
        // makes "1," invalid.
        start = comma + 1;
    }
}

int utilCut(Shell& sh, const argList& args) {
    // The name of the command is expected in args[0], so args must not be empty.
    auto p = parseOptions(sh, "cut", std::span(args).subspan(1), "b:c:d:f:ns", optMode::tryLine);
    if (!p.ok) return 1;
    char kind = 0;
    std::string list;
    for (const auto& o : p.opts) {
        if (o.c != 'b' && o.c != 'c' && o.c != 'f') continue;
        if (kind && kind != o.c)
            return usageError(sh, "cut", "only one type of list may be specified");
        kind = o.c;
        // Options of one type may repeat, and the last list replaces the earlier ones: -f 1 -f 2
        // selects field 2 only.
        list = o.v;
    }
    if (!kind)
        return usageError(sh, "cut", "you must specify a list of bytes, characters, or fields");
    auto ranges = cutRanges(list);
    if (!ranges) return usageError(sh, "cut", "invalid field range");
    char delim = '\t';
    if (const std::string* d = p.value('d')) {
        if (kind != 'f')
            return usageError(sh, "cut",
                              "an input delimiter may be specified only when operating on fields");
        // The size is in bytes, so a character of several UTF-8 bytes is refused as well.
        if (d->size() != 1)
            return usageError(sh, "cut", "the delimiter must be a single character");
        delim = (*d)[0];
    }
    const bool onlyDelimited = p.has('s');
    const std::vector<cutRange> sel = mergeRanges(std::move(*ranges));
    // sel is never empty, and its last range has the highest end, so no field after this one needs
    // to be looked for.
    const std::int64_t last = sel.back().high;
    stdoutBuffer out(sh);
    return eachInput(sh, "cut", p.operands, [&](std::string_view, std::string_view data) {
        // Long pieces go straight out: a long line is never copied into the buffer.
        forEachLine(data, [&](std::string_view line) {
            // Both -b and -c count bytes.
            if (kind != 'f') {
                const auto len = static_cast<std::int64_t>(line.size());
                for (const auto& r : sel) {
                    // The ranges rise, so once one starts past the end of the line the rest do
                    // too. For "abcdef", 3-4 writes two bytes from offset 2, and 5- is cut to the
                    // length: 6 - 5 + 1 = 2 bytes.
                    if (r.low > len) break;
                    out.write(line.substr(static_cast<size_t>(r.low - 1),
                                          static_cast<size_t>(std::min(r.high, len) - r.low + 1)));
                }
                out.put('\n');
                return;
            }
            const char* b = line.data();
            const char* e = b + line.size();
            const void* first = std::memchr(b, delim, line.size());
            // A line without the delimiter is not treated as one field: it is printed whole
            // whatever the list says, or dropped under -s.
            if (!first) {
                if (!onlyDelimited) {
                    out.write(line);
                    out.put('\n');
                }
                return;
            }
            std::int64_t field = 1;
            size_t ri = 0;
            bool any = false;
            const char* f = b;
            for (;;) {
                // The delimiter already found serves the first field; later f is past b and a new
                // search is made. After a trailing delimiter the search covers zero bytes and
                // finds none, which gives an empty last field.
                const char* q = static_cast<const char*>(
                    f == b ? first : std::memchr(f, delim, static_cast<size_t>(e - f)));
                const char* fe = q ? q : e;
                while (ri < sel.size() && sel[ri].high < field) ++ri;
                // ri moves forward only, as fields and ranges both rise. With ':' as delimiter and
                // the list 1,3, "a:b:c" gives "a:c": the delimiter goes before each selected field
                // except the first.
                if (ri < sel.size() && sel[ri].low <= field) {
                    if (any) out.put(delim);
                    out.write(std::string_view(f, static_cast<size_t>(fe - f)));
                    any = true;
                }
                if (!q || field >= last) break;
                f = q + 1;
                ++field;
            }
            // Written even if no field was selected, so "a:b" with field 5 gives an empty line.
            out.put('\n');
        });
    });
}

} // namespace ombrel
