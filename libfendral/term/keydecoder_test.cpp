/*
 * Tests the key decoder with fixed inputs and with generated streams. The table tests pair input
 * bytes with the exact events expected and with what must be held back for more bytes. The
 * generated ones check properties instead: pieces decode like the whole, the held tail is a
 * bounded suffix of the input, and there are no more events than bytes. Most tests share one
 * decoder built from the ANSI description, while those about a description's own sequences build
 * theirs from a small Terminfo. Event lists are compared as text, so that a mismatch can be read
 * in the output.
 */
#include "libfendral/term/keydecoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace fendral::term {
namespace {

using namespace fendral::screen;

Event rune(char32_t r, Mod m = 0) {
    return Event{.key = KeyRune, .Rune = r, .mod = m};
}
Event key(Key k, Mod m = 0) {
    return Event{.key = k, .mod = m};
}
Event mouse(MouseKind k, int x, int y, Mod m = 0) {
    return Event{.key = KeyMouse, .mod = m, .Mouse = k, .X = x, .Y = y};
}

std::string show(const std::vector<Event>& es) {
    std::string s;
    for (auto& e : es) {
        s += "{" + std::to_string(e.key) + "," + std::to_string(uint32_t(e.Rune)) + "," +
             std::to_string(e.mod);
        // Mouse kind and position are printed only for mouse events, so comparisons through show()
        // do not notice them on other keys.
        if (e.key == KeyMouse)
            s += ",m" + std::to_string(e.Mouse) + "@" + std::to_string(e.X) + "," +
                 std::to_string(e.Y);
        s += "}";
    }
    return s;
}

const keyDecoder& ansiDecoder() {
    // Built on first use and then shared; decode is const and carries no state from one call to
    // the next, so tests cannot disturb each other through it.
    static const keyDecoder d = newKeyDecoder(ANSI());
    return d;
}

TEST(KeyDecoder, SeqsFromTheDescription) {
    const keyDecoder& d = ansiDecoder();
    // The constructor asks for 22 named keys and kcbt. The count of 23 also shows that no two
    // share a sequence, since equal ones would merge in the map.
    EXPECT_EQ(d.seqs.size(), 23u);
    EXPECT_EQ(d.seqs.at("\033OA"), key(KeyUp));
    EXPECT_EQ(d.seqs.at("\033[Z"), key(KeyTab, ModShift));
    EXPECT_EQ(d.seqs.at("\033[24~"), key(KeyF12));
    EXPECT_FALSE(d.seqs.contains("\177")); // kbs does not begin with ESC

    // A description's own sequence wins over the built-in forms.
    Terminfo t;
    // The first is also a built-in form, the second is not and would otherwise be Alt+X, and the
    // third is a lone ESC, too short to be kept. Hence two sequences, with Up still decoded by the
    // built-in form.
    t.Strings["kf1"] = "\033[11~";
    t.Strings["kf2"] = "\033X";
    t.Strings["kcuu1"] = "\033";
    keyDecoder own(t);
    EXPECT_EQ(own.seqs.size(), 2u);
    EXPECT_EQ(show(own.decode("\033X\033[11~\033OA", true).first),
              show({key(KeyF2), key(KeyF1), key(KeyUp)}));
}

TEST(KeyDecoder, Sequences) {
    struct Case {
        std::string in;
        // An empty list means the bytes are consumed without an event. In ESC [ 1 ; x A the x
        // already is a final byte, so the sequence ends there without a key and A is plain text;
        // in ESC [ 1 ; : A the colon is a parameter byte, so the sequence runs on to A and gives
        // Up with no modifier.
        std::vector<Event> want;
    } cases[] = {
        // SS3, with and without a modifier digit.
        {"\033OA", {key(KeyUp)}},
        {"\033OM", {key(KeyEnter)}},
        {"\033O2P", {key(KeyF1, ModShift)}},
        {"\033O5C", {key(KeyRight, ModCtrl)}},
        {"\033Oz", {rune('O', ModAlt), rune('z')}},
        {"\033O5z", {rune('O', ModAlt), rune('5'), rune('z')}},
        // CSI with the modifier parameter.
        {"\033[A", {key(KeyUp)}},
        {"\033[1;5A", {key(KeyUp, ModCtrl)}},
        {"\033[1;3C", {key(KeyRight, ModAlt)}},
        {"\033[1;2R", {key(KeyF3, ModShift)}},
        {"\033[1;8H", {key(KeyHome, ModShift | ModAlt | ModCtrl)}},
        {"\033[1;9D", {key(KeyLeft, ModAlt)}},
        {"\033[1;1A", {key(KeyUp)}},
        {"\033[1;:A", {key(KeyUp)}},
        {"\033[1;xA", {rune('A')}},
        {"\033[1;5;7A", {key(KeyUp, ModCtrl)}},
        {"\033[M", {}},
        {"\033[1;5M", {}},
        {"\033[3~", {key(KeyDelete)}},
        {"\033[3;2~", {key(KeyDelete, ModShift)}},
        {"\033[15~", {key(KeyF5)}},
        {"\033[1~\033[4~\033[7~\033[8~", {key(KeyHome), key(KeyEnd), key(KeyHome), key(KeyEnd)}},
        {"\033[17;6~", {key(KeyF6, ModShift | ModCtrl)}},
        {"\033[99~x", {rune('x')}},
        {"\033[~", {}},
        {"\033[99999999999999999999999;5~", {}},
        {"\033[Z", {key(KeyTab, ModShift)}},
        {"\033[1;5Z", {key(KeyTab, ModShift | ModCtrl)}},
        {"\033[[B", {key(KeyF2)}},
        {"\033[[E", {key(KeyF5)}},
        {"\033[[Fx", {rune('x')}},
        {"\033[?1;2c", {}},
        {"\033[1 q", {}},
        // A CSI that never reaches a final byte: "[" with Alt, then the rest afresh.
        {"\033[1\001", {rune('[', ModAlt), rune('1'), rune('a', ModCtrl)}},
        {"\033[\033[A", {rune('[', ModAlt), key(KeyUp)}},
        // SGR mouse reports.
        {"\033[<0;10;5M", {mouse(MousePress, 9, 4)}},
        {"\033[<0;10;5m", {mouse(MouseRelease, 9, 4)}},
        {"\033[<32;10;5M", {mouse(MouseDrag, 9, 4)}},
        {"\033[<64;1;1M", {mouse(MouseWheelUp, 0, 0)}},
        {"\033[<65;1;1M", {mouse(MouseWheelDown, 0, 0)}},
        {"\033[<64;1;1m", {}},
        {"\033[<66;1;1M", {}},
        {"\033[<28;3;4M", {mouse(MousePress, 2, 3, ModShift | ModAlt | ModCtrl)}},
        {"\033[<1;3;4M", {}},
        {"\033[<2;3;4M", {}},
        {"\033[<3;3;4m", {}},
        {"\033[<0;0;5M", {}},
        {"\033[<0;1048576;1048576M", {mouse(MousePress, 1048575, 1048575)}},
        {"\033[<0;1048577;1M", {}},
        {"\033[<0;00000001;1M", {mouse(MousePress, 0, 0)}},
        {"\033[<0;1M", {}},
        {"\033[<0;1;1;1M", {}},
        {"\033[<0;;1M", {}},
        {"\033[<0;1;1~", {}},
        // Escape and Alt.
        {"\033\033x", {key(KeyEscape), rune('x', ModAlt)}},
        {"\033\033OA", {key(KeyEscape), key(KeyUp)}},
        {"\033x", {rune('x', ModAlt)}},
        {"\033\177", {key(KeyBackspace, ModAlt)}},
        {"\033\001", {rune('a', ModCtrl | ModAlt)}},
        {"\033\xc3\xa9", {rune(0xE9, ModAlt)}},
        {"\033\xff", {rune(0xFFFD, ModAlt)}},
    };
    for (auto& c : cases) {
        // Decoding without flush and expecting an empty rest also proves that none of these inputs
        // waits for more bytes.
        auto [got, rest] = ansiDecoder().decode(c.in, false);
        EXPECT_EQ(show(got), show(c.want)) << testing::PrintToString(c.in);
        EXPECT_EQ(rest, "") << testing::PrintToString(c.in);
    }
}

TEST(KeyDecoder, BracketedPaste) {
    // The markers are keys of their own; what lies between decodes as always, and the text
    // gathered from it is the pasted bytes, line breaks as LF.
    std::string in = "\033[200~  if x\r      y\r\n\tz\033[201~q";
    auto [evs, rest] = ansiDecoder().decode(in, true);
    EXPECT_EQ(rest, "");
    // The loop and the indexing below need at least the two markers and the q, so a shorter result
    // must end the test here.
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.front(), key(KeyPasteStart));
    EXPECT_EQ(evs[evs.size() - 2], key(KeyPasteEnd));
    EXPECT_EQ(evs.back(), rune('q'));
    PastedText text;
    // Skips the start marker in front and the last two events, the end marker and q.
    for (size_t i = 1; i + 2 < evs.size(); ++i) text.add(evs[i]);
    // Both the lone CR and the CR LF pair must come out as one line break, although CR LF decodes
    // to two events, Enter and Ctrl+j.
    EXPECT_EQ(text.take(), U"  if x\n      y\n\tz");
    // A marker cut in two waits for the rest of it.
    auto [none, wait] = ansiDecoder().decode("\033[20", false);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(wait, "\033[20");
    EXPECT_EQ(CodesOf(key(KeyPasteEnd)), std::vector<Code>{KindCode(KeyPasteEnd)});
}

