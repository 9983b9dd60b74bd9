/*
 * Edits the text and moves the cursor, with positions kept as display columns while lines are
 * changed as arrays of code points. An edit first turns the cursor's column into a character
 * index, then takes the decoded line, changes it and hands it back through setLine. The cursor may
 * stand past the end of its line, and edits that put text there pad the line with blanks first. A
 * selection runs from the anchor to the cursor: by characters inside one line, by whole lines
 * across several. The column that vertical moves aim for is kept in want, apart from the cursor's
 * own column.
 */
#include "Bramblet/text.hpp"

#include <algorithm>

#include "Bramblet/editor.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "libfendral/widths.hpp"

namespace bramblet {

// No character has width 0: control characters and combining marks take a column too, so each one
// can be reached by the cursor. The comparison comes first and spares the lookup for everything up
// to U+10FF.
int runeWidth(char32_t r) {
    return r > 0x10FF && fendral::isWide(r) ? 2 : 1;
}

int width(char32_t r, int col, int tabStop) {
    if (r == U'\t') {
        if (tabStop <= 0) tabStop = 8;
        // The result runs from 1 to tabStop, never 0: with stops of 8 a tab takes 5 columns at
        // column 3 and all 8 at column 8. This needs col to be 0 or more.
        return tabStop - col % tabStop;
    }
    return runeWidth(r);
}

// The walk starts at the line's beginning because a tab's width depends on the column it starts
// at. In a tab followed by "b", with stops of 8, column 7 gives {0, 0} and column 8 gives {1, 8}.
// An empty line gives {0, 0} for any column.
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
    // The index is compared as int, so a negative n ends the loop at once and gives column 0.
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

namespace {

// The bytes of code points [from, to) of s in the UTF-8 form a stored line has.
size_t utf8Bytes(const std::u32string& s, size_t from, size_t to) {
    size_t n = 0;
    for (size_t k = from; k < to; ++k) {
        char32_t c = s[k];
        // The sum has to agree with the stored bytes, because splitAt and cutToEnd cut them there.
        // A value above 0x10FFFF counts as 3, the length of U+FFFD.
        n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || c > 0x10FFFF ? 3 : 4;
    }
    return n;
}

// The bytes of stored line old, whose code points are l, before code point at: counted on the
// shorter side.
size_t bytesBefore(const Line& old, const std::u32string& l, size_t at) {
    return at < l.size() / 2 ? utf8Bytes(l, 0, at)
                             : old.bytes().size() - utf8Bytes(l, at, l.size());
}

} // namespace

// Puts the characters from at onwards on a new line below y, after indent blanks. The cursor is
// left to the caller.
void Editor::splitAt(int y, std::u32string l, int at, int indent) {
    // Both parts share the stored line's bytes when no blanks are added; the longer part keeps
    // the code points' storage and only the shorter one is copied.
    Line old = buf->lines[static_cast<size_t>(y)];
    // The cut is measured before l is changed below, since bytesBefore needs the whole line.
    size_t cut = indent == 0 ? bytesBefore(old, l, static_cast<size_t>(at)) : 0;
    std::u32string head, rest;
    if (static_cast<size_t>(at) < l.size() / 2) {
        head = l.substr(0, static_cast<size_t>(at));
        l.replace(0, static_cast<size_t>(at), static_cast<size_t>(indent), U' ');
        rest = std::move(l);
    } else {
        rest = std::u32string(static_cast<size_t>(indent), U' ');
        rest.append(l, static_cast<size_t>(at));
        l.resize(static_cast<size_t>(at));
        head = std::move(l);
    }
    // With blanks in front, the second part is no longer a run of the stored bytes, so both lines
    // are set from their code points.
    if (indent != 0) {
        setLine(y, std::move(head));
        insertLines(y + 1, {Line()});
        setLine(y + 1, std::move(rest));
        return;
    }
    size_t size = old.bytes().size();
    setLine(y, old.sub(0, cut), std::move(head));
    // The empty line makes room first; setLine then gives it the bytes and the decoded text
    // together.
    insertLines(y + 1, {Line()});
    setLine(y + 1, old.sub(cut, size - cut), std::move(rest));
}

void Editor::removeLine(int y) {
    buf->lines.erase(static_cast<size_t>(y), static_cast<size_t>(y) + 1);
    if (buf->lines.empty()) buf->lines.push_back(makeLine({}));
    ++buf->rev;
}

// Selection and clip.

bool Editor::hasSel() const {
    // sel can be set while the anchor stands on the cursor, and such a selection counts as none.
    return sel && (anchorCol != cursorCol || anchorLine != cursorLine);
}

bool Editor::allSel() const {
    // Moves do not reset selectedAll, so both ends are checked again: once the cursor leaves the
    // end of the text, the selection is an ordinary one. A text of one line is left out and stays
    // a character selection, copied without a newline.
    return selectedAll && sel && anchorCol == 0 && anchorLine == 0 && buf->Lines() >= 2 &&
           cursorLine == lastLine() && cursorCol == widthAt(cursorLine);
}

bool Editor::lineSel() const {
    return hasSel() && (anchorLine != cursorLine || allSel());
}

std::pair<int, int> Editor::selLines() const {
    if (allSel()) return {0, buf->Lines()};
    return {std::min(anchorLine, cursorLine), std::max(anchorLine, cursorLine)};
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
    // Columns past the end give the line's length, so the piece stops at the end and is empty when
    // both columns lie there.
    int i0 = colIndexAt(cursorLine, std::min(anchorCol, cursorCol)).first;
    int i1 = colIndexAt(cursorLine, std::max(anchorCol, cursorCol)).first;
    return {text(cursorLine).substr(i0, i1 - i0), false};
}

std::string Editor::Selection() const {
    return fendral::encodeUtf8(selText().first);
}

void Editor::selectAll() {
    sel = true;
    anchorCol = anchorLine = 0;
    cursorLine = lastLine();
    cursorCol = lineWidth(line(cursorLine), tabStop);
    want = cursorCol;
    selectedAll = true;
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
        cursorLine = std::min(from, lastLine());
        cursorCol = 0;
    } else {
        int lo = std::min(anchorCol, cursorCol);
        int i0 = colIndexAt(cursorLine, lo).first;
        int i1 = colIndexAt(cursorLine, std::max(anchorCol, cursorCol)).first;
        std::u32string l = takeText(cursorLine);
        l.erase(i0, i1 - i0);
        setLine(cursorLine, std::move(l));
        cursorCol = lo;
    }
    sel = false;
    dirty = true;
    want = cursorCol;
    // The view follows at once, so that what replaces the selection is typed in view.
    show();
}

