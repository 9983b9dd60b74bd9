// vi's recovery copies: written as the buffer changes, checked when a file is opened, read by -r.
#include "Quillo/editor.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "libfendral/quote.hpp"
#include "libfendral/sync.hpp"

namespace quillo {

namespace {

// A whole copy of the lines, encoded as it is written; size is encodedSize's.
Status saveWhole(RecoveryStore& store, const std::string& name, const LineSeq& lines, bool dos,
                 std::uint64_t size) {
    return store.SaveRecoveryInPieces(name, size, [&](const fendral::PutPiece& put) {
        return encodeFilePieces(lines, dos, 0, lines.size(), put);
    });
}

std::string anotherSession(const std::string& name, std::uint64_t pid) {
    return "E325: ATTENTION: " + fendral::quoteText(name) + " is being edited in process " +
           std::to_string(pid) + " (still running)";
}

} // namespace

// Writes recovery copies on a thread of its own, so that neither encoding a whole copy nor
// waiting for the disk holds up typing. Jobs are done in the order given. A whole copy given
// drops the jobs still waiting before it; after a failure, changes to add are dropped until the
// next whole copy (they would land on a copy that does not hold what they change).
class recoveryWriter {
  public:
    struct job {
        std::string name;
        bool whole = false;
        LineSeq lines; // whole: the text to encode
        bool dos = false;
        std::uint64_t first = 0, deleted = 0; // an added change: its range and new lines
        std::string bytes;
    };

    explicit recoveryWriter(RecoveryStore& store)
        : store_(store), journal_(store.Journal()),
          thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~recoveryWriter() {
        idle();
        {
            std::lock_guard lock(mu_);
            thread_.request_stop();
        }
        cond_.notify_all();
    }

    void push(job j) {
        {
            std::lock_guard lock(mu_);
            if (j.whole) jobs_.clear();
            jobs_.push_back(std::move(j));
        }
        cond_.notify_all();
    }
    // Drops the jobs not started, then waits for the one being done.
    void cancel() {
        std::unique_lock lock(mu_);
        jobs_.clear();
        cond_.wait(lock, [&] { return !busy_; });
    }
    void idle() {
        std::unique_lock lock(mu_);
        cond_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    }
    // The first failure since the last call, if any.
    std::optional<Error> failure() {
        std::lock_guard lock(mu_);
        return std::exchange(failure_, std::nullopt);
    }
    // The size of the last whole copy written.
    std::uint64_t wholeBytes() {
        std::lock_guard lock(mu_);
        return wholeBytes_;
    }

  private:
    void loop(std::stop_token stop) {
        std::unique_lock lock(mu_);
        for (;;) {
            // The stop is requested under the lock, so the wait cannot miss it.
            cond_.wait(lock, [&] { return !jobs_.empty() || stop.stop_requested(); });
            if (jobs_.empty()) return;
            job j = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            bool skip = !j.whole && (broken_ || !journal_);
            lock.unlock();
            Status s;
            std::uint64_t size = 0;
            if (j.whole) {
                size = encodedSize(j.lines, j.dos);
                s = saveWhole(store_, j.name, j.lines, j.dos, size);
                j.lines = {};
            } else if (!skip) {
                s = journal_->AppendRecovery(j.name, j.first, j.deleted, j.bytes);
            }
            lock.lock();
            busy_ = false;
            if (!skip) {
                if (!s) {
                    broken_ = true;
                    if (!failure_) failure_ = s.error();
                } else if (j.whole) {
                    broken_ = false;
                    wholeBytes_ = size;
                }
            }
            cond_.notify_all();
        }
    }

