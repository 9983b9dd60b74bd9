/*
 * Scripts keys, pastes, resizes and failures into a fake screen, lets Editor::Run consume them
 * until the script runs dry, which counts as end of input, then compares text, cursor, messages
 * and call counts. The onFlush hook sees the editor once per picture, before the next poll; onPoll
 * runs when an event is read but not yet handled. Tests that need no loop build the editor without
 * a screen and call handle, saveRecovery, flushClip or pasteText directly. Recovery tests steer
 * two values: undo.state against recovery.state tells whether there is anything new to copy, and
 * recovery.saved whether the time for it has come.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Bramblet/editor.hpp"
#include "Bramblet/fakes_testutil.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {
namespace {

using namespace bramblet::fake;

TEST(Run, EndOfInputEndsTheLoopWithoutError) {
    FakeScreen scr;
    scr.script = {rune('a'), key(fs::KeyDown)};
    auto e = New(&scr, nullptr, {});
    // Run turns an error that is eof into success, so a closed input is a normal way to leave.
    EXPECT_TRUE(e->Run().has_value());
    // One draw and flush before every poll, the last poll being the end of input.
    EXPECT_EQ(scr.polls, 3);
    EXPECT_EQ(scr.flushes, 3);
}

TEST(Run, ScreenFailuresEndTheLoop) {
    Error broken(fendral::Errc::other, "console gone");
    // The outer code is other and eof sits only in the cause, so the end is recognised only
    // because is() looks through to the cause.
    Error wrappedEOF(fendral::Errc::other, "read", fendral::eofError());
    {
        FakeScreen scr;
        scr.script = {rune('a'), fendral::fail(broken), rune('b')};
        auto e = New(&scr, nullptr, {});
        auto st = e->Run();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text(), "console gone");
        // The failure is the second poll; the 'b' scripted behind it is never read.
        EXPECT_EQ(scr.polls, 2);
    }
    {
        FakeScreen scr;
        scr.script = {fendral::fail(wrappedEOF), rune('b')};
        auto e = New(&scr, nullptr, {});
        EXPECT_TRUE(e->Run().has_value());
        EXPECT_EQ(scr.polls, 1);
    }
    {
        FakeScreen scr;
        scr.flushError = broken;
        scr.script = {rune('a')};
        auto e = New(&scr, nullptr, {});
        auto st = e->Run();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text(), "console gone");
        // The flush comes before the poll, so a screen that can't show the first picture ends the
        // loop with the key still unread.
        EXPECT_EQ(scr.polls, 0);
    }
    // With no screen, Run fails before it looks for recovery copies or enters the loop.
    EXPECT_FALSE(New(nullptr, nullptr, {})->Run().has_value());
}

TEST(Run, ResizeKeepsTheMessageOtherEventsClearIt) {
    FakeScreen scr;
    scr.script = {resize(), resize(), rune('x', fs::ModCtrl), resize()};
    auto e = New(&scr, nullptr, {});
    e->display.message = "Saved";
    std::vector<std::string> shown;
    scr.onFlush = [&] { shown.push_back(e->display.message); };
    ASSERT_TRUE(e->Run().has_value());
    // The first picture and the two after the resizes keep "Saved". Ctrl+X clears it before it is
    // handled, and the last resize has nothing left to keep, which makes five pictures for four
    // events.
    EXPECT_EQ(shown, (std::vector<std::string>{"Saved", "Saved", "Saved", "", ""}));
}

TEST(Run, QuitEndsAfterTheCurrentEvent) {
    FakeScreen scr;
    scr.script = {rune('a'), rune('b'), rune('c')};
    auto e = New(&scr, nullptr, {});
    scr.onPoll = [&](const Event& ev) {
        // The flag is set while 'b' is being read, and the loop tests it only at its top: 'b' is
        // still handled, then the loop ends without reading 'c'.
        if (ev.Rune == U'b') e->Quit();
    };
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(scr.polls, 2);
    // The screen is not drawn again after quitting.
    EXPECT_EQ(scr.flushes, 2);
}

TEST(Run, RecoveryCopies) {
    // Quitting removes the copy of the file unless the offer is pending.
    for (bool offered : {false, true}) {
        FakeScreen scr;
        FakeRecoveryFiles files;
        files.copies["/c/notes.txt"] = "old";
        scr.script = {rune('a')};
        auto e = New(&scr, &files, {});
        e->file.name = "/c/notes.txt";
        e->recovery.offered = offered;
        scr.onPoll = [&](const Event&) { e->Quit(); };
        ASSERT_TRUE(e->Run().has_value());
        // Run calls removeRecovery on a normal quit only when recovery.offered is false, so a copy
        // whose offer still stands outlives the session.
        EXPECT_EQ(files.removed.size(), offered ? 0u : 1u);
        EXPECT_EQ(files.copies.count("/c/notes.txt"), offered ? 1u : 0u);
    }
    // End of input forces a copy of unsaved changes, even within a second of the last one.
    {
        FakeScreen scr;
        FakeRecoveryFiles files;
        auto e = New(&scr, &files, {});
        e->SetText("a\nb");
        e->file.name = "/c/notes.txt";
        e->file.fmt.crlf = true;
        e->file.fmt.finalNL = true;
        e->dirty = true;
        // A state that differs from recovery.state marks the text as not yet copied; dirty alone
        // would not be enough.
        e->undo.state = ++e->undo.next;
        // A last copy dated an hour ahead keeps the next one from falling due by time, so a copy
        // found afterwards can only come from the forced save at end of input.
        e->recovery.saved = std::chrono::steady_clock::now() + std::chrono::hours(1);
        ASSERT_TRUE(e->Run().has_value());
        // The copy is written in the file's own format: the lines "a" and "b" get CRLF between
        // them and, because finalNL is set, one more at the end.
        EXPECT_EQ(files.copies["/c/notes.txt"], "a\r\nb\r\n");
        EXPECT_EQ(e->recovery.state, e->undo.state);
    }
}

TEST(Run, TypedKeysEditTheText) {
    FakeScreen scr;
    scr.script = {rune('h'), rune('i'), key(fs::KeyEnter), rune('x'), key(fs::KeyBackspace),
                  rune('y')};
    auto e = New(&scr, nullptr, {});
    ASSERT_TRUE(e->Run().has_value());
    // The 'x' is taken out again by Backspace, so the second line holds only the 'y' typed after
    // it.
    EXPECT_EQ(e->Text(), "hi\ny");
    EXPECT_TRUE(e->dirty);
    EXPECT_EQ(e->display.message, "");
}

// Turns text into the events a user's typing would give, with each newline as the Enter key. The
// elements are Result<Event> so that they fit a screen script, which can hold failures too.
std::vector<Result<Event>> typed(std::u32string_view text) {
    std::vector<Result<Event>> out;
    for (char32_t r : text) out.push_back(r == U'\n' ? key(fs::KeyEnter) : rune(r));
    return out;
}

TEST(Run, TheViewFollowsTheCursorWhateverMovedIt) {
    std::u32string many;
    for (int i = 1; i <= 40; ++i) many += U"L" + fendral::decodeUtf8(std::to_string(i)) + U"\n";
    struct Case {
        std::string label;
        std::vector<Result<Event>> keys;
    };
    // Each case must push the cursor out of the first view: 41 lines are too many for its height,
    // and 90 + 3 = 93 columns too many for its width.
    std::vector<Case> cases{
        {"typing lines", typed(many + U"hello")},
        {"typing past the right edge", typed(std::u32string(90, U'w') + U"END")},
        {"a paste of many lines", {rune('v', fs::ModCtrl)}},
        {"undo after going back up", typed(many)},
    };
    // Ctrl+Home takes the cursor and the view back to the top, so the Undo that follows has to
    // bring the view down again by itself.
    cases[3].keys.push_back(key(fs::KeyHome, fs::ModCtrl));
    cases[3].keys.push_back(rune('z', fs::ModCtrl));
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeScreen scr;
        scr.script.assign(c.keys.begin(), c.keys.end());
        auto e = New(&scr, nullptr, {});
        // Only the Ctrl+V case uses this; with no host clipboard, the paste comes from the
        // editor's own clip.
        e->clip = many;
        // Every picture drawn holds the cursor in the text's view.
        int drawn = 0;
        scr.onFlush = [&] {
            ++drawn;
            EXPECT_GE(e->cursorLine, e->top);
            EXPECT_LT(e->cursorLine, e->top + e->winH);
            EXPECT_GE(e->cursorCol, e->left);
            EXPECT_LT(e->cursorCol, e->left + e->winW);
        };
        ASSERT_TRUE(e->Run().has_value());
        // One picture is drawn before each key and one before the end of input. The single-key
        // paste case thus gives two, and no step can skip the checks in onFlush.
        EXPECT_EQ(drawn, int(c.keys.size()) + 1);
        // Without this, a case whose text fitted the first view would pass the range checks
        // without any scrolling.
        EXPECT_GT(e->top + e->left, 0) << "the view never moved";
    }
}

TEST(Run, TextPastedThroughTheTerminalGoesInAsSent) {
    // Typed, each Enter would copy the indent before it.
    const std::string lines = "  a\n      b\n  c\n      d\n";
    FakeScreen scr;
    // The start key makes pasteFromTerminal poll the screen itself up to the end key and insert
    // everything in one go, so Run sees a single event and the Enter handling of editKey is never
    // reached.
    scr.script.push_back(key(fs::KeyPasteStart));
    for (auto& k : typed(fendral::decodeUtf8(lines))) scr.script.push_back(k);
    scr.script.push_back(key(fs::KeyPasteEnd));
    auto e = New(&scr, nullptr, {});
    e->SetText("x");
    std::vector<std::string> texts;
    scr.onFlush = [&] { texts.push_back(e->Text()); };
    ASSERT_TRUE(e->Run().has_value());
    // SetText leaves the cursor before the "x", so the pasted lines land in front of it.
    EXPECT_EQ(e->Text(), lines + "x");
    EXPECT_EQ(texts.size(), 2u); // the paste is one event
    // One undo step takes it all out.
    scr.script = {rune('z', fs::ModCtrl)};
    // Run can be called again on the same editor: the text and the undo history carry over from
    // the first run.
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(e->Text(), "x");
}

TEST(Run, ReadOnlyRollsEveryChangeBack) {
    FakeScreen scr;
    scr.script = {rune('a'), resize(), key(fs::KeyEnter), key(fs::KeyDown)};
    Options o;
    o.ReadOnly = true;
    auto e = New(&scr, nullptr, o);
    e->SetText("one\ntwo");
    // The cursor and the view start away from their defaults, so a rollback that restored only the
    // text would show up below.
    e->cursorCol = 2, e->cursorLine = 1, e->want = 2;
    e->top = 1;
    std::vector<std::string> shown;
    scr.onFlush = [&] { shown.push_back(e->display.message); };
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_EQ(e->Text(), "one\ntwo");
    EXPECT_EQ(std::tuple(e->cursorCol, e->cursorLine, e->top), std::tuple(2, 1, 1));
    EXPECT_FALSE(e->dirty);
    // The rollback returns before recordUndo, so a refused change leaves no undo step behind.
    EXPECT_EQ(e->undo.state, e->undo.clean);
    // The 'a' is refused, the resize keeps the message, Enter clears it and sets it again, and
    // Down, which changes no text, only clears it.
    EXPECT_EQ(shown, (std::vector<std::string>{"", "File is read-only", "File is read-only",
                                               "File is read-only", ""}));
}

TEST(Dispatch, F1KeepsAPendingPrefix) {
    auto e = New(nullptr, nullptr, {});
    e->prefix = U'q';
    // dispatch skips the menu keys while a prefix is pending but still tests for F1 before
    // editKey, where the second key of a command would be used up. It compares the key alone, so
    // Shift does not matter.
    ASSERT_TRUE(e->handle(key(fs::KeyF1, fs::ModShift)).has_value());
    EXPECT_EQ(e->prefix, U'q');
    EXPECT_EQ(e->Text(), "");
}

TEST(Recovery, CopiesAreMadeWhenDue) {
    FakeRecoveryFiles files;
    auto e = New(nullptr, &files, {});
    e->SetText("x");
    // Imitates an edit as far as saveRecovery can tell: unsaved text and an undo state that no
    // copy has been made for.
    auto change = [&] {
        e->dirty = true;
        e->undo.state = ++e->undo.next;
    };
    // A clean or unnamed text is never copied.
    e->saveRecovery(true);
    change();
    e->saveRecovery(true);
    EXPECT_EQ(files.saves, 0);
    e->file.name = "/n";
    e->saveRecovery(false);
    EXPECT_EQ(files.saves, 1);
    // Within the second: not due unless forced; no copy when the state has not moved.
    change();
    e->recovery.saved = std::chrono::steady_clock::now() + std::chrono::hours(1);
    e->saveRecovery(false);
    EXPECT_EQ(files.saves, 1);
    // Two seconds ago is past the one-second wait, so the same unforced call now makes the copy.
    e->recovery.saved = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    e->saveRecovery(false);
    EXPECT_EQ(files.saves, 2);
    e->recovery.saved = {};
    e->saveRecovery(true);
    EXPECT_EQ(files.saves, 2);
    // A pending offer stops copies.
    change();
    e->recovery.offered = true;
    e->saveRecovery(true);
    EXPECT_EQ(files.saves, 2);
    // A failure is shown and tried again next time.
    e->recovery.offered = false;
    files.saveError = Error(fendral::Errc::permission, "permission denied");
    e->saveRecovery(true);
    EXPECT_EQ(e->display.message, "Can't keep a copy of the changes: permission denied");
    files.saveError.reset();
    e->saveRecovery(false);
    // The fake counts attempts, not successes: two copies made, one failed and one repeated give
    // 4. The repeat works without force because the failure left the state uncopied.
    EXPECT_EQ(files.saves, 4);
    EXPECT_EQ(e->recovery.state, e->undo.state);
    e->removeRecovery("/n");
    // With the state back at zero, the editor no longer believes that a copy of the present text
    // exists.
    EXPECT_EQ(e->recovery.state, 0u);
    EXPECT_EQ(files.removed, std::vector<std::string>{"/n"});
}

TEST(Recovery, LoadReplacesTheTextAndMarksItChanged) {
    FakeRecoveryFiles files;
    auto e = New(nullptr, &files, {});
    auto st = e->loadRecovery();
    ASSERT_FALSE(st.has_value());
    // With no file name there is nothing to look a copy up by, and the error differs from the one
    // for a named file that has no copy.
    EXPECT_EQ(st.error().text(), "This editor keeps no copies of changes that were not saved");
    e->file.name = "/c/a.txt";
    st = e->loadRecovery();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "No changes to recover for /c/a.txt");
    files.copies["/c/a.txt"] = "one\r\ntwo\r\n";
    e->recovery.offered = true;
    ASSERT_TRUE(e->loadRecovery().has_value());
    // CRLF and the final newline are taken out of the lines and remembered in file.fmt, so there
    // is no empty third line.
    EXPECT_EQ(linesOf(*e), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(e->file.fmt.crlf);
    EXPECT_TRUE(e->file.fmt.finalNL);
    EXPECT_EQ(e->file.name, "/c/a.txt");
    // Recovered text is not what the file holds, so it must count as unsaved, both in dirty and in
    // an undo state other than the clean one.
    EXPECT_TRUE(e->dirty);
    EXPECT_NE(e->undo.state, e->undo.clean);
    EXPECT_FALSE(e->recovery.offered);
    // FakeFiles, unlike FakeRecoveryFiles, offers no recovery copies, so loading fails even though
    // the file has a name.
    FakeFiles plain;
    auto p = New(nullptr, &plain, {});
    p->file.name = "/x";
    EXPECT_FALSE(p->loadRecovery().has_value());
}

TEST(MenuKey, Table) {
    struct Case {
        Event ev;
        // The number picks the menu, counted from 0; the flag says whether it drops down at once.
        // dispatch hands both to menuLoop.
        std::optional<menuAction> want;
    };
    auto none = std::optional<menuAction>();
    // Alt with a menu's letter drops that menu, in either case and even with Ctrl held. An Alt
    // tap, Escape or F10 only goes to the first menu, and Escape and F10 do so only without
    // modifiers.
    const Case cases[] = {
        {key(fs::KeyAltTap), menuAction{0, false}},
        {rune('f', fs::ModAlt), menuAction{0, true}},
        {rune('E', fs::ModAlt | fs::ModShift), menuAction{1, true}},
        {rune('s', fs::ModAlt), menuAction{2, true}},
        {rune('o', fs::ModAlt), menuAction{3, true}},
        {rune('h', fs::ModAlt), menuAction{4, true}},
        {rune('f', fs::ModAlt | fs::ModCtrl), menuAction{0, true}},
        {rune('x', fs::ModAlt), none},
        {rune('0', fs::ModAlt), none},
        {rune(U'\u00e9', fs::ModAlt), none},
        {rune('f'), none},
        {rune('f', fs::ModCtrl), none},
        {key(fs::KeyEscape), menuAction{0, false}},
        {key(fs::KeyF10), menuAction{0, false}},
        {key(fs::KeyEscape, fs::ModShift), none},
        {key(fs::KeyF10, fs::ModCtrl), none},
        {key(fs::KeyF1), none},
    };
    auto e = New(nullptr, nullptr, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ev.key) + " " + std::to_string(c.ev.Rune));
        EXPECT_EQ(menuKey(c.ev), c.want);
    }
}

TEST(Dispatch, MouseDropsAPendingPrefixOnPressAndWheel) {
    auto e = New(nullptr, nullptr, {});
    // dispatch gives mouse events to mouse() before it looks at the prefix, so dropping it is left
    // to the mouse code. Drags and releases leave a half-typed command pending.
    for (auto [kind, drops] : {std::pair{fs::MousePress, true},
                               {fs::MouseDrag, false},
                               {fs::MouseRelease, false},
                               {fs::MouseWheelUp, true},
                               {fs::MouseWheelDown, true}}) {
        // Set anew for each kind, since the one before may have cleared it.
        e->prefix = U'k';
        Event ev = key(fs::KeyMouse);
        ev.Mouse = kind;
        ASSERT_TRUE(e->handle(ev).has_value());
        EXPECT_EQ(e->prefix, drops ? 0u : U'k');
    }
}

TEST(Clipboard, HandsANewClipOverOnce) {
    FakeClipboard cb;
    Options o;
    o.Clipboard = &cb;
    auto e = New(nullptr, nullptr, o);
    e->clip = U"line\n";
    e->clipLine = true;
    e->flushClip();
    // A filled clip alone is not sent; clipOut marks it as new, and flushClip resets that mark so
    // that the next event does not send it again.
    EXPECT_TRUE(cb.sets.empty());
    e->clipOut = true;
    e->flushClip();
    EXPECT_EQ(cb.sets, std::vector<std::string>{"line\n"});
    EXPECT_FALSE(e->clipOut);
    cb.setError = Error(fendral::Errc::other, "busy");
    e->clipOut = true;
    e->flushClip();
    EXPECT_EQ(e->display.message, "The computer's clipboard can't be used: busy");
    e->display.message.clear();
    e->clipOut = true;
    e->flushClip();
    // The same failure is told once; a second message after each copy would only hide others.
    EXPECT_EQ(e->display.message, "");
}

TEST(Clipboard, PasteTextPrefersNewHostText) {
    FakeClipboard cb;
    Options o;
    o.Clipboard = &cb;
    auto e = New(nullptr, nullptr, o);
    e->clip = U"a\n";
    e->clipLine = true;
    cb.text = std::string("x\r\ny");
    // Host text that differs from the editor's clip wins. Its CRLF becomes a newline, and it does
    // not count as a whole line.
    EXPECT_EQ(e->pasteText(), (std::pair<std::u32string, bool>{U"x\ny", false}));
    cb.text = std::string("a\r\n");
    // Cleaned, "a\r\n" equals the clip "a\n", so it is taken for the editor's own copy and keeps
    // its whole-line flag.
    EXPECT_EQ(e->pasteText(), (std::pair<std::u32string, bool>{U"a\n", true}));
    cb.text = std::string("\x01");
    // A lone control character cleans to nothing, which counts as no host text, so the editor's
    // clip is used.
    EXPECT_EQ(e->pasteText(), (std::pair<std::u32string, bool>{U"a\n", true}));
    cb.text = fendral::fail(fendral::Errc::other, "locked");
    EXPECT_EQ(e->pasteText(), (std::pair<std::u32string, bool>{U"a\n", true}));
    EXPECT_EQ(e->display.message, "The computer's clipboard can't be used: locked");
    auto plain = New(nullptr, nullptr, {});
    plain->clip = U"q";
    EXPECT_EQ(plain->pasteText(), (std::pair<std::u32string, bool>{U"q", false}));
}

TEST(Clipboard, Clean) {
    struct Case {
        std::string in, want;
    };
    // CRLF and a lone CR each become one newline, so "\r\r\n" gives two. Tabs stay while other
    // control characters go, DEL and U+0085 included; a no-break space is kept. Bytes that are not
    // UTF-8 and the replacement character U+FFFD are dropped.
    const Case cases[] = {
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"\r\r\n", "\n\n"},
        {"t\tx\f\x01y", "t\txy"},
        {std::string("n\0m", 3), "nm"},
        {"a\xC2\x85"
         "b\x7F"
         "c\xC2\xA0",
         "abc\xC2\xA0"},
        {"bad\xFF\xEF\xBF\xBD!", "bad!"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanClipboard(c.in), c.want);
    // The 1 MiB cut never splits a character.
    std::string big(1 << 20, 'a');
    // The first byte of a three-byte character takes the last place before the limit. Cutting
    // there would leave a third of it, so all of it goes and 1048575 bytes remain.
    big[(1 << 20) - 1] = '\xE2';
    big += "\x82\xAC tail";
    auto out = cleanClipboard(big);
    EXPECT_EQ(out.size(), (1u << 20) - 1);
    EXPECT_EQ(out.back(), 'a');
    std::string whole(1 << 20, 'a');
    // Here the character ends exactly at the limit, so it is kept and only "more" is cut off.
    whole.replace((1 << 20) - 3, 3, "\xE2\x82\xAC");
    EXPECT_EQ(cleanClipboard(whole + "more").size(), 1u << 20);
}

// A store that writes copies from the editor's thread of its own; a whole copy waits until
// the test lets it go (or 10 s have passed, which fails the test rather than hanging it).
class ThreadedStore : public FakeRecoveryFiles {
  public:
    // Guards open, started and waitedOut, which the test and the writing thread share.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, waitedOut = false;
    int started = 0;
    // Filled outside the lock, so read it only after a forced saveRecovery has returned and the
    // thread is done with its copies.
    std::vector<std::string> written;
    bool WritesInBackground() const override { return true; }
    Status SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                const fendral::TextPieces& text) override {
        {
            std::unique_lock lock(mu);
            // Counted before the wait, so that waitStarted can return while the copy is still held
            // back. The wait gives up the mutex, which lets letGo take it.
            ++started;
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; }))
                waitedOut = true;
        }
        // The pieces are read only after the gate opens, when the test has already changed the
        // line. They must therefore come from the text as it was when the copy was asked for.
        auto all = fendral::JoinPieces(text, size);
        if (!all) return fendral::fail(all.error());
        EXPECT_EQ(all->size(), size);
        written.push_back(*all);
        return SaveRecovery(name, *all);
    }
    bool waitStarted(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; });
    }
    void letGo() {
        std::lock_guard lock(mu);
        // Stays true, so later copies pass without waiting.
        open = true;
        cv.notify_all();
    }
};

TEST(Recovery, AThreadWritesTheCopiesOffTheKeyPath) {
    ThreadedStore files;
    auto e = New(nullptr, &files, {});
    e->SetText("a\nb");
    e->file.name = "/n";
    e->file.fmt.crlf = true;
    auto change = [&](std::u32string line) {
        e->setLine(0, std::move(line));
        e->dirty = true;
        e->undo.state = ++e->undo.next;
    };
    change(U"one");
    // Returns while the copy still waits to be written: no key waits on it.
    e->saveRecovery(false);
    // Makes sure the first copy is under way before the text changes; otherwise "two" might be set
    // before the thread had begun.
    ASSERT_TRUE(files.waitStarted(1));
    change(U"two");
    files.letGo();
    // Forced, as before the editor loses its keys: both copies are on disk when it returns,
    // each with the text it was given, whatever changed since.
    e->saveRecovery(true);
    EXPECT_FALSE(files.waitedOut) << "the first copy was written on the key path";
    EXPECT_EQ(files.written, (std::vector<std::string>{"one\r\nb", "two\r\nb"}));
    EXPECT_EQ(files.copies["/n"], "two\r\nb");
    EXPECT_EQ(e->recovery.state, e->undo.state);
    // A copy the thread failed to write is said, and the next one is due at once.
    files.saveError = Error(fendral::Errc::permission, "permission denied");
    change(U"three");
    e->saveRecovery(true);
    EXPECT_EQ(e->display.message, "Can't keep a copy of the changes: permission denied");
    EXPECT_EQ(e->recovery.state, 0u);
    files.saveError.reset();
    e->saveRecovery(false);
    // Waits for the thread, since an unforced save returns before its copy is written.
    e->recoveryIdle();
    EXPECT_EQ(files.copies["/n"], "three\r\nb");
    // Removing the copy drops what still waits, so nothing brings it back.
    change(U"four");
    // Makes the copy of "four" due despite the recent one, so that there is something for
    // removeRecovery to drop.
    e->recovery.saved = {};
    e->saveRecovery(false);
    e->removeRecovery("/n");
    // Gives a write that wrongly survived the removal time to finish, so that the count below
    // would show it.
    e->recoveryIdle();
    EXPECT_EQ(files.copies.count("/n"), 0u);
}

TEST(Run, ASaveIsWrittenInPiecesNeverWhole) {
    class PieceFiles : public FakeFiles {
      public:
        std::vector<size_t> pieces;
        Result<std::string> WriteFileInPieces(std::string_view name,
                                              const fendral::TextPieces& text, bool) override {
            std::string all;
            pieces.clear();
            // The editor's side calls this once for each piece, in order; the sizes are noted and
            // the pieces joined for the comparison.
            auto st = text([&](std::string_view piece) {
                pieces.push_back(piece.size());
                all += piece;
                return Status{};
            });
            if (!st) return fendral::fail(st.error());
            return WriteFile(name, all);
        }
    };
    PieceFiles files;
    auto e = New(nullptr, &files, {});
    std::string text;
    // About 209 kB before the CRs are added, enough to need more than two pieces.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    e->SetText(text + "last");
    e->file.fmt.crlf = e->file.fmt.finalNL = true;
    ASSERT_TRUE(e->saveTo("/f"));
    EXPECT_EQ(files.files["/f"], encodeFile(text + "last", e->file.fmt));
    ASSERT_GT(files.pieces.size(), 2u);
    // A piece may run over the block by two bytes, the length of one CRLF.
    for (size_t n : files.pieces) EXPECT_LE(n, encoder::block + 2);
    // Saved under the name it has (the name handed over is the editor's own).
    ASSERT_TRUE(e->saveTo(e->file.name));
    EXPECT_EQ(e->file.name, "/f");
}

TEST(Run, APasteInTheMenusIsNoKeys) {
    // Typed, F then X would choose File, Exit.
    FakeScreen scr;
    // The first paste arrives while the menu bar has the keys and must be swallowed whole. Escape
    // leaves the menus, and the second paste goes into the text.
    scr.script = {key(fs::KeyF10),
                  key(fs::KeyPasteStart),
                  rune('f'),
                  rune('x'),
                  key(fs::KeyPasteEnd),
                  key(fs::KeyEscape),
                  key(fs::KeyPasteStart),
                  rune('y'),
                  key(fs::KeyPasteEnd)};
    auto e = New(&scr, nullptr, {});
    e->SetText("a");
    ASSERT_TRUE(e->Run().has_value());
    EXPECT_FALSE(e->quit);
    EXPECT_EQ(e->Text(), "ya");
}

// A copy that fails for one cause again and again says so after the first key only; another
// cause is told again. The status line shows the whole message, shortened in its middle, so
// that the reason at its end stays in view.
TEST(Recovery, AFailedCopyIsToldOncePerCauseAndWhole) {
    FakeScreen scr;
    FakeRecoveryFiles files;
    // Long enough that the whole message does not fit on the status line and has to be shortened.
    std::string reason = "recovery folder /var/tmp/.ombrel_recovery-1000: it belongs to another "
                         "user";
    files.saveError = Error(fendral::Errc::permission, reason);
    std::vector<std::string> status;
    scr.onFlush = [&] { status.push_back(scr.row(24)); };
    for (int i = 0; i < 4; ++i) scr.script.push_back(rune(U'a' + char32_t(i)));
    auto e = New(&scr, &files, {});
    e->file.name = "/n";
    // A copy is tried after each key; the last key meets a new cause.
    scr.onPoll = [&](const Event& ev) {
        // Runs before the key is handled, so the copy tried after 'd' already meets the new cause.
        if (ev.Rune == U'd') files.saveError = Error(fendral::Errc::other, "disk full");
    };
    ASSERT_TRUE(e->Run());
    // status[i] is the line as drawn after i keys: one picture before the first key and one after
    // each of the four.
    ASSERT_EQ(status.size(), 5u);
    auto has = [&](size_t i, const std::string& text) {
        return status[i].find(text) != std::string::npos;
    };
    EXPECT_FALSE(has(0, "Can't keep")) << status[0];
    EXPECT_TRUE(has(1, " Can't keep a copy of the ch")) << status[1];
    EXPECT_TRUE(has(1, "…")) << status[1];
    EXPECT_TRUE(has(1, "it belongs to another user │ 00001:002")) << status[1];
    EXPECT_FALSE(has(2, "Can't keep")) << status[2];
    EXPECT_FALSE(has(3, "Can't keep")) << status[3];
    EXPECT_TRUE(has(4, "Can't keep a copy of the changes: disk full ")) << status[4];
    // Keys that show no message still try a copy; only the telling is held back.
    EXPECT_GE(files.saves, 4);
}

// Text deleted from a line scrolled right, a selection replaced by what is typed: the view
// follows at once, so the typed character is seen.
TEST(Run, TypingOverASelectionKeepsTheTypedTextInView) {
    FakeScreen scr;
    // End scrolls the view right along the 200 characters, then Ctrl+A and 'M' replace them all
    // with one, leaving the cursor far to the left of that view.
    scr.script = {key(fs::KeyEnd), rune('a', fs::ModCtrl), rune('M')};
    auto e = New(&scr, nullptr, {});
    e->SetText(std::string(200, 'x'));
    ASSERT_TRUE(e->Run());
    EXPECT_EQ(e->cursorCol, 1);
    EXPECT_EQ(e->left, 0);
    e->draw();
    // The first two cells of the text show the typed character and a blank, so nothing of the old
    // line is left beside it.
    EXPECT_EQ(scr.row(2, 1, 2), "M ");
}

} // namespace
} // namespace bramblet
