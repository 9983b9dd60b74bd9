/*
 * Runs recovery saves on one background thread, so that push waits for no write. Jobs pass through
 * a queue guarded by mu_; loop takes them in order, runs the matching callback with the lock
 * released and records the outcome for failure, appendFailed and wholeBytes to report. After a
 * failed job, appends are skipped until a copy started afresh succeeds.
 */
#include "libfendral/recoverywriter.hpp"

#include <mutex>
#include <new>
#include <utility>

namespace fendral {

RecoveryWriter::RecoveryWriter(SaveWhole save, Append append, SaveOnBase onBase)
    : save_(std::move(save)), append_(std::move(append)), onBase_(std::move(onBase)),
      thread_([this](std::stop_token stop) { loop(stop); }) {}

RecoveryWriter::~RecoveryWriter() {
    // Queued jobs are run before the stop, so destruction blocks for as long as they take.
    idle();
    {
        std::lock_guard lock(mu_);
        thread_.request_stop();
    }
    cond_.notify_all();
}

void RecoveryWriter::push(Job j) {
    {
        std::lock_guard lock(mu_);
        // A copy started afresh supersedes the changes still waiting; a job already running is not
        // touched and finishes first.
        if (j.whole || j.base) jobs_.clear();
        jobs_.push_back(std::move(j));
    }
    cond_.notify_all();
}

void RecoveryWriter::cancel() {
    std::deque<Job> dropped;
    std::unique_lock lock(mu_);
    dropped.swap(jobs_); // let go of their texts once the lock is given back
    cond_.wait(lock, [&] { return !busy_; });
}

void RecoveryWriter::idle() {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

std::optional<Error> RecoveryWriter::failure() {
    std::lock_guard lock(mu_);
    // Hands the error over once: the next call gives none until another fresh copy fails.
    return std::exchange(failure_, std::nullopt);
}

bool RecoveryWriter::appendFailed() {
    std::lock_guard lock(mu_);
    return std::exchange(appendFailed_, false);
}

std::uint64_t RecoveryWriter::wholeBytes() {
    std::lock_guard lock(mu_);
    return wholeBytes_;
}

namespace {

// Runs text for its size alone; the same text then goes to save_, so it must be able to give the
// same pieces again.
Result<std::uint64_t> countBytes(const TextPieces& text) {
    std::uint64_t n = 0;
    auto s = text([&](std::string_view piece) -> Status {
        n += piece.size();
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return n;
}

} // namespace

void RecoveryWriter::loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        // The stop is requested under the lock, so the wait cannot miss it.
        cond_.wait(lock, [&] { return !jobs_.empty() || stop.stop_requested(); });
        if (jobs_.empty()) return;
        Job j = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // A copy on a base starts afresh as a whole one does.
        bool whole = j.whole || j.base;
        // A change counts its lines from the state the changes before it left, so none may follow
        // one that was lost.
        bool skip = !whole && (broken_ || !append_);
        lock.unlock();
        Status s;
        std::uint64_t size = 0;
        try {
            if (j.base) {
                size = j.base->size;
                s = onBase_ ? onBase_(j.name, *j.base, j.first, j.deleted, j.bytes)
                            : Status(fail(Errc::unsupported, "copies cannot rest on the file"));
            } else if (whole) {
                auto n = countBytes(j.whole);
                if (n) size = *n;
                s = n ? save_(j.name, size, j.whole) : Status(fail(n.error()));
            } else if (!skip) {
                s = append_(j.name, j.first, j.deleted, j.bytes);
            }
        } catch (const std::bad_alloc&) {
            s = fail(Errc::other, "out of memory");
        }
        j = Job{}; // the text goes before the next wait
        lock.lock();
        busy_ = false;
        // A skipped job leaves the flags alone, so one failed append is reported once, not again
        // for each change after it.
        if (!skip) {
            if (!s) {
                broken_ = true;
                if (!whole)
                    appendFailed_ = true;
                else if (!failure_)
                    failure_ = s.error();
            } else if (whole) {
                broken_ = false;
                // For a copy on a base this is the size of the base, not of the bytes written.
                wholeBytes_ = size;
            }
        }
        cond_.notify_all();
    }
}

} // namespace fendral