void Editor::Copy() {
    if (!hasSel()) return;
    std::tie(clip, clipLine) = selText();
    clipOut = true;
}

void Editor::Cut() {
    if (!hasSel()) return;
    // The copy has to come first, because deleteSel drops the selection it reads.
    Copy();
    deleteSel();
}

void Editor::Clear() {
    deleteSel();
}

void Editor::Paste() {
    auto [text, lines] = pasteText();
    // An empty clip returns before the selection is deleted, so pasting nothing loses nothing.
    if (text.empty()) return;
    if (hasSel()) deleteSel();
    if (lines) {
        // The last newline ends a line and does not start another: "x\ny\n" has to give "x" and
        // "y" without an empty line after them.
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
        insertLines(cursorLine, std::move(add));
        // The lines went in above the cursor's line, so the cursor moves down with it and stays on
        // the same text.
        cursorLine += n;
        cursorCol = 0;
    } else {
        insertText(text);
    }
    sel = false;
    dirty = true;
    want = cursorCol;
}

// Typing and deleting.

void Editor::padLine(int row, int col) {
    int w = widthAt(row);
    // Width is compared, not length, so tabs and wide characters count in full. A line "ab" with
    // col 5 gets three blanks; a col inside the line changes nothing.
    if (w < col) {
        std::u32string l = takeText(row);
        l.append(col - w, U' ');
        setLine(row, std::move(l));
    }
}

