#include "Bramblet/file.hpp"

#include <gtest/gtest.h>

#include <new>
#include <set>

#include "Bramblet/dialog.hpp"
#include "Bramblet/fakes_testutil.hpp"
#include "libfendral/host.hpp"

// Options are written with designated initializers that name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace bramblet {
namespace {

namespace fs = fendral::screen;
using fake::key;
using fake::rune;

// Files and folders under slash paths; relative names are taken from /w.
class TreeFiles : public Files, public RecoveryStore {
  public:
    // One object plays both roles, so the editor's saves and its handling of recovery copies end
    // up in maps that a case can inspect together.
    RecoveryStore* Recovery() override { return this; }
    std::map<std::string, std::string> files;
    std::set<std::string> dirs{"/", "/w"};
    // Both are keyed by the absolute name and looked up before anything else, so an error set here
    // wins even when the file exists.
    std::map<std::string, Error> readErrors, writeErrors;
    std::set<std::string> readOnly; // refused unless forced
    std::set<std::string> hungry;   // reading these runs out of memory
    std::vector<std::string> drives;
    // Off, Stat answers "unsupported" even for a name listed in stats; on, a name missing there is
    // "not there". The editor has to cope with both answers.
    bool stater = false; // Stat answers only when set
    // Failed reads count too, so zero proves that no read was even tried.
    int reads = 0;
    std::map<std::string, FileInfo> stats;
    // Recovery copies, keyed by the name of the file they belong to.
    std::map<std::string, std::string> copies;
    // Names in the order their copies were removed, including names that had no copy.
    std::vector<std::string> removed;

    // "a.txt" becomes "/w/a.txt" and "/w/a.txt" stays as it is. The name "bad" is the one that
    // fails, for cases that need a name which cannot be resolved.
    Result<std::string> Abs(std::string_view name) override {
        if (name == "bad") return fendral::fail(fendral::Errc::invalid, "bad name");
        std::string n(name);
        return fendral::CleanPath(n.starts_with("/") ? n : "/w/" + n);
    }
    std::vector<std::string> Drives() override { return drives; }
    std::pair<std::vector<FileEntry>, std::optional<Error>>
    ReadDir(std::string_view name) override {
        std::string d = fendral::CleanPath(name);
        if (!dirs.contains(d)) return {{}, Error(fendral::Errc::notExist, "no such folder")};
        std::vector<FileEntry> out;
        // The root already ends in a slash; adding another would give "//", which no stored path
        // starts with.
        std::string prefix = d == "/" ? "/" : d + "/";
        // Gives the last part of a path lying directly in the folder, or nothing. For /w,
        // "/w/a.txt" gives "a.txt", while "/w/sub/s.txt" is too deep and "/w" itself does not
        // match. The size check keeps the root from listing itself.
        auto child = [&](const std::string& p) -> std::optional<std::string> {
            if (!p.starts_with(prefix) || p.size() == prefix.size()) return std::nullopt;
            auto rest = p.substr(prefix.size());
            if (rest.find('/') != std::string::npos) return std::nullopt;
            return rest;
        };
        // Folders come first, then files, each group in byte order with capitals before small
        // letters. The order without regard to case that the dialog shows therefore has to come
        // from the editor.
        for (auto& dir : dirs)
            if (auto c = child(dir)) out.push_back({*c, true});
        for (auto& [f, _] : files)
            if (auto c = child(f)) out.push_back({*c, false});
        return {out, std::nullopt};
    }
    Result<std::string> ReadFile(std::string_view name) override {
        // Counted before any of the failures below.
        ++reads;
        std::string n(name);
        if (auto it = readErrors.find(n); it != readErrors.end()) return fendral::fail(it->second);
        // Thrown rather than returned, to reach the path where the editor has to catch an
        // exception instead of checking a result.
        if (hungry.contains(n)) throw std::bad_alloc();
        auto it = files.find(n);
        if (it == files.end()) return fendral::fail(fendral::Errc::notExist, "no such file");
        return it->second;
    }
    // A configured error comes first, then the read-only refusal; in both cases the old content
    // stays. stats is not touched, so a case decides itself what Stat reports after a save.
    Result<std::string> WriteFile(std::string_view name, std::string_view data) override {
        std::string n(name);
        if (auto it = writeErrors.find(n); it != writeErrors.end())
            return fendral::fail(it->second);
        if (readOnly.contains(n))
            return fendral::fail(fendral::Errc::readOnly, "the file is read-only");
        files[n] = data;
        return n;
    }
    // Consults neither writeErrors nor readOnly, so a read-only file that changed was written
    // through this call.
    Result<std::string> WriteFileForced(std::string_view name, std::string_view data) override {
        files[std::string(name)] = data;
        return std::string(name);
    }
    bool SlashNames() override { return true; }
    Result<FileInfo> Stat(std::string_view name) override {
        auto it = stats.find(std::string(name));
        if (!stater) return fendral::fail(fendral::Errc::unsupported, "no stat");
        if (it == stats.end()) return fendral::fail(fendral::Errc::notExist, "no such file");
        return it->second;
    }
    std::map<std::string, std::uint64_t> running; // copies of sessions that still run
    Result<std::string> LoadRecovery(std::string_view name) override {
        auto it = copies.find(std::string(name));
        if (it == copies.end()) return fendral::fail(fendral::Errc::notExist, "no copy");
        return it->second;
    }
    // Facts are cleared first, so a process number from an earlier call cannot leak into this one.
    // The number is filled in even if the copy turns out to be missing.
    Result<std::string> LoadRecoveryFacts(std::string_view name,
                                          fendral::RecoveryFacts& facts) override {
        facts = {};
        if (auto it = running.find(std::string(name)); it != running.end())
            facts.runningPid = it->second;
        return LoadRecovery(name);
    }
    Result<std::vector<std::string>> RecoveryFiles() override { return std::vector<std::string>{}; }
    Status RemoveRecovery(std::string_view name) override {
        // Noted before the erase, so a removal shows up even when there was nothing to erase. A
        // missing copy is not an error.
        removed.emplace_back(name);
        copies.erase(std::string(name));
        return {};
    }
    Status SaveRecovery(std::string_view name, std::string_view data) override {
        copies[std::string(name)] = data;
        return {};
    }
};

class FakePrinter : public Printer {
  public:
    std::vector<std::string> printed;
    std::optional<Error> err;
    // The text is recorded before the error is returned, so a failed print still adds an entry to
    // printed.
    Status Print(std::string_view text) override {
        printed.emplace_back(text);
        if (err) return fendral::fail(*err);
        return {};
    }
};

struct FileTest : ::testing::Test {
    fake::FakeScreen scr;
    TreeFiles files;
    // Declared after the screen and the files, so it is destroyed before the objects whose
    // addresses it was given.
    std::unique_ptr<Editor> ed;
    std::vector<std::string> screens; // the whole screen's text at every flush

