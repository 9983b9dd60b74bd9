#include <charconv>
#include <string>

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A decimal integer with an optional sign; nothing else, and nothing out of range.
std::optional<long long> integer(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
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

settings parseSettings(std::string_view data) {
    settings st;
    while (true) {
        auto nl = data.find('\n');
        std::string_view line = trim(data.substr(0, nl));
        auto eq = line.find('=');
        if (eq != std::string_view::npos) {
            auto key = trim(line.substr(0, eq));
            auto value = trim(line.substr(eq + 1));
            if (key == "Keys") {
                std::string v(value);
                for (char& c : v)
                    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
                if (v == "modern") st.keys = KeyMode::modern;
                if (v == "wordstar") st.keys = KeyMode::wordstar;
            } else if (auto n = integer(value)) {
                if (key == "TextColor" && *n >= 0 && *n <= 15)
                    st.text = static_cast<std::uint8_t>(*n);
                if (key == "BackColor" && *n >= 0 && *n <= 15)
                    st.back = static_cast<std::uint8_t>(*n);
                if (key == "ScrollBars") st.scrollBars = *n != 0;
                if (key == "TabStops" && *n >= 1 && *n <= 99) st.tabStops = static_cast<int>(*n);
            }
        }
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    return st;
}

void Editor::loadSettings() {
    if (!opts.Config) return;
    auto data = opts.Config->Load();
    if (data) settings = parseSettings(*data);
}

} // namespace bramblet
