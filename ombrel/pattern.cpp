#include "ombrel/pattern.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <type_traits>

#include "libfendral/split.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

bool inClass(std::u32string_view name, char32_t c) {
    if (name == U"alnum") return fendral::isLetter(c) || fendral::isDecimalDigit(c);
    if (name == U"alpha") return fendral::isLetter(c);
    if (name == U"blank") return c == ' ' || c == '\t';
    if (name == U"cntrl") return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (name == U"digit") return c >= '0' && c <= '9';
    if (name == U"graph") return c != ' ' && fendral::isPrint(c);
    if (name == U"lower") return fendral::isLower(c);
    if (name == U"print") return fendral::isPrint(c);
    if (name == U"punct") return fendral::isPunct(c) || (c < 0x80 && fendral::isSymbol(c));
    if (name == U"space") return fendral::isSpace(c);
    if (name == U"upper") return fendral::isUpper(c);
    if (name == U"xdigit")
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

namespace {

// The algorithms run on code points, or directly on the bytes when both texts are ASCII.
template <class C> char32_t cp(C c) {
    return char32_t(static_cast<std::make_unsigned_t<C>>(c));
}

struct bracketAt {
    bool matched = false;
    size_t end = 0; // just past the closing ]
    bool ok = false;
};

template <class C> size_t findClassEnd(std::basic_string_view<C> p, size_t from) {
    for (size_t k = from; k + 1 < p.size(); ++k)
        if (p[k] == C(':') && p[k + 1] == C(']')) return k;
    return std::basic_string_view<C>::npos;
}

bool inClassOf(std::u32string_view name, char32_t c) {
    return inClass(name, c);
}

bool inClassOf(std::string_view name, char32_t c) {
    char32_t buf[16];
    if (name.size() > std::size(buf)) return false; // longer than any class name
    for (size_t k = 0; k < name.size(); ++k) buf[k] = cp(name[k]);
    return inClass(std::u32string_view(buf, name.size()), c);
}

template <class C> bracketAt bracketT(std::basic_string_view<C> p, char32_t c) {
    size_t i = 1; // past the [
    bool negate = false;
    if (i < p.size() && (p[i] == C('!') || p[i] == C('^'))) {
        negate = true;
        ++i;
    }
    bool any = false;
    bool first = true;
    while (i < p.size()) {
        char32_t ch = cp(p[i]);
        if (ch == ']' && !first) return {any != negate, i + 1, true};
        first = false;
        if (ch == '[' && i + 1 < p.size() && p[i + 1] == C(':')) {
            size_t end = findClassEnd(p, i + 2);
            if (end != std::basic_string_view<C>::npos) {
                if (inClassOf(p.substr(i + 2, end - (i + 2)), c)) any = true;
                i = end + 2;
                continue;
            }
            // No closing :], so the [ is an ordinary item.
        }
        if (ch == '\\') {
            if (++i >= p.size()) break;
            ch = cp(p[i]);
        }
        ++i;
        char32_t lo = ch, hi = ch;
        if (i + 1 < p.size() && p[i] == C('-') && p[i + 1] != C(']')) {
            size_t j = i + 1;
            if (p[j] == C('\\')) {
                if (++j >= p.size()) break;
            }
            hi = cp(p[j]);
            i = j + 1;
        }
        if (lo <= c && c <= hi) any = true;
    }
    return {false, 0, false};
}

// The number of name characters the pattern from p on matches when it holds no further star, or
// npos when it does.
template <class C> size_t fixedLength(std::basic_string_view<C> pat, size_t p) {
    size_t k = 0;
    while (p < pat.size()) {
        C c = pat[p];
        if (c == C('*')) return std::basic_string_view<C>::npos;
        if (c == C('[')) {
            bracketAt b = bracketT(pat.substr(p), 0);
            p = b.ok ? p + b.end : p + 1;
        } else if (c == C('\\') && p + 1 < pat.size()) {
            p += 2;
        } else {
            ++p;
        }
        ++k;
    }
    return k;
}

template <class C> bool matchT(std::basic_string_view<C> pat, std::basic_string_view<C> name) {
    constexpr size_t npos = std::basic_string_view<C>::npos;
    size_t p = 0, n = 0;
    size_t starP = npos, starN = 0;
    while (n < name.size()) {
        bool ok = false;
        if (p < pat.size()) {
            C pc = pat[p];
            if (pc == C('*')) {
                while (p < pat.size() && pat[p] == C('*')) ++p;
                // After the last star the rest can only match the name's tail: go there at once
                // instead of letting the star take one character at a time.
                if (size_t k = fixedLength(pat, p); k != npos) {
                    if (name.size() - n < k) return false;
                    n = name.size() - k;
                    starP = npos;
                    continue;
                }
                starP = p;
                starN = n;
                continue;
            }
            if (pc == C('?')) {
                ++p;
                ++n;
                continue;
            }
            if (pc == C('[')) {
                bracketAt b = bracketT(pat.substr(p), cp(name[n]));
                if (b.ok) {
                    if (b.matched) {
                        p += b.end;
                        ++n;
                        continue;
                    }
                } else if (name[n] == C('[')) {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (pc == C('\\')) {
                if (p + 1 < pat.size()) {
                    if (pat[p + 1] == name[n]) {
                        p += 2;
                        ++n;
                        ok = true;
                    }
                } else if (name[n] == C('\\')) {
                    ++p;
                    ++n;
                    ok = true;
                }
                if (ok) continue;
            } else if (pc == name[n]) {
                ++p;
                ++n;
                continue;
            }
        }
        // Mismatch, or the pattern is used up: the last star takes one more character.
        if (starP == npos) return false;
        ++starN;
        if (starP < pat.size()) {
            // A plain character after the star: the star can only stop right before one.
            C lit = pat[starP];
            if (lit != C('?') && lit != C('[') && lit != C('\\')) {
                starN = name.find(lit, starN);
                if (starN == npos) return false;
            }
        }
        n = starN;
        p = starP;
    }
    while (p < pat.size() && pat[p] == C('*')) ++p;
    return p == pat.size();
}

} // namespace

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool matchAscii(std::string_view pattern, std::string_view name) {
    return matchT(pattern, name);
}

bracketMatch matchBracket(std::u32string_view p, char32_t c) {
    bracketAt b = bracketT(p, c);
    if (!b.ok) return {false, {}, false};
    return {b.matched, p.substr(b.end), true};
}

bool match(std::u32string_view pat, std::u32string_view name) {
    return matchT(pat, name);
}

bool matchPattern(std::string_view pattern, std::string_view name) {
    if (isAscii(pattern) && isAscii(name)) {
        if (pattern.find_first_of("*?[\\") == std::string_view::npos) return pattern == name;
        return matchT(pattern, name);
    }
    return match(fendral::decodeUtf8(pattern), fendral::decodeUtf8(name));
}

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

bool hasMagic(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '*' || s[i] == '?' || s[i] == '[')
            return true;
    }
    return false;
}

std::vector<std::string> Shell::globPattern(std::string_view pattern) {
    std::vector<std::string> out;
    globInto(pattern, out);
    return out;
}

// The most folders the first one's matches are taken to stand for when out is grown.
constexpr size_t maxProjected = 4096;

size_t Shell::globInto(std::string_view pattern, std::vector<std::string>& out) {
    const size_t first = out.size();
    fendral::Files* files = host.files.get();
    if (!files) return 0;
    bool abs = !pattern.empty() && pattern[0] == '/';
    size_t start = pattern.find_first_not_of('/');
    if (start == std::string_view::npos) {
        if (abs) return 0;
        start = pattern.size();
    }
    std::vector<std::string_view> comps = fendral::splitAt(pattern.substr(start), '/');

    auto join = [abs](const std::string& path, std::string_view piece) {
        std::string r;
        r.reserve(path.size() + 1 + piece.size());
        r = path;
        if (r.empty() ? abs : r.back() != '/') r.push_back('/');
        r.append(piece);
        return r;
    };
    // folders: how many folders like this one are still to be walked at this depth, counting
    // this one: the matches of the first stand for those of the rest when out must grow, so a
    // large listing is not copied from doubling to doubling.
    std::function<void(std::string, size_t, size_t)> walk = [&](std::string path, size_t k,
                                                                size_t folders) {
        if (k == comps.size()) {
            out.push_back(std::move(path));
            return;
        }
        std::string_view comp = comps[k];
        bool last = k + 1 == comps.size();
        if (comp.empty()) {
            walk(join(path, ""), k + 1, folders);
            return;
        }
        if (!hasMagic(comp)) {
            std::string next = join(path, unescape(comp));
            if (last && !files->Lstat(resolve(next))) return;
            walk(std::move(next), k + 1, folders);
            return;
        }
        std::string folder = path.empty() ? (abs ? "/" : ".") : path;
        // Names and types only, where the folder's listing records the types: nothing is
        // looked up entry by entry unless it may be a link to a folder.
        std::vector<fendral::DirName> entries;
        if (auto r = files->ReadDirNames(resolve(folder)); !fendral::cannot(r)) {
            if (!r) return;
            entries = std::move(*r);
        } else {
            auto all = files->ReadDir(resolve(folder));
            if (!all) return;
            entries = fendral::namesOf(std::move(*all));
        }
        bool dotOK = comp[0] == '.' || comp.starts_with("\\.");
        const bool any = comp == "*";
        std::u32string pat = fendral::decodeUtf8(comp);
        // The entries that match, and that may be folders when more components follow.
        size_t kept = 0;
        for (fendral::DirName& e : entries) {
            if (e.name.empty() || (e.name[0] == '.' && !dotOK)) continue;
            if (!last && e.type == fendral::FileType::regular) continue;
            if (!any && !match(pat, fendral::decodeUtf8(e.name))) continue;
            if (&entries[kept] != &e) entries[kept] = std::move(e);
            ++kept;
        }
        entries.resize(kept);
        if (last) {
            size_t need = out.size() + kept;
            if (need > out.capacity())
                out.reserve(std::max({need, out.capacity() * 2,
                                      out.size() + kept * std::min(folders, maxProjected)}));
            for (const fendral::DirName& e : entries) out.push_back(join(path, e.name));
            return;
        }
        for (size_t i = 0; i < kept; ++i) {
            const fendral::DirName& e = entries[i];
            std::string next = join(path, e.name);
            if (e.type != fendral::FileType::dir) {
                // Only a link (or an entry of unknown type) can still lead to a folder.
                auto st = files->Stat(resolve(next));
                if (!st || !st->IsDir()) continue;
            }
            walk(std::move(next), k + 1, folders * (kept - i));
        }
    };
    walk("", 0, 1);
    // Folders are read in order, so the list is mostly sorted already.
    auto from = out.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(from, out.end())) std::sort(from, out.end());
    return out.size() - first;
}

} // namespace ombrel
