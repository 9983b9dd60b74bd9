/*
 * Holds the help pages and runs the help window. helpFor makes a helpView, gives it the key mode
 * and then a topic; show turns the name into a page and cuts it into lines, and from there a loop
 * draws the page, waits for one event and hands it to key, until key returns false or the screen
 * fails. The view's state is the page, the first line shown, the index of the chosen link and the
 * titles to go back to. Links are not stored: links scans the lines whenever drawing or a key
 * needs them, so the text alone decides what can be followed.
 */
#include "Bramblet/help.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "libfendral/utf8.hpp"

namespace bramblet {

namespace fs = fendral::screen;

namespace {

// The hint for the bottom line while help is open. Its keys are handled in helpView::key and have
// to be kept in step with it.
constexpr std::string_view helpRef =
    "F1=Help  Enter=Display  Esc=Cancel  Tab=Next Topic  Alt+F1=Back";

// A page as written in the source. The text starts right after the opening bracket of its literal
// and has no line end at its close, since splitLines would show either as a blank line.
struct topic {
    std::string_view name;
    std::string_view text;
};

// The fixed topics. Lines stay within 71 characters; links stand on lines of their own.
constexpr topic fixedTopics[] = {
    {"Getting Started", R"(Bramblet edits one text file at a time. Type to insert text where the
cursor is; the arrow keys, Home, End, PgUp and PgDn move the cursor.
Hold Shift while moving to select text. Ctrl+X cuts the selection,
Ctrl+C copies it and Ctrl+V pastes it; Ctrl+Z takes back a change.

The menu bar is the top line of the screen. Press and release Alt to
light the menu letters, then press a letter to open that menu. Where
there is no Alt key, Esc or F10 lights the bar. Alt and a letter opens
that menu at once. On a Mac, once the bar is lit, Option and the
letter work too.

In a dialog, Tab moves from item to item and Alt with a letter goes
to the item with that letter. Enter chooses OK and Esc cancels.

The cursor's line and column show at the bottom right. The mouse
places the cursor with a click, selects text when dragged and
scrolls the text with its wheel.

    <Keyboard>    the shortcut keys
    <File menu>    opening, saving and printing files
    <Search menu>    finding and replacing text)"},
    {"File menu", R"(The File menu starts new files, opens, saves and prints them, and
leaves the editor.

    <New>    <Open>    <Save>    <Save As>    <Print>    <Exit>

Files are read as UTF-8, or as code page 437 when they are not valid
UTF-8, and are saved the same way, with the line ends they had.)"},
    {"Edit menu", R"(The Edit menu takes back changes and puts them back, moves selected
text to and from the Clipboard, and moves the cursor to a line by its
number.

    <Undo>    <Redo>    <Cut>    <Copy>
    <Paste>    <Clear>    <Select All>    <Go To Line>)"},
    {"Search menu", R"(The Search menu finds text in the file and replaces it.

    <Find>    <Find Next>    <Find Previous>    <Replace>)"},
    {"Options menu", R"(The Options menu sets how the editor looks and which shortcut keys
it uses.

    <Display>    <Keys>)"},
    {"Help menu", R"(The Help menu shows these pages. Tab moves between the links of a
page, Enter follows one, and Backspace goes back.

    <Getting Started>    <Keyboard>    <Key Codes>    <About>)"},
    {"New", R"(New starts an untitled file. When the text has changes that are not
saved, it asks first whether to save them.

    <File menu>)"},
    {"Open", R"(Open loads a file. Type its name in File Name, or pick it in Files.
Type a folder's name, or pick one in Dirs/Drives, to go there. Type
a pattern such as *.TXT to list only the files that match it.

    <File menu>)"},
    {"Save", R"(Save writes the file to disk. An untitled file first gets a name, as
with Save As. The text is written beside the old file and then put
in its place, so a save that fails loses nothing. When another
program changed the file since it was loaded, Save asks first.

    <File menu>)"},
    {"Save As", R"(Save As writes the file under a name you give. When a file of that
name exists, it asks first whether to replace it.

    <File menu>)"},
    {"Print", R"(Print prints the selected text, or the whole file.

    <File menu>)"},
    {"Exit", R"(Exit leaves the editor. When the text has changes that are not
saved, it asks first whether to save them.

    <File menu>)"},
    {"Cut", R"(Cut, Ctrl+X or Shift+Del, moves the selected text to the Clipboard.

    <Edit menu>)"},
    {"Copy", R"(Copy, Ctrl+C or Ctrl+Ins, copies the selected text to the Clipboard.

    <Edit menu>)"},
    {"Paste", R"(Paste, Ctrl+V or Shift+Ins, puts the Clipboard's text at the cursor,
over the selected text if there is any. Whole lines go in above the
cursor's line.

    <Edit menu>)"},
    {"Clear", R"(Clear, Del, erases the selected text. The Clipboard keeps what it
had.

    <Edit menu>)"},
    {"Find", R"(Find searches for text from the cursor on, wrapping past the end of
the file, and selects the match. With Match Upper/Lowercase the case
of the letters must match; with Whole Word the text must not be part
of a longer word.

    <Search menu>)"},
    {"Find Next", R"(Find Next, F3, looks for the text of the last Find or Replace
again. Before any, it looks for the word at the cursor.

    <Search menu>)"},
    {"Find Previous", R"(Find Previous, Shift+F3, does the same backwards from the cursor,
wrapping past the start of the file.

    <Search menu>)"},
    {"Undo", R"(Undo, Ctrl+Z or Alt+Backspace, takes back the last change. A run
of typing counts as one change. Undo again takes back the change
before it, and so on.

    <Edit menu>)"},
    {"Redo", R"(Redo, Ctrl+Y or Shift+Alt+Backspace, puts back what Undo took. A
new change ends what can be put back.

    <Edit menu>)"},
    {"Select All", R"(Select All, Ctrl+A, selects the whole file.

    <Edit menu>)"},
    {"Go To Line", R"(Go To Line, Ctrl+G, moves the cursor to the start of the line with
the number you give.

    <Edit menu>)"},
    {"Keys", R"(Keys chooses the shortcut keys. The modern keys are Ctrl+N, Ctrl+O,
Ctrl+S, Ctrl+Z, Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+F. The WordStar keys
use Ctrl+Q,F to find and Ctrl+Y to cut a line. The choice is kept
for the next run.

    <Options menu>    <Keyboard>)"},
    {"Replace", R"(Replace finds text and replaces it. Find and Verify shows each match
in turn and asks whether to Replace it, Skip it or Cancel. Replace
All replaces every match at once.

    <Search menu>)"},
    {"Display", R"(Display sets the colours of the text, whether the scroll bars show
and how far Tab goes. The settings are kept for the next run. On a
terminal without colours the colours make no difference.

    <Options menu>)"},
    {"About", R"(About shows the version of the editor.

    <Help menu>)"},
};

// Built on the first call and kept for the whole run. The transparent comparison std::less<> lets
// find take a string_view without making a string. A name given twice in fixedTopics would keep
// its first text, as emplace does not replace.
const std::map<std::string, std::string, std::less<>>& topicTable() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (auto& t : fixedTopics) m.emplace(t.name, t.text);
        return m;
    }();
    return table;
}

