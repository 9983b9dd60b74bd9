/*
 * Keeps a text being edited as a list of lines cut into chunks that several lists may hold at
 * once. A change replaces or copies just the chunks it touches, so a snapshot for undo costs
 * little and stays as it was. Loaded lines are slices of one shared string, while edited ones
 * carry a string of their own. The edits here raise the buffer's revision, which tells whether a
 * list kept earlier still matches. Long lines are also held decoded in a small cache, with sampled
 * columns for turning screen columns into text indexes and back.
 */
#include "Bramblet/editor.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "Bramblet/text.hpp"

#include "libfendral/utf8.hpp"

namespace bramblet {

std::string_view String(KeyMode m) {
    return m == KeyMode::wordstar ? "wordstar" : "modern";
}

std::u32string Line::text() const {
    return fendral::decodeUtf8(bytes());
}

Line makeLine(std::u32string_view s) {
    auto t = std::make_shared<std::string>(fendral::encodeUtf8(s));
    size_t n = t->size();
    if (n > Line::maxText) throw std::bad_alloc(); // as for SetText
    return Line(std::move(t), 0, n);
}

namespace {

// Lines per chunk when a list is built or a chunk split; a chunk that grows to twice as many
// is split.
constexpr size_t chunkLines = 512;

} // namespace

void LineList::chunk::set(size_t j, Line l) {
    // A place holds either an offset and length in the chunk's shared text or, when its offset is
    // ownMark, an index into own in the length field.
    place& p = places[j];
    if (l.text_ && l.text_ == text && l.off_ != ownMark) {
        // The slot of a line kept in own before stays empty until the chunk is made anew.
        if (p.off == ownMark) own[p.len] = Line();
        p = {l.off_, l.len_};
        return;
    }
    // The place already has a slot in own, so the slot is reused and the place itself needs no
    // change.
    if (p.off == ownMark) {
        own[p.len] = std::move(l);
        return;
    }
    p = {ownMark, static_cast<std::uint32_t>(own.size())};
    own.push_back(std::move(l));
}

std::vector<Line> LineList::chunk::lines() const {
    std::vector<Line> out;
    out.reserve(places.size());
    for (size_t j = 0; j < places.size(); ++j) out.push_back(at(j));
    return out;
}

// Lines sliced from the chosen text shrink to an offset and a length, and the rest are kept whole
// in own. The vote affects just how compact the chunk is, as a line of another text is still
// stored correctly.
LineList::chunk LineList::chunk::of(std::vector<Line> lines) {
    chunk c;
    // The text most lines come from, by a majority vote; with none, the first line's.
    const std::string* most = nullptr;
    size_t votes = 0;
    for (auto& l : lines) {
        if (votes == 0) most = l.text_.get();
        // Adding size_t(-1) wraps round to subtract one. For texts A, B, B the votes go 1, 0, 1
        // and B is chosen. The count can't drop below zero, because at zero the current line's
        // text becomes the choice and matches.
        votes += l.text_.get() == most ? 1 : size_t(-1);
    }
    // The vote kept a bare pointer, so a line holding that text is looked up to share its
    // ownership and keep the text alive with the chunk.
    for (auto& l : lines)
        if (l.text_.get() == most) {
            c.text = l.text_;
            break;
        }
    c.places.reserve(lines.size());
    for (auto& l : lines) {
        if (l.text_ && l.text_ == c.text && l.off_ != ownMark) {
            c.places.push_back({l.off_, l.len_});
        } else {
            // The index is taken before the push, so it names the slot the line is about to fill.
            c.places.push_back({ownMark, static_cast<std::uint32_t>(c.own.size())});
            c.own.push_back(std::move(l));
        }
    }
    return c;
}

std::pair<size_t, size_t> LineList::locate(size_t i) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
    size_t k = static_cast<size_t>(it - starts_.begin()) - 1;
    return {k, i - starts_[k]};
}

// Gives a chunk that may be written in place. One that another list still holds is copied first,
// so snapshots don't see the change.
LineList::chunk& LineList::own(size_t k) {
    if (chunks_[k].use_count() > 1) chunks_[k] = std::make_shared<chunk>(*chunks_[k]);
    return *chunks_[k];
}

// Recomputes the starts from one chunk on, and the total size. The starts before it must still be
// right. It may equal the chunk count, as after the last chunk is erased, and then just the size
// is set anew.
void LineList::renumber(size_t from) {
    starts_.resize(chunks_.size());
    size_t at = from == 0 ? 0 : starts_[from - 1] + chunks_[from - 1]->size();
    for (size_t k = from; k < chunks_.size(); ++k) {
        starts_[k] = at;
        at += chunks_[k]->size();
    }
    size_ = at;
}

