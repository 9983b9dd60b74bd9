// The line editor's key terminal: the console as packed key codes.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "libfendral/host.hpp"
#include "libfendral/term/console.hpp"
#include "libfendral/term/keydecoder.hpp"

namespace fendral::term {

class Keys : public KeyTerminal {
  public:
    Keys(std::shared_ptr<tty> t, const Terminfo& ti) : t(std::move(t)), dec(ti) {}

    Result<screen::Code> ReadKey() override;
    Result<size_t> Write(std::string_view data) override;
    // 80 by 24 when the device cannot tell.
    std::pair<int, int> Size() override;
    Status Pause() override;
    Status Resume() override;
    std::optional<int> CursorColumn() override;
    // Restores the console; codes already queued are still handed out.
    Status Close();

    void push(const screen::Event& e);

    std::shared_ptr<tty> t;
    keyDecoder dec;
    std::deque<screen::Code> queue;
    std::string pending;
    bool closed = false;
};

// Opens the console in raw mode without mouse input.
Result<std::shared_ptr<Keys>> OpenKeys();

} // namespace fendral::term
