/*
 * Exercises the editor's text buffer: opening files, line ids, marks, generations, undo and redo,
 * cursor clamping, and the helpers that split, join and quote text. Editor tests drive a real
 * Editor over a scripted screen and an in-memory file store, then read its public state directly.
 * Edits that should form an undo step go through the fixture's command(), which resets the flag
 * that groups changes. Ids and generations come from counters that only rise, so many expected
 * numbers depend on how many lines were created earlier in the same test.
 */
#include "Quillo/editor.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "Quillo/fakes_testutil.hpp"
#include "libfendral/quote.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

std::vector<std::u32string> text(const Editor& e) {
    std::vector<std::u32string> out;
    for (auto& l : e.buf.lines) out.push_back(l.str());
    return out;
}

// Holds the editor and the fakes it runs on. The screen and files are declared before the editor,
// so they are built first and destroyed after it.
struct EditorTest : ::testing::Test {
    scriptScreen screen;
    memRecoveryFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    // Replaces the whole text through setLines, which hands out fresh ids. The line made by New
    // already took id 1, so the first load of three lines gets ids 2, 3 and 4.
    void load(std::vector<std::u32string> ls) {
        std::vector<Line> v(ls.begin(), ls.end());
        e->setLines(std::move(v));
    }
    // One command's worth of change.
    void command(auto f) {
        // With the flag cleared, the first edit inside f records a new undo step and later edits
        // in f join it. Without this, successive commands would merge into one step.
        e->history.stepTaken = false;
        f();
    }
};

TEST_F(EditorTest, NewHoldsOneEmptyLineWithIDOne) {
    EXPECT_EQ(text(*e), std::vector<std::u32string>{U""});
    EXPECT_EQ(e->buf.ids, std::vector<std::uint64_t>{1});
    EXPECT_EQ(e->buf.lastID, 1u);
    EXPECT_EQ(e->history.gen, 1);
    EXPECT_FALSE(e->Modified());
    EXPECT_EQ(e->file.name, "");
    EXPECT_EQ(e->opt.tabStop, 8);
    EXPECT_EQ(e->opt.fileFormat, "unix");
    EXPECT_TRUE(e->opt.wrap);
}

// Opens each content with the same editor, so every case also starts from whatever the case before
// it left behind. The expected message carries the quoted name, the notices in brackets, then the
// line and byte counts.
TEST_F(EditorTest, OpenTable) {
    struct Case {
        const char* name;
        std::string content; // absent file when "-"
        std::vector<std::u32string> lines;
        std::string msg;
        std::string format;
    } cases[] = {
        // clang-format off
        {"x", "-", {U""}, "\"x\" [New file]", "unix"},
        {"x", "a\nb", {U"a", U"b"}, "\"x\" [noeol] 2L, 3B", "unix"},
        {"x", "", {U""}, "\"x\" 0L, 0B", "unix"},
        {"d.txt", "a\r\nb\r\n", {U"a", U"b"}, "\"d.txt\" [dos] 2L, 6B", "dos"},
        {"a\"b", "\xff\n", {U"\U0010FFFF"}, "\"a\\\"b\" [ILLEGAL BYTE in line 1] 1L, 2B", "unix"},
        {"m", std::string("a\r\n\0\r\nb\xff\r\nc", 11), {U"a", std::u32string(1, 0), U"b\U0010FFFF", U"c"}, "\"m\" [noeol][dos][NUL bytes: not text?][ILLEGAL BYTE in line 3] 4L, 11B", "dos"},
        // clang-format on
    };
    // Read whole, and a byte at a time (lines and CR LF pairs cut apart).
    for (std::size_t block : {0, 1}) {
        files.blockBytes = block;
        for (auto& c : cases) {
            SCOPED_TRACE(c.content + " in blocks of " + std::to_string(block));
            // Names repeat between cases and the table runs twice, so a leftover "x" would make
            // the missing-file case find a file on the second pass.
            files.files.clear();
            if (std::string(c.content) != "-") files.files[c.name] = c.content;
            // Starting from "dos" shows that reading a unix file really sets the format, rather
            // than leaving a default that happens to match.
            e->opt.fileFormat = "dos";
            ASSERT_TRUE(e->Open(c.name));
            EXPECT_EQ(e->file.name, c.name);
            EXPECT_EQ(text(*e), c.lines);
            EXPECT_EQ(e->buf.ids.size(), c.lines.size());
            EXPECT_EQ(e->msg.text, c.msg);
            EXPECT_TRUE(e->msg.file);
            EXPECT_FALSE(e->msg.error);
            EXPECT_FALSE(e->Modified());
            // A missing file keeps the line-end format; a read file sets it.
            EXPECT_EQ(e->opt.fileFormat, std::string(c.content) == "-" ? "dos" : c.format);
            EXPECT_EQ(e->file.disk.has_value(), std::string(c.content) != "-");
        }
    }
}

