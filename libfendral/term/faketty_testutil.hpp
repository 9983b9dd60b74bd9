// A scripted device for the key terminal's and the screen's tests.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "libfendral/term/console.hpp"

namespace fendral::term::testing {

// A byte device. Reads follow the script (bytes, an error, or "" for a time-out); when the
// script has run out, reads time out after a short sleep.
class fakeTTY : public tty {
  public:
    using step = std::variant<std::string, Error>;

    // Each call notes its time-out, even one that finds the script empty, so reads() counts every
    // attempt.
    Result<size_t> ReadTimeout(std::span<char> buf, int ms) override {
        std::unique_lock lk(mu);
        timeouts.push_back(ms);
        if (script.empty()) {
            // The lock is released before sleeping so that the test's thread can add steps
            // meanwhile. The sleep is 2 ms whatever ms says.
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        // The step is taken off the script first, so a scripted error is returned once and the
        // next read moves on.
        step s = std::move(script.front());
        script.pop_front();
        if (auto* e = std::get_if<Error>(&s)) return std::unexpected(*e);
        auto& bytes = std::get<std::string>(s);
        size_t n = std::min(bytes.size(), buf.size());
        std::copy_n(bytes.begin(), n, buf.begin());
        // What does not fit goes back to the front: "abcdef" read into 4 bytes gives "abcd", then
        // "ef".
        if (n < bytes.size()) script.push_front(bytes.substr(n));
        return n;
    }
    // Only counts the call; a read that is sleeping is not cut short.
    void WakeReader() override {
        std::lock_guard lk(mu);
        wakes++;
    }
    notifier& Resized() override { return resized; }
    Status Restore() override {
        std::lock_guard lk(mu);
        restores++;
        return restoreResult;
    }
    Result<winSize> Size() override {
        std::lock_guard lk(mu);
        if (!sizeOK) return fail(Errc::other, "no size");
        return size;
    }
    Result<size_t> Write(std::string_view d) override {
        std::lock_guard lk(mu);
        // Recorded before the failure check, so failed writes show up in takeWrites too.
        writes.emplace_back(d);
        if (writeFails) return fail(Errc::other, "write failed");
        return d.size();
    }

    void add(step s) {
        std::lock_guard lk(mu);
        script.push_back(std::move(s));
    }
    void setSize(int cols, int rows) {
        std::lock_guard lk(mu);
        size = {cols, rows};
    }
    // Empties the list, so each call returns only what was written since the one before.
    std::vector<std::string> takeWrites() {
        std::lock_guard lk(mu);
        return std::exchange(writes, {});
    }
    std::vector<int> timeoutsSeen() {
        std::lock_guard lk(mu);
        return timeouts;
    }
    size_t reads() {
        std::lock_guard lk(mu);
        return timeouts.size();
    }

    // Guards the data below and also the members fakeKeyTTY adds. Resized() hands out its notifier
    // without it.
    std::mutex mu;
    std::deque<step> script;
    std::vector<int> timeouts;
    std::vector<std::string> writes;
    winSize size{80, 24};
    bool sizeOK = true;
    bool writeFails = false;
    int restores = 0;
    int wakes = 0;
    Status restoreResult;
    notifier resized;
};

// A device that delivers events (as the console does), and can pause.
class fakeKeyTTY : public fakeTTY, public keyTTY {
  public:
    using batch = std::variant<std::vector<screen::Event>, Error>;

    // Works like ReadTimeout but from its own queue, and a batch is always delivered whole. Its
    // time-outs go into the same list, so reads() counts both kinds.
    Result<std::vector<screen::Event>> ReadKeys(int ms) override {
        std::unique_lock lk(mu);
        timeouts.push_back(ms);
        if (batches.empty()) {
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return std::vector<screen::Event>{};
        }
        batch b = std::move(batches.front());
        batches.pop_front();
        if (auto* e = std::get_if<Error>(&b)) return std::unexpected(*e);
        return std::get<0>(b);
    }
    Status pause() override {
        std::lock_guard lk(mu);
        calls.push_back("pause");
        return {};
    }
    Status resume() override {
        std::lock_guard lk(mu);
        calls.push_back("resume");
        // The call is noted and then always fails, whereas pause always succeeds.
        return fail(Errc::other, "resume failed");
    }
    void addKeys(batch b) {
        std::lock_guard lk(mu);
        batches.push_back(std::move(b));
    }

    std::deque<batch> batches;
    // Holds pause and resume calls in the order they came.
    std::vector<std::string> calls;
};

} // namespace fendral::term::testing
