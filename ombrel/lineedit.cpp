#include "ombrel/lineedit.hpp"

#include <algorithm>

#include "libfendral/screen/screen.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "libfendral/widths.hpp"

namespace ombrel {

using fendral::Result;
namespace sc = fendral::screen;

namespace {

constexpr size_t maxHistory = 1000;

bool blankOnly(std::string_view s) {
    for (char32_t c : fendral::decodeUtf8(s))
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
              c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
              c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000))
            return false;
    return true;
}

constexpr sc::Code ctrl(char c) {
    return sc::CtrlBit | sc::Code(c);
}

// The cells a code point takes at the terminal: two for a wide one, none for one drawn over
// the cell before it, else one (a control character is written as it is and counts one).
size_t cellsOf(char32_t c) {
    if (fendral::zeroWidth(c)) return 0;
    return fendral::isWide(c) ? 2 : 1;
}

size_t cellsOf(std::string_view s) {
    size_t n = 0;
    for (char32_t c : fendral::decodeUtf8(s)) n += cellsOf(c);
    return n;
}

} // namespace

fendral::Error errInterrupted() {
    return fendral::Error(fendral::Errc::interrupted, "interrupted");
}

int lineEditor::width() {
    int w = t->Size().first;
    return w < 2 ? 80 : w;
}

void lineEditor::addHistory(const std::string& line) {
    if (line.empty() || blankOnly(line)) return;
    if (!hist.empty() && hist.back() == line) return;
    hist.push_back(line);
    if (hist.size() > maxHistory) hist.erase(hist.begin(), hist.end() - maxHistory);
}

void lineEditor::draw(const std::string& prompt, const std::u32string& text, size_t cursor) {
    size_t w = size_t(width());
    // Where each code point lands: a wide one that does not fit at the end of a row goes to
    // the next, as the terminal puts it. col == w is the terminal's held wrap after a full row.
    size_t row = 0, col = 0;
    auto startOf = [&](size_t cells) {
        return col + std::max<size_t>(cells, 1) > w ? std::pair{row + 1, size_t(0)}
                                                    : std::pair{row, col};
    };
    auto put = [&](size_t cells) {
        if (cells == 0) return;
        if (col + cells > w) {
            ++row;
            col = 0;
        }
        col += cells;
    };
    for (char32_t c : fendral::decodeUtf8(prompt)) put(cellsOf(c));
    // A tab (from a paste) is shown as the blanks up to the next stop of 8, so that every
    // column drawn is one the cursor arithmetic counts.
    std::u32string shown;
    shown.reserve(text.size());
    std::pair<size_t, size_t> at{};
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        size_t cells = c == U'\t' ? 8 - col % 8 : cellsOf(c);
        if (i == cursor) at = startOf(cells);
        if (c == U'\t') {
            for (size_t k = 0; k < cells; ++k) {
                put(1);
                shown += U' ';
            }
        } else {
            put(cells);
            shown += c;
        }
    }
    if (cursor >= text.size()) at = startOf(1);
    // Where the cursor stands (column, row), when known: a plain pair beside a flag, which the
    // compiler can see is always set.
    std::pair<int, int> from{0, 0};
    bool known = false;
    if (watch)
        if (auto c = t->CursorAt()) {
            from = *c;
            known = true;
        }
    std::string out;
    // A line is read from the start of a row: before the first draw, anything but column 0 was
    // written since.
    if (known && (drawnAt ? from != *drawnAt : atRowStart && from.first != 0)) {
        // Written to since the last draw: that stays, and the line is drawn below it.
        if (from.first > 0) {
            out += "\r\n";
            from = std::pair{0, std::min(from.second + 1, t->Size().second - 1)};
        }
        cursorRow = 0;
    }
    if (!known && drawnAt) {
        from = *drawnAt;
        known = true;
    }
    const int up = cursorRow;
    out += "\r";
    if (up > 0) out += "\033[" + std::to_string(up) + "A";
    // The first row is erased alone, and the rows below after the new text: an erase of the
    // screen from its top left corner is a clear of the screen to some terminals, which then
    // keep a copy of the whole screen in their scrollback at every key.
    out += "\033[K";
    out += prompt;
    out += fendral::encodeUtf8(shown);
    size_t last = row;
    if (col >= w) {
        out += "\r\n";
        ++last;
    }
    out += "\033[J";
    if (at.first < last) out += "\033[" + std::to_string(last - at.first) + "A";
    out += "\r";
    if (at.second > 0) out += "\033[" + std::to_string(at.second) + "C";
    (void)t->Write(out);
    cursorRow = int(at.first);
    drawnAt.reset();
    atRowStart = false;
    if (watch && known) {
        // Where the draw left the cursor: rows below the line's first, that row moved up by
        // what the screen scrolled.
        int rows = t->Size().second;
        int first = from.second - up;
        if (first + int(last) > rows - 1) first = rows - 1 - int(last);
        if (first >= 0) drawnAt = std::pair{int(at.second), first + int(at.first)};
    }
}

