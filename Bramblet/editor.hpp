// The menu editor: its state, the services it reaches the world through, and its event loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bramblet/fileformat.hpp"
#include "Bramblet/menu.hpp"
#include "Bramblet/search.hpp"
#include "libfendral/editorfiles.hpp"
#include "libfendral/error.hpp"
#include "libfendral/recoverywriter.hpp"
#include "libfendral/screen/screen.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

using fendral::Error;
using fendral::Result;
using fendral::Status;
using fendral::Time;
using fendral::screen::Event;
using fendral::screen::Screen;

// Services. The editor holds them by pointer and never owns them; each must outlive the editor.
// An absent optional service (a null pointer) switches its feature off.

struct FileEntry {
    std::string Name;
    bool Dir = false;
};

// The editor's files (libfendral/editorfiles.hpp), by whatever names the host uses; Abs gives
// the name a file is known by.
class Files : public virtual fendral::EditorFiles {
  public:
    virtual Result<std::string> Abs(std::string_view name) = 0;
    virtual std::vector<std::string> Drives() = 0;
    // A failed listing may still come with the entries read so far.
    virtual std::pair<std::vector<FileEntry>, std::optional<Error>>
    ReadDir(std::string_view name) = 0;
    // Whether names use "/" alone between folders (false: the platform's own separators too).
    virtual bool SlashNames() { return false; }
};

using FileInfo = fendral::FileStamp;
using fendral::RecoveryFacts;
using fendral::RecoveryJournal;
using fendral::RecoveryStore;

class Config {
  public:
    virtual ~Config() = default;
    virtual Result<std::string> Load() = 0;
    virtual Status Save(std::string_view data) = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> Get() = 0;
    virtual Status Set(std::string_view text) = 0;
};

class Printer {
  public:
    virtual ~Printer() = default;
    virtual Status Print(std::string_view text) = 0;
};

// The shortcut scheme; any value other than wordstar counts as modern.
enum class KeyMode : std::uint8_t { modern = 0, wordstar = 1 };
std::string_view String(KeyMode m);

struct Options {
    bool Mono = false; // draw without colours
    bool NoHi = false; // at most 8 colours
    bramblet::Printer* Printer = nullptr;
    bramblet::Config* Config = nullptr;
    bool CRLF = false; // line ends of a new file
    KeyMode Keys = KeyMode::modern;
    bool KeysSet = false; // Keys overrides the settings file
    bool ReadOnly = false;
    bool Recover = false; // declared; nothing reads it
    bramblet::Clipboard* Clipboard = nullptr;
};

// One line of text as UTF-8: a piece of the text a file was loaded with (every line of that
// file shares it) or a text of its own. A stored line is never changed in place: an edit stores
// a fresh one, so a copy of the list of lines (a snapshot) stays valid. A large file has a line
// for every few dozen bytes, so a line is kept small: its place in a text of at most maxText
// bytes.
class Line {
  public:
    static constexpr size_t maxText = 0xFFFFFFFF;
    Line() = default;
    // off + len must be within maxText.
    Line(std::shared_ptr<const std::string> text, size_t off, size_t len)
        : text_(std::move(text)), off_(static_cast<std::uint32_t>(off)),
          len_(static_cast<std::uint32_t>(len)) {}
    std::string_view bytes() const {
        return text_ ? std::string_view(*text_).substr(off_, len_) : std::string_view();
    }
    // The code points.
    std::u32string text() const;
    // Bytes [from, from + n) of the line, sharing its storage.
    Line sub(size_t from, size_t n) const { return Line(text_, off_ + from, n); }
    // The same stored line (so the same text); false says nothing about the text.
    bool same(const Line& o) const { return text_ == o.text_ && off_ == o.off_ && len_ == o.len_; }

  private:
    friend class LineList;
    std::shared_ptr<const std::string> text_;
    std::uint32_t off_ = 0, len_ = 0;
};
Line makeLine(std::u32string_view s);