TEST_F(EditorTest, OpenGivesFreshIDsAndClearsUndoMarksAndCursor) {
    load({U"a", U"b"});
    // Gives Open an undo step to discard; setLine keeps the line's id, so the counter stays at 3
    // after the load.
    command([&] { e->setLine(1, Line(U"B")); });
    e->marks['a'] = mark{e->buf.ids[1], 0};
    e->prevMark = mark{e->buf.ids[0], 0};
    e->cur = pos{1, 0};
    e->setReg('q', "kept", false, true);
    files.files["f"] = "1\n2\n3\n";
    ASSERT_TRUE(e->Open("f"));
    // Ids 1 to 3 went to the initial line and the two loaded ones, so the three lines read from
    // the file continue at 4.
    EXPECT_EQ(e->buf.ids, (std::vector<std::uint64_t>{4, 5, 6}));
    EXPECT_TRUE(e->history.undo.empty());
    EXPECT_TRUE(e->marks.empty());
    EXPECT_EQ(e->prevMark, mark{});
    EXPECT_EQ(e->cur, pos{});
    // Registers belong to the editor and not to the text, so they survive opening another file.
    EXPECT_EQ(e->getReg('q').text, "kept");
}

TEST_F(EditorTest, OpenFailureChangesNothing) {
    load({U"keep"});
    e->file.name = "old";
    files.failures["bad"] = Error(fendral::Errc::permission, "permission denied");
    auto s = e->Open("bad");
    ASSERT_FALSE(s);
    // The error text gains the operation and file name in front, while the error code underneath
    // can still be tested with is().
    EXPECT_EQ(s.error().text(), "open bad: permission denied");
    EXPECT_TRUE(s.error().is(fendral::Errc::permission));
    EXPECT_EQ(e->file.name, "old");
    EXPECT_EQ(text(*e), std::vector<std::u32string>{U"keep"});
    // A read that fails part way through keeps nothing of what came before.
    files.files["half"] = "one\ntwo\n";
    // The eight bytes need more than one read at this block size, so the failure can strike after
    // some text has arrived.
    files.blockBytes = 4;
    files.readFailures["half"] = Error(fendral::Errc::other, "input/output error");
    s = e->Open("half");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "open half: input/output error");
    EXPECT_EQ(e->file.name, "old");
    EXPECT_EQ(text(*e), std::vector<std::u32string>{U"keep"});
}

TEST_F(EditorTest, StatFile) {
    files.files["f"] = "abc\n";
    files.infos["f"] = FileInfo{.Size = 4, .ModTime = Time(std::chrono::seconds(77))};
    ASSERT_TRUE(e->Open("f"));
    ASSERT_TRUE(e->file.disk);
    EXPECT_EQ(*e->file.disk, (FileInfo{4, Time(std::chrono::seconds(77))}));
    // Set after the successful Open, so only the following statFile sees it. A failed stat drops
    // the recorded disk info instead of keeping the old values.
    files.failures["f"] = Error(fendral::Errc::permission, "no");
    e->statFile();
    EXPECT_FALSE(e->file.disk);
}

