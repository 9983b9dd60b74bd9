#include "ombrel/pipe.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "libfendral/osprocs.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/output.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

Error errBrokenPipe() {
    return Error(Errc::brokenPipe, "broken pipe");
}

std::pair<std::shared_ptr<pipeReader>, std::shared_ptr<pipeWriter>> newPipe(size_t capacity) {
    auto p = std::make_shared<bufPipe>();
    p->capacity = capacity;
    return {std::make_shared<pipeReader>(p), std::make_shared<pipeWriter>(p)};
}

Result<size_t> pipeReader::Read(std::span<char> out) {
    static const std::atomic<bool> never{false};
    return ReadUnlessStopped(out, never);
}

Result<size_t> pipeReader::ReadUnlessStopped(std::span<char> out, const std::atomic<bool>& stop) {
    std::unique_lock lock(p->mu);
    while (p->buf.size() == p->start) {
        if (p->wClosed) return std::unexpected(fendral::eofError());
        if (stop.load()) return 0;
        p->cond.wait(lock);
    }
    if (stop.load()) return 0;
    size_t n = std::min(out.size(), p->buf.size() - p->start);
    std::memcpy(out.data(), p->buf.data() + p->start, n);
    p->start += n;
    if (p->start == p->buf.size()) {
        p->buf.clear();
        p->start = 0;
    }
    // Woken after the unlock, the other side need not wait for the lock at once. This end's
    // owner keeps the pipe alive meanwhile.
    lock.unlock();
    p->cond.notify_all();
    return n;
}

void pipeReader::Wake() {
    std::lock_guard lock(p->mu);
    p->cond.notify_all();
}

fendral::Status pipeReader::PutBack(std::string_view data) {
    std::lock_guard lock(p->mu);
    if (p->rClosed || data.empty()) return {};
    if (p->start >= data.size()) {
        p->start -= data.size();
        std::memcpy(p->buf.data() + p->start, data.data(), data.size());
    } else {
        p->buf.replace(0, p->start, data);
        p->start = 0;
    }
    p->cond.notify_all();
    return {};
}

void pipeReader::Close() {
    {
        std::lock_guard lock(p->mu);
        p->rClosed = true;
        p->buf.clear();
        p->buf.shrink_to_fit();
        p->start = 0;
    }
    p->cond.notify_all();
}

Result<size_t> pipeWriter::Write(std::string_view data) {
    std::unique_lock lock(p->mu);
    size_t written = 0;
    while (written < data.size()) {
        while (p->buf.size() - p->start >= p->capacity && !p->rClosed) p->cond.wait(lock);
        if (p->rClosed) {
            p->broken.store(true, std::memory_order_relaxed);
            return std::unexpected(errBrokenPipe());
        }
        size_t held = p->buf.size() - p->start;
        size_t n = std::min(data.size() - written, p->capacity - held);
        if (p->start > 0 && p->start + held + n > 2 * p->capacity) {
            // Move the unread bytes to the front so the buffer stays within twice the capacity.
            p->buf.erase(0, p->start);
            p->start = 0;
        }
        p->buf.append(data.substr(written, n));
        written += n;
        if (written == data.size()) break;
        p->cond.notify_all(); // the reader takes this piece while the writer waits for room
    }
    lock.unlock();
    p->cond.notify_all();
    return written;
}

void pipeWriter::Close() {
    {
        std::lock_guard lock(p->mu);
        p->wClosed = true;
    }
    p->cond.notify_all();
}

bool outputBroken(const Shell& sh) {
    auto it = sh.fds.find(1);
    if (it == sh.fds.end() || !it->second) return false;
    // Asked before every command: an exact type test is much cheaper than a dynamic_cast, and
    // comparing the type records themselves (one each in the program: both classes have their
    // virtual functions defined out of line) saves the name comparison of a type that differs.
    const fendral::Writer* w = it->second->w.get();
    if (w && &typeid(*w) == &typeid(outputWatch))
        w = static_cast<const outputWatch*>(w)->inner().get();
    if (!w || &typeid(*w) != &typeid(pipeWriter)) return false;
    return static_cast<const pipeWriter*>(w)->broken();
}

