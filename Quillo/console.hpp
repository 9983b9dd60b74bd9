// The text console that a shell command run from the editor writes to and reads from: a small
// terminal drawn over the editor's screen, keeping the last lines of output and letting the user
// type a line for the command's input.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillo/editor.hpp"

namespace quillo {

// What the console's reader gives for Ctrl+C; the shell glue tests for it with isInterrupt.
Error errInterrupt();
bool isInterrupt(const Error& e);

class console : public fendral::Reader, public fendral::Writer {
  public:
    static constexpr std::size_t maxLines = 1000;

    explicit console(Editor& e) : e_(e) {}

    // Always takes the whole data.
    Result<std::size_t> Write(std::string_view data) override;
    // At most one typed line (or the rest of one), end of input, or errInterrupt.
    Result<std::size_t> Read(std::span<char> buf) override;

    // Paints the console and flushes; with the lock held, or before the command starts.
    void draw();
    // The closing prompt; runs on the editor's task after the command has returned.
    void waitForEnter();
    // Ends the output with a line break unless the current line is empty, then writes text.
    void report(std::string_view text);
    // The command is over: later writes are dropped and reads give end of input, without
    // touching the screen. A program's input copier may still read after its command returned.
    void close();

    // Where the reader takes its keys; absent: the editor's own key reading.
    std::shared_ptr<keyPump> pump;

    // Shown text and reader state, for tests; read them only while no command runs.
    const std::deque<std::u32string>& shown() const { return lines_; }
    const std::u32string& typed() const { return typed_; }

  private:
    void put(char32_t ch);
    void decode(std::string_view data);
    std::optional<Code> key(std::unique_lock<std::mutex>& lock);
    void echo();

    std::mutex mu_;
    Editor& e_;
    std::deque<std::u32string> lines_{std::u32string()};
    std::size_t col_ = 0;
    std::string partial_;
    int esc_ = 0;
    std::u32string typed_;
    std::string pending_;
    bool eof_ = false;
    bool closed_ = false;
};

} // namespace quillo