// Leaves sel and want as they are; Paste sets both afterwards.
void Editor::insertText(const std::u32string& text) {
    padLine(cursorLine, cursorCol);
    auto [i, col] = colIndexAt(cursorLine, cursorCol);
    std::u32string piece = takeText(cursorLine);
    std::u32string tail = piece.substr(i);
    piece.resize(i);
    std::vector<std::u32string> finished;
    for (char32_t c : text) {
        if (c == U'\n') {
            finished.push_back(std::move(piece));
            // piece has just been moved from, so it is cleared before it collects the next line.
            piece.clear();
            col = 0;
        } else {
            piece.push_back(c);
            col += width(c, col, tabStop);
        }
    }
    // The column is taken before the tail is joined on, which leaves the cursor between the new
    // text and the old.
    cursorCol = col;
    piece += tail;
    if (finished.empty()) {
        setLine(cursorLine, std::move(piece));
    } else {
        // With "b\nc\nX" put into "ad" at column 1, finished holds "ab" and "c" and piece is "Xd".
        // The first replaces the cursor's line, the others go in below it, and the cursor moves
        // down by 2.
        setLine(cursorLine, std::move(finished[0]));
        std::vector<Line> add;
        for (size_t k = 1; k < finished.size(); ++k)
            add.push_back(makeLine(std::move(finished[k])));
        add.push_back(makeLine(std::move(piece)));
        insertLines(cursorLine + 1, std::move(add));
        cursorLine += static_cast<int>(finished.size());
    }
    dirty = true;
}

void Editor::typeRune(char32_t r) {
    if (hasSel()) deleteSel();
    sel = false;
    padLine(cursorLine, cursorCol);
    // start is where the character under the cursor begins, so typing at the second column of a
    // wide character inserts before it.
    auto [i, start] = colIndexAt(cursorLine, cursorCol);
    std::u32string l = takeText(cursorLine);
    // At the end of the line there is nothing to replace, so overtype mode inserts there as well.
    if (overtype && i < static_cast<int>(l.size())) {
        l[i] = r;
    } else {
        l.insert(l.begin() + i, r);
    }
    // The characters before it keep their columns.
    cursorCol = want = start + width(r, start, tabStop);
    setLine(cursorLine, std::move(l));
    dirty = true;
}

void Editor::enter() {
    if (hasSel()) deleteSel();
    sel = false;
    // Past the end this is the line's length, so Enter there splits off an empty rest and does not
    // pad. Counting stops at i below, so blanks after the cursor do not add to the indent: "
    // foo" split at column 2 gives "  " and "    foo".
    int i = colIndexAt(cursorLine, cursorCol).first;
    std::u32string l = takeText(cursorLine);
    int n = 0;
    while (n < i && l[n] == U' ') ++n;
    splitAt(cursorLine, std::move(l), i, n);
    ++cursorLine;
    cursorCol = want = n;
    dirty = true;
}

void Editor::splitHere() {
    int i = colIndexAt(cursorLine, cursorCol).first;
    splitAt(cursorLine, takeText(cursorLine), i, 0);
    dirty = true;
}

void Editor::backspace() {
    if (hasSel()) {
        deleteSel();
        return;
    }
    sel = false;
    // Past the end there is no character to delete, so the cursor just steps back and the text
    // stays unchanged.
    if (cursorCol > 0 && widthAt(cursorLine) < cursorCol) {
        --cursorCol;
        want = cursorCol;
        return;
    }
    if (cursorCol > 0) {
        // The column before the cursor lies in the character to delete, whatever its width. After
        // a tab that fills columns 0 to 7, column 7 finds the tab, and the cursor goes to its
        // start at 0.
        auto [k, start] = colIndexAt(cursorLine, cursorCol - 1);
        std::u32string nl = takeText(cursorLine);
        nl.erase(k, 1);
        setLine(cursorLine, std::move(nl));
        cursorCol = start;
    } else if (cursorLine == 0) {
        want = cursorCol;
        return;
    } else {
        // The upper line's width is where the two lines meet, so it is read before that line
        // grows.
        cursorCol = widthAt(cursorLine - 1);
        std::u32string above = takeText(cursorLine - 1);
        above += text(cursorLine);
        setLine(cursorLine - 1, std::move(above));
        removeLine(cursorLine);
        --cursorLine;
    }
    want = cursorCol;
    dirty = true;
}