namespace {

// One stage worker's hand-over slot, on the worker's own stack.
struct stageWorker {
    fendral::CondVar wake;
    std::function<void()> task; // set by startTask while the worker is off the idle list
};

// The stage workers. Never destroyed: a worker may still wait on it while the program ends.
struct stagePool {
    fendral::Mutex mu; // guards everything below and every worker's task
    // Waiting workers. The last one listed gets the next task, so workers beyond what the
    // pipelines need stay idle long enough to end.
    std::vector<stageWorker*> idle;
    stagePoolCounts counts;
    std::chrono::milliseconds idleFor{10000};
};

stagePool& pool() {
    static stagePool* const p = new stagePool;
    return *p;
}

void workerMain(std::function<void()> fn) {
    stagePool& pl = pool();
    stageWorker self;
    for (;;) {
        fn();
        fn = nullptr; // the task's captures go before the worker takes another
        trimStack();
        std::unique_lock lock(pl.mu);
        pl.idle.push_back(&self);
        while (!self.task) {
            if (self.wake.wait_for(lock, pl.idleFor) == std::cv_status::timeout && !self.task) {
                // Still idle, so still listed: nobody can hand this worker a task any more.
                std::erase(pl.idle, &self);
                --pl.counts.live;
                return;
            }
        }
        fn = std::move(self.task);
        self.task = nullptr;
    }
}

} // namespace

void startTask(std::function<void()> fn) {
    stagePool& pl = pool();
    {
        std::lock_guard lock(pl.mu);
        if (!pl.idle.empty()) {
            stageWorker* w = pl.idle.back();
            pl.idle.pop_back();
            w->task = std::move(fn);
            // Under the lock: a worker cannot end while it holds a task, nor before it has
            // taken this one.
            w->wake.notify_one();
            return;
        }
        ++pl.counts.live;
        ++pl.counts.started;
    }
    std::function<void()> main = [fn = std::move(fn)]() mutable { workerMain(std::move(fn)); };
    if (!startStackThread(main)) std::thread(std::move(main)).detach();
}

void setStageIdle(std::chrono::milliseconds d) {
    stagePool& pl = pool();
    std::lock_guard lock(pl.mu);
    pl.idleFor = d;
    for (stageWorker* w : pl.idle) w->wake.notify_one(); // they wait again with the new time
}

stagePoolCounts stagePoolNow() {
    stagePool& pl = pool();
    std::lock_guard lock(pl.mu);
    return pl.counts;
}

namespace {

// What the waiting shell and the stage tasks share.
struct pipeRun {
    fendral::Mutex mu;
    fendral::CondVar done;
    size_t finished = 0;
    std::vector<int> statuses;
    std::vector<std::optional<Error>> errors;
};

// Errors that end only their stage: exit, return, break, continue, fatal errors, and the stop
// of a stage whose reader has gone.
bool endsOnlyStage(const Error& e) {
    return unwinds(ctlOf(e)) || e.kind() == Errc::brokenPipe;
}

// Whether a stage plainly runs a program: a simple command without command substitutions whose
// name is literal text naming no special built-in, function, built-in or utility. A stage taken
// for one wrongly still runs right, only through a pipe of the system.
bool runsProgram(const Shell& sh, const command& c) {
    if (c.kind != cmdKind::simple) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty() || commandSubstIn(s)) return false;
    std::string name;
    for (const auto& part : s.words[0]->parts) {
        if (part->kind != partKind::lit) return false;
        std::string_view text = part->as<litPart>()->text;
        if (!part->isQuoted() && text.find_first_of("*?[~") != std::string_view::npos) return false;
        name += text;
    }
    return !name.empty() && !specialBuiltins().find(name) && !sh.funcs->contains(name) &&
           !builtinFor(sh, name);
}

