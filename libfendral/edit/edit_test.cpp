/*
 * Checks how the editor is started and how it reaches its files: operands, the settings file's
 * name, reading and replacing files, and whole runs on a scripted screen. The file tests work on
 * an in-memory file service that the code under test shares with the test, so a test can plant
 * links, stale files and failures beforehand and look at the result behind the editor's back. The
 * run tests also count how often the terminal was closed and polled, which shows that a failed
 * start gives the terminal back without entering the event loop.
 */
#include "libfendral/edit/edit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>

#include "Bramblet/fakes_test.hpp"
#include "libfendral/memfiles.hpp"

namespace fendral {
namespace {

namespace fs = fendral::screen;

TEST(EditArgs, Operands) {
    // A row with a non-empty err must fail with exactly that message; its other fields are then
    // not looked at.
    struct Case {
        std::vector<std::string> words;
        bool mono, nohi;
        std::string name, err;
    };
    // A dash word that is no known option is an error, but a slash word is one only when a single
    // letter follows: /x fails, while /xy and /RECOVER are file names. After the first --
    // everything is a name, even a second --. An empty name is replaced by a later one, yet after
    // a real name it counts as a second file. An unknown option is reported ahead of too many
    // names.
    std::vector<Case> cases = {
        {{}, false, false, "", ""},
        {{"/b", "/NOHI"}, true, true, "", ""},
        {{"-B", "-nohi", "/NoHi"}, true, true, "", ""},
        {{"/g", "-H", "/G", "-h"}, false, false, "", ""},
        {{"--", "-notes"}, false, false, "-notes", ""},
        {{"--", "/B"}, false, false, "/B", ""},
        {{"/x"}, false, false, "", "unknown option /x: use /B, /NOHI, /G or /H"},
        {{"-x"}, false, false, "", "unknown option -x: use /B, /NOHI, /G or /H"},
        {{"-recover"}, false, false, "", "unknown option -recover: use /B, /NOHI, /G or /H"},
        {{"/xy"}, false, false, "/xy", ""},
        {{"/RECOVER"}, false, false, "/RECOVER", ""},
        {{"-"}, false, false, "-", ""},
        {{"/"}, false, false, "/", ""},
        {{"a", "b"}, false, false, "", "Bramblet edits one file: a and b given"},
        {{"a", "/B"}, true, false, "a", ""},
        {{"a", ""}, false, false, "", "Bramblet edits one file: a and  given"},
        {{"", "a"}, false, false, "a", ""},
        {{"a", "--", "--"}, false, false, "", "Bramblet edits one file: a and -- given"},
        {{"/x", "a", "b"}, false, false, "", "unknown option /x: use /B, /NOHI, /G or /H"},
    };
    for (auto& c : cases) {
        auto r = ParseEditArgs(c.words);
        std::string label = c.words.empty() ? "(none)" : c.words[0];
        // A failed result holds no operands, so the loop must go on to the next row before r is
        // dereferenced.
        if (!c.err.empty()) {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error().text(), c.err);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not asked of
        // a successful result.
        ASSERT_TRUE(r) << label << ": " << r.error().text();
        EXPECT_EQ(std::tuple(r->mono, r->nohi, r->name), std::tuple(c.mono, c.nohi, c.name))
            << label;
    }
}

TEST(EditConfigName, FromVariables) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string want;
    };
    // XDG_CONFIG_HOME wins over HOME, and when it is empty it counts as unset. A slash at the end
    // of HOME is not doubled, and with neither variable there is no name at all.
    std::vector<Case> cases = {
        {{{"XDG_CONFIG_HOME", "/c/cfg"}, {"HOME", "/c/home"}}, "/c/cfg/bramblet/bramblet.ini"},
        {{{"HOME", "/c/home/"}}, "/c/home/.config/bramblet/bramblet.ini"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/bramblet/bramblet.ini"},
        {{}, ""},
    };
    for (auto& c : cases) {
        auto got = EditConfigName([&](std::string_view n) {
            auto it = c.vars.find(std::string(n));
            // An absent variable is handed over as an empty string, so the function under test
            // cannot tell unset from empty.
            return it == c.vars.end() ? std::string() : it->second;
        });
        EXPECT_EQ(got, c.want);
    }
}

struct EditFilesTest : ::testing::Test {
    std::shared_ptr<MemFiles> mem = std::make_shared<MemFiles>();
    EditFiles files;
    void SetUp() override {
        // Both point to one file service, so what a test does through mem is seen by files and the
        // other way round.
        files.Files = mem;
        files.Dir = "/c/work";
        ASSERT_TRUE(mem->MkdirAll("/c/work"));
    }
    // Lists the folder in the order ReadDir gives, which the tests compare as it stands. The
    // folder must exist, since the result is dereferenced without a check.
    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        auto ents = mem->ReadDir(dir);
        for (auto& e : *ents) out.push_back(e.name);
        return out;
    }
};

