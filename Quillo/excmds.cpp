// The ex commands that meet the file service and move whole lines, the printed form of a line,
// and the pager for output longer than one line.
#include <algorithm>
#include <cstdio>

#include "Quillo/ex.hpp"
#include "Quillo/width.hpp"
#include "libfendral/quote.hpp"

namespace quillo {

namespace scr = fendral::screen;

namespace {

// Callers may pass an index past the end, which is pulled back to the last line. The buffer must
// hold at least one line, as the clamp would otherwise have an upper bound of -1.
void toIndex(Editor& e, int i) {
    e.cur.line = std::clamp(i, 0, int(e.buf.lines.size()) - 1);
    e.cur.col = firstNonBlank(e.buf.lines[e.cur.line]);
}

// A negative row comes from a screen one row high, where the pager still shows one line per page
// and places it at row -1.
void drawText(Editor& e, int y, int width, const std::vector<scr::Cell>& cells) {
    if (y >= 0) e.drawRow(y, width, cells, 0, {});
}

} // namespace

// first and last count from 1, and a count of 0 means that no range was given. Each refusal made
// here comes before the file is touched.
Status write(Editor& e, int first, int last, int count, std::string_view arg, bool force) {
    int n = int(e.buf.lines.size());
    bool whole = count == 0 || (first == 1 && last == n);
    std::string target = arg.empty() ? e.file.name : std::string(arg);
    if (target.empty()) return fendral::fail(exError("E32: No file name"));
    // Another spelling of the edited file's path is the edited file.
    bool edited =
        !e.file.name.empty() && (target == e.file.name || e.files->SameFile(target, e.file.name));
    if (!force && edited) {
        if (e.opt.readOnly)
            return fendral::fail(exError("E45: 'readonly' option is set (add ! to override)"));
        if (e.file.disk) {
            // If the file can no longer be found there is nothing to compare, and the write goes
            // on.
            auto st = e.files->Stat(target);
            if (st && (st->ModTime != e.file.disk->ModTime || st->Size != e.file.disk->Size))
                return fendral::fail(exError(
                    "WARNING: The file has been changed since reading it (add ! to override)"));
        }
    }
    // Another file that is there is never written over unasked, whole or in part.
    if (!force && !edited && e.files->Stat(target))
        return fendral::fail(exError("E13: File exists (add ! to override)"));
    std::size_t from = whole ? 0 : std::size_t(first - 1);
    std::size_t nOut = whole ? e.buf.lines.size() : std::size_t(last - first + 1);
    bool dos = e.opt.fileFormat == "dos";
    // Encoded as it is written, so that a large text is not made whole beside its lines.
    std::uint64_t bytes = 0;
    auto text = [&](const fendral::PutPiece& put) {
        // Starts again from zero on each call, so producing the text a second time would not
        // double the count in the message.
        bytes = 0;
        return encodeFilePieces(e.buf.lines, dos, from, nOut, [&](std::string_view piece) {
            bytes += piece.size();
            return put(piece);
        });
    };
    auto shown = e.files->WriteFileInPieces(target, text, force);
    if (!shown && shown.error().is(fendral::Errc::readOnly))
        return fendral::fail(
            exError("E505: " + fendral::quoteText(target) + " is read-only (add ! to override)"));
    if (!shown)
        return fendral::fail(
            exError("E212: Can't open file for writing: " + target + ": " + shown.error().text()));
    // Done after the write succeeded, so a failure leaves the buffer unnamed. The new name makes
    // this its own file, and a whole write can then count as a save.
    if (e.file.name.empty()) {
        e.file.name = target;
        edited = true;
    }
    // After a partial write the file lacks some of the text, so the saved generation, the recorded
    // file state and the recovery copy are left as they were.
    if (whole && edited) {
        e.history.savedGen = e.history.gen;
        e.statFile();
        e.removeRecovery();
    }
    e.fileMessage(fendral::quoteText(*shown) + (dos ? " [dos]" : "") + " " + std::to_string(nOut) +
                  "L, " + std::to_string(bytes) + "B written");
    return {};
}

Status edit(Editor& e, std::string_view arg, bool force) {
    std::string target(arg);
    if (arg == "#") {
        if (e.file.alternate.empty()) return fendral::fail(exError("E23: No alternate file"));
        // Copied before the alternate name is replaced further down, which is what lets the two
        // names swap.
        target = e.file.alternate;
    }
    if (e.Modified() && !force)
        return fendral::fail(exError("E37: No write since last change (add ! to override)"));
    if (target.empty()) target = e.file.name;
    if (target.empty()) return fendral::fail(exError("E32: No file name"));
    if (force) e.removeRecovery();
    if (target != e.file.name) e.file.alternate = e.file.name;
    return e.Open(target);
}

// The new lines go after line last, and 0 puts them at the top.
Status readFile(Editor& e, int, int last, int, std::string_view arg) {
    std::string target = arg.empty() ? e.file.name : std::string(arg);
    if (target.empty()) return fendral::fail(exError("E32: No file name"));
    // Blocks are gathered here and reach the buffer after the whole read succeeded, so a failure
    // part way leaves the text alone.
    fileDecoder decoder;
    if (!e.files->ReadFileBlocks(target, [&](std::string_view b) { decoder.add(b); }))
        return fendral::fail(exError("E484: Can't open file " + target));
    putLines(e, last, decoder.finish().takeLines());
    return {};
}

// index is the number of lines that stay above the new ones. An empty list returns before any
// change is recorded.
void putLines(Editor& e, int index, std::vector<Line> lines) {
    if (lines.empty()) return;
    e.replaceLines(index, index, std::move(lines));
    toIndex(e, index);
}

// dest is the line, counted from 1, after which the block goes, with 0 for the top.
Status moveLines(Editor& e, int first, int last, int, int dest, bool move) {
    int n = last - first + 1;
    if (!move) {
        std::vector<Line> copies = e.buf.lines.vec(std::size_t(first - 1), std::size_t(last));
        putLines(e, dest, std::move(copies));
        toIndex(e, dest + n - 1);
        return {};
    }
    if (dest >= first && dest <= last - 1)
        return fendral::fail(exError("E134: Cannot move a range of lines into itself"));
    // The block is already in place. Returning before change() keeps an empty step out of the undo
    // history.
    if (dest == last || dest == first - 1) {
        toIndex(e, last - 1);
        return {};
    }
    e.change();
    auto blockLines = e.buf.lines.vec(std::size_t(first - 1), std::size_t(last));
    auto blockIds = e.buf.ids.vec(std::size_t(first - 1), std::size_t(last));
    e.buf.lines.erase(std::size_t(first - 1), std::size_t(last));
    e.buf.ids.erase(std::size_t(first - 1), std::size_t(last));
    std::size_t at = std::size_t(dest > last ? dest - n : dest);
    e.buf.lines.insert(at, std::move(blockLines));
    e.buf.ids.insert(at, std::move(blockIds));
    toIndex(e, dest > last ? dest - 1 : dest + n - 1);
    return {};
}

std::string printLine(const Editor& e, int index, bool number, bool list) {
    std::string out;
    if (number) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%6d  ", index + 1);
        out = buf;
    }
    std::u32string text;
    for (char32_t c : e.buf.lines[std::size_t(index)]) {
        if (c == '\t' && !list)
            text += c;
        else
            text += runeCells(c);
    }
    if (list) text += U'$';
    // Drops the zero that fills the second cell of a wide character; it matters for drawing but
    // would be a stray zero byte in a string.
    std::erase(text, U'\0');
    return out + stringOf(text);
}

