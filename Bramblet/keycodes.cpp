/*
 * Builds one table that tells, for each key in it, which event the key produces and how a
 * terminal, the Windows console and a browser deliver it, then prints part of that table as a help
 * topic. Four add functions append their groups to the same vector, so the order of their calls in
 * KeyCodes is the order of the rows. keyCodesTopic walks a new table, makes the bytes readable
 * with showSeq and lines up the columns with row. An empty sequence or a zero key code stands for
 * "none" until printing, where it becomes a dash.
 */
#include "Bramblet/keycodes.hpp"

#include <array>
#include <cstdio>

#include "Bramblet/help.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// Fields not set here, such as those for the mouse, keep their defaults.
fs::Event event(fs::Key k, fs::Mod mod = 0, char32_t r = 0) {
    fs::Event e;
    e.key = k;
    e.Rune = r;
    e.mod = mod;
    return e;
}

// A cursor key without modifiers, from which addCursorKeys makes four rows. seq is the plain
// sequence modifiedSeq starts from; web serves as both key value and code value, which are the
// same for these keys.
struct cursorKey {
    const char* name;
    fs::Key key;
    const char* seq;
    std::uint16_t vk;
    const char* web;
};

constexpr std::array<cursorKey, 10> cursorKeys = {{
    {"Up", fs::KeyUp, "\x1b[A", 0x26, "ArrowUp"},
    {"Down", fs::KeyDown, "\x1b[B", 0x28, "ArrowDown"},
    {"Right", fs::KeyRight, "\x1b[C", 0x27, "ArrowRight"},
    {"Left", fs::KeyLeft, "\x1b[D", 0x25, "ArrowLeft"},
    {"Home", fs::KeyHome, "\x1b[H", 0x24, "Home"},
    {"End", fs::KeyEnd, "\x1b[F", 0x23, "End"},
    {"PgUp", fs::KeyPageUp, "\x1b[5~", 0x21, "PageUp"},
    {"PgDn", fs::KeyPageDown, "\x1b[6~", 0x22, "PageDown"},
    {"Ins", fs::KeyInsert, "\x1b[2~", 0x2D, "Insert"},
    {"Del", fs::KeyDelete, "\x1b[3~", 0x2E, "Delete"},
}};

// A modified cursor key: the parameter m is 1, plus 1 for Shift, plus 4 for Ctrl.
std::string modifiedSeq(std::string_view base, fs::Mod mod) {
    // Shift+Ctrl gives 1 + 1 + 4 = 6. Alt is not counted, as addCursorKeys has no variant with it.
    int m = 1 + ((mod & fs::ModShift) ? 1 : 0) + ((mod & fs::ModCtrl) ? 4 : 0);
    // A sequence ending in "~" already has a number, so m goes after it: ESC [ 5 ~ with Ctrl
    // becomes ESC [ 5 ; 5 ~.
    if (base.ends_with('~')) {
        std::string s(base.substr(0, base.size() - 1));
        return s + ";" + std::to_string(m) + "~";
    }
    // A sequence ending in a letter has no number yet, so a 1 fills that place: ESC [ D with Ctrl
    // becomes ESC [ 1 ; 5 D. Only the last byte of base is used, so base must not be empty.
    return "\x1b[1;" + std::to_string(m) + std::string(1, base.back());
}

void addCursorKeys(std::vector<KeyCode>& out) {
    struct variant {
        const char* prefix;
        fs::Mod mod;
    };
    // The order counts: with Shift as 1 and Ctrl as 2, the index of a variant equals its modifier
    // bits, which the tests use.
    constexpr variant variants[] = {{"", 0},
                                    {"Shift+", fs::ModShift},
                                    {"Ctrl+", fs::ModCtrl},
                                    {"Shift+Ctrl+", fs::ModShift | fs::ModCtrl}};
    // A modifier changes only the name, the event and the bytes; key code and browser names are
    // shared by all four rows.
    for (const auto& k : cursorKeys)
        for (const auto& v : variants)
            out.push_back({std::string(v.prefix) + k.name, event(k.key, v.mod),
                           v.mod ? modifiedSeq(k.seq, v.mod) : std::string(k.seq), k.vk, 0, k.web,
                           k.web, ""});
}

