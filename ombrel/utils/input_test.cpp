/*
 * Checks the reading and line-splitting helpers against in-memory files and hand-made readers. A
 * fixture fills a small directory tree, some entries of which fail, and a recorder turns the calls
 * of a step into one string, so order and piece boundaries can be compared at once. Readers that
 * return uneven amounts, an error or an interrupt are either passed to a helper directly or
 * installed as descriptor 0, which the operand loop reads when it has no operands. The larger
 * cases rebuild the input from what was handed out and compare it with the original, so a lost,
 * repeated or moved byte shows.
 */
#include "ombrel/utils/input.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "ombrel/utils/input.hpp"
#include "ombrel/utils/util_testutil.hpp"

namespace ombrel {
namespace {

using fendral::Errc;
using fendral::Error;

TEST(UsageError, MessageAndTryLine) {
    utilFixture fx;
    // The apostrophe cannot stand inside single quotes, so the quoted value closes them, gives it
    // in double quotes and opens them again: it's becomes 'it'"'"'s'.
    EXPECT_EQ(usageError(*fx.sh, "seq", "extra operand %s", quoteValue("it's")), 1);
    EXPECT_EQ(fx.err->take(), "seq: extra operand 'it'\"'\"'s'\n"
                              "Try 'seq --help' for more information.\n");
    // With descriptor 2 gone the message is lost, but the status must still be 1.
    fx.sh->fds.erase(2);
    EXPECT_EQ(usageError(*fx.sh, "seq", "missing operand"), 1);
    EXPECT_EQ(fx.err->take(), "");
}

TEST(SplitLines, Table) {
    using V = std::vector<std::string_view>;
    // Empty text has no lines, whereas a lone line feed below is one empty line: it is dropped as
    // the final one and the empty rest is still pushed.
    EXPECT_EQ(splitLines(""), V{});
    EXPECT_EQ(splitLines("a\nb"), (V{"a", "b"}));
    EXPECT_EQ(splitLines("a\nb\n"), (V{"a", "b"}));
    EXPECT_EQ(splitLines("\n"), (V{""}));
    // Just one final line feed is dropped, so "a\n" remains and splits into "a" and an empty line.
    EXPECT_EQ(splitLines("a\n\n"), (V{"a", ""}));
    EXPECT_EQ(splitLines("\n\nx"), (V{"", "", "x"}));
    EXPECT_EQ(splitLines("a\r\nb\r\n"), (V{"a\r", "b\r"}));
}

struct inputsFixture : utilFixture {
    inputsFixture() : utilFixture("from stdin\n") {
        (void)files->WriteFile("/w/a", "A1\nA2\n");
        (void)files->WriteFile("/w/b", "B\n");
        (void)files->MkdirAll("/w/dir");
        (void)files->WriteFile("/w/secret", "s", 0);
        (void)files->WriteFile("/w/bad", "unread");
        // The failure is tied to reading, so this operand takes the read-error path of the loop
        // rather than the one for a failed open.
        files->FailOn("read", "/w/bad", Error(Errc::other, "input/output error"));
    }
    std::string seen;
    // Records each call as operand=data|, so the bar shows where a piece ended. The record is not
    // cleared between calls; a test uses a new fixture to start afresh.
    int each(std::vector<std::string> operands) {
        return eachInput(*sh, "cut", operands, [&](std::string_view op, std::string_view data) {
            seen += std::string(op) + "=" + std::string(data) + "|";
        });
    }
};

TEST(EachInput, OperandsInOrder) {
    inputsFixture fx;
    EXPECT_EQ(fx.each({"a", "-", "/w/b", "-"}), 0);
    // "-" twice: standard input is read to its end, then found empty, which gives no piece.
    EXPECT_EQ(fx.seen, "a=A1\nA2\n|-=from stdin\n|/w/b=B\n|");
    EXPECT_EQ(fx.err->take(), "");
}

TEST(EachInput, NoOperandsReadStdin) {
    inputsFixture fx;
    EXPECT_EQ(fx.each({}), 0);
    EXPECT_EQ(fx.seen, "-=from stdin\n|");
}

TEST(EachInput, FailuresAreReportedAndSkipped) {
    inputsFixture fx;
    // Good operands stand between and after the failing ones: each failure sets the status to 1
    // and the loop goes on. The read of "bad" fails before any byte has come, so no piece is
    // handed on for it.
    EXPECT_EQ(fx.each({"nofile", "b", "dir", "secret", "bad", "a"}), 1);
    EXPECT_EQ(fx.seen, "b=B\n|a=A1\nA2\n|");
    EXPECT_EQ(fx.err->take(), "cut: nofile: No such file or directory\n"
                              "cut: dir: Is a directory\n"
                              "cut: secret: Permission denied\n"
                              "cut: bad: Input/output error\n");
}

TEST(EachInput, ClosedDescriptors) {
    inputsFixture fx;
    fx.sh->fds.erase(0);
    fx.sh->fds.erase(2);
    // The 1 comes from "nofile" alone, since its status is set even when there is no descriptor 2
    // to report on.
    EXPECT_EQ(fx.each({"-", "nofile"}), 1); // an absent descriptor 0 reads as empty
    EXPECT_EQ(fx.seen, "");
    EXPECT_EQ(fx.err->take(), "");
}

TEST(EachInput, PiecesEndAtLineFeedsAndHoldWholeLines) {
    inputsFixture fx;
    // Many short lines, a line longer than a read block, and a last line without a line feed.
    std::string text;
    // These lines take 318,890 bytes, and the loop's buffer starts at 65,536, so they cannot come
    // in one piece.
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\n";
    // At 200,000 bytes the line outgrows a 65,536-byte block, so its start has to wait at the
    // front of the buffer while further reads complete it.
    const std::string longLine(200000, 'x');
    text += longLine + "\nend";
    (void)fx.files->WriteFile("/w/big", text);
    std::string joined;
    size_t pieces = 0;
    bool longWhole = false;
    EXPECT_EQ(eachInput(*fx.sh, "cut", std::vector<std::string>{"big"},
                        [&](std::string_view, std::string_view data) {
                            ++pieces;
                            joined += data;
                            // The joined text would look right even if the long line had been cut
                            // in two; finding it with its line feed inside a single piece rules
                            // that out.
                            if (data.find(longLine + "\n") != std::string_view::npos)
                                longWhole = true;
                            // Only the input's last piece may end inside a line.
                            if (data.back() != '\n') {
                                EXPECT_EQ(data, "end");
                            }
                        }),
              0);
    EXPECT_EQ(joined, text);
    EXPECT_GT(pieces, 3u);
    EXPECT_TRUE(longWhole);
}

TEST(EachInput, StopsWhenInterrupted) {
    inputsFixture fx;
    // Raised before the run, the flag is seen ahead of the first open, so no operand is read and
    // the stopped run gives 1.
    fx.sh->run->interrupted = true;
    EXPECT_EQ(fx.each({"a", "b"}), 1);
    EXPECT_EQ(fx.seen, "");
}

// A pipe whose writer stopped at an interrupt ends early: that end is the interrupt's, so no
// reader takes what came before it for the whole input, a line without its end included.
TEST(EachInput, AnEndThatComesWithAnInterruptIsTheInterrupt) {
    struct cutReader : fendral::Reader {
        std::atomic<bool>* flag;
        bool gave = false;
        fendral::Result<size_t> Read(std::span<char> buf) override {
            if (!gave) {
                gave = true;
                std::copy_n("one\ntw", 6, buf.data());
                return 6;
            }
            // Raised inside the read, after the check that precedes it has passed; only the check
            // made after a failed read can tell this end from a true one.
            flag->store(true);
            return std::unexpected(fendral::eofError());
        }
    };
    inputsFixture fx;
    auto r = std::make_shared<cutReader>();
    r->flag = &fx.sh->run->interrupted;
    fx.sh->fds[0] = std::make_shared<const fdesc>(fdesc{r, nullptr, {}});
    EXPECT_EQ(fx.each({}), 1);
    // "one\n" was handed on after the first read. "tw" was waiting for its line feed and is
    // dropped, where a plain end of input would have handed it on as the last piece.
    EXPECT_EQ(fx.seen, "-=one\n|");

    // Lowered again, and with a new reader, so that this call also gets its six bytes first and
    // meets the interrupt in its second read.
    fx.sh->run->interrupted = false;
    auto r2 = std::make_shared<cutReader>();
    r2->flag = &fx.sh->run->interrupted;
    std::string data;
    auto err = readInputInto(*fx.sh, *r2, data);
    ASSERT_TRUE(err);
    EXPECT_TRUE(isInterrupt(*err));
}

TEST(ReadAll, JoinsTheGoodInputs) {
    inputsFixture fx;
    auto [data, status] = readAll(*fx.sh, "od", std::vector<std::string>{"a", "nofile", "b"});
    // The first input's buffer is moved into the result and the later one appended to it; the
    // missing file between them adds nothing but the status.
    EXPECT_EQ(data, "A1\nA2\nB\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fx.err->take(), "od: nofile: No such file or directory\n");
}

// Hands out a long patterned text in reads of uneven sizes, then an error or the end.
struct chunkReader : fendral::Reader {
    std::string text;
    size_t pos = 0, step = 1;
    bool failAtEnd = false;
    fendral::Result<size_t> Read(std::span<char> buf) override {
        if (pos == text.size()) {
            if (failAtEnd) return fendral::fail(Errc::other, "input/output error");
            return std::unexpected(fendral::eofError());
        }
        // Runs 8, 57, 400, 2801, 19608, 37254 and so on from a start of 1. The added 1 keeps it
        // above zero, so a read into a non-empty buffer makes progress while text is left.
        step = step * 7 % 100003 + 1;
        size_t n = std::min({buf.size(), text.size() - pos, step});
        std::copy_n(text.data() + pos, n, buf.data());
        pos += n;
        return n;
    }
};

TEST(ReadInputInto, AppendsEveryByteAcrossGrowth) {
    utilFixture fx("");
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) text += std::to_string(i) + '\n';
    for (bool fail : {false, true}) {
        chunkReader r;
        r.text = text;
        r.failAtEnd = fail;
        // Text already present must survive: reading starts after these 5 bytes, which the size
        // check below adds in.
        std::string data = "kept:";
        // Both hints are far below the 3,000,000 bytes to come, so the string has to grow several
        // times. In the failing round the error is returned and the data read before it stays.
        auto err = readInputInto(*fx.sh, r, data, fail ? 0 : 1000);
        EXPECT_EQ(err.has_value(), fail);
        ASSERT_EQ(data.size(), text.size() + 5);
        // Compared as a bool, so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(data == "kept:" + text);
    }
}

// A step that keeps a piece's storage finds its bytes unchanged while later pieces come, and the
// loop goes on with the rest of the input in the storage it got instead. Every piece's clean()
// start holds no line feed and its first line feed comes right after it.
TEST(EachInputPiece, KeptPiecesStayWholeAndTheRestFollows) {
    utilFixture fx("");
    std::string text;
    for (int i = 0; i < 30000; ++i) text += std::to_string(i) + "\n";
    // Longer than the 1 MiB from which growBuffer counts pages as fresh, so part of this line is
    // read through the bounce block and copied into place.
    text += std::string(1'500'000, 'a') + "\n";
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\n";
    text += std::string(300'000, 'b') + "\nend";
    auto r = std::make_shared<chunkReader>();
    r->text = text;
    fx.sh->fds[0] = std::make_shared<const fdesc>(fdesc{r, nullptr, {}});
    std::vector<std::unique_ptr<growBuffer>> kept;
    // A deque does not move its elements when it grows at the end, so views into earlier copies
    // stay valid, even for short strings that hold their bytes inside the object.
    std::deque<std::string> copies;
    std::vector<std::string_view> pieces; // views into kept storage or into copies
    size_t n = 0;
    EXPECT_EQ(
        eachInputPiece(*fx.sh, "cut", {},
                       [&](std::string_view, inputPiece& piece) {
                           std::string_view data = piece.data();
                           const size_t clean = piece.clean();
                           ASSERT_LE(clean, data.size());
                           EXPECT_EQ(data.substr(0, clean).find('\n'), std::string_view::npos);
                           // In a piece with a line feed, clean() is the offset of the first one.
                           // The unfinished last piece has none, so clean() equals its size and
                           // there is no byte there to look at.
                           if (clean < data.size()) {
                               EXPECT_EQ(data[clean], '\n');
                           }
                           // Two pieces are kept, then one is copied, so the loop has to go on
                           // both after a swap and after moving the rest down in its own buffer.
                           // An unkept piece is overwritten by later reads, hence the copy.
                           if (n++ % 3 == 2) {
                               pieces.push_back(copies.emplace_back(data));
                           } else {
                               piece.keepIn(*kept.emplace_back(std::make_unique<growBuffer>()));
                               // The view taken before keepIn still points at the right bytes,
                               // because the swap trades pointers and moves no text. Calling
                               // piece.data() now would look into the loop's new storage.
                               pieces.push_back(data);
                           }
                       }),
        0);
    // Joined only after the run, so a kept piece that a later read had overwritten would show
    // here.
    std::string joined;
    for (std::string_view p : pieces) joined += p;
    ASSERT_EQ(joined.size(), text.size());
    EXPECT_TRUE(joined == text);
    EXPECT_GT(kept.size(), 10u);
}

TEST(ForEachLine, TheCleanStartIsNotSearched) {
    // Each clean count stops at or before the first line feed, as the function requires. For
    // "abc\n\nd\n" with 3 the search starts on the line feed itself and gives "abc", "" and "d";
    // for "abc" with 3 nothing is left to search and the whole text is one line.
    struct {
        std::string_view data;
        size_t clean;
    } cases[] = {{"abc\ndef\n", 3}, {"abc\ndef", 3}, {"abc\n\nd\n", 3}, {"abc", 3}, {"abc\n", 3},
                 {"\n\nx", 0},      {"a\nb\nc", 1},  {"ab\n\n", 2},     {"x\n", 0}};
    for (auto [data, clean] : cases) {
        std::vector<std::string_view> got;
        forEachLine(
            data, [&](std::string_view line) { got.push_back(line); }, clean);
        EXPECT_EQ(got, splitLines(data)) << data << " " << clean;
    }
}

// Lines come whole and in order from reads of every size, long lines across many reads among
// short ones, with the last line's missing line feed told.
TEST(LineReader, LinesAcrossReadsOfEverySize) {
    utilFixture fx("");
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back(std::to_string(i));
    lines.insert(lines.begin() + 3, std::string(300000, 'a'));
    lines.insert(lines.begin() + 1000, std::string(150000, 'b') + "\r");
    // An empty line must come back as an empty view, distinct from the empty optional that marks
    // the end.
    lines.emplace_back();
    lines.push_back(std::string(200000, 'c'));
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // Takes off the last line feed, so the line of 200,000 bytes is ended by the end of the input
    // and hadNewline() must be false for it alone.
    text.pop_back();
    chunkReader r;
    r.text = text;
    lineReader lr(*fx.sh, r, false);
    for (size_t i = 0; i < lines.size(); ++i) {
        auto got = lr.next();
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(got->size(), lines[i].size()) << i;
        // Checked before the next call, which may move or reallocate the buffer the view points
        // into.
        EXPECT_TRUE(*got == lines[i]) << i;
        EXPECT_EQ(lr.hadNewline(), i + 1 < lines.size()) << i;
    }
    EXPECT_FALSE(lr.next());
    // Reaching the end is not kept as an error; only other read failures are.
    EXPECT_FALSE(lr.error());
}

TEST(ReadLines, Table) {
    struct {
        std::string in;
        std::vector<std::string> lines;
        // False for empty input too: with no bytes there is no line that lacks its end.
        bool noFinal;
    } cases[] = {
        {"", {}, false},     {"a\nb\n", {"a", "b"}, false}, {"a\nb", {"a", "b"}, true},
        {"\n", {""}, false}, {"x\r\n", {"x\r"}, false},
    };
    for (const auto& c : cases) {
        stringReader r(c.in);
        auto res = readLines(r);
        EXPECT_EQ(res.lines, c.lines) << c.in;
        EXPECT_EQ(res.noFinalNewline, c.noFinal) << c.in;
        EXPECT_FALSE(res.err) << c.in;
    }
}

TEST(ReadLines, KeepsWhatWasReadBeforeAnError) {
    struct halfReader : fendral::Reader {
        bool done = false;
        fendral::Result<size_t> Read(std::span<char> buf) override {
            if (done) return fendral::fail(Errc::other, "input/output error");
            done = true;
            std::string_view part = "one\ntw";
            std::copy(part.begin(), part.end(), buf.begin());
            return part.size();
        }
    } r;
    auto res = readLines(r);
    // The cut-off "tw" still counts as a line, since what was read before the error is split as
    // usual; the caller has to look at err to know that the input is incomplete.
    EXPECT_EQ(res.lines, (std::vector<std::string>{"one", "tw"}));
    EXPECT_TRUE(res.noFinalNewline);
    ASSERT_TRUE(res.err);
    EXPECT_EQ(res.err->text(), "input/output error");
}

} // namespace
} // namespace ombrel
