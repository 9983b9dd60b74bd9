// In-process pipelines: one task per stage, each on its own copy of the shell, joined by
// bounded in-memory pipes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Most bytes a pipe holds; a writer waits while it is full.
constexpr size_t pipeCapacity = 65536;

// "broken pipe": a write to a pipe whose reader has gone.
fendral::Error errBrokenPipe();

struct bufPipe {
    std::mutex mu;
    std::condition_variable cond;
    std::string buf; // held bytes, from start on
    size_t start = 0;
    bool wClosed = false;
    bool rClosed = false;
    // Set once a write has failed because the reader had gone; read without the lock by the
    // writing stage's interrupt tests.
    std::atomic<bool> broken{false};
};

class pipeReader : public fendral::Reader {
  public:
    explicit pipeReader(std::shared_ptr<bufPipe> p) : p(std::move(p)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override;
    void Close();

  private:
    std::shared_ptr<bufPipe> p;
};

class pipeWriter : public fendral::Writer {
  public:
    explicit pipeWriter(std::shared_ptr<bufPipe> p) : p(std::move(p)) {}
    fendral::Result<size_t> Write(std::string_view data) override;
    void Close();
    // Whether a write has failed with "broken pipe".
    bool broken() const { return p->broken.load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<bufPipe> p;
};

// A new pipe's two ends.
std::pair<std::shared_ptr<pipeReader>, std::shared_ptr<pipeWriter>> newPipe();

// True when the shell's standard output is a pipe whose reader has gone and a write to it has
// failed: the stage then ends at its next interrupt test, as a process would on SIGPIPE.
bool outputBroken(const Shell& sh);

// Starts fn on a new detached thread with the interpreter's stack size (a plain thread when
// that size cannot be had).
void startTask(std::function<void()> fn);

} // namespace ombrel
