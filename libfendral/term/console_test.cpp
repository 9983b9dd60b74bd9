/*
 * Runs the Windows console device against a scripted console held in memory, so that its modes,
 * input and drawing can be checked without a real one. A test usually opens a device over the
 * fake, sets the fake's fields or queues input records, calls the device and then compares the
 * log, the returned events or the cells and cursor. The fake's state is what both sides share: the
 * device reaches it through the consoleAPI calls, the test reads and changes it directly, even
 * after opening. The last test stands apart and exercises the notifier with a second thread.
 */
#include "libfendral/term/console.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libfendral/utf8.hpp"

namespace fendral::term {
namespace {

using namespace fendral::screen;
using cell = consoleAPI::cell;
using cursorInfo = consoleAPI::cursorInfo;

// The # flag prefixes 0x, so 0x98 is logged as "0x98" and the expected logs must be spelled that
// way. The longest result, 0xffffffff, has 10 characters and fits the buffer with its terminator.
std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%#x", v);
    return b;
}

// A scripted console: handles 1 and 2 are the standard streams, 11 and 12 the consoles opened
// by name. Every mode and code-page call is logged in order.
struct fakeConsole : consoleAPI {
    std::vector<std::string> log;
    // A handle that is missing here is not a console: reading and setting its mode both fail.
    // Tests erase 1 or 2 to redirect a standard stream. The two values are the ones a restore has
    // to write back.
    std::map<handle, std::uint32_t> modes{{1, 0x1f7}, {2, 0x3}};
    // The pair must match exactly: refusing {1, 0x98} still lets 0x1f7 be written back to the same
    // handle.
    std::set<std::pair<handle, std::uint32_t>> refuse; // SetConsoleMode(h, m) fails
    bool haveConsole = true;
    int opened = 0;
    std::uint32_t cp = 437;
    bool cpReadable = true;
    // All four bounds are inclusive: columns 0 to 79 make 80 and rows 0 to 24 make 25.
    window win{0, 0, 79, 24};
    bool winReadable = true;
    // Each step of ReadKeys: a batch of records, or nothing for a time-out.
    std::deque<std::optional<std::vector<inputRecord>>> input;
    std::vector<int> waits;
    // The screen buffer, bufCols by bufRows cells, the window over its top unless a test moves
    // it; the cursor; its look.
    int bufCols = 80, bufRows = 25;
    // Cells lie row after row, bufCols to a row. A test that changes bufRows must resize this as
    // well.
    std::vector<cell> cells = std::vector<cell>(80 * 25);
    int cx = 0, cy = 0;
    cursorInfo cursor{25, true};

