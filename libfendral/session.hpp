// Who writes an editor's recovery copy: a process, told from a later one that got the same
// number by its start time on the host, and one editor run within it (an in-process editor can
// end while its process goes on).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace fendral {

struct EditSession {
    std::uint64_t pid = 0;
    std::uint64_t start = 0; // the platform's count for the process's start; 0: not known
    std::uint64_t run = 0;   // the editor run within the process, from 1
    bool operator==(const EditSession&) const = default;
};

// A new run of this process, running until the last copy of the handle goes.
std::shared_ptr<const EditSession> NewEditSession();

// Whether the session still runs: a run of this process while its handle lives; a run of
// another process while a process of that number and start time lives.
bool EditSessionRunning(const EditSession& s);

// The platform's part: this process's number, and the start of a running process (none when
// no such process runs, 0 when its start cannot be told).
std::uint64_t ThisProcess();
std::optional<std::uint64_t> ProcessStart(std::uint64_t pid);

} // namespace fendral