// The range is half open, from a up to but not including b. Replacement lines take over the ids of
// the lines they replace, in order; surplus replacements get new ids and surplus old ids
// disappear. In the first case rows 1 to 3 hold ids 2, 3 and 4: x and y take 2 and 3, and 4 is
// dropped.
TEST_F(EditorTest, ReplaceLinesIDs) {
    struct Case {
        const char* name;
        int a, b;
        std::vector<std::u32string> repl;
        std::vector<std::u32string> lines;
        std::vector<std::uint64_t> ids;
    } cases[] = {
        // clang-format off
        {"three by two keeps the first two ids", 1, 4, {U"x", U"y"}, {U"a", U"x", U"y", U"e"}, {1, 2, 3, 5}},
        {"one by three: the extra lines are new", 0, 1, {U"x", U"y", U"z"}, {U"x", U"y", U"z", U"b", U"c", U"d", U"e"}, {1, 6, 7, 2, 3, 4, 5}},
        {"insert", 2, 2, {U"n"}, {U"a", U"b", U"n", U"c", U"d", U"e"}, {1, 2, 6, 3, 4, 5}},
        {"append at the end", 5, 5, {U"n"}, {U"a", U"b", U"c", U"d", U"e", U"n"}, {1, 2, 3, 4, 5, 6}},
        {"delete", 1, 3, {}, {U"a", U"d", U"e"}, {1, 4, 5}},
        {"delete everything leaves one empty line with a new id", 0, 5, {}, {U""}, {6}},
        // clang-format on
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        e = New(screen, files, nullptr);
        // Winds the counter back past the id New used, so the five loaded lines get ids 1 to 5 and
        // the first new line gets 6.
        e->buf.lastID = 0;
        load({U"a", U"b", U"c", U"d", U"e"});
        ASSERT_EQ(e->buf.ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
        std::vector<Line> repl(c.repl.begin(), c.repl.end());
        e->replaceLines(c.a, c.b, repl);
        EXPECT_EQ(text(*e), c.lines);
        EXPECT_EQ(e->buf.ids, c.ids);
        EXPECT_TRUE(e->Modified());
    }
}

TEST_F(EditorTest, IDsAreNeverReused) {
    load({U"a"});
    command([&] { e->replaceLines(0, 1, {}); });
    // Deleting the only line leaves an empty one with a new id. Undo then brings back the old line
    // and its id but must not turn back the counter, or the line inserted next would receive this
    // id again and a mark could point at the wrong line.
    std::uint64_t after = e->buf.ids[0];
    e->undoChange(1);
    command([&] { e->replaceLines(1, 1, {Line(U"n")}); });
    EXPECT_GT(e->buf.ids[1], after);
    std::uint64_t last = e->buf.lastID;
    e->setLines({Line(U"z")});
    EXPECT_EQ(e->buf.ids[0], last + 1);
}

// A mark names its line's id: it follows the line across edits and is lost with it.
TEST_F(EditorTest, MarksFollowTheirLineID) {
    load({U"a", U"b", U"c"});
    e->marks['m'] = mark{e->buf.ids[1], 0};
    // Gives the row that now holds the mark's id, or -1 when no line has it. The mark itself
    // stores no row, so inserting two lines above moves the answer from 1 to 3 without touching
    // the mark.
    auto lineOf = [&](const mark& m) {
        auto it = std::find(e->buf.ids.begin(), e->buf.ids.end(), m.id);
        return it == e->buf.ids.end() ? -1 : int(it - e->buf.ids.begin());
    };
    command([&] { e->replaceLines(0, 0, {Line(U"x"), Line(U"y")}); });
    EXPECT_EQ(lineOf(e->marks['m']), 3);
    command([&] { e->setLine(3, Line(U"B")); });
    EXPECT_EQ(lineOf(e->marks['m']), 3);
    command([&] { e->replaceLines(0, 2, {}); });
    EXPECT_EQ(lineOf(e->marks['m']), 1);
    command([&] { e->replaceLines(1, 2, {}); });
    EXPECT_EQ(lineOf(e->marks['m']), -1);
    // Undo restores the deleted line with its original id, so the mark finds it again.
    e->undoChange(1);
    EXPECT_EQ(lineOf(e->marks['m']), 1);
}

TEST_F(EditorTest, UndoKeepsAThousandSnapshots) {
    // One change more than the history holds. The oldest snapshot, the empty starting text, is
    // dropped, so a thousand undos lead back to "a", the result of the first change.
    for (int i = 0; i < 1001; ++i)
        command([&] { e->setLine(0, Line(std::u32string(1, U'a' + i % 26))); });
    EXPECT_EQ(e->history.undo.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        // Clears the message so that the error flag checked below can come only from this undo.
        e->message("");
        e->undoChange(1);
        ASSERT_FALSE(e->msg.error) << i;
    }
    EXPECT_EQ(e->buf.lines[0].str(), U"a"); // the first change's result: the text before it is gone
    e->undoChange(1);
    EXPECT_EQ(e->msg.text, "Already at oldest change");
    EXPECT_TRUE(e->msg.error);
    EXPECT_EQ(e->history.redo.size(), 1000u);
    e->message("");
    e->redoChange(1000);
    EXPECT_FALSE(e->msg.error);
    e->redoChange(1);
    EXPECT_EQ(e->msg.text, "Already at newest change");
}

TEST_F(EditorTest, UndoCountPastTheEndGivesNoMessage) {
    for (int i = 0; i < 3; ++i) command([&] { e->setLine(0, Line(std::u32string(i + 1, U'x'))); });
    // Three steps exist, so this undoes those three and stops quietly. The "oldest change" message
    // appears only when not even one step could be undone.
    e->undoChange(5);
    EXPECT_EQ(e->buf.lines[0].str(), U"");
    EXPECT_EQ(e->msg.text, "");
    EXPECT_FALSE(e->msg.error);
    e->redoChange(2);
    EXPECT_EQ(e->buf.lines[0].str(), U"xx");
    EXPECT_EQ(e->msg.text, "");
}

TEST_F(EditorTest, UndoToTheSavedTextIsNotModified) {
    load({U"a"});
    command([&] { e->setLine(0, Line(U"b")); });
    // Marks the text "b" as the saved one. Undo and redo bring back the generation along with the
    // text, so Modified() turns false on reaching "b" from either side and true again one step
    // before or after it.
    e->history.savedGen = e->history.gen; // written
    command([&] { e->setLine(0, Line(U"c")); });
    EXPECT_TRUE(e->Modified());
    e->undoChange(1);
    EXPECT_FALSE(e->Modified());
    e->undoChange(1);
    EXPECT_TRUE(e->Modified());
    e->redoChange(1);
    EXPECT_FALSE(e->Modified());
    e->redoChange(1);
    EXPECT_TRUE(e->Modified());
    EXPECT_EQ(e->buf.lines[0].str(), U"c");
}

TEST_F(EditorTest, OneCommandIsOneUndoStep) {
    load({U"a", U"b", U"c"});
    command([&] {
        e->replaceLines(1, 1, {Line(U"1"), Line(U"2")});
        e->setLine(0, Line(U"A"));
        // Rows here count the text as already changed by this command: after the insertion it is
        // A, 1, 2, b, c, so rows 3 and 4 are b and c.
        e->replaceLines(3, 5, {});
    });
    EXPECT_EQ(text(*e), (std::vector<std::u32string>{U"A", U"1", U"2"}));
    EXPECT_EQ(e->history.undo.size(), 1u);
    e->undoChange(1);
    EXPECT_EQ(text(*e), (std::vector<std::u32string>{U"a", U"b", U"c"}));
    EXPECT_EQ(e->buf.ids, (std::vector<std::uint64_t>{2, 3, 4}));
    e->redoChange(1);
    EXPECT_EQ(text(*e), (std::vector<std::u32string>{U"A", U"1", U"2"}));
}

TEST_F(EditorTest, UndoAndRedoPutTheCursorWhereTheChangeBegan) {
    load({U"one", U"two", U"three"});
    e->cur = pos{2, 4};
    command([&] { e->replaceLines(1, 3, {}); });
    e->cur = pos{0, 1};
    e->undoChange(1);
    EXPECT_EQ(e->cur, (pos{2, 4}));
    e->cur = pos{0, 0};
    // Redo also aims for the recorded position {2, 4}, but only "one" is left. The row is clamped
    // to 0 and the column to 2, its last character.
    e->redoChange(1);
    // The line is brought into range and the column onto the line.
    EXPECT_EQ(e->cur, (pos{0, 2}));
}

TEST_F(EditorTest, ANewChangeEmptiesRedo) {
    command([&] { e->setLine(0, Line(U"a")); });
    e->undoChange(1);
    ASSERT_EQ(e->history.redo.size(), 1u);
    command([&] { e->setLine(0, Line(U"b")); });
    EXPECT_TRUE(e->history.redo.empty());
    e->redoChange(1);
    EXPECT_EQ(e->msg.text, "Already at newest change");
}

TEST_F(EditorTest, SnapshotsShareTheirLines) {
    load({U"a", U"b", U"c"});
    // A copy of the Line made before the change, used to check that the snapshot and the live
    // buffer still share the untouched line instead of holding separate copies.
    Line b = e->buf.lines[1];
    command([&] { e->setLine(0, Line(U"A")); });
    EXPECT_TRUE(e->history.undo.back().lines[1].same(b));
    EXPECT_TRUE(e->buf.lines[1].same(b));
    EXPECT_EQ(e->history.undo.back().lines[0].str(), U"a");
}

TEST_F(EditorTest, GenerationsAreNeverReused) {
    command([&] { e->setLine(0, Line(U"a")); });
    auto g1 = e->history.gen;
    e->undoChange(1);
    command([&] { e->setLine(0, Line(U"b")); });
    // The change undone had generation g1. If the new, different text were given g1 too, a save
    // recorded at g1 would make it look unmodified.
    EXPECT_GT(e->history.gen, g1);
    e->setLines({Line(U"c")});
    EXPECT_EQ(e->history.gen, e->history.savedGen);
    EXPECT_EQ(e->history.gen, e->history.lastGen);
}

// Steps on a text of several chunk groups: each step but the newest keeps only the lines it
// changed, a large one stays whole, and undo and redo walk back and forth through both kinds.
TEST_F(EditorTest, UndoStepsOfFewLinesKeepOnlyThoseLines) {
    std::vector<Line> lines;
    for (int i = 0; i < 70000; ++i) lines.emplace_back(U"line " + runesOf(std::to_string(i)));
    e->setLines(std::move(lines));
    // Hides the namespace's text() inside this test. It keeps ids and Line objects, so a
    // comparison can check identity as well as content.
    struct text {
        std::vector<Line> lines;
        std::vector<std::uint64_t> ids;
    };
    auto now = [&] { return text{e->buf.lines.vec(), e->buf.ids.vec()}; };
    // Demands equal ids and the same shared lines, not merely equal characters. The size check
    // comes first so that the indexing below stays in range.
    auto same = [&](const text& t) {
        if (t.lines.size() != e->buf.lines.size() || !(e->buf.ids == t.ids)) return false;
        for (std::size_t i = 0; i < t.lines.size(); ++i)
            if (!t.lines[i].same(e->buf.lines[i])) return false;
        return true;
    };
    struct step {
        const char* what;
        std::function<void()> run;
        bool part; // kept as a part once the next step is taken
    } steps[] = {
        {"first line", [&] { e->setLine(0, Line(U"A")); }, true},
        {"a middle line", [&] { e->setLine(40000, Line(U"B")); }, true},
        {"the last line", [&] { e->setLine(69999, Line(U"C")); }, true},
        {"two lines over a group's end",
         [&] {
             // Rows 32767 and 32768 lie on either side of a group boundary, so the kept part must
             // be gathered from two groups.
             e->replaceLines(32767, 32769, {Line(U"D"), Line(U"E")});
         },
         true},
        {"one line into three",
         [&] {
             e->replaceLines(100, 101, {Line(U"F"), U"G", U"H"});
         },
         true},
        {"three lines out", [&] { e->replaceLines(5000, 5003, {}); }, true},
        {"two changes in one step",
         [&] {
             // Rows 10 and 60000 are so far apart that one range covering both would hold nearly
             // the whole text, so this step stays whole.
             e->setLine(10, Line(U"I"));
             e->setLine(60000, Line(U"J"));
         },
         false},
        {"a thousand lines in",
         [&] { e->replaceLines(20000, 20000, std::vector<Line>(1000, Line(U"K"))); }, true},
        {"three thousand lines out", [&] { e->replaceLines(30000, 33000, {}); }, false},
        {"a line at the top", [&] { e->replaceLines(0, 0, {Line(U"L")}); }, true},
        {"a substitution on one line", [&] { EXPECT_TRUE(e->Ex("50s/line/S/")); }, true},
        {"a line moved down", [&] { EXPECT_TRUE(e->Ex("7m9")); }, true},
        {"three changes near each other in one step",
         [&] {
             // In rows of the text before this step, the edits remove 300, replace 303 and insert
             // ahead of 299. One range of five old lines, 299 to 303, covers them, small enough to
             // keep as a part.
             e->replaceLines(300, 301, {});
             e->setLine(302, Line(U"N"));
             e->replaceLines(299, 299, {Line(U"O"), Line(U"P")});
         },
         true},
        {"the last line out",
         [&] { e->replaceLines(int(e->buf.lines.size()) - 1, int(e->buf.lines.size()), {}); },
         true},
    };
    std::vector<text> texts{now()};
    for (auto& s : steps) {
        command(s.run);
        texts.push_back(now());
    }
    ASSERT_EQ(e->history.undo.size(), std::size(steps));
    // Leaves out the newest step, which is not reduced to a part until another step follows it.
    for (std::size_t i = 0; i + 1 < std::size(steps); ++i) {
        const state& s = e->history.undo[i];
        EXPECT_EQ(s.part, steps[i].part) << steps[i].what;
        if (s.part) {
            // A part holds no full line or id storage, only the few lines in partLines.
            EXPECT_EQ(s.lines.chunkCount() + s.ids.chunkCount(), 0u) << steps[i].what;
            EXPECT_LE(s.partLines.size(), 8u) << steps[i].what;
        }
    }
    for (std::size_t i = std::size(steps); i-- > 0;) {
        e->undoChange(1);
        ASSERT_TRUE(same(texts[i])) << "undo of " << steps[i].what;
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        e->redoChange(1);
        ASSERT_TRUE(same(texts[i + 1])) << "redo of " << steps[i].what;
    }
    // Back half way and a new change there: the steps before it still undo.
    e->undoChange(5);
    command([&] { e->setLine(7, Line(U"M")); });
    e->undoChange(1);
    // Five undos from the end leave the text as it was after the first size minus five steps. The
    // new change replaces the redo steps, and undoing it must land exactly there.
    ASSERT_TRUE(same(texts[std::size(steps) - 5]));
    // The count exceeds the steps left, so undo stops at the original text.
    e->undoChange(int(std::size(steps)));
    ASSERT_TRUE(same(texts[0]));
}

TEST_F(EditorTest, ClampCursor) {
    struct Case {
        // With rows of length 3, 0 and 0, {5, 9} goes to the last row, which is empty and so
        // allows only column 0. On "abc" column 9 becomes 2, the last character and not the place
        // after it.
        pos in, want;
    } cases[] = {{{5, 9}, {2, 0}}, {{-1, -3}, {0, 0}}, {{0, 9}, {0, 2}}, {{1, 4}, {1, 0}}};
    load({U"abc", U"", U""});
    for (auto& c : cases) {
        e->cur = c.in;
        e->clampCursor();
        EXPECT_EQ(e->cur, c.want);
    }
}

// A newline ends a line and does not begin another, so "a\n\n" is two lines. Empty input still
// gives one empty line, the same as "\n", which keeps the rule that a text has at least one line.
TEST(SplitLines, Table) {
    struct Case {
        std::string in;
        std::vector<std::u32string> lines;
    } cases[] = {
        {"", {U""}},
        {"\n", {U""}},
        {"a", {U"a"}},
        {"a\nb\nc\n", {U"a", U"b", U"c"}},
        {"a\n\n", {U"a", U""}},
        {"\n\nx", {U"", U"", U"x"}},
        {"\xc3\xa9\n\xf4\x8f\xbf\xbf", {U"\u00e9", U"\U0010FFFF"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto ls = splitLines(c.in);
        std::vector<std::u32string> got;
        for (auto& l : ls) got.push_back(l.str());
        EXPECT_EQ(got, c.lines);
        // Lines written out and split again come back the same.
        EXPECT_EQ(splitLines(joinLines(ls)), ls);
    }
    std::vector<Line> ls{Line(U"a"), Line(U"\U0010FFC3")};
    // Every line is written with a newline, the last included, and a code point this high goes out
    // as its ordinary four-byte UTF-8 form.
    EXPECT_EQ(joinLines(ls), "a\n\xf4\x8f\xbf\x83\n");
}

TEST(Quote, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain.txt", "\"plain.txt\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"t\tn\n\x01\x7f", "\"t\\tn\\n\\x01\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff", "\"\\xff\""},
        {"\xc2\x85", "\"\\u0085\""},
    };
    for (auto& c : cases) EXPECT_EQ(fendral::quoteText(c.in), c.want);
}

} // namespace
} // namespace quillo
