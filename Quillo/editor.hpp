// The vi editor's state: one buffer of lines with ids, the cursor, marks, snapshot undo and
// redo, registers, the key queue, and the services through which it reaches files and a shell.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Quillo/fileformat.hpp"
#include "libfendral/editorfiles.hpp"
#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/screen/screen.hpp"
#include "libfendral/utf8.hpp"

namespace quillo {

using fendral::Error;
using fendral::Result;
using fendral::Status;
using fendral::Time;
using fendral::screen::Code;

// The editor's files and its recovery copies (libfendral/editorfiles.hpp).
using Files = fendral::EditorFiles;
using FileInfo = fendral::FileStamp;
using fendral::RecoveryFacts;
using fendral::RecoveryJournal;
using fendral::RecoveryStore;

class Signal {
  public:
    void Close();
    bool Closed() const;
    // Waits until the signal is closed (true) or a stop is requested (false).
    bool Wait(std::stop_token stop) const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cond_;
    bool closed_ = false;
};

// The streams of one shell command. They are shared: whatever the command leaves running may
// keep them after it has returned; the editor closes them then (reads give end of input,
// writes are dropped).
struct ShellIO {
    std::shared_ptr<fendral::Reader> Stdin;
    std::shared_ptr<fendral::Writer> Stdout; // error output goes here too
    std::shared_ptr<const Signal> Interrupt; // closed on Ctrl+C; may be absent
};

class Shell {
  public:
    virtual ~Shell() = default;
    virtual Status Interactive(ShellIO io) = 0;
    virtual Status Run(const std::string& command, ShellIO io) = 0;
    // Whether commands can have the terminal now; by default a shell has none to give them.
    virtual bool HasTerminal() { return false; }
    // Runs a command at the terminal itself (a program there gets the terminal) while the
    // editor's screen is suspended: the header lines first, then the command, a line saying how
    // it failed, and the footer on a line of its own, left there for the editor's next key.
    // Asked only of a shell that has the terminal.
    virtual void RunAtTerminal(const std::string&, const std::vector<std::string>&,
                               std::string_view) {}
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> Get() = 0;
    virtual Status Set(const std::string& text) = 0;
};

struct pos {
    int line = 0;
    int col = 0;
    bool operator==(const pos&) const = default;
};

// One undo or redo snapshot. Copying the text's sequences shares their chunks, so a snapshot
// costs memory only where a later change copies a chunk. A part snapshot holds only where it
// differs from its neighbour toward the current text (for the newest, the text itself; else
// the next snapshot's text): that text with its lines first .. first+count-1 replaced by
// partLines and partIds. A small change thus keeps no chunk alive once the text moves on.
using LineSeq = Seq<Line>;
using IDSeq = Seq<std::uint64_t, IdChunk>; // a run of consecutive ids costs a chunk no more
struct state {
    LineSeq lines{};
    IDSeq ids{};
    pos cur;
    std::int64_t gen = 0;
    bool part = false;
    std::size_t first = 0, count = 0;
    std::vector<Line> partLines{};
    std::vector<std::uint64_t> partIds{};
};

// Linewise text is whole lines, each followed by "\n"; characterwise text holds "\n" only
// between the lines it spans.
struct Register {
    std::string text;
    bool linewise = false;
    bool operator==(const Register&) const = default;
};

// A mark names its line by id, so it follows the line through inserts and deletes around it.
struct mark {
    std::uint64_t id = 0; // 0: not set
    int col = 0;
    bool operator==(const mark&) const = default;
};

struct options {
    bool number = false;
    bool ignoreCase = false;
    bool autoIndent = false;
    int tabStop = 8;
    int shiftWidth = 8;
    bool expandTab = false;
    bool list = false;
    std::string fileFormat = "unix"; // or "dos"
    bool wrap = true;
    bool readOnly = false;
};

// One editor event: exactly one of the three is meaningful.
struct event {
    Code Key = 0;
    bool Resize = false;
    std::optional<fendral::screen::Event> mouse;
};

// Raised by key when reading the next key fails; caught only by Run.
struct errInput {
    Error err;
};

// Where a motion goes and how an operator treats its range; ok false when it failed.
struct motionResult {
    pos p;
    bool linewise = false;
    bool inclusive = false;
    bool jump = false;
    bool keepWant = false;
    bool wantEnd = false;
    bool ok = false;
};

struct regValue {
    std::string text;
    bool linewise = false;
    bool ok = false;
};

class keyPump;
class recoveryWriter;

// Rendering: the cell layout of a line (cells, 0 for the right half of a wide character, and
// the offset of each character's first cell plus the offset after the last character), a line
// split into screen rows (each cell offset's row and column, and those of the offset after the
// last cell), and the text area (width and rows for the text, gutter width).
struct cellLayout {
    std::u32string cells;
    std::vector<int> offsets;
};
struct rowLayout {
    std::vector<std::u32string> rows;
    std::vector<int> row, col;
};
struct areaSize {
    int width = 1, rows = 1, gutter = 0;
};
using cellRow = std::vector<fendral::screen::Cell>;

// The text: its lines, each line's id, and a count of changes.
struct bufferState {
    LineSeq lines;
    IDSeq ids;
    std::uint64_t lastID = 0; // the last id given to a line
    // Grows with every change of the text, also within one undo step (as a long insert makes
    // many): what tells a recovery copy that it is behind.
    std::uint64_t edits = 0;
};

// Undo steps, and the generation that names each state of the text: a step restores the
// generation it was taken at, so the text is unmodified whenever gen equals savedGen.
struct historyState {
    std::deque<state> undo; // oldest first
    std::deque<state> redo; // newest last
    std::int64_t gen = 0;
    std::int64_t savedGen = 0;
    std::int64_t lastGen = 0; // the last generation given out
    bool stepTaken = false;   // the command being run has taken its undo step
    // What the newest step has changed so far, while only setLine and replaceLines changed it:
    // from line stepFirst on, stepNow lines of the text stand for stepOld of the step's
    // snapshot (nothing yet when !stepAny). Unknown after any other change, undo or redo.
    bool stepKnown = false, stepAny = false;
    std::size_t stepFirst = 0, stepOld = 0, stepNow = 0;
};

// What n, N, ;, "," and & repeat: the last search, character find and substitution.
struct searchState {
    char32_t findKey = 0; // f, F, t or T; 0: none yet
    char32_t findChar = 0;
    std::string pattern;
    bool backward = false;
    std::string subPattern;
    std::string replacement;
    std::string subFlags;
};

// Keys waiting to be read before the screen's, and what "." and a counted insert replay.
struct keyState {
    std::deque<Code> queue;
    std::vector<Code> command;  // the keys of the command being run
    std::vector<Code> change;   // the keys of the last change
    int changeCount = 0;        // the count it was given
    bool replaying = false;     // "." is running change
    std::vector<Code> inserted; // the keys typed in the running insert
};

// The status line's message; a file's message is shortened from the left.
struct messageState {
    std::string text;
    bool error = false;
    bool file = false;
};

struct fileState {
    std::string name;
    std::string alternate; // the file edited before
    // The file's size and time when it was last read or written; none when unknown.
    std::optional<FileInfo> disk;
};

// The first line shown, the first column shown when lines do not wrap, and the lines ^D and
// ^U scroll (0: half the text area). A top line taller than the text area is shown from its
// row skip on, so that the cursor's row is on screen; skipID names the line skip is for.
struct viewState {
    int top = 0;
    int left = 0;
    int halfPage = 0;
    int skip = 0;
    std::uint64_t skipID = 0;
};

// The cells of a frame being drawn aside (see beginFrame).
struct frameState {
    std::vector<fendral::screen::Cell> cells;
    std::vector<bool> drawn;   // rows drawn since beginFrame
    int width = 0, height = 0; // 0 outside a frame: cells go to the screen at once
};

// The recovery copy of the unsaved text.
struct recoveryState {
    // The generation and the count of edits of the text the last copy holds; gen 0: no copy.
    std::int64_t gen = 0;
    std::uint64_t edits = 0;
    std::chrono::steady_clock::time_point saved{}; // when the last copy was made
    // The text the copy holds (a copy of the line store, sharing its chunks), so that the next
    // copy adds only the lines that differ; empty when the next copy must be whole. Chunks
    // still shared mark lines unchanged without looking at them.
    LineSeq lines;
    bool dos = false;                  // the copy's line ends
    std::uint64_t base = 0, added = 0; // bytes of the whole copy, of changes
    int changes = 0;                   // changes added to the whole copy
    bool blocked = false; // no copies while one from an earlier session waits to be recovered
    // Writes the copies when the store takes them from another thread; made at the first copy.
    std::shared_ptr<recoveryWriter> writer;
    // A copy's failure not told yet: it waits while the status row holds a command's own
    // message (the error of a write that failed for the same cause, above all), so that the
    // user reads that first.
    std::string untold;
};

struct Editor {
    fendral::screen::Screen* scr = nullptr;
    Files* files = nullptr;
    Shell* shell = nullptr; // may be absent
    Clipboard* clip = nullptr;
    bufferState buf;
    historyState history;
    pos cur;
    int want = 0;
    bool wantEnd = false;
    viewState view;
    fileState file;
    std::map<char32_t, Register> regs; // the unnamed register is '"'
    bool clipWarned = false;
    std::map<char32_t, mark> marks;
    mark prevMark;
    options opt;
    messageState msg;
    searchState search;
    std::string lastShell;
    keyState keys;
    bool inserting = false;
    bool cmdActive = false;
    std::string cmdline;
    bool quit = false;
    std::shared_ptr<keyPump> pump;
    std::deque<event> pendingEvents; // read from the screen, not handled yet
    bool mouseOK = false;
    bool pasteOK = false; // key may give a paste's start marker: the caller takes the paste
    frameState frame;
    recoveryState recovery;