// The lines of a text in chunks shared between copies: copying the list (as a snapshot does)
// costs the number of chunks, and a change copies only the chunk it touches when that chunk is
// shared. A chunk keeps a line that is a piece of the text most of its lines come from (the
// file it was loaded with) as its place there, 8 bytes, and any other line whole beside them.
class LineList {
    struct chunk {
        static constexpr std::uint32_t ownMark = 0xFFFFFFFF; // off of a line kept in own
        struct place {
            std::uint32_t off, len; // in text; for a line of its own, ownMark and its index
        };
        std::shared_ptr<const std::string> text;
        std::vector<place> places;
        std::vector<Line> own;

        size_t size() const { return places.size(); }
        Line at(size_t j) const {
            const place& p = places[j];
            return p.off == ownMark ? own[p.len] : Line(text, p.off, p.len);
        }
        void set(size_t j, Line l);
        std::vector<Line> lines() const;
        static chunk of(std::vector<Line> lines);
        // Line j here is the same stored line as line oj of o (Line::same), found without
        // making either.
        bool sameAt(size_t j, const chunk& o, size_t oj) const {
            const place &a = places[j], &b = o.places[oj];
            bool ownA = a.off == ownMark, ownB = b.off == ownMark;
            if (ownA != ownB) return at(j).same(o.at(oj));
            if (ownA) return own[a.len].same(o.own[b.len]);
            return text == o.text && a.off == b.off && a.len == b.len;
        }
    };

  public:
    class const_iterator {
      public:
        using value_type = Line;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const LineList* l, size_t k, size_t j) : list_(l), k_(k), j_(j) {}
        Line operator*() const { return list_->chunks_[k_]->at(j_); }
        const_iterator& operator++() {
            if (++j_ == list_->chunks_[k_]->size()) {
                ++k_;
                j_ = 0;
            }
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

      private:
        const LineList* list_ = nullptr;
        size_t k_ = 0, j_ = 0;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Line operator[](size_t i) const {
        auto [k, j] = locate(i);
        return chunks_[k]->at(j);
    }
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, chunks_.size(), 0}; }

    void set(size_t i, Line l);
    void push_back(Line l) { insert(size_, {std::move(l)}); }
    void insert(size_t at, std::vector<Line> lines);
    // Removes lines [from, to).
    void erase(size_t from, size_t to);
    void assign(size_t n, const Line& l);
    void clear();
    // How many lines at the start and then at the end this list shares with o (the same stored
    // lines), found chunk by chunk where the two share chunks. The prefix counts at most the
    // shorter list's lines, the suffix at most those the prefix leaves.
    std::pair<size_t, size_t> shared(const LineList& o) const;

  private:
    std::pair<size_t, size_t> locate(size_t i) const;
    chunk& own(size_t k);
    // Splits chunk k when it has grown too large, then renumbers the chunks from k on.
    void settle(size_t k);
    void renumber(size_t from);

    std::vector<std::shared_ptr<chunk>> chunks_; // none empty
    std::vector<size_t> starts_;                 // the index of each chunk's first line
    size_t size_ = 0;
};

struct Buffer {
    LineList lines;        // never empty
    std::uint64_t rev = 0; // grows with every change of the text

    int Lines() const { return static_cast<int>(lines.size()); }
    // The lines joined by LF, no LF after the last.
    std::string String() const;
    // The bytes of the text saved in the format, handed out in pieces from a copy of the lines
    // of its own: they stay valid while the text changes.
    fendral::TextPieces Encoded(const format& fmt) const;
    // Removes lines [from, to); one empty line stays when none remain.
    void deleteLines(int from, int to);
};

struct mark {
    bool set = false;
    int x = 0;
    int y = 0;
    bool operator==(const mark&) const = default;
};

struct colorPair {
    fendral::screen::Color fg = 0;
    fendral::screen::Color bg = 0;
    bool operator==(const colorPair&) const = default;
};
using palette = std::array<colorPair, 23>;