void Editor::del() {
    if (hasSel()) {
        deleteSel();
        return;
    }
    sel = false;
    int i = colIndexAt(cursorLine, cursorCol).first;
    if (i < static_cast<int>(text(cursorLine).size())) {
        std::u32string nl = takeText(cursorLine);
        nl.erase(i, 1);
        setLine(cursorLine, std::move(nl));
    } else if (cursorLine == lastLine()) {
        return;
    } else {
        // The padding makes the next line join at the cursor: "ab" at column 4 with "cd" below
        // gives "ab  cd".
        padLine(cursorLine, cursorCol);
        std::u32string joined = takeText(cursorLine);
        joined += text(cursorLine + 1);
        setLine(cursorLine, std::move(joined));
        removeLine(cursorLine + 1);
    }
    dirty = true;
}

void Editor::cutLine() {
    sel = false;
    clip = line(cursorLine) + U"\n";
    clipLine = true;
    clipOut = true;
    if (buf->Lines() == 1) {
        setLine(0, {});
    } else {
        removeLine(cursorLine);
        // After the last line is cut, the cursor moves to the line above it.
        cursorLine = std::min(cursorLine, lastLine());
    }
    cursorCol = want = 0;
    dirty = true;
}

void Editor::cutToEnd() {
    sel = false;
    int i = colIndexAt(cursorLine, cursorCol).first;
    std::u32string l = takeText(cursorLine);
    clip = l.substr(i);
    clipLine = false;
    clipOut = true;
    // What stays is the start of the stored line's bytes.
    Line old = buf->lines[static_cast<size_t>(cursorLine)];
    // Measured before l is shortened, while it still matches the stored line.
    size_t cut = bytesBefore(old, l, static_cast<size_t>(i));
    l.resize(i);
    setLine(cursorLine, old.sub(0, cut), std::move(l));
    dirty = true;
}

void Editor::deleteWordRest() {
    sel = false;
    int i0 = colIndexAt(cursorLine, cursorCol).first;
    std::u32string nl = takeText(cursorLine);
    int n = static_cast<int>(nl.size());
    int j = i0;
    while (j < n && isWord(nl[j])) ++j;
    // When the cursor is not on a word, one character goes instead, so at the comma of "a,  bar"
    // the comma and both blanks are removed. Deleting stops at the line's end and does not join
    // the next one.
    if (j == i0 && j < n) ++j;
    while (j < n && nl[j] == U' ') ++j;
    nl.erase(i0, j - i0);
    setLine(cursorLine, std::move(nl));
    dirty = true;
}

void Editor::tab() {
    if (hasSel()) {
        indent(+1);
        return;
    }
    int ts = tabStop <= 0 ? 8 : tabStop;
    // The distance is fixed before the loop, since each typeRune moves the cursor. From column 2
    // with stops of 8 it is 6.
    int n = ts - cursorCol % ts;
    if (overtype) {
        cursorCol += n;
        want = cursorCol;
        return;
    }
    for (int k = 0; k < n; ++k) typeRune(U' ');
}

void Editor::indent(int dir) {
    bool lines = lineSel();
    auto [from, to] = lines ? selLines() : std::pair{cursorLine, cursorLine + 1};
    int ts = std::max(tabStop, 0);
    for (int y = from; y < to; ++y) {
        const std::u32string& l = line(y);
        if (dir >= 1) {
            // Empty lines stay empty, so indenting a block leaves no blanks on them.
            if (!l.empty() && ts > 0) setLine(y, std::u32string(ts, U' ') + l);
        } else {
            // At most one stop of blanks goes, and a tab ends the count, so a line starting with a
            // tab keeps it.
            int n = 0;
            while (n < ts && n < static_cast<int>(l.size()) && l[n] == U' ') ++n;
            if (n > 0) setLine(y, l.substr(n));
        }
    }
    // The command counts as a change even when no line had blanks to add or remove.
    ++buf->rev;
    dirty = true;
    if (!lines) {
        cursorCol = std::max(0, cursorCol + dir * tabStop);
        want = cursorCol;
    }
}