    RecoveryStore& store_;
    RecoveryJournal* journal_;
    fendral::Mutex mu_;
    fendral::CondVar cond_;
    std::deque<job> jobs_;
    bool busy_ = false;
    bool broken_ = false;
    std::optional<Error> failure_;
    std::uint64_t wholeBytes_ = 0;
    std::jthread thread_; // last: started once the rest is made, joined before it goes
};

RecoveryStore* Editor::recoveryStore() const {
    return files ? files->Recovery() : nullptr;
}

void Editor::saveRecovery(bool force, bool hold) {
    copyRecovery(force);
    if (!recovery.untold.empty() && !hold) errorf(std::exchange(recovery.untold, {}));
}

void Editor::recoveryFailedWith(const Error& e) {
    recovery.untold = "Can't keep a recovery copy of the changes: " + e.text();
}

void Editor::copyRecovery(bool force) {
    RecoveryStore* store = recoveryStore();
    if (!store || file.name.empty() || recovery.blocked) return;
    if (recovery.writer)
        recoveryFailed();
    else if (store->WritesInBackground())
        recovery.writer = std::make_shared<recoveryWriter>(*store);
    if (history.gen == history.savedGen || recoveryCurrent()) {
        // The editor is about to lose its keys: the copy is on disk before it goes on.
        if (force) {
            recoveryIdle();
            recoveryFailed();
        }
        if (!force || history.gen == history.savedGen || recoveryCurrent()) return;
    }
    auto now = std::chrono::steady_clock::now();
    if (!force && now - recovery.saved < std::chrono::seconds(1)) return;
    bool dos = opt.fileFormat == "dos";
    if (!appendRecovery(dos)) {
        if (recovery.writer) {
            recoveryWriter::job j;
            j.name = file.name;
            j.whole = true;
            j.lines = buf.lines;
            j.dos = dos;
            recovery.writer->push(std::move(j));
            recovery.base = 0; // known once written
        } else {
            std::uint64_t size = encodedSize(buf.lines, dos);
            auto s = saveWhole(*store, file.name, buf.lines, dos, size);
            if (!s) {
                recovery.lines.clear();
                recoveryFailedWith(s.error());
                return;
            }
            recovery.base = size;
            recovery.untold.clear();
        }
        recovery.added = 0;
        recovery.changes = 0;
        recovery.dos = dos;
    }
    recovery.lines = buf.lines;
    recovery.gen = history.gen;
    recovery.edits = buf.edits;
    recovery.saved = now;
    if (force) {
        recoveryIdle();
        recoveryFailed();
    }
}

void Editor::recoveryIdle() {
    if (recovery.writer) recovery.writer->idle();
}

void Editor::recoveryFailed() {
    // A copy the thread failed to write: said now, and the next copy is whole (and is due now).
    if (auto f = recovery.writer ? recovery.writer->failure() : std::nullopt) {
        recovery.lines.clear();
        recovery.gen = 0;
        recovery.saved = {};
        recoveryFailedWith(*f);
    }
}

bool Editor::appendRecovery(bool dos) {
    RecoveryStore* store = recoveryStore();
    auto* journal = store ? store->Journal() : nullptr;
    if (!journal || recovery.gen == 0 || recovery.lines.empty() || dos != recovery.dos)
        return false;
    // Made whole again once the changes outweigh the copy, so that loading it stays quick.
    if (recovery.writer && recovery.base == 0) recovery.base = recovery.writer->wholeBytes();
    if (recovery.changes >= 256 || recovery.added > recovery.base / 2 + 65536) return false;
    std::size_t n = buf.lines.size(), m = recovery.lines.size();
    auto [p, s] = buf.lines.sharedEnds(recovery.lines);
    p = std::min({p, n, m});
    s = std::min({s, n - p, m - p});
    // Within the chunks that differ, lines a change left alone are still the same lines.
    auto at = buf.lines.begin(), was = recovery.lines.begin();
    while (p < n - s && p < m - s && at[std::ptrdiff_t(p)].same(was[std::ptrdiff_t(p)])) ++p;
    while (s < n - p && s < m - p &&
           at[std::ptrdiff_t(n - 1 - s)].same(was[std::ptrdiff_t(m - 1 - s)]))
        ++s;
    // A change that would outweigh the copy (a substitution all through the text) makes a
    // whole copy instead, before its lines are gathered into one more copy of the text.
    std::uint64_t limit = recovery.base / 2 + 65536, change = recovery.added;
    for (std::size_t i = p; i < n - s; ++i)
        if ((change += at[std::ptrdiff_t(i)].size() + 1) > limit) return false;
    std::string bytes = encodeFile(buf.lines, dos, p, n - s - p);
    std::uint64_t size = bytes.size();
    if (recovery.writer) {
        recoveryWriter::job j;
        j.name = file.name;
        j.first = p;
        j.deleted = m - s - p;
        j.bytes = std::move(bytes);
        recovery.writer->push(std::move(j));
    } else if (!journal->AppendRecovery(file.name, p, m - s - p, bytes))
        return false;
    recovery.added += size;
    ++recovery.changes;
    return true;
}

std::optional<std::chrono::milliseconds> Editor::recoveryDue() const {
    if (!recoveryStore() || file.name.empty() || recovery.blocked) return std::nullopt;
    if (history.gen == history.savedGen || recoveryCurrent()) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        recovery.saved + std::chrono::seconds(1) - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

void Editor::removeRecovery() {
    RecoveryStore* store = recoveryStore();
    if (!store || file.name.empty() || recovery.blocked) return;
    // No copy still waiting may be written after the removal.
    if (recovery.writer) {
        recovery.writer->cancel();
        (void)recovery.writer->failure();
    }
    (void)store->RemoveRecovery(file.name);
    recovery.gen = 0;
    recovery.lines.clear();
    recovery.untold.clear(); // no copy is wanted now
}

void Editor::checkRecovery() {
    recoveryIdle(); // the last file's copies are written before this one's is looked at
    recovery.blocked = false;
    recovery.gen = 0; // another file's copy, if any, is not this one's
    recovery.lines.clear();
    RecoveryStore* store = recoveryStore();
    if (!store || file.name.empty()) return;
    RecoveryFacts facts;
    if (!store->LoadRecoveryFacts(file.name, facts)) return;
    // Either way the copy is left as it is: another session's is its own, an earlier one's
    // waits for vi -r.
    recovery.blocked = true;
    if (facts.runningPid)
        errorf(anotherSession(file.name, *facts.runningPid));
    else
        errorf("E325: ATTENTION: " + fendral::quoteText(file.name) +
               " has a recovery copy of changes not written; vi -r " + file.name +
               " gets them back");
}

Status Editor::Recover(const std::string& n) {
    if (auto s = Open(n); !s) return s;
    RecoveryStore* store = recoveryStore();
    if (!store || n.empty())
        return fendral::fail(fendral::Errc::other,
                             "E305: No recovery file found for " + n + ": this editor keeps none");
    RecoveryFacts facts;
    auto data = store->LoadRecoveryFacts(n, facts);
    if (!data) {
        if (data.error().is(fendral::Errc::notExist))
            return fendral::fail(fendral::Errc::notExist, "E305: No recovery file found for " + n);
        return fendral::fail(Error(fendral::Errc::other, "recover " + n, data.error()));
    }
    // A session that still runs holds these changes; they are not taken from under it.
    if (facts.runningPid)
        return fendral::fail(fendral::Errc::exist, anotherSession(n, *facts.runningPid));
    auto d = decodeFile(*data);
    auto info = file.disk;
    setLines(std::move(d.lines));
    file.disk = info;
    opt.fileFormat = d.format.dos ? "dos" : "unix";
    history.gen = ++history.lastGen;
    recovery.blocked = false;
    // What the text alone hides is said instead of the usual advice.
    std::string notes;
    if (facts.cut) notes = "the copy was cut short: the last changes are missing";
    if (info && facts.written && info->ModTime > *facts.written)
        notes += (notes.empty() ? "" : "; ") + std::string("the file is newer than the copy");
    if (notes.empty())
        message("Recovered " + fendral::quoteText(n) +
                ": check the text, then :w writes it, or :q! gives it up");
    else
        errorf("Recovered " + fendral::quoteText(n) + ": " + notes);
    return {};
}

} // namespace quillo