struct theme {
    int colors = 0; // 0, 8 or 16 colours in use
    palette pal{};
};

struct ui {
    bramblet::theme theme;
    int cols = 0;
    int rows = 0;
    std::string message; // the status-line message; empty: the hint shows
};

struct fileState {
    std::string name; // from Files.Abs; empty: untitled
    format fmt;
    std::string dir;  // where the file dialog starts
    std::string spec; // file-name pattern of the file dialog; empty: "*.*"
    FileInfo info;
    bool known = false;    // info is valid
    bool readOnly = false; // this file was opened read-only when asked
};

struct settings {
    fendral::screen::Color text = 7;
    fendral::screen::Color back = 1;
    bool scrollBars = true;
    int tabStops = 8;
    KeyMode keys = KeyMode::modern;
    bool operator==(const settings&) const = default;

    // The settings file's text.
    std::string encode() const;
};
// Never fails: lines that do not parse leave the defaults or earlier values.
settings parseSettings(std::string_view data);

struct snapshot {
    LineList lines;
    int cursorCol = 0, cursorLine = 0, top = 0, left = 0;
    std::uint64_t id = 0;
};

struct undoState {
    std::vector<snapshot> undo; // oldest first
    std::vector<snapshot> redo; // newest last
    int lines = 0;              // lines held by the snapshots of undo
    std::uint64_t state = 0, clean = 0, next = 0;
    std::string kind; // "type", "backspace", "delete" or empty
    int endX = 0, endY = 0;
    int run = 0;
};

struct recoveryState {
    std::uint64_t state = 0; // undo state of the last copy; 0: none
    std::chrono::steady_clock::time_point saved{};
    bool offered = false; // a copy from an earlier run awaits an answer
    // The copy is another session's that still runs (its process): never offered, replaced or
    // removed here.
    std::uint64_t running = 0;
    // While it runs and this session edits the file too: the name of this session's own copy.
    std::string own;
    // The cause of the last failed copy that was told.
    std::string told;
    // The offer is of another session's untitled text: the name of its copy.
    std::string from;
    // That copy lost changes at its end; the file was written after it.
    bool cut = false, older = false;
    // The first copy was put off once, to after the picture of the change (where no thread
    // writes the copies).
    bool firstDeferred = false;
    // What the copy on disk holds, so that the next one adds only the lines changed since:
    // valid when held is set; the lines, the name and format they were copied under, the size
    // of the whole copy and of the changes added to it, and their number.
    bool held = false;
    LineList lines;
    std::string name;
    format fmt;
    std::uint64_t base = 0, added = 0;
    int changes = 0;
    // The copy rests on the file as it was read (loadedFile): made whole once the keys stop.
    // Until the next change starts it, what it rests on.
    bool onFile = false;
    std::optional<fendral::RecoveryBase> start;
    // The file's bytes changed since the copy was made on them: it held the changed lines alone.
    bool baseChanged = false;
};

// The file the text was read from, while the text's first lines are still the ones read: a copy
// of the first changes can rest on it rather than copy it whole.
struct loadedFile {
    bool set = false;
    fendral::RecoveryBase base;
    LineList lines;
    format fmt;
};

// The code points of the long lines looked at last, each with an index of the column at which
// every step-th character starts: a key on a long line costs a look up and a short walk, not a
// decode and a walk from the line's start. An entry stands while its line is the stored one.
struct longLine {
    static constexpr int step = 64;
    Line src;
    std::u32string text;
    bool indexed = false;
    int tab = 0;           // the tab stop cols was made for
    std::vector<int> cols; // cols[k]: the column of character k * step
    int width = 0;
    std::uint64_t used = 0;
};
struct lineCache {
    std::array<longLine, 2> lines;
    std::uint64_t clock = 0;
    std::u32string scratch; // a short line's code points
};

struct dialog;
namespace paths {
struct rules;
}

