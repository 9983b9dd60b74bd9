#include "Quillo/editor.hpp"

#include <algorithm>
#include <new>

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

std::int64_t lineCount(std::string_view data) {
    std::int64_t n = std::count(data.begin(), data.end(), '\n');
    if (!data.empty() && data.back() != '\n') ++n;
    return n;
}

std::string quote(std::string_view s) {
    return fendral::quoteText(s);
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
    std::uint64_t first = nextID + 1;
    nextID += std::uint64_t(std::max(n, 0));
    return first;
}

void Editor::setLines(std::vector<Line> newLines) {
    if (newLines.empty()) newLines.emplace_back();
    std::uint64_t first = newIDs(int(newLines.size()));
    std::vector<std::uint64_t> newIds(newLines.size());
    for (std::size_t i = 0; i < newIds.size(); ++i) newIds[i] = first + i;
    lines = LineSeq(std::move(newLines));
    ids = IDSeq(std::move(newIds));
    marks.clear();
    prevMark = mark{};
    cur = pos{};
    top = 0;
    undo.clear();
    redo.clear();
    gen = savedGen = ++nextGen;
    ++edits;
}

void Editor::clampCursor() {
    cur.line = std::clamp(cur.line, 0, int(lines.size()) - 1);
    int n = int(lines[cur.line].size());
    cur.col = n == 0 ? 0 : std::clamp(cur.col, 0, n - 1);
}

void Editor::change() {
    ++edits;
    if (undoSaved) return;
    if (undo.size() >= maxUndo) undo.erase(undo.begin());
    undo.push_back(state{lines, ids, cur, gen});
    redo.clear();
    undoSaved = true;
    gen = ++nextGen;
}

void Editor::setLine(int i, Line line) {
    change();
    // The snapshot shares the chunk, so the entry is replaced in a copy of it.
    lines.set(std::size_t(i), std::move(line));
}

void Editor::replaceLines(int a, int b, std::vector<Line> newLines) {
    change();
    std::size_t keep = std::min(newLines.size(), std::size_t(b - a));
    std::vector<std::uint64_t> newIds;
    newIds.reserve(newLines.size());
    for (std::size_t i = 0; i < keep; ++i) newIds.push_back(ids[a + i]);
    if (newLines.size() > keep) {
        std::uint64_t first = newIDs(int(newLines.size() - keep));
        for (std::size_t i = 0; i < newLines.size() - keep; ++i) newIds.push_back(first + i);
    }
    // Both change or neither: a copy of the line sequence costs only its chunk list.
    LineSeq before = lines;
    lines.replace(std::size_t(a), std::size_t(b), std::move(newLines));
    try {
        ids.replace(std::size_t(a), std::size_t(b), std::move(newIds));
    } catch (...) {
        lines = std::move(before);
        throw;
    }
    if (lines.empty()) {
        lines.emplace_back();
        ids.push_back(newIDs(1));
    }
}

void Editor::undoChange(int n) {
    for (int i = 0; i < n; ++i) {
        if (undo.empty()) {
            if (i == 0) errorf("Already at oldest change");
            return;
        }
        state s = std::move(undo.back());
        undo.pop_back();
        redo.push_back(state{std::move(lines), std::move(ids), s.cur, gen});
        lines = std::move(s.lines);
        ids = std::move(s.ids);
        gen = s.gen;
        ++edits;
        cur = s.cur;
        clampCursor();
    }
}

void Editor::redoChange(int n) {
    for (int i = 0; i < n; ++i) {
        if (redo.empty()) {
            if (i == 0) errorf("Already at newest change");
            return;
        }
        state s = std::move(redo.back());
        redo.pop_back();
        undo.push_back(state{std::move(lines), std::move(ids), s.cur, gen});
        lines = std::move(s.lines);
        ids = std::move(s.ids);
        gen = s.gen;
        ++edits;
        cur = s.cur;
        clampCursor();
    }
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
    msg = std::move(text);
    err = false;
    msgFile = false;
}

void Editor::errorf(std::string text) {
    msg = std::move(text);
    err = true;
    msgFile = false;
}

void Editor::fileMessage(std::string text) {
    msg = std::move(text);
    err = false;
    msgFile = true;
}

// Files.

void Editor::statFile() {
    diskInfo.reset();
    if (auto st = files->Stat(name)) diskInfo = *st;
}

Status Editor::Open(const std::string& n) {
    try {
        return open(n);
    } catch (const std::bad_alloc&) {
        return fendral::fail(fendral::Errc::other,
                             "E342: Out of memory: " + quote(n) + " not read");
    }
}

Status Editor::open(const std::string& n) {
    auto data = files->ReadFile(n);
    if (!data) {
        if (!data.error().is(fendral::Errc::notExist))
            return fendral::fail(Error(fendral::Errc::other, "open " + n, data.error()));
        name = n;
        diskInfo.reset();
        setLines({Line()});
        fileMessage(quote(n) + " [New file]");
    } else {
        auto d = decodeFile(*data);
        name = n;
        setLines(std::move(d.lines));
        opt.fileFormat = d.format.dos ? "dos" : "unix";
        fileMessage(quote(n) + d.format.notes() + " " + std::to_string(lineCount(*data)) + "L, " +
                    std::to_string(data->size()) + "B");
        statFile();
    }
    checkRecovery();
    return {};
}

// The command loop and keys.

void Editor::outOfMemory() noexcept {
    // The command that ran short is undone as a whole (it may have stopped half way), then the
    // oldest half of the undo steps goes to make room.
    if (undoSaved && !undo.empty() && undo.back().gen != gen) {
        state& s = undo.back();
        lines = std::move(s.lines);
        ids = std::move(s.ids);
        cur = s.cur;
        gen = s.gen;
        undo.pop_back();
        clampCursor();
    }
    undoSaved = false;
    queue.clear();
    std::size_t drop = undo.empty() ? 0 : (undo.size() + 1) / 2;
    undo.erase(undo.begin(), undo.begin() + std::ptrdiff_t(drop));
    if (drop == 0) redo.clear();
    try {
        errorf("E342: Out of memory: the command was not done" +
               (drop ? "; the oldest " + std::to_string(drop) + " undo step" +
                           plural(std::int64_t(drop)) + " dropped"
                     : std::string()));
    } catch (const std::bad_alloc&) {
        msg.clear();
        err = true;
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
            saveRecovery(false);
        }
    } catch (const errInput& e) {
        saveRecovery(true);
        return fendral::fail(e.err);
    }
    removeRecovery();
    return {};
}

Code Editor::key() {
    Code k;
    if (!queue.empty()) {
        k = queue.front();
        queue.pop_front();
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
    rec.push_back(k);
    return k;
}

Code Editor::keyMouse() {
    struct clear {
        bool& flag;
        ~clear() { flag = false; }
    } guard{mouseOK};
    mouseOK = true;
    return key();
}

} // namespace quillo
