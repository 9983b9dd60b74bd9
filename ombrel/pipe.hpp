// In-process pipelines: one task per stage, each on its own copy of the shell, joined by
// bounded in-memory pipes.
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
constexpr size_t pipeCapacity = 65536;

// "broken pipe": a write to a pipe whose reader has gone.
fendral::Error errBrokenPipe();

struct bufPipe {
    // Most bytes held; a writer waits while it is full.
    size_t capacity = pipeCapacity;
    fendral::Mutex mu;
    fendral::CondVar cond;
    std::string buf; // held bytes, from start on
    size_t start = 0;
    bool wClosed = false;
    bool rClosed = false;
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

  private:
    std::shared_ptr<bufPipe> p;
};

class pipeWriter : public fendral::Writer {
  public:
    explicit pipeWriter(std::shared_ptr<bufPipe> p) : p(std::move(p)) {}
    fendral::Result<size_t> Write(std::string_view data) override;
    void Close();
    // Sets what a write that finds the pipe full calls first (nullptr: nothing).
    void onFull(std::function<void()> f);
    // Whether a write has failed with "broken pipe".
    bool broken() const { return p->broken.load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<bufPipe> p;
};

// A new pipe's two ends.
std::pair<std::shared_ptr<pipeReader>, std::shared_ptr<pipeWriter>>
newPipe(size_t capacity = pipeCapacity);

// True when the shell's standard output is a pipe whose reader has gone and a write to it has
// failed: the stage then ends at its next interrupt test, as a process would on SIGPIPE.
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