    void SetUp() override {
        make({});
        // The hook is set once and stays through later calls of make, so screens collects output
        // from each editor a case creates.
        scr.onFlush = [this] {
            std::string all;
            for (int y = 0; y < scr.h; ++y) all += scr.row(y) + "\n";
            screens.push_back(all);
        };
    }
    // Replaces the editor but keeps the files, the screen and the recorded screens. A case that
    // needs other options calls it again.
    void make(Options o) { ed = New(&scr, &files, o); }
    void play(std::vector<Event> evs) {
        // Keys left over from an earlier call are dropped, so they cannot answer a later question.
        scr.script.clear();
        for (auto& e : evs) scr.script.push_back(e);
    }
    static std::vector<Event> typed(std::string_view s) {
        std::vector<Event> out;
        // One event per byte, so it suits ASCII text. The cast keeps a byte from 0x80 up from
        // turning into a negative character.
        for (char c : s) out.push_back(rune(static_cast<unsigned char>(c)));
        return out;
    }
    // Joins key lists in order, so typed text and single keys can form one script.
    static std::vector<Event> cat(std::vector<std::vector<Event>> parts) {
        std::vector<Event> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Looks at the screens recorded since the last clear, not just at the present one. Rows are
    // joined by line breaks, so the text must fit on one row. To check that something is absent,
    // clear screens first if it may have been shown earlier.
    bool saw(std::string_view text) const {
        for (auto& s : screens)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    // The rows of a list box of the 64-column file dialog, as last shown: its inside starts at
    // dialog column x+1, row y+1; the dialog's corner is (8, 3) on 80 x 25 (Open) or (8, 4).
    std::vector<std::string> shownList(int x, int y, int w, int h, int y0 = 3) {
        std::vector<std::string> out;
        for (int j = 0; j < h; ++j) {
            // With x = 2, y = 6 and y0 = 3 the first entry is read from row 10, column 11.
            auto r = scr.row(y0 + y + 1 + j, 8 + x + 1, w);
            while (!r.empty() && r.back() == ' ') r.pop_back();
            // Blank rows are skipped, so a list shorter than its box gives just its entries.
            if (!r.empty()) out.push_back(r);
        }
        return out;
    }
    Event enter = key(fs::KeyEnter), esc = key(fs::KeyEscape), tab = key(fs::KeyTab);
};

// Case is ignored, in bracket ranges as well: "[a-c]*" takes "Banana". "*.*" also takes a name
// with no dot, and a bracket that is not closed matches nothing.
TEST(FileNames, WildMatch) {
    struct Case {
        std::string pattern, name;
        bool want;
    };
    for (auto& c : std::vector<Case>{{"*.*", "README", true},
                                     {"*", "", true},
                                     {"*.txt", "A.TXT", true},
                                     {"*.TXT", "b.Txt", true},
                                     {"*.md", "x.txt", false},
                                     {"?.c", "a.c", true},
                                     {"?.c", "ab.c", false},
                                     {"[a-c]*", "Banana", true},
                                     {"[^a-c]*", "banana", false},
                                     {"[^a-c]*", "delta", true},
                                     {"[abc", "a", false},
                                     {"a*b*c", "axxbyyc", true},
                                     {"a*b*c", "axxbyy", false},
                                     {"*.*x", "a.bx", true}}) {
        EXPECT_EQ(wildMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
    }
}

TEST(FileNames, Describe) {
    using fendral::Errc;
    // The path wrapper must not hide the code inside it: the fixed wording for a missing path
    // replaces "gone". Codes without a wording of their own, such as the disk-full one below, show
    // the error's own text.
    auto wrapped = fendral::PathError("open", "/x", fendral::Error(Errc::notExist, "gone"));
    EXPECT_EQ(describe(wrapped), "Path not found");
    EXPECT_EQ(describe(fendral::Error(Errc::permission, "permission denied")), "Permission denied");
    EXPECT_EQ(describe(fendral::Error(Errc::other, "disk full")), "disk full");
}

TEST(FileNames, PathRules) {
    // The same functions serve both styles, and the flag picks the separator rules, so the Windows
    // cases run on any platform.
    paths::rules slash{true}, win{false};
    struct Case {
        std::string p;
        std::string dir, base, clean;
        bool abs;
    };
    // An empty path counts as ".", ".." above the root is dropped, and a leading ".." of a
    // relative path is kept. A trailing slash matters to dir but not to base: "a/b/" has folder
    // "a/b" and base "b".
    std::vector<Case> slashCases = {
        {"/a/b/c.txt", "/a/b", "c.txt", "/a/b/c.txt", true},
        {"/", "/", "/", "/", true},
        {"", ".", ".", ".", false},
        {"a", ".", "a", "a", false},
        {"a/b/", "a/b", "b", "a/b", false},
        {"/a//./b/../c/", "/a/c", "c", "/a/c", true},
        {"/../x", "/", "x", "/x", true},
        {"//", "/", "/", "/", true},
        {"../a", "..", "a", "../a", false},
    };
    for (auto& c : slashCases) {
        EXPECT_EQ(paths::dir(c.p, slash), c.dir) << c.p;
        EXPECT_EQ(paths::base(c.p, slash), c.base) << c.p;
        EXPECT_EQ(paths::clean(c.p, slash), c.clean) << c.p;
        EXPECT_EQ(paths::isAbs(c.p, slash), c.abs) << c.p;
    }
    // A drive or a \\host\share pair is a prefix that ".." cannot remove. Absolute needs both a
    // prefix and a root: "C:rel" lacks the root and "\top" lacks the drive, so neither counts.
    // Forward slashes are accepted and come out as backslashes.
    std::vector<Case> winCases = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt", "C:\\a\\b.txt", true},
        {"C:\\", "C:\\", "\\", "C:\\", true},
        {"C:/x/../y/", "C:\\y", "y", "C:\\y", true},
        {"C:rel", "C:.", "rel", "C:rel", true},
        {"\\\\host\\share\\d\\f", "\\\\host\\share\\d", "f", "\\\\host\\share\\d\\f", true},
        {"\\\\host\\share", "\\\\host\\share\\", "\\", "\\\\host\\share\\", true},
        {"a\\b", "a", "b", "a\\b", false},
        {"\\top", "\\", "top", "\\top", false},
    };
    for (auto& c : winCases) {
        EXPECT_EQ(paths::dir(c.p, win), c.dir) << c.p;
        EXPECT_EQ(paths::base(c.p, win), c.base) << c.p;
        EXPECT_EQ(paths::clean(c.p, win), c.clean) << c.p;
        EXPECT_EQ(paths::isAbs(c.p, win), c.abs) << c.p;
    }
    // Joining skips empty parts and cleans the result, so "..\b" after "C:\a" steps up to "C:\b".
    EXPECT_EQ(paths::join({"/a", "b"}, slash), "/a/b");
    EXPECT_EQ(paths::join({"/a", ""}, slash), "/a");
    EXPECT_EQ(paths::join({"C:\\a", "..\\b"}, win), "C:\\b");
}

TEST_F(FileTest, OpenReadsOrStartsANewFile) {
    // Both lines end in CR LF, so the format is CRLF and no CR remains in the text. The last line
    // end adds no empty third line.
    files.files["/w/a.txt"] = "one\r\ntwo\r\n";
    ASSERT_TRUE(ed->Open("a.txt"));
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(
        std::tuple(ed->file.name, ed->file.dir, ed->file.fmt.crlf, ed->file.fmt.fresh, ed->dirty),
        std::tuple("/w/a.txt", "/w", true, false, false));

    // A missing file is not an error here: the editor starts one empty line under that name,
    // marked fresh, with line ends from the options. Its folder is missing from the tree too, and
    // Open still succeeds.
    make({.CRLF = true});
    ASSERT_TRUE(ed->Open("/w/sub/new.txt"));
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{""}));
    EXPECT_EQ(ed->file.fmt, (format{encoding::utf8, false, true, true, true}));
    EXPECT_EQ(ed->file.name, "/w/sub/new.txt");

