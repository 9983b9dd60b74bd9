#include "ombrel/edit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>

#include "Bramblet/fakes_testutil.hpp"
#include "libfendral/digest.hpp"
#include "libfendral/memfiles.hpp"
#include "libfendral/recovery.hpp"

namespace ombrel {
namespace {

using namespace fendral;

namespace fs = fendral::screen;

TEST(EditArgs, Operands) {
    struct Case {
        std::vector<std::string> words;
        bool mono, nohi;
        std::string name, err;
    };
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
        if (!c.err.empty()) {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error().text(), c.err);
            continue;
        }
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
    std::vector<Case> cases = {
        {{{"XDG_CONFIG_HOME", "/c/cfg"}, {"HOME", "/c/home"}}, "/c/cfg/bramblet/bramblet.ini"},
        {{{"HOME", "/c/home/"}}, "/c/home/.config/bramblet/bramblet.ini"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/bramblet/bramblet.ini"},
        {{}, ""},
    };
    for (auto& c : cases) {
        auto got = EditConfigName([&](std::string_view n) {
            auto it = c.vars.find(std::string(n));
            return it == c.vars.end() ? std::string() : it->second;
        });
        EXPECT_EQ(got, c.want);
    }
}

struct EditFilesTest : ::testing::Test {
    std::shared_ptr<MemFiles> mem = std::make_shared<MemFiles>();
    EditFiles files;
    void SetUp() override {
        files.Files = mem;
        files.Dir = "/c/work";
        ASSERT_TRUE(mem->MkdirAll("/c/work"));
    }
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
    for (auto& c : std::vector<Case>{{"a.txt", "/c/work/a.txt"},
                                     {"", "/c/work"},
                                     {"../b//c/./d", "/c/b/c/d"},
                                     {"/x//y/../z/", "/x/z"},
                                     {"/", "/"}}) {
        EXPECT_EQ(*files.Abs(c.name), c.want) << c.name;
    }
    EXPECT_TRUE(files.SlashNames());
    EXPECT_TRUE(files.Drives().empty());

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
    EXPECT_TRUE(missing.error().is(Errc::notExist));
}

TEST_F(EditFilesTest, WriteKeepsModeAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(mem->WriteFile("/c/work/a.txt", "old", 0640));
    ASSERT_TRUE(files.WriteFile("a.txt", "new"));
    EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "new");
    EXPECT_EQ(mem->Stat("/c/work/a.txt")->mode.perm, 0640u);

    files.Umask = 022;
    ASSERT_TRUE(files.WriteFile("fresh.txt", "x"));
    EXPECT_EQ(mem->Stat("/c/work/fresh.txt")->mode.perm, 0644u);
    EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt", "fresh.txt"}));
}

// A link planted at the temporary name is replaced, not written through; a stale copy goes too.
TEST_F(EditFilesTest, TheTemporaryFileIsMadeAnew) {
    ASSERT_TRUE(mem->MkdirAll("/c/other"));
    ASSERT_TRUE(mem->WriteFile("/c/other/victim", "keep", 0600));
    ASSERT_TRUE(mem->Symlink("/c/other/victim", "/c/work/.a.txt.bramblet-new"));
    ASSERT_TRUE(mem->WriteFile("/c/work/.b.txt.bramblet-new", "stale", 0444));
    ASSERT_TRUE(files.WriteFile("a.txt", "new"));
    ASSERT_TRUE(files.WriteFile("b.txt", "other"));
    EXPECT_EQ(*mem->ReadFile("/c/other/victim"), "keep");
    EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "new");
    EXPECT_FALSE(mem->Lstat("/c/work/a.txt")->mode.isSymlink());
    EXPECT_EQ(*mem->ReadFile("/c/work/b.txt"), "other");
    EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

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
    for (auto& c : std::vector<Case>{{"rename", tmp}, {"write", tmp}, {"open", tmp}}) {
        mem->FailOn(c.op, c.path, Error(Errc::other, "disk trouble"));
        auto st = files.WriteFile("a.txt", "new");
        mem->FailOn(c.op, c.path, std::nullopt);
        ASSERT_FALSE(st) << c.op;
        EXPECT_NE(st.error().text().find("disk trouble"), std::string::npos) << c.op;
        EXPECT_EQ(*mem->ReadFile("/c/work/a.txt"), "old") << c.op;
        EXPECT_EQ(names("/c/work"), (std::vector<std::string>{"a.txt"})) << c.op;
    }
}

