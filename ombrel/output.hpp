// Descriptor 1 while a built-in or utility runs: the watch that keeps its first write failure,
// the guard that puts the watch in place and reports the failure once, and the texts of file
// errors that such reports (and the utilities' own) show.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Descriptor 1 while one built-in or utility runs: passes every write on and keeps the first
// failure that is not a broken pipe, so that the run can report it once when it ends. It offers
// the descriptor of what it wraps, so a program started from inside writes there directly.
class outputWatch final : public fendral::Writer {
  public:
    explicit outputWatch(std::shared_ptr<fendral::Writer> w) : w_(std::move(w)) {}
    fendral::Result<size_t> Write(std::string_view data) override;
    fendral::Result<size_t> WriteFrom(fendral::Reader& from, size_t most) override;
    long long nativeHandle() const override;
    const std::shared_ptr<fendral::Writer>& inner() const { return w_; }
    // Keeps a failure the run met elsewhere (a file it writes itself); the first one counts.
    void note(const fendral::Error& e);
    std::optional<fendral::Error> failure() const;

  private:
    std::shared_ptr<fendral::Writer> w_;
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_; // guards err_
    std::optional<fendral::Error> err_;
};

// The watch a descriptor writes to, or null when it writes to something else.
outputWatch* watchOf(const fdRef& d);

// Descriptor 1 behind an outputWatch for the life of one built-in or utility run (a run nested
// in another watches on its own). status() reports a kept failure once, as
// "NAME: write error: REASON", and raises a lower status to failStatus, the command's failure
// status (its row's). Descriptor 1 is put back unless the run replaced it.
class outputGuard {
  public:
    explicit outputGuard(Shell& sh);
    outputGuard(const outputGuard&) = delete;
    outputGuard& operator=(const outputGuard&) = delete;
    ~outputGuard();
    int status(std::string_view name, int st, int failStatus = 1);

  private:
    Shell& sh_;
    fdRef saved_;
    fdRef mine_;
    std::shared_ptr<outputWatch> watch_;
};

// The text a utility shows for a file error: "No such file or directory", "File exists",
// "Permission denied", "Not a directory", "Is a directory", "Directory not empty", else the
// underlying cause's own text (no operation, no paths) with a first letter a-z upper-cased.
std::string errText(const fendral::Error& e);

} // namespace ombrel
