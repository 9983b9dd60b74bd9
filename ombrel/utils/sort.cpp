// sort: sorts, merges or checks lines.
#include "ombrel/utils/sort.hpp"

#include <algorithm>
#include <cmath>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

const utilRecord sortRecord{"sort",
                            utilSort,
                            "textutils",
                            "sort [-bcfnru] [-k start[,end]] [-t char] [-o file] [file...]",
                            "Sort lines",
                            true,
                            2};

std::string_view sortKeyOf(std::string_view line, const sortKey& k, std::string_view sep) {
    size_t begin = 0, end = line.size();
    if (sep.empty()) {
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        // Each field is a run of blanks and the run of non-blanks after it.
        auto fieldEnd = [&](size_t pos) {
            while (pos < line.size() && blank(line[pos])) ++pos;
            while (pos < line.size() && !blank(line[pos])) ++pos;
            return pos;
        };
        for (std::int64_t f = 1; f < k.start; ++f) {
            if (begin >= line.size()) return {};
            begin = fieldEnd(begin);
        }
        if (begin >= line.size()) return {};
        if (k.end > 0) {
            if (k.end < k.start) return {};
            end = begin;
            for (std::int64_t f = k.start; f <= k.end && end < line.size(); ++f)
                end = fieldEnd(end);
        }
    } else {
        for (std::int64_t f = 1; f < k.start; ++f) {
            size_t at = line.find(sep, begin);
            if (at == std::string_view::npos) return {};
            begin = at + sep.size();
        }
        if (k.end > 0) {
            if (k.end < k.start) return {};
            size_t pos = begin;
            for (std::int64_t f = k.start; f < k.end; ++f) {
                size_t at = line.find(sep, pos);
                if (at == std::string_view::npos) {
                    pos = std::string_view::npos;
                    break;
                }
                pos = at + sep.size();
            }
            if (pos != std::string_view::npos) {
                size_t at = line.find(sep, pos);
                if (at != std::string_view::npos) end = at;
            }
        }
    }
    return line.substr(begin, end - begin);
}

double leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.remove_prefix(i);
    size_t n = 0;
    if (n < s.size() && s[n] == '-') ++n;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    s = s.substr(0, n);
    if (s.empty()) return 0;
    auto v = fendral::parseFloat(s);
    if (v) return *v;
    if (v.error() == fendral::NumErr::range && s.find_first_of("123456789") != s.npos)
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return 0;
}

namespace {

struct sortOpts {
    bool b = false, f = false, n = false, r = false, u = false, c = false;
    std::vector<sortKey> keys;
    std::string sep;
    std::string output;
    std::vector<std::string> operands;
};

std::string upperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        char32_t c;
        size_t n = fendral::utf8Sequence(s, i, c);
        if (n == 0) {
            out.push_back(s[i++]); // an invalid byte compares as itself
            continue;
        }
        fendral::appendUtf8(out, fendral::toUpper(c));
        i += n;
    }
    return out;
}

// One line with what its comparisons need, worked out once before sorting.
struct sortItem {
    std::string_view line;
    std::string_view key;
    double num = 0;
    std::string upper;
};

// The key order of two prepared lines: <0, 0, >0.
int keyOrder(const sortOpts& o, const sortItem& a, const sortItem& b) {
    if (o.n) return a.num < b.num ? -1 : b.num < a.num ? 1 : 0;
    if (o.f) return a.upper.compare(b.upper);
    return a.key.compare(b.key);
}

int lineOrder(const sortOpts& o, const sortItem& a, const sortItem& b) {
    int c = keyOrder(o, a, b);
    if (c == 0 && !o.u) c = a.line.compare(b.line);
    return o.r ? -c : c;
}

// The first eight bytes of a line, big-endian, so most comparisons of a plain sort touch no
// line text at all.
std::uint64_t prefixOf(std::string_view s) {
    std::uint64_t v = 0;
    size_t n = std::min<size_t>(8, s.size());
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

struct plainItem {
    std::uint64_t prefix;
    std::string_view line;
};

} // namespace

