// Parser for RE2 syntax: pattern text to a tree of Nodes, with RE2's errors.
#include <algorithm>
#include <array>
#include <cstring>

#include "libfendral/regexp/syntax.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/unicode_tables.hpp"

namespace fendral::regexp {

namespace ud = unicode_data;

namespace {

using NodeP = std::unique_ptr<Node>;

// Bounds the recursion of the parser. The top level counts as one, so groups can nest 999 deep.
constexpr int maxDepth = 1000;

// Passed by reference down the parser: a group works on its own copy, while a bare flag change
// writes to the flags of the group around it.
struct Flags {
    bool fold = false, dotNL = false, multiLine = false, nonGreedy = false;
};

struct Group {
    const char* name;
    Ranges ranges;
    bool negated;
};

// These tables must stay sorted and free of overlaps, because addGroup may negate them without
// cleaning them first.
const Ranges digitRanges = {{'0', '9'}};
// \s leaves out the vertical tab (0x0B), whereas [:space:] below includes it.
const Ranges spaceRanges = {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}};
const Ranges wordRanges = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};

// Takes the name with its brackets, such as "[:digit:]" or "[:^digit:]". The result points to
// storage that the next call on the same thread overwrites, so the caller must finish with it
// first.
const Group* posixGroup(std::string_view name) {
    static const Group groups[] = {
        {"[:alnum:]", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}, false},
        {"[:alpha:]", {{'A', 'Z'}, {'a', 'z'}}, false},
        {"[:ascii:]", {{0, 0x7F}}, false},
        {"[:blank:]", {{'\t', '\t'}, {' ', ' '}}, false},
        {"[:cntrl:]", {{0, 0x1F}, {0x7F, 0x7F}}, false},
        {"[:digit:]", digitRanges, false},
        {"[:graph:]", {{'!', '~'}}, false},
        {"[:lower:]", {{'a', 'z'}}, false},
        {"[:print:]", {{' ', '~'}}, false},
        {"[:punct:]", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}, false},
        {"[:space:]", {{'\t', '\r'}, {' ', ' '}}, false},
        {"[:upper:]", {{'A', 'Z'}}, false},
        {"[:word:]", wordRanges, false},
        {"[:xdigit:]", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}, false},
    };
    // For "[:^digit:]" the caret is at index 2, and "[:" plus the text from index 3 gives
    // "[:digit:]", the form the table holds.
    bool neg = name.size() > 3 && name[2] == '^';
    std::string plain = neg ? "[:" + std::string(name.substr(3)) : std::string(name);
    for (auto& g : groups) {
        if (plain == g.name) {
            static thread_local Group out;
            out = {g.name, g.ranges, neg};
            return &out;
        }
    }
    return nullptr;
}

// The general categories \p{Name} accepts, each a span of GenCat; Cn (unassigned) is not one.
struct CategoryName {
    const char* name;
    // Both ends are included. A one-letter name covers several categories, which works because
    // they are neighbours in GenCat; reordering that enum would break the table.
    GenCat lo, hi;
};
const CategoryName categoryNames[] = {
    {"C", GenCat::Cc, GenCat::Co},  {"Cc", GenCat::Cc, GenCat::Cc}, {"Cf", GenCat::Cf, GenCat::Cf},
    {"Co", GenCat::Co, GenCat::Co}, {"Cs", GenCat::Cs, GenCat::Cs}, {"L", GenCat::Lu, GenCat::Lo},
    {"Ll", GenCat::Ll, GenCat::Ll}, {"Lm", GenCat::Lm, GenCat::Lm}, {"Lo", GenCat::Lo, GenCat::Lo},
    {"Lt", GenCat::Lt, GenCat::Lt}, {"Lu", GenCat::Lu, GenCat::Lu}, {"M", GenCat::Mn, GenCat::Me},
    {"Mc", GenCat::Mc, GenCat::Mc}, {"Me", GenCat::Me, GenCat::Me}, {"Mn", GenCat::Mn, GenCat::Mn},
    {"N", GenCat::Nd, GenCat::No},  {"Nd", GenCat::Nd, GenCat::Nd}, {"Nl", GenCat::Nl, GenCat::Nl},
    {"No", GenCat::No, GenCat::No}, {"P", GenCat::Pc, GenCat::Po},  {"Pc", GenCat::Pc, GenCat::Pc},
    {"Pd", GenCat::Pd, GenCat::Pd}, {"Pe", GenCat::Pe, GenCat::Pe}, {"Pf", GenCat::Pf, GenCat::Pf},
    {"Pi", GenCat::Pi, GenCat::Pi}, {"Po", GenCat::Po, GenCat::Po}, {"Ps", GenCat::Ps, GenCat::Ps},
    {"S", GenCat::Sm, GenCat::So},  {"Sc", GenCat::Sc, GenCat::Sc}, {"Sk", GenCat::Sk, GenCat::Sk},
    {"Sm", GenCat::Sm, GenCat::Sm}, {"So", GenCat::So, GenCat::So}, {"Z", GenCat::Zs, GenCat::Zp},
    {"Zl", GenCat::Zl, GenCat::Zl}, {"Zp", GenCat::Zp, GenCat::Zp}, {"Zs", GenCat::Zs, GenCat::Zs},
};

