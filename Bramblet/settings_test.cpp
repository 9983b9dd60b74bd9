/*
 * Runs the display, keys and about dialogs against a fake screen and checks what they leave in the
 * editor's settings and the fake configuration. A test queues its key events first and then calls
 * the dialog, which reads them until one closes it, so the script has to end with such a key. The
 * fixture keeps the text of each flushed screen, so a test can look for a message that was gone
 * again before the dialog returned.
 */
#include <gtest/gtest.h>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

// The editor holds pointers to scr and cfg, so they are declared before it and outlive it. The
// flush hook captures this, so a Dialogs has to stay where it was built.
struct Dialogs {
    FakeScreen scr;
    FakeConfig cfg{std::string()};
    std::unique_ptr<Editor> e;
    std::vector<std::string> screens;
    Dialogs() {
        Options o;
        o.Config = &cfg;
        e = New(&scr, nullptr, o);
        scr.onFlush = [this] {
            std::string all;
            for (int y = 0; y < scr.h; ++y) all += scr.row(y) + "\n";
            screens.push_back(all);
        };
    }
    void keys(std::initializer_list<Event> evs) {
        for (auto& ev : evs) scr.script.push_back(ev);
    }
    // Counts screens, not occurrences: a text that stays up over two flushes counts as 2.
    int shown(std::string_view what) const {
        int n = 0;
        for (auto& s : screens)
            if (s.find(what) != std::string::npos) ++n;
        return n;
    }
};

TEST(SettingsDialogs, DisplayAppliesAndSaves) {
    Dialogs d;
    // fg list: Down to colour 8; Tab to bg: Up to 0; Tab to the check box: blank clears it;
    // Tab to the tab stops: a blank and 7 (the whole text being selected).
    d.keys({key(fs::KeyDown), key(fs::KeyTab), key(fs::KeyUp), key(fs::KeyTab), rune(' '),
            key(fs::KeyTab), rune(' '), rune('7'), key(fs::KeyEnter)});
    d.e->displayDialog();
    // An empty script shows that the dialog read each key and did not close early.
    EXPECT_TRUE(d.scr.script.empty());
    EXPECT_EQ(d.e->settings.text, 8);
    EXPECT_EQ(d.e->settings.back, 0);
    EXPECT_FALSE(d.e->settings.scrollBars);
    EXPECT_EQ(d.e->settings.tabStops, 7);
    EXPECT_EQ(d.e->tabStop, 7);
    EXPECT_EQ(d.e->ui.theme.pal, editPalette(8, 0));
    ASSERT_EQ(d.cfg.saved.size(), 1u);
    EXPECT_EQ(d.cfg.saved[0],
              "[Bramblet]\nTextColor=8\nBackColor=0\nScrollBars=0\nTabStops=7\nKeys=modern\n");
}

TEST(SettingsDialogs, BadTabStopsKeepTheDialogOpen) {
    for (std::string bad : {"0", "x", ""}) {
        Dialogs d;
        // Three Tabs reach the tab stops with their text selected, so one Backspace empties the
        // field before the bad text goes in.
        d.keys({key(fs::KeyTab), key(fs::KeyTab), key(fs::KeyTab), key(fs::KeyBackspace)});
        for (char c : bad) d.scr.script.push_back(rune(c));
        // The message, closed with Enter; then the dialog again, with the field as left.
        d.keys({key(fs::KeyEnter), key(fs::KeyEnter), key(fs::KeyEscape)});
        d.e->displayDialog();
        EXPECT_TRUE(d.scr.script.empty()) << bad;
        EXPECT_EQ(d.shown("Tab Stops must be a number from 1 to 99"), 1) << bad;
        EXPECT_EQ(d.e->settings, settings{}) << bad;
        EXPECT_TRUE(d.cfg.saved.empty()) << bad;
    }
}

TEST(SettingsDialogs, ColourListsOpenWithThePickInView) {
    struct {
        int colour;
        std::string firstShown;
    } cases[] = {{12, "Gray"}, {3, "Black"}, {4, "Black"}, {5, "Blue"}};
    for (auto& c : cases) {
        Dialogs d;
        d.e->settings.text = static_cast<fs::Color>(c.colour);
        std::string row;
        // This takes the place of the fixture's hook, so screens stays empty here. Just the first
        // flush counts, since the test is about where the list stands on opening.
        d.scr.onFlush = [&] {
            // The box is 60 by 18 on 80 by 25: its corner at (10, 3); the list's inside
            // starts at (10 + 24 + 1, 3 + 4 + 1).
            if (row.empty()) row = d.scr.row(8, 35, 10);
        };
        d.keys({key(fs::KeyEscape)});
        d.e->displayDialog();
        EXPECT_EQ(row.substr(0, c.firstShown.size()), c.firstShown) << c.colour;
    }
}

TEST(SettingsDialogs, Keys) {
    Dialogs d;
    // A prefix left from the old scheme would be read under the new one, so accepting a choice has
    // to clear it, while Cancel leaves it.
    d.e->prefix = U'k';
    d.keys({key(fs::KeyDown), key(fs::KeyEnter)});
    d.e->keysDialog();
    EXPECT_EQ(d.e->settings.keys, KeyMode::wordstar);
    EXPECT_EQ(d.e->prefix, 0u);
    ASSERT_EQ(d.cfg.saved.size(), 1u);
    EXPECT_NE(d.cfg.saved[0].find("Keys=wordstar\n"), std::string::npos);

    // Cancel changes nothing; the choice starts at the current scheme.
    d.e->prefix = U'q';
    d.keys({key(fs::KeyDown), key(fs::KeyEscape)});
    d.e->keysDialog();
    EXPECT_EQ(d.e->settings.keys, KeyMode::wordstar);
    EXPECT_EQ(d.e->prefix, U'q');
    d.keys({key(fs::KeyDown), key(fs::KeyEnter)});
    d.e->keysDialog();
    EXPECT_EQ(d.e->settings.keys, KeyMode::modern);
    EXPECT_EQ(d.cfg.saved.size(), 2u);
}

TEST(SettingsDialogs, WithoutAStoreNothingIsSaved) {
    FakeScreen scr;
    auto e = New(&scr, nullptr, {});
    scr.script = {key(fs::KeyDown), key(fs::KeyEnter)};
    e->keysDialog();
    EXPECT_EQ(e->settings.keys, KeyMode::wordstar);
}

TEST(SettingsDialogs, AboutBox) {
    Dialogs d;
    // F1 opens the help over the box, Escape closes the help and Enter closes the box itself.
    d.keys({key(fs::KeyF1), key(fs::KeyEscape), key(fs::KeyEnter)});
    d.e->cmdAbout();
    EXPECT_TRUE(d.scr.script.empty());
    EXPECT_GE(d.shown("Version 0.1.0"), 1);
    EXPECT_GE(d.shown("HELP: About"), 1);
}

} // namespace
} // namespace bramblet
