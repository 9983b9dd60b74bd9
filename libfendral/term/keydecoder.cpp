/*
 * Turns a terminal's input bytes into key, mouse and paste-marker events. The constructor collects
 * the key sequences of a terminal description; decoding then changes no member, so undecoded bytes
 * go back to the caller, who passes them again in front of the next ones. The decode loop takes
 * plain ASCII from a table and gives the rest to a step function that tries the description first,
 * then the built-in SS3, CSI and UTF-8 forms. A step yields an event with a length, or asks for
 * more bytes; on a flush or past the pending cap, an unfinished beginning is broken up into
 * ordinary characters.
 */
#include "libfendral/term/keydecoder.hpp"

#include <algorithm>
#include <climits>

#include "libfendral/numparse.hpp"
#include "libfendral/utf8.hpp"

namespace fendral::term {

using namespace fendral::screen;

namespace {

constexpr unsigned char ESC = 0x1B;

// SS3 and CSI final bytes.
constexpr std::array<Key, 128> makeSsKeys() {
    std::array<Key, 128> t{};
    t['A'] = KeyUp;
    t['B'] = KeyDown;
    t['C'] = KeyRight;
    t['D'] = KeyLeft;
    t['H'] = KeyHome;
    t['F'] = KeyEnd;
    t['P'] = KeyF1;
    t['Q'] = KeyF2;
    t['R'] = KeyF3;
    t['S'] = KeyF4;
    t['M'] = KeyEnter;
    return t;
}
constexpr std::array<Key, 128> ssKeys = makeSsKeys();

Key ssKey(unsigned char c) {
    return c < 128 ? ssKeys[c] : KeyNone;
}

// The number before "~".
Key tildeKey(std::int64_t n) {
    switch (n) {
    case 1:
    case 7:
        return KeyHome;
    case 4:
    case 8:
        return KeyEnd;
    case 2:
        return KeyInsert;
    case 3:
        return KeyDelete;
    case 5:
        return KeyPageUp;
    case 6:
        return KeyPageDown;
    // The codes run on without a break only within 11 to 15 and 17 to 21, so each run has its own
    // base: 15 gives KeyF1 + 4, 17 gives KeyF6. The gaps 16 and 22 fall through to KeyNone.
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return KeyF1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return KeyF6 + (n - 17);
    case 23:
        return KeyF11;
    case 24:
        return KeyF12;
    }
    return KeyNone;
}

// One byte below 128 alone.
constexpr std::array<Event, 128> makeAscii() {
    std::array<Event, 128> t{};
    for (int b = 0; b < 128; b++) {
        Event& e = t[size_t(b)];
        // The single keys must be tested before the ranges below, or Tab (9) would come out as
        // Ctrl+i. In the ranges 3 becomes 99, Ctrl+c, and 28 becomes 92, Ctrl+backslash; line feed
        // (10) stays Ctrl+j.
        if (b == 0)
            e = Event{.key = KeyRune, .Rune = ' ', .mod = ModCtrl};
        else if (b == 8 || b == 127)
            e = Event{.key = KeyBackspace};
        else if (b == 9)
            e = Event{.key = KeyTab};
        else if (b == 13)
            e = Event{.key = KeyEnter};
        else if (b == 27)
            e = Event{.key = KeyEscape};
        else if (b < 27)
            e = Event{.key = KeyRune, .Rune = char32_t(b + 96), .mod = ModCtrl};
        else if (b < 32)
            e = Event{.key = KeyRune, .Rune = char32_t(b + 64), .mod = ModCtrl};
        else
            e = Event{.key = KeyRune, .Rune = char32_t(b)};
    }
    return t;
}
constexpr std::array<Event, 128> ascii = makeAscii();

// The character at the start of buf and its length; U+FFFD and 1 for an invalid sequence.
std::pair<char32_t, size_t> decodeRune(std::string_view buf) {
    size_t i = 0;
    char32_t r = decodeUtf8At(buf, i);
    return {r, i};
}

// A field of digits as a number; 0 when it is not one (or does not fit).
std::int64_t fieldNumber(std::string_view f) {
    // Zero can stand for failure because tildeKey has no key for 0 and modifier parameters count
    // only from 2.
    auto v = parseUint(f);
    return v && *v <= std::uint64_t(INT64_MAX) ? std::int64_t(*v) : 0;
}

keyDecoder::step keyStep(Key k, Mod m, size_t len) {
    return keyDecoder::step{.ev = Event{.key = k, .mod = m}, .len = len};
}
keyDecoder::step incomplete() {
    // The length is 0, so a caller must test incomplete before removing len bytes, or it would
    // loop without advancing.
    return keyDecoder::step{.ev = {}, .len = 0, .incomplete = true};
}

} // namespace

Mod modifiers(std::int64_t m) {
    // The parameter is one more than a bit mask: 6 gives 5, Shift and Ctrl; 9 gives 8, which
    // counts as Alt just as 2 does. An m of 0 would give -1 and set every modifier, so callers
    // must keep it out.
    std::int64_t v = m - 1;
    Mod mod = 0;
    if (v & 1) mod |= ModShift;
    if (v & 2 || v & 8) mod |= ModAlt;
    if (v & 4) mod |= ModCtrl;
    return mod;
}

keyDecoder::keyDecoder(const Terminfo& ti) {
    static constexpr std::pair<std::string_view, Key> caps[] = {
        {"kcuu1", KeyUp},     {"kcud1", KeyDown},   {"kcub1", KeyLeft}, {"kcuf1", KeyRight},
        {"khome", KeyHome},   {"kend", KeyEnd},     {"kpp", KeyPageUp}, {"knp", KeyPageDown},
        {"kich1", KeyInsert}, {"kdch1", KeyDelete}, {"kf1", KeyF1},     {"kf2", KeyF2},
        {"kf3", KeyF3},       {"kf4", KeyF4},       {"kf5", KeyF5},     {"kf6", KeyF6},
        {"kf7", KeyF7},       {"kf8", KeyF8},       {"kf9", KeyF9},     {"kf10", KeyF10},
        {"kf11", KeyF11},     {"kf12", KeyF12},
    };
    auto add = [&](std::string_view s, Event e) {
        // A lone ESC is refused because the sort and the grouping below read the second byte. When
        // two capabilities share a sequence, the one added later replaces the earlier.
        if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == ESC) seqs[std::string(s)] = e;
    };
    for (auto& [name, key] : caps) add(ti.String(name), Event{.key = key});
    add(ti.String("kcbt"), Event{.key = KeyTab, .mod = ModShift});