enum class drag : std::uint8_t { none = 0, text = 1, vthumb = 2, hthumb = 3 };

struct helpView;

struct Editor {
    Screen* scr = nullptr;
    bramblet::Files* files = nullptr;
    // The optional capabilities of scr and files, found once in New.
    bool timedScr = false; // the screen can wait for an event with a time limit
    RecoveryStore* recoveryStore = nullptr;
    Options opts;
    std::shared_ptr<Buffer> buf;
    int cursorCol = 0;  // display column; may lie past the end of the line
    int cursorLine = 0; // line
    int want = 0;
    int top = 0;
    int left = 0;
    int winW = 0;
    int winH = 0;
    bool sel = false;
    int anchorCol = 0;
    int anchorLine = 0;
    bool overtype = false;
    std::u32string clip;
    bool clipLine = false;
    bool dirty = false;
    std::array<mark, 4> marks{};
    char32_t prefix = 0;
    int tabStop = 8;
    bool quit = false;
    bramblet::ui display;
    fileState file;
    findState find;
    bramblet::settings settings;
    undoState undo;
    bool selectedAll = false; // the selection was made by Select All
    bool undoOrRedo = false;  // the event being handled was an Undo or a Redo
    recoveryState recovery;
    loadedFile loaded;
    // The lines as they were after the last event, for the snapshot of the next (beforeEvent).
    struct {
        std::weak_ptr<const Buffer> buf;
        std::uint64_t rev = 0;
        std::optional<LineList> lines;
    } kept;
    // The least size of a file whose first copy rests on it: below it a whole copy costs
    // little.
    std::uint64_t restFrom = 1 << 20;
    // Writes the copies where the store allows it; made with the first copy.
    std::shared_ptr<fendral::RecoveryWriter> recoveryWriter;
    mutable lineCache decoded; // long lines decoded, with their column index
    bool clipOut = false;
    bool clipWarned = false;
    bramblet::drag drag = bramblet::drag::none;
    menuBar bar = editorMenus(); // the menus; what they enable is asked of the editor

    // Core and event loop.
    // The text's lines keep pieces of text itself: no copy is made.
    void SetText(std::string text);
    Status Run();
    Status handle(const Event& ev);
    Status dispatch(const Event& ev);

    // Exported for hosts; nothing in this program calls them.
    std::pair<int, int> Cursor() const { return {cursorCol, cursorLine}; }
    bool Modified() const { return dirty; }
    void Quit() { quit = true; }
    bool ReadOnly() const { return opts.ReadOnly || file.readOnly; }
    Status Recover() { return loadRecovery(); }
    std::string Text() const { return buf->String(); }

    // Lines of the text.
    std::u32string line(int y) const { return buf->lines[y].text(); }
    void setLine(int y, std::u32string s);
    // The same with the stored line given: l holds the UTF-8 form of s.
    void setLine(int y, Line l, std::u32string s);
    // The code points of line y without a copy; valid until the next call of text, the column
    // functions below or setLine.
    const std::u32string& text(int y) const;
    // The code points of line y to change and set again: a long line's are taken from the
    // cache rather than copied.
    std::u32string takeText(int y);
    // colIndex, indexCol and lineWidth of line y, by the index of a long line.
    std::pair<int, int> colIndexAt(int y, int col) const;
    int indexColAt(int y, int n) const;
    int widthAt(int y) const;
    // Pads line y with blanks up to column col.
    void padLine(int y, int col);

    // Undo state.
    snapshot present() const;
    // The same for the event about to be handled: the lines kept after the last event when the
    // text has not changed since, so that an event that changes nothing copies no list.
    snapshot beforeEvent();
    void restore(const snapshot& s);
    void recordUndo(snapshot before, const Event& ev);

