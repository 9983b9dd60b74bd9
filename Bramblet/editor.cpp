#include "Bramblet/editor.hpp"

#include <algorithm>

#include "libfendral/utf8.hpp"

namespace bramblet {

std::string_view String(KeyMode m) {
    return m == KeyMode::wordstar ? "wordstar" : "modern";
}

Line makeLine(std::u32string s) {
    return std::make_shared<const std::u32string>(std::move(s));
}

std::string Buffer::String() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        for (char32_t c : *lines[i]) fendral::appendUtf8(out, c);
    }
    return out;
}

void Buffer::deleteLines(int from, int to) {
    from = std::clamp(from, 0, Lines());
    to = std::clamp(to, from, Lines());
    lines.erase(lines.begin() + from, lines.begin() + to);
    if (lines.empty()) lines.push_back(makeLine({}));
    ++rev;
}

std::unique_ptr<Editor> New(Screen* scr, bramblet::Files* files, Options opts) {
    auto e = std::make_unique<Editor>();
    e->buf = std::make_shared<Buffer>();
    e->buf->lines.push_back(makeLine({}));
    e->scr = scr;
    e->files = files;
    e->opts = opts;
    e->tabStop = 8;
    // The text window of an 80 by 25 screen until the first layout.
    e->winW = 78;
    e->winH = 21;
    e->settings = settings{};
    e->loadSettings();
    if (opts.KeysSet) e->settings.keys = opts.Keys;
    e->tabStop = e->settings.tabStops;
    int colors = 0;
    if (!opts.Mono && scr) colors = scr->GetCaps().Colors;
    if (opts.NoHi && colors > 8) colors = 8;
    e->ui.theme.colors = colors;
    e->ui.theme.pal = editPalette(e->settings.text, e->settings.back);
    return e;
}

void Editor::SetText(std::string_view text) {
    auto b = std::make_shared<Buffer>();
    std::u32string all = fendral::decodeUtf8(text);
    size_t start = 0;
    for (;;) {
        size_t nl = all.find(U'\n', start);
        if (nl == std::u32string::npos) {
            b->lines.push_back(makeLine(all.substr(start)));
            break;
        }
        b->lines.push_back(makeLine(all.substr(start, nl - start)));
        start = nl + 1;
    }
    buf = std::move(b);
    cx = cy = want = top = left = 0;
    sel = dirty = false;
    prefix = 0;
    marks = {};
    undo.undo.clear();
    undo.redo.clear();
    undo.lines = 0;
    undo.kind.clear();
    undo.endX = undo.endY = 0;
    undo.run = 0;
    ++undo.next;
    undo.state = undo.clean = undo.next;
}

void Editor::setLine(int y, std::u32string s) {
    buf->lines[y] = makeLine(std::move(s));
    ++buf->rev;
}

snapshot Editor::present() const {
    return {buf->lines, cx, cy, top, left, undo.state};
}

void Editor::restore(const snapshot& s) {
    buf->lines = s.lines;
    ++buf->rev;
    cx = s.cx;
    cy = s.cy;
    top = s.top;
    left = s.left;
    want = cx;
    sel = false;
    prefix = 0;
    undo.state = s.id;
    dirty = s.id != undo.clean;
    undo.kind.clear();
    show();
}

void Editor::show() {
    if (cy < top) top = cy;
    if (winH > 0 && cy >= top + winH) top = cy - winH + 1;
    if (cx < left) left = cx;
    if (winW > 0 && cx >= left + winW) left = cx - winW + 1;
}

} // namespace bramblet
