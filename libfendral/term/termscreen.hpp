// The full-screen terminal both editors draw on: a double-buffered cell grid flushed as ANSI
// sequences, with a size watcher running beside the program. Keys are read by the thread that
// waits for them, so that a key costs no hand-over between threads.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "libfendral/hangup.hpp"
#include "libfendral/screen/screen.hpp"
#include "libfendral/term/console.hpp"
#include "libfendral/term/keydecoder.hpp"
#include "libfendral/term/terminfo.hpp"

namespace fendral::term {

class Screen : public screen::Terminal, public screen::SuspendCap {
  public:
    static constexpr size_t eventCapacity = 64;
    // A byte device is read with the short time-out while undecoded bytes wait (a lone Escape
    // is settled after it), else with the long one, so that an idle screen does not wake up.
    static constexpr int readTimeoutMs = 25;
    static constexpr int idleTimeoutMs = 1000;

    Screen(std::shared_ptr<tty> dev, Terminfo ti, screen::Caps caps, bool shapes, bool mouse);
    ~Screen() override;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    screen::Caps GetCaps() override { return caps_; }
    Status Close() override;
    Status Flush() override;
    Result<screen::Event> PollEvent() override;
    bool CanPollFor() override { return true; }
    Result<std::optional<screen::Event>> PollEventFor(int ms) override;
    void SetCell(int x, int y, screen::Cell c) override;
    void SetCells(int x, int y, int w, std::span<const screen::Cell> cells) override;
    bool Pending() override;
    void ShowCursor(int x, int y, screen::Cursor shape) override;
    std::pair<int, int> Size() override;
    bool ReadAhead() override { return true; }
    void Sync() override;
    Status Suspend() override;
    Status Resume() override;

  private:
    friend Result<std::shared_ptr<Screen>> newScreen(std::shared_ptr<tty>, Terminfo, screen::Caps,
                                                     bool, bool);
    Status start();
    // Waits up to ms milliseconds (no limit when negative) for events, qmu_ held: reads the
    // device itself unless another thread reads it or the keys are off, then waits for that.
    void wait(std::unique_lock<std::mutex>& lk, int ms);
    // One read of the device and its decoding, qmu_ held but let go while the read waits.
    void readKeys(std::unique_lock<std::mutex>& lk, int ms);
    void watchSize(std::stop_token st);
    void resize(int cols, int rows);
    bool send(const screen::Event& e, std::stop_token st);
    // Takes the next event once a wait is over; qmu_ is held.
    Result<std::optional<screen::Event>> takeEvent(const std::stop_token& st);
    void style(std::string& out, screen::Color fg, screen::Color bg, screen::Attr attrs) const;
    Status close();
    std::string opening() const;
    std::string closing(screen::Cursor sent) const;
    void move(std::string& out, int y, int x);

    Terminfo ti_;
    std::shared_ptr<tty> tty_;
    keyDecoder dec_;
    screen::Caps caps_;
    bool shapes_, mouse_;

    std::mutex mu_; // guards the fields below up to closed_
    int cols_ = 0, rows_ = 0;
    std::vector<screen::Cell> front_, back_;
    // The cursor moves to each cell as sent, made once: the terminal's string is interpreted
    // afresh otherwise, for every run of changed cells. Empty until first used.
    std::vector<std::string> moves_;
    bool ansiMoves_ = false; // the cursor moves are the standard ones: written without the table
    std::array<std::string, 16> fgs_, bgs_; // the colour sequences, made once
    int cx_ = 0, cy_ = 0;
    screen::Cursor shape_ = 0, sentShape_ = 0;
    bool full_ = false;
    bool closed_ = false;
    bool suspended_ = false; // between Suspend and Resume: nothing is drawn
    bool reopen_ = false;    // resumed: the next flush opens the full screen again

    std::once_flag closing_;
    Status closeErr_;

    std::mutex qmu_;              // the event and error queues and the reading state
    std::condition_variable qcv_; // woken by close() as well: waits poll the stop token
    std::deque<screen::Event> events_;
    std::optional<Error> err_;
    bool reading_ = false; // a thread reads the device: only it touches pending_ and evs_
    bool keysOff_ = false; // between Suspend and Resume: the program run has the keys
    std::string pending_;  // bytes read but not decoded yet
    std::vector<screen::Event> evs_;

    std::stop_source stop_;
    std::jthread watcher_;
    // From start to the end of close: a lost terminal fails the key input instead of ending
    // the process before the editor has kept its changes.
    std::unique_ptr<HangupGuard> hangup_;
};

// Draws on dev with the sequences of ti; writes the opening sequences and starts the tasks.
Result<std::shared_ptr<Screen>> newScreen(std::shared_ptr<tty> dev, Terminfo ti, screen::Caps caps,
                                          bool shapes, bool mouse);

// Opens the console with mouse input and the screen on it: what the host's screen opener calls.
Result<std::shared_ptr<screen::Terminal>> Open();

} // namespace fendral::term