constexpr size_t categoryCount = sizeof categoryNames / sizeof categoryNames[0];

// The ranges of every category in categoryNames, split out of the category table once.
const std::array<Ranges, categoryCount>& categoryRanges() {
    // A local static is initialised once even if several threads arrive together, and it is built
    // only when a category is first asked for.
    static const std::array<Ranges, categoryCount> all = [] {
        std::array<Ranges, categoryCount> a;
        for (size_t k = 0; k < ud::catRangesSize; ++k) {
            const ud::CatRange& r = ud::catRanges[k];
            auto g = static_cast<GenCat>(r.cat);
            // No break after a hit, because a range belongs both to its own category and to the
            // broader one: an Lu range goes into "Lu" and "L".
            for (size_t n = 0; n < categoryCount; ++n) {
                if (g < categoryNames[n].lo || g > categoryNames[n].hi) continue;
                Ranges& out = a[n];
                // Joins ranges that touch, which happens in the broad categories when neighbouring
                // ranges differ only in subcategory. It relies on catRanges being in ascending
                // order.
                if (!out.empty() && out.back().second + 1 == r.lo)
                    out.back().second = r.hi;
                else
                    out.push_back({r.lo, r.hi});
            }
        }
        return a;
    }();
    return all;
}

// The ranges of the category or script called name, sorted and merged; false if there is none.
bool namedRanges(std::string_view name, Ranges& out) {
    for (size_t n = 0; n < categoryCount; ++n) {
        if (name != categoryNames[n].name) continue;
        // Replaces out, while the script branch below appends to it, so callers pass an empty
        // list.
        out = categoryRanges()[n];
        return true;
    }
    for (size_t k = 0; k < ud::scriptsSize; ++k) {
        const ud::Script& s = ud::scripts[k];
        if (name != s.name) continue;
        for (size_t j = 0; j < s.size; ++j) out.push_back({s.ranges[j].lo, s.ranges[j].hi});
        return true;
    }
    return false;
}

// ASCII only and independent of the locale, unlike std::isalnum, which also must not be given
// negative char values.
bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Returns -1 for anything that is not a hexadecimal digit.
int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

NodeP newNode(Op op) {
    auto n = std::make_unique<Node>();
    n->op = op;
    return n;
}