    std::string name(handle h) {
        switch (h) {
        case 1:
            return "in";
        case 2:
            return "out";
        case 11:
            return "conin";
        case 12:
            return "conout";
        }
        return std::to_string(h);
    }
    handle StdHandle(int which) override { return which == 0 ? 1 : 2; }
    Result<std::uint32_t> GetConsoleMode(handle h) override {
        auto it = modes.find(h);
        if (it == modes.end()) return fail(Errc::invalid, "the handle is invalid");
        return it->second;
    }
    // The call is logged before it is checked, so a refused mode shows in the log too, while the
    // stored mode stays as it was.
    Status SetConsoleMode(handle h, std::uint32_t m) override {
        log.push_back("mode " + name(h) + " " + hex(m));
        if (!modes.contains(h) || refuse.contains({h, m}))
            return fail(Errc::invalid, "the parameter is incorrect");
        modes[h] = m;
        return {};
    }
    // Zero is the failure value of this call, so an unreadable code page reaches the device as 0.
    std::uint32_t GetConsoleOutputCP() override { return cpReadable ? cp : 0; }
    // Zero is logged and then refused, which lets a test see that the device tried it.
    Status SetConsoleOutputCP(std::uint32_t c) override {
        log.push_back("cp " + std::to_string(c));
        if (c == 0) return fail(Errc::invalid, "the parameter is incorrect");
        cp = c;
        return {};
    }
    Result<window> GetConsoleScreenBufferInfo(handle) override {
        if (!winReadable) return fail(Errc::invalid, "the handle is invalid");
        // The cursor is added to a copy, so win itself holds just the bounds that tests set. Both
        // are buffer positions, not window-relative ones.
        window w = win;
        w.cursorX = cx;
        w.cursorY = cy;
        return w;
    }
    Result<handle> OpenConsole(std::string_view n) override {
        if (!haveConsole) return fail(Errc::notExist, "the system cannot find the file specified");
        opened++;
        handle h = n == "CONIN$" ? 11 : 12;
        // A console opened again keeps the mode it has; the found value is put in just the first
        // time.
        modes.try_emplace(h, h == 11 ? 0x1f7 : 0x3);
        return h;
    }
    // Finds a cell by buffer position: with 80 columns, x 3 and y 2 give index 2 * 80 + 3 = 163. A
    // position outside the buffer fails the running test and gives null, so a drawing error is
    // reported even if the device ignores the returned status.
    cell* at(int x, int y) {
        if (x < 0 || y < 0 || x >= bufCols || y >= bufRows) {
            ADD_FAILURE() << "a cell outside the buffer: " << x << "," << y;
            return nullptr;
        }
        return &cells[size_t(y) * size_t(bufCols) + size_t(x)];
    }
    Status SetConsoleCursorPosition(handle, int x, int y) override {
        if (!at(x, y)) return fail(Errc::invalid, "the parameter is incorrect");
        cx = x;
        cy = y;
        return {};
    }
    Result<cursorInfo> GetConsoleCursorInfo(handle) override { return cursor; }
    Status SetConsoleCursorInfo(handle, cursorInfo c) override {
        cursor = c;
        return {};
    }
    // The run stays on row y and does not wrap: a cell past the right edge is a test failure, so
    // the device has to split its text at row ends.
    Status WriteConsoleOutputW(handle, int x, int y, std::span<const cell> cs) override {
        for (size_t i = 0; i < cs.size(); i++)
            if (cell* c = at(x + int(i), y)) *c = cs[i];
        return {};
    }
    // Returns the rectangle row by row. Cells outside the buffer are left out, which makes the
    // result shorter than w * rows.
    Result<std::vector<cell>> ReadConsoleOutputW(handle, int x, int y, int w, int rows) override {
        std::vector<cell> out;
        for (int r = 0; r < rows; r++)
            for (int i = 0; i < w; i++)
                if (cell* c = at(x + i, y + r)) out.push_back(*c);
        return out;
    }
    Status FillConsoleOutput(handle, int x, int y, int count, std::uint16_t a) override {
        // The fill runs on over row ends: from x 78 with count 4 in 80 columns it clears columns
        // 78 and 79 of row y, then 0 and 1 of the next row.
        for (int i = 0; i < count; i++)
            if (cell* c = at((x + i) % bufCols, y + (x + i) / bufCols)) *c = cell{' ', a};
        return {};
    }
    // Only line ends are written as text; below the last row the buffer scrolls.
    Status WriteConsoleW(handle, std::u16string_view text) override {
        EXPECT_EQ(text, u"\n");
        cx = 0;
        // On row 24 of 25 the increment gives 25: the first row is dropped, a new one is added at
        // the end and the cursor goes back to row 24. The size of cells stays the same, and the
        // window does not move.
        if (++cy == bufRows) {
            cells.erase(cells.begin(), cells.begin() + bufCols);
            cells.resize(cells.size() + size_t(bufCols));
            cy--;
        }
        return {};
    }
    // The window's rows as text, trailing blanks and blank rows at the end dropped; the second
    // half of a wide character is left out.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (int y = win.top; y <= win.bottom; y++) {
            std::string row;
            for (int x = win.left; x <= win.right; x++) {
                // The window must lie inside the buffer here, because the result of at is used
                // without a null check.
                const cell& c = *at(x, y);
                if (!(c.attributes & cellTrailing)) appendUtf8(row, c.ch);
            }
            // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row
            // is erased.
            row.erase(row.find_last_not_of(' ') + 1);
            out.push_back(row);
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }
    Result<bool> WaitForSingleObject(handle, int ms) override {
        waits.push_back(ms);
        // A wait past the end of the script fails instead of blocking, so a test that reads too
        // often ends with an error.
        if (input.empty()) return fail(Errc::other, "script ended");
        return input.front().has_value();
    }
    // The front entry must be a batch, not a time-out. A batch longer than recs is split: of 20
    // records with room for 16, the first 16 are returned and the other 4 go back to the front,
    // ahead of later input.
    Result<size_t> ReadConsoleInputW(handle, std::span<inputRecord> recs) override {
        auto batch = *input.front();
        input.pop_front();
        size_t n = std::min(batch.size(), recs.size());
        std::copy_n(batch.begin(), n, recs.begin());
        if (n < batch.size()) input.push_front(std::vector(batch.begin() + long(n), batch.end()));
        return n;
    }
    void timeout() { input.push_back(std::nullopt); }
    void records(std::vector<inputRecord> r) { input.push_back(std::move(r)); }
};