// Call after the size of chunk k changes: it splits the chunk if needed and renumbers in either
// case. A chunk of 1300 lines becomes 512, 512 and 276.
void LineList::settle(size_t k) {
    if (chunks_[k]->size() >= 2 * chunkLines) {
        auto big = chunks_[k]->lines();
        std::vector<std::shared_ptr<chunk>> parts;
        for (size_t at = 0; at < big.size(); at += chunkLines) {
            size_t end = std::min(at + chunkLines, big.size());
            parts.push_back(std::make_shared<chunk>(
                chunk::of(std::vector<Line>(std::make_move_iterator(big.begin() + at),
                                            std::make_move_iterator(big.begin() + end)))));
        }
        chunks_.erase(chunks_.begin() + k);
        chunks_.insert(chunks_.begin() + k, parts.begin(), parts.end());
    }
    renumber(k);
}

void LineList::set(size_t i, Line l) {
    auto [k, j] = locate(i);
    // The line count stays the same, so the starts need no renumbering.
    own(k).set(j, std::move(l));
}

// An index past the end appends. The chunk hit is rebuilt as a new one rather than edited, which
// leaves lists that share the old one untouched.
void LineList::insert(size_t at, std::vector<Line> lines) {
    if (lines.empty()) return;
    // At the end, a run of a chunk's size or more makes chunks of its own.
    if (chunks_.empty() || (at >= size_ && lines.size() >= chunkLines)) {
        chunks_.push_back(std::make_shared<chunk>(chunk::of(std::move(lines))));
        settle(chunks_.size() - 1);
        return;
    }
    size_t k, j;
    if (at >= size_) {
        k = chunks_.size() - 1;
        j = chunks_[k]->size();
    } else {
        std::tie(k, j) = locate(at);
    }
    auto all = chunks_[k]->lines();
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(j), std::make_move_iterator(lines.begin()),
               std::make_move_iterator(lines.end()));
    chunks_[k] = std::make_shared<chunk>(chunk::of(std::move(all)));
    settle(k);
}

void LineList::erase(size_t from, size_t to) {
    to = std::min(to, size_);
    // Lines after the cut close up, so from stays put while to shrinks by what was removed. With
    // three chunks of 512, erasing 500 to 1030 takes 12 lines, then a whole chunk, then 6. Each
    // pass must renumber, since the next locate reads the starts.
    while (from < to) {
        auto [k, j] = locate(from);
        size_t n = std::min(to - from, chunks_[k]->size() - j);
        if (j == 0 && n == chunks_[k]->size()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            auto all = chunks_[k]->lines();
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(j),
                      all.begin() + static_cast<std::ptrdiff_t>(j + n));
            chunks_[k] = std::make_shared<chunk>(chunk::of(std::move(all)));
        }
        renumber(k);
        to -= n;
    }
}

void LineList::assign(size_t n, const Line& l) {
    clear();
    insert(0, std::vector<Line>(n, l));
}

void LineList::clear() {
    chunks_.clear();
    starts_.clear();
    size_ = 0;
}

