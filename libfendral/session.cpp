/*
 * Numbers the editor runs of this process and keeps the set of those still alive. NewEditSession
 * adds a run, and the handle's deleter takes it out. EditSessionRunning first asks the platform
 * about the process, then looks in the set.
 */
#include "libfendral/session.hpp"

#include <mutex>
#include <set>

namespace fendral {

namespace {

std::mutex mu; // guards the two below
std::uint64_t lastRun = 0;
std::set<std::uint64_t> running;

} // namespace

std::shared_ptr<const EditSession> NewEditSession() {
    static const std::uint64_t pid = ThisProcess();
    static const std::uint64_t start = ProcessStart(pid).value_or(0);
    std::uint64_t run;
    {
        std::lock_guard lk(mu);
        run = ++lastRun;
        running.insert(run);
    }
    return std::shared_ptr<const EditSession>(new EditSession{pid, start, run},
                                              [](const EditSession* s) {
                                                  {
                                                      // The last handle may go on any thread, so the erase
                                                      // takes the lock too.
                                                      std::lock_guard lk(mu);
                                                      running.erase(s->run);
                                                  }
                                                  delete s;
                                              });
}

bool EditSessionRunning(const EditSession& s) {
    if (s.pid == 0) return false;
    auto start = ProcessStart(s.pid);
    if (!start) return false;
    // A start that is not known cannot tell a reused number.
    if (s.start != 0 && *start != 0 && s.start != *start) return false;
    // The set knows this process's runs only; for another process, being alive has to be enough.
    if (s.pid != ThisProcess()) return true;
    std::lock_guard lk(mu);
    return running.contains(s.run);
}

} // namespace fendral