// A recursive descent parser: alternation calls concat, which calls group, which returns to
// alternation through groupBody. They share the cursor i_, and each leaves it just after what it
// consumed. The cursor and the counters are not reset, so an object serves for one run.
class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    Result<Parsed> run() {
        // Checks the whole pattern first, so the later steps can decode runes without handling
        // errors. A width of 1 tells a bad byte from a properly encoded U+FFFD, which takes three
        // bytes.
        for (size_t i = 0; i < s_.size();) {
            int w;
            char32_t r = decodeRune(bytes(i), end(), w);
            if (r == badRune && w == 1) return error("invalid UTF-8", s_);
            i += w;
        }
        Flags f;
        auto root = alternation(f);
        if (!root) return std::unexpected(root.error());
        if (i_ < s_.size()) return error("unexpected )", s_); // only a ')' stops the top level
        return Parsed{std::move(*root), ncap_};
    }

  private:
    std::string_view s_;
    // Byte offset of the next unread character.
    size_t i_ = 0;
    // The last capture number given out; numbering starts at 1.
    int ncap_ = 0;
    int depth_ = 0;

    const unsigned char* bytes(size_t i) const {
        return reinterpret_cast<const unsigned char*>(s_.data()) + i;
    }
    const unsigned char* end() const { return bytes(s_.size()); }
    bool more() const { return i_ < s_.size(); }
    // Returns false past the end, so look-ahead needs no separate length check.
    bool at(size_t i, char c) const { return i < s_.size() && s_[i] == c; }

    static std::unexpected<Error> error(std::string_view code, std::string_view expr) {
        return fail(Errc::invalid, std::string(code) + ": `" + std::string(expr) + "`");
    }

    // Needs i to be inside the pattern, and moves it past the rune.
    char32_t nextRune(size_t& i) const {
        int w;
        char32_t r = decodeRune(bytes(i), end(), w);
        i += w;
        return r;
    }

    // Every branch gets the same flags object, so a flag changed in one branch stays in force in
    // those after it: in a(?i)b|c, the c ignores case too.
    Result<NodeP> alternation(Flags& f) {
        if (++depth_ > maxDepth) return error("expression nests too deeply", s_);
        std::vector<NodeP> alts;
        for (;;) {
            auto c = concat(f);
            if (!c) return c;
            // An empty branch is kept as an emptyMatch node, so "a|" has two alternatives.
            alts.push_back(std::move(*c));
            if (at(i_, '|')) {
                ++i_;
                continue;
            }
            break;
        }
        // Not undone on the error paths, since an error ends the whole parse.
        --depth_;
        if (alts.size() == 1) return std::move(alts[0]);
        auto n = newNode(Op::alternate);
        n->subs = std::move(alts);
        return n;
    }

    // Parses {n}, {n,} or {n,m} at i; false when the text does not form a repeat.
    bool repeatOp(size_t& i, int& min, int& max) const {
        // Works on a copy of the position, so after a failure i still points at the brace and
        // concat reads it as a literal.
        size_t j = i + 1;
        auto number = [&](int& v) {
            if (j >= s_.size() || s_[j] < '0' || s_[j] > '9') return false;
            // A leading zero, as in {01}, means this is not a repeat; a plain {0} is accepted.
            if (s_[j] == '0' && j + 1 < s_.size() && s_[j + 1] >= '0' && s_[j + 1] <= '9')
                return false;
            v = 0;
            // A number too large becomes -1 and its remaining digits are still consumed, so the
            // text counts as a repeat and is rejected later for its size. The limit is tested
            // before multiplying, which keeps v within int.
            for (; j < s_.size() && s_[j] >= '0' && s_[j] <= '9'; ++j)
                if (v >= 0) v = v >= 100000000 ? -1 : v * 10 + (s_[j] - '0');
            return true;
        };
        if (!number(min)) return false;
        if (at(j, ',')) {
            ++j;
            if (at(j, '}'))
                max = -1;
            else if (!number(max))
                return false;
            else if (max < 0)
                min = -1; // too big
        } else {
            max = min;
        }
        if (!at(j, '}')) return false;
        i = j + 1;
        return true;
    }

    // True when the repeats nested in n, times their own counts, stay within maxRepeat.
    static bool repeatIsValid(const Node& n, int budget) {
        // Each count divides the budget left for what it contains. With a budget of 100, an outer
        // {10} leaves 10, so an {11} inside it fails. Star, plus and quest nodes use up none of
        // it.
        if (n.op == Op::repeat) {
            int m = n.max;
            // A body repeated zero times produces nothing, so its own counts do not matter.
            if (m == 0) return true;
            // {n,} has no maximum and is charged for its n required copies.
            if (m < 0) m = n.min;
            if (m > budget) return false;
            if (m > 0) budget /= m;
        }
        for (auto& s : n.subs)
            if (!repeatIsValid(*s, budget)) return false;
        return true;
    }

    // Collects items until '|', ')' or the end, and leaves that character to the caller. Each
    // character is its own item, so that a repeat can wrap just the last one: in "ab*" only b is
    // repeated.
    Result<NodeP> concat(Flags& f) {
        std::vector<NodeP> items;
        // Remembers that the previous item was a repeat, so that "a**" is an error. lastRepeatPos
        // lets the message show both operators.
        bool lastRepeat = false;
        size_t lastRepeatPos = 0;
        while (more() && s_[i_] != '|' && s_[i_] != ')') {
            char c = s_[i_];
            int min = 0, max = 0;
            size_t opStart = i_;
            bool isRepeat = true;
            Op op = Op::repeat;
            if (c == '*')
                op = Op::star, ++i_;
            else if (c == '+')
                op = Op::plus, ++i_;
            else if (c == '?')
                op = Op::quest, ++i_;
            else if (c == '{')
                isRepeat = repeatOp(i_, min, max);
            else
                isRepeat = false;
            if (isRepeat) {
                bool lazy = false;
                // A '?' directly after an operator belongs to it and is not a second repeat.
                if (at(i_, '?')) lazy = true, ++i_;
                std::string_view text = s_.substr(opStart, i_ - opStart);
                if (lastRepeat)
                    return error("invalid nested repetition operator",
                                 s_.substr(lastRepeatPos, i_ - lastRepeatPos));
                if (items.empty()) return error("missing argument to repetition operator", text);
                // A negative min is how repeatOp reports a number too large. The order of min and
                // max is checked only when there is a maximum.
                if (op == Op::repeat &&
                    (min < 0 || min > maxRepeat || max > maxRepeat || (max >= 0 && min > max)))
                    return error("invalid repeat count", text);
                auto n = newNode(op);
                // The U flag swaps the meanings: "a*" is greedy without it and "a*?" is greedy
                // with it.
                n->greedy = lazy == f.nonGreedy;
                n->min = min;
                n->max = max;
                n->subs.push_back(std::move(items.back()));
                // Runs after the operand has been moved into the node, so nested counts are
                // included. Counts of 0 and 1 make no extra copies and skip the walk.
                if (op == Op::repeat && (min >= 2 || max >= 2) && !repeatIsValid(*n, maxRepeat))
                    return error("invalid repeat count", text);
                items.back() = std::move(n);
                lastRepeat = true;
                lastRepeatPos = opStart;
                continue;
            }
            lastRepeat = false;
            if (c == '(') {
                auto g = group(f);
                if (!g) return std::unexpected(g.error());
                // A null node means that the group only changed flags and adds nothing to match.
                if (*g) items.push_back(std::move(*g));
                continue;
            }
            if (c == '[') {
                auto cls = charClass(f);
                if (!cls) return std::unexpected(cls.error());
                items.push_back(std::move(*cls));
                continue;
            }
            if (c == '\\') {
                // auto_escape appends its own items because an escape can yield several, as
                // \Q...\E does, or none.
                if (!auto_escape(f, items)) return std::unexpected(escapeError_);
                continue;
            }
            ++i_;
            if (c == '.') {
                items.push_back(newNode(f.dotNL ? Op::anyChar : Op::anyCharNotNL));
            } else if (c == '^') {
                items.push_back(emptyNode(f.multiLine ? emptyBeginLine : emptyBeginText));
            } else if (c == '$') {
                items.push_back(emptyNode(f.multiLine ? emptyEndLine : emptyEndText));
            } else {
                // Steps back to the first byte, so that a character of several bytes is decoded as
                // one rune. A '{' that forms no repeat also ends up here.
                --i_;
                items.push_back(literal(nextRune(i_), f));
            }
        }
        // Gives an empty pattern, branch or group a node of its own, so callers need not handle
        // null.
        if (items.empty()) return newNode(Op::emptyMatch);
        if (items.size() == 1) return std::move(items[0]);
        auto n = newNode(Op::concat);
        n->subs = std::move(items);
        return n;
    }

    static NodeP emptyNode(uint8_t flags) {
        auto n = newNode(Op::empty);
        n->flags = flags;
        return n;
    }

    static NodeP literal(char32_t r, const Flags& f) {
        // foldNext walks a cycle of the forms that differ only in case and returns r itself when
        // there is no other. For k the cycle also holds K and the Kelvin sign U+212A, so a folded
        // k becomes a class of three runes.
        if (f.fold && foldNext(r) != r) {
            auto n = newNode(Op::charClass);
            char32_t c = r;
            do {
                n->ranges.push_back({c, c});
                c = foldNext(c);
            } while (c != r);
            cleanRanges(n->ranges);
            return n;
        }
        auto n = newNode(Op::literal);
        n->rune = r;
        return n;
    }

    static NodeP classNode(Ranges r) {
        auto n = newNode(Op::charClass);
        n->ranges = std::move(r);
        return n;
    }

    // Adds a named group's ranges to r, folded when asked, negated after folding.
    static void addGroup(Ranges& r, const Ranges& g, bool negated, const Flags& f) {
        Ranges tmp;
        // Folding has to come before negation. The complement of {k} contains K, and folding that
        // would bring k back in.
        if (f.fold) {
            for (auto [lo, hi] : g) addFolded(tmp, lo, hi);
            // addFolded leaves its ranges unsorted, and negateRanges needs them sorted and merged.
            cleanRanges(tmp);
        } else {
            tmp = g;
        }
        if (negated) tmp = negateRanges(tmp);
        // Appends only; callers run cleanRanges once r is complete.
        r.insert(r.end(), tmp.begin(), tmp.end());
    }

    // ( ... ): a capture, a non-capturing group, or a flag change (returns a null node).
    Result<NodeP> group(Flags& f) {
        size_t start = i_;
        if (!at(i_ + 1, '?')) {
            ++i_;
            // The number is taken before the body is parsed, so groups are numbered by their
            // opening parenthesis: in ((a)b) the outer one is 1 and the inner one 2.
            int cap = ++ncap_;
            // A copy, so flags changed inside the group end with it.
            Flags inner = f;
            return groupBody(inner, cap);
        }
        if (at(i_ + 2, 'P') && at(i_ + 3, '<')) {
            size_t close = s_.find('>', i_ + 4);
            if (close == std::string_view::npos)
                return error("invalid named capture", s_.substr(start));
            std::string_view name = s_.substr(i_ + 4, close - (i_ + 4));
            bool ok = !name.empty();
            // Only ASCII letters, digits and underscores are allowed. The capture node itself
            // receives just the number.
            for (char c : name) ok = ok && (isAlnum(c) || c == '_');
            if (!ok) return error("invalid named capture", s_.substr(start, close + 1 - start));
            i_ = close + 1;
            int cap = ++ncap_;
            Flags inner = f;
            return groupBody(inner, cap);
        }
        size_t j = i_ + 2;
        // Changes are gathered in a copy and reach f only once the whole flag list has been
        // accepted. In (?i-s:x), 'i' turns folding on, '-' switches to clearing, and 's' turns
        // dotNL off for x alone.
        Flags nf = f;
        bool negate = false, sawFlag = false;
        while (j < s_.size()) {
            char32_t c = nextRune(j);
            bool v = !negate;
            switch (c) {
            case 'i':
                nf.fold = v, sawFlag = true;
                // Continues the while loop with the next flag. A break from the switch instead
                // leads to the error after the loop.
                continue;
            case 'm':
                nf.multiLine = v, sawFlag = true;
                continue;
            case 's':
                nf.dotNL = v, sawFlag = true;
                continue;
            case 'U':
                nf.nonGreedy = v, sawFlag = true;
                continue;
            case '-':
                if (negate) break;
                negate = true;
                // Cleared so that at least one flag has to follow the minus: (?i-) is an error.
                sawFlag = false;
                continue;
            case ':':
            case ')':
                if (negate && !sawFlag) break;
                i_ = j;
                if (c == ')') {
                    // (?i) has no body: the new flags hold for the rest of the enclosing group.
                    f = nf;
                    return NodeP();
                }
                return groupBody(nf, 0);
            default:
                break;
            }
            break;
        }
        return error("invalid or unsupported Perl syntax", s_.substr(start, j - start));
    }

    // Expects i_ just after the opening part of the group. A cap of 0 means no capture, and the
    // body is then returned without a wrapper.
    Result<NodeP> groupBody(Flags& inner, int cap) {
        auto sub = alternation(inner);
        if (!sub) return sub;
        if (!at(i_, ')')) return error("missing closing )", s_);
        ++i_;
        if (cap == 0) return sub;
        auto n = newNode(Op::capture);
        n->cap = cap;
        n->subs.push_back(std::move(*sub));
        return n;
    }

    // \p{Name}, \pN, \P..., at i; returns false (no error) when the text is not one.
    Result<bool> unicodeClass(size_t& i, Ranges& r, const Flags& f) {
        // There are three outcomes: false leaves i alone for the caller to try something else,
        // true moves i past the class, and an error means that the text began as a class but is
        // malformed or unknown.
        if (!(at(i, '\\') && (at(i + 1, 'p') || at(i + 1, 'P')))) return false;
        bool negated = s_[i + 1] == 'P';
        size_t j = i + 2;
        std::string_view name, seq;
        if (at(j, '{')) {
            size_t close = s_.find('}', j);
            if (close == std::string_view::npos)
                return error("invalid character class range", s_.substr(i));
            seq = s_.substr(i, close + 1 - i);
            name = s_.substr(j + 1, close - j - 1);
            j = close + 1;
        } else {
            // Without braces the name is a single rune, as in \pN. At the end of the pattern the
            // name stays empty and the lookup below fails.
            if (j < s_.size()) nextRune(j);
            seq = s_.substr(i, j - i);
            name = seq.substr(2);
        }
        // A caret inside the braces flips the sense again, so \P{^Lu} means the same as \p{Lu}.
        if (!name.empty() && name[0] == '^') negated = !negated, name.remove_prefix(1);
        Ranges g;
        if (name == "Any") {
            g = {{0, maxRune}};
        } else if (!namedRanges(name, g)) {
            return error("invalid character class range", seq);
        }
        addGroup(r, g, negated, f);
        i = j;
        return true;
    }

    // Returns null if c names no class. negated is set from the case of the letter even then, so
    // it means something only with a non-null result.
    static const Ranges* perlClass(char c, bool& negated) {
        negated = c >= 'A' && c <= 'Z';
        switch (c) {
        case 'd':
        case 'D':
            return &digitRanges;
        case 's':
        case 'S':
            return &spaceRanges;
        case 'w':
        case 'W':
            return &wordRanges;
        }
        return nullptr;
    }

    // A single-character escape at i (the backslash): octal, hex, control letters, punctuation.
    Result<char32_t> escapeChar(size_t& i) {
        // i moves only on success.
        size_t start = i;
        size_t j = i + 1;
        if (j >= s_.size()) return error("trailing backslash at end of expression", "");
        char32_t c = nextRune(j);
        // Reads j when called, so the message runs up to the last character consumed, including
        // the one that was wrong.
        auto bad = [&] { return error("invalid escape sequence", s_.substr(start, j - start)); };
        switch (c) {
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
            // A lone \1 to \7 would look like a backreference, which RE2 syntax does not have, so
            // a second octal digit is required. \0 may stand alone.
            if (j >= s_.size() || s_[j] < '0' || s_[j] > '7') return bad();
            [[fallthrough]];
        case '0': {
            char32_t r = c - '0';
            // At most three digits in all: \101 gives 1, then 8, then 65, which is 'A'.
            for (int k = 1; k < 3 && j < s_.size() && s_[j] >= '0' && s_[j] <= '7'; ++k)
                r = r * 8 + (s_[j++] - '0');
            i = j;
            return r;
        }
        case 'x': {
            if (j >= s_.size()) return bad();
            char32_t d = nextRune(j);
            if (d == '{') {
                int nhex = 0;
                char32_t r = 0;
                for (;;) {
                    if (j >= s_.size()) return bad();
                    char32_t h = nextRune(j);
                    if (h == '}') break;
                    // The test against 0x80 must come before the cast: U+0141 cut down to one byte
                    // would pass for 'A'.
                    int v = h < 0x80 ? unhex(static_cast<char>(h)) : -1;
                    if (v < 0) return bad();
                    r = r * 16 + v;
                    // Checked after every digit, so r cannot overflow however many digits there
                    // are, and leading zeros do no harm.
                    if (r > maxRune) return bad();
                    ++nhex;
                }
                if (nhex == 0) return bad();
                i = j;
                return r;
            }
            // A bad first digit is reported only after the second has been read, so that the
            // message shows both.
            int x = d < 0x80 ? unhex(static_cast<char>(d)) : -1;
            if (j >= s_.size()) return bad();
            char32_t e = nextRune(j);
            int y = e < 0x80 ? unhex(static_cast<char>(e)) : -1;
            if (x < 0 || y < 0) return bad();
            i = j;
            return static_cast<char32_t>(x * 16 + y);
        }
        case 'a':
            i = j;
            return U'\a';
        case 'f':
            i = j;
            return U'\f';
        case 'n':
            i = j;
            return U'\n';
        case 'r':
            i = j;
            return U'\r';
        case 't':
            i = j;
            return U'\t';
        case 'v':
            i = j;
            return U'\v';
        }
        // Any other ASCII character that is not a letter or digit stands for itself. An unknown
        // letter or digit is an error instead of a literal.
        if (c < 0x80 && !isAlnum(static_cast<char>(c))) {
            i = j;
            return c;
        }
        return bad();
    }

    // Carries the error out of auto_escape, which returns only a bool. Meaningful right after that
    // call has returned false.
    Error escapeError_;

    // An escape outside brackets; appends to items. On failure sets escapeError_.
    bool auto_escape(Flags& f, std::vector<NodeP>& items) {
        size_t j = i_ + 1;
        // If nothing follows the backslash, control falls through to escapeChar, which reports it.
        if (j < s_.size()) {
            char c = s_[j];
            switch (c) {
            case 'A':
                i_ += 2;
                items.push_back(emptyNode(emptyBeginText));
                return true;
            case 'z':
                i_ += 2;
                items.push_back(emptyNode(emptyEndText));
                return true;
            case 'b':
                i_ += 2;
                items.push_back(emptyNode(emptyWordBoundary));
                return true;
            case 'B':
                i_ += 2;
                items.push_back(emptyNode(emptyNoWordBoundary));
                return true;
            case 'Q': {
                size_t from = j + 1;
                size_t stop = s_.find("\\E", from);
                // Without a closing \E the quoted text runs to the end of the pattern.
                size_t litEnd = stop == std::string_view::npos ? s_.size() : stop;
                // One item per rune, so a repeat after the \E applies to the last one only:
                // \Qab\E+ repeats b.
                for (size_t k = from; k < litEnd;) items.push_back(literal(nextRune(k), f));
                i_ = stop == std::string_view::npos ? s_.size() : stop + 2;
                return true;
            }
            case 'p':
            case 'P': {
                Ranges r;
                // Advances i_ itself. The result cannot be a plain false, because the switch has
                // already seen the p or P.
                auto ok = unicodeClass(i_, r, f);
                if (!ok) {
                    escapeError_ = ok.error();
                    return false;
                }
                cleanRanges(r);
                items.push_back(classNode(std::move(r)));
                return true;
            }
            default:
                break;
            }
            bool negated;
            if (const Ranges* g = perlClass(c, negated)) {
                Ranges r;
                addGroup(r, *g, negated, f);
                cleanRanges(r);
                items.push_back(classNode(std::move(r)));
                i_ += 2;
                return true;
            }
        }
        // Reached for what is neither an assertion, a quote nor a class. The rune found goes
        // through literal, so it is folded like an unescaped one.
        auto r = escapeChar(i_);
        if (!r) {
            escapeError_ = r.error();
            return false;
        }
        items.push_back(literal(*r, f));
        return true;
    }

    // Works on a local position and moves i_ only at the end. All members gather in r, which is
    // cleaned once and then negated if the class began with a caret.
    Result<NodeP> charClass(const Flags& f) {
        size_t start = i_;
        size_t i = i_ + 1;
        bool negated = false;
        if (at(i, '^')) negated = true, ++i;
        Ranges r;
        // A ']' in first place is an ordinary member, so []a] matches ']' or 'a'.
        bool first = true;
        auto missing = [&] { return error("missing closing ]", s_.substr(start)); };
        // The loop is also entered at the end of the pattern, so that a missing bracket is
        // reported from inside.
        while (i >= s_.size() || s_[i] != ']' || first) {
            first = false;
            if (i >= s_.size()) return missing();
            if (s_[i] == '[' && at(i + 1, ':')) {
                size_t close = s_.find(":]", i + 2);
                // If no ":]" follows, the '[' is an ordinary member of the class.
                if (close != std::string_view::npos) {
                    std::string_view name = s_.substr(i, close + 2 - i);
                    const Group* g = posixGroup(name);
                    if (!g) return error("invalid character class range", name);
                    addGroup(r, g->ranges, g->negated, f);
                    i = close + 2;
                    continue;
                }
            }
            auto u = unicodeClass(i, r, f);
            if (!u) return std::unexpected(u.error());
            if (*u) continue;
            bool neg;
            // Needs a character after the backslash; a trailing one is left to escapeChar, which
            // gives the error.
            if (s_[i] == '\\' && i + 1 < s_.size()) {
                if (const Ranges* g = perlClass(s_[i + 1], neg)) {
                    addGroup(r, *g, neg, f);
                    i += 2;
                    continue;
                }
            }
            size_t rangeStart = i;
            auto lo = classChar(i, start);
            if (!lo) return std::unexpected(lo.error());
            char32_t hi = *lo;
            // A '-' directly before the closing bracket is not a range, so [a-] holds 'a' and '-'.
            if (i + 1 < s_.size() && s_[i] == '-' && s_[i + 1] != ']') {
                ++i;
                auto h = classChar(i, start);
                if (!h) return std::unexpected(h.error());
                hi = *h;
                // Equal ends are allowed, so [a-a] is the single rune a, while [z-a] is an error.
                if (hi < *lo)
                    return error("invalid character class range",
                                 s_.substr(rangeStart, i - rangeStart));
            }
            if (f.fold)
                addFolded(r, *lo, hi);
            else
                r.push_back({*lo, hi});
        }
        i_ = i + 1;
        // negateRanges needs sorted, merged input, so this order matters. The complement is taken
        // over all runes, so [^a] includes the newline whatever the flags.
        cleanRanges(r);
        if (negated) r = negateRanges(r);
        return classNode(std::move(r));
    }

    // Reads one end of a range. classStart serves only to show the class from its opening bracket
    // in the error, which happens when the pattern ends after a '-'.
    Result<char32_t> classChar(size_t& i, size_t classStart) {
        if (i >= s_.size()) return error("missing closing ]", s_.substr(classStart));
        if (s_[i] == '\\') return escapeChar(i);
        return nextRune(i);
    }
};

} // namespace

