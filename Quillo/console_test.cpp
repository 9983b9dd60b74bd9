/*
 * Runs a console over an editor made from an in-memory screen and file store, and checks what a
 * shell command and its user would see. Output goes in through Write. Keys are put in the editor's
 * queue, from which Read builds a line and waitForEnter takes its answer. The results are compared
 * at three places: the lines the console keeps, the rows and cursor of the screen, and the keys
 * left in the queue. Consoles made on one editor share that queue and screen, so the table tests
 * that type keys empty the queue before each case.
 */
#include <gtest/gtest.h>

#include "Quillo/console.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "Quillo/keyscript_testutil.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

// The order of the members matters: the editor is built from screen and files, and the console
// holds a reference to the editor, so each must be declared after what it uses and is destroyed
// before it.
struct ConsoleTest : ::testing::Test {
    scriptScreen screen;
    memFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);
    console c{*e};

    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (auto& l : c.shown()) out.push_back(stringOf(l));
        return out;
    }
    // Keys for a console without a pump come from the editor's key queue.
    void type(std::string_view keys) {
        // The keys go behind those already waiting, so calls in a row are read in the order they
        // were made.
        auto ks = parseKeys(keys);
        e->keys.queue.insert(e->keys.queue.end(), ks.begin(), ks.end());
    }
    // One Read with a buffer of n bytes: the bytes, or "<eof>" or "<" and the error text ">".
    std::string read(std::size_t n = 64) {
        // The buffer's size is the limit Read sees; the count it returns then cuts off the unused
        // zero bytes.
        std::string buf(n, '\0');
        auto r = c.Read(buf);
        if (!r) return r.error().is(fendral::Errc::eof) ? "<eof>" : "<" + r.error().text() + ">";
        return buf.substr(0, *r);
    }
};

