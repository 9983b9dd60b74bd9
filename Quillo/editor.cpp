#include "Quillo/editor.hpp"

#include <algorithm>
#include <new>

#include "Quillo/keys.hpp"
#include "libfendral/quote.hpp"

namespace quillo {

namespace {

constexpr std::size_t maxUndo = 1000;

bool isLower(char32_t r) {
    return r >= 'a' && r <= 'z';
}
bool isUpper(char32_t r) {
    return r >= 'A' && r <= 'Z';
}

} // namespace

// Signal.

void Signal::Close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cond_.notify_all();
}

bool Signal::Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

// The token is polled, not watched through a stop callback: a callback's wake-up can be lost
// by the Windows runtime.
bool Signal::Wait(std::stop_token stop) const {
    std::unique_lock lock(mu_);
    while (!closed_) {
        if (stop.stop_requested()) return false;
        cond_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

// Text helpers.

std::string lineString(const Line& l) {
    if (l.isAscii()) return std::string(l.bytes());
    std::string out;
    out.reserve(l.size());
    for (char32_t r : l) appendUtf8(out, r);
    return out;
}

std::string stringOf(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t r : s) appendUtf8(out, r);
    return out;
}

std::u32string runesOf(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        utf8Char u = utf8At(s, i);
        out.push_back(u.len ? u.r : 0xFFFD);
        i += u.len ? u.len : 1;
    }
    return out;
}