// Sorts, then compacts in place: out counts the finished ranges and never passes k, so no unread
// range is overwritten.
void cleanRanges(Ranges& r) {
    std::sort(r.begin(), r.end());
    size_t out = 0;
    for (size_t k = 0; k < r.size(); ++k) {
        // The + 1 also joins ranges that merely touch: a-c, b-b and d-f become the single range
        // a-f.
        if (out > 0 && r[k].first <= r[out - 1].second + 1) {
            // Takes the larger end, because a range may lie wholly inside the one before it.
            r[out - 1].second = std::max(r[out - 1].second, r[k].second);
        } else {
            r[out++] = r[k];
        }
    }
    r.resize(out);
}

// Needs sorted ranges without overlaps and returns the gaps between them. For a-z the result is 0
// to 0x60 and 0x7B to maxRune; for an empty list it is the whole rune range.
Ranges negateRanges(const Ranges& r) {
    Ranges out;
    char32_t next = 0;
    for (auto [lo, hi] : r) {
        // Skips empty gaps, and also keeps lo - 1 from wrapping when lo is 0.
        if (lo > next) out.push_back({next, lo - 1});
        next = hi + 1;
    }
    // When the last range ends at maxRune, next lies beyond it and there is no tail to add.
    if (next <= maxRune) out.push_back({next, maxRune});
    return out;
}

