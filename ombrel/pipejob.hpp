// Background and stopped jobs, and the job built-ins jobs, fg, bg and wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libfendral/host.hpp"
#include "libfendral/sync.hpp"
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
    std::shared_ptr<runState> run;                   // background jobs: the copy's own scope
    std::shared_ptr<jobPid> pid; // background jobs: their process, once it has started
    bool stopped = false;
    bool stopReport = false; // a background job's stop not yet reported; the table's mutex

    fendral::Mutex mu;
    fendral::CondVar cv;      // any change of the fields below
    bool done = false;        // set once, when the job has ended
    int status = 0;           // final once done is set; the stop status before
    int cont = 0;             // wake-ups for the watcher not yet taken
    std::optional<int> stops; // a pending stop notice (at most one)

    void finish(int st);
    bool isDone();
    void waitDone();
    // Waits for the end, or until stop is set: whether the job is done.
    bool waitDone(const std::atomic<bool>& stop);
};

// Starts an and-or list as a background job: one program started directly, else a stage child
// (a process of this program) given the shell's state and descriptors, else, where none can be
// started, a task on a copy of the shell.
fendral::Status background(Shell& sh, const listItem& item);
// The process of a job that has one: a stopped job's, or a background job's once started.
std::shared_ptr<fendral::StoppableProcess> jobProcess(const job& j);
// Waits until every job that runs inside this process, in any shell of it, has ended or, where
// its last stage is a program, has started it; for the end of the process.
void finishInShellJobs();
// The text a job shows for an and-or list.
std::string describeAndOr(const andOr& ao);
// Reports and removes finished jobs on descriptor 2 (before an interactive prompt). Each line
// end is written as eol: "\r\n" while the key terminal is raw, so each report starts at column 0.
void reportJobs(Shell& sh, std::string_view eol = "\n");
// The text with each line feed replaced by eol.
std::string withLineEnds(std::string_view text, std::string_view eol);
// Files a stopped program (or process pipeline) as a stopped job and starts its watcher.
void stopJob(Shell& sh, std::shared_ptr<fendral::StoppableProcess> p, std::string cmd, int status);
// Whether any job is stopped.
bool stoppedJobs(Shell& sh);
// Whether a job of the shell is running (neither ended nor stopped).
bool runningJobs(Shell& sh);
// Kills every stopped job's process (the jobs stay filed).
void killStoppedJobs(Shell& sh);
// The job that fg or bg names: by position, or the newest without operand; reports and gives
// null when there is none.
std::shared_ptr<job> findJob(Shell& sh, const std::string& name, const argList& args);

// ---- Process pipelines through a host's stage runner ----

// One report of a stage process's watcher.
struct pipeEvent {
    size_t i = 0; // the stage
    int status = 0;
    bool stopped = false;              // the process stopped rather than ended
    std::optional<fendral::Error> err; // waiting failed
};

// The processes of one pipeline as one stoppable process. The watchers (one per process) only
// queue events; whoever waits on the job takes them and updates the fields under mu.
class pipeJob : public fendral::StoppableProcess {
  public:
    explicit pipeJob(std::vector<std::shared_ptr<fendral::Process>> procs);
    fendral::Status Continue(bool foreground) override;
    fendral::Status Interrupt() override;
    fendral::Status Kill() override;
    fendral::Result<int> Wait() override;
    fendral::Result<WaitResult> WaitOrStop() override;

  private:
    friend std::shared_ptr<pipeJob> newPipeJob(std::vector<std::shared_ptr<fendral::Process>>);
    enum : int { running = 0, stopped = 1, ended = 2 };
    void send(pipeEvent e);
    // Waits for the next event (mu not held) and applies it under mu.
    void takeEvent();
    // Applies op to every process that has not ended, in stage order; the first error.
    fendral::Status each(fendral::Status (fendral::Process::*op)());

    const std::vector<std::shared_ptr<fendral::Process>> procs;
    // Each process as a stoppable one, found once: null for a process that cannot stop.
    const std::vector<fendral::StoppableProcess*> stoppable;
    fendral::Mutex qmu; // guards events
    fendral::CondVar qcv;
    std::deque<pipeEvent> events;
    fendral::Mutex mu; // guards the fields below
    std::vector<int> state;
    std::vector<int> status;
    std::optional<fendral::Error> err;
    int stopStatus = 0;
};

// Makes the job and starts one watcher task per process.
std::shared_ptr<pipeJob> newPipeJob(std::vector<std::shared_ptr<fendral::Process>> procs);

// The host's stage runner when a pipeline should run through it: several commands, the shell has
// a key terminal, is no copy of another shell and holds no descriptor above 2. Null otherwise.
fendral::StageRunner* stageRunnerFor(const Shell& sh, const pipeline& p);

// Runs the pipeline as one child process per stage through sr. False, having started nothing,
// when a stage cannot be encoded (the caller then runs it inside the shell); else true with the
// status set and failures reported. A stopped pipeline becomes a stopped job.
bool runPipeProcs(Shell& sh, fendral::StageRunner& sr, const pipeline& p);

// The pipeline's text for a job report: each stage's text with its runs of white space made
// one blank and trimmed, joined by " | ".
std::string pipelineText(const pipeline& p);

int biJobs(Shell& sh, const argList& args);
int biFg(Shell& sh, const argList& args);
int biBg(Shell& sh, const argList& args);
int biWait(Shell& sh, const argList& args);

} // namespace ombrel