    // Just a missing file starts a new text. Other failures are returned, and the new editor stays
    // without a name, so a later save cannot hit the unreadable file.
    files.readErrors["/w/locked.txt"] = Error(fendral::Errc::permission, "permission denied");
    make({});
    auto st = ed->Open("locked.txt");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(fendral::Errc::permission));
    EXPECT_EQ(ed->file.name, "");
    EXPECT_EQ(ed->Open("bad").error().text(), "bad name");
}

TEST_F(FileTest, SavingAnUntitledText) {
    // Nothing typed: an empty file; one letter: that letter and a newline.
    struct Case {
        std::string typedText, want;
    };
    for (auto& c : std::vector<Case>{{"", ""}, {"a", "a\n"}}) {
        make({});
        for (char ch : c.typedText) ed->typeRune(static_cast<unsigned char>(ch));
        // With no name yet, Save asks for one through the Save As dialog, so the script has to
        // type it.
        play(cat({typed("new.txt"), {enter}}));
        ed->cmdSave();
        ASSERT_TRUE(files.files.contains("/w/new.txt")) << c.typedText;
        EXPECT_EQ(files.files["/w/new.txt"], c.want);
        EXPECT_EQ(ed->file.name, "/w/new.txt");
        // The mark outlives the save: as long as it is set, an empty text is written as an empty
        // file instead of a lone newline.
        EXPECT_TRUE(ed->file.fmt.fresh);
        EXPECT_FALSE(ed->dirty);
        // Otherwise the next case would meet an existing file and be asked about overwriting it.
        files.files.erase("/w/new.txt");
    }
}

