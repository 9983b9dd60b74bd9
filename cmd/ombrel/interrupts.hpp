// The console interrupt notification of the platform.
#pragma once

#include <functional>

// From now on Ctrl+C (and on Windows Ctrl+Break) no longer ends the process: a watcher task
// calls onInterrupt for each, interrupts arriving while one is pending merged into it.
void subscribeInterrupts(std::function<void()> onInterrupt);
