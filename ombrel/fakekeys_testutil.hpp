// A scripted key terminal for the line editor's and the interactive loop's tests.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/host.hpp"
#include "libfendral/screen/screen.hpp"

namespace ombrel::testing {

namespace sc = fendral::screen;

inline constexpr sc::Code key(sc::Key k) {
    return sc::KindCode(k);
}
inline constexpr sc::Code ctrl(char c) {
    return sc::Ctrl(sc::Code(c));
}

// The codes of typed text, one per code point.
inline std::vector<sc::Code> typed(std::u32string_view text) {
    std::vector<sc::Code> out;
    for (char32_t c : text) out.push_back(sc::Code(c));
    return out;
}

// Hands out the scripted codes in order; once they have run out, ReadKey fails (so no test can
// wait for a key). Every Write is recorded on its own; Pause and Resume are logged in calls.
class fakeKeys : public fendral::KeyTerminal {
  public:
    fakeKeys() = default;
    explicit fakeKeys(std::vector<sc::Code> codes) { add(codes); }

    void add(const std::vector<sc::Code>& codes) {
        for (sc::Code c : codes) script.push_back(c);
    }
    void add(std::u32string_view text) { add(typed(text)); }

    fendral::Result<sc::Code> ReadKey() override {
        if (script.empty()) return fendral::fail(fendral::Errc::closed, "no more keys");
        sc::Code c = script.front();
        script.pop_front();
        return c;
    }
    fendral::Status Pause() override {
        calls.push_back("pause");
        return {};
    }
    fendral::Status Resume() override {
        calls.push_back("resume");
        return {};
    }
    std::pair<int, int> Size() override { return {cols, rows}; }
    std::optional<int> CursorColumn() override { return column; }
    // The scripted cursor places in turn; none once they have run out.
    std::optional<std::pair<int, int>> CursorAt() override {
        ++asked;
        if (places.empty()) return std::nullopt;
        auto at = places.front();
        places.pop_front();
        return at;
    }
    fendral::Result<size_t> Write(std::string_view data) override {
        writes.emplace_back(data);
        if (writeFails) return fendral::fail(fendral::Errc::other, "write failed");
        return data.size();
    }

    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }

    std::deque<sc::Code> script;
    std::vector<std::string> writes;
    std::vector<std::string> calls;
    int cols = 80, rows = 24;
    std::optional<int> column; // the cursor's column, when the device tells it
    std::deque<std::optional<std::pair<int, int>>> places;
    int asked = 0;
    bool writeFails = false;
};

} // namespace ombrel::testing