TEST_F(FileTest, SaveOfAMissingFileNeedsNoName) {
    ASSERT_TRUE(ed->Open("n.txt"));
    ed->typeRune('x');
    // Set explicitly, so the false checked below must come from the save.
    ed->dirty = true;
    play({});
    ed->cmdSave();
    EXPECT_EQ(files.files["/w/n.txt"], "x\n");
    EXPECT_FALSE(ed->dirty);
    // A save makes the present undo state the clean one; undo later compares with it to decide
    // whether the text is dirty.
    EXPECT_EQ(ed->undo.clean, ed->undo.state);
    // No key was asked for, so no dialog came up.
    EXPECT_EQ(scr.polls, 0);
}

TEST_F(FileTest, SaveAsAsksBeforeOverwritingAnotherFile) {
    files.files["/w/a.txt"] = "a\n";
    files.files["/w/b.txt"] = "b\n";
    ASSERT_TRUE(ed->Open("a.txt"));
    ed->typeRune('z');
    // The field holds a.txt, all selected: Enter keeps the name; no question for the own file.
    play({enter});
    EXPECT_TRUE(ed->saveAs());
    EXPECT_EQ(files.files["/w/a.txt"], "za\n");
    EXPECT_FALSE(saw("Overwrite?"));

    // The cursor still stands after the z, so the text is now "zya".
    ed->typeRune('y');
    // Typing replaces the selected name in the field, Enter accepts it, and the single letter
    // answers the question. A refusal must leave the other file, and also the editor's own name,
    // as they were.
    play(cat({typed("b.txt"), {enter, rune('n')}}));
    EXPECT_FALSE(ed->saveAs());
    EXPECT_TRUE(saw("File already exists. Overwrite?"));
    EXPECT_EQ(files.files["/w/b.txt"], "b\n");
    EXPECT_EQ(ed->file.name, "/w/a.txt");

    // After a yes the editor moves to the new name, and later saves go there.
    play(cat({typed("b.txt"), {enter, rune('y')}}));
    EXPECT_TRUE(ed->saveAs());
    EXPECT_EQ(files.files["/w/b.txt"], "zya\n");
    EXPECT_EQ(ed->file.name, "/w/b.txt");
}

TEST_F(FileTest, SaveAsTellsAnExistingFileByItsStat) {
    files.stater = true;
    files.files["/w/big.txt"] = "old\n";
    // Four bytes, the size of "old\n".
    files.stats["/w/big.txt"] = {4, {}};
    // A read of it fails: the question can come from its stat alone.
    files.readErrors["/w/big.txt"] = Error(fendral::Errc::other, "not to be read");
    ed->typeRune('x');
    play(cat({typed("big.txt"), {enter, rune('n')}}));
    ed->cmdSave();
    EXPECT_TRUE(saw("File already exists. Overwrite?"));
    EXPECT_EQ(files.files["/w/big.txt"], "old\n");
    EXPECT_EQ(ed->file.name, "");

    // The read error is still set. It does not affect writing, so the save goes through once
    // confirmed.
    play(cat({typed("big.txt"), {enter, rune('y')}}));
    ed->cmdSave();
    EXPECT_EQ(files.files["/w/big.txt"], "x\n");
    EXPECT_EQ(ed->file.name, "/w/big.txt");

    // A name with no stat is a new file: saved without the question.
    screens.clear();
    play(cat({typed("fresh.txt"), {enter}}));
    EXPECT_TRUE(ed->saveAs());
    EXPECT_FALSE(saw("Overwrite?"));
    EXPECT_EQ(files.files["/w/fresh.txt"], "x\n");
    // Holds for the whole case: neither the existing nor the new name was read to find out whether
    // it exists.
    EXPECT_EQ(files.reads, 0);
}

TEST_F(FileTest, SaveFailures) {
    files.files["/w/a.txt"] = "a\n";
    ASSERT_TRUE(ed->Open("a.txt"));
    ed->typeRune('q');
    ed->dirty = true;
    auto state = ed->undo.clean;
    // Wrapped in a path error, as a file service may return it; the message must still come from
    // the code inside.
    files.writeErrors["/w/a.txt"] =
        fendral::PathError("open", "/w/a.txt", Error(fendral::Errc::permission, "denied"));
    // Closes the message box.
    play({enter});
    EXPECT_FALSE(ed->saveTo("/w/a.txt"));
    EXPECT_TRUE(saw("Permission denied"));
    EXPECT_TRUE(ed->dirty);
    // Had the mark moved, undo could later report text as saved that never reached the disk.
    EXPECT_EQ(ed->undo.clean, state);
    EXPECT_EQ(files.files["/w/a.txt"], "a\n");

    // Read-only: nothing written.
    files.writeErrors.clear();
    // A new editor reads the old content again, because the failed save left the file alone.
    make({.ReadOnly = true});
    ASSERT_TRUE(ed->Open("a.txt"));
    play({enter});
    ed->cmdSave();
    EXPECT_TRUE(saw("File is read-only. Use Save As to write it under another name."));

    // No file service.
    auto none = New(&scr, nullptr, {});
    play({enter});
    EXPECT_FALSE(none->saveTo("/w/x"));
    EXPECT_TRUE(saw("Nowhere to save the file"));
}