inputRecord keyRec(std::uint16_t vk, std::uint16_t ch, std::uint16_t repeat = 1, bool down = true,
                   std::uint32_t state = 0) {
    return recordOf(keyRecord{.down = down, .repeat = repeat, .vk = vk, .ch = ch, .state = state});
}
// The record carries no size of its own; tests put the new size into win.
inputRecord sizeRec() {
    inputRecord r;
    r.eventType = windowBufferSizeEvent;
    return r;
}

// Each test gets its own fixture and so a fresh fake. A failed open is recorded and gives null, so
// tests assert the pointer before they use it.
struct ConsoleDevice : ::testing::Test {
    std::shared_ptr<fakeConsole> api = std::make_shared<fakeConsole>();
    std::shared_ptr<winTTY> open(bool mouse) {
        auto t = openTTY(api, mouse);
        EXPECT_TRUE(t.has_value()) << t.error().text();
        return t ? *t : nullptr;
    }
};

TEST_F(ConsoleDevice, RawModesAndCodePageSetAndPutBackInOrder) {
    auto t = open(true);
    ASSERT_TRUE(t);
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x98", "mode out 0xf", "cp 65001"}));
    EXPECT_EQ(t->lastCols, 80);
    EXPECT_EQ(t->lastRow, 25);
    api->log.clear();
    ASSERT_TRUE(t->pause());
    ASSERT_TRUE(t->resume());
    ASSERT_TRUE(t->Restore());
    ASSERT_TRUE(t->Restore()); // each restore writes the found state again
    // The order is part of the check: pause writes input mode, code page, output mode, while
    // Restore begins with the code page. The last two lines are equal because the second Restore
    // does not skip its work.
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x1f7", "cp 437", "mode out 0x3",
                                                  "mode in 0x98", "cp 65001", "mode out 0xf",
                                                  "cp 437", "mode in 0x1f7", "mode out 0x3",
                                                  "cp 437", "mode in 0x1f7", "mode out 0x3"}));

    // The same console is opened again after the restore, now without the mouse: the input mode is
    // 0x88 instead of 0x98, one bit fewer.
    auto k = open(false);
    ASSERT_TRUE(k);
    EXPECT_EQ(api->modes[1], 0x88u);
}

TEST_F(ConsoleDevice, UnreadableCodePageIsLeftAloneOnPauseButRestoredAsZero) {
    api->cpReadable = false;
    auto t = open(false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->outCP, 0u);
    api->log.clear();
    ASSERT_TRUE(t->pause());
    EXPECT_EQ(api->log, (std::vector<std::string>{"mode in 0x1f7", "mode out 0x3"}));
    api->log.clear();
    EXPECT_TRUE(t->Restore()); // the failing code page is ignored
    EXPECT_EQ(api->log, (std::vector<std::string>{"cp 0", "mode in 0x1f7", "mode out 0x3"}));
}

TEST_F(ConsoleDevice, RedirectedStreamsUseConsolesOpenedOncePerProcess) {
    // With both modes gone, the standard handles no longer pass for consoles, and the device must
    // open consoles by name.
    api->modes.erase(1);
    api->modes.erase(2);
    auto a = open(true);
    auto b = open(false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->in, 11);
    EXPECT_EQ(a->out, 12);
    EXPECT_EQ(b->in, 11);
    // Two devices need four streams between them, yet the count stays at two because the second
    // device reuses the handles.
    EXPECT_EQ(api->opened, 2); // CONIN$ and CONOUT$, once each
}

