/*
 * Drives the ex commands of an Editor from typed line to visible result. The fixture builds the
 * Editor over a scripted screen and a file store kept in memory, so a test can set up files,
 * failures and keys, run a line, then compare text, cursor, message, registers and stored files.
 * Most tests use run(), which calls ex() and finds errors in the message; those that need the
 * returned Status or the output joined into one line call Ex() instead. State carries over between
 * the lines of one test, so their order matters, while the large address table reloads its text
 * before each case.
 */
#include <gtest/gtest.h>

#include "Quillo/ex.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;

// A screen that keeps its cells and copies them at every flush.
class gridScreen : public scriptScreen {
  public:
    // Change h together with w, or set both before the first cell is drawn: SetCell rebuilds the
    // grid when the row count differs from h and does not look at the row width.
    int w = 80, h = 24;
    std::vector<std::u32string> grid;
    // One entry for each pager page, top row first, with trailing blanks cut so that tests can
    // compare short strings.
    std::vector<std::vector<std::string>> flushed;
    // Stays at -1, -1 until ShowCursor is called, a position no real call for a visible cursor
    // would give.
    std::pair<int, int> cursor{-1, -1};
    scr::Cursor shape = scr::CursorHidden;

    std::pair<int, int> Size() override { return {w, h}; }
    void SetCell(int x, int y, scr::Cell c) override {
        // The rows are made at the first cell drawn, not in the constructor, because tests set the
        // size after the screen is built.
        if (grid.size() != std::size_t(h))
            grid.assign(std::size_t(h), std::u32string(std::size_t(w), U' '));
        // Cells outside the screen are dropped. A zero rune, which textCells puts after a wide
        // character, is kept as an underscore so that it can be told from a blank.
        if (x >= 0 && x < w && y >= 0 && y < h)
            grid[std::size_t(y)][std::size_t(x)] = c.R ? c.R : U'_';
    }
    void ShowCursor(int x, int y, scr::Cursor s) override {
        cursor = {x, y};
        shape = s;
    }
    // Only the pager's pages: flushes whose last row holds its prompt.
    Status Flush() override {
        // The grid is empty until something is drawn, and back() must not be called on it then.
        // Returning early also keeps ordinary redraws of the buffer out of flushed.
        if (grid.empty() ||
            (!grid.back().starts_with(U"-- More --") && !grid.back().starts_with(U"Press")))
            return {};
        std::vector<std::string> rows;
        for (auto& r : grid) {
            std::string row = stringOf(r);
            // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row
            // is erased and becomes an empty string.
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
        flushed.push_back(rows);
        return {};
    }
};

// The second line is indented by two blanks, so a cursor placed on the first non-blank ends at
// column 2 there and can be told from one placed at column 0.
constexpr const char* ten = "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";

// The fixture's screen and files are declared before the Editor that is built on them, so they are
// constructed earlier and destroyed later than it.
struct ExTest : ::testing::Test {
    gridScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    // Puts text in the buffer without opening a file. The table below relies on this leaving no
    // undo steps and an unmodified buffer; a test that needs an unnamed buffer clears the name
    // itself.
    void load(std::string_view text, int line = 0) {
        e->setLines(splitLines(text));
        e->cur = pos{line, 0};
        // Clears what an earlier command said, so an expected empty message proves that the next
        // command was silent.
        e->message("");
    }
    // One ex line typed by the user, as one command.
    void run(std::string_view line) {
        // With the flag down, the first change of this line starts a new undo step. Left up from
        // the line before, it would let two commands share one step, and a single u would take
        // back both.
        e->history.stepTaken = false;
        e->ex(line);
    }
    // Each line is followed by a newline, so a buffer whose lines were all deleted reads as one
    // newline: it still holds one empty line.
    std::string text() const { return joinLines(e->buf.lines); }
    // A buffer named f.txt read from disk, then changed.
    void named(std::string_view data, bool change) {
        files.files["f.txt"] = std::string(data);
        ASSERT_TRUE(e->Open("f.txt"));
        if (change) {
            // setLine is called here without run(), so the flag is lowered by hand to give the
            // change a step of its own.
            e->history.stepTaken = false;
            e->setLine(0, Line(U"changed"));
        }
    }
};

// Lines in cmd count from 1 as a user types them, while line and cur count from 0: the command 2
// ends at cur {1, 2}, on the first letter of the indented second line.
struct lineCase {
    const char* cmd;
    int line;         // cursor line before, 0-based
    const char* want; // text after; null: unchanged
    pos cur;          // cursor after
    const char* msg;  // message after
    bool err;
};

TEST_F(ExTest, AddressesRangesAndLineCommands) {
    const lineCase cases[] = {
        // clang-format off
        // Nothing to run.
        {"", 2, nullptr, {2, 0}, "", false},
        {":::", 2, nullptr, {2, 0}, "", false},
        {"\" a note", 2, nullptr, {2, 0}, "", false},
        // Bare addresses move the cursor to the first non-blank.
        {"2", 5, nullptr, {1, 2}, "", false},
        {"0", 5, nullptr, {0, 0}, "", false},
        {"$", 0, nullptr, {9, 0}, "", false},
        {"  :  $-2", 0, nullptr, {7, 0}, "", false},
        {"++", 0, nullptr, {2, 0}, "", false},
        {"-", 0, nullptr, {0, 0}, "", false},
        {"--", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"99", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"$+1", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"99999999999999999999", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"9223372036854775807+1", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"'x", 0, nullptr, {0, 0}, "E20: Mark not set", true},
        {"'", 0, nullptr, {0, 0}, "E20: Mark not set", true},
        {"''", 0, nullptr, {0, 0}, "E20: Mark not set", true},
        {"'A", 0, nullptr, {0, 0}, "E20: Mark not set", true},
        // Delete, with counts, registers and reports.
        {"$-1d", 0, "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nten\n", {8, 0}, "", false},
        {".,.+2d", 2, "one\n  two\nsix\nseven\neight\nnine\nten\n", {2, 0}, "3 fewer lines", false},
        {"3,1d", 5, "four\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "3 fewer lines", false},
        {"8,$d", 0, "one\n  two\nthree\nfour\nfive\nsix\nseven\n", {6, 0}, "3 fewer lines", false},
        {"d", 9, "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\n", {8, 0}, "", false},
        {"1,2d", 9, "three\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "", false},
        {"%d", 4, "\n", {0, 0}, "10 fewer lines", false},
        {"0d", 0, "  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 2}, "", false},
        {"d 3", 7, "one\n  two\nthree\nfour\nfive\nsix\nseven\n", {6, 0}, "3 fewer lines", false},
        {"d 30", 7, "one\n  two\nthree\nfour\nfive\nsix\nseven\n", {6, 0}, "3 fewer lines", false},
        {"2,4d 2", 0, "one\n  two\nthree\nsix\nseven\neight\nnine\nten\n", {3, 0}, "", false},
        {"d x y", 0, nullptr, {0, 0}, "E488: Trailing characters: y", true},
        {"d 0", 0, nullptr, {0, 0}, "E488: Trailing characters: 0", true},
        {"dx", 0, nullptr, {0, 0}, "E492: Not an editor command: dx", true},
        {"y", 0, nullptr, {0, 0}, "", false},
        {"1,5y", 7, nullptr, {7, 0}, "5 lines yanked", false},
        {"%y a", 3, nullptr, {3, 0}, "10 lines yanked", false},
        // Ranges: separators, bases, swaps.
        {",3d", 0, "four\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "3 fewer lines", false},
        {"3;+2d", 0, "one\n  two\nsix\nseven\neight\nnine\nten\n", {2, 0}, "3 fewer lines", false},
        {"3,+2d", 0, "one\n  two\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {2, 0}, "", false},
        {"1,2,3d", 0, "one\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {1, 0}, "", false},
        {"5,d", 0, "one\n  two\nthree\nfour\nsix\nseven\neight\nnine\nten\n", {4, 0}, "", false},
        {",d", 4, "one\n  two\nthree\nfour\nsix\nseven\neight\nnine\nten\n", {4, 0}, "", false},
        {"1,99d", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        // Not commands.
        {"n", 0, nullptr, {0, 0}, "E492: Not an editor command: n", true},
        {"  ex  ", 0, nullptr, {0, 0}, "E492: Not an editor command: ex", true},
        {"Write", 0, nullptr, {0, 0}, "E492: Not an editor command: Write", true},
        {"c", 0, nullptr, {0, 0}, "E492: Not an editor command: c", true},
        {"3 /x/", 0, nullptr, {0, 0}, "E492: Not an editor command: 3 /x/", true},
        {"*", 0, nullptr, {0, 0}, "E492: Not an editor command: *", true},
        // Shifts.
        {">>>", 2, "one\n  two\n\t\t\tthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {2, 3}, "", false},
        {"> > >", 2, "one\n  two\n\t\t\tthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {2, 3}, "", false},
        {">3", 2, "one\n  two\n\tthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {2, 1}, "", false},
        {"1,2<", 0, "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {1, 0}, "", false},
        // Join.
        {"1j", 5, "one two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "", false},
        {"1,3j", 5, "one two three\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "", false},
        {"j 3", 0, "one two three\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "", false},
        {"9j 5", 0, "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine ten\n", {8, 0}, "", false},
        {"$j", 0, nullptr, {9, 0}, "", false},
        // Marks.
        {"kA", 0, nullptr, {0, 0}, "E191: Argument must be a letter or forward/backward quote", true},
        {"mark", 0, nullptr, {0, 0}, "E191: Argument must be a letter or forward/backward quote", true},
        {"mark ab", 0, nullptr, {0, 0}, "E191: Argument must be a letter or forward/backward quote", true},
        {"ka ", 0, nullptr, {0, 0}, "E191: Argument must be a letter or forward/backward quote", true},
        // Copy and move.
        {"1,2t$", 4, "one\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\none\n  two\n", {11, 2}, "", false},
        {"co0", 2, "three\none\n  two\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {0, 0}, "", false},
        {"2,3m0", 9, "  two\nthree\none\nfour\nfive\nsix\nseven\neight\nnine\nten\n", {1, 0}, "", false},
        {"1,2m$", 9, "three\nfour\nfive\nsix\nseven\neight\nnine\nten\none\n  two\n", {9, 2}, "", false},
        {"1,3m2", 0, nullptr, {0, 0}, "E134: Cannot move a range of lines into itself", true},
        {"1,3m3", 5, nullptr, {2, 0}, "", false},
        {"2,3m1", 5, nullptr, {2, 0}, "", false},
        {"t", 0, nullptr, {0, 0}, "E14: Invalid address", true},
        {"t 5x", 0, nullptr, {0, 0}, "E14: Invalid address", true},
        {"t 5 ", 0, "one\n  two\nthree\nfour\nfive\none\nsix\nseven\neight\nnine\nten\n", {5, 0}, "", false},
        {"m 11", 0, nullptr, {0, 0}, "E16: Invalid range", true},
        {"m 'z", 0, nullptr, {0, 0}, "E20: Mark not set", true},
        // Numbers.
        {"=", 3, nullptr, {3, 0}, "10", false},
        {".=", 3, nullptr, {3, 0}, "4", false},
        {"0=", 3, nullptr, {3, 0}, "0", false},
        {"5,=", 3, nullptr, {3, 0}, "5", false},
        {"2;+3=", 8, nullptr, {8, 0}, "5", false},
        // Others.
        {"noh", 3, nullptr, {3, 0}, "", false},
        {"u", 3, nullptr, {3, 0}, "Already at oldest change", true},
        {"red", 3, nullptr, {3, 0}, "Already at newest change", true},
        {"f", 4, nullptr, {4, 0}, "\"[No Name]\" 10 lines --50%--", false},
        {"f x.txt", 0, nullptr, {0, 0}, "\"x.txt\" 10 lines --10%--", false},
        {"sh", 0, nullptr, {0, 0}, "E319: Sorry, the command is not available in this version: there is no shell", true},
        {"!ls", 0, nullptr, {0, 0}, "E319: Sorry, the command is not available in this version: there is no shell", true},
        {"%!sort", 0, nullptr, {0, 0}, "E319: Sorry, the command is not available in this version: there is no shell", true},
        {"r !date", 0, nullptr, {0, 0}, "E319: Sorry, the command is not available in this version: there is no shell", true},
        {"w !wc", 0, nullptr, {0, 0}, "E319: Sorry, the command is not available in this version: there is no shell", true},
        // clang-format on
    };
    for (auto& c : cases) {
        // Reloading before each case keeps a deletion or an undo step from reaching the next one;
        // "u" could not report the oldest change otherwise.
        load(ten, c.line);
        run(c.cmd);
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(text(), c.want ? c.want : ten);
        EXPECT_EQ(e->cur, c.cur);
        EXPECT_EQ(e->msg.text, c.msg);
        EXPECT_EQ(e->msg.error, c.err);
        EXPECT_FALSE(e->quit);
        // No command in the table may store a file. This matters for "w !wc", which would
        // otherwise leave a file named after its argument.
        EXPECT_TRUE(files.files.empty());
        if (!c.want) {
            // Unchanged text is not enough: a refused command or a move onto itself must not mark
            // the buffer modified either.
            EXPECT_FALSE(e->Modified());
        }
    }
}

// Follows one buffer through several deletes and yanks, each of which depends on where the one
// before left the cursor.
TEST_F(ExTest, DeleteAndYankRegisters) {
    load(ten, 3);
    // The cursor is on four, so register a with a count of 3 takes four, five and six and leaves
    // the cursor on seven.
    run("d a 3");
    EXPECT_EQ(e->regs['a'], (Register{"four\nfive\nsix\n", true}));
    EXPECT_EQ(e->msg.text, "3 fewer lines");
    run("2d");
    EXPECT_EQ(e->regs['1'], (Register{"  two\n", true}));
    EXPECT_EQ(e->regs['"'], (Register{"  two\n", true}));
    // An upper case register name appends to the lower case one, so three is added after the lines
    // already held in a.
    run("y A");
    EXPECT_EQ(e->regs['a'], (Register{"four\nfive\nsix\nthree\n", true}));
    run("1y");
    EXPECT_EQ(e->regs['0'], (Register{"one\n", true}));
    // One ex line is one undo step.
    run("1,2d");
    // Brings back one and three, both deleted by the last line. The lines deleted by the earlier
    // commands stay gone, since those were separate steps.
    run("u");
    EXPECT_EQ(text(), "one\nthree\nseven\neight\nnine\nten\n");
}

TEST_F(ExTest, MarksAndJumps) {
    // Four spellings must set the same mark: k takes its letter with or without a blank, and both
    // mark and its short form ma take it after one.
    for (const char* cmd : {"ka", "k a", "mark a", "ma a"}) {
        load(ten, 0);
        run(std::string("4") + cmd);
        EXPECT_EQ(e->msg.text, "") << cmd;
        run("1");
        run("'a");
        EXPECT_EQ(e->cur, (pos{3, 0})) << cmd;
    }
    // The mark follows its line; a deleted line leaves it unset.
    load(ten, 0);
    run("5ka");
    run("1,2d");
    run("'a=");
    EXPECT_EQ(e->msg.text, "3");
    // Deletes five itself. The mark must then be reported as unset and not slide to the line that
    // took its place.
    run("3d");
    run("'a");
    EXPECT_EQ(e->msg.text, "E20: Mark not set");
    // A bare address remembers where the cursor was.
    load(ten, 0);
    // Column 3 is inside the word two. The jump back lands on column 2, as an address goes to the
    // first non-blank and not to the remembered column.
    e->cur = pos{1, 3};
    run("7");
    EXPECT_EQ(e->cur, (pos{6, 0}));
    run("''");
    EXPECT_EQ(e->cur, (pos{1, 2}));
    EXPECT_EQ(e->prevMark.id, e->buf.ids[6]);
}

// Marks are tied to line ids, so a move has to carry the ids along with the text. Plain deletion
// and insertion would give the moved lines new ids.
TEST_F(ExTest, MoveKeepsIdsAndIsOneUndoStep) {
    load(ten, 0);
    auto id2 = e->buf.ids[1];
    run("2,3m0");
    EXPECT_EQ(e->buf.ids[0], id2);
    EXPECT_TRUE(e->Modified());
    run("u");
    EXPECT_EQ(text(), ten);
    // Undo returns to the state that counted as saved, so the buffer is unmodified again and not
    // just equal in text.
    EXPECT_FALSE(e->Modified());
    load(ten, 0);
    // Both moves name the place where the block already stands: after its own last line, then
    // after the line just before it. Neither may leave an undo step.
    run("1,3m3");
    run("2,3m1");
    EXPECT_TRUE(e->history.undo.empty());
    EXPECT_FALSE(e->Modified());
}

TEST_F(ExTest, PrintedForms) {
    // The zero byte is added as a character, since a string literal would end there. The second
    // line holds U+0085 in valid UTF-8, then a stray ff byte, then a wide character, to cover
    // three ways of decoding.
    e->setLines(
        decodeFile(std::string("a\tb") + '\0' + "c\x7f" + "\n" + "\xc2\x85\xff\xe4\xb8\xad\n")
            .lines);
    // Without list a tab stays a tab, while other control characters take their caret forms.
    EXPECT_EQ(printLine(*e, 0, false, false), std::string("a\tb^@c^?"));
    EXPECT_EQ(printLine(*e, 0, false, true), "a^Ib^@c^?$");
    EXPECT_EQ(printLine(*e, 0, true, false), "     1  a\tb^@c^?");
    EXPECT_EQ(printLine(*e, 1, false, true), "<85><ff>\xe4\xb8\xad$");
    // Ex puts the output in the message, joined by blanks.
    ASSERT_TRUE(e->Ex("l"));
    EXPECT_EQ(e->msg.text, "a^Ib^@c^?$");
    ASSERT_TRUE(e->Ex("%nu"));
    // Six blanks stand before the 2: one joins the two lines, and five pad the number to a width
    // of six.
    EXPECT_EQ(e->msg.text, "     1  a\tb^@c^?      2  <85><ff>\xe4\xb8\xad");
    EXPECT_EQ(e->cur, (pos{1, 0}));
    // The error comes back in the Status, and the message still holds the output of the command
    // before, as the last check shows.
    auto s = e->Ex("frob");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E492: Not an editor command: frob");
    EXPECT_EQ(e->msg.text, "     1  a\tb^@c^?      2  <85><ff>\xe4\xb8\xad");
    // Ranges for print.
    load(ten, 4);
    ASSERT_TRUE(e->Ex("2,+1p"));
    EXPECT_EQ(e->msg.text, "  two three four five six");
    ASSERT_TRUE(e->Ex("2;+1p"));
    EXPECT_EQ(e->msg.text, "  two three");
    EXPECT_EQ(e->cur, (pos{2, 0}));
}

// Where rows share a first letter, the order of the table and each row's shortest form decide.
TEST(ExNames, ShortestFormsAndOrder) {
    // An empty name means that no command matches. A word must be at least as long as the
    // command's shortest form: c is too short for copy, and no for nohlsearch. It must also be a
    // beginning of the full name, so deletes fails. The letter m alone is move while ma is mark,
    // and re is read while red is redo. Case counts.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"c", ""},
        {"co", "copy"},
        {"d", "delete"},
        {"de", "delete"},
        {"deletes", ""},
        {"e", "edit"},
        {"ex", ""},
        {"exi", "exit"},
        {"exit", "exit"},
        {"f", "file"},
        {"g", "global"},
        {"j", "join"},
        {"k", "k"},
        {"ka", ""},
        {"l", "list"},
        {"m", "move"},
        {"ma", "mark"},
        {"mo", "move"},
        {"n", ""},
        {"no", ""},
        {"noh", "nohlsearch"},
        {"nu", "number"},
        {"p", "print"},
        {"q", "quit"},
        {"r", "read"},
        {"re", "read"},
        {"red", "redo"},
        {"s", "substitute"},
        {"se", "set"},
        {"sh", "shell"},
        {"su", "substitute"},
        {"t", "t"},
        {"u", "undo"},
        {"v", "vglobal"},
        {"w", "write"},
        {"wq", "wq"},
        {"x", "xit"},
        {"y", "yank"},
        {"ya", "yank"},
        {"Write", ""},
    };
    for (auto [word, name] : cases) EXPECT_EQ(exCommandName(word), name) << word;
}

TEST_F(ExTest, NumberSignPrintsAsNumber) {
    load(ten, 0);
    // The number is followed by two blanks and then the line's own indent, which is why two stands
    // further right than three.
    ASSERT_TRUE(e->Ex("2,3#"));
    EXPECT_EQ(e->msg.text, "     2    two      3  three");
    EXPECT_EQ(e->cur, (pos{2, 0}));
}

TEST_F(ExTest, GlobalInsideGlobal) {
    load(ten, 0);
    std::vector<std::string> out;
    // The last argument says that the line already runs under a global command, so the nested one
    // must be refused before it deletes a line.
    auto s = exLine(*e, "g/a/d", out, true);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E147: Cannot do :global recursive");
}

TEST_F(ExTest, SplitDelim) {
    // A backslash before the delimiter is removed and the delimiter kept as text. Before another
    // character it stays, so that a later step can read the pair. Without a delimiter the whole
    // input is the part and the rest is empty, and a backslash at the very end is kept.
    struct {
        std::string_view in;
        std::string part;
        std::string_view rest;
    } cases[] = {
        {"abc/def", "abc", "def"}, {"a\\/b/c", "a/b", "c"}, {"a\\nb/", "a\\nb", ""},
        {"abc", "abc", ""},        {"abc\\", "abc\\", ""},  {"/x", "", "x"},
    };
    for (auto& c : cases) {
        auto [part, rest] = splitDelim(c.in, '/');
        EXPECT_EQ(part, c.part) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

// The quit flag is not reset by commands, so each scenario clears it before it runs the next one.
TEST_F(ExTest, QuitFamily) {
    named("a\nb\n", true);
    run("q");
    EXPECT_EQ(e->msg.text, "E37: No write since last change (add ! to override)");
    EXPECT_FALSE(e->quit);
    run("q!");
    EXPECT_TRUE(e->quit);

    e->quit = false;
    named("a\nb\n", false);
    run("x");
    EXPECT_TRUE(e->quit);
    // Leaving an unmodified buffer must not create a second file in the store.
    EXPECT_EQ(files.files.size(), 1u);

    e->quit = false;
    // A file name makes x write even though the buffer is unmodified, so other.txt must appear
    // with the full text.
    run("x other.txt");
    EXPECT_TRUE(e->quit);
    EXPECT_EQ(files.files["other.txt"], "a\nb\n");

    e->quit = false;
    named("a\nb\n", true);
    run("wq");
    EXPECT_TRUE(e->quit);
    EXPECT_EQ(files.files["f.txt"], "changed\nb\n");
    EXPECT_FALSE(e->Modified());

    e->quit = false;
    named("a\nb\n", true);
    // Set after named(), whose Open has to succeed. The entry stays in force, so both commands
    // below fail to write.
    files.failures["f.txt"] = Error(fendral::Errc::permission, "permission denied");
    run("exi");
    // Quitting after a failed write would lose the change, so the editor has to stay open.
    EXPECT_FALSE(e->quit);
    EXPECT_EQ(e->msg.text, "E212: Can't open file for writing: f.txt: permission denied");
    run("wq");
    EXPECT_FALSE(e->quit);
}

TEST_F(ExTest, Write) {
    load("a\nb\nc\nd\n");
    run("w");
    EXPECT_EQ(e->msg.text, "E32: No file name");
    EXPECT_TRUE(e->msg.error);
    // The edit bypasses run(), so it needs its own reset of the flag. It makes the buffer
    // modified, which lets the check after the write mean something.
    e->history.stepTaken = false;
    e->setLine(0, Line(U"A"));
    run("w new.txt");
    EXPECT_EQ(files.files["new.txt"], "A\nb\nc\nd\n");
    EXPECT_EQ(e->file.name, "new.txt");
    EXPECT_FALSE(e->Modified());
    // Four lines of one letter and one newline each give the 8 bytes.
    EXPECT_EQ(e->msg.text, "\"new.txt\" 4L, 8B written");
    EXPECT_TRUE(e->msg.file);

    // A text of many pieces is written whole and counted whole.
    std::string big;
    // Large enough to be encoded in several pieces, so a byte count that kept just the last piece
    // would be caught.
    for (int i = 0; i < 50000; ++i) big += "line " + std::to_string(i) + "\n";
    load(big);
    run("w big.txt");
    EXPECT_EQ(files.files["big.txt"], big);
    EXPECT_EQ(e->msg.text, "\"big.txt\" 50000L, " + std::to_string(big.size()) + "B written");

    // The whole argument is the name.
    run("w >>x");
    run("w y  ");
    EXPECT_TRUE(files.files.contains(">>x"));
    EXPECT_TRUE(files.files.contains("y  "));

    // Part of the buffer.
    files.files.clear();
    named("1\n2\n3\n4\n", true);
    // 8 bytes for changed with its newline and 2 for each of the other lines make 12. The buffer
    // stays modified, as its own file has not been written.
    run("1,3w part.txt");
    EXPECT_EQ(files.files["part.txt"], "changed\n2\n3\n");
    EXPECT_EQ(e->msg.text, "\"part.txt\" 3L, 12B written");
    EXPECT_TRUE(e->Modified());
    run("2,3w");
    EXPECT_EQ(files.files["f.txt"], "2\n3\n");
    EXPECT_TRUE(e->Modified());
    // A range that happens to cover each line, here 1 to 4 of 4, counts as a whole write and marks
    // the buffer saved.
    run("1,$w!");
    EXPECT_EQ(files.files["f.txt"], "changed\n2\n3\n4\n");
    EXPECT_FALSE(e->Modified());

    // An unnamed buffer takes the name of a part written.
    load("a\nb\n");
    e->file.name.clear();
    e->history.stepTaken = false;
    e->setLine(0, Line(U"A"));
    // The name is taken over although one of two lines was written, yet the buffer stays modified,
    // because the file does not hold all of its text.
    run("1w p.txt");
    EXPECT_EQ(e->file.name, "p.txt");
    EXPECT_EQ(files.files["p.txt"], "A\n");
    EXPECT_TRUE(e->Modified());
}

TEST_F(ExTest, WriteGuards) {
    named("a\nb\n", true);
    // The option guards the edited file. Writing the text under a new name goes through without
    // force and leaves the buffer modified.
    e->opt.readOnly = true;
    run("w");
    EXPECT_EQ(e->msg.text, "E45: 'readonly' option is set (add ! to override)");
    EXPECT_EQ(files.files["f.txt"], "a\nb\n");
    run("w other.txt");
    EXPECT_EQ(files.files["other.txt"], "changed\nb\n");
    EXPECT_TRUE(e->Modified());
    run("w!");
    EXPECT_EQ(files.files["f.txt"], "changed\nb\n");
    EXPECT_FALSE(e->Modified());

    // Changed by another program since it was read.
    e->opt.readOnly = false;
    named("a\nb\n", true);
    // Replaces the file's state after Open has recorded the earlier one. A difference in either
    // time or size is enough for write() to refuse.
    files.infos["f.txt"] = FileInfo{.Size = 4, .ModTime = Time(std::chrono::seconds(5))};
    run("w");
    EXPECT_EQ(e->msg.text,
              "WARNING: The file has been changed since reading it (add ! to override)");
    EXPECT_EQ(files.files["f.txt"], "a\nb\n");
    EXPECT_TRUE(e->Modified());
    run("w!");
    EXPECT_EQ(files.files["f.txt"], "changed\nb\n");
    // Recording the state after the write is what lets the next plain w pass; with the old state
    // kept, the editor would take its own write for a change by another program.
    EXPECT_EQ(e->file.disk, files.infos["f.txt"]);
    // Once written, the stored state is the new one.
    e->history.stepTaken = false;
    e->setLine(1, Line(U"B"));
    run("w");
    EXPECT_EQ(files.files["f.txt"], "changed\nB\n");

    // A failed write changes nothing in the editor.
    named("a\nb\n", true);
    // Kept to show that a failed write moves neither the text's generation nor, by the check on
    // Modified, the saved one.
    auto g = e->history.gen;
    files.failures["f.txt"] = Error(fendral::Errc::permission, "permission denied");
    run("w");
    EXPECT_EQ(e->msg.text, "E212: Can't open file for writing: f.txt: permission denied");
    EXPECT_EQ(e->history.gen, g);
    EXPECT_TRUE(e->Modified());
    files.failures.clear();

    // CR LF line ends.
    files.files["d.txt"] = "x\r\n";
    ASSERT_TRUE(e->Open("d.txt"));
    e->history.stepTaken = false;
    // Replaces the one line with two of different lengths. With two bytes per line end they take 3
    // and 4 bytes, the 7 in the message.
    e->replaceLines(0, 1, {Line(U"a"), Line(U"bc")});
    run("w");
    EXPECT_EQ(files.files["d.txt"], "a\r\nbc\r\n");
    EXPECT_EQ(e->msg.text, "\"d.txt\" [dos] 2L, 7B written");
}

// Runs the same refusal through whole writes, partial writes and the writing quit commands, then
// repeats it with force to show what is replaced.
TEST_F(ExTest, WriteRefusesAnotherExistingFile) {
    struct {
        const char* cmd;
        bool named;        // the buffer is f.txt, else it has no name
        std::string other; // what other.txt holds after
        const char* msg;
    } cases[] = {
        {"w other.txt", true, "precious\n", "E13: File exists (add ! to override)"},
        {"1w other.txt", true, "precious\n", "E13: File exists (add ! to override)"},
        {"2,3w other.txt", true, "precious\n", "E13: File exists (add ! to override)"},
        {"wq other.txt", true, "precious\n", "E13: File exists (add ! to override)"},
        {"x other.txt", true, "precious\n", "E13: File exists (add ! to override)"},
        {"w other.txt", false, "precious\n", "E13: File exists (add ! to override)"},
        {"w! other.txt", true, "changed\nb\nc\n", "\"other.txt\" 3L, 12B written"},
        {"2,3w! other.txt", true, "b\nc\n", "\"other.txt\" 2L, 4B written"},
        {"w! other.txt", false, "changed\nb\nc\n", "\"other.txt\" 3L, 12B written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + (c.named ? " named" : " unnamed"));
        files.files.clear();
        named("a\nb\nc\n", true);
        // The name is cleared after the file was opened and changed, which gives a modified buffer
        // that has no file of its own.
        if (!c.named) e->file.name.clear();
        files.files["other.txt"] = "precious\n";
        e->quit = false;
        run(c.cmd);
        EXPECT_EQ(files.files["other.txt"], c.other);
        EXPECT_EQ(e->msg.text, c.msg);
        // For wq and x a refused write must also cancel the quit, or the changed text would be
        // lost.
        EXPECT_FALSE(e->quit);
        if (c.named) {
            // A write to another name, refused or forced, must leave the edited file as it was
            // read.
            EXPECT_EQ(files.files["f.txt"], "a\nb\nc\n");
        }
        // Only a whole write that names an unnamed buffer makes it the saved text.
        EXPECT_EQ(e->Modified(), c.named || c.other == "precious\n");
    }
    // The edited file itself, and a name that is not there, are written without !.
    named("a\nb\n", true);
    files.files["other.txt"] = "precious\n";
    run("w");
    EXPECT_EQ(files.files["f.txt"], "changed\nb\n");
    run("1w new.txt");
    EXPECT_EQ(files.files["new.txt"], "changed\n");
}

TEST_F(ExTest, WriteRemovesTheRecoveryCopyOnlyOnAWholeWrite) {
    named("a\nb\n", true);
    // Planted by hand, so that the test can watch at which write the copy disappears.
    files.copies["f.txt"] = "x";
    e->recovery.gen = e->history.gen;
    // One partial and one whole write go to other names. Neither puts the current text in f.txt,
    // so the copy for f.txt is still needed.
    run("1w other.txt");
    run("w another.txt");
    EXPECT_EQ(files.files["another.txt"], "changed\nb\n");
    EXPECT_TRUE(files.copies.contains("f.txt"));
    run("1w!");
    EXPECT_TRUE(files.copies.contains("f.txt"));
    EXPECT_TRUE(e->Modified());
    run("w!");
    EXPECT_FALSE(e->Modified());
    EXPECT_FALSE(files.copies.contains("f.txt"));
}

TEST_F(ExTest, Edit) {
    named("a\nb\n", false);
    run("e #");
    EXPECT_EQ(e->msg.text, "E23: No alternate file");
    files.files["b.txt"] = "bee\n";
    run("e b.txt");
    EXPECT_EQ(text(), "bee\n");
    EXPECT_EQ(e->file.name, "b.txt");
    EXPECT_EQ(e->file.alternate, "f.txt");
    EXPECT_EQ(e->msg.text, "\"b.txt\" 1L, 4B");
    // The two names trade places each time, so repeating the command goes back and forth between
    // the two files.
    run("e #");
    EXPECT_EQ(e->file.name, "f.txt");
    EXPECT_EQ(e->file.alternate, "b.txt");
    run("e #");
    EXPECT_EQ(e->file.name, "b.txt");

    // Changes are kept unless forced.
    e->history.stepTaken = false;
    e->setLine(0, Line(U"changed"));
    run("e");
    EXPECT_EQ(e->msg.text, "E37: No write since last change (add ! to override)");
    // Naming a different file does not get round the check for changes, and the refused command
    // must leave the current name alone.
    run("e f.txt");
    EXPECT_EQ(e->file.name, "b.txt");
    files.copies["b.txt"] = "x";
    // Reads the same file again, which drops the change and its recovery copy. The alternate stays
    // f.txt, since the name did not change.
    run("e!");
    EXPECT_EQ(text(), "bee\n");
    EXPECT_FALSE(e->Modified());
    EXPECT_FALSE(files.copies.contains("b.txt"));
    EXPECT_EQ(e->file.alternate, "f.txt");

    // No name at all; an Open that fails comes back as it is.
    load("x\n");
    e->file.name.clear();
    run("e");
    EXPECT_EQ(e->msg.text, "E32: No file name");
    // The failure is met by Open, whose text reaches the message without an E number in front.
    files.failures["bad"] = Error(fendral::Errc::permission, "permission denied");
    run("e bad");
    EXPECT_EQ(e->msg.text, "open bad: permission denied");
    EXPECT_TRUE(e->msg.error);
}

TEST_F(ExTest, Read) {
    // The last line has no newline and is indented: it must still be read as a full line and keep
    // its blanks.
    files.files["x.txt"] = "x1\n  x2";
    files.files["empty"] = "";
    load("a\nb\n", 1);
    // Address 0 puts the new lines before the first one, a place that no real line number can
    // name.
    run("0r x.txt");
    EXPECT_EQ(text(), "x1\n  x2\na\nb\n");
    EXPECT_EQ(e->cur, (pos{0, 0}));
    // An empty file still reads as one empty line, so the text grows by one newline and the cursor
    // goes to that new line.
    run("$r empty");
    EXPECT_EQ(text(), "x1\n  x2\na\nb\n\n");
    EXPECT_EQ(e->cur, (pos{4, 0}));
    run("1r x.txt");
    EXPECT_EQ(text(), "x1\nx1\n  x2\n  x2\na\nb\n\n");
    EXPECT_EQ(e->cur, (pos{1, 0}));
    run("r missing");
    EXPECT_EQ(e->msg.text, "E484: Can't open file missing");
    run("r");
    EXPECT_EQ(e->msg.text, "E32: No file name");
    // Read uses the buffer's name; the format of the read file is ignored.
    named("n\r\n", false);
    // The buffer has a file name, so the file is read into itself and its line appears twice. The
    // CR is not part of the text.
    run("r");
    EXPECT_EQ(text(), "n\nn\n");
    EXPECT_EQ(e->opt.fileFormat, "dos");
    files.files["u.txt"] = "u\n";
    run("r u.txt");
    EXPECT_EQ(e->opt.fileFormat, "dos");
    // Read a byte at a time, as a large file is; a read that fails part way reads nothing.
    files.blockBytes = 1;
    load("a\n");
    files.files["d.txt"] = "d1\r\nd\xc3\xa9\r\n";
    run("r d.txt");
    EXPECT_EQ(text(), "a\nd1\nd\xc3\xa9\n");
    // Some bytes may have arrived before the failure. The text check below shows that none of them
    // reach the buffer.
    files.readFailures["d.txt"] = Error(fendral::Errc::other, "input/output error");
    run("r d.txt");
    EXPECT_EQ(e->msg.text, "E484: Can't open file d.txt");
    EXPECT_EQ(text(), "a\nd1\nd\xc3\xa9\n");
}

TEST_F(ExTest, PagerPagesAndKeys) {
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
    load(lines);
    // One of the 25 rows holds the prompt, so 24 lines fit: a full first page and a second one
    // with the remaining 6.
    screen.h = 25;
    // Both keys are queued before the command runs, because the pager waits for them inside run().
    // The blank turns the page and the colon answers the final prompt.
    screen.key(' ');
    screen.key(':');
    run("%p");
    ASSERT_EQ(screen.flushed.size(), 2u);
    auto& p1 = screen.flushed[0];
    EXPECT_EQ(p1[0], "line 1");
    EXPECT_EQ(p1[23], "line 24");
    EXPECT_EQ(p1[24], "-- More --");
    auto& p2 = screen.flushed[1];
    // A short page sits right above the prompt: 25 rows less the prompt and 6 lines leaves row 18
    // for its first line.
    EXPECT_EQ(p2[18], "line 25");
    EXPECT_EQ(p2[23], "line 30");
    EXPECT_EQ(p2[24], "Press ENTER or type command to continue");
    // The final prompt is 39 characters long, so the cursor stands just after it on the last row.
    EXPECT_EQ(screen.cursor, (std::pair{39, 24}));
    EXPECT_EQ(screen.shape, scr::CursorInsert);
    // The key after the last page starts the next command.
    EXPECT_EQ(e->keys.queue, (std::deque<Code>{':'}));
    EXPECT_EQ(e->msg.text, "");
    EXPECT_EQ(e->cur, (pos{29, 0}));

    // q before the last page ends it; Enter at the end is taken quietly.
    screen.flushed.clear();
    // Drops the colon left by the first run; with it still there the checks for an empty queue
    // would fail.
    e->keys.queue.clear();
    // At the prompt between pages q means stop, so it is used up and not handed on as the next
    // command.
    screen.key('q');
    run("%p");
    EXPECT_EQ(screen.flushed.size(), 1u);
    EXPECT_TRUE(e->keys.queue.empty());
    screen.flushed.clear();
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    run("1,3p");
    EXPECT_EQ(screen.flushed.size(), 1u);
    EXPECT_TRUE(e->keys.queue.empty());
    EXPECT_TRUE(screen.events.empty());
}

TEST_F(ExTest, PagerCellsAndOneLine) {
    load("a\tb\x01\nplain\n");
    // Far too narrow for the prompt, which makes both the cut at the right edge and the limit on
    // the cursor column visible.
    screen.w = 6;
    screen.h = 4;
    // A single line without a tab is the message, no pager.
    run("2p");
    EXPECT_EQ(e->msg.text, "plain");
    EXPECT_TRUE(screen.flushed.empty());
    // A single line with a tab goes to the pager.
    screen.key(U'x');
    run("1p");
    ASSERT_EQ(screen.flushed.size(), 1u);
    // The line goes to row 2, just above the prompt. Its tab fills columns 1 to 7, so a width of 6
    // shows the a and nothing else.
    EXPECT_EQ(screen.flushed[0][2], "a");
    EXPECT_EQ(screen.flushed[0][3], "Press");
    EXPECT_EQ(screen.cursor, (std::pair{5, 3}));
    EXPECT_EQ(e->keys.queue, (std::deque<Code>{'x'}));
    // The tab adds seven blanks after a to reach column 8. The wide character takes two cells, the
    // second with a zero rune.
    auto cells = textCells(U"a\tb\x01\U0010FF80\u4e2d.");
    std::u32string got;
    for (auto& c : cells) got += c.R;
    EXPECT_EQ(got, std::u32string(U"a       b^A<80>\u4e2d") + U'\0' + U".");
    // A failed key read unwinds to the run loop.
    screen.flushed.clear();
    // With the queue empty and no event scripted, the pager has no key to read, and the exception
    // must pass through it.
    e->keys.queue.clear();
    EXPECT_THROW(run("1p"), errInput);
}

TEST_F(ExTest, SetOptions) {
    struct step {
        const char* cmd;
        const char* msg;
        bool err;
    };
    // The steps share one editor and build on each other, so their order matters. A question mark
    // shows the value and changes nothing, even after no or with an exclamation mark. A prefix
    // such as no or inv is ignored when a value follows, so "nots=3" sets tabstop to 3. Words take
    // effect from left to right until one fails: before foo, autoindent is switched off and number
    // on, and et after it is not reached.
    const std::vector<step> steps = {
        // clang-format off
        {"set", "--- Options ---", false},
        {"set all", "noautoindent noexpandtab fileformat=unix noignorecase nolist nonumber noreadonly " "shiftwidth=8 tabstop=8 wrap", false},
        {"se nu ts=4", "", false},
        {"set", "number tabstop=4", false},
        {"set ai?", "noautoindent", false},
        {"set ai", "", false},
        {"set ai?", "  autoindent", false},
        {"set noai?", "  autoindent", false},
        {"set ai!?", "  autoindent", false},
        {"set ts", "  tabstop=4", false},
        {"set ff", "  fileformat=unix", false},
        {"set invwrap", "", false},
        {"set wrap?", "nowrap", false},
        {"set wrap!", "", false},
        {"set wrap?", "  wrap", false},
        {"set nolist!", "", false},
        {"set list?", "  list", false},
        {"set nolist", "", false},
        {"set list?", "nolist", false},
        {"set ts=0", "E487: Argument must be positive: ts=0", true},
        {"set ts=1001", "E487: Argument must be positive: ts=1001", true},
        {"set ts=x", "E487: Argument must be positive: ts=x", true},
        {"set ts=", "E487: Argument must be positive: ts=", true},
        {"set ts=+4", "E487: Argument must be positive: ts=+4", true},
        {"set ts=-4", "E487: Argument must be positive: ts=-4", true},
        {"set ts=4x", "E487: Argument must be positive: ts=4x", true},
        {"set ts=99999999999999999999", "E487: Argument must be positive: ts=99999999999999999999", true},
        {"set ts=1000", "", false},
        {"set sw:4", "", false},
        {"set nots=3", "", false},
        {"set invsw=2", "", false},
        {"set ts? sw?", "", false}, // two queries: the pager
        {"set ai=1", "E474: Invalid argument: ai=1", true},
        {"set ff=mac", "E474: Invalid argument: ff=mac", true},
        {"set foo", "E518: Unknown option: foo", true},
        {"set no", "E518: Unknown option: no", true},
        {"set noautoindent nu foo et", "E518: Unknown option: foo", true},
        {"set", "number shiftwidth=2 tabstop=3", false},
        // clang-format on
    };
    // Answers the one step that opens the pager, the query for two options at once.
    screen.events.push_back(scr::Event{.key = scr::KeyEnter});
    for (auto& s : steps) {
        // Several steps expect an empty message, which would prove nothing if the text of the step
        // before could remain.
        e->message("");
        run(s.cmd);
        EXPECT_EQ(e->msg.text, s.msg) << s.cmd;
        EXPECT_EQ(e->msg.error, s.err) << s.cmd;
    }
    EXPECT_EQ(screen.flushed.size(), 1u);
    // Two lines on a screen of 24 rows start at row 24 - 1 - 2 = 21, in the order in which they
    // were asked for.
    EXPECT_EQ(screen.flushed.at(0).at(21), "  tabstop=3");
    EXPECT_EQ(screen.flushed.at(0).at(22), "  shiftwidth=2");
    EXPECT_FALSE(e->opt.expandTab);
    EXPECT_FALSE(e->opt.autoIndent);
    EXPECT_EQ(e->opt.tabStop, 3);
    EXPECT_EQ(e->opt.shiftWidth, 2);
    EXPECT_FALSE(e->Modified());
}

TEST_F(ExTest, SetFileFormatMarksModifiedWithoutUndo) {
    named("a\n", false);
    // The format changes the bytes a write gives, so the buffer counts as modified, but no text
    // changed and so there is no step to undo.
    run("set ff=dos");
    EXPECT_TRUE(e->Modified());
    EXPECT_TRUE(e->history.undo.empty());
    auto g = e->history.gen;
    // Setting the value it already has must not advance the generation, or a saved buffer would
    // look modified for no reason.
    run("set ff=dos");
    EXPECT_EQ(e->history.gen, g);
    run("w");
    EXPECT_EQ(files.files["f.txt"], "a\r\n");
    EXPECT_FALSE(e->Modified());
    // Read-only mode through Ex, as the vi command sets it.
    ASSERT_TRUE(e->Ex("set ro"));
    ASSERT_TRUE(e->Ex("set"));
    // Lists the options that differ from their defaults, so the dos format set earlier appears
    // next to readonly.
    EXPECT_EQ(e->msg.text, "fileformat=dos readonly");
    auto s = e->Ex("set ts=0");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E487: Argument must be positive: ts=0");
}

} // namespace
} // namespace quillo
