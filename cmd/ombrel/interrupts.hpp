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
// Starts the watcher at once where only it can end a read of the console (Windows, standard
// input a console). Nothing on POSIX, where a read of a terminal looks at the flag itself: a
// process that has started no thread keeps its shared counts and allocations free of atomic
// operations, which in-process pipelines and command substitutions make by the thousand.
void watchConsoleReads();
