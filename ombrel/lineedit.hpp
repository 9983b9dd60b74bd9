// The line editor: one line of input at the console over a key terminal, with history recall and
// Tab completion; every key redraws prompt and line in one write.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"

namespace ombrel {

// The error of a line the user interrupted with Ctrl+C.
fendral::Error errInterrupted();

// (line text, cursor byte offset) -> (word start byte offset, candidates).
using completeFunc =
    std::function<std::pair<int, std::vector<std::string>>(const std::string&, int)>;

class lineEditor {
  public:
    explicit lineEditor(std::shared_ptr<fendral::KeyTerminal> t) : t(std::move(t)) {}

    // One line without its line end; or errInterrupted, the end-of-input error, or a key
    // terminal error.
    fendral::Result<std::string> readLine(const std::string& prompt);
    void draw(const std::string& prompt, const std::u32string& line, size_t cursor);
    void addHistory(const std::string& line);
    int width();
    // Moves the cursor to the start of a line of its own, keeping what is left of it: output
    // that ended without a line feed stays on screen, and a report or prompt drawn next starts
    // at column 0.
    void freshLine();

    std::shared_ptr<fendral::KeyTerminal> t;
    std::vector<std::string> hist;
    completeFunc complete;
    // Whether something else may write to the terminal while a line is read (a background job
    // runs): each draw then first looks whether the cursor is still where the last one left it
    // (the first, whether it is at the start of a row, where a line is read from), and draws on
    // a row of its own below what was written when it is not.
    std::function<bool()> othersMayWrite;
    bool watch = false;
    std::optional<std::pair<int, int>> drawnAt; // column and row the last draw left the cursor at
    bool atRowStart = false; // no draw since the cursor was put at the start of a row
    int cursorRow = 0;
    // Inside a bracketed paste, which may go on past the line it ended; whether the last pasted
    // key was a carriage return (a line feed right after it ends no second line).
    bool pasting = false;
    bool pastedCR = false;
};

// A completion listing laid out in columns for the width.
std::string columns(const std::vector<std::string>& items, int width);

} // namespace ombrel