int utilSort(Shell& sh, const argList& args) {
    sortOpts o;
    auto p =
        parseOptions(sh, "sort", std::span(args).subspan(1), "bcfnruk:o:t:", optMode::anywhere);
    if (!p.ok) return 2;
    o.operands = std::move(p.operands);
    for (const optVal& opt : p.opts) {
        const std::string& v = opt.v;
        switch (opt.c) {
        case 'o':
            o.output = v;
            break;
        case 't':
            o.sep = v;
            break;
        case 'k': {
            size_t comma = v.find(',');
            std::string_view startPart = std::string_view(v).substr(0, comma);
            std::string_view endPart = comma == std::string::npos
                                           ? std::string_view{}
                                           : std::string_view(v).substr(comma + 1);
            // A part is a decimal number and a run of the letters b d f i n r; -1 when it is
            // anything else.
            auto number = [](std::string_view part) -> std::int64_t {
                while (!part.empty() &&
                       std::string_view("bdfinr").find(part.back()) != std::string_view::npos)
                    part.remove_suffix(1);
                auto n = fendral::parseInt(part);
                return n ? *n : -1;
            };
            sortKey k{number(startPart), endPart.empty() ? 0 : number(endPart)};
            if (k.start < 1) {
                utilError(sh, "sort",
                          "invalid number at field start: invalid count at start of '%s'", v);
                return 2;
            }
            // An end that cannot be read (a letter sort does not know, a character position) is
            // refused rather than read as the end of the line.
            if (k.end < 0) {
                utilError(sh, "sort", "invalid number after ',': invalid count at start of '%s'",
                          v);
                return 2;
            }
            for (std::string_view part : {startPart, endPart})
                for (char l : part) {
                    if (l == 'b') o.b = true;
                    if (l == 'f') o.f = true;
                    if (l == 'n') o.n = true;
                    if (l == 'r') o.r = true;
                }
            o.keys.push_back(k);
            break;
        }
        case 'b':
            o.b = true;
            break;
        case 'f':
            o.f = true;
            break;
        case 'n':
            o.n = true;
            break;
        case 'r':
            o.r = true;
            break;
        case 'u':
            o.u = true;
            break;
        case 'c':
            o.c = true;
            break;
        }
    }

    std::vector<std::string> ops = o.operands;
    if (ops.empty()) ops.push_back("-");
    // Every input's text stays alive here while the lines point into it.
    std::vector<std::string> texts;
    texts.reserve(ops.size());
    for (const auto& op : ops) {
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(in.error()));
            return 2;
        }
        texts.emplace_back();
        auto err = readInputInto(sh, *in->r, texts.back(), in->sizeHint);
        (void)in->close();
        if (err && err->is(Errc::interruptCtl)) return 2;
        // An input that cannot be read whole stops the run, as one that cannot be opened does.
        if (err) {
            utilError(sh, "sort", "cannot read: %s: %s", op, errText(*err));
            return 2;
        }
    }
    std::vector<std::string_view> lines;
    {
        size_t count = 0;
        for (const auto& t : texts)
            count += static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) + 1;
        lines.reserve(count);
        for (const auto& t : texts)
            for (std::string_view l : splitLines(t)) lines.push_back(l);
    }

    const bool plain = o.keys.empty() && !o.b && !o.n && !o.f;
    std::vector<sortItem> items;
    if (!plain) {
        items.resize(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            sortItem& it = items[i];
            it.line = lines[i];
            it.key = o.keys.empty() ? it.line : sortKeyOf(it.line, o.keys[0], o.sep);
            if (o.b) {
                size_t s = 0;
                while (s < it.key.size() && (it.key[s] == ' ' || it.key[s] == '\t')) ++s;
                it.key.remove_prefix(s);
            }
            if (o.n)
                it.num = leadingNumber(it.key);
            else if (o.f)
                it.upper = upperText(it.key);
        }
    }

    if (o.c) {
        for (size_t i = 1; i < lines.size(); ++i) {
            int c;
            if (plain) {
                c = lines[i - 1].compare(lines[i]);
                if (o.r) c = -c;
            } else {
                c = lineOrder(o, items[i - 1], items[i]);
            }
            if (c > 0 || (o.u && c == 0)) {
                utilError(sh, "sort", "%s:%d: disorder: %s",
                          o.operands.empty() ? std::string("-") : o.operands[0],
                          static_cast<std::int64_t>(i + 1), lines[i]);
                return 1;
            }
        }
        return 0;
    }

    std::string out;
    {
        size_t total = 0;
        for (const auto& t : texts) total += t.size() + 1;
        out.reserve(total);
    }
    if (plain) {
        std::vector<plainItem> v(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) v[i] = {prefixOf(lines[i]), lines[i]};
        auto less = [](const plainItem& a, const plainItem& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return a.line.compare(b.line) < 0;
        };
        if (o.r)
            std::stable_sort(v.begin(), v.end(),
                             [&](const plainItem& a, const plainItem& b) { return less(b, a); });
        else
            std::stable_sort(v.begin(), v.end(), less);
        for (size_t i = 0; i < v.size(); ++i) {
            if (o.u && i > 0 && v[i].line == v[i - 1].line) continue;
            out.append(v[i].line);
            out.push_back('\n');
        }
    } else if (o.n) {
        // Numbers and line indexes side by side, so comparisons rarely leave the array.
        struct numItem {
            double num;
            std::uint32_t i;
        };
        std::vector<numItem> v(items.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = {items[i].num, static_cast<std::uint32_t>(i)};
        std::stable_sort(v.begin(), v.end(), [&](const numItem& a, const numItem& b) {
            if (a.num < b.num) return !o.r;
            if (b.num < a.num) return o.r;
            if (o.u) return false;
            int c = items[a.i].line.compare(items[b.i].line);
            return o.r ? c > 0 : c < 0;
        });
        for (size_t i = 0; i < v.size(); ++i) {
            if (o.u && i > 0 && !(v[i].num < v[i - 1].num) && !(v[i - 1].num < v[i].num)) continue;
            out.append(items[v[i].i].line);
            out.push_back('\n');
        }
    } else {
        std::vector<std::uint32_t> idx(items.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
            return lineOrder(o, items[a], items[b]) < 0;
        });
        for (size_t i = 0; i < idx.size(); ++i) {
            if (o.u && i > 0 && keyOrder(o, items[idx[i]], items[idx[i - 1]]) == 0) continue;
            out.append(items[idx[i]].line);
            out.push_back('\n');
        }
    }
    texts.clear();

    if (o.output.empty()) {
        writeOut(sh, out);
        return 0;
    }
    auto t = openTarget(sh, o.output, ">");
    if (!t) {
        utilError(sh, "sort", "open failed: %s: %s", o.output, errText(t.error()));
        return 2;
    }
    bool failed = false;
    if (t->fd && t->fd->w && !out.empty())
        if (auto r = t->fd->w->Write(out); !r) {
            writeFailed(sh, "sort", r.error());
            failed = true;
        }
    if (t->file)
        if (auto c = t->file->Close(); !c && !failed) {
            writeFailed(sh, "sort", c.error());
            failed = true;
        }
    return failed ? 2 : 0;
}

} // namespace ombrel
