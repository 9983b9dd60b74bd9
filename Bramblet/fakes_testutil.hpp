// Test doubles for the editor's screen and services.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet::fake {

namespace fs = fendral::screen;

inline Event rune(char32_t r, fs::Mod mod = 0) {
    Event e;
    e.key = fs::KeyRune;
    e.Rune = r;
    e.mod = mod;
    return e;
}
inline Event key(fs::Key k, fs::Mod mod = 0) {
    Event e;
    e.key = k;
    e.mod = mod;
    return e;
}
inline Event resize() {
    Event e;
    e.Resize = true;
    return e;
}

// A screen that plays a script of events; once the script is used up every poll reports end of
// input, so no loop over it can wait for ever.
class FakeScreen : public fs::Terminal {
  public:
    std::deque<Result<Event>> script;
    fs::Caps caps{16, true, false};
    int w = 80, h = 25;
    int flushes = 0, polls = 0;
    std::optional<Error> flushError;
    std::function<void()> onFlush;
    std::function<void(const Event&)> onPoll;

    fs::Caps GetCaps() override { return caps; }
    Status Flush() override {
        ++flushes;
        if (onFlush) onFlush();
        if (flushError) return fendral::fail(*flushError);
        return {};
    }
    Result<Event> PollEvent() override {
        ++polls;
        if (script.empty()) return fendral::fail(fendral::eofError());
        auto ev = script.front();
        script.pop_front();
        if (ev && onPoll) onPoll(*ev);
        return ev;
    }
    // The cells written, row by row; cells outside the size are dropped as a terminal would.
    std::vector<fs::Cell> cells;
    int curX = -1, curY = -1;
    fs::Cursor curShape = fs::CursorHidden;

    void SetCell(int x, int y, fs::Cell c) override {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        if (cells.size() != static_cast<size_t>(w * h)) cells.assign(w * h, fs::Cell{});
        cells[y * w + x] = c;
    }
    void ShowCursor(int x, int y, fs::Cursor shape) override {
        curX = x;
        curY = y;
        curShape = shape;
    }
    fs::Cell cell(int x, int y) const {
        if (cells.empty() || x < 0 || y < 0 || x >= w || y >= h) return {};
        return cells[y * w + x];
    }
    // The characters of row y from column x on (n of them, or to the edge), in UTF-8; the right
    // half of a wide character is left out.
    std::string row(int y, int x = 0, int n = -1) const {
        std::string out;
        int end = n < 0 ? w : std::min(w, x + n);
        for (int i = x; i < end; ++i)
            if (char32_t r = cell(i, y).R) fendral::appendUtf8(out, r);
        return out;
    }
    std::pair<int, int> Size() override { return {w, h}; }
    Status Close() override { return {}; }
};

class FakeFiles : public Files {
  public:
    std::map<std::string, std::string> files;
    Result<std::string> Abs(std::string_view name) override { return "/" + std::string(name); }
    std::vector<std::string> Drives() override { return {}; }
    std::pair<std::vector<FileEntry>, std::optional<Error>> ReadDir(std::string_view) override {
        return {{}, std::nullopt};
    }
    Result<std::string> ReadFile(std::string_view name) override {
        auto it = files.find(std::string(name));
        if (it == files.end()) return fendral::fail(fendral::Errc::notExist, "no such file");
        return it->second;
    }
    Result<std::string> WriteFile(std::string_view name, std::string_view data) override {
        files[std::string(name)] = data;
        return std::string(name);
    }
};

class FakeRecoveryFiles : public FakeFiles, public RecoveryStore {
  public:
    RecoveryStore* Recovery() override { return this; }
    std::map<std::string, std::string> copies;
    std::vector<std::string> removed;
    int saves = 0;
    std::optional<Error> saveError;
    Result<std::string> LoadRecovery(std::string_view name) override {
        auto it = copies.find(std::string(name));
        if (it == copies.end()) return fendral::fail(fendral::Errc::notExist, "no copy");
        return it->second;
    }
    Result<std::vector<std::string>> RecoveryFiles() override {
        std::vector<std::string> names;
        for (auto& [n, _] : copies) names.push_back(n);
        return names;
    }
    Status RemoveRecovery(std::string_view name) override {
        removed.emplace_back(name);
        copies.erase(std::string(name));
        return {};
    }
    Status SaveRecovery(std::string_view name, std::string_view data) override {
        ++saves;
        if (saveError) return fendral::fail(*saveError);
        copies[std::string(name)] = data;
        return {};
    }
};

class FakeConfig : public Config {
  public:
    Result<std::string> data;
    std::vector<std::string> saved;
    explicit FakeConfig(Result<std::string> d) : data(std::move(d)) {}
    Result<std::string> Load() override { return data; }
    Status Save(std::string_view d) override {
        saved.emplace_back(d);
        return {};
    }
};

class FakeClipboard : public Clipboard {
  public:
    Result<std::string> text = std::string();
    std::optional<Error> setError;
    std::vector<std::string> sets;
    Result<std::string> Get() override { return text; }
    Status Set(std::string_view t) override {
        sets.emplace_back(t);
        if (setError) return fendral::fail(*setError);
        return {};
    }
};

// The text of the editor's lines, one string per line, in UTF-8.
inline std::vector<std::string> linesOf(const Editor& e) {
    std::vector<std::string> out;
    for (const auto& l : e.buf->lines) out.emplace_back(l.bytes());
    return out;
}

// A 40 x 16 dialog with one item of each kind, in the order a caller would lay them out.
inline dialog sampleDialog() {
    dialog d;
    d.title = "Sample";
    d.w = 40;
    d.h = 16;
    // Members are set one by one: g++ 12 warns on designated initializers that skip members.
    auto add = [&](itemKind kind, int x, int y, auto&& set) {
        item it;
        it.kind = kind;
        it.x = x;
        it.y = y;
        set(it);
        d.add(std::move(it));
    };
    add(kindLabel, 1, 1, [](item& it) { it.label = "&Name:"; });
    add(kindText, 8, 1, [](item& it) {
        it.w = 10;
        it.id = "name";
        it.text = U"abc";
    });
    add(kindCheck, 1, 4, [](item& it) {
        it.label = "&Match Case";
        it.id = "case";
    });
    add(kindOptions, 20, 4, [](item& it) {
        it.id = "dir";
        it.options = {"&Up", "&Down"};
    });
    add(kindList, 1, 6, [](item& it) {
        it.w = 8;
        it.h = 3;
        it.id = "files";
        it.list = {"one", "two", "three", "four"};
    });
    d.buttons({"OK", "Cancel", "&Help"});
    return d;
}

} // namespace bramblet::fake
