// The byte-stream key decoder: control characters, UTF-8 text and escape sequences to events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/screen/screen.hpp"
#include "libfendral/term/terminfo.hpp"

namespace fendral::term {

// The xterm modifier parameter m (2 and up) as modifiers.
screen::Mod modifiers(std::int64_t m);

class keyDecoder {
  public:
    // An unfinished sequence longer than this is not held back: its bytes are delivered as keys.
    static constexpr std::size_t maxPending = 64;

    explicit keyDecoder(const Terminfo& ti);

    // Decodes as many whole keys as buf holds, appending their events to out. Returns the rest
    // (a suffix of buf) that must wait for more bytes; with flush nothing waits.
    std::string_view decode(std::string_view buf, bool flush,
                            std::vector<screen::Event>& out) const;
    // The same while the terminal owes the answer to a cursor query: a report CSI row ; col R
    // that starts a key is taken apart from the keys (the same bytes are a modified F3 key
    // otherwise) and its column and row, 0 first, are appended to reports.
    std::string_view decode(std::string_view buf, bool flush, std::vector<screen::Event>& out,
                            std::vector<std::pair<int, int>>& reports) const;
    // The length of a cursor report at the start of buf, its column and row; len 0 for none.
    struct cursorReport {
        std::size_t len = 0;
        int col = 0, row = 0;
    };
    static cursorReport report(std::string_view buf);

    // The same, returning the events.
    std::pair<std::vector<screen::Event>, std::string_view> decode(std::string_view buf,
                                                                   bool flush) const {
        std::vector<screen::Event> out;
        std::string_view rest = decode(buf, flush, out);
        return {std::move(out), rest};
    }

    // One key from the start of buf: its event (Key 0 for none), its length, or incomplete.
    struct step {
        screen::Event ev;
        std::size_t len = 0;
        bool incomplete = false;
    };
    step one(std::string_view buf) const;
    // What an incomplete beginning stands for when no more bytes will come.
    static step partial(std::string_view buf);
    static step single(std::string_view buf);
    static step csiKey(std::string_view buf);
    static step escape(std::string_view buf, bool longer);
    static screen::Event sgrMouse(std::string_view params, char final);

    // The description's key sequences, each beginning with ESC.
    std::map<std::string, screen::Event, std::less<>> seqs;

  private:
    std::string_view decodeKeys(std::string_view buf, bool flush, std::vector<screen::Event>& out,
                                std::vector<std::pair<int, int>>* reports) const;
    // seqs flattened and grouped by their second byte, for the longest-match search.
    std::vector<std::pair<std::string, screen::Event>> bySecond_;
    std::array<std::uint32_t, 257> groupStart_{};
    bool seqsBuiltIn_ = false;
};

inline keyDecoder newKeyDecoder(const Terminfo& ti) {
    return keyDecoder(ti);
}

} // namespace fendral::term