// Returns how many lines the two lists have in common at the start and at the end. The two counts
// together never exceed the shorter list, so the runs can't overlap: for a, a, a against a, a the
// result is 2 and 0.
std::pair<size_t, size_t> LineList::shared(const LineList& o) const {
    size_t most = std::min(size_, o.size_);
    if (most == 0) return {0, 0};
    size_t p = 0, k = 0;
    // Where a chunk ends, told without going to the chunk.
    auto endOf = [](const LineList& l, size_t c) {
        return c + 1 < l.starts_.size() ? l.starts_[c + 1] : l.size_;
    };
    // A chunk both hold at the same place holds the same lines: skipped whole, as far as the
    // chunks that end within the shorter list (found by the starts, which grow) reach.
    size_t both = std::min(chunks_.size(), o.chunks_.size());
    k = size_t(
        std::mismatch(chunks_.begin(), chunks_.begin() + std::ptrdiff_t(both), o.chunks_.begin())
            .first -
        chunks_.begin());
    // The start of the next chunk is the end of this one, so starts from the second on are
    // searched. The last chunk has no next start and is checked against size_ below.
    size_t within =
        size_t(std::upper_bound(starts_.begin() + 1, starts_.end(), most) - (starts_.begin() + 1));
    if (within + 1 == chunks_.size() && size_ <= most) ++within;
    k = std::min(k, within);
    if (k > 0) p = endOf(*this, k - 1);
    // Then line by line, both lists walked in step, the lines compared where they are kept.
    if (p < most) {
        auto [ka, ja] = locate(p);
        auto [kb, jb] = o.locate(p);
        // The count is tested first: after the last line of a list its chunk index is one past the
        // end and must not be used.
        while (p < most && chunks_[ka]->sameAt(ja, *o.chunks_[kb], jb)) {
            ++p;
            if (++ja == chunks_[ka]->size()) ++ka, ja = 0;
            if (++jb == o.chunks_[kb]->size()) ++kb, jb = 0;
        }
    }
    // The same from the end: the chunks both end with, as far as those that fit in what the
    // prefix leaves reach.
    size_t s = 0;
    size_t tail = size_t(
        std::mismatch(chunks_.rbegin(), chunks_.rbegin() + std::ptrdiff_t(both), o.chunks_.rbegin())
            .first -
        chunks_.rbegin());
    size_t fit = size_t(starts_.end() -
                        std::lower_bound(starts_.begin(), starts_.end(), size_ - (most - p)));
    if (size_t j = std::min(tail, fit); j > 0) s = size_ - starts_[chunks_.size() - j];
    if (s < most - p) {
        auto [ka, ja] = locate(size_ - 1 - s);
        auto [kb, jb] = o.locate(o.size_ - 1 - s);
        while (s < most - p && chunks_[ka]->sameAt(ja, *o.chunks_[kb], jb)) {
            ++s;
            // Leaves before stepping back, since the line just matched may be the first of a list,
            // with no chunk before it.
            if (s == most - p) break;
            if (ja-- == 0) ja = chunks_[--ka]->size() - 1;
            if (jb-- == 0) jb = o.chunks_[--kb]->size() - 1;
        }
    }
    return {p, s};
}

// Puts a newline between lines but none after the last. Text that ended in a newline has an empty
// last line, so it still comes out with it.
std::string Buffer::String() const {
    size_t n = lines.size();
    for (const auto& l : lines) n += l.bytes().size();
    std::string out;
    out.reserve(n);
    bool first = true;
    for (const auto& l : lines) {
        if (!first) out.push_back('\n');
        first = false;
        out.append(l.bytes());
    }
    return out;
}

fendral::TextPieces Buffer::Encoded(const format& fmt) const {
    // The function keeps its own copy of the list, so it writes the lines as they were when it was
    // made, even if the buffer is edited before it runs.
    return [lines = lines, fmt](const fendral::PutPiece& put) -> Status {
        encoder e(fmt, put);
        bool first = true;
        for (const auto& l : lines) {
            if (!first)
                if (auto st = e.add("\n"); !st) return st;
            first = false;
            if (auto st = e.add(l.bytes()); !st) return st;
        }
        return e.finish(lines.size() == 1 && lines[0].bytes().empty());
    };
}

void Buffer::deleteLines(int from, int to) {
    from = std::clamp(from, 0, Lines());
    to = std::clamp(to, from, Lines());
    lines.erase(static_cast<size_t>(from), static_cast<size_t>(to));
    if (lines.empty()) lines.push_back(makeLine({}));
    ++rev;
}

std::unique_ptr<Editor> New(Screen* scr, bramblet::Files* files, Options opts) {
    auto e = std::make_unique<Editor>();
    e->buf = std::make_shared<Buffer>();
    e->buf->lines.push_back(makeLine({}));
    e->scr = scr;
    e->files = files;
    e->timedScr = scr && scr->CanPollFor();
    e->recoveryStore = files ? files->Recovery() : nullptr;
    e->opts = opts;
    e->tabStop = 8;
    // The text window of an 80 by 25 screen until the first layout.
    e->winW = 78;
    e->winH = 21;
    e->settings = settings{};
    e->loadSettings();
    // Must follow loadSettings, so that keys given in the options win over the stored ones.
    if (opts.KeysSet) e->settings.keys = opts.Keys;
    e->tabStop = e->settings.tabStops;
    // Zero colours stands for a mono display or no screen at all. NoHi lowers a larger count to 8,
    // so 256 becomes 8 while 0 stays 0.
    int colors = 0;
    if (!opts.Mono && scr) colors = scr->GetCaps().Colors;
    if (opts.NoHi && colors > 8) colors = 8;
    e->display.theme.colors = colors;
    e->display.theme.pal = editPalette(e->settings.text, e->settings.back);
    return e;
}