TEST(KeyDecoder, Singles) {
    struct Case {
        std::string in;
        // Control bytes 28 and 31 map to 92 and 95, the backslash and the underscore. Among the
        // invalid cases are an overlong form (C0 AF), a surrogate (ED A0 80) and a value above
        // U+10FFFF (F4 90 80 80); each of their bytes gives its own U+FFFD.
        std::vector<Event> want;
    } cases[] = {
        {std::string(1, '\0'), {rune(' ', ModCtrl)}},
        {"\003", {rune('c', ModCtrl)}},
        {"\034\037", {rune('\\', ModCtrl), rune('_', ModCtrl)}},
        {"\010\177", {key(KeyBackspace), key(KeyBackspace)}},
        {"\t\r\n", {key(KeyTab), key(KeyEnter), rune('j', ModCtrl)}},
        {"a ~", {rune('a'), rune(' '), rune('~')}},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {rune(0xE9), rune(0x20AC), rune(0x1F600)}},
        // Invalid UTF-8: one U+FFFD per bad byte, and what follows decodes afresh.
        {"\x80", {rune(0xFFFD)}},
        {"\xc0\xaf", {rune(0xFFFD), rune(0xFFFD)}},
        {"\xed\xa0\x80", {rune(0xFFFD), rune(0xFFFD), rune(0xFFFD)}},
        {"\xf4\x90\x80\x80", {rune(0xFFFD), rune(0xFFFD), rune(0xFFFD), rune(0xFFFD)}},
        {"\xe2\x82x", {rune(0xFFFD), rune(0xFFFD), rune('x')}},
        {"\xc3(", {rune(0xFFFD), rune('(')}},
    };
    for (auto& c : cases) {
        auto [got, rest] = ansiDecoder().decode(c.in, false);
        EXPECT_EQ(show(got), show(c.want)) << testing::PrintToString(c.in);
        EXPECT_EQ(rest, "");
    }
}

