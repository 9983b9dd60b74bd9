/*
 * Turns a key event into a change of the editor or of its cursor. editKey first hands the key to
 * prefixKey if a prefix is waiting; otherwise it splits characters from named keys and sends Ctrl
 * letters to modernCtrl or ctrlKey by scheme. The prefix field carries a half-typed sequence from
 * one call to the next. Sideways moves and jumps end in moveTo, so that the aim in want follows
 * the cursor. The bool results tell whether the key had a binding.
 */
#include "Bramblet/keys.hpp"

#include <algorithm>

#include "Bramblet/text.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

char32_t lower(char32_t c) {
    // Only A to Z are folded, by adding 32: Q (81) becomes q (113). Other characters pass
    // unchanged.
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

// The horizontal moves set the aim of vertical moves to where they end.
void moveTo(Editor& e, int x, int y, bool extend) {
    e.move(x, y, extend);
    // Read after the move, so the aim is the column reached, not the x asked for.
    e.want = e.cursorCol;
}

void left(Editor& e, bool extend) {
    // Column 0 stays put instead of going to the line above. Elsewhere snap keeps the cursor out
    // of the middle of a tab: from column 8 after a leading tab, column 7 snaps to 0.
    moveTo(e, e.cursorCol > 0 ? e.snap(e.cursorLine, e.cursorCol - 1) : 0, e.cursorLine, extend);
}
void right(Editor& e, bool extend) {
    moveTo(e, e.right(), e.cursorLine, extend);
}
void wordLeft(Editor& e, bool extend) {
    auto [x, y] = e.wordLeft();
    moveTo(e, x, y, extend);
}
void wordRight(Editor& e, bool extend) {
    auto [x, y] = e.wordRight();
    moveTo(e, x, y, extend);
}
// Column 0 of the next line, or of the last line when on it.
void nextLineStart(Editor& e) {
    moveTo(e, 0, std::min(e.cursorLine + 1, e.lastLine()), false);
}
void lineEnd(Editor& e, bool extend) {
    moveTo(e, e.widthAt(e.cursorLine), e.cursorLine, extend);
}

} // namespace

// Expects a lower case letter, which modernCtrl sees to. Shift changes the result for s and z
// alone and is ignored for the rest.
command modernCommand(char32_t letter, bool shift) {
    switch (letter) {
    case U'a':
        return &Editor::selectAll;
    case U'c':
        return &Editor::Copy;
    case U'f':
        return &Editor::findDialog;
    case U'g':
        return &Editor::gotoDialog;
    case U'h':
    case U'r':
        return &Editor::replaceDialog;
    case U'n':
        return &Editor::cmdNew;
    case U'o':
        return &Editor::cmdOpen;
    case U'p':
        return &Editor::cmdPrint;
    case U'q':
        return &Editor::cmdExit;
    case U's':
        return shift ? &Editor::cmdSaveAs : &Editor::cmdSave;
    case U'v':
        return &Editor::Paste;
    case U'x':
        return &Editor::Cut;
    case U'y':
        return &Editor::Redo;
    case U'z':
        return shift ? &Editor::Redo : &Editor::Undo;
    default:
        return nullptr;
    }
}

