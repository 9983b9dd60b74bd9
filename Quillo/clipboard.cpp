// The optional system clipboard behind the unnamed register and the registers * and +.
#include "Quillo/editor.hpp"

namespace quillo {

// A failure is only reported; the caller gets no result to check.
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
    // Text equal to the unnamed register's returns that register, keeping its own linewise flag.
    // For other text a final newline decides.
    if (auto it = regs.find('"'); it != regs.end() && it->second.text == text) return it->second;
    bool linewise = text.back() == '\n';
    return Register{std::move(text), linewise};
}

// Warns once, so that a missing clipboard does not repeat the message at every use.
void Editor::clipFailed(const Error& e) {
    if (clipWarned) return;
    clipWarned = true;
    errorf("The computer's clipboard can't be used: " + e.text());
}

} // namespace quillo
