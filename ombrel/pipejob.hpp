// Background and stopped jobs, and the job built-ins jobs, fg, bg and wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libfendral/host.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

// One job. id, cmd and proc never change after filing; stopped is guarded by the table's mutex;
// the rest by the job's own mutex.
struct job {
    std::int64_t id = 0;
    std::string cmd;
    std::shared_ptr<fendral::StoppableProcess> proc; // stopped jobs only
    bool stopped = false;

    std::mutex mu;
    std::condition_variable cv; // any change of the fields below
    bool done = false;          // set once, when the job has ended
    int status = 0;             // final once done is set; the stop status before
    int cont = 0;               // wake-ups for the watcher not yet taken
    std::optional<int> stops;   // a pending stop notice (at most one)

    void finish(int st);
    bool isDone();
    void waitDone();
};

// Starts an and-or list as a background job on a copy of the shell.
fendral::Status background(Shell& sh, const listItem& item);
// The text a job shows for an and-or list.
std::string describeAndOr(const andOr& ao);
// Reports and removes finished jobs on descriptor 2 (before an interactive prompt).
void reportJobs(Shell& sh);
// Files a stopped program (or process pipeline) as a stopped job and starts its watcher.
void stopJob(Shell& sh, std::shared_ptr<fendral::StoppableProcess> p, std::string cmd, int status);
// Whether any job is stopped.
bool stoppedJobs(Shell& sh);
// Kills every stopped job's process (the jobs stay filed).
void killStoppedJobs(Shell& sh);
// The job that fg or bg names: by position, or the newest without operand; reports and gives
// null when there is none.
std::shared_ptr<job> findJob(Shell& sh, const std::string& name, const argList& args);

int biJobs(Shell& sh, const argList& args);
int biFg(Shell& sh, const argList& args);
int biBg(Shell& sh, const argList& args);
int biWait(Shell& sh, const argList& args);

} // namespace ombrel