TEST_F(ConsoleDevice, OpenFailures) {
    struct tc {
        const char* name;
        std::function<void(fakeConsole&)> setup;
        std::string msg;
        std::vector<std::string> log;
    };
    // clang-format off
    std::vector<tc> cases = {
        {"no console for input",
         [](fakeConsole& f) { f.modes.erase(1); f.haveConsole = false; }, "standard input is not a console, and there is none", {}},
        {"no console for output",
         [](fakeConsole& f) { f.modes.erase(2); f.haveConsole = false; }, "standard output is not a console, and there is none", {}},
        {"raw input refused",
         [](fakeConsole& f) { f.refuse.insert({1, 0x98}); }, "the parameter is incorrect", {"mode in 0x98"}},
        {"no VT mode",
         [](fakeConsole& f) { f.refuse.insert({2, 0xf}); }, "this console has no VT mode: the editors need Windows 10 or later", {"mode in 0x98", "mode out 0xf", "mode in 0x1f7"}},
    };
    // clang-format on
    for (auto& c : cases) {
        // A new fake for each case keeps modes, refusals and log entries from reaching the next
        // one.
        auto f = std::make_shared<fakeConsole>();
        c.setup(*f);
        auto t = openTTY(f, true);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error().text(), c.msg) << c.name;
        // The whole log is compared, so it also shows the undoing: when the output mode is
        // refused, the input mode goes from 0x98 back to 0x1f7; when the input mode is refused,
        // nothing was changed and nothing is written back.
        EXPECT_EQ(f->log, c.log) << c.name;
    }
}

TEST_F(ConsoleDevice, ReadKeysRepeatsAndTranslatesRecordsInBatches) {
    auto t = open(true);
    ASSERT_TRUE(t);
    // The window is still 80 by 25, so only its origin differs. The mouse record at 15, 7 below
    // becomes 15 - 10 = 5 and 7 - 5 = 2.
    api->win = {10, 5, 89, 29}; // scrolled window: mouse positions become window-relative
    std::vector<inputRecord> batch;
    for (int i = 0; i < 20; i++) batch.push_back(keyRec('A', 'a'));
    batch[0] = keyRec('X', 'x', 3);
    batch[1] = keyRec('X', 'x', 1, false); // key up: nothing
    batch[2] = recordOf(mouseRecord{.x = 15, .y = 7, .buttons = 1});
    inputRecord focus;
    focus.eventType = 0x10;
    batch[3] = focus;
    api->records(batch);
    auto first = t->ReadKeys(25);
    ASSERT_TRUE(first);
    std::vector<Event> want(3, Event{.key = KeyRune, .Rune = 'x'});
    want.push_back(Event{.key = KeyMouse, .Mouse = MousePress, .X = 5, .Y = 2});
    // Records 4 to 15 give these twelve. Together with three repeats and one mouse press that
    // makes 16 events, equal to the 16 records read only by chance: the key up and the focus
    // record gave none.
    for (int i = 0; i < 12; i++) want.push_back(Event{.key = KeyRune, .Rune = 'a'});
    EXPECT_EQ(*first, want); // 16 records at most per read
    auto second = t->ReadKeys(25);
    ASSERT_TRUE(second);
    // Records 16 to 19 were left in the script by the first read.
    EXPECT_EQ(second->size(), 4u);
    EXPECT_EQ(api->waits, (std::vector<int>{25, 25}));

    auto err = t->ReadKeys(25); // a failing wait is returned
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "script ended");
    EXPECT_EQ(t->ReadTimeout({}, 25).error().text(), "the Windows console reads keys, not bytes");
}

TEST_F(ConsoleDevice, SizeChangesPostOneSignalUntilTaken) {
    auto t = open(true);
    ASSERT_TRUE(t);
    api->timeout();
    auto none = t->ReadKeys(25);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(t->Resized().tryTake()); // same size: no signal

    // Back and forth twice, seen through a size record and idle waits, before anyone looks.
    api->win = {0, 0, 99, 29};
    api->records({sizeRec()});
    api->timeout();
    api->win = {0, 0, 79, 24};
    api->timeout();
    api->win = {0, 0, 99, 29};
    api->records({sizeRec(), keyRec('A', 'a')});
    for (int i = 0; i < 4; i++) ASSERT_TRUE(t->ReadKeys(25));
    EXPECT_TRUE(t->Resized().tryTake());
    EXPECT_FALSE(t->Resized().tryTake());
    auto sz = t->Size();
    ASSERT_TRUE(sz);
    // The bounds are inclusive: 99 - 0 + 1 columns and 29 - 0 + 1 rows.
    EXPECT_EQ(sz->cols, 100);
    EXPECT_EQ(sz->rows, 30);

    api->winReadable = false; // an unreadable size changes nothing
    api->timeout();
    ASSERT_TRUE(t->ReadKeys(25));
    EXPECT_FALSE(t->Resized().tryTake());
    // Size passes the failure on, although the idle read above succeeded in spite of it.
    EXPECT_FALSE(t->Size());
}

