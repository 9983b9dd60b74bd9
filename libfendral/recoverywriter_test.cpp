#include "libfendral/recoverywriter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fendral {
namespace {

// What the writer's thread did, in order: "whole NAME SIZE TEXT" or "add NAME FIRST DELETED
// DATA"; a whole copy of a text starting with "bad" fails.
struct Log {
    Mutex mu;
    std::vector<std::string> done;
    void add(std::string s) {
        std::lock_guard lock(mu);
        done.push_back(std::move(s));
    }
};

RecoveryWriter::Job whole(std::string text) {
    RecoveryWriter::Job j;
    j.name = "f";
    j.whole = [text](const PutPiece& put) -> Status {
        // In two pieces, as a text is handed out.
        if (auto s = put(std::string_view(text).substr(0, text.size() / 2)); !s) return s;
        return put(std::string_view(text).substr(text.size() / 2));
    };
    return j;
}

RecoveryWriter::Job change(std::uint64_t first, std::string bytes) {
    RecoveryWriter::Job j;
    j.name = "f";
    j.first = first;
    j.deleted = 1;
    j.bytes = std::move(bytes);
    return j;
}

TEST(RecoveryWriter, WritesInOrderAndDropsChangesAfterAFailedCopy) {
    Log log;
    RecoveryWriter w(
        [&](const std::string& name, std::uint64_t size, const TextPieces& text) -> Status {
            auto all = JoinPieces(text, size);
            log.add("whole " + name + " " + std::to_string(size) + " " + *all);
            if (all->starts_with("bad")) return fail(Errc::other, "disk full");
            return {};
        },
        [&](const std::string& name, std::uint64_t first, std::uint64_t deleted,
            std::string_view data) -> Status {
            log.add("add " + name + " " + std::to_string(first) + " " + std::to_string(deleted) +
                    " " + std::string(data));
            return {};
        });
    w.push(whole("abcd"));
    w.push(change(1, "x"));
    w.idle();
    EXPECT_FALSE(w.failure());
    EXPECT_EQ(w.wholeBytes(), 4u);
    // Changes after a copy that failed would land on a copy that lacks what they change.
    w.push(whole("bad!!"));
    w.push(change(2, "y"));
    w.idle();
    auto f = w.failure();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text(), "disk full");
    EXPECT_FALSE(w.failure()); // said once
    w.push(change(3, "z"));
    w.push(whole("ok"));
    w.push(change(4, "w"));
    w.idle();
    EXPECT_FALSE(w.failure());
    EXPECT_EQ(w.wholeBytes(), 2u);
    EXPECT_EQ(log.done,
              (std::vector<std::string>{"whole f 4 abcd", "add f 1 1 x", "whole f 5 bad!!",
                                        "whole f 2 ok", "add f 4 1 w"}));
}

TEST(RecoveryWriter, AWholeCopyDropsTheJobsWaitingBeforeIt) {
    Mutex mu;
    CondVar cv;
    bool started = false, go = false;
    std::vector<std::string> saved;
    RecoveryWriter w(
        [&](const std::string&, std::uint64_t size, const TextPieces& text) -> Status {
            std::unique_lock lock(mu);
            saved.push_back(*JoinPieces(text, size));
            // The first copy is being written until the jobs behind it are in.
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
            return {};
        },
        {});
    w.push(whole("first"));
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return started; });
    }
    // Waiting behind the first: the whole third drops the second and the change before it.
    w.push(whole("second"));
    w.push(change(0, "dropped: no way to add changes"));
    w.push(whole("third"));
    {
        std::lock_guard lock(mu);
        go = true;
    }
    cv.notify_all();
    w.idle();
    std::lock_guard lock(mu);
    EXPECT_EQ(saved, (std::vector<std::string>{"first", "third"}));
}

// A copy on a base starts the copy afresh as a whole one does: the changes after it are added
// to it, and a failure of it is told as a whole copy's.
TEST(RecoveryWriter, ACopyOnABaseStartsTheCopyAfresh) {
    Log log;
    bool refuse = false;
    RecoveryWriter w(
        [&](const std::string& name, std::uint64_t size, const TextPieces& text) -> Status {
            log.add("whole " + name + " " + std::to_string(size) + " " + *JoinPieces(text, size));
            return {};
        },
        [&](const std::string& name, std::uint64_t first, std::uint64_t, std::string_view data) {
            log.add("add " + name + " " + std::to_string(first) + " " + std::string(data));
            return Status{};
        },
        [&](const std::string& name, const RecoveryBase& base, std::uint64_t first,
            std::uint64_t deleted, std::string_view data) -> Status {
            log.add("on " + base.file + " " + std::to_string(base.size) + " " + name + " " +
                    std::to_string(first) + " " + std::to_string(deleted) + " " +
                    std::string(data));
            if (refuse) return fail(Errc::other, "disk full");
            return {};
        });
    auto on = [](std::uint64_t first, std::string bytes) {
        auto j = change(first, std::move(bytes));
        j.base = RecoveryBase{.file = "/w/big", .size = 1000, .hash = 7, .lines = 20};
        return j;
    };
    w.push(on(3, "x"));
    w.push(change(4, "y"));
    w.idle();
    EXPECT_FALSE(w.failure());
    EXPECT_EQ(w.wholeBytes(), 1000u);
    refuse = true;
    w.push(on(5, "z"));
    w.push(change(6, "dropped"));
    w.idle();
    auto f = w.failure();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text(), "disk full");
    refuse = false;
    w.push(whole("ok"));
    w.idle();
    EXPECT_EQ(log.done, (std::vector<std::string>{"on /w/big 1000 f 3 1 x", "add f 4 y",
                                                  "on /w/big 1000 f 5 1 z", "whole f 2 ok"}));
    // Without a way to write it, the copy fails as any other that cannot be written.
    RecoveryWriter none(
        [](const std::string&, std::uint64_t, const TextPieces&) { return Status{}; }, {});
    none.push(on(1, "a"));
    none.idle();
    EXPECT_TRUE(none.failure());
}

} // namespace
} // namespace fendral