TEST_F(EditFilesTest, ReadDirFollowsLinks) {
    ASSERT_TRUE(mem->MkdirAll("/c/work/sub"));
    ASSERT_TRUE(mem->WriteFile("/c/work/f.txt", ""));
    ASSERT_TRUE(mem->Symlink("/c/work/sub", "/c/work/tosub"));
    ASSERT_TRUE(mem->Symlink("/c/nowhere", "/c/work/dangling"));
    auto [ents, err] = files.ReadDir("");
    EXPECT_FALSE(err);
    std::map<std::string, bool> got;
    for (auto& e : ents) got[e.Name] = e.Dir;
    EXPECT_EQ(got, (std::map<std::string, bool>{
                       {"dangling", false}, {"f.txt", false}, {"sub", true}, {"tosub", true}}));
    auto [none, err2] = files.ReadDir("missing");
    EXPECT_TRUE(none.empty());
    ASSERT_TRUE(err2);
    EXPECT_TRUE(err2->is(Errc::notExist));
}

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
    ASSERT_TRUE(cfg.Save("x"));
    EXPECT_EQ(*cfg.Load(), "x");

    // A file where a folder should be is reported.
    ASSERT_TRUE(mem->WriteFile("/home/v", ""));
    cfg.Name = "/home/v/bramblet/bramblet.ini";
    EXPECT_FALSE(cfg.Save("x"));
}

// A terminal over the scripted fake screen that counts its closes.
class CountedScreen : public bramblet::fake::FakeScreen {
  public:
    int closes = 0;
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
        host.EditScreen = [this]() -> Result<std::shared_ptr<screen::Terminal>> { return scr; };
    }
    // The files of a session of its own on the same folders, keeping copies under /rec.
    std::unique_ptr<EditFiles> session() const {
        auto f = std::make_unique<EditFiles>();
        f->Files = mem;
        f->Dir = "/w";
        f->RecoveryDir = "/rec";
        return f;
    }
};

