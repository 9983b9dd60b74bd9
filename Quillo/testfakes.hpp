// In-memory screen, files, recovery store and clipboard for the editor's tests.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "Quillo/editor.hpp"

namespace quillo::testing {

namespace scr = fendral::screen;

// Plays a script of events and then fails every poll with its final error.
class scriptScreen : public scr::Screen {
  public:
    // An entry can hold an error in place of an event, so a script can fail one poll and still
    // deliver the events after it.
    std::deque<Result<scr::Event>> events;
    Error end = fendral::eofError();
    // Counts failed polls too, including those made after the script has run out.
    int polls = 0;

    void key(char32_t r) { events.push_back(scr::Event{.key = scr::KeyRune, .Rune = r}); }
    scr::Caps GetCaps() override { return {}; }
    Status Flush() override { return {}; }
    // Never blocks. An empty script gives the same final error on every call, so a loop that polls
    // until it gets an error comes to an end.
    Result<scr::Event> PollEvent() override {
        ++polls;
        if (events.empty()) return std::unexpected(end);
        // Copied before the pop, which destroys the front entry.
        auto e = events.front();
        events.pop_front();
        return e;
    }
    void SetCell(int, int, scr::Cell) override {}
    void ShowCursor(int, int, scr::Cursor) override {}
    std::pair<int, int> Size() override { return {80, 24}; }
};

class memFiles : public Files {
  public:
    std::map<std::string, std::string> files;
    std::map<std::string, Error> failures; // a name here fails every operation with the error
    // Takes precedence over the size worked out from files. A name that is only here can be
    // statted but not read.
    std::map<std::string, FileInfo> infos;

    Result<std::string> ReadFile(const std::string& name) override {
        if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
        auto it = files.find(name);
        if (it == files.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        return it->second;
    }
    // A scripted failure wins, then an entry in infos, then the contents: a file holding "abc"
    // reports Size 3 and leaves the other fields at their defaults.
    Result<FileInfo> Stat(const std::string& name) override {
        if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
        auto it = infos.find(name);
        if (it != infos.end()) return it->second;
        auto f = files.find(name);
        if (f == files.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        return FileInfo{.Size = std::int64_t(f->second.size())};
    }
    // The failure is checked before the store, so a failed write leaves the old contents in place.
    // On success the name comes back unchanged.
    Result<std::string> WriteFile(const std::string& name, std::string_view data) override {
        if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
        files[name] = std::string(data);
        return name;
    }
};

// The recovery methods do not look at failures: a name can fail as a file while its copy still
// loads and saves. Only saveFailure makes a save fail.
class memRecoveryFiles : public memFiles, public RecoveryStore {
  public:
    std::map<std::string, std::string> copies;
    std::optional<Error> saveFailure;
    // Both count attempts: a save that fails is counted, and so is a removal that finds no copy.
    int saves = 0, removes = 0;

    Result<std::string> LoadRecovery(const std::string& name) override {
        auto it = copies.find(name);
        if (it == copies.end()) return fendral::fail(fendral::Errc::notExist, "does not exist");
        return it->second;
    }
    Status RemoveRecovery(const std::string& name) override {
        ++removes;
        copies.erase(name);
        return {};
    }
    Status SaveRecovery(const std::string& name, std::string_view data) override {
        ++saves;
        if (saveFailure) return std::unexpected(*saveFailure);
        copies[name] = std::string(data);
        return {};
    }
};

class memClipboard : public Clipboard {
  public:
    std::string text;
    std::optional<Error> failure;
    // Counts only the calls that stored text, unlike saves above, because Set checks failure
    // first.
    int sets = 0;

    Result<std::string> Get() override {
        if (failure) return std::unexpected(*failure);
        return text;
    }
    Status Set(const std::string& t) override {
        if (failure) return std::unexpected(*failure);
        ++sets;
        text = t;
        return {};
    }
};

} // namespace quillo::testing
