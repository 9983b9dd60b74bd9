/*
 * Drives a real Editor over an in-memory screen, files and clipboard, and checks where yanked and
 * deleted text lands and what reads back. Most tests write through setReg and then look at the
 * register map itself, while the reading tests go through getReg, which adds the fallbacks and the
 * clipboard. The last test feeds cleanClipboard directly, including its size limit.
 */
#include <gtest/gtest.h>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace quillo {
namespace {

using namespace quillo::testing;

struct RegTest : ::testing::Test {
    scriptScreen screen;
    memFiles files;
    // Declared after screen and files, so it is destroyed before them.
    std::unique_ptr<Editor> e = New(screen, files, nullptr);

    Register reg(char32_t r) {
        auto it = e->regs.find(r);
        return it == e->regs.end() ? Register{"<none>", false} : it->second;
    }
};

struct setRegCall {
    char32_t r;
    std::string text;
    bool linewise, yank;
};

// Each row replays its calls in order, then checks just the registers it lists. Register 0 in a
// call means that none was named.
TEST_F(RegTest, SetRegTable) {
    struct Case {
        const char* name;
        std::vector<setRegCall> calls;
        std::vector<std::pair<char32_t, Register>> want; // "<none>": no entry
    } cases[] = {
        {"a small delete sets - and leaves 1",
         {{0, "old\n", true, false}, {0, "abc", false, false}},
         {{'-', {"abc", false}}, {'1', {"old\n", true}}, {'"', {"abc", false}}}},
        {"a line delete shifts 1 to 2",
         {{0, "one\n", true, false}, {0, "two\n", true, false}},
         {{'1', {"two\n", true}},
          {'2', {"one\n", true}},
          {'3', {"", false}},
          {'"', {"two\n", true}}}},
        {"a characterwise delete across lines is numbered",
         {{0, "b\nc", false, false}},
         {{'1', {"b\nc", false}}, {'-', {"<none>", false}}}},
        {"a yank naming 1 sets 0",
         {{'1', "y", false, true}},
         {{'0', {"y", false}}, {'1', {"<none>", false}}, {'"', {"y", false}}}},
        {"a delete naming the unnamed register is numbered",
         {{'"', "l\n", true, false}},
         {{'1', {"l\n", true}}, {'"', {"l\n", true}}}},
        {"a named register leaves 0, 1 and - alone",
         {{'a', "w", false, true}, {'b', "x\n", true, false}},
         {{'a', {"w", false}},
          {'b', {"x\n", true}},
          {'0', {"<none>", false}},
          {'1', {"<none>", false}},
          {'"', {"x\n", true}}}},
        {"a word into a, then a line into A",
         {{'a', "word", false, true}, {'A', "line\n", true, true}},
         {{'a', {"word\nline\n", true}}, {'"', {"word\nline\n", true}}, {'A', {"<none>", false}}}},
        {"characterwise text appended to a linewise register ends with a newline",
         {{'a', "l\n", true, true}, {'A', "w", false, true}},
         {{'a', {"l\nw\n", true}}}},
        {"characterwise appends join without a newline",
         {{'a', "x", false, true}, {'A', "y", false, true}},
         {{'a', {"xy", false}}}},
        {"appending to an empty register", {{'Z', "l\n", true, true}}, {{'z', {"l\n", true}}}},
        {"star and plus have entries of their own",
         {{'*', "s", false, true}, {'+', "p", false, false}},
         {{'*', {"s", false}}, {'+', {"p", false}}, {'"', {"p", false}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each row, so that no register is carried over from the row before.
        e = New(screen, files, nullptr);
        for (auto& k : c.calls) e->setReg(k.r, k.text, k.linewise, k.yank);
        for (auto& [r, want] : c.want) EXPECT_EQ(reg(r), want) << char(r);
    }
}

// Ten line deletes for nine registers: '1' ends with "10\n", '9' with "2\n", and the first delete
// has dropped off the end. '0' stays missing because deletes do not set it.
TEST_F(RegTest, NumberedRegistersShiftDownToNine) {
    for (int i = 1; i <= 10; ++i) e->setReg(0, std::to_string(i) + "\n", true, false);
    for (char32_t d = '1'; d <= '9'; ++d)
        EXPECT_EQ(reg(d).text, std::to_string(11 - int(d - '0')) + "\n");
    EXPECT_EQ(reg('0').text, "<none>");
}

TEST_F(RegTest, GetReg) {
    e->setReg('a', "word", false, true);
    e->setReg(0, "line\n", true, false);
    struct Case {
        char32_t r;
        regValue want;
    } cases[] = {
        {'a', {"word", false, true}},
        {'A', {"word", false, true}},
        {'"', {"line\n", true, true}},
        {0, {"line\n", true, true}},
        // Without a clipboard, * and + read the unnamed register.
        {'*', {"line\n", true, true}},
        {'+', {"line\n", true, true}},
        {'q', {"", false, false}},
        {'6', {"", false, false}}, // shifted in as empty
    };
    // More deletes push the numbered registers along; the last one repeats "line\n", so the
    // unnamed register again holds what the table wants.
    e->setReg(0, "second\n", true, false);
    e->setReg(0, "third\n", true, false);
    e->setReg(0, "line\n", true, false);
    for (auto& c : cases) {
        auto got = e->getReg(c.r);
        EXPECT_EQ(got.text, c.want.text) << char(c.r);
        EXPECT_EQ(got.linewise, c.want.linewise) << char(c.r);
        EXPECT_EQ(got.ok, c.want.ok) << char(c.r);
    }
    // An empty linewise entry counts; an empty characterwise one does not.
    e->regs['x'] = Register{"", true};
    EXPECT_TRUE(e->getReg('x').ok);
}

TEST_F(RegTest, ClipboardTakesUnnamedWritesAndIsReadFirst) {
    memClipboard clip;
    e->clip = &clip;
    e->setReg(0, "del\n", true, false);
    EXPECT_EQ(clip.text, "del\n");
    EXPECT_EQ(reg('"'), (Register{"del\n", true}));
    // Named registers skip the unnamed register and the clipboard.
    e->setReg('a', "named", false, true);
    e->setReg('B', "app", false, true);
    // The delete made the one write; neither 'a' nor the append to 'B' added another.
    EXPECT_EQ(clip.sets, 1);
    EXPECT_EQ(reg('"'), (Register{"del\n", true}));
    EXPECT_EQ(reg('a').text, "named");

    // Text from outside has its line endings turned to '\n' and is linewise if it ends with one.
    clip.text = "from\r\noutside";
    auto v = e->getReg('*');
    EXPECT_EQ(v.text, "from\noutside");
    EXPECT_FALSE(v.linewise);
    clip.text = "x\n";
    EXPECT_TRUE(e->getReg('"').linewise);
    // The unnamed register's own text keeps its kind.
    e->regs['"'] = Register{"same", true};
    // "same" has no newline, yet reads as linewise: it equals the unnamed register's text, so that
    // register's kind is used.
    clip.text = "same";
    EXPECT_TRUE(e->getReg('+').linewise);
    // Nothing usable on the clipboard: the unnamed register.
    clip.text = "\x01\x02";
    // Both bytes are control characters, so cleaning leaves nothing to put.
    EXPECT_EQ(e->getReg('"').text, "same");
}

TEST_F(RegTest, ClipboardFailureIsReportedOnce) {
    memClipboard clip;
    clip.failure = Error(fendral::Errc::other, "locked");
    e->clip = &clip;
    e->setReg(0, "t", false, true);
    EXPECT_EQ(e->msg.text, "The computer's clipboard can't be used: locked");
    EXPECT_TRUE(e->msg.error);
    // Clearing the message shows that the failing read after it reports nothing new, though the
    // text still comes from the register.
    e->message("");
    EXPECT_EQ(e->getReg('"').text, "t");
    EXPECT_EQ(e->msg.text, "");
    EXPECT_EQ(reg('0').text, "t");
}

// Endings become '\n', control characters other than tab and newline go, and so do bytes that are
// not valid UTF-8. In "\r\r\n" the first '\r' stands alone and the other two bytes are one ending,
// hence two newlines.
TEST(CleanClipboard, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"tab\tkept\x01\x1b\x7f", "tab\tkept"},
        {"\xc2\x85\xef\xbf\xbd\xff\xc3", ""},
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {"\r\r\n", "\n\n"},
    };
    for (auto& c : cases) EXPECT_EQ(cleanClipboard(c.in), c.want) << c.in;

    // The limit is 1048576 bytes. After 1048575 one byte is left, too few for a three-byte
    // character, so that byte stays unused rather than holding part of it.
    std::string big(1048575, 'x');
    EXPECT_EQ(cleanClipboard(big + "\xe2\x82\xac").size(), 1048575u);  // cut mid-character
    EXPECT_EQ(cleanClipboard(big + "y\xe2\x82\xac").size(), 1048576u); // cut after y
    // 1048573 + 3 lands exactly on the limit, so the character stays and "zz" goes.
    std::string exact(1048573, 'x');
    EXPECT_EQ(cleanClipboard(exact + "\xe2\x82\xac" + "zz").size(), 1048576u); // a whole char
}

} // namespace
} // namespace quillo