TEST_F(RunEditTest, Terminals) {
    Host none;
    auto st = RunEdit(none, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no terminal to edit on here");

    Host broken;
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

    scr->script = {bramblet::fake::rune('a'), fail(gone)};
    st = RunEdit(host, files, nullptr, false, false, "new.txt", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "console gone (the changes were not saved)");
    EXPECT_EQ(scr->closes, 2);
}

// A text with no file keeps a copy under its session's own name. The next edit without a file
// offers it once that session has ended (never while it runs); Yes brings the text back into a
// copy of the new session's, No removes it.
TEST_F(RunEditTest, AnUntitledTextIsCopiedAndOfferedToTheNextSession) {
    std::vector<std::string> screens;
    scr->onFlush = [&] {
        std::string all;
        for (int y = 0; y < scr->h; ++y) all += scr->row(y) + "\n";
        screens.push_back(all);
    };
    auto offered = [&] {
        for (auto& s : screens)
            if (s.find("Changes from an earlier session were not saved.") != std::string::npos)
                return true;
        return false;
    };
    auto copies = [&] {
        std::vector<std::string> out;
        if (auto ents = mem->ReadDir("/rec"))
            for (auto& e : *ents)
                if (e.name.ends_with(".blr")) out.push_back(e.name);
        return out;
    };
    Error gone(Errc::other, "console gone");
    using bramblet::fake::rune;

    auto first = session();
    scr->script = {rune('h'), rune('i'), fail(gone)};
    ASSERT_FALSE(RunEdit(host, *first, nullptr, false, false, "", false));
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(*mem->ReadFile("/rec/" + copies()[0] + "-path"), first->UntitledRecoveryName());
    EXPECT_EQ(*first->LoadRecovery(first->UntitledRecoveryName()), "hi");
    EXPECT_EQ(first->UntitledRecoveryName().find('/'), std::string::npos);

    // The first session still runs: its text is not offered.
    auto second = session();
    EXPECT_NE(second->UntitledRecoveryName(), first->UntitledRecoveryName());
    screens.clear();
    scr->script = {};
    ASSERT_TRUE(RunEdit(host, *second, nullptr, false, false, "", false));
    EXPECT_FALSE(offered());
    EXPECT_EQ(copies().size(), 1u);

    // Ended: offered, and Yes moves the text into this session's copy.
    std::string old = first->UntitledRecoveryName();
    first.reset();
    auto third = session();
    screens.clear();
    scr->script = {rune('y'), rune('!'), fail(gone)};
    ASSERT_FALSE(RunEdit(host, *third, nullptr, false, false, "", false));
    EXPECT_TRUE(offered());
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(*third->LoadRecovery(third->UntitledRecoveryName()), "!hi");
    EXPECT_FALSE(third->LoadRecovery(old));

    // Offered once more; No removes it, and a session that quits leaves none of its own.
    third.reset();
    auto fourth = session();
    screens.clear();
    scr->script = {rune('n'), bramblet::fake::key(fs::KeyF10), rune('f'), rune('x')};
    ASSERT_TRUE(RunEdit(host, *fourth, nullptr, false, false, "", false));
    EXPECT_TRUE(offered());
    EXPECT_EQ(copies(), std::vector<std::string>{});
    fourth.reset();
    auto fifth = session();
    screens.clear();
    scr->script = {};
    ASSERT_TRUE(RunEdit(host, *fifth, nullptr, false, false, "", false));
    EXPECT_FALSE(offered());
}

// A file is one file by any of its names: a link, its target, a path through a linked folder.
// A second session that edits it anyway keeps a copy of its own beside the first one's, and
// once it has ended that copy is offered to the next session, by any name too.
TEST_F(RunEditTest, ASecondSessionOnAFileByAnyNameKeepsACopyOfItsOwn) {
    ASSERT_TRUE(mem->WriteFile("/w/sa/f2.txt", "one\n"));
    ASSERT_TRUE(mem->Symlink("f2.txt", "/w/sa/l2.txt"));
    ASSERT_TRUE(mem->Symlink("sa", "/w/sadir"));
    ASSERT_TRUE(mem->WriteFile("/w/sa/other.txt", "two\n"));
    auto copies = [&] {
        std::vector<std::string> out;
        if (auto ents = mem->ReadDir("/rec"))
            for (auto& e : *ents)
                if (e.name.ends_with(".blr")) out.push_back(*mem->ReadFile("/rec/" + e.name));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto text = [](const std::string& copy) {
        auto at = copy.find('\n');
        return copy.substr(at + 1, copy.size() - at - 1 - RecoveryEndMark().size());
    };
    Error gone(Errc::other, "console gone");
    using bramblet::fake::rune;

    auto first = session();
    EXPECT_TRUE(first->SameFile("sa/l2.txt", "sadir/f2.txt"));
    EXPECT_TRUE(first->SameFile("/w/sadir/l2.txt", "sa/f2.txt"));
    EXPECT_FALSE(first->SameFile("sa/l2.txt", "sa/other.txt"));
    EXPECT_FALSE(first->SameFile("sa/l2.txt", "sa/new.txt"));
    EXPECT_TRUE(first->SameFile("sadir/new.txt", "sa/new.txt"));
    ASSERT_TRUE(first->SaveRecovery("sa/l2.txt", "first\n"));
    for (std::string n : {"sa/f2.txt", "sadir/l2.txt", "/w/sadir/f2.txt"}) {
        RecoveryFacts facts;
        EXPECT_EQ(first->LoadRecoveryFacts(n, facts).value_or(""), "first\n") << n;
    }

    // The second is told of the first and edits anyway: its typing is copied under its own
    // name, the first one's copy left alone.
    auto second = session();
    std::string own = second->SessionRecoveryName("sadir/l2.txt");
    EXPECT_NE(own, "");
    EXPECT_NE(own, second->SessionRecoveryName("sa/other.txt"));
    scr->script = {rune('n'), rune('x'), fail(gone)};
    ASSERT_FALSE(RunEdit(host, *second, nullptr, false, false, "sadir/l2.txt", false));
    auto two = copies();
    ASSERT_EQ(two.size(), 2u);
    std::vector<std::string> texts{text(two[0]), text(two[1])};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"first\n", "xone\n"}));
    EXPECT_EQ(*second->LoadRecovery(own), "xone\n");
    EXPECT_EQ(second->EndedSessionRecoveries("sa/f2.txt"), std::vector<std::string>{});

    // Ended, its copy is offered to the next session, which edits anyway too; Yes takes the
    // text into this session's own copy and drops the old one.
    second.reset();
    auto third = session();
    EXPECT_EQ(third->EndedSessionRecoveries("sa/f2.txt"), std::vector<std::string>{own});
    EXPECT_EQ(third->EndedSessionRecoveries("sa/other.txt"), std::vector<std::string>{});
    scr->script = {rune('n'), rune('y'), rune('!'), fail(gone)};
    ASSERT_FALSE(RunEdit(host, *third, nullptr, false, false, "sa/f2.txt", false));
    EXPECT_EQ(*third->LoadRecovery(third->SessionRecoveryName("sa/f2.txt")), "!xone\n");
    EXPECT_FALSE(third->LoadRecovery(own));
    EXPECT_EQ(*first->LoadRecovery("sa/f2.txt"), "first\n");
    EXPECT_EQ(*mem->ReadFile("/w/sa/f2.txt"), "one\n");
}

