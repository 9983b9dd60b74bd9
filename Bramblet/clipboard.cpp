// The menu editor's clipboard: the host's when it has one, the editor's own otherwise.
#include "libfendral/utf8.hpp"

#include "Bramblet/editor.hpp"

namespace bramblet {

namespace {

// Latches clipWarned, so a clipboard that keeps failing shows its message once per editor instead
// of at each copy and paste.
void warnClipboard(Editor& e, const Error& err) {
    if (e.clipWarned) return;
    e.display.message = "The computer's clipboard can't be used: " + err.text();
    e.clipWarned = true;
}

} // namespace

void Editor::flushClip() {
    if (!clipOut) return;
    // Cleared before the attempt, so a failed Set is not tried again for the same text.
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
            // The host returning the editor's own clip falls through, to keep its clipLine flag.
            if (!text.empty() && text != clip) return {text, false};
        } else {
            warnClipboard(*this, got.error());
        }
    }
    return {clip, clipLine};
}

} // namespace bramblet