TEST_F(EditFilesTest, NamesResolve) {
    struct Case {
        std::string name, want;
    };
    // Relative names start from /c/work, so ../b//c/./d drops work, the doubled slash and the dot
    // and gives /c/b/c/d. An empty name is the working folder itself.
    for (auto& c : std::vector<Case>{{"a.txt", "/c/work/a.txt"},
                                     {"", "/c/work"},
                                     {"../b//c/./d", "/c/b/c/d"},
                                     {"/x//y/../z/", "/x/z"},
                                     {"/", "/"}}) {
        EXPECT_EQ(*files.Abs(c.name), c.want) << c.name;
    }
    EXPECT_TRUE(files.SlashNames());
    EXPECT_TRUE(files.Drives().empty());

    // With these hooks set, Abs passes the name through Path and then its result through Name: a
    // becomes C:\a and then <C:\a>. An error from Path comes back unchanged.
    files.Path = [](std::string_view n) -> Result<std::string> {
        if (n == "bad") return fail(Errc::invalid, "bad name");
        return "C:\\" + std::string(n);
    };
    files.Name = [](std::string_view p) { return "<" + std::string(p) + ">"; };
    files.DriveList = [] { return std::vector<std::string>{"C:", "D:"}; };
    EXPECT_EQ(*files.Abs("a"), "<C:\\a>");
    EXPECT_EQ(files.Abs("bad").error().text(), "bad name");
    EXPECT_FALSE(files.SlashNames());
    EXPECT_EQ(files.Drives(), (std::vector<std::string>{"C:", "D:"}));
}

TEST_F(EditFilesTest, ReadFile) {
    ASSERT_TRUE(mem->WriteFile("/c/work/a.txt", "hello\n"));
    EXPECT_EQ(*files.ReadFile("a.txt"), "hello\n");
    auto missing = files.ReadFile("nope.txt");
    ASSERT_FALSE(missing);
    // The kind of the error matters, not only the failure, because callers tell a new file from an
    // unreadable one by it.
    EXPECT_TRUE(missing.error().is(Errc::notExist));
}

TEST_F(EditFilesTest, WriteKeepsModeAndLeavesNoTemporaryFile) {
    // The mode 0640 is unlike what a new file would get, so finding it again after the write shows
    // that it was carried over to the replacement.
    ASSERT_TRUE(mem->WriteFile("/c/work/a.txt", "old", 0640));
    ASSERT_TRUE(files.WriteFile("a.txt", "new"));
    EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "new");
    EXPECT_EQ(mem->Stat("/c/work/a.txt")->mode.perm, 0640u);

    // A file that did not exist has no mode to keep, so the mask decides: 0666 without the bits of
    // 022 is 0644.
    files.Umask = 022;
    ASSERT_TRUE(files.WriteFile("fresh.txt", "x"));
    EXPECT_EQ(mem->Stat("/c/work/fresh.txt")->mode.perm, 0644u);
    EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt", "fresh.txt"}));
}