// Names that stand for another topic. topicName looks them up after it has taken off the menu
// marks, so the left side is written without them; the right side has to be a name that topicText
// knows.
const std::map<std::string, std::string, std::less<>>& topicAliases() {
    static const std::map<std::string, std::string, std::less<>> aliases = {
        {"", "Getting Started"}};
    return aliases;
}

// A row of the Keyboard topic. A row with an empty section goes on under the heading above it, so
// the first row of a table names one.
struct keyRow {
    std::string_view section, keys, what;
};

// These rows are only shown and bind no key, so a changed shortcut has to be changed here too. A
// comma inside a shortcut means one key after the other: Ctrl+Q,F is Ctrl+Q and then F.
constexpr keyRow wordstarKeys[] = {
    {"Moving the cursor", "Left, Right", "A character left or right (Ctrl+S, Ctrl+D)"},
    {"", "Up, Down", "A line up or down (Ctrl+E, Ctrl+X)"},
    {"", "Ctrl+Left, Ctrl+Right", "A word left or right (Ctrl+A, Ctrl+F)"},
    {"", "Home", "The first character of the line that isn't a space"},
    {"", "Ctrl+Q,S", "The start of the line"},
    {"", "End", "The end of the line (Ctrl+Q,D)"},
    {"", "Ctrl+Enter", "The start of the next line (Ctrl+J)"},
    {"", "Ctrl+Q,E, Ctrl+Q,X", "The top or the bottom of the window"},
    {"", "Ctrl+Home, Ctrl+End", "The start or the end of the file"},
    {"Scrolling", "Ctrl+Up, Ctrl+Down", "The text a line up or down (Ctrl+W, Ctrl+Z)"},
    {"", "PgUp, PgDn", "A window up or down (Ctrl+R, Ctrl+C)"},
    {"", "Ctrl+PgUp, Ctrl+PgDn", "A window left or right"},
    {"Selecting", "Shift+a cursor key", "Select as the cursor moves; across lines, whole lines"},
    {"", "Shift+Ctrl+Left, Right", "Select a word at a time"},
    {"", "Shift+Ctrl+Home, End", "Select to the start or the end of the file"},
    {"Clipboard", "Shift+Del", "Cut the selection to the Clipboard"},
    {"", "Ctrl+Ins", "Copy the selection to the Clipboard"},
    {"", "Shift+Ins", "Paste the Clipboard at the cursor"},
    {"", "Ctrl+Y", "Cut the line"},
    {"", "Ctrl+Q,Y", "Cut to the end of the line"},
    {"Undo", "Alt+Backspace", "Take back the last change"},
    {"", "Shift+Alt+Backspace", "Put back what Undo took"},
    {"Typing", "Ins", "Insert or overstrike (Ctrl+V)"},
    {"", "Enter", "A new line, indented as the one above"},
    {"", "Home, Ctrl+N", "A new line above (Ctrl+N breaks the line, the cursor stays)"},
    {"", "Tab, Shift+Tab", "To the next tab stop; with lines selected, indent or unindent them"},
    {"", "Ctrl+P, Ctrl+key", "Type a control character"},
    {"Deleting", "Backspace", "The character left of the cursor (Ctrl+H)"},
    {"", "Del", "The character at the cursor, or the selection (Ctrl+G)"},
    {"", "Ctrl+T", "The rest of the word"},
    {"Searching", "Ctrl+Q,F", "Find"},
    {"", "Ctrl+Q,A", "Replace"},
    {"", "F3", "Find Next (Ctrl+L)"},
    {"", "Shift+F3", "Find Previous"},
    {"Bookmarks", "Ctrl+K,0-3", "Set bookmark 0, 1, 2 or 3"},
    {"", "Ctrl+Q,0-3", "Go to a bookmark"},
    {"Menus and help", "Alt", "The menu bar (Alt+letter: that menu)"},
    {"", "Esc, F10", "The menu bar, where there is no Alt key"},
    {"", "F1", "Help"},
};