    // Selection and clip.
    bool hasSel() const;
    std::string Selection() const;
    bool lineSel() const;
    void selectAll();
    bool allSel() const;
    std::pair<int, int> selLines() const;
    std::pair<std::u32string, bool> selText() const;
    void deleteSel();
    void Cut();
    void Copy();
    void Clear();
    void Paste();
    // The text the terminal pastes between its markers, put in as it is: one change, no indent
    // copied, no key taking its meaning.
    Status pasteFromTerminal();
    // The text of a terminal paste whose start marker was just read, up to its end marker;
    // a failure to read ends it early.
    std::pair<std::u32string, Status> readPaste();

    // Typing and deleting.
    void insertText(const std::u32string& text);
    void typeRune(char32_t r);
    void enter();
    void splitHere();
    void backspace();
    void del();
    void cutLine();
    void cutToEnd();
    void deleteWordRest();
    void tab();
    void indent(int dir);
    void insertLines(int at, std::vector<Line> lines);
    void removeLine(int y);
    // Line y, whose code points are l, is cut before index at; the part after it, behind indent
    // blanks, becomes the next line. Both stay decoded when long.
    void splitAt(int y, std::u32string l, int at, int indent);

    // Movement.
    void move(int x, int y, bool extend);
    int snap(int row, int col) const;
    int right() const;
    std::pair<int, int> wordLeft() const;
    std::pair<int, int> wordRight() const;
    int firstNonBlank(int row) const;
    void vertical(int dy, bool extend);
    void scroll(int dy);
    void page(int dir, bool extend);
    void scrollSide(int dir);
    int lastLine() const { return buf->Lines() - 1; }

    // Settings.
    void loadSettings();
    void saveSettings();

    // Recovery copies and the host clipboard.
    Status loadRecovery();
    void saveRecovery(bool force);
    // Adds the lines changed since the last copy to it; false when a whole copy is due instead
    // or the change could not be added.
    bool appendRecovery();
    // Starts a copy that rests on the file as read, when it may; then appendRecovery writes it.
    bool restOnFile(const std::string& name);
    // The copy, resting on the file, due to be made whole (the time; none: not due).
    std::optional<std::chrono::steady_clock::time_point> wholeDue() const;
    void makeCopyWhole();
    // The thread that writes the copies, started when first needed; none where the store
    // writes no copies in the background.
    fendral::RecoveryWriter* copyWriter();
    // Waits until the thread has written every copy given.
    void recoveryIdle();
    // Takes in what the thread failed to write, saying a copy that failed; true when the next
    // copy is due whole.
    bool recoveryFailed();
    // The next copy is whole and due at once: nothing of the last one is held.
    void wholeNext();
    // The next event; while a copy is held back by the one-second pacing, it is made once that
    // second has passed if no event comes first.
    Result<Event> nextEvent();
    // A copy refused because another session that still runs writes the file's copy: from now
    // on this session copies the file under a name of its own. True when so.
    bool anotherWritesCopy(const Error& e);
    // Tells a failed copy on the status line, unless its cause was told last.
    void tellCopyFailure(const Error& e);
    // An empty name: the copy of the text without a file.
    void removeRecovery(const std::string& name);
    void offerRecovery();
    // The name the text's copy goes under: the file's, or this session's own for a text that
    // has no file (empty when the store keeps no such copies).
    std::string copyName() const;
    // With no file: the newest copy of an untitled text left by a session that ended is offered.
    void checkUntitledRecovery();
    void flushClip();
    std::pair<std::u32string, bool> pasteText();