std::vector<Line> splitLines(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<Line> out;
    for (;;) {
        std::size_t lf = text.find('\n');
        out.emplace_back(runesOf(text.substr(0, lf)));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

std::string joinLines(std::span<const Line> lines) {
    std::string out;
    for (auto& l : lines) {
        out += stringOf(l);
        out += '\n';
    }
    return out;
}

std::string joinLines(const LineSeq& lines, std::size_t first, std::size_t n) {
    std::string out;
    std::size_t last = first + std::min(n, lines.size() - first);
    for (auto it = lines.begin() + std::ptrdiff_t(first); it.index() < last; ++it) {
        out += stringOf(*it);
        out += '\n';
    }
    return out;
}

// The editor.

std::unique_ptr<Editor> New(fendral::screen::Screen& scr, Files& files, Shell* shell) {
    auto e = std::make_unique<Editor>();
    e->scr = &scr;
    e->files = &files;
    e->shell = shell;
    e->setLines({Line()});
    return e;
}

std::uint64_t Editor::newIDs(int n) {
    std::uint64_t first = buf.lastID + 1;
    buf.lastID += std::uint64_t(std::max(n, 0));
    return first;
}

void Editor::setLines(std::vector<Line> newLines) {
    setLineSeq(LineSeq(std::move(newLines)));
}

void Editor::setLineSeq(LineSeq newLines) {
    if (newLines.empty()) newLines.push_back(Line());
    std::size_t n = newLines.size();
    std::uint64_t first = newIDs(int(n));
    std::vector<IdChunk> idChunks;
    idChunks.reserve((n + IDSeq::chunkMax - 1) / IDSeq::chunkMax);
    for (std::size_t at = 0; at < n; at += IDSeq::chunkMax)
        idChunks.push_back(IdChunk::run(first + at, std::min(IDSeq::chunkMax, n - at)));
    buf.lines = std::move(newLines);
    buf.ids = IDSeq::fromChunks(std::move(idChunks));
    marks.clear();
    prevMark = mark{};
    cur = pos{};
    view.top = 0;
    history.undo.clear();
    history.redo.clear();
    history.stepKnown = false;
    history.gen = history.savedGen = ++history.lastGen;
    ++buf.edits;
}

void Editor::clampCursor() {
    cur.line = std::clamp(cur.line, 0, int(buf.lines.size()) - 1);
    int n = int(buf.lines[cur.line].size());
    cur.col = n == 0 ? 0 : std::clamp(cur.col, 0, n - 1);
}

namespace {

// A snapshot keeps at most this many lines of its own as a part (see state).
constexpr std::size_t partMax = 4 * LineSeq::chunkMax;

// Makes the whole snapshot s a part against the text that followed it, when they differ in
// few lines: the lines the step is known to have changed, or else those found through the
// chunks both still share and then line by line, so the cost does not grow with the text.
// Left whole when the difference is large or there is no memory for the part.
void keepDifference(state& s, const bufferState& next, const historyState& h) {
    if (s.part) return;
    const std::size_t on = s.lines.size(), nn = next.lines.size();
    std::size_t head = 0, tail = 0;
    if (h.stepKnown && !h.stepAny && on == nn) {
        head = on;
    } else if (h.stepKnown && h.stepAny && h.stepFirst + h.stepNow <= nn &&
               on - h.stepOld == nn - h.stepNow) {
        head = h.stepFirst;
        tail = nn - h.stepFirst - h.stepNow;
    } else {
        head = std::min(on, nn), tail = head;
        bool differs = false, ids = false;
        auto bound = [&](const auto& now, const auto& old) {
            auto [a, b] = now.sharedEnds(old);
            if (a == now.size() && a == old.size()) return false;
            differs = true;
            head = std::min(head, a);
            tail = std::min(tail, b);
            return true;
        };
        bound(next.lines, s.lines);
        ids = bound(next.ids, s.ids);
        if (!differs) head = on, tail = 0;
        if (on - head - tail > partMax) return;
        // Line by line within the chunks that differ.
        auto left = [&] { return head + tail < on && head + tail < nn; };
        auto sameAt = [&](auto& ol, auto& nl, auto& oi, auto& ni) {
            return ol->same(*nl) && (!ids || *oi == *ni);
        };
        {
            auto ol = s.lines.begin() + std::ptrdiff_t(head),
                 nl = next.lines.begin() + std::ptrdiff_t(head);
            auto oi = s.ids.begin() + std::ptrdiff_t(head),
                 ni = next.ids.begin() + std::ptrdiff_t(head);
            for (; left() && sameAt(ol, nl, oi, ni); ++ol, ++nl, ++oi, ++ni) ++head;
        }
        {
            auto ol = s.lines.begin() + std::ptrdiff_t(on - tail),
                 nl = next.lines.begin() + std::ptrdiff_t(nn - tail);
            auto oi = s.ids.begin() + std::ptrdiff_t(on - tail),
                 ni = next.ids.begin() + std::ptrdiff_t(nn - tail);
            while (left() && sameAt(--ol, --nl, --oi, --ni)) ++tail;
        }
    }
    if (on - head - tail > partMax) return;
    try {
        std::vector<Line> lines = s.lines.vec(head, on - tail);
        std::vector<std::uint64_t> ids = s.ids.vec(head, on - tail);
        s.partLines = std::move(lines);
        s.partIds = std::move(ids);
    } catch (const std::bad_alloc&) {
        return;
    }
    s.part = true;
    s.first = head;
    s.count = nn - head - tail;
    // Assigned rather than cleared, so that the group lists go too.
    s.lines = {};
    s.ids = {};
}

// Makes the text the snapshot's, and gives the snapshot of the text it replaced, with the
// cursor cur and the generation gen: a part for a part. Nothing changes when it throws.
state restore(Editor& e, state& s, pos cur, std::int64_t gen) {
    bufferState& b = e.buf;
    if (!s.part) {
        state back{.lines = std::move(b.lines), .ids = std::move(b.ids), .cur = cur, .gen = gen};
        b.lines = std::move(s.lines);
        b.ids = std::move(s.ids);
        return back;
    }
    state back{.cur = cur, .gen = gen, .part = true, .first = s.first, .count = s.partLines.size()};
    back.partLines = b.lines.vec(s.first, s.first + s.count);
    back.partIds = b.ids.vec(s.first, s.first + s.count);
    LineSeq lines = b.lines;
    IDSeq ids = b.ids;
    lines.replace(s.first, s.first + s.count, s.partLines);
    ids.replace(s.first, s.first + s.count, s.partIds);
    b.lines = std::move(lines);
    b.ids = std::move(ids);
    return back;
}

} // namespace

void Editor::change() {
    changeLines(0, 0, 0);
    history.stepKnown = false;
}

void Editor::changeLines(int a, int b, int n) {
    ++buf.edits;
    historyState& h = history;
    if (!h.stepTaken) {
        // The step before has its text now: it keeps only what it changed.
        if (!h.undo.empty()) keepDifference(h.undo.back(), buf, h);
        if (h.undo.size() >= maxUndo) h.undo.pop_front();
        h.undo.push_back(state{.lines = buf.lines, .ids = buf.ids, .cur = cur, .gen = h.gen});
        h.redo.clear();
        h.stepTaken = true;
        h.gen = ++h.lastGen;
        h.stepKnown = true;
        h.stepAny = false;
    }
    if (!h.stepKnown || (a == b && n == 0)) return;
    std::size_t first = std::size_t(a), last = std::size_t(b);
    if (!h.stepAny) {
        h.stepAny = true;
        h.stepFirst = first;
        h.stepOld = last - first;
        h.stepNow = std::size_t(n);
        return;
    }
    // The two ranges as one: lines between them are the same in both texts.
    std::size_t lo = std::min(h.stepFirst, first), hi = std::max(h.stepFirst + h.stepNow, last);
    h.stepOld += (hi - lo) - h.stepNow;
    h.stepNow = (hi - lo) - (last - first) + std::size_t(n);
    h.stepFirst = lo;
}

void Editor::setLine(int i, Line line) {
    changeLines(i, i + 1, 1);
    // The snapshot shares the chunk, so the entry is replaced in a copy of it.
    buf.lines.set(std::size_t(i), std::move(line));
}

void Editor::replaceLines(int a, int b, std::vector<Line> newLines) {
    changeLines(a, b, int(newLines.size()));
    if (newLines.size() == std::size_t(b - a)) {
        // Line for line: the ids stay.
        buf.lines.replace(std::size_t(a), std::size_t(b), std::move(newLines));
        return;
    }
    std::size_t keep = std::min(newLines.size(), std::size_t(b - a));
    std::vector<std::uint64_t> newIds;
    newIds.reserve(newLines.size());
    for (std::size_t i = 0; i < keep; ++i) newIds.push_back(buf.ids[a + i]);
    if (newLines.size() > keep) {
        std::uint64_t first = newIDs(int(newLines.size() - keep));
        for (std::size_t i = 0; i < newLines.size() - keep; ++i) newIds.push_back(first + i);
    }
    // Both change or neither: a copy of the line sequence costs only its chunk list.
    LineSeq before = buf.lines;
    buf.lines.replace(std::size_t(a), std::size_t(b), std::move(newLines));
    try {
        buf.ids.replace(std::size_t(a), std::size_t(b), std::move(newIds));
    } catch (...) {
        buf.lines = std::move(before);
        throw;
    }
    if (buf.lines.empty()) {
        buf.lines.emplace_back();
        buf.ids.push_back(newIDs(1));
        history.stepKnown = false;
    }
}

namespace {

// Undo and redo are one walk between the two stacks: each of n steps takes the newest state
// of from as the text and leaves the text on to.
void stepHistory(Editor& e, std::deque<state>& from, std::deque<state>& to, int n,
                 const char* atEnd) {
    for (int i = 0; i < n; ++i) {
        if (from.empty()) {
            if (i == 0) e.errorf(atEnd);
            return;
        }
        state& s = from.back();
        to.emplace_back();
        try {
            to.back() = restore(e, s, s.cur, e.history.gen);
        } catch (...) {
            to.pop_back();
            throw;
        }
        e.history.gen = s.gen;
        e.history.stepKnown = false;
        e.cur = s.cur;
        from.pop_back();
        ++e.buf.edits;
        e.clampCursor();
    }
}

} // namespace

void Editor::undoChange(int n) {
    stepHistory(*this, history.undo, history.redo, n, "Already at oldest change");
}

void Editor::redoChange(int n) {
    stepHistory(*this, history.redo, history.undo, n, "Already at newest change");
}

// Registers.

void Editor::setReg(char32_t r, const std::string& text, bool linewise, bool yank) {
    Register entry{text, linewise};
    if (isUpper(r)) {
        char32_t lower = r - 'A' + 'a';
        Register old;
        if (auto it = regs.find(lower); it != regs.end()) old = it->second;
        std::string head = old.text, tail = text;
        if (old.linewise && !linewise) tail += '\n';
        if (!old.linewise && !old.text.empty() && linewise) head += '\n';
        entry = Register{head + tail, old.linewise || linewise};
        regs[lower] = entry;
    } else if (isLower(r) || r == '*' || r == '+') {
        regs[r] = entry;
    } else if (yank) {
        regs['0'] = entry;
    } else if (linewise || text.find('\n') != std::string::npos) {
        for (char32_t d = '8'; d >= '1'; --d) {
            auto it = regs.find(d);
            regs[d + 1] = it == regs.end() ? Register{} : it->second;
        }
        regs['1'] = entry;
    } else {
        regs['-'] = entry;
    }
    if (clip && (isLower(r) || isUpper(r))) return;
    regs['"'] = entry;
    if (clip) setClipboard(entry.text);
}

regValue Editor::getReg(char32_t r) {
    if (isUpper(r)) r = r - 'A' + 'a';
    if (r == 0 || r == '"' || r == '*' || r == '+') {
        if (clip) {
            if (auto c = clipboardReg()) return regValue{c->text, c->linewise, true};
        }
        r = '"';
    }
    auto it = regs.find(r);
    if (it == regs.end()) return {};
    const Register& e = it->second;
    return regValue{e.text, e.linewise, !e.text.empty() || e.linewise};
}

// Messages.

void Editor::message(std::string text) {
    msg.text = std::move(text);
    msg.error = false;
    msg.file = false;
}

void Editor::errorf(std::string text) {
    msg.text = std::move(text);
    msg.error = true;
    msg.file = false;
}

void Editor::fileMessage(std::string text) {
    msg.text = std::move(text);
    msg.error = false;
    msg.file = true;
}

// Files.

void Editor::statFile() {
    file.disk.reset();
    if (auto st = files->Stat(file.name)) file.disk = *st;
}

Status Editor::Open(const std::string& n) {
    try {
        return open(n);
    } catch (const std::bad_alloc&) {
        return fendral::fail(fendral::Errc::other,
                             "E342: Out of memory: " + fendral::quoteText(n) + " not read");
    }
}

Status Editor::open(const std::string& n) {
    // Decoded as it is read, so that a large file is never held whole beside its lines.
    fileDecoder decoder;
    auto read = files->ReadFileBlocks(n, [&](std::string_view block) { decoder.add(block); });
    if (!read) {
        if (!read.error().is(fendral::Errc::notExist))
            return fendral::fail(Error(fendral::Errc::other, "open " + n, read.error()));
        file.name = n;
        file.disk.reset();
        setLines({Line()});
        fileMessage(fendral::quoteText(n) + " [New file]");
    } else {
        auto d = decoder.finish();
        file.name = n;
        setLineSeq(LineSeq::fromChunks(std::move(d.chunks)));
        opt.fileFormat = d.format.dos ? "dos" : "unix";
        fileMessage(fendral::quoteText(n) + d.format.notes() + " " + std::to_string(d.lineCount) +
                    "L, " + std::to_string(d.bytes) + "B");
        statFile();
    }
    checkRecovery();
    return {};
}

// The command loop and keys.

void Editor::outOfMemory() noexcept {
    // The command that ran short is undone as a whole (it may have stopped half way), then the
    // oldest half of the undo steps goes to make room.
    if (history.stepTaken && !history.undo.empty() && history.undo.back().gen != history.gen) {
        state& s = history.undo.back();
        try {
            restore(*this, s, cur, history.gen);
            cur = s.cur;
            history.gen = s.gen;
            history.undo.pop_back();
            history.stepKnown = false;
            clampCursor();
        } catch (const std::bad_alloc&) {
            // Only a part snapshot needs memory to be put back; the command's own is whole.
        }
    }
    history.stepTaken = false;
    keys.queue.clear();
    std::size_t drop = history.undo.empty() ? 0 : (history.undo.size() + 1) / 2;
    history.undo.erase(history.undo.begin(), history.undo.begin() + std::ptrdiff_t(drop));
    if (drop == 0) history.redo.clear();
    try {
        errorf("E342: Out of memory: the command was not done" +
               (drop ? "; the oldest " + std::to_string(drop) + " undo step" +
                           plural(std::int64_t(drop)) + " dropped"
                     : std::string()));
    } catch (const std::bad_alloc&) {
        msg.text.clear();
        msg.error = true;
    }
}

Status Editor::Run() {
    try {
        while (!quit) {
            try {
                command();
            } catch (const std::bad_alloc&) {
                outOfMemory();
            }
            // Each command clears the row at its first key: what is there now is its own.
            saveRecovery(false, !msg.text.empty());
        }
    } catch (const errInput& e) {
        saveRecovery(true);
        return fendral::fail(e.err);
    }
    removeRecovery();
    return {};
}

Code Editor::nextKey() {
    Code k;
    if (!keys.queue.empty()) {
        k = keys.queue.front();
        keys.queue.pop_front();
    } else {
        // Keys that have already arrived (a paste) are taken without drawing between them.
        if (!eventWaiting()) render();
        for (;;) {
            auto ev = pollEvent();
            if (!ev) throw errInput{ev.error()};
            if (ev->Resize) {
                render();
                continue;
            }
            if (ev->mouse) {
                if (mouseOK) {
                    mouse(*ev->mouse);
                    render();
                }
                continue;
            }
            k = ev->Key;
            break;
        }
    }
    keys.command.push_back(k);
    return k;
}

Code Editor::key() {
    Code k = nextKey();
    if (k != keys::PasteStart || pasteOK) return k;
    // A paste where one key is wanted (the argument of r, f, m or ", an operator's motion):
    // read whole, so that its text is never run as keys. One character stands for itself;
    // anything else cancels, as Esc does.
    fendral::screen::PastedText text;
    for (Code c; (c = nextKey()) != keys::PasteEnd;) text.add(c);
    auto t = text.take();
    if (t.size() != 1) return keys::Esc;
    return t[0] == U'\n' ? keys::Enter : Code(t[0]);
}

Code Editor::keyMouse() {
    struct clear {
        bool& flag;
        ~clear() { flag = false; }
    } guard{mouseOK}, paste{pasteOK};
    mouseOK = pasteOK = true;
    return key();
}

} // namespace quillo
