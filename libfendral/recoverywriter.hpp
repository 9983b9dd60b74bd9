// A thread that writes an editor's recovery copies, so that neither making a whole copy nor
// waiting for the disk holds up typing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "libfendral/editorfiles.hpp"
#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/sync.hpp"

namespace fendral {

// Jobs are done in the order given. A whole copy (or one on a base) given drops the jobs still
// waiting before it;
// after a failure, changes to add are dropped until the next whole copy is written (they would
// land on a copy that does not hold what they change).
class RecoveryWriter {
  public:
    struct Job {
        std::string name;
        // Set: a whole copy of this text, which must stay valid while the job waits (a text of
        // its own, not the editor's live one). Its size is counted by making it once first.
        TextPieces whole;
        // Otherwise one change added to the copy: its range of lines and its new lines; with
        // base, the change starts the copy afresh, resting on the bytes base tells.
        std::uint64_t first = 0, deleted = 0;
        std::string bytes;
        std::optional<RecoveryBase> base;
    };
    using SaveWhole =
        std::function<Status(const std::string& name, std::uint64_t size, const TextPieces& text)>;
    using Append = std::function<Status(const std::string& name, std::uint64_t first,
                                        std::uint64_t deleted, std::string_view data)>;
    using SaveOnBase =
        std::function<Status(const std::string& name, const RecoveryBase& base, std::uint64_t first,
                             std::uint64_t deleted, std::string_view data)>;

    // append may be empty: changes are then never added, only whole copies written; so may
    // onBase, which writes the copies on a base.
    RecoveryWriter(SaveWhole save, Append append, SaveOnBase onBase = {});
    // Finishes the jobs given, then ends the thread.
    ~RecoveryWriter();
    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    void push(Job j);
    // Drops the jobs not started, then waits for the one being done.
    void cancel();
    // Waits until every job given is done.
    void idle();
    // The first failure of a whole copy since the last call, if any.
    std::optional<Error> failure();
    // Whether a change failed to be added since the last call: what it left at the copy's end
    // is only safe under a whole copy, which is due.
    bool appendFailed();
    // The size of the last whole copy written (of the base, for a copy on one).
    std::uint64_t wholeBytes();

  private:
    void loop(std::stop_token stop);

    SaveWhole save_;
    Append append_;
    SaveOnBase onBase_;
    Mutex mu_;
    CondVar cond_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool broken_ = false;
    std::optional<Error> failure_;
    bool appendFailed_ = false;
    std::uint64_t wholeBytes_ = 0;
    std::jthread thread_; // last: started once the rest is made, joined before it goes
};

} // namespace fendral