TEST_F(FileTest, ReadOnlyFileIsSavedOnlyWhenConfirmed) {
    files.files["/w/a.txt"] = "a\n";
    files.readOnly.insert("/w/a.txt");
    ASSERT_TRUE(ed->Open("a.txt"));
    ed->typeRune('q');
    // The letter answers the question by itself, without Enter.
    play(typed("n"));
    EXPECT_FALSE(ed->saveTo("/w/a.txt"));
    EXPECT_TRUE(saw("The file is read-only. Save it anyway?"));
    EXPECT_EQ(files.files["/w/a.txt"], "a\n");
    EXPECT_TRUE(ed->dirty);
    // The file is still marked read-only, so a plain write would be refused again; after the yes
    // the editor has to use the forced write.
    play(typed("y"));
    EXPECT_TRUE(ed->saveTo("/w/a.txt"));
    EXPECT_EQ(files.files["/w/a.txt"], "qa\n");
    EXPECT_FALSE(ed->dirty);
}

TEST_F(FileTest, ChangedOnDisk) {
    files.stater = true;
    files.files["/w/a.txt"] = "a\n";
    // Matches the content, two bytes, so the file counts as unchanged right after it is opened.
    files.stats["/w/a.txt"] = {2, {}};
    ASSERT_TRUE(ed->Open("a.txt"));
    // Set because Stat answered at opening; there is something to compare with later.
    EXPECT_TRUE(ed->file.known);
    EXPECT_FALSE(ed->changedOnDisk("/w/a.txt"));
    // Just the reported size changes, not the content, so the difference is found through Stat
    // alone.
    files.stats["/w/a.txt"] = {5, {}};
    // The remembered facts belong to the open file; another name is not measured against them.
    EXPECT_FALSE(ed->changedOnDisk("/w/other.txt"));
    play({rune('n')});
    EXPECT_FALSE(ed->saveTo("/w/a.txt"));
    EXPECT_TRUE(saw("The file has changed on disk since it was read. Save anyway?"));
    EXPECT_EQ(files.files["/w/a.txt"], "a\n");
    play({rune('y')});
    EXPECT_TRUE(ed->saveTo("/w/a.txt"));
    // The facts are taken anew after the save, so the next one compares with them. It is 5, not
    // the real length, because the fake's stats do not follow writes.
    EXPECT_EQ(ed->file.info.Size, 5);
}

TEST_F(FileTest, UnsavedChangesQuestion) {
    struct Case {
        std::string name;
        std::vector<Event> keys;
        bool quits;
        std::string onDisk;
    };
    std::vector<Case> cases = {
        {"no drops the changes", {rune('n')}, true, "a\n"},
        {"yes saves", {rune('y')}, true, "xa\n"},
        {"cancel", {key(fs::KeyTab), key(fs::KeyTab), rune(' ')}, false, "a\n"},
        {"escape", {key(fs::KeyEscape)}, false, "a\n"},
        {"help acts as cancel", {rune('h')}, false, "a\n"},
    };
    for (auto& c : cases) {
        // Restored for each case, since the one that saves changes it.
        files.files["/w/a.txt"] = "a\n";
        make({});
        ASSERT_TRUE(ed->Open("a.txt"));
        ed->typeRune('x');
        ed->dirty = true;
        // Each case must show the question itself, not find it on a screen of the case before.
        screens.clear();
        play(c.keys);
        ed->cmdExit();
        EXPECT_TRUE(saw("Loaded file is not saved. Save it now?")) << c.name;
        EXPECT_EQ(ed->quit, c.quits) << c.name;
        EXPECT_EQ(files.files["/w/a.txt"], c.onDisk) << c.name;
    }
    // A clean text asks nothing.
    make({});
    play({});
    // The counter must not move: leaving with a clean text may not wait for a key.
    int polls = scr.polls;
    ed->cmdExit();
    EXPECT_TRUE(ed->quit);
    EXPECT_EQ(scr.polls, polls);
}

TEST_F(FileTest, NewKeepsTheDialogFolder) {
    files.files["/w/a.txt"] = "a\n";
    // The file read next has plain LF ends, so the CRLF format at the end can come only from the
    // options, not from the closed file.
    make({.CRLF = true});
    ASSERT_TRUE(ed->Open("a.txt"));
    ed->file.spec = "*.c";
    ed->typeRune('x');
    ed->dirty = true;
    play({rune('n')});
    ed->cmdNew();
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{""}));
    // The name goes, but the folder and the pattern stay, so the next file dialog starts where the
    // last one was.
    EXPECT_EQ(std::tuple(ed->file.name, ed->file.dir, ed->file.spec, ed->dirty),
              std::tuple("", "/w", "*.c", false));
    EXPECT_EQ(ed->file.fmt, (format{encoding::utf8, false, true, true, true}));
}

TEST_F(FileTest, OpenCommand) {
    files.files["/w/b.txt"] = "bee\n";
    // Blanks around the name are cut off before it is looked up.
    play(cat({typed("  b.txt  "), {enter}}));
    ed->cmdOpen();
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"bee"}));
    EXPECT_EQ(ed->file.name, "/w/b.txt");

    // The first Enter accepts the name, the second closes the message. Unlike Open, the command
    // treats a missing file as an error, and the loaded text stays.
    play(cat({typed("gone.txt"), {enter, enter}}));
    ed->cmdOpen();
    EXPECT_TRUE(saw("File not found"));
    EXPECT_EQ(ed->file.name, "/w/b.txt");

    // The file exists in the tree, so the message must tell of the failed read, not of a missing
    // file.
    files.files["/w/locked"] = "";
    files.readErrors["/w/locked"] = Error(fendral::Errc::permission, "permission denied");
    screens.clear();
    play(cat({typed("locked"), {enter, enter}}));
    ed->cmdOpen();
    EXPECT_TRUE(saw("Permission denied"));

    // Running out of memory while loading is a failure to load: the text shown stays.
    files.files["/w/huge"] = "";
    files.hungry.insert("/w/huge");
    play(cat({typed("huge"), {enter, enter}}));
    ed->cmdOpen();
    EXPECT_TRUE(saw("/w/huge: out of memory"));
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"bee"}));
    EXPECT_EQ(ed->file.name, "/w/b.txt");
}