// Files of the host where one name is a device: it reads without end, or runs out of memory
// after the first bytes.
class DeviceFiles : public MemFiles {
  public:
    bool hungry = false;
    bool seen = false; // Stat tells it is a device
    int opens = 0;
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        if (name != "/w/dev") return MemFiles::OpenFile(name, flag, perm);
        ++opens;
        return std::make_shared<Device>(hungry);
    }
    Result<fendral::FileInfo> Stat(const std::string& name) override {
        if (name != "/w/dev" || !seen) return MemFiles::Stat(name);
        fendral::FileInfo fi;
        fi.name = "dev";
        fi.mode.type = fendral::FileType::charDevice;
        return fi;
    }

  private:
    class Device : public File {
      public:
        explicit Device(bool h) : hungry_(h) {}
        Result<size_t> Read(std::span<char> buf) override {
            if (hungry_ && read_ > 0) throw std::bad_alloc();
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
    files.MaxBytes = 1 << 20;
    auto st = RunEdit(host, files, nullptr, false, false, "dev", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "/w/dev: too large to edit (more than 1 MiB)");
    EXPECT_EQ(scr->closes, 1);
    EXPECT_EQ(scr->polls, 0);

    dev->hungry = true;
    st = RunEdit(host, files, nullptr, false, false, "dev", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "/w/dev: out of memory");
    EXPECT_EQ(scr->closes, 2);
    EXPECT_EQ(scr->polls, 0);

    // A device known as one is refused before a byte of it is read.
    dev->seen = true;
    dev->opens = 0;
    st = RunEdit(host, files, nullptr, false, false, "dev", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "/w/dev: not a regular file");
    EXPECT_EQ(dev->opens, 0);
    EXPECT_EQ(scr->polls, 0);
}

// A screen that runs out of memory on its first event.
class HungryScreen : public CountedScreen {
  public:
    Result<fs::Event> PollEvent() override { throw std::bad_alloc(); }
};

TEST_F(RunEditTest, RunningOutOfMemoryClosesTheTerminal) {
    auto hungry = std::make_shared<HungryScreen>();
    host.EditScreen = [&]() -> Result<std::shared_ptr<screen::Terminal>> { return hungry; };
    auto st = RunEdit(host, files, nullptr, false, false, "", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "out of memory");
    EXPECT_EQ(hungry->closes, 1);
}

TEST_F(RunEditTest, Mono) {
    // Monochrome: every cell is drawn in the terminal's own colours.
    ASSERT_TRUE(RunEdit(host, files, nullptr, true, false, "", false));
    EXPECT_EQ(scr->cell(0, 0).Fg, fs::ColorDefault);
    EXPECT_EQ(scr->cell(0, 0).Bg, fs::ColorDefault);
    EXPECT_NE(scr->cell(0, 0).attr, 0);
    // In colour the menu bar is black on light grey.
    ASSERT_TRUE(RunEdit(host, files, nullptr, false, false, "", false));
    EXPECT_EQ(std::pair(scr->cell(0, 0).Fg, scr->cell(0, 0).Bg),
              std::pair(fs::Color(0), fs::Color(7)));
}

// The menu editor's recovery copies through this service, checked on the bytes in the folder.
using fs::Event;

struct EditCopiesTest : EditFilesTest {
    using Editor = bramblet::Editor;
    const std::string full = "/c/work/a.txt";
    void SetUp() override {
        EditFilesTest::SetUp();
        files.RecoveryDir = "/c/rec";
    }
    std::string copyPath() {
        return RecoveryFolder(*mem, "/c/rec", ".blr", ".blr-path").name(full) + ".blr";
    }
    std::string copy() { return mem->ReadFile(copyPath()).value_or("(none)"); }
    // restFrom: the least size of a file whose first copy rests on it (the editor's own when
    // not given).
    std::unique_ptr<Editor> open(std::optional<std::uint64_t> restFrom = std::nullopt) {
        auto e = bramblet::New(nullptr, &files, {});
        if (restFrom) e->restFrom = *restFrom;
        EXPECT_TRUE(e->Open("a.txt"));
        return e;
    }
    // One step of editing, then the copy, due at once.
    static void step(Editor& e, const std::vector<Event>& keys) {
        for (auto& k : keys) ASSERT_TRUE(e.handle(k));
        e.saveRecovery(true);
    }
    // What a save would write now.
    static std::string saved(const Editor& e) { return bramblet::encodeFile(e.Text(), e.file.fmt); }
    std::string recovered() {
        auto r = files.LoadRecovery(full);
        return r ? *r : "(error) " + r.error().text();
    }
};

namespace keys {
using bramblet::fake::key;
using bramblet::fake::rune;
inline Event ctrl(char32_t r) {
    return rune(r, fs::ModCtrl);
}
inline Event ctrlKey(fs::Key k) {
    return key(k, fs::ModCtrl);
}
} // namespace keys

// Steps of editing that reach every kind of change a copy adds.
std::vector<std::vector<Event>> editSteps() {
    using namespace keys;
    return {
        {rune('x')},                              // at the start of the first line
        {ctrlKey(fs::KeyEnd), key(fs::KeyEnter)}, // a new last line
        {rune('y')},                              // typed on it
        {ctrlKey(fs::KeyHome), key(fs::KeyDown), key(fs::KeyBackspace)}, // joins the first two
        {ctrl('z')},                                                     // undone
        {ctrlKey(fs::KeyEnd), key(fs::KeyBackspace), key(fs::KeyBackspace)},
        {ctrlKey(fs::KeyHome), key(fs::KeyEnter), key(fs::KeyEnter)}, // empty lines at the start
        {ctrl('a'), ctrl('x')},                                       // everything cut
        {ctrl('v')},                                                  // and back
        {ctrlKey(fs::KeyHome), key(fs::KeyDelete), key(fs::KeyDelete)},
        {ctrlKey(fs::KeyEnd), ctrl('k'), rune('y')}, // the last line cut, the one above kept
        {ctrl('v')},                                 // and put back above the new last line
    };
}

TEST_F(EditCopiesTest, AddedChangesRecoverTheText) {
    struct Case {
        std::string label;
        std::optional<std::string> file; // absent: a new file
        bool appendsOnly;                // every copy after the first adds to it
    };
    const Case cases[] = {
        {"LF", "one\ntwo\nthree\n", true},
        {"CR LF", "one\r\ntwo\r\nthree\r\n", true},
        {"no final line end", "one\ntwo\nthree", true},
        {"byte order mark", "\xEF\xBB\xBFone\ntwo\nthree\n", true},
        {"code page 437", "one\n\x82two\nthree\n", true},
        {"empty", "", true},
        // Its empty text has no line end, its other texts one: whole copies between the two.
        {"new", std::nullopt, false},
    };
    const auto steps = editSteps();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        (void)mem->Remove(full);
        if (c.file) {
            ASSERT_TRUE(mem->WriteFile(full, *c.file));
        }
        auto e = open();
        std::string first;
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            step(*e, steps[i]);
            ASSERT_EQ(recovered(), saved(*e));
            if (i == 0) {
                first = copy();
                EXPECT_EQ(first, RecoveryHeader(saved(*e).size(), files.session()) + saved(*e) +
                                     RecoveryEndMark());
            } else if (c.appendsOnly) {
                EXPECT_TRUE(copy().starts_with(first.substr(0, first.size() - 5))) << copy();
                EXPECT_TRUE(copy().ends_with(RecoveryEndMark())) << copy();
            }
        }
        // The next run offers the copy, and saving what it gets back writes the same bytes.
        e->removeRecovery("");
        auto again = open();
        EXPECT_TRUE(again->recovery.offered);
        ASSERT_TRUE(again->loadRecovery());
        EXPECT_EQ(saved(*again), saved(*e));
        again->removeRecovery(full);
    }
}

