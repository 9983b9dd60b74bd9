// The menu editor's key reference, row by row through both decoders: the bytes a terminal sends
// through the byte-stream decoder, the console's key and character through the record decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libfendral/term/consolekeys.hpp"
#include "libfendral/term/keydecoder.hpp"

namespace fendral::term {
namespace {

using namespace fendral::screen;

// One key with the event expected from both decoders: seq is the input of the byte decoder, vk and
// ch that of the console decoder.
struct keyRow {
    std::string name;
    Event ev;
    std::string seq; // empty: a terminal cannot send it
    std::uint16_t vk;
    std::uint16_t ch;
};

// Builds 84 rows: 10 keys in 4 variants make 40, then 12 single rows, 26 Ctrl letters and 6 last
// ones. The tests check these totals, so adding a row means changing them.
std::vector<keyRow> keyRows() {
    std::vector<keyRow> rows;
    struct base {
        const char* name;
        Key key;
        const char* seq;
        std::uint16_t vk;
    } bases[] = {
        {"Up", KeyUp, "\033[A", 0x26},        {"Down", KeyDown, "\033[B", 0x28},
        {"Right", KeyRight, "\033[C", 0x27},  {"Left", KeyLeft, "\033[D", 0x25},
        {"Home", KeyHome, "\033[H", 0x24},    {"End", KeyEnd, "\033[F", 0x23},
        {"PgUp", KeyPageUp, "\033[5~", 0x21}, {"PgDn", KeyPageDown, "\033[6~", 0x22},
        {"Ins", KeyInsert, "\033[2~", 0x2D},  {"Del", KeyDelete, "\033[3~", 0x2E},
    };
    // m is the modifier parameter of xterm sequences: 1 plus 1 for Shift and 4 for Ctrl, so both
    // together give 6.
    struct variant {
        const char* prefix;
        Mod mod;
        int m;
    } variants[] = {{"", 0, 1},
                    {"Shift+", ModShift, 2},
                    {"Ctrl+", ModCtrl, 5},
                    {"Shift+Ctrl+", ModShift | ModCtrl, 6}};
    for (auto& b : bases) {
        for (auto& v : variants) {
            std::string seq = b.seq;
            if (v.m > 1) {
                // The number goes in one of two places. With 5, ESC[5~ becomes ESC[5;5~, while
                // ESC[A becomes ESC[1;5A because a letter ending needs a leading 1.
                if (seq.back() == '~')
                    seq = seq.substr(0, seq.size() - 1) + ";" + std::to_string(v.m) + "~";
                else
                    seq = "\033[1;" + std::to_string(v.m) + seq.back();
            }
            rows.push_back(
                {std::string(v.prefix) + b.name, Event{.key = b.key, .mod = v.mod}, seq, b.vk, 0});
        }
    }
    auto k = [](Key key, Mod m = 0) { return Event{.key = key, .mod = m}; };
    auto r = [](char32_t c, Mod m) { return Event{.key = KeyRune, .Rune = c, .mod = m}; };
    // The plain numbers 18 and 25 pin the key values: 0x72 decodes to KeyF1 + 2 and 0x79 to KeyF1
    // + 9, so KeyF1 has to be 16.
    std::vector<keyRow> singles = {
        {"Enter", k(KeyEnter), "\r", 0x0D, 0x0D},
        {"Ctrl+Enter", k(KeyEnter, ModCtrl), "", 0x0D, 0x0A},
        {"Tab", k(KeyTab), "\t", 0x09, 0x09},
        {"Shift+Tab", k(KeyTab, ModShift), "\033[Z", 0x09, 0x09},
        {"Backspace", k(KeyBackspace), "\177", 0x08, 0x08},
        {"Alt+Backspace", k(KeyBackspace, ModAlt), "\033\177", 0x08, 0x08},
        {"Esc", k(KeyEscape), "\033", 0x1B, 0x1B},
        {"F1", k(KeyF1), "\033OP", 0x70, 0},
        {"F3", k(18), "\033OR", 0x72, 0},
        {"Shift+F3", k(18, ModShift), "\033[1;2R", 0x72, 0},
        {"F10", k(25), "\033[21~", 0x79, 0},
        {"Alt+F1", k(KeyF1, ModAlt), "\033[1;3P", 0x70, 0},
    };
    rows.insert(rows.end(), singles.begin(), singles.end());
    for (int i = 0; i < 26; i++) {
        char upper = char('A' + i);
        // Ctrl with a letter sends its place in the alphabet: Ctrl+C is 3.
        std::string seq(1, char(i + 1));
        // Bytes 9 and 13 already mean Tab and Enter, and 8 is the ASCII backspace, so a terminal
        // cannot tell these apart. The console can, by key code.
        if (upper == 'H' || upper == 'I' || upper == 'M') seq.clear();
        rows.push_back({std::string("Ctrl+") + upper, r(char32_t('a' + i), ModCtrl), seq,
                        std::uint16_t(upper), std::uint16_t(i + 1)});
    }
    // Ctrl+Shift+S has no sequence because its control byte would be the same as that of Ctrl+S.
    std::vector<keyRow> last = {
        {"Ctrl+Shift+S", r('s', ModShift | ModCtrl), "", 0x53, 0x13},
        {"Ctrl+Shift+Z", r('z', ModShift | ModCtrl), "", 0x5A, 0x1A},
        {"Alt+F", r('f', ModAlt), "\033f", 0x46, 0x66},
        {"Alt+X", r('x', ModAlt), "\033x", 0x58, 0x78},
        {"Alt+0", r('0', ModAlt), "\0330", 0x30, 0x30},
        {"Alt", k(KeyAltTap), "", 0, 0},
    };
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

TEST(KeyCodes, ThroughTheByteDecoder) {
    // One decoder serves all rows, so anything left over from one row would upset the next.
    keyDecoder d = newKeyDecoder(ANSI());
    auto rows = keyRows();
    ASSERT_EQ(rows.size(), 84u);
    int checked = 0;
    for (auto& row : rows) {
        if (row.seq.empty()) continue;
        // Flushed, as after the 25 ms with no further byte: a lone ESC is Escape only then.
        auto [events, rest] = d.decode(row.seq, true);
        // Has to stop the test on a mismatch, because events[0] is read next.
        ASSERT_EQ(events.size(), 1u) << row.name;
        EXPECT_EQ(events[0], row.ev) << row.name;
        checked++;
    }
    EXPECT_EQ(checked, 84 - 7); // seven rows have no sequence
}

TEST(KeyCodes, ThroughTheConsoleDecoder) {
    for (auto& row : keyRows()) {
        // A new decoder per row keeps a pending Alt tap from reaching the next row.
        consoleKeys keys;
        std::vector<Event> got;
        auto add = [&](std::optional<Event> e) {
            if (e) got.push_back(*e);
        };
        // Alt alone takes a press and a release to report, so the row's zero key code is not used.
        if (row.ev.key == KeyAltTap) {
            add(keys.event(true, 1, 0x12, 0, leftAltPressed));
            add(keys.event(false, 1, 0x12, 0, 0));
        } else {
            // Rebuilds the state bits from the expected modifiers. The left-hand keys are used
            // because right Alt with left Ctrl would count as AltGr.
            std::uint32_t state = 0;
            if (row.ev.mod & ModShift) state |= shiftPressed;
            if (row.ev.mod & ModCtrl) state |= leftCtrlPressed;
            if (row.ev.mod & ModAlt) state |= leftAltPressed;
            add(keys.event(true, 1, row.vk, row.ch, state));
            // The release is fed in as well and must add nothing, which the size check below
            // confirms.
            add(keys.event(false, 1, row.vk, row.ch, state));
        }
        ASSERT_EQ(got.size(), 1u) << row.name;
        EXPECT_EQ(got[0], row.ev) << row.name;
    }
}

} // namespace
} // namespace fendral::term
