#include "ombrel/pipejob.hpp"

#include <cctype>
#include <chrono>
#include <vector>

#include "libfendral/numparse.hpp"
#include "libfendral/signals.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/pipe.hpp"

namespace ombrel {

using fendral::Status;

void job::finish(int st) {
    std::lock_guard lock(mu);
    status = st;
    done = true;
    cv.notify_all();
}

bool job::isDone() {
    std::lock_guard lock(mu);
    return done;
}

void job::waitDone() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
}

bool job::waitDone(const std::atomic<bool>& stop) {
    // The interrupt comes from a signal's watcher that knows nothing of this job: the flag is
    // looked at between short waits.
    std::unique_lock lock(mu);
    while (!done) {
        if (stop.load()) return false;
        cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// The job's final status; only after it is done.
int statusOfDone(job& j) {
    std::lock_guard lock(j.mu);
    return j.status;
}

// The ids in ascending order are the map's order; a job's number is its 1-based position.
std::vector<std::shared_ptr<job>> inOrder(const jobTable& t) {
    std::vector<std::shared_ptr<job>> v;
    for (const auto& [id, j] : t.byID) v.push_back(j);
    return v;
}

size_t positionOf(const jobTable& t, std::int64_t id) {
    size_t n = 0;
    for (const auto& [other, j] : t.byID)
        if (other <= id) ++n;
    return n;
}

// A decimal number as a formatted scan reads it: leading blanks and a sign, digits, anything
// after them ignored.
std::optional<long long> scanNumber(std::string_view s) {
    s = fendral::trimSpace(s);
    size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    auto v = fendral::parseInt(s.substr(0, sign + fendral::digitRun(s.substr(sign))));
    return v ? std::optional<long long>(*v) : std::nullopt;
}

std::string_view dropPercent(std::string_view s) {
    if (!s.empty() && s[0] == '%') s.remove_prefix(1);
    return s;
}

void writeTo(const std::shared_ptr<fendral::Writer>& w, const std::string& text) {
    if (w) (void)w->Write(text);
}

std::string describePipeline(const pipeline& p) {
    std::string out;
    for (size_t i = 0; i < p.cmds.size(); ++i) {
        if (i > 0) out += " | ";
        const command& c = *p.cmds[i];
        if (c.kind != cmdKind::simple) {
            out += "(...)";
            continue;
        }
        const simpleCmd& s = *c.as<simpleCmd>();
        for (size_t k = 0; k < s.words.size(); ++k) {
            if (k > 0) out += ' ';
            out += s.words[k]->raw;
        }
    }
    return out;
}

// The job with the id, or whose program has that process id ($! of either). A job's program
// id is settled before anyone can have read it.
std::shared_ptr<job> jobByNumber(const jobTable& t, std::int64_t n) {
    if (n == 0) return nullptr;
    if (auto it = t.byID.find(n); it != t.byID.end()) return it->second;
    for (const auto& [id, j] : t.byID) {
        if (!j->pid) continue;
        std::lock_guard lock(j->pid->mu);
        if (j->pid->settled && j->pid->pid == n) return j;
    }
    return nullptr;
}

void removeJob(Shell& sh, std::int64_t id) {
    std::lock_guard lock(sh.jobs->mu);
    sh.jobs->byID.erase(id);
}

// The watcher of a stopped job: each wake-up continues waiting on the process, which either
// stops again (announced on stops) or ends the job.
void watch(std::shared_ptr<jobTable> table, std::shared_ptr<job> j) {
    for (;;) {
        {
            std::unique_lock lock(j->mu);
            j->cv.wait(lock, [&] { return j->cont > 0; });
            --j->cont;
        }
        auto r = j->proc->WaitOrStop();
        if (!r || !r->stopped) {
            j->finish(r ? r->status : 126);
            return;
        }
        {
            std::lock_guard lock(table->mu);
            j->stopped = true;
        }
        std::lock_guard lock(j->mu);
        if (!j->stops) j->stops = r->status;
        j->cv.notify_all();
    }
}

} // namespace

std::string describeAndOr(const andOr& ao) {
    std::string out = describePipeline(*ao.first);
    for (const andOrPart& part : ao.rest) {
        out += part.and_ ? " && " : " || ";
        out += describePipeline(*part.pipe);
    }
    return out;
}

namespace {

// The jobs that run inside this process, which must not end before them: each until it has ended
// or, for one whose last stage is a program, until it has started that program.
struct inShellJobs {
    fendral::Mutex mu;
    std::vector<std::shared_ptr<job>> jobs;
};

inShellJobs& inShell() {
    static auto* all = new inShellJobs; // never destroyed: tasks may file jobs until the end
    return *all;
}

// Whether the process must still wait for the job.
bool holdsProcess(job& j) {
    if (j.isDone()) return false;
    if (!j.pid) return true;
    std::lock_guard lock(j.pid->mu);
    return !j.pid->settled || j.pid->pid == 0;
}

void keepInShell(std::shared_ptr<job> j) {
    auto& all = inShell();
    std::lock_guard lock(all.mu);
    std::erase_if(all.jobs, [](const std::shared_ptr<job>& k) { return !holdsProcess(*k); });
    all.jobs.push_back(std::move(j));
}

// Whether the list is one simple command that names a program: it starts that program directly,
// which then is the job's process.
bool runsOneProgram(const Shell& sh, const andOr& ao) {
    if (!ao.rest.empty() || ao.first->cmds.size() != 1) return false;
    const command& c = *ao.first->cmds[0];
    if (c.kind != cmdKind::simple) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty()) return false;
    auto lit = literal(*s.words[0]);
    if (!lit || lit->empty() || lit->find_first_of("~*?[") != std::string_view::npos) return false;
    if (*lit == "command" || specialBuiltins().find(*lit)) return false;
    return sh.funcs->find(*lit) == sh.funcs->end() && !builtinFor(sh, *lit);
}

// The list's source text; none when a command of it has none (a here-document was pending).
std::optional<std::string> andOrSource(const andOr& ao) {
    auto add = [](std::string& out, const pipeline& p) {
        if (p.srcs.size() < p.cmds.size()) return false;
        if (p.bang) out += "! ";
        for (size_t i = 0; i < p.srcs.size(); ++i) {
            if (p.srcs[i].empty()) return false;
            if (i > 0) out += " | ";
            out += p.srcs[i];
        }
        return true;
    };
    std::string out;
    if (!add(out, *ao.first)) return std::nullopt;
    for (const andOrPart& part : ao.rest) {
        out += part.and_ ? " && " : " || ";
        if (!add(out, *part.pipe)) return std::nullopt;
    }
    return out;
}

// The signals a job ignores beyond the shell's: without job control (no terminal of its own) the
// job shares the group that the terminal's Ctrl+C and Ctrl+\ reach, and it and its programs
// ignore them, as POSIX asks.
std::uint64_t jobIgnores(const Shell& sh) {
    if (sh.term) return 0;
    return fendral::signalBit(fendral::signalInterrupt) | fendral::signalBit(fendral::signalQuit);
}

// The list started as a stage child, a process of its own with the shell's state and
// descriptors: null when it cannot be (no stage child on this host, a state that the record
// does not carry), and the job then runs inside the shell.
std::shared_ptr<fendral::Process> startStageJob(Shell& sh, const andOr& ao) {
    auto* starter = dynamic_cast<fendral::StageStarter*>(sh.host.processes.get());
    if (!starter || sh.substRunner || sh.opts.backfill) return nullptr;
    for (bool off : sh.opts.groupOff)
        if (off) return nullptr;
    auto text = andOrSource(ao);
    if (!text) return nullptr;
    sh.lineno = ao.first->line;
    auto state = sh.stageState(*text, true);
    if (!state) return nullptr;
    fendral::Cmd cmd;
    cmd.Dir = sh.dir;
    cmd.Env = sh.exported();
    // A job's standard input is empty until its own redirections say otherwise, as in the job
    // run on a copy of the shell.
    cmd.Stdin = std::make_shared<nullReader>();
    cmd.Stdout = sh.programOutput(1);
    cmd.Stderr = sh.programOutput(2);
    sh.programFds(cmd.Fds);
    cmd.OwnGroup = sh.term != nullptr;
    cmd.Ignore = sh.programIgnores() | jobIgnores(sh);
    cmd.Umask = sh.umask;
    holdPipes(cmd);
    auto p = starter->StartStage(std::move(*state), cmd);
    return p ? *p : nullptr;
}

// A job's process stopped (not in the foreground): it is reported before the next prompt.
void noteStop(const std::weak_ptr<jobTable>& table, const std::weak_ptr<job>& wj, int status) {
    auto t = table.lock();
    auto j = wj.lock();
    if (!t || !j) return;
    {
        std::lock_guard lock(t->mu);
        j->stopped = true;
        j->stopReport = true;
    }
    std::lock_guard lock(j->mu);
    if (!j->stops) j->stops = status;
    j->cv.notify_all();
}

} // namespace

