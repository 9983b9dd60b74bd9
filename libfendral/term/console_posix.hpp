// The console device on a POSIX terminal: raw mode over termios, the size over TIOCGWINSZ with
// SIGWINCH, input through poll. It delivers bytes; its users decode them.
#pragma once

#include <memory>

#include "libfendral/term/console.hpp"

namespace fendral::term {

// Opens the device on the terminal descriptors in and out (borrowed, never closed) and switches
// the terminal to raw mode: no line input, echo, signal keys, flow control or CR/NL mapping, no
// output processing.
Result<std::shared_ptr<tty>> openPosixTTY(int in, int out);

} // namespace fendral::term
