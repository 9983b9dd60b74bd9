// The menu editor's settings: the colours and keys dialogs and the file that keeps them.
#include <algorithm>
#include <string>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace {

// Turns the settings into text and back, and lets the user change them in the Display and Keys
// dialogs. Each dialog works on its own items and writes to the settings only once OK is accepted,
// then saves them through the configured store. Without such a store, loading and saving do
// nothing and the settings last only for the run. The names and ranges written by encode have to
// stay in step with those parseSettings accepts.
item colourList(int x, std::string id, int pick) {
    item it = listItem(x, 4, 10, 5, std::move(id));
    it.list.assign(colorNames.begin(), colorNames.end());
    it.pick = pick;
    // First row shown, chosen so that the picked colour is in view: with h at 5, pick 9 gives 5
    // and stands on the last row, while pick 3 gives 0.
    it.ltop = std::max(pick - (it.h - 1), 0);
    return it;
}

} // namespace

std::string settings::encode() const {
    std::string s = "[Bramblet]\n";
    s += "TextColor=" + std::to_string(text) + "\n";
    s += "BackColor=" + std::to_string(back) + "\n";
    s += "ScrollBars=" + std::string(scrollBars ? "1" : "0") + "\n";
    s += "TabStops=" + std::to_string(tabStops) + "\n";
    s += "Keys=" + std::string(String(keys)) + "\n";
    return s;
}

// Starts from the defaults and overrides them line by line. Unknown keys and unusable values are
// passed over, and the last of several valid entries for a key wins.
settings parseSettings(std::string_view data) {
    settings st;
    while (true) {
        auto nl = data.find('\n');
        std::string_view line = fendral::trimSpace(data.substr(0, nl));
        auto eq = line.find('=');
        // Lines without an equals sign, such as the [Bramblet] heading, are skipped; the heading
        // is not required.
        if (eq != std::string_view::npos) {
            auto key = fendral::trimSpace(line.substr(0, eq));
            auto value = fendral::trimSpace(line.substr(eq + 1));
            if (key == "Keys") {
                std::string v(value);
                // Folds A to Z only, so "WordStar" and "wordstar" both select that mode.
                for (char& c : v)
                    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
                if (v == "modern") st.keys = KeyMode::modern;
                if (v == "wordstar") st.keys = KeyMode::wordstar;
            } else if (auto n = fendral::parseInt(value)) {
                // The range is tested before the cast to eight bits, which would turn 300 into 44.
                if (key == "TextColor" && *n >= 0 && *n <= 15)
                    st.text = static_cast<std::uint8_t>(*n);
                if (key == "BackColor" && *n >= 0 && *n <= 15)
                    st.back = static_cast<std::uint8_t>(*n);
                if (key == "ScrollBars") st.scrollBars = *n != 0;
                if (key == "TabStops" && *n >= 1 && *n <= 99) st.tabStops = static_cast<int>(*n);
            }
        }
        // Tested after the line is handled, so a last line without a newline still counts.
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    return st;
}

// Fills only the settings; the palette and the tab stop in use are not touched here. A failed load
// leaves the current values.
void Editor::loadSettings() {
    if (!opts.Config) return;
    auto data = opts.Config->Load();
    if (data) settings = parseSettings(*data);
}

void Editor::saveSettings() {
    if (!opts.Config) return;
    // A failed save is not reported: the settings still hold for this run.
    (void)opts.Config->Save(settings.encode());
}

// Nothing takes effect until OK is chosen with a valid tab stop; after an error or help the same
// dialog returns with its entries.
void Editor::displayDialog() {
    dialog d;
    d.title = "Display";
    d.w = 60;
    d.h = 18;
    d.help = "Display";
    d.add(labelItem(2, 1, "Colors"));
    d.add(labelItem(4, 3, "Normal Text"));
    d.add(labelItem(24, 2, "&Foreground"));
    d.add(colourList(24, "fg", settings.text));
    d.add(labelItem(40, 2, "&Background"));
    d.add(colourList(40, "bg", settings.back));
    d.add(labelItem(2, 10, "Display Options"));
    d.add(checkItem(4, 12, "&Scroll Bars", "scroll", settings.scrollBars));
    d.add(labelItem(28, 12, "&Tab Stops:"));
    d.add(textItem(40, 12, 3, 2, "tabs", std::to_string(settings.tabStops), true));
    d.buttons({"OK", "Cancel", "&Help"});
    for (;;) {
        auto id = runDialog(d).first;
        if (id == "help") {
            helpFor("Display");
            continue;
        }
        if (id != "ok") return;
        auto n = fendral::parseInt(fendral::trimSpace(fendral::encodeUtf8(d.byId("tabs")->text)));
        if (!n || *n < 1 || *n > 99) {
            msgBox("", {"Tab Stops must be a number from 1 to 99"}, {"OK", "&Help"});
            continue;
        }
        // The settings are written first because the palette and the working tab stop below are
        // derived from them.
        settings.text = static_cast<fendral::screen::Color>(d.byId("fg")->pick);
        settings.back = static_cast<fendral::screen::Color>(d.byId("bg")->pick);
        settings.scrollBars = d.byId("scroll")->checked;
        settings.tabStops = static_cast<int>(*n);
        display.theme.pal = editPalette(settings.text, settings.back);
        tabStop = settings.tabStops;
        saveSettings();
        return;
    }
}

void Editor::keysDialog() {
    dialog d;
    d.title = "Keys";
    d.h = 12;
    d.help = "Keys";
    d.add(labelItem(2, 1, "Shortcut keys"));
    item keys = optionsItem(4, 3, "keys",
                            {"&Modern: Ctrl+N, Ctrl+S, Ctrl+Z, Ctrl+X, Ctrl+C, Ctrl+V",
                             "&WordStar: Ctrl+Q,F finds, Ctrl+Y cuts a line"},
                            settings.keys == KeyMode::wordstar ? 1 : 0);
    // Wide enough for "(•) " and the longest option, with a blank before the frame.
    int widest = 0;
    for (auto& o : keys.options) widest = std::max(widest, labelWidth(o));
    // The first option is the longest at 54 cells, so with x at 4 the sum is 4 + 5 + 54 + 2 = 65,
    // more than 62. This must come before keys is moved into the dialog.
    d.w = std::max(62, keys.x + 5 + widest + 2);
    d.add(std::move(keys));
    d.buttons({"OK", "Cancel", "&Help"});
    std::string id;
    while ((id = runDialog(d).first) == "help") helpFor("Keys");
    if (id != "ok") return;
    // The choice is an index into the options above, so their order matters here and in the
    // initial choice.
    settings.keys = d.byId("keys")->choice == 1 ? KeyMode::wordstar : KeyMode::modern;
    prefix = 0;
    saveSettings();
}

} // namespace bramblet
