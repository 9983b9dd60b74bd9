// The optional system clipboard behind the unnamed register and the registers * and +.
#include "Quillo/editor.hpp"

namespace quillo {

std::string cleanClipboard(std::string_view text) {
    constexpr std::size_t maxClip = 1 << 20;
    if (text.size() > maxClip) {
        text = text.substr(0, maxClip);
        // Drop a character cut short at the end: find its lead byte among the last four.
        std::size_t k = text.size();
        for (int back = 1; back <= 4 && back <= int(text.size()); ++back) {
            auto b = static_cast<unsigned char>(text[text.size() - back]);
            if ((b & 0xC0) == 0x80) continue;
            int need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (need > back) k = text.size() - back;
            break;
        }
        text = text.substr(0, k);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r') {
            out += '\n';
            i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        utf8Char u = utf8At(text, i);
        if (u.len == 0) {
            ++i;
            continue;
        }
        char32_t r = u.r;
        bool keep = r == '\n' || r == '\t' ||
                    (r >= 0x20 && r != 0x7F && !(r >= 0x80 && r <= 0x9F) && r != 0xFFFD);
        if (keep) out.append(text.substr(i, u.len));
        i += u.len;
    }
    return out;
}

void Editor::setClipboard(const std::string& text) {
    if (auto s = clip->Set(text); !s) clipFailed(s.error());
}

std::optional<Register> Editor::clipboardReg() {
    auto got = clip->Get();
    if (!got) {
        clipFailed(got.error());
        return std::nullopt;
    }
    std::string text = cleanClipboard(*got);
    if (text.empty()) return std::nullopt;
    if (auto it = regs.find('"'); it != regs.end() && it->second.text == text) return it->second;
    bool linewise = text.back() == '\n';
    return Register{std::move(text), linewise};
}

void Editor::clipFailed(const Error& e) {
    if (clipWarned) return;
    clipWarned = true;
    errorf("The computer's clipboard can't be used: " + e.text());
}

} // namespace quillo
