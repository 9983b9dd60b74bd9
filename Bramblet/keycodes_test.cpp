/*
 * Checks the key table, the readable form of byte sequences and the help topic made from both. The
 * table is tested twice: by position, for the order and size of its groups, and by name, for the
 * full contents of chosen rows. The topic is then split into lines and compared with exact rows,
 * so a change to a column width, to the row filter or to the table shows up here.
 */
#include "Bramblet/keycodes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Bramblet/help.hpp"

namespace bramblet {
namespace {

namespace fs = fendral::screen;

// Keeps empty lines, and n newlines give n + 1 pieces. The piece after the last newline is added
// even when empty, which the line count in the Topic test depends on.
std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    out.push_back(s.substr(start));
    return out;
}

TEST(KeyCodes, Groups) {
    auto rows = KeyCodes();
    // Stops the test on a wrong size, since the fixed indexes below go up to 83.
    ASSERT_EQ(rows.size(), 84U);
    std::set<std::string> names;
    for (auto& r : rows) names.insert(r.Name);
    // Names must be unique: the Rows test looks rows up by name, and a second row of the same name
    // would replace the first.
    EXPECT_EQ(names.size(), 84U);
    // The ten cursor keys come first, each with its three variants.
    for (int i = 0; i < 40; ++i) {
        EXPECT_GE(rows[i].Event.key, fs::KeyUp) << rows[i].Name;
        EXPECT_LE(rows[i].Event.key, fs::KeyDelete) << rows[i].Name;
        // Row 7 is the fourth variant of the second key, Shift+Ctrl+Down: 7 % 4 = 3, which is
        // Shift (1) plus Ctrl (2).
        EXPECT_EQ(rows[i].Event.mod, i % 4) << rows[i].Name;
    }
    // From here the rows at the edges of the groups are checked: 40 + 12 = 52 starts the letters,
    // 52 + 26 = 78 the other keys, and 78 + 6 = 84 is the size.
    EXPECT_EQ(rows[40].Name, "Enter");
    EXPECT_EQ(rows[51].Name, "Alt+F1");
    EXPECT_EQ(rows[52].Name, "Ctrl+A");
    EXPECT_EQ(rows[77].Name, "Ctrl+Z");
    EXPECT_EQ(rows[78].Name, "Ctrl+Shift+S");
    EXPECT_EQ(rows[83].Name, "Alt");
    // Each call builds a fresh table.
    rows[0].Name = "changed";
    EXPECT_EQ(KeyCodes()[0].Name, "Up");
}

TEST(KeyCodes, Rows) {
    std::map<std::string, KeyCode> byName;
    for (auto& r : KeyCodes()) byName[r.Name] = r;
    struct Case {
        const char* name;
        fs::Key key;
        fs::Mod mod;
        char32_t rune;
        std::string seq;
        std::uint16_t vk;
        char32_t ch;
        const char* web;
        const char* webCode;
    };
    // Modifiers are plain numbers here, 1 for Shift, 2 for Ctrl and 4 for Alt, so a change to
    // those flag values fails the test too. The cases take in both forms of cursor sequence, keys
    // a terminal cannot send, and Ctrl+V with its empty browser fields.
    const Case cases[] = {
        {"Up", fs::KeyUp, 0, 0, "\x1b[A", 0x26, 0, "ArrowUp", "ArrowUp"},
        {"Shift+Up", fs::KeyUp, 1, 0, "\x1b[1;2A", 0x26, 0, "ArrowUp", "ArrowUp"},
        {"Ctrl+Left", fs::KeyLeft, 2, 0, "\x1b[1;5D", 0x25, 0, "ArrowLeft", "ArrowLeft"},
        {"Shift+Ctrl+PgDn", fs::KeyPageDown, 3, 0, "\x1b[6;6~", 0x22, 0, "PageDown", "PageDown"},
        {"Ctrl+PgUp", fs::KeyPageUp, 2, 0, "\x1b[5;5~", 0x21, 0, "PageUp", "PageUp"},
        {"Shift+Del", fs::KeyDelete, 1, 0, "\x1b[3;2~", 0x2E, 0, "Delete", "Delete"},
        {"Shift+Ctrl+End", fs::KeyEnd, 3, 0, "\x1b[1;6F", 0x23, 0, "End", "End"},
        {"Ctrl+Enter", fs::KeyEnter, 2, 0, "", 0x0D, 0x0A, "Enter", "Enter"},
        {"Shift+Tab", fs::KeyTab, 1, 0, "\x1b[Z", 0x09, 0x09, "Tab", "Tab"},
        {"Alt+Backspace", fs::KeyBackspace, 4, 0, "\x1b\x7f", 0x08, 0x08, "Backspace", "Backspace"},
        {"F3", fs::KeyF3, 0, 0, "\x1bOR", 0x72, 0, "F3", "F3"},
        {"F10", fs::KeyF10, 0, 0, "\x1b[21~", 0x79, 0, "F10", "F10"},
        {"Ctrl+A", fs::KeyRune, 2, U'a', "\x01", 0x41, 1, "a", "KeyA"},
        {"Ctrl+H", fs::KeyRune, 2, U'h', "", 0x48, 8, "h", "KeyH"},
        {"Ctrl+M", fs::KeyRune, 2, U'm', "", 0x4D, 0x0D, "m", "KeyM"},
        {"Ctrl+V", fs::KeyRune, 2, U'v', "\x16", 0x56, 0x16, "", ""},
        {"Ctrl+Z", fs::KeyRune, 2, U'z', "\x1a", 0x5A, 0x1A, "z", "KeyZ"},
        {"Ctrl+Shift+Z", fs::KeyRune, 3, U'z', "", 0x5A, 0x1A, "Z", "KeyZ"},
        {"Alt+0", fs::KeyRune, 4, U'0',
         "\x1b"
         "0",
         0x30, 0x30, "0", "Digit0"},
        {"Alt", fs::KeyAltTap, 0, 0, "", 0, 0, "Alt", "AltLeft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, operator[] would insert an empty row for a missing name and the checks
        // below would report misleading differences.
        ASSERT_TRUE(byName.count(c.name));
        const auto& k = byName[c.name];
        // Starts from the defaults, so the table's event is expected to set nothing but key,
        // modifiers and rune.
        fs::Event want;
        want.key = c.key;
        want.mod = c.mod;
        want.Rune = c.rune;
        EXPECT_EQ(k.Event, want);
        EXPECT_EQ(k.Seq, c.seq);
        EXPECT_EQ(k.VK, c.vk);
        EXPECT_EQ(k.Char, c.ch);
        EXPECT_EQ(k.Web, c.web);
        EXPECT_EQ(k.WebCode, c.webCode);
    }
    EXPECT_EQ(byName["Alt+F"].Note, "Esc and the letter at once. A Mac's Option+F is "
                                    "\"\u0192\"; Bramblet takes it as Alt+F where F is a hotkey.");
    EXPECT_EQ(byName["Ctrl+I"].Note, "A terminal sends Tab.");
    EXPECT_EQ(byName["Up"].Note, "");
    // A letter outside the switch in addCtrlLetters has no note.
    EXPECT_EQ(byName["Ctrl+B"].Note, "");
}

TEST(KeyCodes, ShowSeq) {
    // The zero byte needs the counting constructor, as a literal would end at it and give the
    // empty case. In the last case the first blank is the byte itself and the second is the
    // separator.
    const std::pair<std::string, std::string> cases[] = {
        {"", "-"},
        {"\x1b[1;2A", "ESC [ 1 ; 2 A"},
        {"\r\t\x7f", "CR TAB DEL"},
        {"\x01", "^A"},
        {"\n", "^J"},
        {std::string(1, '\0'), "^@"},
        {"\x1f", "^_"},
        {" ~", "  ~"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(showSeq(in), want) << want;
}

TEST(KeyCodes, Topic) {
    auto text = keyCodesTopic();
    EXPECT_TRUE(text.ends_with("\n\n    <Keyboard>")) << text;
    auto lines = splitLines(text);
    size_t header = 0;
    while (header < lines.size() && lines[header] != "  Key            Terminal         Cons Web")
        ++header;
    // The search stops at the end of the list when no line matches, so this catches a changed
    // header before it is used as an index.
    ASSERT_LT(header, lines.size());
    // Two paragraphs, each followed by an empty line, come before the header.
    ASSERT_GE(header, 4U);
    EXPECT_EQ(lines[header - 1], "");
    // 54 rows, then the empty line and the link.
    ASSERT_EQ(lines.size(), header + 1 + 54 + 2);
    EXPECT_EQ(lines[header + 55], "");
    std::map<std::string, std::string> shown;
    // The key is the whole 14-character name column, blanks included. Names in the topic fit it;
    // Shift+Ctrl+PgDn, with 15 characters, would not, but it is left out.
    for (size_t i = header + 1; i < header + 55; ++i) shown[lines[i].substr(2, 14)] = lines[i];
    EXPECT_EQ(shown.size(), 54U);
    const char* const want[] = {
        "  Up             ESC [ A          26   ArrowUp",
        "  Del            ESC [ 3 ~        2E   Delete",
        "  Ctrl+Enter     -                0D   Enter",
        "  F10            ESC [ 2 1 ~      79   F10",
        "  Shift+F3       ESC [ 1 ; 2 R    72   F3",
        "  Ctrl+A         ^A               41   a",
        "  Ctrl+H         -                48   h",
        "  Ctrl+I         -                49   i",
        "  Ctrl+M         -                4D   m",
        "  Ctrl+V         ^V               56   -",
        "  Ctrl+Shift+S   -                53   S",
        "  Ctrl+Shift+Z   -                5A   Z",
        "  Alt+Backspace  ESC DEL          08   Backspace",
        "  Alt            -                -    Alt",
    };
    for (const char* w : want) {
        // Cut from the expected row just as above, so the padding agrees. A missing row gives an
        // empty string and fails the comparison.
        std::string key = std::string(w).substr(2, 14);
        EXPECT_EQ(shown[key], w);
    }
    // The modified cursor keys are left out.
    EXPECT_EQ(text.find("Shift+Up"), std::string::npos);
    EXPECT_EQ(text.find("Ctrl+PgDn"), std::string::npos);
    // The same limit that the help tests set for the fixed topics.
    for (auto& l : lines) EXPECT_LE(l.size(), 71U) << l;
    // The topic must also be reachable by its name, with its text unchanged.
    EXPECT_EQ(topicText("Key Codes", KeyMode::modern).second, text);
}

} // namespace
} // namespace bramblet