// Replaces the whole document and resets cursor, marks and undo. The lines are slices of one
// shared string, so the text is not copied line by line. Empty text gives one empty line, and
// "a\n" gives "a" and an empty line.
void Editor::SetText(std::string text) {
    loaded = loadedFile{};
    auto b = std::make_shared<Buffer>();
    // Bytes that are no UTF-8 become U+FFFD, as they would as code points.
    if (!validUtf8(text)) text = fendral::encodeUtf8(fendral::decodeUtf8(text));
    // Larger than any file the editor reads (they stop at 1 GiB) even once decoded: refused as
    // memory would be.
    if (text.size() > Line::maxText) throw std::bad_alloc();
    auto all = std::make_shared<const std::string>(std::move(text));
    std::vector<Line> lines;
    std::string_view t(*all);
    for (size_t start = 0;;) {
        // Handing over exactly a chunk's worth at a time makes each batch a chunk of its own, with
        // no rebuilding or splitting.
        if (lines.size() == chunkLines) {
            b->lines.insert(b->lines.size(), std::move(lines));
            lines.clear();
        }
        size_t nl = t.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(all, start, t.size() - start);
            break;
        }
        lines.emplace_back(all, start, nl - start);
        start = nl + 1;
    }
    b->lines.insert(b->lines.size(), std::move(lines));
    buf = std::move(b);
    // Remembers the list with its revision so that the next beforeEvent can hand it out, provided
    // nothing has changed by then.
    kept.buf = buf;
    kept.rev = buf->rev;
    kept.lines = buf->lines;
    cursorCol = cursorLine = want = top = left = 0;
    sel = dirty = false;
    prefix = 0;
    marks = {};
    undo.undo.clear();
    undo.redo.clear();
    undo.lines = 0;
    undo.kind.clear();
    undo.endX = undo.endY = 0;
    undo.run = 0;
    // A fresh id for both the current and the clean state marks the new text as unmodified and
    // keeps it apart from earlier states.
    ++undo.next;
    undo.state = undo.clean = undo.next;
}

namespace {

// Lines of at least this many bytes are kept decoded with a column index.
constexpr size_t longBytes = 2048;

// A used value of 0 marks a free entry. Otherwise it is the clock at the last use, so a hit makes
// the entry the newest.
longLine* cachedEntry(lineCache& c, const Line& l) {
    for (auto& e : c.lines)
        if (e.used != 0 && e.src.same(l)) {
            e.used = ++c.clock;
            return &e;
        }
    return nullptr;
}

// Takes over the entry with the lowest used value: a free one if there is one, else the one unused
// for longest. The caller must fill in text, which still holds the old line's.
longLine& freshEntry(lineCache& c, const Line& l) {
    auto& e =
        *std::min_element(c.lines.begin(), c.lines.end(),
                          [](const longLine& a, const longLine& b) { return a.used < b.used; });
    e.src = l;
    e.indexed = false;
    e.used = ++c.clock;
    return e;
}

// The entry of a long line, decoded and indexed for the tab stop.
const longLine& entryOf(lineCache& c, const Line& l, int tabStop) {
    longLine* e = cachedEntry(c, l);
    if (!e) {
        e = &freshEntry(c, l);
        e->text = l.text();
    }
    // A tab's width depends on the tab stop, so a change of it redoes the columns but not the
    // decoding. The index stores the column of one code point in every step, starting with the
    // first.
    if (!e->indexed || e->tab != tabStop) {
        e->cols.clear();
        e->cols.reserve(e->text.size() / longLine::step + 1);
        int col = 0;
        for (size_t i = 0; i < e->text.size(); ++i) {
            if (i % longLine::step == 0) e->cols.push_back(col);
            char32_t r = e->text[i];
            col += r < 0x1100 && r != U'\t' ? 1 : width(r, col, tabStop);
        }
        e->width = col;
        e->tab = tabStop;
        e->indexed = true;
    }
    return *e;
}

} // namespace

void Editor::setLine(int y, std::u32string s) {
    Line l = makeLine(s);
    setLine(y, std::move(l), std::move(s));
}

// The text s must be what l decodes to. For a long line it goes straight into the cache, which
// saves decoding it again.
void Editor::setLine(int y, Line l, std::u32string s) {
    buf->lines.set(static_cast<size_t>(y), l);
    ++buf->rev;
    if (l.bytes().size() >= longBytes) freshEntry(decoded, l).text = std::move(s);
}