TEST_F(EditCopiesTest, ACopyCostsWhatChanged) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + " of a file of some size\n";
    ASSERT_TRUE(mem->WriteFile(full, text));
    auto e = open();
    step(*e, {bramblet::fake::rune('a')});
    EXPECT_GE(mem->BytesWritten(), text.size());
    e->cursorLine = 10000;
    for (char32_t r : std::u32string(U"bc")) {
        auto before = mem->BytesWritten();
        step(*e, {bramblet::fake::rune(r), bramblet::fake::key(fs::KeyEnter)});
        EXPECT_LT(mem->BytesWritten() - before, 200u);
        EXPECT_EQ(recovered(), saved(*e));
    }
}

TEST_F(EditCopiesTest, CopiesAreMadeWholeAgainNowAndThen) {
    ASSERT_TRUE(mem->WriteFile(full, "short\n"));
    auto e = open();
    std::vector<int> whole;
    auto check = [&](int i) {
        ASSERT_EQ(recovered(), saved(*e)) << i;
        if (copy() ==
            RecoveryHeader(saved(*e).size(), files.session()) + saved(*e) + RecoveryEndMark())
            whole.push_back(i);
    };
    for (int i = 0; i < 300; ++i) {
        step(*e, {bramblet::fake::rune('k')});
        check(i);
    }
    // After 256 changes added to it.
    EXPECT_EQ(whole, (std::vector<int>{0, 257}));
    // Or once a change would outweigh the copy: it is made whole instead of added, and the
    // next change is added to it.
    e->clip = std::u32string(100000, U'p');
    step(*e, {keys::ctrl('v')});
    check(300);
    step(*e, {bramblet::fake::rune('k')});
    check(301);
    EXPECT_EQ(whole, (std::vector<int>{0, 257, 300}));
}