// Each case gives its writes to a console of its own. Cases with several writes cut a sequence, a
// UTF-8 character or a line break in two, so the console must carry its state from one Write to
// the next.
TEST_F(ConsoleTest, WriterKeepsTextAndSkipsSequences) {
    struct writeCase {
        std::vector<std::string> writes;
        // The line still being written counts too, so output ending in a line break has an empty
        // last entry.
        std::vector<std::string> lines;
    };
    // clang-format off
    const writeCase cases[] = {
        {{"\x1b[31mred\x1b[0m plain"}, {"red plain"}},
        {{"\x1b[1;", "32mgreen"}, {"green"}},
        {{"\x1b]0;title\x07"}, {""}},
        {{"\x1b]0;title\x1b\\after"}, {"after"}},
        {{"\x1bPdevice\x1b\\x\x1b_app\x07y"}, {"xy"}},
        {{"\x1b" "7seven"}, {"seven"}},
        {{"a\xc3", "\xa9" "b"}, {"a\xc3\xa9" "b"}},
        {{"\xf0\x9f", "\x98", "\x80!"}, {"\xf0\x9f\x98\x80!"}},
        {{"\xff"}, {"\xef\xbf\xbd"}},
        {{"\xe2\x28"}, {"\xef\xbf\xbd("}},
        {{"\xc3", "x"}, {"\xef\xbf\xbdx"}},
        {{"\xed\xa0\x80"}, {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
        {{"12345\rab"}, {"ab345"}},
        {{"abc\bX"}, {"abX"}},
        {{"\b\bz"}, {"z"}},
        {{"abc\td"}, {"abc     d"}},
        {{"12345678\tx"}, {"12345678        x"}},
        {{"\tx"}, {"        x"}},
        {{"a\x01" "b\x7f" "c\x00"}, {"abc"}},
        {{"one\ntwo\n"}, {"one", "two", ""}},
        {{"ab\r\ncd"}, {"ab", "cd"}},
        {{"abc\r\r\b", "\x1b[Kx"}, {"xbc"}},
        {{"ab\rabcd\r", "\n"}, {"abcd", ""}},
        {{"x\r   \r"}, {"   "}},
    };
    // clang-format on
    for (const auto& tc : cases) {
        console k(*e);
        for (const auto& w : tc.writes) {
            auto n = k.Write(w);
            ASSERT_TRUE(n);
            // The count is of bytes taken, not of characters shown: the first half of a cut colour
            // sequence shows nothing but still counts in full.
            EXPECT_EQ(*n, w.size());
        }
        std::vector<std::string> got;
        for (auto& l : k.shown()) got.push_back(stringOf(l));
        EXPECT_EQ(got, tc.lines) << ::testing::PrintToString(tc.writes);
    }
}

TEST_F(ConsoleTest, ColumnAfterOverwriteAndPadding) {
    // The spaces of a tab overwrite like any character; past the end the line is padded.
    (void)c.Write("0123456789ab\r\tX");
    // The tab blanks columns 0 to 7, X replaces the 8 in column 8, and 9ab stays.
    EXPECT_EQ(shown(), (std::vector<std::string>{"        X9ab"}));
    (void)c.Write("\r\t\t\tY");
    // Three tabs reach column 24, beyond the 12 characters there, so the old text is all
    // overwritten and the line grows.
    EXPECT_EQ(shown(), (std::vector<std::string>{std::string(24, ' ') + "Y"}));
}

TEST_F(ConsoleTest, KeepsTheLastThousandLines) {
    std::string out;
    for (int i = 1; i <= 1500; ++i) out += "line " + std::to_string(i) + "\n";
    (void)c.Write(out);
    ASSERT_EQ(c.shown().size(), 1000u);
    EXPECT_EQ(stringOf(c.shown().front()), "line 502");
    EXPECT_EQ(stringOf(c.shown()[998]), "line 1500");
    EXPECT_EQ(stringOf(c.shown().back()), "");
    // The screen shows the last rows: the newest line above the empty one being written.
    EXPECT_EQ(screen.row(22).substr(0, 9), "line 1500");
    EXPECT_EQ(screen.row(0).substr(0, 9), "line 1478");
    EXPECT_EQ(screen.cursorY, 23);
    EXPECT_EQ(screen.cursorX, 0);
}

TEST_F(ConsoleTest, DrawsAtTheBottomWrappedOverTheWholeScreen) {
    screen.resize(6, 4);
    e->setLines({Line(U"editor text")});
    e->render();
    (void)c.Write("one\n");
    // The blank rows show that the editor's text is painted over even where the console has
    // nothing to show.
    EXPECT_EQ(screen.rows(), (std::vector<std::string>{"      ", "      ", "one   ", "      "}));
    EXPECT_EQ(std::pair(screen.cursorX, screen.cursorY), std::pair(0, 3));
    EXPECT_EQ(screen.shape, fendral::screen::CursorInsert);
    (void)c.Write("abcdefgh");
    // At width 6 the eight characters take two rows, and the older line moves up to make room.
    EXPECT_EQ(screen.rows(), (std::vector<std::string>{"      ", "one   ", "abcdef", "gh    "}));
    EXPECT_EQ(std::pair(screen.cursorX, screen.cursorY), std::pair(2, 3));
    // A full last row puts the cursor on a row of its own below it.
    (void)c.Write("ijkl");
    EXPECT_EQ(screen.rows(), (std::vector<std::string>{"one   ", "abcdef", "ghijkl", "      "}));
    EXPECT_EQ(std::pair(screen.cursorX, screen.cursorY), std::pair(0, 3));
    // Wide characters are never split; control characters show as caret pairs.
    console w(*e);
    (void)w.Write("abcde\xe4\xb8\xad\x1b[0m");
    // After abcde one column is free and the wide character needs two, so it starts the next row
    // and column 5 stays blank.
    EXPECT_EQ(screen.rows(),
              (std::vector<std::string>{"      ", "      ", "abcde ", "\xe4\xb8\xad    "}));
    EXPECT_EQ(std::pair(screen.cursorX, screen.cursorY), std::pair(2, 3));
    // The line being typed shows after the output; its tab as a caret pair.
    w.pump = nullptr;
    e->keys.queue.clear();
    type("\x7f<Tab>");
    std::string buf(8, '\0');
    EXPECT_FALSE(w.Read(buf));
    // The delete character adds nothing to the typed line, so just the tab's two cells follow the
    // wide character.
    EXPECT_EQ(screen.rows()[3], "\xe4\xb8\xad^I  ");
    EXPECT_EQ(std::pair(screen.cursorX, screen.cursorY), std::pair(4, 3));
}

// Ctrl+D ends the input only on an empty line and is ignored after typed text. Ctrl+W removes
// trailing blanks and the word before them, with a tab counted as part of the word. Ctrl+V takes
// the next key literally, even Ctrl+C or Enter.
TEST_F(ConsoleTest, ReaderEditsOneLine) {
    struct readCase {
        const char* keys;
        std::vector<std::string> reads; // what successive reads give
        // The size of the buffer for each read: with 2, the line "abd\n" comes as "ab" and then
        // "d\n".
        std::size_t buf;
    };
    // clang-format off
    const readCase cases[] = {
        {"abc<BS>d<CR>", {"abd\n", "<eof>"}, 64},
        {"abc<BS>d<CR>", {"ab", "d\n", "<eof>"}, 2},
        {"ab<C-d>c<C-j>", {"abc\n"}, 64},
        {"<C-d>more<CR>", {"<eof>", "<eof>"}, 64},
        {"<C-z>", {"<eof>"}, 64},
        {"xy<C-h><C-h><C-h>z<CR>", {"z\n"}, 64},
        {"junk<C-u>ok<CR>", {"ok\n"}, 64},
        {"one two  <C-w>x<CR>", {"one x\n"}, 64},
        {"one<Tab>two<C-w><CR>", {"\n"}, 64},
        {"<C-w><CR>", {"\n"}, 64},
        {"a<C-v><C-c>b<C-v><CR><CR>", {"a\x03" "b\r\n"}, 64},
        {"a<Tab>b<Left><Up>\x7f<C-a><Esc><CR>", {"a\tb\n"}, 64},
        {"\xc3\xa9<CR>", {"\xc3\xa9\n"}, 64},
        {"<CR><CR>", {"\n", "\n", "<eof>"}, 64},
        {"", {"<eof>"}, 64},
        {"ab<C-c>cd<CR>", {"<interrupt>", "cd\n"}, 64},
    };
    // clang-format on
    for (const auto& tc : cases) {
        // End of input stays with a console, so a shared one would fail the cases after the first
        // that reaches it.
        console k(*e);
        // A case can leave keys unread, as the one with text after Ctrl+D does; the next must not
        // get them.
        e->keys.queue.clear();
        type(tc.keys);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < tc.reads.size(); ++i) {
            std::string buf(tc.buf, '\0');
            auto r = k.Read(buf);
            if (!r)
                got.push_back(r.error().is(fendral::Errc::eof) ? "<eof>"
                                                               : "<" + r.error().text() + ">");
            else
                got.push_back(buf.substr(0, *r));
        }
        EXPECT_EQ(got, tc.reads) << tc.keys;
    }
}

TEST_F(ConsoleTest, TypedLinesAreEchoedAndCtrlCInterrupts) {
    (void)c.Write("prompt> ");
    type("abc");
    // The typed text shows after the output while it is edited; no key is left: end of input.
    EXPECT_EQ(read(), "<eof>");
    EXPECT_EQ(screen.row(23).substr(0, 11), "prompt> abc");
    EXPECT_EQ(screen.cursorX, 11);

    // A new console, since c has already given end of input with its line unfinished.
    console k(*e);
    (void)k.Write("name? ");
    type("ab<C-c>");
    std::string buf(8, '\0');
    auto r = k.Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isInterrupt(r.error()));
    EXPECT_EQ(r.error().text(), "interrupt");
    std::vector<std::string> lines;
    for (auto& l : k.shown()) lines.push_back(stringOf(l));
    // The interrupted text becomes output, with ^C after it and a line break, so what follows
    // starts on a clean line.
    EXPECT_EQ(lines, (std::vector<std::string>{"name? ab^C", ""}));
    EXPECT_TRUE(k.typed().empty());
    // Only that very value tests as the console's interrupt.
    EXPECT_FALSE(isInterrupt(Error(fendral::Errc::interrupted, "interrupted")));
    // The text is the right one here and only the code differs, so comparing texts would not be
    // enough.
    EXPECT_FALSE(isInterrupt(Error(fendral::Errc::other, "interrupt")));
}

