#include "Bramblet/text.hpp"

#include <algorithm>

#include "Bramblet/editor.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "libfendral/widths.hpp"

namespace bramblet {

int runeWidth(char32_t r) {
    return r > 0x10FF && fendral::isWide(r) ? 2 : 1;
}

int width(char32_t r, int col, int tabStop) {
    if (r == U'\t') {
        if (tabStop <= 0) tabStop = 8;
        return tabStop - col % tabStop;
    }
    return runeWidth(r);
}

std::pair<int, int> colIndex(const std::u32string& line, int col, int tabStop) {
    int c = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        int w = width(line[i], c, tabStop);
        if (col < c + w) return {static_cast<int>(i), c};
        c += w;
    }
    return {static_cast<int>(line.size()), c};
}

int indexCol(const std::u32string& line, int n, int tabStop) {
    int c = 0;
    for (size_t i = 0; i < line.size() && static_cast<int>(i) < n; ++i)
        c += width(line[i], c, tabStop);
    return c;
}

int lineWidth(const std::u32string& line, int tabStop) {
    return indexCol(line, static_cast<int>(line.size()), tabStop);
}

bool isWord(char32_t r) {
    return r == U'_' || fendral::isLetter(r) || fendral::isDecimalDigit(r);
}

// Lines.

void Editor::insertLines(int at, std::vector<Line> lines) {
    buf->lines.insert(static_cast<size_t>(at), std::move(lines));
    ++buf->rev;
}

void Editor::removeLine(int y) {
    buf->lines.erase(static_cast<size_t>(y), static_cast<size_t>(y) + 1);
    if (buf->lines.empty()) buf->lines.push_back(makeLine({}));
    ++buf->rev;
}

// Selection and clip.

bool Editor::hasSel() const {
    return sel && (ax != cx || ay != cy);
}

bool Editor::allSel() const {
    return all && sel && ax == 0 && ay == 0 && buf->Lines() >= 2 && cy == lastLine() &&
           cx == lineWidth(line(cy), tabStop);
}

bool Editor::lineSel() const {
    return hasSel() && (ay != cy || allSel());
}

std::pair<int, int> Editor::selLines() const {
    if (allSel()) return {0, buf->Lines()};
    return {std::min(ay, cy), std::max(ay, cy)};
}

std::pair<std::u32string, bool> Editor::selText() const {
    if (!hasSel()) return {{}, false};
    if (lineSel()) {
        auto [from, to] = selLines();
        std::u32string t;
        for (int y = from; y < to; ++y) {
            t += line(y);
            t.push_back(U'\n');
        }
        return {t, true};
    }
    const auto& l = line(cy);
    int i0 = colIndex(l, std::min(ax, cx), tabStop).first;
    int i1 = colIndex(l, std::max(ax, cx), tabStop).first;
    return {l.substr(i0, i1 - i0), false};
}

std::string Editor::Selection() const {
    return fendral::encodeUtf8(selText().first);
}

void Editor::selectAll() {
    sel = true;
    ax = ay = 0;
    cy = lastLine();
    cx = lineWidth(line(cy), tabStop);
    want = cx;
    all = true;
    show();
}

void Editor::deleteSel() {
    if (!hasSel()) {
        sel = false;
        return;
    }
    if (lineSel()) {
        auto [from, to] = selLines();
        buf->deleteLines(from, to);
        cy = std::min(from, lastLine());
        cx = 0;
    } else {
        std::u32string l = line(cy);
        int lo = std::min(ax, cx);
        int i0 = colIndex(l, lo, tabStop).first;
        int i1 = colIndex(l, std::max(ax, cx), tabStop).first;
        l.erase(i0, i1 - i0);
        setLine(cy, std::move(l));
        cx = lo;
    }
    sel = false;
    dirty = true;
    want = cx;
}

void Editor::Copy() {
    if (!hasSel()) return;
    std::tie(clip, clipLine) = selText();
    clipOut = true;
}

void Editor::Cut() {
    if (!hasSel()) return;
    Copy();
    deleteSel();
}

void Editor::Clear() {
    deleteSel();
}

void Editor::Paste() {
    auto [text, lines] = pasteText();
    if (text.empty()) return;
    if (hasSel()) deleteSel();
    if (lines) {
        if (text.back() == U'\n') text.pop_back();
        std::vector<Line> add;
        size_t start = 0;
        for (;;) {
            size_t nl = text.find(U'\n', start);
            add.push_back(
                makeLine(text.substr(start, nl == std::u32string::npos ? nl : nl - start)));
            if (nl == std::u32string::npos) break;
            start = nl + 1;
        }
        int n = static_cast<int>(add.size());
        insertLines(cy, std::move(add));
        cy += n;
        cx = 0;
    } else {
        insertText(text);
    }
    sel = false;
    dirty = true;
    want = cx;
}