void addSingleKeys(std::vector<KeyCode>& out) {
    struct single {
        const char* name;
        fs::Key key;
        fs::Mod mod;
        // Empty for a key a terminal cannot send, such as Ctrl+Enter. The text is copied up to its
        // first NUL, so a sequence holding a zero byte would not fit here.
        const char* seq;
        std::uint16_t vk;
        char32_t ch;
        const char* web;
        const char* note;
    };
    const single rows[] = {
        {"Enter", fs::KeyEnter, 0, "\r", 0x0D, 0x0D, "Enter", ""},
        {"Ctrl+Enter", fs::KeyEnter, fs::ModCtrl, "", 0x0D, 0x0A, "Enter",
         "A terminal sends Enter. Ctrl+J does the same."},
        {"Tab", fs::KeyTab, 0, "\t", 0x09, 0x09, "Tab", ""},
        {"Shift+Tab", fs::KeyTab, fs::ModShift, "\x1b[Z", 0x09, 0x09, "Tab", ""},
        {"Backspace", fs::KeyBackspace, 0, "\x7f", 0x08, 0x08, "Backspace",
         "Some terminals send Ctrl+H (08h) for it; Bramblet takes both."},
        {"Alt+Backspace", fs::KeyBackspace, fs::ModAlt, "\x1b\x7f", 0x08, 0x08, "Backspace",
         "Undo."},
        {"Esc", fs::KeyEscape, 0, "\x1b", 0x1B, 0x1B, "Escape",
         "Alone: the menu bar. A terminal sends Esc alone when no more bytes come in 25 ms."},
        {"F1", fs::KeyF1, 0, "\x1bOP", 0x70, 0, "F1", ""},
        {"F3", fs::KeyF3, 0, "\x1bOR", 0x72, 0, "F3", ""},
        {"Shift+F3", fs::KeyF3, fs::ModShift, "\x1b[1;2R", 0x72, 0, "F3", ""},
        {"F10", fs::KeyF10, 0, "\x1b[21~", 0x79, 0, "F10", "The menu bar, as Esc."},
        {"Alt+F1", fs::KeyF1, fs::ModAlt, "\x1b[1;3P", 0x70, 0, "F1", "Back, in Help."},
    };
    for (const auto& r : rows)
        out.push_back({r.name, event(r.key, r.mod), r.seq, r.vk, r.ch, r.web, r.web, r.note});
}

// Ctrl with a letter gives the letter's place in the alphabet as a control code: A is 1, Z is 26.
void addCtrlLetters(std::vector<KeyCode>& out) {
    for (int i = 0; i < 26; ++i) {
        char lower = static_cast<char>('a' + i), upper = static_cast<char>('A' + i);
        KeyCode k;
        k.Name = std::string("Ctrl+") + upper;
        k.Event = event(fs::KeyRune, fs::ModCtrl, static_cast<char32_t>(lower));
        // A terminal sends Ctrl+H, I and M as Backspace, Tab and Enter.
        if (upper != 'H' && upper != 'I' && upper != 'M')
            k.Seq = std::string(1, static_cast<char>(i + 1));
        k.VK = static_cast<std::uint16_t>(upper);
        k.Char = static_cast<char32_t>(i + 1);
        // For V both browser fields stay empty, and the topic prints a dash.
        if (upper != 'V') {
            k.Web = std::string(1, lower);
            k.WebCode = std::string("Key") + upper;
        }
        // A note does not change the rest of the row: Ctrl+Q and Ctrl+S keep their bytes 11h and
        // 13h, since only some consoles hold them back.
        switch (upper) {
        case 'H':
            k.Note = "A terminal sends Backspace. Use Ctrl+R for Replace.";
            break;
        case 'I':
            k.Note = "A terminal sends Tab.";
            break;
        case 'M':
            k.Note = "A terminal sends Enter.";
            break;
        case 'Q':
            k.Note = "A serial console (9front's, in QEMU) keeps it as XON and sends nothing: use "
                     "Ctrl+K,Q. vt(1) in a rio window sends it.";
            break;
        case 'S':
            k.Note = "A serial console (9front's, in QEMU) keeps it as XOFF and sends nothing: "
                     "use Ctrl+K,D. vt(1) in a rio window sends it.";
            break;
        case 'V':
            k.Note = "In a browser Ctrl+V (and Cmd+V) is the browser's paste: the page pastes its "
                     "text as Shift+Ins does, with no permission asked.";
            break;
        default:
            break;
        }
        out.push_back(std::move(k));
    }
}