// What the line editor and the screen write, drawn with cell and cursor calls: the window's
// rows and the cursor afterwards, window-relative.
TEST_F(ConsoleDevice, WritesAreDrawnAsATerminalShowsThem) {
    struct tc {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> rows;
        int x, y;
    };
    // One text is exactly as wide as the window. The other has 84 characters: the prompt and 76 x
    // fill the first row, and 4 x go to the second.
    std::string full(80, 'a'), longer = "ok> " + std::string(80, 'x');
    // The window's 25 rows: the first, blanks, and the last rows.
    auto window = [](std::string first, std::vector<std::string> lastRows) {
        // With two last rows this makes 23, and the two become rows 23 and 24. The last of them
        // must not be blank, since shown drops blank rows at the end.
        std::vector<std::string> rows(25 - lastRows.size());
        rows[0] = std::move(first);
        rows.insert(rows.end(), lastRows.begin(), lastRows.end());
        return rows;
    };
    // clang-format off
    std::vector<tc> cases = {
        {"text, and a return to write over it", {"abc\rX"}, {"Xbc"}, 1, 0},
        {"the prompt drawn again over a longer line",
         {"ok> echo", "\r\033[Jok> ec"}, {"ok> ec"}, 6, 0},
        {"a long line wraps; its redraw from the first row clears both rows",
         {longer}, {"ok> " + std::string(76, 'x'), "xxxx"}, 4, 1},
        {"", {longer, "\r\033[1A\033[Jok> yy"}, {"ok> yy"}, 6, 0},
        {"a full row keeps the cursor in its last column, across writes",
         {full}, {full}, 79, 0},
        {"", {full, "\r\n"}, {full}, 0, 1},
        {"", {full, "b"}, {full, "b"}, 1, 1},
        {"", {full, "\r\033[J" + full.substr(1) + "c"}, {full.substr(1) + "c"}, 79, 0},
        {"moves: place, up, back, down",
         {"\033[5;10Hx\033[2Ay\033[3Dz\033[Bw"},
         {"", "", "        z y", "         w", "         x"}, 10, 3},
        {"moves stop at the window's edges", {"\033[99;99Hx\033[999Ay\033[200Dz"},
         window("z" + std::string(78, ' ') + "y", {std::string(79, ' ') + "x"}), 1, 0},
        {"erasing to the end of the row", {"abcdef\033[3D\033[K"}, {"abc"}, 3, 0},
        {"erasing the row up to the cursor", {"abcdef\033[3D\033[1K"}, {"    ef"}, 3, 0},
        {"clearing the window", {"junk\r\nmore\033[H\033[2Jtop"}, {"top"}, 3, 0},
        {"sequences and characters cut across writes",
         {"\033[", "2J\033[1", ";5H\xc3", "\xa9!"}, {"    é!"}, 6, 0},
        {"modes, keypad and title sequences draw nothing",
         {"\033[?2004h\033[?1000h\033=\033]0;title\a\033[?1h", "ok"}, {"ok"}, 2, 0},
        {"a string sequence that never ends is dropped", {"\033]0;" + std::string(5000, 't'), "ok"},
         {"ok"}, 2, 0},
        {"wide characters take two cells", {"日本x"}, {"日本x"}, 5, 0},
        {"a wide character that does not fit goes to the next row",
         {std::string(79, '-') + "日"}, {std::string(79, '-'), "日"}, 2, 1},
        {"marks take no cell; tabs go to the next stop", {"e\xcc\x81\tx"}, {"e       x"}, 9, 0},
        {"a line end on the last row scrolls",
         {"top\033[25;1Hlast\r\nnew"}, window("", {"last", "new"}), 3, 24},
        {"the full screen and back", {"shell", "\033[?1049h\033[Hvi", "\033[?1049l"},
         {"shell"}, 5, 0},
        {"", {"shell", "\033[?1049h\033[Hvi"}, {"vi"}, 2, 0},
    };
    // clang-format on
    std::string name;
    for (auto& c : cases) {
        // A case without a name continues the one above and is reported under that name.
        if (*c.name) name = c.name;
        auto f = std::make_shared<fakeConsole>();
        auto t = openTTY(f, true);
        ASSERT_TRUE(t) << name;
        // Each string is a Write of its own, so a sequence or character cut between two strings
        // passes only if the device keeps the unfinished part from call to call.
        for (auto& w : c.writes) {
            auto n = (*t)->Write(w);
            ASSERT_TRUE(n) << name;
            // The count is in bytes of input, not cells drawn: a write that ends inside a sequence
            // still reports its full length.
            EXPECT_EQ(*n, w.size()) << name;
        }
        EXPECT_EQ(f->shown(), c.rows) << name;
        EXPECT_EQ(std::pair(f->cx, f->cy), std::pair(c.x, c.y)) << name;
    }
}