// The same layout for the modern keys. Long descriptions need no line breaks of their own, because
// keyboardTopic wraps them.
constexpr keyRow modernKeys[] = {
    {"Moving the cursor", "Left, Right", "A character left or right (Ctrl+D is right)"},
    {"", "Up, Down", "A line up or down (Ctrl+E is up)"},
    {"", "Ctrl+Left, Ctrl+Right", "A word left or right"},
    {"", "Home", "The first character of the line that isn't a space"},
    {"", "End", "The end of the line"},
    {"", "Ctrl+Enter", "The start of the next line (Ctrl+J)"},
    {"", "Ctrl+Home, Ctrl+End", "The start or the end of the file"},
    {"", "Ctrl+G", "Go to a line by its number"},
    {"Scrolling", "Ctrl+Up, Ctrl+Down", "The text a line up or down (Ctrl+W)"},
    {"", "PgUp, PgDn", "A window up or down"},
    {"", "Ctrl+PgUp, Ctrl+PgDn", "A window left or right"},
    {"Selecting", "Shift+a cursor key", "Select as the cursor moves; across lines, whole lines"},
    {"", "Shift+Ctrl+Left, Right", "Select a word at a time"},
    {"", "Shift+Ctrl+Home, End", "Select to the start or the end of the file"},
    {"", "Ctrl+A", "Select the whole file"},
    {"Clipboard", "Ctrl+X", "Cut the selection to the Clipboard (Shift+Del)"},
    {"", "Ctrl+C", "Copy the selection to the Clipboard (Ctrl+Ins)"},
    {"", "Ctrl+V", "Paste the Clipboard at the cursor (Shift+Ins)"},
    {"", "Ctrl+K,Y", "Cut the line"},
    {"Undo", "Ctrl+Z", "Take back the last change (Alt+Backspace)"},
    {"", "Ctrl+Y", "Put back what Undo took (Ctrl+Shift+Z, Shift+Alt+Backspace)"},
    {"Typing", "Ins", "Insert or overstrike"},
    {"", "Enter", "A new line, indented as the one above"},
    {"", "Tab, Shift+Tab", "To the next tab stop; with lines selected, indent or unindent them"},
    {"Deleting", "Backspace", "The character left of the cursor"},
    {"", "Del", "The character at the cursor, or the selection"},
    {"", "Ctrl+T", "The rest of the word"},
    {"Searching", "Ctrl+F", "Find"},
    {"", "F3, Ctrl+L", "Find Next"},
    {"", "Shift+F3", "Find Previous"},
    {"", "Ctrl+H, Ctrl+R", "Replace (a terminal sends Ctrl+H as Backspace: use Ctrl+R)"},
    {"Bookmarks", "Ctrl+K,0-3", "Set bookmark 0, 1, 2 or 3"},
    {"", "Alt+0-3", "Go to a bookmark"},
    {"Files", "Ctrl+N", "New"},
    {"", "Ctrl+O", "Open"},
    {"", "Ctrl+S, Ctrl+K,D", "Save (the serial console of Plan 9 sends no Ctrl+S: use Ctrl+K,D)"},
    {"", "Ctrl+Shift+S, Ctrl+K,S", "Save As (a terminal can't send Ctrl+Shift+S: use Ctrl+K,S)"},
    {"", "Ctrl+P", "Print"},
    {"", "Alt+X, Ctrl+Q, Ctrl+K,Q",
     "Exit (the serial console of Plan 9 sends no Ctrl+Q: use Ctrl+K,Q)"},
    {"Menus and help", "Alt", "The menu bar (Alt+letter: that menu)"},
    {"", "Esc, F10", "The menu bar, where there is no Alt key"},
    {"", "F1", "Help"},
};