void addOtherKeys(std::vector<KeyCode>& out) {
    const fs::Mod shiftCtrl = fs::ModShift | fs::ModCtrl;
    // The event has the small letter with Shift among its modifiers, while the browser's key value
    // is the capital.
    out.push_back({"Ctrl+Shift+S", event(fs::KeyRune, shiftCtrl, U's'), "", 0x53, 0x13, "S", "KeyS",
                   "A terminal sends Ctrl+S. Use Ctrl+K,S for Save As."});
    out.push_back({"Ctrl+Shift+Z", event(fs::KeyRune, shiftCtrl, U'z'), "", 0x5A, 0x1A, "Z", "KeyZ",
                   "A terminal sends Ctrl+Z. Use Ctrl+Y for Redo."});
    // The bytes are written as two literals because a hex escape takes in every hex digit that
    // follows: the f would become part of the number. The same goes for the 0 of Alt+0.
    out.push_back({"Alt+F", event(fs::KeyRune, fs::ModAlt, U'f'),
                   "\x1b"
                   "f",
                   0x46, 0x66, "f", "KeyF",
                   "Esc and the letter at once. A Mac's Option+F is \"\u0192\"; Bramblet takes "
                   "it as Alt+F where F is a hotkey."});
    out.push_back({"Alt+X", event(fs::KeyRune, fs::ModAlt, U'x'),
                   "\x1b"
                   "x",
                   0x58, 0x78, "x", "KeyX", "Exit, in the modern keys."});
    out.push_back({"Alt+0", event(fs::KeyRune, fs::ModAlt, U'0'),
                   "\x1b"
                   "0",
                   0x30, 0x30, "0", "Digit0",
                   "Go to bookmark 0, in the modern keys; also Alt+1 to Alt+3."});
    out.push_back({"Alt", event(fs::KeyAltTap), "", 0, 0, "Alt", "AltLeft",
                   "Alt pressed and let go with no key between: the menu bar. A terminal cannot "
                   "send it: use Esc or F10."});
}

// A string_view need not end in NUL, so each length is passed as the precision. The widths only
// pad: a name over 14 characters would push the other cells right. The last cell starts at index
// 39 (2+14+1+16+1+4+1) and has no padding.
std::string row(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    // Text past 159 characters would be cut, its newline included, and the next row would run on
    // in the same line.
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-14.*s %-16.*s %-4.*s %.*s\n", int(a.size()), a.data(),
                  int(b.size()), b.data(), int(c.size()), c.data(), int(d.size()), d.data());
    return buf;
}

} // namespace

std::vector<KeyCode> KeyCodes() {
    std::vector<KeyCode> out;
    // 40 cursor rows, 12 single keys, 26 letters and 6 others. The number only saves regrowth and
    // does not limit the table.
    out.reserve(84);
    addCursorKeys(out);
    addSingleKeys(out);
    addCtrlLetters(out);
    addOtherKeys(out);
    return out;
}

std::string showSeq(std::string_view seq) {
    if (seq.empty()) return "-";
    std::string out;
    // Unsigned, because a byte from 80h up could otherwise be negative and pass for a control byte
    // below.
    for (unsigned char b : seq) {
        if (!out.empty()) out += ' ';
        // The named bytes must come before the general rule, which would show ESC as ^[ and CR as
        // ^M, and would put out DEL as it is.
        switch (b) {
        case 0x1B:
            out += "ESC";
            break;
        case 0x0D:
            out += "CR";
            break;
        case 0x09:
            out += "TAB";
            break;
        case 0x7F:
            out += "DEL";
            break;
        default:
            if (b < 0x20) {
                // 01h + 40h is "A"; 00h gives "@" and 1Fh gives "_".
                out += '^';
                out += static_cast<char>(b + 0x40);
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    return out;
}

std::string keyCodesTopic() {
    std::string out = "Each row gives a key as a terminal sends it (its bytes), as the\n"
                      "Windows console reports it (its virtual-key code, in hexadecimal) and\n"
                      "as a web browser names it. A dash means the key cannot be sent there.\n"
                      "\n"
                      "A terminal sends Alt with a key as ESC followed by the key, and it\n"
                      "cannot send Alt alone: Esc or F10 open the menu bar instead. Shift,\n"
                      "Alt and Ctrl add to a cursor key as ESC [ 1 ; m and the key's letter,\n"
                      "with m = 1, plus 1 for Shift, 2 for Alt and 4 for Ctrl.\n"
                      "\n";
    out += row("Key", "Terminal", "Cons", "Web");
    for (const auto& k : KeyCodes()) {
        // Relies on the enumerators from KeyUp to KeyDelete taking in the cursor keys and no other
        // key of the table. Shift+F3 and Shift+Tab lie outside and keep their rows.
        bool cursor = k.Event.key >= fs::KeyUp && k.Event.key <= fs::KeyDelete;
        // Leaves out 30 of the 84 rows, since the rule for m in the text above covers them.
        if (cursor && (k.Event.mod & (fs::ModShift | fs::ModCtrl))) continue;
        char vk[8] = "-";
        // A 16-bit code has at most four hex digits, so it fits; two digits at least keep the zero
        // of 09.
        if (k.VK != 0) std::snprintf(vk, sizeof vk, "%02X", unsigned(k.VK));
        out += row(k.Name, showSeq(k.Seq), vk, k.Web.empty() ? "-" : k.Web);
    }
    // The last row has ended its line, so this newline makes an empty one before the link that
    // helpView finds by its angle brackets.
    out += "\n    <Keyboard>";
    return out;
}

} // namespace bramblet