// Typing and deleting.

std::u32string Editor::padTo(int row, int col) {
    std::u32string l = line(row);
    int w = lineWidth(l, tabStop);
    if (w < col) {
        l.append(col - w, U' ');
        setLine(row, l);
    }
    return l;
}

void Editor::insertText(const std::u32string& text) {
    std::u32string l = padTo(cy, cx);
    int i = colIndex(l, cx, tabStop).first;
    std::u32string tail = l.substr(i);
    std::u32string piece = l.substr(0, i);
    std::vector<std::u32string> finished;
    for (char32_t c : text) {
        if (c == U'\n') {
            finished.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    cx = lineWidth(piece, tabStop);
    piece += tail;
    if (finished.empty()) {
        setLine(cy, std::move(piece));
    } else {
        setLine(cy, std::move(finished[0]));
        std::vector<Line> add;
        for (size_t k = 1; k < finished.size(); ++k)
            add.push_back(makeLine(std::move(finished[k])));
        add.push_back(makeLine(std::move(piece)));
        insertLines(cy + 1, std::move(add));
        cy += static_cast<int>(finished.size());
    }
    dirty = true;
}

void Editor::typeRune(char32_t r) {
    if (hasSel()) deleteSel();
    sel = false;
    std::u32string l = padTo(cy, cx);
    int i = colIndex(l, cx, tabStop).first;
    if (over && i < static_cast<int>(l.size())) {
        l[i] = r;
    } else {
        l.insert(l.begin() + i, r);
    }
    cx = want = indexCol(l, i + 1, tabStop);
    setLine(cy, std::move(l));
    dirty = true;
}

void Editor::enter() {
    if (hasSel()) deleteSel();
    sel = false;
    const std::u32string& l = line(cy);
    int i = std::min(colIndex(l, cx, tabStop).first, static_cast<int>(l.size()));
    int n = 0;
    while (n < static_cast<int>(l.size()) && l[n] == U' ') ++n;
    int ind = std::min(i, n);
    std::u32string head = l.substr(0, i);
    std::u32string rest = std::u32string(ind, U' ') + l.substr(i);
    setLine(cy, std::move(head));
    insertLines(cy + 1, {makeLine(std::move(rest))});
    ++cy;
    cx = want = ind;
    dirty = true;
}

void Editor::splitHere() {
    const std::u32string& l = line(cy);
    int i = std::min(colIndex(l, cx, tabStop).first, static_cast<int>(l.size()));
    std::u32string rest = l.substr(i);
    setLine(cy, l.substr(0, i));
    insertLines(cy + 1, {makeLine(std::move(rest))});
    dirty = true;
}

void Editor::backspace() {
    if (hasSel()) {
        deleteSel();
        return;
    }
    sel = false;
    const std::u32string& l = line(cy);
    if (cx > 0 && lineWidth(l, tabStop) < cx) {
        --cx;
        want = cx;
        return;
    }
    if (cx > 0) {
        auto [k, start] = colIndex(l, cx - 1, tabStop);
        std::u32string nl = l;
        nl.erase(k, 1);
        setLine(cy, std::move(nl));
        cx = start;
    } else if (cy == 0) {
        want = cx;
        return;
    } else {
        std::u32string above = line(cy - 1);
        cx = lineWidth(above, tabStop);
        above += line(cy);
        setLine(cy - 1, std::move(above));
        removeLine(cy);
        --cy;
    }
    want = cx;
    dirty = true;
}

void Editor::del() {
    if (hasSel()) {
        deleteSel();
        return;
    }
    sel = false;
    const std::u32string& l = line(cy);
    int i = colIndex(l, cx, tabStop).first;
    if (i < static_cast<int>(l.size())) {
        std::u32string nl = l;
        nl.erase(i, 1);
        setLine(cy, std::move(nl));
    } else if (cy == lastLine()) {
        return;
    } else {
        std::u32string joined = padTo(cy, cx) + line(cy + 1);
        setLine(cy, std::move(joined));
        removeLine(cy + 1);
    }
    dirty = true;
}

void Editor::cutLine() {
    sel = false;
    clip = line(cy) + U"\n";
    clipLine = true;
    clipOut = true;
    if (buf->Lines() == 1) {
        setLine(0, {});
    } else {
        removeLine(cy);
        cy = std::min(cy, lastLine());
    }
    cx = want = 0;
    dirty = true;
}

void Editor::cutToEnd() {
    sel = false;
    const std::u32string& l = line(cy);
    int i = colIndex(l, cx, tabStop).first;
    clip = l.substr(i);
    clipLine = false;
    clipOut = true;
    setLine(cy, l.substr(0, i));
    dirty = true;
}

void Editor::deleteWordRest() {
    sel = false;
    const std::u32string& l = line(cy);
    int n = static_cast<int>(l.size());
    int i0 = colIndex(l, cx, tabStop).first;
    int j = i0;
    while (j < n && isWord(l[j])) ++j;
    if (j == i0 && j < n) ++j;
    while (j < n && l[j] == U' ') ++j;
    std::u32string nl = l;
    nl.erase(i0, j - i0);
    setLine(cy, std::move(nl));
    dirty = true;
}

void Editor::tab() {
    if (hasSel()) {
        indent(+1);
        return;
    }
    int ts = tabStop <= 0 ? 8 : tabStop;
    int n = ts - cx % ts;
    if (over) {
        cx += n;
        want = cx;
        return;
    }
    for (int k = 0; k < n; ++k) typeRune(U' ');
}

void Editor::indent(int dir) {
    bool lines = lineSel();
    auto [from, to] = lines ? selLines() : std::pair{cy, cy + 1};
    int ts = std::max(tabStop, 0);
    for (int y = from; y < to; ++y) {
        const std::u32string& l = line(y);
        if (dir >= 1) {
            if (!l.empty() && ts > 0) setLine(y, std::u32string(ts, U' ') + l);
        } else {
            int n = 0;
            while (n < ts && n < static_cast<int>(l.size()) && l[n] == U' ') ++n;
            if (n > 0) setLine(y, l.substr(n));
        }
    }
    // The command counts as a change even when no line had blanks to add or remove.
    ++buf->rev;
    dirty = true;
    if (!lines) {
        cx = std::max(0, cx + dir * tabStop);
        want = cx;
    }
}

// Movement.

void Editor::move(int x, int y, bool extend) {
    if (!extend) {
        sel = false;
    } else if (!sel) {
        sel = true;
        ax = cx;
        ay = cy;
    }
    cx = std::max(0, x);
    cy = std::clamp(y, 0, lastLine());
    show();
}

int Editor::snap(int row, int col) const {
    const auto& l = line(row);
    if (col < lineWidth(l, tabStop)) return colIndex(l, col, tabStop).second;
    return col;
}

int Editor::right() const {
    const auto& l = line(cy);
    auto [i, start] = colIndex(l, cx, tabStop);
    if (i < static_cast<int>(l.size())) return start + width(l[i], start, tabStop);
    return cx + 1;
}

std::pair<int, int> Editor::wordLeft() const {
    int row = cy;
    int i = colIndex(line(row), cx, tabStop).first;
    for (;;) {
        const auto& l = line(row);
        while (i > 0 && !isWord(l[i - 1])) --i;
        if (i > 0) break;
        if (row == 0) return {0, 0};
        --row;
        i = static_cast<int>(line(row).size());
    }
    const auto& l = line(row);
    while (i > 0 && isWord(l[i - 1])) --i;
    return {indexCol(l, i, tabStop), row};
}

std::pair<int, int> Editor::wordRight() const {
    int row = cy;
    const auto& first = line(row);
    int n = static_cast<int>(first.size());
    int i = colIndex(first, cx, tabStop).first;
    while (i < n && isWord(first[i])) ++i;
    for (;;) {
        const auto& l = line(row);
        n = static_cast<int>(l.size());
        while (i < n && !isWord(l[i])) ++i;
        if (i < n) return {indexCol(l, i, tabStop), row};
        if (row == lastLine()) return {lineWidth(l, tabStop), row};
        ++row;
        i = 0;
    }
}

int Editor::firstNonBlank(int row) const {
    const auto& l = line(row);
    size_t i = 0;
    while (i < l.size() && (l[i] == U' ' || l[i] == U'\t')) ++i;
    return indexCol(l, static_cast<int>(i), tabStop);
}

void Editor::vertical(int dy, bool extend) {
    int y = std::clamp(cy + dy, 0, lastLine());
    move(snap(y, want), y, extend);
}

void Editor::scroll(int dy) {
    top = std::clamp(top + dy, 0, lastLine());
    int y = std::max(cy, top);
    if (winH > 0) y = std::min(y, top + winH - 1);
    cy = std::min(y, lastLine());
    cx = snap(cy, want);
    sel = false;
}

void Editor::page(int dir, bool extend) {
    int p = winH < 2 ? 1 : winH;
    top = std::clamp(top + dir * p, 0, lastLine());
    vertical(dir * p, extend);
}

void Editor::scrollSide(int dir) {
    int p = winW < 2 ? 1 : winW;
    left = std::max(0, left + dir * p);
    cx = std::max(0, cx + dir * p);
    want = cx;
    sel = false;
    show();
}

} // namespace bramblet