    // Offered to the vi command.
    Status Open(const std::string& name);
    Status open(const std::string& name);
    Status Recover(const std::string& name);
    Status Run();
    void Message(std::string text) { message(std::move(text)); }
    bool Modified() const { return history.gen != history.savedGen; }
    // The recovery copy holds the text as it is now.
    bool recoveryCurrent() const {
        return history.gen == recovery.gen && buf.edits == recovery.edits;
    }

    // Keys. key gives a paste as one key (see there); keyMouse also takes mouse events and
    // gives a paste's start marker.
    Code nextKey();
    Code key();
    Code keyMouse();

    // The line store.
    void setLine(int i, Line line);
    void replaceLines(int a, int b, std::vector<Line> newLines);
    void change();
    // change for lines a .. b-1 about to become n lines.
    void changeLines(int a, int b, int n);
    void setLines(std::vector<Line> newLines);
    void setLineSeq(LineSeq newLines);
    std::uint64_t newIDs(int n); // the first of n consecutive new ids
    void clampCursor();
    void undoChange(int n);
    // A command ran out of memory: it is undone, the oldest undo steps go, and a message says
    // so; the editor carries on.
    void outOfMemory() noexcept;
    void redoChange(int n);

    // Registers.
    void setReg(char32_t r, const std::string& text, bool linewise, bool yank);
    regValue getReg(char32_t r);
    void setClipboard(const std::string& text);
    std::optional<Register> clipboardReg();
    void clipFailed(const Error& e);