// The widest line of the Keyboard topic: from column 2 of an 80-column screen it keeps a blank
// before the frame.
constexpr size_t topicWidth = 76;

// Appends text and LF to out, whose last line already holds col characters; words that would
// pass topicWidth go on lines of their own, indented by col blanks. The key tables are ASCII.
void appendWrapped(std::string& out, std::string_view text, size_t col) {
    // The column the next character would take, counted in bytes, which for ASCII is the same as
    // characters.
    size_t at = col;
    bool first = true;
    while (!text.empty()) {
        size_t end = text.find(' ');
        auto word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The 1 is the blank before the word. With a description from column 27, "Save (the serial
        // console of Plan 9 sends no" reaches 70, and "Ctrl+S:" would make 70 + 1 + 7 = 78, past
        // 76, so it starts the next line. The first word of a line never wraps: one too long for
        // the width stands there whole, where wrapping it would only leave an empty line above.
        if (!first && at + 1 + word.size() > topicWidth) {
            out += "\n";
            out.append(col, ' ');
            at = col;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        first = false;
    }
    out += "\n";
}

// Cuts a page at its LFs into lines of code points, so that an index into a line serves as a
// screen column for links and drawHelp. There is at least one line, even for an empty text, and a
// text ending in LF gets an empty last one.
std::vector<std::u32string> splitLines(std::string_view text) {
    std::vector<std::u32string> out;
    auto all = fendral::decodeUtf8(text);
    size_t start = 0;
    for (;;) {
        auto nl = all.find(U'\n', start);
        if (nl == std::u32string::npos) {
            out.push_back(all.substr(start));
            return out;
        }
        out.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
}

} // namespace

// The names in the order of fixedTopics, not sorted as in the table. Keyboard and Key Codes are
// missing here because topicText makes those two pages when asked.
std::vector<std::string> helpTopicNames() {
    std::vector<std::string> names;
    for (auto& t : fixedTopics) names.emplace_back(t.name);
    return names;
}

// Turns a menu item's label into a topic name: the first "&", which marks the menu letter, goes,
// and then a closing "...". "Save &As..." becomes "Save As". The mark goes first and the aliases
// come last, as they are matched against the bare name. Topic names themselves come through
// unchanged, so show can pass links and old titles this way as well.
std::string topicName(std::string_view name) {
    std::string s(name);
    if (auto at = s.find('&'); at != std::string::npos) s.erase(at, 1);
    if (fendral::decodeUtf8(s).size() > 2 && s.ends_with("...")) s.resize(s.size() - 3);
    auto& aliases = topicAliases();
    if (auto it = aliases.find(s); it != aliases.end()) return it->second;
    return s;
}

// Gives the page together with the name it really has, which becomes the window's title. Names
// must match exactly, case included. The two generated pages are tried first, so an entry of the
// same name in fixedTopics would not be reached. An unknown name, such as a misspelt link, gives
// Getting Started; that entry must therefore stay in fixedTopics, as the last find is used
// unchecked.
std::pair<std::string, std::string> topicText(std::string_view name, KeyMode keys) {
    if (name == "Keyboard") return {"Keyboard", keyboardTopic(keys)};
    if (name == "Key Codes") return {"Key Codes", keyCodesTopic()};
    auto& table = topicTable();
    if (auto it = table.find(name); it != table.end()) return {it->first, it->second};
    return {"Getting Started", table.find("Getting Started")->second};
}

std::string keyboardTopic(KeyMode keys) {
    std::string out;
    if (keys == KeyMode::wordstar) {
        out += "These are the WordStar keys; the keys in brackets do the same.\n";
        out += "Options, Keys chooses the modern keys instead.\n";
    } else {
        out += "These are the modern keys; the keys in brackets do the same.\n";
        out += "Options, Keys chooses the WordStar keys instead.\n";
    }
    // The tables differ in length and so in type; spans give both arms of the choice one type.
    auto rows = keys == KeyMode::wordstar ? std::span<const keyRow>(wordstarKeys)
                                          : std::span<const keyRow>(modernKeys);
    for (auto& r : rows) {
        if (!r.section.empty()) {
            out += "\n";
            out += r.section;
            out += "\n";
        }
        out += "  ";
        out += r.keys;
        // The shortcuts fill a column 24 wide. Longer ones are not cut; they push their own
        // description to the right.
        if (r.keys.size() < 24) out.append(24 - r.keys.size(), ' ');
        out += " ";
        // The column already reached: 2 blanks, the shortcut column and 1 blank, so 27 for
        // shortcuts of up to 24 characters. Wrapped lines are indented to the same place and stay
        // under the description.
        appendWrapped(out, r.what, std::max<size_t>(r.keys.size(), 24) + 3);
    }
    // The last row has ended its line, so this LF makes a blank line before the links. None
    // follows them, which keeps an empty line off the end of the page.
    out += "\n    <Key Codes>    <Getting Started>";
    return out;
}

// Finds the links in reading order, the order in which Tab visits them and which the index link
// counts. x0 is the column of "<" and x1 the one after ">": in "    <Keyboard>    the shortcut
// keys" they are 4 and 14, and the name is "Keyboard". A link can't run over a line end.
std::vector<helpLink> helpView::links() const {
    std::vector<helpLink> out;
    for (size_t y = 0; y < lines.size(); ++y) {
        const auto& l = lines[y];
        size_t i = 0;
        while ((i = l.find(U'<', i)) != std::u32string::npos) {
            auto end = l.find(U'>', i + 1);
            // Without a ">" to close it, the "<" is plain text, and no later one on this line can
            // be a link either.
            if (end == std::u32string::npos) break;
            out.push_back({static_cast<int>(y), static_cast<int>(i), static_cast<int>(end + 1),
                           fendral::encodeUtf8(l.substr(i + 1, end - i - 1))});
            i = end + 1;
        }
    }
    return out;
}

// Opens a page at its top with the first link chosen, or -1 when it has none. The field keys must
// be set before, since the Keyboard page depends on it. The history is left alone: following a
// link adds to it and going back takes from it, and both end here.
void helpView::show(std::string_view name) {
    auto [t, text] = topicText(topicName(name), keys);
    title = std::move(t);
    lines = splitLines(text);
    top = 0;
    link = links().empty() ? -1 : 0;
}

void Editor::drawHelp(const helpView& v) {
    int rows = display.rows, cols = display.cols;
    fill(0, 1, cols, rows - 2, U' ', 20);
    box(0, 1, cols, rows - 2, "HELP: " + v.title, 20, 3);
    int shown = 0;
    // Text takes the screen rows 2 to rows - 3, inside the frame, which makes rows - 4 lines; key
    // counts its page height the same way, and the two must agree. On 25 rows that is rows 2 to
    // 22, 21 lines.
    for (int i = 0; 2 + i < rows - 2 && v.top + i < static_cast<int>(v.lines.size()); ++i) {
        put(2, 2 + i, std::u32string_view(v.lines[v.top + i]), 20);
        shown = i + 1;
    }
    auto ls = v.links();
    // The links are drawn again over the same cells of the plain text, only in other colours.
    // Those scrolled out of the window are skipped, as their row would fall on the frame or beyond
    // it. Slot 22 marks the chosen link and 21 the rest.
    for (size_t k = 0; k < ls.size(); ++k) {
        const auto& l = ls[k];
        if (l.y < v.top || l.y >= v.top + shown) continue;
        int slot = static_cast<int>(k) == v.link ? 22 : 21;
        put(l.x0 + 2, l.y - v.top + 2, "<" + l.name + ">", slot);
    }
    scr->ShowCursor(0, 0, fs::CursorHidden);
}

// Handles one event and returns false only for Esc, which closes the window; keys without a
// meaning here are swallowed. Cases that return are finished, while those that break go on to the
// step back at the end. rows is the height of the whole screen.
bool helpView::key(const Event& ev, int rows) {
    int height = rows - 4;
    // The highest first line for scrolling down, at which the last line of the page sits on the
    // bottom row: 60 lines in a window of 21 give 39. A page that fits gives 0 and doesn't scroll.
    int limit = std::max(static_cast<int>(lines.size()) - height, 0);
    // A copy made before the page can change. follow replaces lines but not this list, so a name
    // taken from it stays valid while show runs.
    auto ls = links();
    // The title has to be saved before show overwrites it. When the history passes helpHistoryMax,
    // the oldest page is forgotten.
    auto follow = [&](const std::string& name) {
        history.push_back(title);
        if (history.size() > static_cast<size_t>(helpHistoryMax)) history.erase(history.begin());
        show(name);
    };
    switch (ev.key) {
    case fs::KeyEscape:
        return false;
    case fs::KeyBackspace:
        break;
    case fs::KeyF1:
        // Alt+F1 goes back like Backspace. F1 alone falls through and follows the chosen link, as
        // Enter does.
        if (ev.mod & fs::ModAlt) break;
        [[fallthrough]];
    case fs::KeyEnter:
        // The check covers pages without links, where link is -1. Scrolling doesn't change the
        // choice, so the link followed may be outside the window.
        if (link >= 0 && link < static_cast<int>(ls.size())) follow(ls[link].name);
        return true;
    case fs::KeyTab: {
        if (ls.empty()) return true;
        int n = static_cast<int>(ls.size());
        // Steps round the links in either direction. The remainder of a negative number is
        // negative in C++, hence the added n: from link 0 of 3, Shift+Tab gives -1, then 2.
        link = ((link + ((ev.mod & fs::ModShift) ? -1 : 1)) % n + n) % n;
        int y = ls[link].y;
        if (y < top || y >= top + height) top = std::max(y - height / 2, 0);
        return true;
    }
    case fs::KeyUp:
        top = std::max(top - 1, 0);
        return true;
    case fs::KeyDown:
        top = std::min(top + 1, limit);
        return true;
    case fs::KeyPageUp:
        top = std::max(top - height, 0);
        return true;
    case fs::KeyPageDown:
        top = std::min(top + height, limit);
        return true;
    case fs::KeyMouse:
        if (ev.Mouse == fs::MouseWheelUp) {
            top = std::max(top - 3, 0);
        } else if (ev.Mouse == fs::MouseWheelDown) {
            top = std::min(top + 3, limit);
        } else if (ev.Mouse == fs::MousePress) {
            // Only a link on a shown text row can be hit.
            if (ev.Y < 2 || ev.Y >= rows - 2) return true;
            for (size_t k = 0; k < ls.size(); ++k) {
                const auto& l = ls[k];
                // Turns the link's place on the page into a place on the screen, with the same
                // offset of 2 that drawHelp uses. The end is exclusive: columns 4 to 14 of the
                // page are hit from X 6 to X 15, both brackets included.
                if (ev.Y == l.y - top + 2 && ev.X >= l.x0 + 2 && ev.X < l.x1 + 2) {
                    link = static_cast<int>(k);
                    follow(l.name);
                    // The page has changed, so the remaining links belong to the old one and must
                    // not be tested.
                    break;
                }
            }
        }
        return true;
    default:
        return true;
    }
    // Back.
    if (!history.empty()) {
        // Taken out before show and not put back, so going back twice reaches the page before.
        // Only titles are kept: the page opens again at its top with its first link chosen. With
        // no history, the key does nothing.
        auto prev = std::move(history.back());
        history.pop_back();
        show(prev);
    }
    return true;
}

// Runs the window until it is closed. The view lives only for this call, so each opening starts
// with an empty history. Without a screen there is nothing to show.
void Editor::helpFor(std::string_view name) {
    if (!scr) return;
    helpView v;
    v.keys = settings.keys;
    v.show(name);
    // Everything is drawn again in each round, the help over the editor, so a resize needs nothing
    // but another round. A failed Flush or PollEvent ends the help instead of looping on a dead
    // screen.
    for (;;) {
        draw();
        drawHelp(v);
        drawRef(helpRef, false);
        if (!scr->Flush()) return;
        auto ev = scr->PollEvent();
        if (!ev) return;
        if (ev->Resize || ev->key == fs::KeyPasteEnd) continue;
        // A paste is no keys here: dropped whole.
        if (ev->key == fs::KeyPasteStart) {
            // Reading the paste to its end keeps its characters from arriving as keys, where a
            // pasted line end could follow a link. When the read fails, the help closes.
            if (!readPaste().second) return;
            continue;
        }
        if (!v.key(*ev, display.rows)) return;
    }
}

void Editor::cmdAbout() {
    msgBox("About",
           {"Bramblet", "Version 0.1.0", "", "A text editor with menus, dialogs and help,",
            "built into the Ombrel shell."},
           {"OK"});
}

void Editor::helpGettingStarted() {
    helpFor("Getting Started");
}
// The names passed here must match those in topicText exactly; any other would quietly open
// Getting Started.
void Editor::helpKeyboard() {
    helpFor("Keyboard");
}
void Editor::helpKeyCodes() {
    helpFor("Key Codes");
}

} // namespace bramblet