// Finds the next rune in a case cycle by binary search, which needs foldOrbit sorted by c. Callers
// loop until they are back at the start, so the entries must form closed cycles.
char32_t foldNext(char32_t c) {
    const ud::FoldPair* b = ud::foldOrbit;
    const ud::FoldPair* e = b + ud::foldOrbitSize;
    auto it = std::lower_bound(b, e, c, [](const ud::FoldPair& p, char32_t v) { return p.c < v; });
    return it != e && it->c == c ? it->next : c;
}

// Adds lo to hi and every other case form of its runes. For a-z that brings in A to Z, U+017F
// through s and U+212A through k. The result may be unsorted and hold duplicates, so callers clean
// it.
void addFolded(Ranges& r, char32_t lo, char32_t hi) {
    r.push_back({lo, hi});
    const ud::FoldPair* b = ud::foldOrbit;
    const ud::FoldPair* e = b + ud::foldOrbitSize;
    // Starts at the first table entry in the range, so the cost depends on the runes with case
    // forms and not on the width of the range.
    auto it = std::lower_bound(b, e, lo, [](const ud::FoldPair& p, char32_t v) { return p.c < v; });
    for (; it != e && it->c <= hi; ++it) {
        // Forms already inside the range are covered by the first push and are skipped.
        for (char32_t c = it->next; c != it->c; c = foldNext(c))
            if (c < lo || c > hi) r.push_back({c, c});
    }
}

Result<Parsed> parse(std::string_view pattern) {
    return Parser(pattern).run();
}

} // namespace fendral::regexp