// The two prefixes belong to opposite schemes, so k gives null in wordstar and q gives null in
// modern. Digits and the Ctrl+Q cursor moves are not here, because prefixKey handles them itself.
command prefixCommand(char32_t prefix, char32_t letter, KeyMode keys) {
    bool modern = keys != KeyMode::wordstar;
    if (prefix == U'k' && modern) {
        switch (letter) {
        case U'd':
            return &Editor::cmdSave;
        case U'q':
            return &Editor::cmdExit;
        case U's':
            return &Editor::cmdSaveAs;
        case U'y':
            return &Editor::cutLine;
        default:
            return nullptr;
        }
    }
    if (prefix == U'q' && !modern) {
        switch (letter) {
        case U'a':
            return &Editor::replaceDialog;
        case U'f':
            return &Editor::findDialog;
        case U'y':
            return &Editor::cutToEnd;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

bool Editor::editKey(const Event& ev) {
    if (prefix != 0) {
        char32_t p = prefix;
        // Cleared before the second key is looked at, so an unbound key also ends the sequence.
        // prefixKey gets the copy and may not rely on the field.
        prefix = 0;
        return prefixKey(p, ev);
    }
    bool shift = ev.mod & fs::ModShift;
    bool ctrl = ev.mod & fs::ModCtrl;
    bool alt = ev.mod & fs::ModAlt;
    bool wordstar = settings.keys == KeyMode::wordstar;

    if (ev.key == fs::KeyRune) {
        // Ctrl is tested before Alt, so a character with both counts as a Ctrl key.
        if (ctrl) return wordstar ? ctrlKey(ev.Rune, shift) : modernCtrl(ev.Rune, shift);
        if (!alt) {
            typeRune(ev.Rune);
            return true;
        }
        if (wordstar) return false;
        if (lower(ev.Rune) == U'x') {
            cmdExit();
            return true;
        }
        // The digit is the index of the mark: 2 minus 0 in character codes gives 2. The key counts
        // as handled even if that mark is not set.
        if (ev.Rune >= U'0' && ev.Rune <= U'3') {
            gotoMark(static_cast<int>(ev.Rune - U'0'));
            return true;
        }
        return false;
    }

    // These cases do not look at the scheme, so the named keys act alike in both.
    switch (ev.key) {
    case fs::KeyEnter:
        if (ctrl)
            nextLineStart(*this);
        else
            enter();
        return true;
    case fs::KeyTab:
        if (shift)
            indent(-1);
        else
            tab();
        return true;
    case fs::KeyBackspace:
        // The pair must be tested before Alt alone, or Redo could not be reached.
        if (alt && shift)
            Redo();
        else if (alt)
            Undo();
        else
            backspace();
        return true;
    case fs::KeyUp:
    case fs::KeyDown: {
        int dy = ev.key == fs::KeyUp ? -1 : 1;
        // With Shift the key has to extend the selection, which scroll cannot do, so Ctrl+Shift
        // falls through to vertical.
        if (ctrl && !shift)
            scroll(dy);
        else
            vertical(dy, shift);
        return true;
    }
    case fs::KeyLeft:
        if (ctrl)
            bramblet::wordLeft(*this, shift);
        else
            bramblet::left(*this, shift);
        return true;
    case fs::KeyRight:
        if (ctrl)
            bramblet::wordRight(*this, shift);
        else
            bramblet::right(*this, shift);
        return true;
    case fs::KeyHome:
        if (ctrl)
            moveTo(*this, 0, 0, shift);
        else
            moveTo(*this, firstNonBlank(cursorLine), cursorLine, shift);
        return true;
    case fs::KeyEnd:
        if (ctrl)
            moveTo(*this, widthAt(lastLine()), lastLine(), shift);
        else
            lineEnd(*this, shift);
        return true;
    case fs::KeyPageUp:
    case fs::KeyPageDown: {
        int dir = ev.key == fs::KeyPageUp ? -1 : 1;
        if (ctrl)
            scrollSide(dir);
        else
            page(dir, shift);
        return true;
    }
    case fs::KeyInsert:
        if (ctrl)
            Copy();
        else if (shift)
            Paste();
        else
            overtype = !overtype;
        return true;
    case fs::KeyDelete:
        if (shift)
            Cut();
        else
            del();
        return true;
    case fs::KeyF3:
        if (shift)
            findPrevious();
        else
            repeatFind();
        return true;
    default:
        return false;
    }
}

bool Editor::modernCtrl(char32_t letter, bool shift) {
    letter = lower(letter);
    switch (letter) {
    case U'd':
    case U'e':
    case U'j':
    case U'l':
    case U't':
    case U'w':
        // These letters have no entry in modernCommand; passing them on keeps one implementation
        // for both schemes.
        return ctrlKey(letter, shift);
    case U'k':
        prefix = U'k';
        return true;
    default:
        break;
    }
    if (auto c = modernCommand(letter, shift)) {
        (this->*c)();
        return true;
    }
    return false;
}

// The unnamed parameter is Shift, which is ignored: these moves pass false for extend, so
// Ctrl+Shift+F drops a selection just as Ctrl+F does.
bool Editor::ctrlKey(char32_t letter, bool) {
    switch (lower(letter)) {
    case U'a':
        bramblet::wordLeft(*this, false);
        break;
    case U'c':
        page(1, false);
        break;
    case U'd':
        bramblet::right(*this, false);
        break;
    case U'e':
        vertical(-1, false);
        break;
    case U'f':
        bramblet::wordRight(*this, false);
        break;
    case U'g':
        del();
        break;
    case U'h':
        backspace();
        break;
    case U'j':
        nextLineStart(*this);
        break;
    case U'k':
        prefix = U'k';
        break;
    case U'p':
        prefix = U'p';
        break;
    case U'q':
        prefix = U'q';
        break;
    case U'l':
        repeatFind();
        break;
    case U'n':
        splitHere();
        break;
    case U'r':
        page(-1, false);
        break;
    case U's':
        bramblet::left(*this, false);
        break;
    case U't':
        deleteWordRest();
        break;
    case U'v':
        overtype = !overtype;
        break;
    case U'w':
        scroll(-1);
        break;
    case U'x':
        vertical(1, false);
        break;
    case U'y':
        cutLine();
        break;
    case U'z':
        scroll(1);
        break;
    default:
        return false;
    }
    return true;
}

// Takes the key after prefix p. False means that the pair has no binding; the prefix is gone by
// then either way.
bool Editor::prefixKey(char32_t p, const Event& ev) {
    // A terminal sends Ctrl+I as the Tab key.
    if (p == U'p' && ev.key == fs::KeyTab && ev.mod == 0) {
        typeRune(U'\t');
        return true;
    }
    if (ev.key != fs::KeyRune) return false;
    if (p == U'p') {
        char32_t r = ev.Rune;
        // Ctrl and a letter quote its control character: Ctrl+I is a tab.
        if ((ev.mod & fs::ModCtrl) && r >= U'a' && r <= U'z') r = r - U'a' + 1;
        typeRune(r);
        return true;
    }
    // Modifiers are not examined from here on, so y, Y and Ctrl+Y after Ctrl+K are the same
    // command.
    char32_t c = lower(ev.Rune);
    if (c >= U'0' && c <= U'3') {
        int n = static_cast<int>(c - U'0');
        if (p == U'k') {
            // Saves the cursor as it stands, even past the end of the line. This comes before the
            // scheme test, so both schemes can set marks.
            marks[n] = {true, cursorCol, cursorLine};
            return true;
        }
        if (p == U'q') {
            gotoMark(n);
            return true;
        }
        return false;
    }
    bool wordstar = settings.keys == KeyMode::wordstar;
    if (p == U'q' && wordstar) {
        switch (c) {
        case U'd':
            lineEnd(*this, false);
            return true;
        case U'e': {
            // Starts from the aim, not the cursor column. moveTo then makes the snapped column the
            // new aim: an aim of 3 inside a leading tab becomes 0.
            int y = std::clamp(top, 0, lastLine());
            moveTo(*this, snap(y, want), y, false);
            return true;
        }
        case U's':
            moveTo(*this, 0, cursorLine, false);
            return true;
        case U'x': {
            // The window may reach past the text: with top 25, height 10 and 30 lines, 34 is
            // limited to 29.
            int y = std::clamp(top + winH - 1, 0, lastLine());
            moveTo(*this, snap(y, want), y, false);
            return true;
        }
        default:
            break;
        }
    }
    if (auto cmd = prefixCommand(p, c, settings.keys)) {
        (this->*cmd)();
        // The aim follows the cursor to where the command left it, so a later vertical move starts
        // from that column.
        if (p == U'q') want = cursorCol;
        return true;
    }
    return false;
}

void Editor::gotoMark(int n) {
    // The range is checked before marks is indexed; a mark that is not set leaves the cursor and
    // selection alone.
    if (n < 0 || n >= static_cast<int>(marks.size()) || !marks[n].set) return;
    // Only the line is limited, since lines may have been cut since the mark was set. The column
    // is kept and may lie past the end of the line.
    moveTo(*this, marks[n].x, std::min(marks[n].y, lastLine()), false);
}

} // namespace bramblet