TEST_F(EditCopiesTest, TornAndOlderCopies) {
    ASSERT_TRUE(mem->WriteFile(full, "one\ntwo\n"));
    auto e = open();
    std::vector<std::string> texts, copies;
    for (char32_t r : std::u32string(U"abc")) {
        step(*e, {bramblet::fake::rune(r), bramblet::fake::key(fs::KeyEnter)});
        texts.push_back(saved(*e));
        copies.push_back(copy());
    }
    size_t whole = copies[0].size(), one = copies[1].size(), two = copies[2].size();
    // Each change goes in place of the end mark, which follows it again.
    size_t mark = RecoveryEndMark().size();
    EXPECT_TRUE(copies[1].starts_with(copies[0].substr(0, whole - mark)));
    EXPECT_TRUE(copies[2].ends_with(RecoveryEndMark()));
    // Where the text and the first change end in the last copy.
    size_t e0 = whole - mark, e1 = one - mark;
    // A write cut short loses the change it was adding and no other, and any cut is told, one
    // at the end of a change too.
    struct Case {
        size_t keep;
        std::string want;
    };
    for (auto [keep, want] : std::vector<Case>{{two - 1, texts[2]},
                                               {two - mark, texts[2]},
                                               {two - mark - 1, texts[1]},
                                               {e1 + 1, texts[1]},
                                               {e1 + 4, texts[1]},
                                               {e1, texts[1]},
                                               {e1 - 1, texts[0]},
                                               {e0, texts[0]},
                                               {two, texts[2]}}) {
        ASSERT_TRUE(mem->WriteFile(copyPath(), copies[2].substr(0, keep), 0600));
        EXPECT_EQ(recovered(), want) << keep;
        fendral::RecoveryFacts facts;
        ASSERT_TRUE(files.LoadRecoveryFacts(full, facts)) << keep;
        EXPECT_EQ(facts.cut, keep != two) << keep;
    }
    // A whole copy cut at its mark is offered as cut; cut inside its text, it is refused, and
    // the editor shows why.
    ASSERT_TRUE(mem->WriteFile(copyPath(), copies[0].substr(0, whole - 1), 0600));
    auto marked = open();
    EXPECT_TRUE(marked->recovery.offered);
    EXPECT_TRUE(marked->recovery.cut);
    ASSERT_TRUE(mem->WriteFile(copyPath(), copies[0].substr(0, e0 - 1), 0600));
    auto torn = open();
    EXPECT_FALSE(torn->recovery.offered);
    EXPECT_NE(recovered().find("the copy is not complete"), std::string::npos) << recovered();
    // A copy as older versions wrote it, with no header, is still offered and recovered.
    ASSERT_TRUE(mem->WriteFile(copyPath(), "older\ncopy\n", 0600));
    auto older = open();
    EXPECT_TRUE(older->recovery.offered);
    ASSERT_TRUE(older->loadRecovery());
    EXPECT_EQ(older->Text(), "older\ncopy");
}