TEST_F(FileTest, FileDialogLists) {
    for (auto n : {"a.txt", "B.Txt", "README", "c.md"}) files.files["/w/" + std::string(n)] = "";
    files.dirs.insert({"/w/zdir", "/w/Adir"});
    play({esc});
    // Esc gives an empty name, which stands for no choice.
    EXPECT_EQ(ed->fileDialog(true), "");
    // Sorted without regard to case, so README comes last although its capitals would put it
    // before a.txt in byte order.
    EXPECT_EQ(shownList(2, 6, 34, 8),
              (std::vector<std::string>{"a.txt", "B.Txt", "c.md", "README"}));
    // The way up comes first, before the sorted folders.
    EXPECT_EQ(shownList(40, 6, 18, 8), (std::vector<std::string>{"..", "Adir", "zdir"}));
    EXPECT_EQ(scr.row(5, 23, 3), "*.*");
    EXPECT_EQ(scr.row(7, 10, 20).substr(0, 2), "/w");

    // A pattern narrows the list and stays in the field; Esc forgets it.
    play(cat({typed("*.TXT"), {enter, esc}}));
    EXPECT_EQ(ed->fileDialog(true), "");
    EXPECT_EQ(shownList(2, 6, 34, 8), (std::vector<std::string>{"a.txt", "B.Txt"}));
    EXPECT_EQ(scr.row(5, 23, 5), "*.TXT");
    EXPECT_EQ(ed->file.spec, "");

    // A pattern followed by a name is remembered.
    play(cat({typed("*.TXT"), {enter}, typed("a.txt"), {enter}}));
    EXPECT_EQ(ed->fileDialog(true), "/w/a.txt");
    EXPECT_EQ(std::pair(ed->file.dir, ed->file.spec),
              std::pair(std::string("/w"), std::string("*.TXT")));

    // The file list: moving the pick copies the name; Enter on it opens it.
    ed->file.spec.clear();
    // Tab goes to the file list, where the pick starts at a.txt; Down moves it to B.Txt.
    play({tab, key(fs::KeyDown), enter});
    EXPECT_EQ(ed->fileDialog(true), "/w/B.Txt");
}

TEST_F(FileTest, FileDialogFolders) {
    files.dirs.insert({"/w/sub", "/w/sub/deeper"});
    files.files["/w/sub/s.txt"] = "";
    // Open: a folder name goes in and puts the pattern back.
    play(cat({typed("sub"), {enter, esc}}));
    ed->fileDialog(true);
    EXPECT_EQ(scr.row(5, 23, 3), "*.*");
    EXPECT_EQ(scr.row(7, 10, 6), "/w/sub");
    EXPECT_EQ(shownList(40, 6, 18, 8), (std::vector<std::string>{"..", "deeper"}));

    // Save As: the typed text stays.
    play(cat({typed("sub"), {enter, esc}}));
    ed->fileDialog(false);
    // One row lower than in Open, as the Save As dialog starts at row 4 instead of 3.
    EXPECT_EQ(scr.row(6, 23, 3), "sub");
    EXPECT_EQ(scr.row(8, 10, 6), "/w/sub");

    // The folder list: ".." goes up, and at the root there is no "..".
    ed->file.dir = "/w/sub";
    // Two tabs reach the folder list. Each Enter takes "..", from /w/sub to /w and then to the
    // root, so the pick must be back on ".." after the first step.
    play({tab, tab, enter, enter, esc});
    ed->fileDialog(true);
    EXPECT_EQ(scr.row(7, 10, 2), "/ ");
    EXPECT_EQ(shownList(40, 6, 18, 8), (std::vector<std::string>{"w"}));

    // Blanks only, or OK with an empty field, keep the dialog open.
    ed->file.dir = "/w";
    play(cat({typed("   "), {enter, esc}}));
    int before = scr.polls;
    EXPECT_EQ(ed->fileDialog(false), "");
    // Three blanks, Enter and Esc. Had Enter closed the dialog, Esc would not have been read and
    // the count would be 4.
    EXPECT_EQ(scr.polls - before, 5);
    play({tab, tab, rune(' '), esc}); // the OK button, then Esc
    before = scr.polls;
    EXPECT_EQ(ed->fileDialog(false), "");
    // Again all keys are used up, so pressing OK on the empty field did not end the dialog.
    EXPECT_EQ(scr.polls - before, 4);

    // A long folder shows its end.
    std::string longDir = "/w/" + std::string(67, 'd');
    files.dirs.insert(longDir);
    ed->file.dir = longDir;
    play({esc});
    ed->fileDialog(true);
    EXPECT_EQ(scr.row(7, 10, 60), "..." + longDir.substr(longDir.size() - 57));
}