std::shared_ptr<fendral::StoppableProcess> jobProcess(const job& j) {
    if (j.proc) return j.proc;
    if (!j.pid) return nullptr;
    return std::dynamic_pointer_cast<fendral::StoppableProcess>(j.pid->process());
}

void finishInShellJobs() {
    auto& all = inShell();
    for (;;) {
        std::shared_ptr<job> next;
        {
            std::lock_guard lock(all.mu);
            std::erase_if(all.jobs,
                          [](const std::shared_ptr<job>& k) { return !holdsProcess(*k); });
            if (all.jobs.empty()) return;
            next = all.jobs.front();
        }
        if (next->pid && next->pid->wait() != 0) continue;
        next->waitDone();
    }
}

Status background(Shell& sh, const listItem& item) {
    const andOr& ao = *item.andOr;
    auto j = std::make_shared<job>();
    j->id = nextJobId();
    j->cmd = describeAndOr(ao);
    j->pid = std::make_shared<jobPid>();
    j->pid->stopped = [table = std::weak_ptr<jobTable>(sh.jobs),
                       wj = std::weak_ptr<job>(j)](int st) { noteStop(table, wj, st); };
    const bool direct = runsOneProgram(sh, ao);
    std::shared_ptr<fendral::Process> proc = direct ? nullptr : startStageJob(sh, ao);
    std::shared_ptr<Shell> copy;
    if (proc) {
        j->pid->settle(proc->Id(), proc);
    } else {
        copy = sh.copyShell();
        copy->fds[0] =
            std::make_shared<fdesc>(fdesc{std::make_shared<nullReader>(), nullptr, nullptr});
        copy->run = std::make_shared<runState>();
        copy->term = nullptr;
        copy->background = true;
        copy->ignoredSignals |= jobIgnores(sh);
        holdPipes(*copy);
        // The program of a job at the terminal is a job of its own, away from the terminal.
        copy->ownJob = direct && sh.term != nullptr;
        j->run = copy->run;
        // A job whose last stage may be a program: $! is that program's id once it has started.
        if (ao.rest.empty() && ao.first->cmds.back()->kind == cmdKind::simple)
            copy->announce = j->pid;
        else
            j->pid->settle(0);
        keepInShell(j);
    }
    {
        std::lock_guard lock(sh.jobs->mu);
        sh.jobs->byID[j->id] = j;
        sh.jobs->last = j->id;
        sh.jobs->lastPid = j->pid;
    }
    if (proc) {
        startTask([j, proc] {
            auto* sp = dynamic_cast<fendral::StoppableProcess*>(proc.get());
            for (;;) {
                if (!sp) {
                    auto r = proc->Wait();
                    j->finish(r ? *r : 126);
                    return;
                }
                auto r = sp->WaitOrStop();
                if (!r || !r->stopped) {
                    j->finish(r ? r->status : 126);
                    return;
                }
                j->pid->stopped(r->status);
            }
        });
    } else {
        startTask([copy, j, ao = keepTree(item.andOr, item.andOr->tree)] {
            Status st = runAndOr(*copy, *ao);
            j->pid->settle(0);
            j->finish(statusOf(*copy, st));
        });
    }
    sh.status = 0;
    return {};
}