    // This is a copy: changing the public seqs after construction does not affect decoding.
    bySecond_.assign(seqs.begin(), seqs.end());
    std::stable_sort(bySecond_.begin(), bySecond_.end(),
                     [](auto& a, auto& b) { return a.first[1] < b.first[1]; });
    std::uint32_t at = 0;
    for (unsigned c = 0; c < 256; c++) {
        groupStart_[c] = at;
        while (at < bySecond_.size() && static_cast<unsigned char>(bySecond_[at].first[1]) == c)
            at++;
    }
    // The extra entry lets one() read groupStart_[b1 + 1] even when b1 is 255.
    groupStart_[256] = at;

    // When the built-in forms already decode every sequence of the description alike, and
    // every beginning of one waits for more bytes, the table changes nothing and is skipped.
    seqsBuiltIn_ = std::all_of(seqs.begin(), seqs.end(), [](auto& kv) {
        const std::string& s = kv.first;
        step whole = escape(s, false);
        if (whole.incomplete || whole.len != s.size() || whole.ev != kv.second) return false;
        // Prefixes start at two bytes because escape() reads buf[1], and a lone ESC is held back
        // by one() before any table is consulted.
        for (size_t n = 2; n < s.size(); n++)
            if (!escape(std::string_view(s).substr(0, n), false).incomplete) return false;
        return true;
    });
}

keyDecoder::cursorReport keyDecoder::report(std::string_view buf) {
    // The shortest report, ESC [ 1 ; 1 R, has six bytes.
    if (buf.size() < 6 || buf[0] != '\033' || buf[1] != '[') return {};
    std::int64_t f[2] = {0, 0};
    size_t i = 2;
    for (int k = 0; k < 2; ++k) {
        size_t start = i;
        // At most six digits are taken, which keeps the value within int; a seventh digit then
        // fails the separator test below.
        while (i < buf.size() && buf[i] >= '0' && buf[i] <= '9' && i - start < 6)
            f[k] = f[k] * 10 + (buf[i++] - '0');
        // A report cut off at the end of buf also gives len 0. It then waits as an unfinished CSI
        // and is tried again once the rest has arrived.
        if (i == start || i == buf.size() || f[k] < 1) return {};
        if (buf[i++] != (k == 0 ? ';' : 'R')) return {};
    }
    // The row comes first in the bytes but the column first in the result: ESC [ 5 ; 10 R gives
    // length 7, column 9, row 4.
    return {i, int(f[1] - 1), int(f[0] - 1)};
}

std::string_view keyDecoder::decode(std::string_view buf, bool flush,
                                    std::vector<Event>& out) const {
    return decodeKeys(buf, flush, out, nullptr);
}

std::string_view keyDecoder::decode(std::string_view buf, bool flush, std::vector<Event>& out,
                                    std::vector<std::pair<int, int>>& reports) const {
    return decodeKeys(buf, flush, out, &reports);
}

