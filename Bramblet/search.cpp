// The menu editor's Find, Replace and Go to line, and the dialogs that ask for them.
#include "Bramblet/search.hpp"

#include <algorithm>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "Bramblet/text.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace {

// Searches the edited text forwards and backwards, replaces matches, and runs the dialogs for
// Find, Replace and Go to line. The search text, replacement and options sit in the editor's find
// state as UTF-8, which a dialog fills and the searches decode. Both searches only report a place,
// counted in characters; selectMatch turns that into columns, a selection and a scroll position.
// The searches start from the current cursor and selection, so what a caller leaves selected
// decides where the next search begins.
int len(const std::u32string& s) {
    return static_cast<int>(s.size());
}

const std::vector<std::string> okHelp = {"OK", "&Help"};

// A whole number with optional sign and white space around it.
std::optional<long long> parseNumber(std::u32string_view s) {
    while (!s.empty() && fendral::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && fendral::isSpace(s.back())) s.remove_suffix(1);
    auto n = fendral::parseInt(fendral::encodeUtf8(s));
    if (!n) return std::nullopt;
    return *n;
}

} // namespace

// wordAt and both searches branch on this, since only a selection inside one line has two columns
// that bound a piece of that line.
bool Editor::oneLineSel() const {
    return hasSel() && !lineSel();
}

