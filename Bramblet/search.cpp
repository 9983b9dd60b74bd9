#include <algorithm>

#include "Bramblet/editor.hpp"
#include "Bramblet/text.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace {

int len(const std::u32string& s) {
    return static_cast<int>(s.size());
}

} // namespace

bool Editor::oneLineSel() const {
    return hasSel() && !lineSel();
}

std::string Editor::wordAt() const {
    const auto& l = line(cy);
    if (oneLineSel()) {
        int i0 = colIndex(l, std::min(ax, cx), tabStop).first;
        int i1 = colIndex(l, std::max(ax, cx), tabStop).first;
        return fendral::encodeUtf8(std::u32string_view(l).substr(i0, i1 - i0));
    }
    int i = colIndex(l, cx, tabStop).first;
    if (i >= len(l) || !isWord(l[i])) {
        while (i > 0 && !isWord(l[i - 1])) --i;
        if (i == 0) return {};
        --i;
    }
    int from = i, to = i;
    while (from > 0 && isWord(l[from - 1])) --from;
    while (to < len(l) && isWord(l[to])) ++to;
    return fendral::encodeUtf8(std::u32string_view(l).substr(from, to - from));
}

bool Editor::matchAt(const std::u32string& l, int index, const std::u32string& pat) const {
    if (index < 0 || index + len(pat) > len(l)) return false;
    for (int k = 0; k < len(pat); ++k) {
        char32_t a = l[index + k], b = pat[k];
        if (a == b) continue;
        if (find.matchCase || fendral::toLower(a) != fendral::toLower(b)) return false;
    }
    if (find.wholeWord) {
        if (index > 0 && isWord(l[index - 1])) return false;
        int end = index + len(pat);
        if (end < len(l) && isWord(l[end])) return false;
    }
    return true;
}

std::optional<textPos> Editor::search(bool skip) const {
    auto pat = fendral::decodeUtf8(find.what);
    if (pat.empty()) return std::nullopt;
    int n = buf->Lines();
    int sl = cy;
    const auto& cur = line(cy);
    int si = colIndex(cur, cx, tabStop).first;
    if (oneLineSel()) {
        int leftEnd = colIndex(cur, std::min(ax, cx), tabStop).first;
        if (matchAt(cur, leftEnd, pat)) si = leftEnd + 1;
    } else if (skip && matchAt(cur, si, pat)) {
        si += 1;
    }
    for (int i = 0; i <= n; ++i) {
        int y = (sl + i) % n;
        const auto& l = line(y);
        for (int p = i == 0 ? si : 0; p + len(pat) <= len(l); ++p) {
            if (!matchAt(l, p, pat)) continue;
            if (i < n || p < si) return textPos{y, p};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<textPos> Editor::searchPrev() const {
    auto pat = fendral::decodeUtf8(find.what);
    if (pat.empty()) return std::nullopt;
    int n = buf->Lines();
    int sl = cy;
    const auto& cur = line(cy);
    int si = colIndex(cur, oneLineSel() ? std::min(ax, cx) : cx, tabStop).first;
    for (int i = 0; i <= n; ++i) {
        int y = ((sl - i) % n + n) % n;
        const auto& l = line(y);
        int p = len(l) - len(pat);
        if (i == 0) p = std::min(p, si - 1);
        int lowest = i == n ? si : 0;
        for (; p >= lowest; --p)
            if (matchAt(l, p, pat)) return textPos{y, p};
    }
    return std::nullopt;
}

void Editor::selectMatch(int y, int index) {
    const auto& l = line(y);
    int n = len(fendral::decodeUtf8(find.what));
    sel = true;
    all = false;
    ay = cy = y;
    ax = indexCol(l, index, tabStop);
    cx = indexCol(l, index + n, tabStop);
    want = cx;
    if (y < top) top = y;
    if (winH > 0 && y >= top + winH) top = y - winH + 1;
    if (cx < left) left = cx;
    if (winW > 0 && cx >= left + winW) left = cx - winW + 1;
    if (ax < left) left = ax;
}

int Editor::changeAll() {
    auto pat = fendral::decodeUtf8(find.what);
    auto to = fendral::decodeUtf8(find.to);
    if (pat.empty()) return 0;
    int count = 0;
    for (int y = 0; y < buf->Lines(); ++y) {
        const auto& l = line(y);
        std::u32string out;
        bool changed = false;
        for (int i = 0; i < len(l);) {
            if (matchAt(l, i, pat)) {
                out += to;
                i += len(pat);
                ++count;
                changed = true;
            } else {
                out.push_back(l[i++]);
            }
        }
        if (changed) setLine(y, std::move(out));
    }
    if (count > 0) {
        dirty = true;
        sel = false;
        cx = snap(cy, cx);
    }
    return count;
}

} // namespace bramblet
