// In-memory screen, files, recovery store and clipboard for the editor's tests.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Quillo/editor.hpp"

namespace quillo::testing {

namespace scr = fendral::screen;

// Plays a script of events and then fails every poll with its final error. Cells drawn and the
// cursor shown are kept, so tests can compare the screen.
class scriptScreen : public scr::Screen {
  public:
    // An entry is a Result, so a script can place an error between two events and PollEvent
    // returns it in its turn.
    std::deque<Result<scr::Event>> events;
    Error end = fendral::eofError();
    int polls = 0;
    int w = 80, h = 24;
    // The cells lie row after row, w to a row. The initial size reads w and h, so those two must
    // stay declared before this member.
    std::vector<scr::Cell> cells = std::vector<scr::Cell>(std::size_t(w * h));
    // Both stay -1 until ShowCursor is first called, which tells a test that no cursor was placed.
    int cursorX = -1, cursorY = -1;
    scr::Cursor shape = scr::CursorHidden;
    int flushes = 0;

    void key(char32_t r) { events.push_back(scr::Event{.key = scr::KeyRune, .Rune = r}); }
    // A new size; every cell blank again.
    void resize(int width, int height) {
        // The sizes are kept as given, even negative, and only the cell count is clamped to zero.
        // No event is queued here, so a script that should report the change has to push one
        // itself.
        w = width;
        h = height;
        cells.assign(std::size_t(std::max(w, 0) * std::max(h, 0)), scr::Cell{});
    }
    // Nothing is checked here: x and y must lie inside the screen. With w at 80, cell (5, 2) is
    // index 165.
    scr::Cell& at(int x, int y) { return cells[std::size_t(y * w + x)]; }
    // The characters of row y as UTF-8; the right half of a wide character adds nothing.
    std::string row(int y) {
        std::u32string s;
        for (int x = 0; x < w; ++x)
            if (at(x, y).R != 0) s += at(x, y).R;
        return stringOf(s);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int y = 0; y < h; ++y) out.push_back(row(y));
        return out;
    }
    // The attribute of every cell of row y, one digit each.
    std::string attrs(int y) {
        std::string s;
        // The result reads as one digit a cell only while attr is 0 to 9; larger values give the
        // characters after '9'.
        for (int x = 0; x < w; ++x) s += char('0' + at(x, y).attr);
        return s;
    }

    scr::Caps GetCaps() override { return {}; }
    Status Flush() override {
        ++flushes;
        return {};
    }
    Result<scr::Event> PollEvent() override {
        // Failed polls count too. Once the script is used up, the same final error comes back
        // however often the caller polls.
        ++polls;
        if (events.empty()) return std::unexpected(end);
        auto e = events.front();
        events.pop_front();
        return e;
    }
    void SetCell(int x, int y, scr::Cell c) override {
        // Drawing outside the screen is dropped without a trace, so at() is not reached with an
        // index beyond the cells.
        if (x >= 0 && y >= 0 && x < w && y < h) at(x, y) = c;
    }
    void ShowCursor(int x, int y, scr::Cursor s) override {
        cursorX = x;
        cursorY = y;
        shape = s;
    }
    std::pair<int, int> Size() override { return {w, h}; }
};

class memFiles : public Files {
  public:
    std::map<std::string, std::string> files;
    std::map<std::string, Error> failures; // a name here fails every operation with the error
    // Only Stat looks here. A name with an entry here but none in files can be asked about, yet
    // reading it fails with notExist.
    std::map<std::string, FileInfo> infos;
    std::size_t blockBytes = 0; // ReadFileBlocks hands out blocks this long; 0: whole
    std::map<std::string, Error> readFailures; // a read of one of these fails after a first block