TEST_F(ConsoleDevice, ColoursAndTheCursorsLookBecomeTheConsolesOwn) {
    auto t = open(true);
    ASSERT_TRUE(t);
    // This is set after opening, so the 40 expected at the end must be a size the device read
    // later than that.
    api->cursor = {40, true};
    // Red and bold, the colours found, reversed, the 16 of 256, blue on bright green, underline.
    ASSERT_TRUE(t->Write("\033[31;1mR\033[mN\033[7mV\033[m\033[38;5;11mY\033[34;102mB\033[;4mU"));
    std::vector<std::uint16_t> got;
    for (int x = 0; x < 6; x++) got.push_back(api->at(x, 0)->attributes);
    // The low four bits are the text colour, the next four the background. The console swaps the
    // red and blue bits of the terminal's numbers: red 1 becomes 4, and bold adds 8 for 0x0c; blue
    // 4 becomes 1 on bright green 10, giving 0xa1. The empty first parameter before the 4 is a
    // reset, so U has the found 0x07 with the underline.
    EXPECT_EQ(got, (std::vector<std::uint16_t>{0x0c, 0x07, 0x70, 0x0e, 0xa1,
                                               std::uint16_t(0x07 | cellUnderline)}));
    // Shape and visibility are kept apart: changing the shape of a hidden cursor must not show it
    // again.
    ASSERT_TRUE(t->Write("\033[?25l\033[1 q"));
    EXPECT_EQ(api->cursor.visible, false);
    EXPECT_EQ(api->cursor.size, 100);
    // Shape 0 means the look that was found, not a fixed size.
    ASSERT_TRUE(t->Write("\033[0 q\033[?25h"));
    EXPECT_EQ(api->cursor.visible, true);
    EXPECT_EQ(api->cursor.size, 40);
}

// A window scrolled down the buffer: positions count from its top row.
TEST_F(ConsoleDevice, DrawingIsRelativeToTheWindow) {
    api->bufRows = 40;
    api->cells.resize(80 * 40);
    api->win = {0, 10, 79, 34};
    // The cursor starts on the window's third row; one row up from 12 is row 11, where "up" is
    // expected.
    api->cy = 12;
    auto t = open(true);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->Write("\r\033[1Aup"));
    EXPECT_EQ(api->at(0, 11)->ch, 'u');
    ASSERT_TRUE(t->Write("\033[H\033[2Jtop"));
    EXPECT_EQ(api->at(0, 10)->ch, 't');
    EXPECT_EQ(api->at(0, 11)->ch, ' '); // "up" was cleared with the window
    // Home is the window's first row, buffer row 10, and the three letters of "top" leave the
    // cursor in column 3.
    EXPECT_EQ(std::pair(api->cx, api->cy), std::pair(3, 10));
}

TEST(Notifier, WaitEndsOnSignalOrStop) {
    notifier n;
    n.post();
    n.post();
    std::stop_source ss;
    // This wait takes both posts at once. Had they been counted, the wait below would return true
    // instead of lasting until the stop.
    EXPECT_TRUE(n.wait(ss.get_token()));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The stop is requested before the wake, so that a waiter woken by it finds the token
        // already stopped.
        ss.request_stop();
        n.wake();
    });
    EXPECT_FALSE(n.wait(ss.get_token()));
    // The thread holds references to n and ss, so it must end before they go out of scope.
    stopper.join();
}

} // namespace
} // namespace fendral::term
