// In-process pipelines: one task per stage, each on its own copy of the shell, joined by
// bounded in-memory pipes, or by a pipe of the system where a stage runs a program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/sync.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Most bytes a pipe holds; a writer waits while it is full.
constexpr size_t pipeCapacity = 262144;

// "broken pipe": a write to a pipe whose reader has gone.
fendral::Error errBrokenPipe();

struct bufPipe {
    // Most bytes held; a writer waits while it is full.
    size_t capacity = pipeCapacity;
    fendral::Mutex mu;
    fendral::CondVar cond;
    std::string buf; // held bytes, from start on
    size_t start = 0;
    size_t writers = 1;  // writer ends not yet closed: the reader sees the end once none is left
    size_t heldEnds = 0; // of them, those of jobs that outlive their command (pipeWriter::another)
    // Whether the reader's shell is interrupted: while only such jobs still hold the pipe, the
    // reader looks at it now and then and ends its wait once it holds (nothing: never).
    std::function<bool()> interrupted;
    bool rClosed = false;
    // Threads waiting now for bytes and for room: a side that nobody waits for is not woken,
    // and a writer waiting for room is woken only once half the capacity is free.
    size_t readWaits = 0;
    size_t writeWaits = 0;
    // Called once, without the lock, by a writer that finds the pipe full, before it waits: it
    // starts the reader that was not yet started.
    std::function<void()> onFull;
    // Set once a write has failed because the reader had gone; read without the lock by the
    // writing stage's interrupt tests.
    std::atomic<bool> broken{false};
};

class pipeReader : public fendral::Reader {
  public:
    explicit pipeReader(std::shared_ptr<bufPipe> p) : p(std::move(p)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override;
    fendral::Result<size_t> ReadUnlessStopped(std::span<char> buf,
                                              const std::atomic<bool>& stop) override;
    void Wake() override;
    // Goes in front of the held bytes whatever the capacity; dropped once the reader is closed.
    fendral::Status PutBack(std::string_view data) override;
    void Close();
    // Sets bufPipe::interrupted.
    void interruptedBy(std::function<bool()> f);

  private:
    std::shared_ptr<bufPipe> p;
};

class pipeWriter : public fendral::Writer {
  public:
    explicit pipeWriter(std::shared_ptr<bufPipe> p) : p(std::move(p)) {}
    // A further writer end of w's pipe, closed when it goes: the reader sees the end of input
    // only once this one and every other end are closed.
    static std::shared_ptr<pipeWriter> another(const pipeWriter& w);
    ~pipeWriter() override;
    fendral::Result<size_t> Write(std::string_view data) override;
    // Closes this end; the reader sees the end once every end is closed.
    void Close();
    // Sets what a write that finds the pipe full calls first (nullptr: nothing).
    void onFull(std::function<void()> f);
    // Whether a write has failed with "broken pipe".
    bool broken() const { return p->broken.load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<bufPipe> p;
    bool closed = false; // under p->mu
    bool ownEnd = false; // made by another(): closed when it goes
};

// The write end of a pipe of the system that an in-process stage writes itself: a write that
// finds the reader gone marks it broken, as a pipeWriter does. It hands out the pipe's descriptor,
// so a program started inside the stage writes there directly.
class osPipeWriter : public fendral::Writer {
  public:
    explicit osPipeWriter(std::shared_ptr<fendral::File> f) : f(std::move(f)) {}
    fendral::Result<size_t> Write(std::string_view data) override;
    fendral::Result<size_t> WriteFrom(fendral::Reader& from, size_t most) override;
    long long nativeHandle() const override { return f->nativeHandle(); }
    bool broken() const { return isBroken.load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<fendral::File> f;
    std::atomic<bool> isBroken{false};
};

// For a job that outlives the command it was started in: w itself, or, when w writes into an
// in-memory pipe, a further end of that pipe, so that its reader reads on until the job has
// closed it too.
std::shared_ptr<fendral::Writer> holdPipe(const std::shared_ptr<fendral::Writer>& w);
// The same for each descriptor of a job's shell that writes into an in-memory pipe: the ends go
// with the last copy of the job's shell.
void holdPipes(Shell& job);
// The same for the streams a job's process is started with: the ends go with the copiers that
// copy its output.
void holdPipes(fendral::Cmd& job);

// A new pipe's two ends.
std::pair<std::shared_ptr<pipeReader>, std::shared_ptr<pipeWriter>>
newPipe(size_t capacity = pipeCapacity);

// True when the shell's standard output is a pipe (in-memory or a stage's own pipe of the system)
// whose reader has gone and a write to it has failed: the stage then ends at its next interrupt
// test, as a process would on SIGPIPE.
bool outputBroken(const Shell& sh);

// Whether a stage runs one of the built-in text filters plainly: no redirections, no command
// substitutions, and words that can name no file. Given its whole input, it waits on nothing but
// its output.
bool onlyFilters(const Shell& sh, const command& c);

// Runs fn on a stage worker: a thread of a pool kept between pipelines, each with the
// interpreter's stack mapped once. The pool starts a worker whenever none is free (a plain thread
// when the interpreter's stack cannot be had), so a task that blocks only holds its own worker;
// a worker left idle for the idle time (setStageIdle) ends.
void startTask(std::function<void()> fn);

// How long a stage worker waits for its next task before it ends.
void setStageIdle(std::chrono::milliseconds d);
// The pool's live workers, the workers it has started and the tasks it has been handed since the
// program began.
struct stagePoolCounts {
    size_t live = 0;
    size_t started = 0;
    size_t tasks = 0;
};
stagePoolCounts stagePoolNow();

// ---- The platform's half (pipe_posix.cpp, pipe_windows.cpp) ----

// Starts fn on a new detached thread with the interpreter's stack; false when none can be had.
bool startStackThread(std::function<void()>& fn);
// Called on a worker between tasks: gives back to the system the stack pages that a deep run
// left committed, so an idle worker holds only a shallow stack.
void trimStack();

} // namespace ombrel