void lineEditor::freshLine() {
    if (auto col = t->CursorColumn()) {
        if (*col > 0) (void)t->Write("\r\n");
        return;
    }
    // A row's width of blanks ends on the same row when the cursor was at column 0 (the
    // terminal holds the wrap until the next character), and wraps onto the next row
    // otherwise; the carriage return then stands at the start of a row that is free.
    (void)t->Write(std::string(size_t(width()), ' ') + "\r");
}

std::string columns(const std::vector<std::string>& items, int width) {
    size_t m = 0;
    for (const auto& s : items) m = std::max(m, cellsOf(s));
    size_t per = std::max<size_t>(1, size_t(width) / (m + 2));
    std::string out;
    for (size_t i = 0; i < items.size(); i++) {
        out += items[i];
        if ((i + 1) % per == 0 || i + 1 == items.size()) {
            out += "\r\n";
        } else {
            out.append(m - cellsOf(items[i]) + 2, ' ');
        }
    }
    return out;
}

Result<std::string> lineEditor::readLine(const std::string& prompt) {
    std::u32string line;
    size_t cur = 0;
    size_t hpos = hist.size();
    std::u32string saved;
    bool lastTab = false;
    cursorRow = 0;
    watch = othersMayWrite && othersMayWrite();
    drawnAt.reset();
    atRowStart = true;
    draw(prompt, line, cur);
    for (;;) {
        auto k = t->ReadKey();
        if (!k) return fendral::fail(k.error());
        sc::Code c = *k;
        bool tab = false;
        if (c == sc::KindCode(sc::KeyPasteStart) || c == sc::KindCode(sc::KeyPasteEnd)) {
            pasting = c == sc::KindCode(sc::KeyPasteStart);
            pastedCR = false;
            continue;
        }
        if (pasting) {
            // Pasted text goes in as it is: a tab is a tab, not a completion, and each line end
            // (CR, LF or CR LF) ends a line, the rest of the paste going to the next.
            bool cr = c == sc::KindCode(sc::KeyEnter);
            bool lf = c == ctrl('j');
            bool skip = lf && pastedCR;
            pastedCR = cr;
            if (skip) continue;
            if (cr || lf) {
                draw(prompt, line, line.size());
                (void)t->Write("\r\n");
                return fendral::encodeUtf8(line);
            }
            if (c == sc::KindCode(sc::KeyTab)) c = '\t';
            if (c == '\t' || (c >= 32 && c <= 0x10FFFF && c != 127)) {
                line.insert(line.begin() + std::ptrdiff_t(cur), char32_t(c));
                cur++;
                draw(prompt, line, cur);
            }
            continue;
        }
        if (c == sc::KindCode(sc::KeyEnter) || c == ctrl('j')) {
            draw(prompt, line, line.size());
            (void)t->Write("\r\n");
            return fendral::encodeUtf8(line);
        } else if (c == ctrl('c')) {
            draw(prompt, line, line.size());
            (void)t->Write("^C\r\n");
            return fendral::fail(errInterrupted());
        } else if (c == ctrl('d')) {
            if (line.empty()) {
                (void)t->Write("\r\n");
                return fendral::fail(fendral::eofError());
            }
            if (cur < line.size()) line.erase(cur, 1);
        } else if (c == sc::KindCode(sc::KeyBackspace) || c == ctrl('h')) {
            if (cur > 0) line.erase(--cur, 1);
        } else if (c == sc::KindCode(sc::KeyDelete)) {
            if (cur < line.size()) line.erase(cur, 1);
        } else if (c == sc::KindCode(sc::KeyLeft) || c == ctrl('b')) {
            if (cur > 0) cur--;
        } else if (c == sc::KindCode(sc::KeyRight) || c == ctrl('f')) {
            if (cur < line.size()) cur++;
        } else if (c == sc::KindCode(sc::KeyHome) || c == ctrl('a')) {
            cur = 0;
        } else if (c == sc::KindCode(sc::KeyEnd) || c == ctrl('e')) {
            cur = line.size();
        } else if (c == ctrl('k')) {
            line.erase(cur);
        } else if (c == ctrl('u')) {
            line.erase(0, cur);
            cur = 0;
        } else if (c == ctrl('w')) {
            size_t i = cur;
            while (i > 0 && line[i - 1] == U' ') i--;
            while (i > 0 && line[i - 1] != U' ') i--;
            line.erase(i, cur - i);
            cur = i;
        } else if (c == ctrl('l')) {
            (void)t->Write("\033[H\033[2J");
            cursorRow = 0;
            if (drawnAt) drawnAt = std::pair{0, 0};
        } else if (c == sc::KindCode(sc::KeyUp) || c == ctrl('p')) {
            if (hpos > 0) {
                if (hpos == hist.size()) saved = line;
                hpos--;
                line = fendral::decodeUtf8(hist[hpos]);
                cur = line.size();
            }
        } else if (c == sc::KindCode(sc::KeyDown) || c == ctrl('n')) {
            if (hpos < hist.size()) {
                hpos++;
                line = hpos == hist.size() ? saved : fendral::decodeUtf8(hist[hpos]);
                cur = line.size();
            }
        } else if (c == sc::KindCode(sc::KeyTab)) {
            tab = true;
            if (complete) {
                std::string text = fendral::encodeUtf8(line);
                int at = int(fendral::encodeUtf8(line.substr(0, cur)).size());
                auto [start, cands] = complete(text, at);
                std::string typed = text.substr(size_t(start), size_t(at - start));
                std::string add;
                if (cands.size() == 1) {
                    add = cands[0].substr(typed.size());
                    if (cands[0].empty() || cands[0].back() != '/') add += ' ';
                } else if (cands.size() > 1) {
                    std::string common = cands[0];
                    for (const auto& s : cands) {
                        size_t n = 0;
                        while (n < common.size() && n < s.size() && common[n] == s[n]) n++;
                        common.resize(n);
                    }
                    // Never an escaping backslash without the character it escapes.
                    size_t slashes = 0;
                    while (slashes < common.size() && common[common.size() - 1 - slashes] == '\\')
                        ++slashes;
                    if (slashes % 2 == 1 && common.size() > typed.size()) common.pop_back();
                    if (common.size() > typed.size()) {
                        add = common.substr(typed.size());
                    } else if (lastTab) {
                        draw(prompt, line, line.size());
                        (void)t->Write("\r\n" + columns(cands, width()));
                        cursorRow = 0;
                        drawnAt.reset();
                        atRowStart = true;
                    }
                }
                if (!add.empty()) {
                    std::u32string ins = fendral::decodeUtf8(add);
                    line.insert(cur, ins);
                    cur += ins.size();
                }
            }
        } else if (c >= 32 && c <= 0x10FFFF && c != 127) {
            line.insert(line.begin() + std::ptrdiff_t(cur), char32_t(c));
            cur++;
        }
        lastTab = tab;
        draw(prompt, line, cur);
    }
}

} // namespace ombrel