void reportJobs(Shell& sh, std::string_view eol) {
    std::lock_guard lock(sh.jobs->mu);
    auto err = sh.stderr_();
    size_t n = 0;
    for (const auto& j : inOrder(*sh.jobs)) {
        ++n;
        if (!j->isDone()) {
            if (j->stopped && std::exchange(j->stopReport, false))
                writeTo(err, withLineEnds(formatf("[%d]+  Stopped\t%s\n", n, j->cmd), eol));
            continue;
        }
        int st = statusOfDone(*j);
        std::string line =
            formatf("[%d]  Done%s\t%s", n, st == 0 ? std::string() : formatf("(%d)", st), j->cmd);
        writeTo(err, withLineEnds(line + "\n", eol));
        sh.jobs->byID.erase(j->id);
    }
}

std::string withLineEnds(std::string_view text, std::string_view eol) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

void stopJob(Shell& sh, std::shared_ptr<fendral::StoppableProcess> p, std::string cmd, int status) {
    auto j = std::make_shared<job>();
    j->id = nextJobId();
    j->cmd = std::move(cmd);
    j->proc = std::move(p);
    j->stopped = true;
    j->status = status;
    size_t n;
    {
        std::lock_guard lock(sh.jobs->mu);
        sh.jobs->byID[j->id] = j;
        n = positionOf(*sh.jobs, j->id);
    }
    writeTo(sh.stderr_(), formatf("\n[%d]+  Stopped\t%s\n", n, j->cmd));
    startTask([table = sh.jobs, j] { watch(table, j); });
}