// A link planted at the temporary name is replaced, not written through; a stale copy goes too.
TEST_F(EditFilesTest, TheTemporaryFileIsMadeAnew) {
    ASSERT_TRUE(mem->MkdirAll("/c/other"));
    ASSERT_TRUE(mem->WriteFile("/c/other/victim", "keep", 0600));
    // The temporary file lies beside its target, named with a leading dot and the ending
    // .bramblet-new. Had the save opened this link and written through it, the victim would hold
    // the new text.
    ASSERT_TRUE(mem->Symlink("/c/other/victim", "/c/work/.a.txt.bramblet-new"));
    // The leftover is read-only, so the save has to remove it rather than open it for writing.
    ASSERT_TRUE(mem->WriteFile("/c/work/.b.txt.bramblet-new", "stale", 0444));
    ASSERT_TRUE(files.WriteFile("a.txt", "new"));
    ASSERT_TRUE(files.WriteFile("b.txt", "other"));
    EXPECT_EQ(*mem->ReadFile("/c/other/victim"), "keep");
    EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "new");
    // Lstat does not follow links, so it would show the planted link itself having been renamed
    // onto a.txt.
    EXPECT_FALSE(mem->Lstat("/c/work/a.txt")->mode.isSymlink());
    EXPECT_EQ(*mem->ReadFile("/c/work/b.txt"), "other");
    EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The file the link leads to is replaced and keeps its mode, while the link stays a link. A rename
// onto the link's own name would have left a plain file there and the old text in the target.
TEST_F(EditFilesTest, WriteThroughASymbolicLink) {
    ASSERT_TRUE(mem->MkdirAll("/c/real"));
    ASSERT_TRUE(mem->WriteFile("/c/real/t.txt", "old", 0600));
    ASSERT_TRUE(mem->Symlink("/c/real/t.txt", "/c/work/link.txt"));
    ASSERT_TRUE(files.WriteFile("link.txt", "new"));
    EXPECT_TRUE(mem->Lstat("/c/work/link.txt")->mode.isSymlink());
    EXPECT_EQ(*mem->ReadFile("/c/real/t.txt"), "new");
    EXPECT_EQ(mem->Stat("/c/real/t.txt")->mode.perm, 0600u);
    EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"link.txt"}));
}

TEST_F(EditFilesTest, FailedWritesLeaveTheOldFile) {
    ASSERT_TRUE(mem->WriteFile("/c/work/a.txt", "old"));
    const std::string tmp = "/c/work/.a.txt.bramblet-new";
    struct Case {
        std::string op, path;
    };
    // Each round breaks one step on the temporary file: opening it, writing it or renaming it over
    // the target. After each the old text must be whole and the temporary file gone.
    for (auto& c : std::vector<Case>{{"rename", tmp}, {"write", tmp}, {"open", tmp}}) {
        mem->FailOn(c.op, c.path, Error(Errc::other, "disk trouble"));
        auto st = files.WriteFile("a.txt", "new");
        // Takes the planted failure away again, so that the next round fails only at its own step.
        mem->FailOn(c.op, c.path, std::nullopt);
        ASSERT_FALSE(st) << c.op;
        EXPECT_NE(st.error().text().find("disk trouble"), std::string::npos) << c.op;
        EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "old") << c.op;
        EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt"})) << c.op;
    }
}

// An entry's Dir flag tells what a link leads to, so a link to a folder counts as a folder. A link
// that leads nowhere is still listed, as a plain entry.
TEST_F(EditFilesTest, ReadDirFollowsLinks) {
    ASSERT_TRUE(mem->MkdirAll("/c/work/sub"));
    ASSERT_TRUE(mem->WriteFile("/c/work/f.txt", ""));
    ASSERT_TRUE(mem->Symlink("/c/work/sub", "/c/work/tosub"));
    ASSERT_TRUE(mem->Symlink("/c/nowhere", "/c/work/dangling"));
    auto [ents, err] = files.ReadDir("");
    EXPECT_FALSE(err);
    std::map<std::string, bool> got;
    // Collecting into a map makes the comparison independent of the order of the entries.
    for (auto& e : ents) got[e.Name] = e.Dir;
    EXPECT_EQ(got, (std::map<std::string, bool>{
                       {"dangling", false}, {"f.txt", false}, {"sub", true}, {"tosub", true}}));
    auto [none, err2] = files.ReadDir("missing");
    EXPECT_TRUE(none.empty());
    ASSERT_TRUE(err2);
    EXPECT_TRUE(err2->is(Errc::notExist));
}