std::string_view keyDecoder::decodeKeys(std::string_view buf, bool flush, std::vector<Event>& out,
                                        std::vector<std::pair<int, int>>* reports) const {
    while (!buf.empty()) {
        auto c = static_cast<unsigned char>(buf[0]);
        // This has to come before one(), which would turn ESC [ 1 ; 2 R into Shift+F3.
        if (reports && c == ESC) {
            if (cursorReport r = report(buf); r.len > 0) {
                reports->push_back({r.col, r.row});
                buf.remove_prefix(r.len);
                continue;
            }
        }
        if (c < 0x80 && c != ESC) { // the common case: one byte, one key
            out.push_back(ascii[c]);
            buf.remove_prefix(1);
            continue;
        }
        step s = one(buf);
        if (s.incomplete) {
            if (!flush && buf.size() <= maxPending) return buf;
            // partial() consumes at least one byte, so the loop goes on, and what follows is
            // decoded afresh: a flushed ESC O 5 gives Alt+O, then 5.
            s = partial(buf);
        }
        // A recognised sequence without a key is still removed whole, so its bytes do not show up
        // as typed text.
        if (s.ev.key != KeyNone) out.push_back(s.ev);
        buf.remove_prefix(s.len);
    }
    return buf;
}

keyDecoder::step keyDecoder::one(std::string_view buf) const {
    auto b0 = static_cast<unsigned char>(buf[0]);
    if (b0 != ESC) {
        if (b0 >= 0x80 && fendral::utf8CutShort(buf)) return incomplete();
        return single(buf);
    }
    if (buf.size() == 1) return incomplete();
    bool longer = false;
    if (!seqsBuiltIn_) {
        // The longest sequence of the description that buf begins with, and whether buf is the
        // beginning of a longer one.
        auto b1 = static_cast<unsigned char>(buf[1]);
        const std::pair<std::string, Event>* best = nullptr;
        for (std::uint32_t i = groupStart_[b1]; i < groupStart_[b1 + 1]; i++) {
            const std::string& s = bySecond_[i].first;
            if (buf.size() >= s.size()) {
                if (buf.compare(0, s.size(), s) == 0 && (!best || s.size() > best->first.size()))
                    best = &bySecond_[i];
            } else if (s.compare(0, buf.size(), buf) == 0) {
                longer = true;
            }
        }
        // A complete match is returned even if longer is set; longer counts only when nothing in
        // the description matched.
        if (best) return step{.ev = best->second, .len = best->first.size()};
    }
    return escape(buf, longer);
}

// An escape sequence by the built-in forms; longer tells that buf begins a longer sequence of
// the description.
keyDecoder::step keyDecoder::escape(std::string_view buf, bool longer) {
    auto b1 = static_cast<unsigned char>(buf[1]);
    // Only the first ESC is consumed, since the second may begin a sequence: ESC ESC O A gives
    // Escape, then Up.
    if (b1 == ESC) return keyStep(KeyEscape, 0, 1);
    if (b1 == 'O') {
        if (buf.size() < 3) return incomplete();
        std::int64_t m = 0;
        unsigned char final = static_cast<unsigned char>(buf[2]);
        size_t len = 3;
        // A digit between O and the final byte is a modifier parameter: ESC O 5 C is Ctrl+Right,
        // four bytes long. If the final byte is unknown, control falls to the Alt case below,
        // which takes only ESC O.
        if (final >= '2' && final <= '9') {
            if (buf.size() < 4) return incomplete();
            m = final - '0';
            final = static_cast<unsigned char>(buf[3]);
            len = 4;
        }
        if (Key k = ssKey(final); k != KeyNone) return keyStep(k, m ? modifiers(m) : 0, len);
    } else if (b1 == '[') {
        return csiKey(buf);
    }
    if (longer) return incomplete();
    std::string_view rest = buf.substr(1);
    if (b1 >= 0x80 && fendral::utf8CutShort(rest)) return incomplete();
    step s = single(rest);
    // Alt is added to what the character already carries, so ESC followed by byte 1 is Ctrl+Alt+a.
    s.ev.mod |= ModAlt;
    s.len++;
    return s;
}

keyDecoder::step keyDecoder::partial(std::string_view buf) {
    if (buf.size() >= 2 && static_cast<unsigned char>(buf[0]) == ESC &&
        static_cast<unsigned char>(buf[1]) != ESC) {
        step s = single(buf.substr(1));
        s.ev.mod |= ModAlt;
        s.len++;
        return s;
    }
    return single(buf);
}