// Movement.

void Editor::move(int x, int y, bool extend) {
    if (!extend) {
        sel = false;
    } else if (!sel) {
        sel = true;
        // The anchor is stored before the cursor moves, and just when a selection starts; later
        // extending moves keep it.
        anchorCol = cursorCol;
        anchorLine = cursorLine;
    }
    cursorCol = std::max(0, x);
    cursorLine = std::clamp(y, 0, lastLine());
    show();
}

// Inside the line the column goes back to the start of its character. Past the end any column is
// allowed and comes back unchanged.
int Editor::snap(int row, int col) const {
    if (col < widthAt(row)) return colIndexAt(row, col).second;
    return col;
}

int Editor::right() const {
    auto [i, start] = colIndexAt(cursorLine, cursorCol);
    const auto& l = text(cursorLine);
    // Adding to start and not to cursorCol leads to the character's end even from the middle of a
    // tab.
    if (i < static_cast<int>(l.size())) return start + width(l[i], start, tabStop);
    return cursorCol + 1;
}

std::pair<int, int> Editor::wordLeft() const {
    int row = cursorLine;
    int i = colIndexAt(row, cursorCol).first;
    for (;;) {
        const auto& l = text(row);
        while (i > 0 && !isWord(l[i - 1])) --i;
        if (i > 0) break;
        if (row == 0) return {0, 0};
        --row;
        // Nothing but separators stood before the cursor on this line, so the search goes on from
        // the end of the line above. Empty lines are passed this way, and the first line gives {0,
        // 0}.
        i = static_cast<int>(text(row).size());
    }
    const auto& l = text(row);
    while (i > 0 && isWord(l[i - 1])) --i;
    return {indexColAt(row, i), row};
}

std::pair<int, int> Editor::wordRight() const {
    int row = cursorLine;
    int i = colIndexAt(row, cursorCol).first;
    const auto& first = text(row);
    // The rest of the current word is skipped on this line alone; a word at the start of a later
    // line is already a stop.
    int n = static_cast<int>(first.size());
    while (i < n && isWord(first[i])) ++i;
    for (;;) {
        const auto& l = text(row);
        n = static_cast<int>(l.size());
        while (i < n && !isWord(l[i])) ++i;
        if (i < n) return {indexColAt(row, i), row};
        if (row == lastLine()) return {widthAt(row), row};
        ++row;
        i = 0;
    }
}

int Editor::firstNonBlank(int row) const {
    const auto& l = line(row);
    size_t i = 0;
    while (i < l.size() && (l[i] == U' ' || l[i] == U'\t')) ++i;
    // A line of blanks and tabs alone gives its full width.
    return indexCol(l, static_cast<int>(i), tabStop);
}

void Editor::vertical(int dy, bool extend) {
    int y = std::clamp(cursorLine + dy, 0, lastLine());
    // The target comes from want, so passing a short character grid loses nothing: want 3 lands on
    // column 2 inside a wide character and is 3 again for the next line.
    move(snap(y, want), y, extend);
}

void Editor::scroll(int dy) {
    top = std::clamp(top + dy, 0, lastLine());
    int y = std::max(cursorLine, top);
    if (winH > 0) y = std::min(y, top + winH - 1);
    cursorLine = std::min(y, lastLine());
    cursorCol = snap(cursorLine, want);
    sel = false;
}

void Editor::page(int dir, bool extend) {
    int p = winH < 2 ? 1 : winH;
    // Window and cursor move by the same number of lines, so the cursor keeps its row on the
    // screen unless one of them meets an end of the text.
    top = std::clamp(top + dir * p, 0, lastLine());
    vertical(dir * p, extend);
}

void Editor::scrollSide(int dir) {
    int p = winW < 2 ? 1 : winW;
    left = std::max(0, left + dir * p);
    cursorCol = std::max(0, cursorCol + dir * p);
    want = cursorCol;
    sel = false;
    show();
}

} // namespace bramblet