TEST_F(EditCopiesTest, TheOfferSaysWhatTheCopyLacks) {
    std::int64_t now = 1714563900;
    mem->SetClock([&] { return fendral::Time{std::chrono::seconds(now)}; });
    ASSERT_TRUE(mem->WriteFile(full, "one\ntwo\n"));
    auto e = open();
    for (char32_t r : std::u32string(U"ab")) step(*e, {bramblet::fake::rune(r)});
    std::string kept = copy();
    struct Case {
        size_t cutBy;
        bool fileLater;
        bool cut, older;
    };
    for (auto c : std::vector<Case>{
             {0, false, false, false}, {1, false, true, false}, {0, true, false, true}}) {
        now += 10;
        ASSERT_TRUE(mem->WriteFile(copyPath(), kept.substr(0, kept.size() - c.cutBy), 0600));
        now += 10;
        if (c.fileLater) {
            ASSERT_TRUE(mem->WriteFile(full, "changed\n"));
        }
        auto again = open();
        EXPECT_TRUE(again->recovery.offered) << c.cutBy;
        EXPECT_EQ(again->recovery.cut, c.cut) << c.cutBy;
        EXPECT_EQ(again->recovery.older, c.older) << c.cutBy;
    }
}

TEST_F(EditCopiesTest, AFailedAdditionMakesAWholeCopy) {
    ASSERT_TRUE(mem->WriteFile(full, "one\ntwo\n"));
    auto e = open();
    step(*e, {bramblet::fake::rune('a')});
    // The copy's own name takes no writes; the whole copy goes through a new file.
    mem->FailOn("write", copyPath(), Error(Errc::other, "no space left on device"));
    step(*e, {bramblet::fake::rune('b')});
    EXPECT_EQ(copy(),
              RecoveryHeader(saved(*e).size(), files.session()) + saved(*e) + RecoveryEndMark());
    EXPECT_EQ(e->display.message, "");
    mem->FailOn("write", copyPath(), std::nullopt);
    std::string base = copy();
    step(*e, {bramblet::fake::rune('c')});
    EXPECT_TRUE(copy().starts_with(base.substr(0, base.size() - RecoveryEndMark().size())));
    EXPECT_GT(copy().size(), base.size());
    EXPECT_EQ(recovered(), saved(*e));
}

// A file large enough has its first copy rest on it: the change alone, with the size and hash
// of the bytes read. While the file holds those bytes, the copy gives the whole text at every
// step, in every format whose lines encode back to the bytes read; another format, or a file
// too small, is copied whole.
TEST_F(EditCopiesTest, TheFirstCopyRestsOnTheFileAsRead) {
    struct Case {
        std::string label, file;
        std::uint64_t restFrom;
        bool rests;
    };
    const std::string base(15, '\0');
    const Case cases[] = {
        {"LF", "one\ntwo\nthree\n", 0, true},
        {"CR LF", "one\r\ntwo\r\nthree\r\n", 0, true},
        {"no final line end", "one\ntwo\nthree", 0, true},
        {"byte order mark", "\xEF\xBB\xBFone\ntwo\nthree\n", 0, true},
        {"empty", "", 0, true},
        {"code page 437", "one\n\x82two\nthree\n", 0, false},
        {"too small", "one\ntwo\nthree\n", 15, false},
        {"large enough", "one\ntwo\nthree\n", 14, true},
    };
    const auto steps = editSteps();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(mem->WriteFile(full, c.file));
        auto e = open(c.restFrom);
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            step(*e, steps[i]);
            ASSERT_EQ(recovered(), saved(*e));
            // It names the file it rests on and holds none of its lines but the changed.
            if (i == 0) {
                EXPECT_EQ(copy().starts_with(std::string("\0ombrel-copy 3 ", 15)), c.rests)
                    << copy();
                EXPECT_EQ(copy().find("two") == std::string::npos, c.rests) << copy();
                EXPECT_EQ(copy().find(full + "\n") != std::string::npos, c.rests) << copy();
            }
        }
        e->removeRecovery("");
        auto again = open();
        EXPECT_TRUE(again->recovery.offered);
        EXPECT_FALSE(again->recovery.baseChanged);
        ASSERT_TRUE(again->loadRecovery());
        EXPECT_EQ(saved(*again), saved(*e));
        EXPECT_EQ(again->file.name, full);
        again->removeRecovery(full);
    }
}

