// Whether a read may wait, and a wait for input that gives way to an interrupt.
#pragma once

#include "libfendral/io.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Whether a read from r may wait for input: anything but a regular file (a pipe, a terminal, a
// FIFO, a device).
bool readMayBlock(fendral::Reader& r);

// Waits until a read of r would not wait, looking at the interrupt flag meanwhile: false once the
// shell is interrupted. Only an OS descriptor is waited on (a terminal, a pipe from a program);
// a read of the console thus gives way to Ctrl+C at once.
bool awaitInput(const Shell& sh, fendral::Reader& r);

} // namespace ombrel
