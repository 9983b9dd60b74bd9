// The console interrupt notification of the platform.
#pragma once

#include <atomic>
#include <functional>

// From now on Ctrl+C (and on Windows Ctrl+Break) no longer ends the process. Each sets *flag at
// once; onInterrupt is called for each on a watcher task, interrupts arriving while one is
// pending merged into it. The watcher starts with the first call of startInterruptWatcher; the
// interrupts that came before reach it then.
void subscribeInterrupts(std::atomic<bool>* flag, std::function<void()> onInterrupt);
void startInterruptWatcher();
// Starts the watcher now where a read of standard input, being the console, waits for it to end
// the read (Windows). A read of a terminal on POSIX gives way to the flag by itself.
void watchConsoleInput();