bool stoppedJobs(Shell& sh) {
    std::lock_guard lock(sh.jobs->mu);
    for (const auto& [id, j] : sh.jobs->byID)
        if (j->stopped) return true;
    return false;
}

bool runningJobs(Shell& sh) {
    std::lock_guard lock(sh.jobs->mu);
    for (const auto& [id, j] : sh.jobs->byID)
        if (!j->stopped && !j->isDone()) return true;
    return false;
}

void killStoppedJobs(Shell& sh) {
    std::lock_guard lock(sh.jobs->mu);
    for (const auto& [id, j] : sh.jobs->byID) {
        auto p = jobProcess(*j);
        if (!j->stopped || !p) continue;
        (void)p->Kill();
        (void)p->Continue(false);
    }
}

std::shared_ptr<job> findJob(Shell& sh, const std::string& name, const argList& args) {
    std::lock_guard lock(sh.jobs->mu);
    auto all = inOrder(*sh.jobs);
    const size_t at = args.size() > 1 && args[1] == "--" ? 2 : 1;
    if (args.size() > at) {
        auto k = scanNumber(dropPercent(args[at]));
        if (k && *k >= 1 && static_cast<size_t>(*k) <= all.size()) return all[*k - 1];
    } else if (!all.empty()) {
        return all.back();
    }
    sh.errorf("%s: no such job", name);
    return nullptr;
}

int biJobs(Shell& sh, const argList&) {
    std::lock_guard lock(sh.jobs->mu);
    auto out = sh.stdout_();
    size_t n = 0;
    for (const auto& j : inOrder(*sh.jobs)) {
        ++n;
        std::string state;
        if (j->isDone()) {
            int st = statusOfDone(*j);
            state = st == 0 ? "Done" : formatf("Done(%d)", st);
            sh.jobs->byID.erase(j->id);
        } else {
            state = j->stopped ? "Stopped" : "Running";
        }
        writeTo(out, formatf("[%d]  %s\t%s\n", n, state, j->cmd));
    }
    return 0;
}