// Whether a stage only writes words it already holds: the echo built-in with words free of
// command substitutions and no redirections. Such a first stage cannot wait on anything but its
// output, so it runs before the others on the shell's own thread, into a pipe that takes all it
// writes (no more than its words), and the next stage starts on the whole of its input.
bool onlyEchoes(const Shell& sh, const command& c) {
    if (c.kind != cmdKind::simple) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty() || !s.redirs.empty() || commandSubstIn(s)) return false;
    const auto& parts = s.words[0]->parts;
    if (parts.size() != 1 || parts[0]->kind != partKind::lit) return false;
    std::string_view name = parts[0]->as<litPart>()->text;
    return name == "echo" && !sh.funcs->contains(name) && builtinFor(sh, name);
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

    // Two programs side by side share one pipe of the system, which the shell never copies.
    auto* osPipes = dynamic_cast<fendral::ProgramPipes*>(sh.host.processes.get());
    std::vector<char> program(n, 0);
    if (osPipes)
        for (size_t i = 0; i < n; ++i) program[i] = runsProgram(sh, *cmds[i]);
    const bool echoFirst = onlyEchoes(sh, *cmds[0]);

    // What the previous stage writes into: one of the two.
    std::shared_ptr<pipeReader> prevReader;
    std::shared_ptr<fendral::File> prevOs;
    std::function<void()> last;
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<Shell> copy = sh.copyShell();
        copy->pgroup = group;
        // The ends this stage closes when it ends: the writer so that the next stage sees the
        // end of input, the reader so that an earlier stage still writing gets "broken pipe".
        std::shared_ptr<pipeWriter> writer;
        std::shared_ptr<pipeReader> toClose;
        std::shared_ptr<fendral::File> osOut, osIn;
        if (i > 0) {
            toClose = std::exchange(prevReader, nullptr);
            osIn = std::exchange(prevOs, nullptr);
            std::shared_ptr<fendral::Reader> r = toClose;
            if (osIn) r = osIn;
            copy->fds[0] = std::make_shared<fdesc>(fdesc{r, nullptr, nullptr});
        }
        if (i + 1 < n) {
            std::optional<std::pair<std::shared_ptr<fendral::File>, std::shared_ptr<fendral::File>>>
                os;
            if (program[i] && program[i + 1])
                if (auto p = osPipes->Pipe()) os = std::move(*p);
            if (os) {
                osOut = os->second;
                copy->fds[1] = std::make_shared<fdesc>(fdesc{nullptr, osOut, nullptr});
                prevOs = os->first;
            } else {
                constexpr size_t unbounded = std::numeric_limits<size_t>::max() / 4;
                auto [r, w] = newPipe(i == 0 && echoFirst ? unbounded : pipeCapacity);
                writer = w;
                copy->fds[1] = std::make_shared<fdesc>(fdesc{nullptr, w, nullptr});
                prevReader = r;
            }
        }
        std::function<void()> task = [pr, copy, cmd = cmds[i], writer, toClose, osOut, osIn,
                                      i]() mutable {
            Status st = runCommand(*copy, *cmd);
            int status = statusOf(*copy, st);
            std::optional<Error> err;
            if (!st && !endsOnlyStage(st.error())) err = st.error();
            // The copy goes before the stage reports: the tables it shared are then let go
            // before the waiting shell, woken through pr->mu, may change them in place.
            copy.reset();
            if (osOut) (void)osOut->Close();
            if (osIn) (void)osIn->Close();
            // The stage reports before it closes its in-process ends, so by the time a later
            // stage sees the end of its input every stage before it has reported, and the shell,
            // which runs the last stage, seldom has to wait for the others.
            {
                std::lock_guard lock(pr->mu);
                pr->statuses[i] = status;
                pr->errors[i] = std::move(err);
                if (++pr->finished == pr->statuses.size()) pr->done.notify_all();
            }
            if (writer) writer->Close();
            if (toClose) toClose->Close();
        };
        // The last stage runs on this thread, which would only wait otherwise.
        if (i == 0 && echoFirst)
            task();
        else if (i + 1 < n)
            startTask(std::move(task));
        else
            last = std::move(task);
    }
    last();

    std::unique_lock lock(pr->mu);
    pr->done.wait(lock, [&] { return pr->finished == n; });
    for (auto& e : pr->errors)
        if (e) return fendral::fail(*e);
    sh.status = pr->statuses[n - 1];
    return {};
}

} // namespace ombrel