// Folders that Save has to create get mode 0700 and the file 0600, while the home folder that was
// already there keeps its 0755.
TEST(EditConfig, SaveMakesPrivateFolders) {
    auto mem = std::make_shared<MemFiles>();
    ASSERT_TRUE(mem->MkdirAll("/home/u", 0755));
    EditConfig cfg;
    cfg.Files = mem;
    cfg.Name = "/home/u/.config/bramblet/bramblet.ini";
    EXPECT_TRUE(cfg.Load().error().is(Errc::notExist));
    ASSERT_TRUE(cfg.Save("keys=wordstar\n"));
    EXPECT_EQ(mem->Stat("/home/u/.config")->mode.perm, 0700u);
    EXPECT_EQ(mem->Stat("/home/u/.config/bramblet")->mode.perm, 0700u);
    EXPECT_EQ(mem->Stat(cfg.Name)->mode.perm, 0600u);
    EXPECT_EQ(mem->Stat("/home/u")->mode.perm, 0755u);
    EXPECT_EQ(*cfg.Load(), "keys=wordstar\n");
    // A second save replaces the whole content; nothing of the first, longer text may remain.
    ASSERT_TRUE(cfg.Save("x"));
    EXPECT_EQ(*cfg.Load(), "x");

    // A file where a folder should be is reported.
    ASSERT_TRUE(mem->WriteFile("/home/v", ""));
    // /home/v is a plain file, so the folder bramblet cannot be made below it.
    cfg.Name = "/home/v/bramblet/bramblet.ini";
    EXPECT_FALSE(cfg.Save("x"));
}

// A terminal over the scripted fake screen that counts its closes.
class CountedScreen : public bramblet::fake::FakeScreen {
  public:
    int closes = 0;
    // Every call is counted, so a terminal closed twice in one run would show up as 2.
    Status Close() override {
        ++closes;
        return {};
    }
};

struct RunEditTest : ::testing::Test {
    std::shared_ptr<CountedScreen> scr = std::make_shared<CountedScreen>();
    std::shared_ptr<MemFiles> mem = std::make_shared<MemFiles>();
    EditFiles files;
    Host host;
    void SetUp() override {
        files.Files = mem;
        files.Dir = "/w";
        ASSERT_TRUE(mem->MkdirAll("/w"));
        // Every run in a test gets the same screen, so its close count adds up from run to run.
        host.EditScreen = [this]() -> Result<std::shared_ptr<screen::Terminal>> { return scr; };
    }
};

TEST_F(RunEditTest, Terminals) {
    Host none;
    auto st = RunEdit(none, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no terminal to edit on here");

    Host broken;
    // Only Screen is set here, not EditScreen, so the error shows that RunEdit falls back to it
    // and passes its failure on unchanged.
    broken.Screen = []() -> Result<std::shared_ptr<screen::Terminal>> {
        return fail(Errc::other, "console busy");
    };
    st = RunEdit(broken, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "console busy");

    // End of input ends a normal run; the terminal is closed once.
    ASSERT_TRUE(RunEdit(host, files, nullptr, false, false, "", false));
    EXPECT_EQ(scr->closes, 1);
}

// The terminal is already open when the file is loaded, so a failed load must close it. No polls
// means that the event loop was never entered.
TEST_F(RunEditTest, OpenFailureClosesTheTerminalWithoutRunning) {
    ASSERT_TRUE(mem->WriteFile("/w/a.txt", "x"));
    mem->FailOn("open", "/w/a.txt", Error(Errc::permission, "permission denied"));
    auto st = RunEdit(host, files, nullptr, false, false, "a.txt", false);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(Errc::permission));
    EXPECT_EQ(scr->closes, 1);
    EXPECT_EQ(scr->polls, 0);
}

TEST_F(RunEditTest, RunErrors) {
    Error gone(Errc::other, "console gone");
    scr->script = {fail(gone)};
    auto st = RunEdit(host, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "console gone");

    // The typed letter changes the text before the screen fails, and so the message adds that the
    // changes were not saved. That new.txt does not exist is no error.
    scr->script = {bramblet::fake::rune('a'), fail(gone)};
    st = RunEdit(host, files, nullptr, false, false, "new.txt", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "console gone (the changes were not saved)");
    // One close for each of the two failed runs.
    EXPECT_EQ(scr->closes, 2);
}