TEST_F(FileTest, FileDialogDrives) {
    // One name with a colon and one without; both must show as a bare letter in brackets, after
    // the folders.
    files.drives = {"C:", "D"};
    play({esc});
    ed->fileDialog(true);
    EXPECT_EQ(shownList(40, 6, 18, 8), (std::vector<std::string>{"..", "[-C-]", "[-D-]"}));
}

TEST_F(FileTest, Print) {
    FakePrinter printer;
    make({.Printer = &printer});
    // No newline at the end, and none may be added to what is printed.
    ed->SetText("one\ntwo");
    // No selection: the whole text.
    play({enter});
    ed->cmdPrint();
    ASSERT_EQ(printer.printed.size(), 1u);
    EXPECT_EQ(printer.printed[0], "one\ntwo");
    // With a selection: only it.
    ed->sel = true;
    ed->anchorCol = 0;
    ed->anchorLine = 0;
    ed->cursorCol = 2;
    play({enter});
    ed->cmdPrint();
    ASSERT_EQ(printer.printed.size(), 2u);
    EXPECT_EQ(printer.printed[1], "on");
    // Cancel prints nothing.
    play({esc});
    ed->cmdPrint();
    EXPECT_EQ(printer.printed.size(), 2u);
    printer.err = Error(fendral::Errc::other, "out of paper");
    // The first Enter starts the print, the second closes the error message.
    play({enter, enter});
    ed->cmdPrint();
    EXPECT_TRUE(saw("Printing failed: out of paper"));

    // Without a printer in the options the command still runs and reports the lack as a message.
    make({});
    play({enter, enter});
    ed->cmdPrint();
    EXPECT_TRUE(saw("no printer is set up"));
}

TEST_F(FileTest, SavingEndsTheRecoveryOffer) {
    files.files["/w/a.txt"] = "a\n";
    files.copies["/w/a.txt"] = "old copy\n";
    files.copies["/w/b.txt"] = "b copy\n";
    ASSERT_TRUE(ed->Open("a.txt"));
    // Opening only notes that a copy exists; the question itself is asked by offerRecovery or Run.
    EXPECT_TRUE(ed->recovery.offered);
    ASSERT_TRUE(ed->saveTo("/w/b.txt"));
    EXPECT_FALSE(ed->recovery.offered);
    // Saving under another name drops the copy of the old name as well as that of the new one,
    // whose content has just been replaced.
    EXPECT_EQ(files.removed, (std::vector<std::string>{"/w/a.txt", "/w/b.txt"}));
}

TEST_F(FileTest, RecoveryOffer) {
    struct Case {
        std::string name;
        std::vector<Event> keys;
        bool offered;
        std::vector<std::string> lines;
        bool copyKept;
    };
    // Yes keeps the copy, because the recovered text is not saved yet. No removes it for good. Esc
    // decides nothing, so both the offer and the copy remain.
    std::vector<Case> cases = {
        {"yes", {rune('y')}, false, {"copy", ""}, true},
        {"no", {rune('n')}, false, {"disk"}, false},
        {"escape", {esc}, true, {"disk"}, true},
    };
    for (auto& c : cases) {
        files.files["/w/a.txt"] = "disk\n";
        // One final newline belongs to the file format, so the two newlines give the line "copy"
        // and one empty line.
        files.copies = {{"/w/a.txt", "copy\n\n"}};
        make({});
        ASSERT_TRUE(ed->Open("a.txt"));
        screens.clear();
        play(c.keys);
        ed->offerRecovery();
        EXPECT_TRUE(saw("Changes from an earlier session were not saved.")) << c.name;
        EXPECT_TRUE(saw("Recover them?")) << c.name;
        EXPECT_EQ(ed->recovery.offered, c.offered) << c.name;
        EXPECT_EQ(fake::linesOf(*ed), c.lines) << c.name;
        EXPECT_EQ(files.copies.contains("/w/a.txt"), c.copyKept) << c.name;
    }
    // The copy vanished before the answer: the failure is shown and the offer stays.
    files.copies = {{"/w/a.txt", "copy\n"}};
    make({});
    ASSERT_TRUE(ed->Open("a.txt"));
    // Taken away after Open has noted the offer, so that loading it fails on the yes. The second
    // key closes the failure message.
    files.copies.clear();
    screens.clear();
    play({rune('y'), enter});
    ed->offerRecovery();
    EXPECT_TRUE(saw("No changes to recover for /w/a.txt"));
    EXPECT_TRUE(ed->recovery.offered);
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"disk"}));
    // Nothing pending: nothing shown.
    ed->recovery.offered = false;
    int polls = scr.polls;
    ed->offerRecovery();
    EXPECT_EQ(scr.polls, polls);
}

