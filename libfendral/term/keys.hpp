// The line editor's key terminal: the console as packed key codes.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "libfendral/host.hpp"
#include "libfendral/term/console.hpp"
#include "libfendral/term/keydecoder.hpp"

namespace fendral::term {

class Keys : public KeyTerminal {
  public:
    // A device that delivers decoded events is another kind of device than one read as bytes:
    // which kind it is is found here, once.
    Keys(std::shared_ptr<tty> dev, const Terminfo& ti)
        : t(std::move(dev)), keyDev(dynamic_cast<keyTTY*>(t.get())), dec(ti) {}

    Result<screen::Code> ReadKey() override;
    Result<size_t> Write(std::string_view data) override;
    // 80 by 24 when the device cannot tell.
    std::pair<int, int> Size() override;
    Status Pause() override;
    Status Resume() override;
    std::optional<int> CursorColumn() override;
    // Asks a terminal read as bytes where the cursor is (ESC [ 6 n) and waits a moment for the
    // report, keeping the keys that come before it; none while keys are waiting to be read (the
    // line is drawn again for them at once) and from a terminal that did not answer once.
    std::optional<std::pair<int, int>> CursorAt() override;
    // Restores the console; codes already queued are still handed out.
    Status Close();

    void push(const screen::Event& e);

    // An interrupt that came as a notice rather than as a key (wine's console raises Ctrl+C as
    // a signal whatever the mode); safe from any task. The next ReadKey first takes every key
    // typed so far: when those hold a line's end the interrupt came after it and is the
    // command's, so nothing is added; otherwise a Ctrl+C follows them, which drops the line.
    void Interrupt();
    // Whether an interrupt told by Interrupt still stands once the reader comes to it (one that
    // the shell has answered since is dropped); always, when not set.
    std::function<bool()> interruptStands;

    std::shared_ptr<tty> t;
    keyTTY* keyDev; // null for a device read as bytes
    keyDecoder dec;
    std::deque<screen::Code> queue;
    std::string pending;
    bool closed = false;
    // A terminal read as bytes is asked to bracket what is pasted while the line editor has it
    // (not while a command runs), so that the editor can tell pasted text from typed keys.
    bool bracketPaste = false;
    // Cursor queries not answered yet, whose reports are taken apart from the keys; whether a
    // query went unanswered within its time.
    int reportsOwed = 0;
    bool noReports = false;
    std::vector<std::pair<int, int>> reports;

  private:
    void takeInterrupt();
    std::atomic<bool> interruptTold_{false};
    // Reads what the terminal has within ms milliseconds and queues its keys; false at a
    // time-out.
    Result<bool> fill(int ms);
};

// Opens the console in raw mode without mouse input.
Result<std::shared_ptr<Keys>> OpenKeys();

} // namespace fendral::term