// Takes a selection within one line as it is, otherwise the word under the cursor or, failing
// that, the nearest one to its left on the line. The result is empty when there is neither.
std::string Editor::wordAt() const {
    if (oneLineSel()) {
        // The anchor may lie on either side of the cursor, so the columns are put in order before
        // they become indexes.
        int i0 = colIndexAt(cursorLine, std::min(anchorCol, cursorCol)).first;
        int i1 = colIndexAt(cursorLine, std::max(anchorCol, cursorCol)).first;
        return fendral::encodeUtf8(std::u32string_view(text(cursorLine)).substr(i0, i1 - i0));
    }
    int i = colIndexAt(cursorLine, cursorCol).first;
    const auto& l = text(cursorLine);
    // Off a word, i walks left until the character before it belongs to one, then steps onto it.
    // In "hello world" at index 5, l[4] is already a word character, so i becomes 4 and the word
    // spans 0 to 5.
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

// An empty pat would match at every index within the line, so callers turn it away first. Lower
// case is compared only where the characters differ.
bool findState::matchAt(const std::u32string& l, int index, const std::u32string& pat) const {
    if (index < 0 || index + len(pat) > len(l)) return false;
    for (int k = 0; k < len(pat); ++k) {
        char32_t a = l[index + k], b = pat[k];
        if (a == b) continue;
        if (matchCase || fendral::toLower(a) != fendral::toLower(b)) return false;
    }
    // Only the neighbours of the match are tested, and a line's edge counts as a boundary: "abc"
    // matches in "abc-d" but not in "abcd" or "x_abc".
    if (wholeWord) {
        if (index > 0 && isWord(l[index - 1])) return false;
        int end = index + len(pat);
        if (end < len(l) && isWord(l[end])) return false;
    }
    return true;
}

// Goes from the cursor to the end of the text, wraps to the top and ends on the start line again,
// this time only before the starting index. skip passes over a match right at the cursor; with a
// selection in one line it makes no difference.
std::optional<textPos> Editor::search(bool skip) const {
    auto pat = fendral::decodeUtf8(find.what);
    if (pat.empty()) return std::nullopt;
    int n = buf->Lines();
    int sl = cursorLine;
    int si = colIndexAt(cursorLine, cursorCol).first;
    int leftEnd = oneLineSel() ? colIndexAt(cursorLine, std::min(anchorCol, cursorCol)).first : 0;
    const auto& cur = text(cursorLine);
    if (oneLineSel()) {
        // A selected match is left by one character, not by its length, so overlapping matches are
        // found. In "xx abc yy" with abc selected at 3, the search starts at 4, wraps and finds 3
        // again, as 3 is below 4.
        if (find.matchAt(cur, leftEnd, pat)) si = leftEnd + 1;
    } else if (skip && find.matchAt(cur, si, pat)) {
        si += 1;
    }
    // Runs n + 1 times because the start line is visited twice: from si onwards first, and up to
    // si last.
    for (int i = 0; i <= n; ++i) {
        int y = (sl + i) % n;
        // The cursor's line from its decoded copy; the others, read once each, are not kept.
        std::u32string other;
        if (i > 0) other = line(y);
        const auto& l = i > 0 ? other : cur;
        for (int p = i == 0 ? si : 0; p + len(pat) <= len(l); ++p) {
            if (!find.matchAt(l, p, pat)) continue;
            if (i < n || p < si) return textPos{y, p};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The mirror of search: a match must start before the cursor, or before the left end of a
// selection, but may reach past it. An empty search text finds nothing.
std::optional<textPos> Editor::searchPrev() const {
    auto pat = fendral::decodeUtf8(find.what);
    if (pat.empty()) return std::nullopt;
    int n = buf->Lines();
    int sl = cursorLine;
    int si =
        colIndexAt(cursorLine, oneLineSel() ? std::min(anchorCol, cursorCol) : cursorCol).first;
    const auto& cur = text(cursorLine);
    for (int i = 0; i <= n; ++i) {
        int y = ((sl - i) % n + n) % n;
        std::u32string other;
        if (i > 0) other = line(y);
        const auto& l = i > 0 ? other : cur;
        // Negative when the pattern is longer than the line, and then the loop below does not run.
        int p = len(l) - len(pat);
        if (i == 0) p = std::min(p, si - 1);
        // On the last round the start line is searched from its end down to si itself, so a lone
        // selected match is found again.
        int lowest = i == n ? si : 0;
        for (; p >= lowest; --p)
            if (find.matchAt(l, p, pat)) return textPos{y, p};
    }
    return std::nullopt;
}

// Selects the match and scrolls no further than needed to show it. index counts characters, while
// the anchor and cursor are columns, which differ after a tab.
void Editor::selectMatch(int y, int index) {
    int n = len(fendral::decodeUtf8(find.what));
    sel = true;
    selectedAll = false;
    anchorLine = cursorLine = y;
    anchorCol = indexColAt(y, index);
    cursorCol = indexColAt(y, index + n);
    want = cursorCol;
    if (y < top) top = y;
    if (winH > 0 && y >= top + winH) top = y - winH + 1;
    if (cursorCol < left) left = cursorCol;
    if (winW > 0 && cursorCol >= left + winW) left = cursorCol - winW + 1;
    // Comes after the cursor's check so that the start of the match wins when both ends do not
    // fit. For columns 5 to 95 in a window 78 wide, left is first 18, then 5.
    if (anchorCol < left) left = anchorCol;
}

// Rebuilds each line that has a match and returns the number of matches replaced, not of lines.
// Each line is read once, before its own change is stored, so changes can wait in block.
int Editor::changeAll() {
    auto pat = fendral::decodeUtf8(find.what);
    auto to = fendral::decodeUtf8(find.to);
    if (pat.empty()) return 0;
    int count = 0;
    // The new lines of a run of changes share one block of text, as the lines of a loaded file
    // do: a line of its own would cost an allocation and a control block beside its bytes.
    std::string block;
    // Line number, then offset and length of its new text within block.
    std::vector<std::pair<int, std::pair<size_t, size_t>>> placed;
    auto store = [&] {
        if (placed.empty()) return;
        // Copied to its exact size; the block's room is used again for the next run.
        auto text = std::make_shared<const std::string>(block.data(), block.size());
        for (auto [y, at] : placed)
            buf->lines.set(static_cast<size_t>(y), Line(text, at.first, at.second));
        ++buf->rev;
        block.clear();
        placed.clear();
    };
    for (int y = 0; y < buf->Lines(); ++y) {
        const auto& l = line(y);
        std::u32string out;
        bool changed = false;
        // Reads from the old line and writes to out, so replacement text is not searched again:
        // "aa" to "a" turns "aaaa" into "aa" with a count of 2.
        for (int i = 0; i < len(l);) {
            if (find.matchAt(l, i, pat)) {
                out += to;
                i += len(pat);
                ++count;
                changed = true;
            } else {
                out.push_back(l[i++]);
            }
        }
        if (!changed) continue;
        size_t at = block.size();
        for (char32_t c : out) fendral::appendUtf8(block, c);
        placed.push_back({y, {at, block.size() - at}});
        // Bounds the text held back to about 1 MiB plus the line that crosses the limit.
        if (block.size() >= (size_t(1) << 20)) store();
    }
    // Stores the last, partly filled run. With no changes it returns at once and rev stays as it
    // was.
    store();
    if (count > 0) {
        dirty = true;
        sel = false;
        // The cursor's line may have changed under it, so its column is fitted to the new text.
        cursorCol = snap(cursorLine, cursorCol);
    }
    return count;
}

bool Editor::findNext() {
    if (auto m = search(true)) {
        selectMatch(m->y, m->index);
        return true;
    }
    msgBox("", {"Match not found"}, okHelp);
    return false;
}

// Find Next and Find Previous search for the word at the cursor until a search text is set.
bool Editor::takeWordIfUnused() {
    // Set here or by findState::take; from then on the word at the cursor no longer replaces the
    // search text.
    if (find.used) return true;
    auto w = wordAt();
    if (w.empty()) return false;
    find.what = std::move(w);
    find.used = true;
    return true;
}

void Editor::repeatFind() {
    if (!takeWordIfUnused()) return;
    findNext();
}

void Editor::findPrevious() {
    if (!takeWordIfUnused()) return;
    if (auto m = searchPrev()) {
        selectMatch(m->y, m->index);
        return;
    }
    msgBox("", {"Match not found"}, okHelp);
}

// The ids given here are the ones take reads back, so the two must agree.
dialog findState::box(std::string_view title, bool replace, std::string_view word) const {
    dialog d;
    d.title = std::string(title);
    d.w = 64;
    d.h = replace ? 13 : 10;
    d.help = std::string(title);
    d.add(labelItem(1, 1, "Find &What:"));
    d.add(textItem(14, 1, 46, 127, "what", word.empty() ? std::string_view(what) : word, true));
    if (replace) {
        d.add(labelItem(1, 4, "Re&place With:"));
        d.add(textItem(14, 4, 46, 127, "to", to, true));
    }
    int row = replace ? 6 : 3;
    d.add(checkItem(2, row, "Match &Upper/Lowercase", "case", matchCase));
    d.add(checkItem(34, row, "W&hole Word", "whole", wholeWord));
    if (replace)
        d.buttons({"Find and &Verify", "Replace &All", "Cancel", "&Help"});
    else
        d.buttons({"OK", "Cancel", "&Help"});
    d.focus = 1;
    return d;
}

void findState::take(const dialog& d) {
    what = fendral::encodeUtf8(d.byId("what")->text);
    // The Find dialog has no such field, and the last replacement text is then kept.
    if (auto* t = d.byId("to")) to = fendral::encodeUtf8(t->text);
    matchCase = d.byId("case")->checked;
    wholeWord = d.byId("whole")->checked;
    used = true;
}

void Editor::findDialog() {
    auto d = find.box("Find", false, wordAt());
    std::string id;
    while ((id = runDialog(d).first) == "help") helpFor("Find");
    // Returning before take leaves the previous search text and options untouched.
    if (id != "ok" || d.byId("what")->text.empty()) return;
    find.take(d);
    findNext();
}

void Editor::replaceDialog() {
    auto d = find.box("Replace", true, wordAt());
    std::string id;
    while ((id = runDialog(d).first) == "help") helpFor("Replace");
    // The ids are the button labels in lower case without the ampersand.
    if ((id != "find and verify" && id != "replace all") || d.byId("what")->text.empty()) return;
    find.take(d);
    if (id == "replace all") {
        msgBox("", {changeAll() > 0 ? "Change complete" : "Match not found"}, okHelp);
        return;
    }
    verify();
}

// Walks through the matches from the cursor, asking about each. A match right at the cursor is
// included, hence search(false).
void Editor::verify() {
    auto m = search(false);
    if (!m) {
        msgBox("", {"Match not found"}, okHelp);
        return;
    }
    auto what = fendral::decodeUtf8(find.what);
    auto to = fendral::decodeUtf8(find.to);
    textPos first = *m, cur = *m;
    bool wrapped = false;
    for (;;) {
        selectMatch(cur.y, cur.index);
        dialog d;
        d.title = "Replace";
        d.w = 44;
        d.h = 6;
        d.ref = "F1=Help  Enter=Execute  Esc=Cancel  Tab=Next Field";
        d.help = "Replace";
        // Wider when the buttons need more, as for a message box.
        const std::vector<std::string> labels = {"&Replace", "&Skip", "Cancel", "&Help"};
        // The labels take 7 + 4 + 6 + 4 cells and 7 more each, so need is 4 + 21 + 28 = 53, which
        // beats the 44 set above.
        int need = 4;
        for (auto& l : labels) need += labelWidth(l) + 7;
        d.w = std::max(d.w, need);
        d.buttons(labels);
        auto id = runDialog(d).first;
        if (id == "help") {
            helpFor("Replace");
            // Builds the box again for the same match.
            continue;
        }
        if (id == "replace") {
            std::u32string l = takeText(cur.y);
            l.replace(cur.index, what.size(), to);
            cursorLine = cur.y;
            setLine(cur.y, std::move(l));
            cursorCol = want = indexColAt(cur.y, cur.index + len(to));
            dirty = true;
            sel = false;
            // Keeps first on the same text when the line changes before it. Replacing x by xxxx in
            // "x x x" from the last x, first moves from 4 to 7 after the match at 0; the middle x,
            // now at 5, is then still below it.
            if (cur.y == first.y && cur.index < first.index) first.index += len(to) - len(what);
        } else if (id != "skip") {
            // Cancel or Escape ends the walk, but replacements already made stay.
            sel = false;
            return;
        }
        // After Skip the match is still selected, so the search starts one character into it.
        // After Replace the cursor stands behind the new text, which is therefore passed over.
        auto next = search(false);
        if (!next) break;
        if (next->y < cur.y || (next->y == cur.y && next->index <= cur.index)) wrapped = true;
        if (wrapped && (next->y > first.y || (next->y == first.y && next->index >= first.index)))
            break;
        cur = *next;
    }
    sel = false;
    msgBox("", {"Change complete"}, okHelp);
}

// Shows lines counted from 1. A bad number brings a message and then the same dialog again, with
// the text as typed.
void Editor::gotoDialog() {
    dialog d;
    d.title = "Go To Line";
    d.w = 40;
    d.h = 9;
    d.help = "Go To Line";
    d.add(labelItem(1, 1, "&Line number:"));
    d.add(textItem(16, 1, 10, 9, "line", std::to_string(cursorLine + 1), true));
    d.buttons({"OK", "Cancel", "&Help"});
    for (;;) {
        auto id = runDialog(d).first;
        if (id == "help") {
            helpFor("Go To Line");
            continue;
        }
        if (id != "ok") return;
        auto n = parseNumber(d.byId("line")->text);
        // Checked as a long long, before the cast to int below could cut a large number down to a
        // valid one.
        if (!n || *n < 1 || *n > buf->Lines()) {
            msgBox("", {"Line number must be from 1 to " + std::to_string(buf->Lines())}, okHelp);
            continue;
        }
        move(0, static_cast<int>(*n) - 1, false);
        want = 0;
        return;
    }
}

} // namespace bramblet