// A copy whose writer still runs is never offered as an earlier session's: the editor says who
// edits the file and offers to open it read-only; either way that copy is neither replaced nor
// removed, by changes, by saving or by quitting.
TEST_F(FileTest, ACopyOfASessionThatStillRunsIsLeftToIt) {
    struct Case {
        std::string name;
        std::vector<Event> keys;
        bool readOnly;
    };
    std::vector<Case> cases = {
        {"yes", {rune('y')}, true},
        {"no", {rune('n')}, false},
        {"escape", {esc}, true},
    };
    for (auto& c : cases) {
        files.files["/w/a.txt"] = "disk\n";
        files.copies = {{"/w/a.txt", "theirs\n"}};
        // The same name in both maps: a copy exists and its writer, process 4321, still runs.
        files.running = {{"/w/a.txt", 4321}};
        files.removed.clear();
        make({});
        ASSERT_TRUE(ed->Open("a.txt"));
        // No recovery is pending, although a copy is there.
        EXPECT_FALSE(ed->recovery.offered) << c.name;
        screens.clear();
        // Typed, saved (read-only: the refusal answered), then quit.
        std::vector<Event> saved;
        // A read-only editor answers Save with a message that takes one more key; without this
        // Enter the keys after it would go to the message.
        if (c.readOnly) saved.push_back(enter);
        // The answer, a change, then Save and Exit through the menu. Exit asks nothing in any
        // case: the x is either saved or was refused.
        play(cat({c.keys,
                  typed("x"),
                  {key(fs::KeyF10)},
                  typed("fs"),
                  saved,
                  {key(fs::KeyF10)},
                  typed("fx")}));
        ASSERT_TRUE(ed->Run()) << c.name;
        EXPECT_TRUE(saw("The file is being edited in another session (process 4321).")) << c.name;
        EXPECT_TRUE(saw("Open it read-only?")) << c.name;
        EXPECT_FALSE(saw("Changes from an earlier session")) << c.name;
        EXPECT_EQ(ed->ReadOnly(), c.readOnly) << c.name;
        EXPECT_EQ(files.files["/w/a.txt"], c.readOnly ? "disk\n" : "xdisk\n") << c.name;
        // The content is compared, not just the name, so an overwrite by this editor's own copy
        // would show.
        EXPECT_EQ(files.copies, (std::map<std::string, std::string>{{"/w/a.txt", "theirs\n"}}))
            << c.name;
        // Even a removal that had no effect would be listed here.
        EXPECT_EQ(files.removed, std::vector<std::string>{}) << c.name;
    }
}

// Opening a file read-only when another session edits it holds for that file: another file
// opened, or a new text, is edited as usual; read-only asked for when starting holds throughout.
TEST_F(FileTest, AReadOnlyChoiceHoldsForItsFileOnly) {
    files.files["/w/a.txt"] = "disk\n";
    files.files["/w/b.txt"] = "bee\n";
    files.copies = {{"/w/a.txt", "theirs\n"}};
    files.running = {{"/w/a.txt", 4321}};
    ASSERT_TRUE(ed->Open("a.txt"));
    play({rune('y')});
    ed->offerRecovery();
    ASSERT_TRUE(ed->ReadOnly());
    // The key is handled and the editor goes on, but the text does not change.
    EXPECT_TRUE(ed->handle(rune('q')));
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"disk"}));

    play(cat({typed("b.txt"), {enter}}));
    ed->cmdOpen();
    ASSERT_EQ(ed->file.name, "/w/b.txt");
    EXPECT_FALSE(ed->ReadOnly());
    // Compared whole, so no trace of the earlier read-only state may remain in the title.
    EXPECT_EQ(ed->title(), "B.TXT");
    EXPECT_TRUE(ed->handle(rune('z')));
    ed->cmdSave();
    EXPECT_EQ(files.files["/w/b.txt"], "zbee\n");

    // Back to the other session's file: asked again; then a new text is edited.
    play(cat({typed("a.txt"), {enter, rune('y')}}));
    ed->cmdOpen();
    ASSERT_EQ(ed->file.name, "/w/a.txt");
    EXPECT_TRUE(ed->ReadOnly());
    ed->cmdNew();
    EXPECT_FALSE(ed->ReadOnly());
    EXPECT_TRUE(ed->handle(rune('n')));
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"n"}));

    // Read-only from the options belongs to the editor, not to a file, so a new text does not lift
    // it.
    make({.ReadOnly = true});
    ASSERT_TRUE(ed->Open("b.txt"));
    ed->cmdNew();
    EXPECT_TRUE(ed->ReadOnly());
}

TEST_F(FileTest, RunOffersFirstAndKeepsAnUnansweredCopy) {
    files.files["/w/a.txt"] = "disk\n";
    files.copies = {{"/w/a.txt", "copy\n"}};
    ASSERT_TRUE(ed->Open("a.txt"));
    // Esc leaves the offer open, then a letter changes the text.
    play({esc, rune('x')});
    ASSERT_TRUE(ed->Run());
    ASSERT_FALSE(screens.empty());
    // The very first flush already shows the question, before any editing can happen.
    EXPECT_NE(screens[0].find("Recover them?"), std::string::npos);
    // As long as the offer is unanswered, the changed text must not replace the earlier session's
    // copy.
    EXPECT_EQ(files.copies["/w/a.txt"], "copy\n");
}

TEST_F(FileTest, UndoAfterASaveReturnsToTheCleanText) {
    files.files["/w/a.txt"] = "a\n";
    ASSERT_TRUE(ed->Open("a.txt"));
    // Type, save, type, undo. The undo must take back just the y, so the save has to separate the
    // two letters into different undo steps.
    play({rune('x'), rune('s', fs::ModCtrl), rune('y'), rune('z', fs::ModCtrl)});
    ASSERT_TRUE(ed->Run());
    EXPECT_EQ(files.files["/w/a.txt"], "xa\n");
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"xa"}));
    EXPECT_FALSE(ed->dirty);
    // One step further back than the save: the text is now "a" while the disk holds "xa", so it
    // must count as dirty again.
    play({rune('z', fs::ModCtrl)});
    ASSERT_TRUE(ed->Run());
    EXPECT_EQ(fake::linesOf(*ed), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(ed->dirty);
}

} // namespace
} // namespace bramblet