TEST_F(ConsoleTest, EndOfInputStaysForGood) {
    type("<C-d>");
    EXPECT_EQ(read(), "<eof>");
    type("later<CR>");
    EXPECT_EQ(read(), "<eof>");
    // Five letters and Enter.
    EXPECT_EQ(e->keys.queue.size(), 6u); // the later keys were not taken
}

TEST_F(ConsoleTest, ClosingPrompt) {
    struct promptCase {
        const char* output;
        const char* key;
        std::vector<std::string> lines;
        // Whether the key that ended the prompt goes back to the queue for the editor to run;
        // Space, Enter, Ctrl+J, Esc and Ctrl+C are used up instead.
        bool queued;
    };
    // The prompt starts on a line of its own without leaving an empty one above it. The output
    // "x\r" still gets a line break, because the line has text although the cursor is back at
    // column 0.
    const promptCase cases[] = {
        {"out\n", " ", {"out", "Press ENTER or type command to continue"}, false},
        {"out", "<CR>", {"out", "Press ENTER or type command to continue"}, false},
        {"", "<Esc>", {"Press ENTER or type command to continue"}, false},
        {"x\r", "<C-c>", {"x", "Press ENTER or type command to continue"}, false},
        {"", "<C-j>", {"Press ENTER or type command to continue"}, false},
        {"", "x", {"Press ENTER or type command to continue"}, true},
        {"", ":", {"Press ENTER or type command to continue"}, true},
        {"", "<Up>", {"Press ENTER or type command to continue"}, true},
    };
    for (const auto& tc : cases) {
        console k(*e);
        e->keys.queue.clear();
        (void)k.Write(tc.output);
        Code want = parseKeys(tc.key)[0];
        type(tc.key);
        // A second key shows that the prompt takes just one, and that a key given back goes in
        // front of those waiting.
        type("q");
        k.waitForEnter();
        std::vector<std::string> lines;
        for (auto& l : k.shown()) lines.push_back(stringOf(l));
        EXPECT_EQ(lines, tc.lines) << tc.key;
        std::deque<Code> rest{Code('q')};
        if (tc.queued) rest.push_front(want);
        EXPECT_EQ(e->keys.queue, rest) << tc.key;
    }
    // Keys come from the queue first, then from the screen; resize and mouse events pass.
    console k(*e);
    e->keys.queue.clear();
    screen.events.push_back(fendral::screen::Event{.Resize = true});
    screen.events.push_back(fendral::screen::Event{.key = fendral::screen::KeyMouse});
    screen.key('j');
    k.waitForEnter();
    // The key came from the screen, yet it is handed on through the queue like one that was
    // waiting there.
    EXPECT_EQ(e->keys.queue, std::deque<Code>{Code('j')});
    EXPECT_EQ(screen.row(23).substr(0, 39), "Press ENTER or type command to continue");
}

} // namespace
} // namespace quillo