int biFg(Shell& sh, const argList& args) {
    auto j = findJob(sh, "fg", args);
    if (!j) return 2;
    writeTo(sh.stdout_(), j->cmd + "\n");
    // A job whose program may still be starting has its process once it has.
    if (j->pid) (void)j->pid->wait();
    std::shared_ptr<fendral::StoppableProcess> jp = jobProcess(*j);
    if (!jp) {
        // In the foreground the job is what an interrupt is meant for; the shell waits on for
        // the job to end, as it does for a program.
        if (!j->waitDone(sh.run->interrupted)) {
            if (j->run) j->run->interrupt();
            j->waitDone();
        }
        removeJob(sh, j->id);
        return statusOfDone(*j);
    }
    {
        std::lock_guard lock(j->mu);
        j->stops.reset();
    }
    bool wasStopped;
    {
        std::lock_guard lock(sh.jobs->mu);
        wasStopped = j->stopped;
        j->stopped = false;
        j->stopReport = false;
    }
    (void)jp->Continue(sh.term != nullptr);
    // A stopped job's watcher waits to be woken; a background job's task waits on its own.
    if (wasStopped && j->proc) {
        std::lock_guard lock(j->mu);
        ++j->cont;
        j->cv.notify_all();
    }
    std::shared_ptr<fendral::Process> proc = jp;
    {
        std::lock_guard lock(sh.run->mu);
        sh.run->add(proc);
    }
    std::optional<int> stop;
    int status = 0;
    {
        std::unique_lock lock(j->mu);
        j->cv.wait(lock, [&] { return j->done || j->stops.has_value(); });
        if (j->done) {
            status = j->status;
        } else {
            stop = j->stops;
            j->stops.reset();
        }
    }
    {
        std::lock_guard lock(sh.run->mu);
        sh.run->remove(proc);
    }
    takeTerminal(sh);
    if (stop) {
        size_t n;
        {
            std::lock_guard lock(sh.jobs->mu);
            n = positionOf(*sh.jobs, j->id);
            j->stopReport = false;
        }
        writeTo(sh.stderr_(), formatf("\n[%d]+  Stopped\t%s\n", n, j->cmd));
        return *stop;
    }
    removeJob(sh, j->id);
    return status;
}

int biBg(Shell& sh, const argList& args) {
    auto j = findJob(sh, "bg", args);
    if (!j) return 2;
    bool wasStopped;
    size_t n;
    auto jp = jobProcess(*j);
    {
        std::lock_guard lock(sh.jobs->mu);
        wasStopped = jp && j->stopped;
        j->stopped = false;
        j->stopReport = false;
        n = positionOf(*sh.jobs, j->id);
    }
    if (wasStopped) {
        (void)jp->Continue(false);
        if (j->proc) {
            std::lock_guard lock(j->mu);
            ++j->cont;
            j->cv.notify_all();
        }
    }
    writeTo(sh.stdout_(), formatf("[%d]+ %s &\n", n, j->cmd));
    return 0;
}

int biWait(Shell& sh, const argList& args) {
    std::vector<std::shared_ptr<job>> collected;
    const size_t at = args.size() > 1 && args[1] == "--" ? 2 : 1;
    {
        std::lock_guard lock(sh.jobs->mu);
        if (args.size() <= at) {
            for (const auto& [id, j] : sh.jobs->byID)
                if (!j->stopped) collected.push_back(j);
        } else {
            for (size_t i = at; i < args.size(); ++i) {
                long long id = scanNumber(dropPercent(args[i])).value_or(0);
                auto j = jobByNumber(*sh.jobs, id);
                if (!j) return 127;
                collected.push_back(std::move(j));
            }
        }
    }
    int status = 0;
    for (const auto& j : collected) {
        // An interrupt ends the wait, not the jobs: they run on and stay filed.
        if (!j->waitDone(sh.run->interrupted)) return 130;
        if (args.size() > at) status = statusOfDone(*j);
        removeJob(sh, j->id);
    }
    return status;
}

// ---- Process pipelines through a host's stage runner ----