    // Drawing. Coordinates are screen cells; a slot is a palette slot 0-22. Texts are UTF-8.
    void layout();
    // layout, with the view following the cursor when the window's size changed.
    void relayout();
    fendral::screen::Cell cellOf(char32_t r, int slot) const;
    int put(int x, int y, std::u32string_view text, int slot);
    int put(int x, int y, std::string_view text, int slot);
    void fill(int x, int y, int w, int h, char32_t r, int slot);
    void box(int x, int y, int w, int h, std::string_view title, int frame, int titleSlot);
    // "&" marks the hot letter, "&&" is a plain "&".
    int label(int x, int y, std::string_view text, int slot, int hot);
    void shadow(int x, int y, int w, int h);
    void dim(int x, int y);
    char32_t shown(int x, int y) const;
    void drawWindow();
    void drawLine(int i);
    void drawScrollBars();
    std::string title() const;
    int hMax() const;
    int hThumb() const;
    int vThumb() const;
    void drawRef(std::string_view text, bool pos);
    void placeCursor();
    void drawMenuBar(int selected, bool hot);

    // The mouse in the editing view.
    std::pair<int, int> textAt(int x, int y) const;
    void dragTo(int x, int y);
    void pressScrollBar(int x, int y);

    // The parts of the editor the loop hands events to.
    void draw();
    Status mouse(const Event& ev);
    bool editKey(const Event& ev);
    void show();

    // Key tables.
    bool modernCtrl(char32_t letter, bool shift);
    bool ctrlKey(char32_t letter, bool shift);
    bool prefixKey(char32_t prefix, const Event& ev);
    void gotoMark(int n);

    // Menus.
    void drawMenu(int index, int item);
    Status menuLoop(int index, bool open);
    Status choose(const menuItem& it);
    // An Option character as Alt and its letter, when that letter is one of hots.
    Event altLetter(const Event& ev, std::u32string_view hots) const;

    // Commands of the menus.
    void cmdNew();
    void cmdOpen();
    void cmdSave();
    void cmdSaveAs();
    void cmdPrint();
    void cmdExit();
    void Undo();
    void Redo();
    void gotoDialog();
    void findDialog();
    void repeatFind();
    void findPrevious();
    void replaceDialog();
    void displayDialog();
    void keysDialog();

    // Search.
    bool oneLineSel() const;
    std::string wordAt() const;
    std::optional<textPos> search(bool skip) const;
    std::optional<textPos> searchPrev() const;
    void selectMatch(int y, int index);
    int changeAll();
    bool findNext();
    bool takeWordIfUnused();
    void verify();

    // Help.
    void helpFor(std::string_view name);
    void drawHelp(const helpView& v);
    void helpGettingStarted();
    void helpKeyboard();
    void helpKeyCodes();
    void cmdAbout();

    // Files: loading, saving, the unsaved-changes question and the file dialog.
    Status Open(std::string_view name);
    // Reads a file and shows its text; on a failure (running out of memory included) the text
    // shown before stays.
    Status loadFile(const std::string& path);
    format newFormat() const;
    void newFile();
    bool saveTo(const std::string& name);
    bool saveAs();
    bool askSave();
    std::string fileDialog(bool open);
    void noteStat(const std::string& name);
    // Whether a file of that name is there, told without reading it where the service can.
    bool exists(const std::string& name);
    bool changedOnDisk(const std::string& name);
    // Whether name is the file being edited, by whatever name (a link, its target).
    bool isFile(const std::string& name) const;
    paths::rules pathRules() const;
    std::string pathDir(std::string_view p) const;
    std::string pathBase(std::string_view p) const;
    std::string pathClean(std::string_view p) const;
    std::string pathJoin(std::string_view dir, std::string_view name) const;
    bool pathIsAbs(std::string_view p) const;
    void checkRecovery();

    // Dialogs and message boxes.
    std::pair<std::string, Status> runDialog(dialog& d);
    void drawDialog(const dialog& d);
    std::string msgBox(std::string_view title, const std::vector<std::string>& lines,
                       const std::vector<std::string>& buttons);
};

std::unique_ptr<Editor> New(Screen* scr, bramblet::Files* files, Options opts);

using fendral::cleanClipboard;
// The palette made from the user's text and background colours.
palette editPalette(fendral::screen::Color text, fendral::screen::Color back);
// Colour names by Color value 0-15.
extern const std::array<std::string_view, 16> colorNames;

} // namespace bramblet
