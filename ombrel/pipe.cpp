#include "ombrel/pipe.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <vector>

#include "ombrel/exec.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

Error errBrokenPipe() {
    return Error(Errc::brokenPipe, "broken pipe");
}

std::pair<std::shared_ptr<pipeReader>, std::shared_ptr<pipeWriter>> newPipe() {
    auto p = std::make_shared<bufPipe>();
    return {std::make_shared<pipeReader>(p), std::make_shared<pipeWriter>(p)};
}

Result<size_t> pipeReader::Read(std::span<char> out) {
    std::unique_lock lock(p->mu);
    while (p->buf.size() == p->start) {
        if (p->wClosed) return std::unexpected(fendral::eofError());
        p->cond.wait(lock);
    }
    size_t n = std::min(out.size(), p->buf.size() - p->start);
    std::memcpy(out.data(), p->buf.data() + p->start, n);
    p->start += n;
    if (p->start == p->buf.size()) {
        p->buf.clear();
        p->start = 0;
    }
    p->cond.notify_all();
    return n;
}

void pipeReader::Close() {
    std::lock_guard lock(p->mu);
    p->rClosed = true;
    p->buf.clear();
    p->buf.shrink_to_fit();
    p->start = 0;
    p->cond.notify_all();
}

Result<size_t> pipeWriter::Write(std::string_view data) {
    std::unique_lock lock(p->mu);
    size_t written = 0;
    while (written < data.size()) {
        while (p->buf.size() - p->start >= pipeCapacity && !p->rClosed) p->cond.wait(lock);
        if (p->rClosed) {
            p->broken.store(true, std::memory_order_relaxed);
            return std::unexpected(errBrokenPipe());
        }
        size_t held = p->buf.size() - p->start;
        size_t n = std::min(data.size() - written, pipeCapacity - held);
        if (p->start > 0 && p->start + held + n > 2 * pipeCapacity) {
            // Move the unread bytes to the front so the buffer stays within twice the capacity.
            p->buf.erase(0, p->start);
            p->start = 0;
        }
        p->buf.append(data.substr(written, n));
        written += n;
        p->cond.notify_all();
    }
    return written;
}

void pipeWriter::Close() {
    std::lock_guard lock(p->mu);
    p->wClosed = true;
    p->cond.notify_all();
}

bool outputBroken(const Shell& sh) {
    auto it = sh.fds.find(1);
    if (it == sh.fds.end() || !it->second) return false;
    // Asked before every command: an exact type test is much cheaper than a dynamic_cast.
    const fendral::Writer* w = it->second->w.get();
    if (w && typeid(*w) == typeid(outputWatch))
        w = static_cast<const outputWatch*>(w)->inner().get();
    if (!w || typeid(*w) != typeid(pipeWriter)) return false;
    return static_cast<const pipeWriter*>(w)->broken();
}

namespace {

// What the waiting shell and the stage tasks share.
struct pipeRun {
    std::mutex mu;
    std::condition_variable done;
    size_t finished = 0;
    std::vector<int> statuses;
    std::vector<std::optional<Error>> errors;
};

// Errors that end only their stage: exit, return, break, continue, fatal errors, and the stop
// of a stage whose reader has gone.
bool endsOnlyStage(const Error& e) {
    switch (e.kind()) {
    case Errc::exitCtl:
    case Errc::fatalCtl:
    case Errc::returnCtl:
    case Errc::loopCtl:
    case Errc::brokenPipe:
        return true;
    default:
        return false;
    }
}

} // namespace

Status runPipe(Shell& sh, const commandList& cmds) {
    struct terminalBack {
        Shell& sh;
        ~terminalBack() { takeTerminal(sh); }
    } back{sh};

    const size_t n = cmds.size();
    auto pr = std::make_shared<pipeRun>();
    pr->statuses.assign(n, 0);
    pr->errors.assign(n, std::nullopt);
    auto group = std::make_shared<pipeGroup>();

    std::shared_ptr<pipeReader> prevReader;
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<Shell> copy = sh.copyShell();
        copy->pgroup = group;
        if (i > 0) copy->fds[0] = std::make_shared<fdesc>(fdesc{prevReader, nullptr, nullptr});
        std::shared_ptr<pipeWriter> writer;
        if (i + 1 < n) {
            auto [r, w] = newPipe();
            writer = w;
            copy->fds[1] = std::make_shared<fdesc>(fdesc{nullptr, w, nullptr});
            prevReader = r;
        }
        std::shared_ptr<pipeReader> toClose;
        if (i > 0) {
            auto it = copy->fds.find(0);
            if (it != copy->fds.end() && it->second)
                toClose = std::dynamic_pointer_cast<pipeReader>(it->second->r);
        }
        startTask([pr, copy, cmd = cmds[i], writer, toClose, i] {
            Status st = runCommand(*copy, *cmd);
            int status = statusOf(*copy, st);
            std::optional<Error> err;
            if (!st && !endsOnlyStage(st.error())) err = st.error();
            if (writer) writer->Close();
            if (toClose) toClose->Close();
            std::lock_guard lock(pr->mu);
            pr->statuses[i] = status;
            pr->errors[i] = std::move(err);
            ++pr->finished;
            pr->done.notify_all();
        });
    }

    std::unique_lock lock(pr->mu);
    pr->done.wait(lock, [&] { return pr->finished == n; });
    for (auto& e : pr->errors)
        if (e) return fendral::fail(*e);
    sh.status = pr->statuses[n - 1];
    return {};
}

} // namespace ombrel