namespace {

std::vector<fendral::StoppableProcess*>
stoppableOf(const std::vector<std::shared_ptr<fendral::Process>>& procs) {
    std::vector<fendral::StoppableProcess*> out;
    out.reserve(procs.size());
    // A process of the system, which job control can stop, is another kind than an in-process
    // job.
    for (const auto& p : procs) out.push_back(dynamic_cast<fendral::StoppableProcess*>(p.get()));
    return out;
}

} // namespace

pipeJob::pipeJob(std::vector<std::shared_ptr<fendral::Process>> ps)
    : procs(std::move(ps)), stoppable(stoppableOf(procs)), state(procs.size(), running),
      status(procs.size(), 0) {}

std::shared_ptr<pipeJob> newPipeJob(std::vector<std::shared_ptr<fendral::Process>> procs) {
    auto j = std::make_shared<pipeJob>(std::move(procs));
    for (size_t i = 0; i < j->procs.size(); ++i) {
        startTask([j, i] {
            const auto& p = j->procs[i];
            if (auto* sp = j->stoppable[i]) {
                for (;;) {
                    auto r = sp->WaitOrStop();
                    if (!r) {
                        j->send({i, 0, false, r.error()});
                        return;
                    }
                    j->send({i, r->status, r->stopped, std::nullopt});
                    if (!r->stopped) return;
                }
            }
            auto r = p->Wait();
            if (r)
                j->send({i, *r, false, std::nullopt});
            else
                j->send({i, 0, false, r.error()});
        });
    }
    return j;
}

void pipeJob::send(pipeEvent e) {
    std::lock_guard lock(qmu);
    events.push_back(std::move(e));
    qcv.notify_all();
}

void pipeJob::takeEvent() {
    pipeEvent e;
    {
        std::unique_lock lock(qmu);
        qcv.wait(lock, [&] { return !events.empty(); });
        e = std::move(events.front());
        events.pop_front();
    }
    std::lock_guard lock(mu);
    if (e.err) {
        state[e.i] = ended;
        if (!err) err = std::move(e.err);
    } else if (e.stopped) {
        if (state[e.i] == running) {
            state[e.i] = stopped;
            stopStatus = e.status;
        }
    } else {
        state[e.i] = ended;
        status[e.i] = e.status;
    }
}

fendral::Result<pipeJob::WaitResult> pipeJob::WaitOrStop() {
    for (;;) {
        {
            std::lock_guard lock(mu);
            size_t run = 0, stop = 0;
            for (int s : state) {
                run += s == running;
                stop += s == stopped;
            }
            if (run == 0 && stop == 0) {
                if (err) return std::unexpected(*err);
                return WaitResult{status.back(), false};
            }
            if (run == 0) return WaitResult{stopStatus, true};
        }
        takeEvent();
    }
}

fendral::Result<int> pipeJob::Wait() {
    for (;;) {
        {
            std::lock_guard lock(mu);
            bool all = true;
            for (int s : state) all = all && s == ended;
            if (all) {
                if (err) return std::unexpected(*err);
                return status.back();
            }
        }
        takeEvent();
    }
}

Status pipeJob::Continue(bool foreground) {
    std::lock_guard lock(mu);
    fendral::StoppableProcess* first = nullptr;
    for (size_t i = 0; i < procs.size(); ++i) {
        if (state[i] == ended) continue;
        state[i] = running;
        if (!first) first = stoppable[i];
    }
    // The stages share the first one's group, so one continue reaches them all.
    if (first) return first->Continue(foreground);
    return {};
}

Status pipeJob::each(Status (fendral::Process::*op)()) {
    std::lock_guard lock(mu);
    Status first;
    for (size_t i = 0; i < procs.size(); ++i) {
        if (state[i] == ended) continue;
        Status st = ((*procs[i]).*op)();
        if (!st && first) first = st;
    }
    return first;
}

Status pipeJob::Interrupt() {
    return each(&fendral::Process::Interrupt);
}

Status pipeJob::Kill() {
    return each(&fendral::Process::Kill);
}

