#include "libfendral/utf8.hpp"

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace {

constexpr size_t clipboardLimit = 1 << 20;

void warnClipboard(Editor& e, const Error& err) {
    if (e.clipWarned) return;
    e.ui.message = "The computer's clipboard can't be used: " + err.text();
    e.clipWarned = true;
}

} // namespace

std::string cleanClipboard(std::string_view text) {
    if (text.size() > clipboardLimit) {
        size_t cut = clipboardLimit;
        // Back up to the lead byte of the last character and drop it when it is incomplete.
        size_t p = cut;
        while (p > 0 && cut - p < 4 && (static_cast<unsigned char>(text[p - 1]) & 0xC0) == 0x80)
            --p;
        if (p > 0) {
            auto lead = static_cast<unsigned char>(text[p - 1]);
            size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (p - 1 + len > cut) cut = p - 1;
        }
        text = text.substr(0, cut);
    }
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = fendral::decodeUtf8At(text, i);
        if (c == U'\r') {
            if (i < text.size() && text[i] == '\n') ++i;
            c = U'\n';
        }
        bool keep = c == U'\n' || c == U'\t' ||
                    (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0xFFFD);
        if (keep) fendral::appendUtf8(out, c);
    }
    return out;
}

void Editor::flushClip() {
    if (!clipOut) return;
    clipOut = false;
    if (!opts.Clipboard) return;
    if (auto st = opts.Clipboard->Set(fendral::encodeUtf8(clip)); !st)
        warnClipboard(*this, st.error());
}

std::pair<std::u32string, bool> Editor::pasteText() {
    if (opts.Clipboard) {
        auto got = opts.Clipboard->Get();
        if (got) {
            auto text = fendral::decodeUtf8(cleanClipboard(*got));
            if (!text.empty() && text != clip) return {text, false};
        } else {
            warnClipboard(*this, got.error());
        }
    }
    return {clip, clipLine};
}

} // namespace bramblet