std::vector<scr::Cell> textCells(std::u32string_view text) {
    std::vector<scr::Cell> cells;
    for (char32_t c : text) {
        if (c == '\t') {
            // Adds at least one blank, so a tab at column 8 runs on to 16. Stops are 8 cells apart
            // here, whatever the tabstop option says.
            do cells.push_back(scr::Cell{.R = ' ', .Fg = 0, .Bg = 0});
            while (cells.size() % 8 != 0);
            continue;
        }
        for (char32_t r : runeCells(c)) cells.push_back(scr::Cell{.R = r, .Fg = 0, .Bg = 0});
    }
    return cells;
}

void show(Editor& e, const std::vector<std::string>& output) {
    if (output.empty()) return;
    // A tab needs the expansion done by textCells, so even a single line goes to the pager if it
    // has one.
    if (output.size() == 1 && output[0].find('\t') == std::string::npos) {
        e.message(output[0]);
        return;
    }
    auto [cols, rows] = e.scr->Size();
    // One row is kept for the prompt. The lower bound of 1 keeps the loop advancing on a screen
    // with a single row.
    int perPage = std::max(rows - 1, 1);
    for (std::size_t start = 0; start < output.size(); start += std::size_t(perPage)) {
        e.render();
        std::size_t k = std::min(output.size() - start, std::size_t(perPage));
        for (std::size_t i = 0; i < k; ++i)
            drawText(e, rows - 1 - int(k) + int(i), cols, textCells(runesOf(output[start + i])));
        bool more = start + k < output.size();
        std::u32string prompt = more ? U"-- More --" : U"Press ENTER or type command to continue";
        drawText(e, rows - 1, cols, textCells(prompt));
        e.scr->ShowCursor(std::min(cols - 1, int(prompt.size())), rows - 1, scr::CursorInsert);
        (void)e.scr->Flush();
        Code k2 = e.rawKey();
        if (more) {
            if (k2 == 'q') break;
            continue;
        }
        // Blank, Enter, Escape, Ctrl-C and Ctrl-J just close the pager. Another key goes to the
        // front of the queue, ahead of keys already waiting, and begins the next command.
        if (k2 != ' ' && k2 != scr::KindCode(scr::KeyEnter) &&
            k2 != scr::KindCode(scr::KeyEscape) && k2 != scr::Ctrl('c') && k2 != scr::Ctrl('j'))
            e.keys.queue.push_front(k2);
    }
    e.message("");
}

} // namespace quillo