std::string pipelineText(const pipeline& p) {
    std::string out;
    for (size_t i = 0; i < p.srcs.size(); ++i) {
        if (i > 0) out += " | ";
        bool blank = false, any = false;
        for (char c : p.srcs[i]) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                blank = any;
                continue;
            }
            if (blank) out += ' ';
            blank = false;
            any = true;
            out += c;
        }
    }
    return out;
}

fendral::StageRunner* stageRunnerFor(const Shell& sh, const pipeline& p) {
    if (p.cmds.size() < 2 || !sh.term || sh.subshell || !sh.host.processes) return nullptr;
    if (!sh.fds.empty() && sh.fds.rbegin()->first > 2) return nullptr;
    // Only a service of the system's processes is the kind that runs stages as children of the
    // shell program.
    return dynamic_cast<fendral::StageRunner*>(sh.host.processes.get());
}

namespace {

std::shared_ptr<fendral::Writer> unlocked(std::shared_ptr<fendral::Writer> w) {
    // The shell's own wrapper, a type of its own rather than something any writer can do.
    if (auto* lw = dynamic_cast<lockedWriter*>(w.get())) return lw->inner();
    return w;
}

} // namespace

bool runPipeProcs(Shell& sh, fendral::StageRunner& sr, const pipeline& p) {
    const size_t n = p.cmds.size();
    if (p.srcs.size() < n) return false;
    std::vector<std::string> states;
    for (size_t i = 0; i < n; ++i) {
        auto st = sh.stageState(p.srcs[i]);
        if (!st) return false;
        states.push_back(std::move(*st));
    }

    struct terminalBack {
        Shell& sh;
        ~terminalBack() { takeTerminal(sh); }
    } back{sh};

    std::vector<std::shared_ptr<fendral::Process>> started;
    std::shared_ptr<fendral::File> heldReader; // the pipe end the next stage reads
    auto failWith = [&](const std::string& name, const fendral::Error& e) {
        if (heldReader) (void)heldReader->Close();
        for (const auto& pr : started) (void)pr->Kill();
        for (const auto& pr : started) (void)pr->Wait();
        sh.errorf("%s: %v", name, e);
        sh.status = 126;
        return true;
    };

    std::shared_ptr<fendral::Reader> in = sh.programStdin();
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<fendral::Writer> out = unlocked(sh.programOutput(1));
        std::shared_ptr<fendral::File> nextReader, writerEnd;
        if (i + 1 < n) {
            auto pp = sr.Pipe();
            if (!pp) return failWith("pipe", pp.error());
            nextReader = pp->first;
            writerEnd = pp->second;
            out = writerEnd;
        }
        fendral::Cmd cmd;
        cmd.Dir = sh.dir;
        cmd.Env = sh.exported();
        cmd.Stdin = in;
        cmd.Stdout = out;
        cmd.Stderr = unlocked(sh.programOutput(2));
        cmd.Foreground = true;
        cmd.Ignore = sh.programIgnores();
        if (!started.empty()) cmd.Group = started.front();
        auto proc = sr.StartStage(std::move(states[i]), cmd);
        // The child holds its own copies of the pipe ends.
        if (writerEnd) (void)writerEnd->Close();
        if (i > 0 && heldReader) {
            (void)heldReader->Close();
            heldReader = nullptr;
        }
        if (!proc) {
            if (nextReader) (void)nextReader->Close();
            return failWith(std::string(fendral::trimSpace(p.srcs[i])), proc.error());
        }
        started.push_back(*proc);
        heldReader = nextReader;
        in = nextReader;
    }

    {
        std::lock_guard lock(sh.run->mu);
        for (const auto& pr : started) sh.run->procs.push_back(pr);
    }
    auto job = newPipeJob(started);
    if (sh.run->interrupted.load()) (void)job->Interrupt();
    auto r = job->WaitOrStop();
    {
        std::lock_guard lock(sh.run->mu);
        for (const auto& pr : started) sh.run->remove(pr);
    }
    int status = 126;
    if (!r)
        sh.errorf("%v", r.error());
    else
        status = r->status;
    if (r && r->stopped) stopJob(sh, job, pipelineText(p), status);
    sh.status = status;
    return true;
}

} // namespace ombrel