    // Messages; the caller formats the text.
    void message(std::string text);
    void errorf(std::string text);
    void fileMessage(std::string text);

    void statFile();

    // Recovery copies.
    RecoveryStore* recoveryStore() const;
    // Copies the text when one is due, and tells a copy's failure; with hold, one that fails
    // waits for a later call (the status row holds a message of the command's own).
    void saveRecovery(bool force, bool hold = false);
    void copyRecovery(bool force);
    void recoveryFailedWith(const Error& e);
    // Adds the change since the last copy to it; false when a whole copy is due instead.
    bool appendRecovery(bool dos);
    // How long until the pacing lets a copy of changes not copied yet be made; none when no
    // copy is waiting.
    std::optional<std::chrono::milliseconds> recoveryDue() const;
    void removeRecovery();
    void checkRecovery();
    // Waits until the copies handed to the writing thread are written (or have failed).
    void recoveryIdle();
    // Takes a failure of the writing thread: reported, and the next copy is whole.
    void recoveryFailed();

    // Key input from the screen.
    Result<std::vector<event>> readEvents();
    Result<event> pollEvent();
    // An event can be had without waiting.
    bool eventWaiting();

    // The ex command line (Quillo/ex.cpp). Ex hands an error back unshown and puts the output
    // lines in the message; ex shows the error, or the output (several lines in the pager).
    Status Ex(std::string_view line);
    void ex(std::string_view line);
    // The next key without a redraw and without recording it; resize and mouse events are
    // dropped.
    Code rawKey();

    // Provided by the renderer, normal mode and the mouse handler.
    void render();
    void command();
    void mouse(const fendral::screen::Event& ev);

    // Rendering, scrolling and the command-line editor.
    cellLayout cellsOf(const Line& line) const;
    int colAtScreen(int line, int x) const;
    areaSize textArea() const;
    int lineHeight(int i, int width) const;
    void scrollToCursor();
    // The rows of the top line not shown (see viewState).
    int skippedRows() const;
    std::pair<int, int> visibleLines(); // top and the last whole line shown
    std::pair<int, int> visibleLinesFrom(int start) const;
    void drawRow(int y, int width, std::span<const fendral::screen::Cell> cells, int gutterWidth,
                 std::span<const fendral::screen::Cell> gutter);
    void drawStatus(int width, int row, int& cursorX, int& cursorY);
    void setCell(int x, int y, fendral::screen::Cell c);
    void beginFrame(int w, int h);
    void endFrame();
    // The typed text (UTF-8) and true, or an empty text and false when it was cancelled.
    std::pair<std::string, bool> readLineWith(std::string_view prompt, std::string_view initial);
    void scrollPages(int n);
    void scrollHalf(int count, int direction);
    void scrollLines(int n);