// What waits for more bytes, and what it gives when flushed.
TEST(KeyDecoder, Incomplete) {
    struct Case {
        std::string in;
        std::string rest;
        // The events of the whole input under flush, including those before the held tail: "a" and
        // ESC give a, then Escape.
        std::vector<Event> flushed;
    } cases[] = {
        {"\033", "\033", {key(KeyEscape)}},
        {"a\033", "\033", {rune('a'), key(KeyEscape)}},
        {"\033O", "\033O", {rune('O', ModAlt)}},
        {"\033O5", "\033O5", {rune('O', ModAlt), rune('5')}},
        {"\033[", "\033[", {rune('[', ModAlt)}},
        {"\033[1;5", "\033[1;5", {rune('[', ModAlt), rune('1'), rune(';'), rune('5')}},
        {"\033[[", "\033[[", {rune('[', ModAlt), rune('[')}},
        {"\033[<0;10;5",
         "\033[<0;10;5",
         {rune('[', ModAlt), rune('<'), rune('0'), rune(';'), rune('1'), rune('0'), rune(';'),
          rune('5')}},
        {"\xc3", "\xc3", {rune(0xFFFD)}},
        {"\xf0\x9f\x98", "\xf0\x9f\x98", {rune(0xFFFD), rune(0xFFFD), rune(0xFFFD)}},
        {"\033\xc3", "\033\xc3", {rune(0xFFFD, ModAlt)}},
        {"x\xe2\x82", "\xe2\x82", {rune('x'), rune(0xFFFD), rune(0xFFFD)}},
    };
    for (auto& c : cases) {
        std::vector<Event> got;
        std::string_view rest = ansiDecoder().decode(c.in, false, got);
        EXPECT_EQ(rest, c.rest) << testing::PrintToString(c.in);
        std::vector<Event> flushed;
        // Starts again from the full input rather than from rest, so that flushed covers
        // everything.
        EXPECT_EQ(ansiDecoder().decode(c.in, true, flushed), "");
        EXPECT_EQ(show(flushed), show(c.flushed)) << testing::PrintToString(c.in);
    }

    // A longer beginning of a description sequence waits even where the built-in forms would
    // not: ESC X alone here is Alt+X only once it cannot become ESC X Y.
    Terminfo t;
    t.Strings["kf1"] = "\033XY";
    // The built-in forms read ESC X Y as Alt+X with length 2, not 3, so this decoder has to
    // consult its table.
    keyDecoder d(t);
    EXPECT_EQ(d.decode("\033X", false).second, "\033X");
    EXPECT_EQ(show(d.decode("\033X", true).first), show({rune('X', ModAlt)}));
    // The Z rules out ESC X Y, so nothing waits even without flush.
    EXPECT_EQ(show(d.decode("\033XZ", false).first), show({rune('X', ModAlt), rune('Z')}));
}