// Gives the caller a text to change, usually without decoding a long line. Moving the text out
// empties the cache entry, so it is marked free and lets go of its line. Otherwise a later lookup
// would find the line with no text.
std::u32string Editor::takeText(int y) {
    const Line& l = buf->lines[static_cast<size_t>(y)];
    if (l.bytes().size() < longBytes) return l.text();
    longLine* e = cachedEntry(decoded, l);
    if (!e) return l.text();
    e->used = 0;
    e->src = Line();
    return std::move(e->text);
}

// The reference is short-lived: the next short line read overwrites the scratch text, and a long
// line's entry may be taken over by another line. Copy the text if two lines are needed at once.
const std::u32string& Editor::text(int y) const {
    const Line& l = buf->lines[static_cast<size_t>(y)];
    if (l.bytes().size() >= longBytes) return entryOf(decoded, l, tabStop).text;
    decoded.scratch = l.text();
    return decoded.scratch;
}

// Returns the index of the character covering a column and the column where it starts. Column 5
// inside a tab spanning 0 to 7 gives the tab's index and 0. On a long line, a column past the end
// gives the text's length and full width. The column must not be negative.
std::pair<int, int> Editor::colIndexAt(int y, int col) const {
    const Line& l = buf->lines[static_cast<size_t>(y)];
    if (l.bytes().size() < longBytes) return colIndex(text(y), col, tabStop);
    const longLine& e = entryOf(decoded, l, tabStop);
    if (col >= e.width) return {static_cast<int>(e.text.size()), e.width};
    // Picks the last sample at or before the column, so the walk below starts near the target
    // instead of at the line's start.
    size_t k =
        static_cast<size_t>(std::upper_bound(e.cols.begin(), e.cols.end(), col) - e.cols.begin()) -
        1;
    int c = e.cols[k];
    for (size_t i = k * longLine::step; i < e.text.size(); ++i) {
        int w = width(e.text[i], c, tabStop);
        if (col < c + w) return {static_cast<int>(i), c};
        c += w;
    }
    return {static_cast<int>(e.text.size()), c};
}

int Editor::indexColAt(int y, int n) const {
    const Line& l = buf->lines[static_cast<size_t>(y)];
    if (l.bytes().size() < longBytes) return indexCol(text(y), n, tabStop);
    const longLine& e = entryOf(decoded, l, tabStop);
    if (n <= 0) return 0;
    if (static_cast<size_t>(n) >= e.text.size()) return e.width;
    // Starts from the sample at or before n and adds up at most step - 1 widths.
    size_t k = static_cast<size_t>(n) / longLine::step;
    int c = e.cols[k];
    for (size_t i = k * longLine::step; i < static_cast<size_t>(n); ++i)
        c += width(e.text[i], c, tabStop);
    return c;
}

int Editor::widthAt(int y) const {
    // An index beyond the end of the line asks for its full width, which a long line has stored.
    return indexColAt(y, std::numeric_limits<int>::max());
}

snapshot Editor::present() const {
    return {buf->lines, cursorCol, cursorLine, top, left, undo.state};
}

snapshot Editor::beforeEvent() {
    // The kept list is given out once. A second call, another buffer or a changed revision falls
    // back to a new copy of the present lines.
    auto lines = std::exchange(kept.lines, std::nullopt);
    if (!lines || kept.buf.lock() != buf || kept.rev != buf->rev) return present();
    return {std::move(*lines), cursorCol, cursorLine, top, left, undo.state};
}

void Editor::restore(const snapshot& s) {
    buf->lines = s.lines;
    ++buf->rev;
    cursorCol = s.cursorCol;
    cursorLine = s.cursorLine;
    top = s.top;
    left = s.left;
    want = cursorCol;
    sel = false;
    prefix = 0;
    undo.state = s.id;
    // Compares state ids rather than text, so going back to the clean state clears the modified
    // flag.
    dirty = s.id != undo.clean;
    undo.kind.clear();
    show();
}

void Editor::show() {
    if (cursorLine < top) top = cursorLine;
    if (winH > 0 && cursorLine >= top + winH) top = cursorLine - winH + 1;
    if (cursorCol < left) left = cursorCol;
    if (winW > 0 && cursorCol >= left + winW) left = cursorCol - winW + 1;
}

} // namespace bramblet