// The file a copy rests on is written over after the editor was killed: in place with the same
// size and time, with another size, or removed. The copy cannot give the whole text any more,
// but every line changed is kept, in order; the editor says so and offers them as a text of no
// file, so that a save cannot put those lines alone in place of the file.
TEST_F(EditCopiesTest, ACopyWhoseFileChangedKeepsTheChangedLines) {
    using namespace keys;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(100 + i) + "\n";
    struct Case {
        std::string label;
        std::optional<std::string> after; // none: removed
    };
    std::string same = text;
    same[3] = 'X';
    for (const auto& c : std::vector<Case>{{"same size", same},
                                           {"longer", text + "more\n"},
                                           {"shorter", "short\n"},
                                           {"removed", std::nullopt}}) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(mem->WriteFile(full, text));
        auto e = open(0);
        auto at = [&](int line) {
            e->cursorLine = line;
            e->cursorCol = 0;
        };
        at(10);
        step(*e, {rune('A')});
        at(30);
        step(*e, {rune('B'), key(fs::KeyEnter), rune('C')});
        at(5);
        step(*e, {key(fs::KeyBackspace)}); // two lines joined
        EXPECT_EQ(recovered(), saved(*e));
        if (c.after) {
            ASSERT_TRUE(mem->WriteFile(full, *c.after));
        } else {
            ASSERT_TRUE(mem->Remove(full));
        }
        std::string lines = "line 104line 105\nAline 110\nB\nCline 130\n";
        EXPECT_EQ(recovered(), lines);
        fendral::RecoveryFacts facts;
        ASSERT_TRUE(files.LoadRecoveryFacts(full, facts));
        EXPECT_TRUE(facts.baseChanged);
        EXPECT_FALSE(facts.cut);
        if (!c.after) {
            ASSERT_TRUE(mem->WriteFile(full, "new\n"));
        }
        auto again = open();
        EXPECT_TRUE(again->recovery.offered);
        EXPECT_TRUE(again->recovery.baseChanged);
        ASSERT_TRUE(again->loadRecovery());
        EXPECT_EQ(saved(*again), lines);
        EXPECT_EQ(again->file.name, "");
        EXPECT_TRUE(again->dirty);
        again->removeRecovery(full);
    }
}

// Once the keys stop, the copy is made whole: it no longer needs the file, and the changes after
// it are added to it.
TEST_F(EditCopiesTest, ACopyOnTheFileIsMadeWholeOnceTheKeysStop) {
    ASSERT_TRUE(mem->WriteFile(full, "one\ntwo\nthree\n"));
    auto e = open(0);
    step(*e, {bramblet::fake::rune('a')});
    EXPECT_TRUE(e->wholeDue());
    // Not while a change waits for its copy.
    ASSERT_TRUE(e->handle(bramblet::fake::rune('b')));
    EXPECT_FALSE(e->wholeDue());
    e->saveRecovery(true);
    ASSERT_TRUE(e->wholeDue());
    EXPECT_EQ(*e->wholeDue(), e->recovery.saved + std::chrono::seconds(2));
    e->makeCopyWhole();
    e->recoveryIdle();
    EXPECT_EQ(copy(),
              RecoveryHeader(saved(*e).size(), files.session()) + saved(*e) + RecoveryEndMark());
    EXPECT_FALSE(e->wholeDue());
    ASSERT_TRUE(mem->WriteFile(full, "rewritten\n"));
    EXPECT_EQ(recovered(), saved(*e));
    std::string whole = copy();
    step(*e, {bramblet::fake::rune('c')});
    EXPECT_TRUE(copy().starts_with(whole.substr(0, whole.size() - RecoveryEndMark().size())));
    EXPECT_EQ(recovered(), saved(*e));
    EXPECT_FALSE(e->wholeDue());
    e->removeRecovery(full);
}

// A copy resting on a file lists by the name in its header, with no path file beside it; one
// kept under a session's own name has its path file as any other.
TEST_F(EditCopiesTest, ACopyOnAFileIsListed) {
    ASSERT_TRUE(mem->WriteFile(full, "one\n"));
    fendral::RecoveryBase on{
        .file = full, .size = 4, .hash = fendral::quickHash("one\n"), .lines = 1};
    ASSERT_TRUE(files.SaveRecoveryOnBase(full, on, 0, 1, "two\n"));
    EXPECT_FALSE(mem->Stat(copyPath().substr(0, copyPath().size() - 4) + ".blr-path"));
    std::string own = files.SessionRecoveryName(full);
    ASSERT_TRUE(files.SaveRecoveryOnBase(own, on, 0, 1, "three\n"));
    auto listed = files.RecoveryFiles();
    ASSERT_TRUE(listed);
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (std::vector<std::string>{own, full}));
    EXPECT_EQ(recovered(), "two\n");
    auto r = files.LoadRecovery(own);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "three\n");
}

} // namespace
} // namespace ombrel