    Result<std::string> ReadFile(std::string_view name) override {
        if (auto f = failures.find(std::string(name)); f != failures.end())
            return std::unexpected(f->second);
        auto it = files.find(std::string(name));
        if (it == files.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        return it->second;
    }
    Status ReadFileBlocks(std::string_view name,
                          const std::function<void(std::string_view)>& take) override {
        // Reading through ReadFile first means that a missing name or one in failures ends the
        // call before take has seen a byte. The data is a copy, so take may change files while the
        // blocks are handed out.
        auto data = ReadFile(name);
        if (!data) return std::unexpected(data.error());
        std::string_view rest = *data;
        // With blockBytes 4, ten bytes arrive as 4, 4 and 2. An empty file makes no call of take
        // at all.
        std::size_t n = blockBytes ? blockBytes : std::max<std::size_t>(rest.size(), 1);
        for (bool first = true; !rest.empty(); first = false) {
            // The check is skipped on the first round, so the failure needs a second block:
            // blockBytes must be set and smaller than the file.
            if (auto f = readFailures.find(std::string(name)); f != readFailures.end() && !first)
                return std::unexpected(f->second);
            take(rest.substr(0, n));
            // substr shortens the last block by itself, but remove_prefix must not be given more
            // than is left.
            rest.remove_prefix(std::min(n, rest.size()));
        }
        return {};
    }
    Result<FileInfo> Stat(std::string_view name) override {
        // A failure set for the name wins over both an explicit info and the stored text.
        if (auto f = failures.find(std::string(name)); f != failures.end())
            return std::unexpected(f->second);
        auto it = infos.find(std::string(name));
        if (it != infos.end()) return it->second;
        auto f = files.find(std::string(name));
        if (f == files.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        // Without an explicit info only the size is filled in; the other fields keep their
        // defaults.
        return FileInfo{.Size = std::int64_t(f->second.size())};
    }
    Result<std::string> WriteFile(std::string_view name, std::string_view data) override {
        if (auto f = failures.find(std::string(name)); f != failures.end())
            return std::unexpected(f->second);
        // A write replaces the whole text but leaves infos alone, so an explicit info still
        // answers Stat afterwards.
        files[std::string(name)] = std::string(data);
        return std::string(name);
    }
};

class memRecoveryFiles : public memFiles, public RecoveryStore {
  public:
    // One object plays both parts, yet copies is separate from files, and the recovery calls do
    // not look at failures.
    RecoveryStore* Recovery() override { return this; }
    std::map<std::string, std::string> copies;
    std::optional<Error> saveFailure;
    int saves = 0, removes = 0;

    Result<std::string> LoadRecovery(std::string_view name) override {
        auto it = copies.find(std::string(name));
        if (it == copies.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        return it->second;
    }
    Status RemoveRecovery(std::string_view name) override {
        // Removing a copy that does not exist also succeeds and is counted.
        ++removes;
        copies.erase(std::string(name));
        return {};
    }
    Status SaveRecovery(std::string_view name, std::string_view data) override {
        // Attempts are counted, failed ones included. A failed save leaves the earlier copy as it
        // was.
        ++saves;
        if (saveFailure) return std::unexpected(*saveFailure);
        copies[std::string(name)] = std::string(data);
        return {};
    }
};

class memClipboard : public Clipboard {
  public:
    std::string text;
    std::optional<Error> failure;
    int sets = 0;

    Result<std::string> Get() override {
        if (failure) return std::unexpected(*failure);
        return text;
    }
    Status Set(const std::string& t) override {
        if (failure) return std::unexpected(*failure);
        // Unlike the saves of the recovery store, only successful calls are counted here.
        ++sets;
        text = t;
        return {};
    }
};

// A shell whose commands are test functions; it notes every command and the streams it got.
class fakeShell : public Shell {
  public:
    using body = std::function<Status(const std::string& command, ShellIO io)>;
    // Left empty, a command simply succeeds; the same holds for interactive.
    body run;
    std::function<Status(ShellIO io)> interactive;
    std::vector<std::string> commands;
    // Run and Interactive both add to this list in the order of the calls, so its indexes match
    // those of commands only while Interactive is not used.
    std::vector<ShellIO> ios;
    int interactives = 0;

    Status Run(const std::string& command, ShellIO io) override {
        // The command is noted before it runs, so the body can find itself at the back of
        // commands, and a failing command is noted as well.
        commands.push_back(command);
        ios.push_back(io);
        return run ? run(command, io) : Status{};
    }
    Status Interactive(ShellIO io) override {
        ++interactives;
        ios.push_back(io);
        return interactive ? interactive(io) : Status{};
    }
};

} // namespace quillo::testing
