// Insert mode: the key loop until Esc, the editing keys, line opening with automatic indent,
// and repeat counts (plain typed text in one insertion, other keys replayed).
#include <algorithm>

#include "Quillo/editor.hpp"
#include "Quillo/keys.hpp"

namespace quillo {

namespace {

using namespace keys;

// Bounds the count times the recorded keys, before any repeated text is built. The lower
// maxReplayKeys applies just to the slower route, where each key is carried out again as an edit
// of its own.
constexpr std::int64_t maxRepeatKeys = 0xA00000;
constexpr std::int64_t maxReplayKeys = 100'000;

bool isBlank(char32_t r) {
    return r == ' ' || r == '\t';
}

} // namespace

// Works on a copy of the line and hands it back through setLine. A column below 0 or past the end
// is clamped first, so the character lands at the nearest valid place and the cursor ends just
// after it.
void Editor::insertRune(char32_t r) {
    std::u32string s = buf.lines[cur.line].str();
    std::size_t c = std::min<std::size_t>(std::size_t(std::max(cur.col, 0)), s.size());
    s.insert(c, 1, r);
    setLine(cur.line, Line(std::move(s)));
    cur.col = int(c) + 1;
}

// The indent is taken before replaceLines, since a line opened above pushes the current one down.
// The range at..at is empty, so a line is added and none is replaced.
void Editor::openLine(bool above) {
    std::u32string indent = opt.autoIndent ? leadingBlanks(buf.lines[cur.line]) : U"";
    int at = above ? cur.line : cur.line + 1;
    replaceLines(at, at, {Line(indent)});
    cur = {at, int(indent.size())};
}

void Editor::insertKey(Code k) {
    const std::u32string& l = buf.lines[cur.line].str();
    std::size_t c = std::min<std::size_t>(std::size_t(std::max(cur.col, 0)), l.size());
    int last = int(buf.lines.size()) - 1;
    switch (k) {
    case Enter:
    case ctrl('j'): {
        // The indent comes from the whole line, wherever the cursor stands. With autoIndent,
        // splitting "  abcd" after "ab" leaves "  ab" and "  cd", with the cursor in column 2.
        std::u32string indent = opt.autoIndent ? leadingBlanks(buf.lines[cur.line]) : U"";
        std::u32string head = l.substr(0, c), tail = indent + l.substr(c);
        replaceLines(cur.line, cur.line + 1, {Line(std::move(head)), Line(std::move(tail))});
        cur = {cur.line + 1, int(indent.size())};
        return;
    }
    case Tab:
        if (opt.expandTab) {
            // At least 1, because the next line takes a remainder by it. With a tab stop of 8 and
            // the cursor at screen column 10, n is 8 - 2 = 6; exactly on a stop it is a full 8.
            int ts = std::max(opt.tabStop, 1);
            int n = ts - screenCol({cur.line, int(c)}) % ts;
            std::u32string s = l;
            s.insert(c, std::size_t(n), U' ');
            setLine(cur.line, Line(std::move(s)));
            cur.col = int(c) + n;
        } else {
            insertRune('\t');
        }
        return;
    case Backspace:
    case ctrl('h'):
        if (c > 0) {
            std::u32string s = l;
            s.erase(c - 1, 1);
            setLine(cur.line, Line(std::move(s)));
            cur.col = int(c) - 1;
        } else if (cur.line > 0) {
            std::u32string prev = buf.lines[cur.line - 1].str();
            // Measured before the current line is appended, so the cursor lands on the seam of the
            // two lines.
            int at = int(prev.size());
            prev += l;
            replaceLines(cur.line - 1, cur.line + 1, {Line(std::move(prev))});
            cur = {cur.line - 1, at};
        }
        return;
    case Delete:
        // At the end of the line this does nothing: unlike Backspace in column 0, it joins no
        // lines.
        if (c < l.size()) {
            std::u32string s = l;
            s.erase(c, 1);
            setLine(cur.line, Line(std::move(s)));
        }
        return;
    case Left:
        cur.col = std::max(int(c) - 1, 0);
        return;
    case Right:
        cur.col = std::min(int(c) + 1, int(l.size()));
        return;
    case Up:
    case Down: {
        int to = k == Up ? cur.line - 1 : cur.line + 1;
        if (to < 0 || to > last) return;
        cur = {to, std::min(int(c), int(buf.lines[to].size()))};
        return;
    }
    case Home:
        cur.col = 0;
        return;
    case End:
        cur.col = int(l.size());
        return;
    case ctrl('u'):
        if (c > 0) {
            setLine(cur.line, Line(l.substr(c)));
            cur.col = 0;
        }
        return;
    case ctrl('w'): {
        // Blanks before the cursor go first, then one run of characters that are all word
        // characters or all not. If '.' is no word character, "foo.bar  " with the cursor at 9
        // steps back to 7, then to 4, leaving "foo.".
        std::size_t i = c;
        while (i > 0 && isBlank(l[i - 1])) --i;
        if (i > 0) {
            bool word = isWordChar(l[i - 1]);
            while (i > 0 && !isBlank(l[i - 1]) && isWordChar(l[i - 1]) == word) --i;
        }
        if (i < c) {
            setLine(cur.line, Line(l.substr(0, i) + l.substr(c)));
            cur.col = int(i);
        }
        return;
    }
    }
    // Reached just by keys without a case above; one that stands for no character is ignored.
    if (auto r = fendral::screen::RuneOf(k)) insertRune(*r);
}

// Gives up with nullopt as soon as one key's effect depends on where it is typed, such as Enter
// with autoIndent, Tab with expandTab, or an editing key. The caller then replays the keys
// instead.
std::optional<std::string> Editor::typedText(std::span<const Code> ks) const {
    std::u32string t;
    for (std::size_t i = 0; i < ks.size(); ++i) {
        Code k = ks[i];
        if (k == ctrl('v')) {
            auto r = i + 1 < ks.size() ? fendral::screen::RuneOf(ks[i + 1]) : std::nullopt;
            // A quoted line feed is a character of the line, which text with line breaks
            // cannot carry.
            if (!r || *r == '\n') return std::nullopt;
            t += *r;
            ++i;
        } else if (k == Enter || k == ctrl('j')) {
            if (opt.autoIndent) return std::nullopt;
            t += U'\n';
        } else if (k == Tab) {
            if (opt.expandTab) return std::nullopt;
            t += U'\t';
        } else if (isChar(k) && k != '\n') {
            t += char32_t(k);
        } else {
            return std::nullopt;
        }
    }
    return stringOf(t);
}

// The end marker is recorded too, since recordedPaste looks for it when the keys are replayed.
std::string Editor::pastedText(std::vector<Code>* into) {
    fendral::screen::PastedText text;
    for (;;) {
        Code c = key();
        if (into) into->push_back(c);
        if (c == PasteEnd) break;
        text.add(c);
    }
    return stringOf(text.take());
}

namespace {

// The text of the paste recorded in ks from its start marker at j on; j moves to its end.
std::string recordedPaste(std::span<const Code> ks, std::size_t& j) {
    // The increment comes before the test, which skips the start marker. Leaving j on the end
    // marker lets the caller's own ++j move to the key after the paste.
    fendral::screen::PastedText text;
    while (++j < ks.size() && ks[j] != PasteEnd) text.add(ks[j]);
    return stringOf(text.take());
}

} // namespace

void Editor::insert(int n, Code k) {
    bool open = k == 'o' || k == 'O';
    if (open) openLine(k == 'O');
    // Clears the flag on every way out, an exception included.
    struct done {
        bool& flag;
        ~done() { flag = false; }
    } guard{inserting};
    inserting = true;
    keys.inserted.clear();
    for (;;) {
        Code c = keyMouse();
        if (c == Esc) break;
        keys.inserted.push_back(c);
        if (c == ctrl('v')) {
            // Read here rather than at the top of the loop, so a quoted Esc does not end the
            // insertion.
            Code q = key();
            keys.inserted.push_back(q);
            if (auto r = fendral::screen::RuneOf(q)) insertRune(*r);
            continue;
        }
        // Pasted text goes in as it came: no indent copied, no key taking its meaning.
        if (c == PasteStart) {
            cur = insertText(cur, pastedText(&keys.inserted));
            continue;
        }
        insertKey(c);
    }
    std::int64_t typed = std::int64_t(keys.inserted.size());
    std::int64_t reps = n;
    // An opened line counts as one more key, so a bare count with 'o' is bounded as well. A count
    // of 2,000,000 with 6 keys makes 12,000,000, above 10,485,760: the copy already typed stays
    // and no more are made.
    if (reps * (typed + (open ? 1 : 0)) > maxRepeatKeys) {
        errorf("E1240: Resulting text too long");
        reps = 1;
    }
    if (reps > 1) {
        if (auto text = typedText(keys.inserted)) {
            std::string one = (open ? "\n" : "") + *text, all;
            all.reserve(one.size() * std::size_t(reps - 1));
            for (std::int64_t i = 1; i < reps; ++i) all += one;
            cur = insertText(cur, all);
            reps = 1;
        }
    }
    if (reps > 1 && typed * reps > maxReplayKeys) {
        errorf("E1240: Resulting text too long");
        reps = 1;
    }
    for (std::int64_t i = 1; i < reps; ++i) {
        // Further copies open below even after 'O', so they follow the one before.
        if (open) openLine(false);
        for (std::size_t j = 0; j < keys.inserted.size(); ++j) {
            if (keys.inserted[j] == ctrl('v') && j + 1 < keys.inserted.size()) {
                if (auto r = fendral::screen::RuneOf(keys.inserted[j + 1])) insertRune(*r);
                ++j;
            } else if (keys.inserted[j] == PasteStart) {
                cur = insertText(cur, recordedPaste(keys.inserted, j));
            } else {
                insertKey(keys.inserted[j]);
            }
        }
    }
    inserting = false;
    // Leaving insert mode puts the cursor on the last inserted character instead of after it; want
    // must be computed after this step.
    if (cur.col > 0) --cur.col;
    wantEnd = false;
    want = screenCol(cur);
}

} // namespace quillo