TEST(KeyDecoder, HoldsAtMostACappedTail) {
    // At 102 bytes this is over the cap of 64, so it is not held: ESC [ becomes Alt+[ and the
    // hundred digits become plain characters, 101 events in all.
    std::string longCsi = "\033[" + std::string(100, '1');
    std::vector<Event> got;
    std::string_view rest = ansiDecoder().decode(longCsi, false, got);
    EXPECT_EQ(rest, "");
    ASSERT_EQ(got.size(), 101u);
    EXPECT_EQ(got[0], rune('[', ModAlt));
    EXPECT_EQ(got[100], rune('1'));

    // Two bytes and 62 digits make exactly 64, which is still held back. The returned rest is a
    // view into atCap, so the string must outlive the comparison.
    std::string atCap = "\033[" + std::string(keyDecoder::maxPending - 2, '1');
    EXPECT_EQ(ansiDecoder().decode(atCap, false).second, atCap);
}

// Fed in pieces with the rest carried over, a stream decodes exactly as it does whole.
TEST(KeyDecoder, PiecesDecodeAsTheWhole) {
    // Tokens need not be whole keys: ESC ESC followed by "a" gives Escape, then Alt+a. All are far
    // shorter than maxPending, so the cap, which would break a held sequence up, does not come
    // into play.
    const std::vector<std::string> tokens = {
        "a",
        "Z",
        " ",
        "\r",
        "\t",
        "\177",
        "\001",
        "\033\033",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\xff",
        "\033OA",
        "\033O5P",
        "\033[1;5A",
        "\033[3~",
        "\033[15;2~",
        "\033[Z",
        "\033[[C",
        "\033[<0;10;5M",
        "\033[<65;3;3M",
        "\033[<0;1;1m",
        "\033x",
        "\033\xc3\xa9",
        "\033[99~",
        "\033[?25h",
    };
    // The fixed seed makes a failing stream come back on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; round++) {
        std::string stream;
        int count = 1 + int(rng() % 40);
        for (int i = 0; i < count; i++) stream += tokens[rng() % tokens.size()];
        // A stream must not end inside a sequence for the comparison to hold; "x" ends it.
        stream += "x";
        std::vector<Event> whole;
        ASSERT_EQ(ansiDecoder().decode(stream, false, whole), "");

        std::vector<Event> pieces;
        std::string pending;
        size_t at = 0;
        while (at < stream.size()) {
            size_t n = 1 + rng() % 7;
            // substr stops at the end of the stream, so the last piece may be shorter than n.
            pending += stream.substr(at, n);
            at += n;
            // The returned rest is a view into pending, so it has to be copied into a new string
            // before pending is overwritten.
            pending = std::string(ansiDecoder().decode(pending, false, pieces));
        }
        EXPECT_EQ(pending, "");
        ASSERT_EQ(show(pieces), show(whole)) << testing::PrintToString(stream);
    }
}

// Random bytes of every kind decode without fault, and every call consumes or holds back a
// bounded tail.
TEST(KeyDecoder, RandomInput) {
    std::mt19937_64 rng(777);
    const std::string alphabet = "\033[O<;~0123456789ABCDHFPQRSZMm\x7f\xc3\xa9\xe2\x82\xf0\x9f";
    std::vector<Event> out;
    size_t events = 0;
    for (int round = 0; round < 20000; round++) {
        std::string buf(size_t(rng() % 48), '\0');
        // Three bytes in four come from the alphabet, so that sequences and their fragments turn
        // up often; the fourth can have any value.
        for (auto& c : buf) c = rng() % 4 ? alphabet[rng() % alphabet.size()] : char(rng());
        out.clear();
        std::string_view rest = ansiDecoder().decode(buf, false, out);
        ASSERT_LE(rest.size(), keyDecoder::maxPending);
        // The rest must be the very end of buf, with no byte lost or altered.
        ASSERT_EQ(rest, std::string_view(buf).substr(buf.size() - rest.size()));
        size_t held = out.size();
        std::vector<Event> flushed;
        ASSERT_EQ(ansiDecoder().decode(rest, true, flushed), "");
        // Every event uses up at least one byte, so there can be no more events than bytes.
        ASSERT_LE(held + flushed.size(), buf.size());
        if (!rest.empty()) {
            // A held tail begins with ESC or a cut-off UTF-8 character, and when flushed either
            // one gives at least one event.
            ASSERT_FALSE(flushed.empty());
        }
        events += held + flushed.size();
    }
    // Guards against a run that passes only because nothing was ever decoded.
    EXPECT_GT(events, 0u);
}

} // namespace
} // namespace fendral::term