// Files of the host where one name is a device: it reads without end, or runs out of memory
// after the first bytes.
class DeviceFiles : public MemFiles {
  public:
    bool hungry = false;
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        if (name != "/w/dev") return MemFiles::OpenFile(name, flag, perm);
        // Each open gets a device of its own, whose count of bytes read starts from zero.
        return std::make_shared<Device>(hungry);
    }

  private:
    class Device : public File {
      public:
        explicit Device(bool h) : hungry_(h) {}
        Result<size_t> Read(std::span<char> buf) override {
            // The first read succeeds and the next one throws, so memory runs out in the middle of
            // a load.
            if (hungry_ && read_ > 0) throw std::bad_alloc();
            // The buffer is always filled and its full size returned, so a reader never sees the
            // zero that marks the end of a file.
            std::fill(buf.begin(), buf.end(), 'z');
            read_ += buf.size();
            return buf.size();
        }
        Result<size_t> Write(std::string_view) override { return fail(Errc::invalid, "ro"); }
        Status Close() override { return {}; }

      private:
        bool hungry_;
        size_t read_ = 0;
    };
};

TEST_F(RunEditTest, LoadsThatCannotEndFailAndCloseTheTerminal) {
    auto dev = std::make_shared<DeviceFiles>();
    ASSERT_TRUE(dev->MkdirAll("/w"));
    files.Files = dev;
    // 1 << 20 is 1048576 bytes, the 1 MiB of the message. This limit is what ends the read of a
    // file without end.
    files.MaxBytes = 1 << 20;
    auto st = RunEdit(host, files, nullptr, false, false, "dev", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "/w/dev: too large to edit (more than 1 MiB)");
    EXPECT_EQ(scr->closes, 1);
    EXPECT_EQ(scr->polls, 0);

    // The file service is shared with files, so the switch takes effect at the next open. The
    // exception must come back as an error that names the file, with the terminal closed once
    // more.
    dev->hungry = true;
    st = RunEdit(host, files, nullptr, false, false, "dev", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "/w/dev: out of memory");
    EXPECT_EQ(scr->closes, 2);
    EXPECT_EQ(scr->polls, 0);
}

// A screen that runs out of memory on its first event.
class HungryScreen : public CountedScreen {
  public:
    // This throws instead of returning an error, so the terminal is closed only if RunEdit copes
    // with an exception leaving its event loop.
    Result<fs::Event> PollEvent() override { throw std::bad_alloc(); }
};

TEST_F(RunEditTest, RunningOutOfMemoryClosesTheTerminal) {
    auto hungry = std::make_shared<HungryScreen>();
    host.EditScreen = [&]() -> Result<std::shared_ptr<screen::Terminal>> { return hungry; };
    auto st = RunEdit(host, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    // Unlike a failed load, this message names no file, as the memory ran out while handling
    // events.
    EXPECT_EQ(st.error().text(), "out of memory");
    EXPECT_EQ(hungry->closes, 1);
}

TEST_F(RunEditTest, Mono) {
    // Monochrome: every cell is drawn in the terminal's own colours.
    ASSERT_TRUE(RunEdit(host, files, nullptr, true, false, "", false));
    EXPECT_EQ(scr->cell(0, 0).Fg, fs::ColorDefault);
    EXPECT_EQ(scr->cell(0, 0).Bg, fs::ColorDefault);
    // Without colours of its own the cell has to stand out by an attribute instead, so it must not
    // be zero.
    EXPECT_NE(scr->cell(0, 0).attr, 0);
    // In colour the menu bar is black on light grey.
    ASSERT_TRUE(RunEdit(host, files, nullptr, false, false, "", false));
    EXPECT_EQ(std::pair(scr->cell(0, 0).Fg, scr->cell(0, 0).Bg),
              std::pair(fs::Color(0), fs::Color(7)));
}

} // namespace
} // namespace fendral
