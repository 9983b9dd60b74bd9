// Key scripts for the editor's tests: text with <Name> for named keys (<PS> and <PE> the bounds
// of a paste through the terminal) and <C-x> for Ctrl keys,
// and buffers written as one string with "|" before the cursor's character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillo/editor.hpp"
#include "Quillo/keys.hpp"

namespace quillo::testing {

inline std::vector<Code> parseKeys(std::string_view s) {
    static const std::pair<std::string_view, Code> names[] = {
        {"Esc", keys::Esc},       {"CR", keys::Enter},    {"BS", keys::Backspace},
        {"Tab", keys::Tab},       {"Del", keys::Delete},  {"Up", keys::Up},
        {"Down", keys::Down},     {"Left", keys::Left},   {"Right", keys::Right},
        {"Home", keys::Home},     {"End", keys::End},     {"Ins", keys::Insert},
        {"PgUp", keys::PgUp},     {"PgDn", keys::PgDn},   {"lt", Code('<')},
        {"PS", keys::PasteStart}, {"PE", keys::PasteEnd},
    };
    std::vector<Code> out;
    std::u32string r = runesOf(s);
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] == '<') {
            auto close = r.find('>', i);
            if (close != std::u32string::npos && close > i + 1) {
                std::string name = stringOf(r.substr(i + 1, close - i - 1));
                Code k = 0;
                if (name.size() == 3 && name.starts_with("C-")) k = keys::ctrl(name[2]);
                for (auto& [n, c] : names)
                    if (n == name) k = c;
                if (k) {
                    out.push_back(k);
                    i = close;
                    continue;
                }
            }
        }
        out.push_back(Code(r[i]));
    }
    return out;
}

// Lines and cursor from "ab|c\nd": the cursor stands on c.
struct buffer {
    std::vector<std::u32string> lines;
    pos cur;
    bool operator==(const buffer&) const = default;
};

inline buffer parseBuffer(std::string_view s) {
    buffer b;
    b.lines.emplace_back();
    for (char32_t r : runesOf(s)) {
        if (r == '\n')
            b.lines.emplace_back();
        else if (r == '|')
            b.cur = {int(b.lines.size()) - 1, int(b.lines.back().size())};
        else
            b.lines.back() += r;
    }
    return b;
}

inline std::string showBuffer(const Editor& e) {
    std::u32string s;
    for (std::size_t i = 0; i < e.buf.lines.size(); ++i) {
        if (i) s += U'\n';
        const auto& l = e.buf.lines[i].str();
        if (int(i) == e.cur.line) {
            std::size_t c = std::min<std::size_t>(std::size_t(e.cur.col), l.size());
            s += l.substr(0, c) + U"|" + l.substr(c);
        } else {
            s += l;
        }
    }
    return stringOf(s);
}

inline void load(Editor& e, std::string_view text) {
    buffer b = parseBuffer(text);
    e.setLines(std::vector<Line>(b.lines.begin(), b.lines.end()));
    e.cur = b.cur;
    e.want = e.screenCol(e.cur);
}

// Queues the keys and runs commands until they are used up; false when a command wanted more.
inline bool play(Editor& e, std::string_view script) {
    auto ks = parseKeys(script);
    e.keys.queue.insert(e.keys.queue.end(), ks.begin(), ks.end());
    try {
        while (!e.keys.queue.empty()) e.command();
    } catch (const errInput&) {
        return false;
    }
    return true;
}

} // namespace quillo::testing