keyDecoder::step keyDecoder::single(std::string_view buf) {
    auto b = static_cast<unsigned char>(buf[0]);
    if (b < 0x80) return step{.ev = ascii[b], .len = 1};
    auto [r, len] = decodeRune(buf);
    return step{.ev = Event{.key = KeyRune, .Rune = r}, .len = len};
}

keyDecoder::step keyDecoder::csiKey(std::string_view buf) {
    const size_t n = buf.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(buf[i]); };
    // This must precede the general scan, where the second [ (0x5B) would itself pass as a final
    // byte.
    if (n >= 3 && at(2) == '[') { // the Linux console's F1 to F5
        if (n < 4) return incomplete();
        unsigned char c = at(3);
        return keyStep(c >= 'A' && c <= 'E' ? KeyF1 + (c - 'A') : KeyNone, 0, 4);
    }
    size_t i = 2;
    while (i < n && at(i) >= 0x30 && at(i) <= 0x3F) i++;
    while (i < n && at(i) >= 0x20 && at(i) <= 0x2F) i++;
    if (i == n) return incomplete();
    unsigned char final = at(i);
    // Only ESC [ is consumed here, so a new ESC or a control byte that broke off the sequence is
    // decoded in its own right.
    if (final < 0x40 || final > 0x7E)
        return step{.ev = Event{.key = KeyRune, .Rune = '[', .mod = ModAlt}, .len = 2};
    const size_t len = i + 1;
    std::string_view params = buf.substr(2, i - 2);
    // Mouse reports must be caught before the test for M below, which discards the sequence.
    if (!params.empty() && params[0] == '<' && (final == 'M' || final == 'm'))
        return step{.ev = sgrMouse(params.substr(1), char(final)), .len = len};

    size_t semi = 0;
    while (semi < params.size() && params[semi] != ';') semi++;
    std::string_view first = params.substr(0, semi);
    Mod mod = 0;
    if (semi < params.size()) {
        size_t end = semi + 1;
        while (end < params.size() && params[end] != ';') end++;
        // Only the second field counts: ESC [ 1 ; 5 ; 7 A is Ctrl+Up. A missing or unreadable
        // field, or 1, leaves no modifiers.
        if (std::int64_t m = fieldNumber(params.substr(semi + 1, end - semi - 1)); m >= 2)
            mod = modifiers(m);
    }
    if (final == 'Z') return keyStep(KeyTab, Mod(mod | ModShift), len);
    // ssKeys maps M to Enter, which is meant for SS3 alone, so M has to leave before that lookup.
    if (final == 'M') return keyStep(KeyNone, 0, len);
    if (Key k = ssKey(final); k != KeyNone) return keyStep(k, mod, len);
    if (final == '~') {
        if (std::int64_t code = fieldNumber(first); code == 200 || code == 201)
            return keyStep(code == 200 ? KeyPasteStart : KeyPasteEnd, 0, len);
        Key k = tildeKey(fieldNumber(first));
        return keyStep(k, k == KeyNone ? 0 : mod, len);
    }
    return keyStep(KeyNone, 0, len);
}

Event keyDecoder::sgrMouse(std::string_view params, char final) {
    // Exactly three fields of digits, each at most 1048576.
    std::int64_t f[3] = {0, 0, 0};
    size_t count = 0, digitsSeen = 0;
    for (char c : params) {
        if (c == ';') {
            // Returning at the third semicolon keeps count at 2 or less, within f.
            if (digitsSeen == 0 || ++count == 3) return Event{};
            digitsSeen = 0;
        } else if (c >= '0' && c <= '9') {
            f[count] = f[count] * 10 + (c - '0');
            // Checking after every digit bounds the value before the next multiplication, while
            // leading zeros remain allowed.
            if (f[count] > 1048576) return Event{};
            digitsSeen++;
        } else {
            return Event{};
        }
    }
    if (count != 2 || digitsSeen == 0) return Event{};
    std::int64_t b = f[0], x = f[1] - 1, y = f[2] - 1;
    if (x < 0 || y < 0) return Event{};
    Event e{.key = KeyMouse, .X = int(x), .Y = int(y)};
    if (b & 4) e.mod |= ModShift;
    if (b & 8) e.mod |= ModAlt;
    if (b & 16) e.mod |= ModCtrl;
    // With bit 64 set, 64 is wheel up and 65 wheel down; 66, 67 and reports ending in m give no
    // event.
    if (b & 64) {
        if (final != 'M' || (b & 2)) return Event{};
        e.Mouse = (b & 1) ? MouseWheelDown : MouseWheelUp;
        return e;
    }
    if (b & 3) return Event{};
    // The final byte is tested before the motion bit, so 32 with m is a release, not a drag.
    e.Mouse = final == 'm' ? MouseRelease : (b & 32) ? MouseDrag : MousePress;
    return e;
}

} // namespace fendral::term
