// The key pump: while a shell command runs from the editor, one task owns the screen's input.
// It feeds the command's input, closes the command's interrupt signal on Ctrl+C and keeps every
// other event for the editor.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Quillo/editor.hpp"

namespace quillo {

// An item with err set is the pump's last: reading the screen failed.
struct pumpEvent {
    event ev;
    std::optional<Error> err;
};

class keyPump {
  public:
    explicit keyPump(fendral::screen::Screen& scr, bool eager) : eager(eager), scr_(scr) {}
    // Waits for the reader task, which ends once its current screen poll returns.
    ~keyPump();
    keyPump(const keyPump&) = delete;
    keyPump& operator=(const keyPump&) = delete;

    // The shell command has finished: its input gets no more keys, Ctrl+C no longer
    // interrupts, and the reader reads only while someone waits.
    void finish();
    // The next key for the command's input; none once the command has finished, the screen
    // failed, or the reader has ended with nothing queued.
    std::optional<Code> commandKey();
    // The command's interrupt signal.
    std::shared_ptr<const Signal> interruptSignal();
    // Whether Ctrl+C interrupted the command that has just finished; the Ctrl+C key that did
    // it is taken from the queue then, so that it does not reach the editor as well.
    bool takeInterrupt();

    // Every field below is guarded by mu; every change is followed by a broadcast on cond.
    std::mutex mu;
    std::condition_variable cond;
    std::deque<pumpEvent> events;
    bool running = false;
    bool stop = false;
    bool done = false;
    const bool eager;
    int wanting = 0;
    std::shared_ptr<Signal> interrupt;
    bool once = false; // interrupt closed during this command

  private:
    friend struct Editor;
    bool wantsRead() const;
    void read();
    // Readies the pump for the next command; the reader task is started when none runs.
    void begin();

    fendral::screen::Screen& scr_;
    std::jthread task_;
};

} // namespace quillo