    // Key pump and mouse.
    std::shared_ptr<keyPump> startPump();
    void moved();
    std::optional<pos> posAtCell(int x, int y);

    // The ! operator's filter over lines first..last; true when a command line was run.
    bool filterOperator(int first, int last);

    // Normal mode.
    bool normal(Code k, int count, char32_t reg);
    bool operate(Code op, int count, char32_t reg, Code motionKey);
    void moveTo(pos p, bool linewise, bool inclusive, bool jump, bool keepWant, bool wantEnd);
    int colForWant(int line);
    std::pair<std::string, bool> textOf(pos from, pos to, bool linewise) const;
    void deleteText(pos from, pos to, bool linewise);
    pos insertText(pos at, std::string_view text);
    bool put(char32_t reg, int count, bool before);
    bool replaceChars(int count);
    bool join(int count);
    bool toggleCase(int count);
    void shift(int first, int last, int amount, bool right);
    void repeat(int count);
    void fileInfo();
    void redraw();
    int screenCol(pos p) const;
    mark markAt(pos p) const;
    int indentWidth(const Line& line) const;
    std::u32string makeIndent(int width) const;
    std::pair<std::string, bool> readLine(std::string_view prompt) {
        return readLineWith(prompt, "");
    }

    // Motions.
    motionResult motion(Code k, int count, Code op);
    int classAt(pos p, bool big) const;
    bool fwdWord(pos& p, int count, bool big, bool op) const;
    bool bckWord(pos& p, int count, bool big) const;
    bool endWord(pos& p, int count, bool big, bool cw) const;
    bool skipFwd(pos& p, int cls, bool big) const;
    bool skipBack(pos& p, int cls, bool big) const;
    std::optional<pos> matchBracket() const;
    std::optional<int> find(char32_t k, char32_t ch, int count, bool repeat) const;
    int lineOf(std::uint64_t id) const;

    // Insert mode.
    void insert(int n, Code k);
    // The text of a paste whose start marker was just read: the keys up to its end marker,
    // each also added to into when given (so that the insertion can be repeated).
    std::string pastedText(std::vector<Code>* into);
    void openLine(bool above);
    void insertKey(Code k);
    std::optional<std::string> typedText(std::span<const Code> keys) const;
    void insertRune(char32_t r);
};

std::unique_ptr<Editor> New(fendral::screen::Screen& scr, Files& files, Shell* shell);

// Rendering helpers: rows of a line's cells at a width (a wide character never split; with
// cursorAfterEnd an extra empty row when the last is full), the gutter's number cells, and a
// cell row cut to n cells from the left ("<" and the end) or in the middle ("...").
rowLayout wrapRows(std::u32string_view cells, int width, bool cursorAfterEnd);
cellRow numberCells(int n, int gutter);
cellRow shorten(std::span<const fendral::screen::Cell> cells, int n, bool fromLeft,
                fendral::screen::Attr attr);
cellRow plainCells(std::u32string_view cells, fendral::screen::Attr attr = 0);

// Screen events to editor events: a resize, a mouse event, or one event per key code.
std::vector<event> eventsOf(const fendral::screen::Event& ev);

// One final "\n" is dropped and the rest split at every "\n"; "" gives one empty line.
std::vector<Line> splitLines(std::string_view text);
// Every line followed by "\n".
std::string joinLines(std::span<const Line> lines);
// Lines first .. first+n-1 of a sequence, each followed by "\n".
std::string joinLines(const LineSeq& lines, std::size_t first = 0, std::size_t n = ~std::size_t(0));

// Register and message text is the UTF-8 of the code points (raw-byte code points included);
// an invalid byte reads back as U+FFFD.
std::string stringOf(std::u32string_view s);
std::string lineString(const Line& l);
// A line goes the quick way; anything else that converts to a view of code points the other.
template <class L>
requires std::same_as<L, Line> std::string stringOf(const L& l) {
    return lineString(l);
}
std::u32string runesOf(std::string_view s);

using fendral::cleanClipboard;

// Small helpers of normal mode and motions.
int firstNonBlank(const Line& line);      // a line of blanks: its last index; empty: 0
int firstNonBlankOrEnd(const Line& line); // a line of blanks or an empty line: its length
std::u32string leadingBlanks(const Line& line);
std::vector<Code> keysOf(std::string_view text);
inline const char* plural(std::int64_t n) {
    return n == 1 ? "" : "s";
}
bool isMotion(Code k);
bool isWordChar(char32_t r);

} // namespace quillo
