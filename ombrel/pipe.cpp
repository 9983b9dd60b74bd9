#include "ombrel/pipe.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "libfendral/osprocs.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/output.hpp"
#include "ombrel/redir.hpp"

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
        if (p->writers == 0) return std::unexpected(fendral::eofError());
        if (stop.load()) return 0;
        ++p->readWaits;
        if (p->writers == p->heldEnds && p->interrupted) {
            // Only jobs that outlived their command still write: they ignore the interrupt,
            // which ends this wait as it would have ended the command that started them.
            if (p->interrupted()) {
                --p->readWaits;
                return std::unexpected(fendral::eofError());
            }
            p->cond.wait_for(lock, std::chrono::milliseconds(100));
        } else {
            p->cond.wait(lock);
        }
        --p->readWaits;
    }
    if (stop.load()) return 0;
    size_t n = std::min(out.size(), p->buf.size() - p->start);
    std::memcpy(out.data(), p->buf.data() + p->start, n);
    p->start += n;
    if (p->start == p->buf.size()) {
        p->buf.clear();
        p->start = 0;
    }
    // A writer waiting for room is woken once half the capacity is free, so that it writes a
    // large piece rather than a few bytes per wake. Woken after the unlock, the other side need
    // not wait for the lock at once. This end's owner keeps the pipe alive meanwhile.
    bool wake = p->writeWaits > 0 && p->buf.size() - p->start <= p->capacity / 2;
    lock.unlock();
    if (wake) p->cond.notify_all();
    return n;
}

void pipeReader::interruptedBy(std::function<bool()> f) {
    std::lock_guard lock(p->mu);
    p->interrupted = std::move(f);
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
    if (p->readWaits > 0) p->cond.notify_all();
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
        while (p->buf.size() - p->start >= p->capacity && !p->rClosed) {
            if (p->onFull) {
                auto start = std::exchange(p->onFull, nullptr);
                lock.unlock();
                start();
                lock.lock();
                continue;
            }
            ++p->writeWaits;
            p->cond.wait(lock);
            --p->writeWaits;
        }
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
        // The reader takes this piece while the writer waits for room.
        if (p->readWaits > 0) p->cond.notify_all();
    }
    bool wake = p->readWaits > 0;
    lock.unlock();
    if (wake) p->cond.notify_all();
    return written;
}

void pipeWriter::onFull(std::function<void()> f) {
    std::lock_guard lock(p->mu);
    p->onFull = std::move(f);
}

std::shared_ptr<pipeWriter> pipeWriter::another(const pipeWriter& w) {
    auto more = std::make_shared<pipeWriter>(w.p);
    more->ownEnd = true;
    std::lock_guard lock(w.p->mu);
    ++w.p->writers;
    ++w.p->heldEnds;
    return more;
}

pipeWriter::~pipeWriter() {
    if (ownEnd) Close();
}

void pipeWriter::Close() {
    {
        std::lock_guard lock(p->mu);
        if (closed) return;
        closed = true;
        --p->writers;
        if (ownEnd) --p->heldEnds;
    }
    p->cond.notify_all();
}

Result<size_t> osPipeWriter::Write(std::string_view data) {
    auto r = f->Write(data);
    if (!r && r.error().is(Errc::brokenPipe)) isBroken.store(true, std::memory_order_relaxed);
    return r;
}

Result<size_t> osPipeWriter::WriteFrom(fendral::Reader& from, size_t most) {
    auto r = f->WriteFrom(from, most);
    if (!r && r.error().is(Errc::brokenPipe)) isBroken.store(true, std::memory_order_relaxed);
    return r;
}

namespace {

// w, or the writer w watches when it is an outputWatch. An exact type test is much cheaper than a
// dynamic_cast, and comparing the type records themselves (one each in the program: the classes
// have their virtual functions defined out of line) saves the name comparison of a type that
// differs.
const fendral::Writer* unwatched(const fendral::Writer* w) {
    if (w && &typeid(*w) == &typeid(outputWatch))
        return static_cast<const outputWatch*>(w)->inner().get();
    return w;
}

} // namespace

std::shared_ptr<fendral::Writer> holdPipe(const std::shared_ptr<fendral::Writer>& w) {
    const fendral::Writer* inner = unwatched(w.get());
    if (!inner || &typeid(*inner) != &typeid(pipeWriter)) return w;
    return pipeWriter::another(*static_cast<const pipeWriter*>(inner));
}

namespace {

// holdPipe with the ends made so far: descriptors that write to one writer (2>&1) share one end.
class pipeHolds {
  public:
    std::shared_ptr<fendral::Writer> of(const std::shared_ptr<fendral::Writer>& w) {
        if (!w) return w;
        for (auto& [from, to] : made)
            if (from == w) return to;
        return made.emplace_back(w, holdPipe(w)).second;
    }

  private:
    std::vector<std::pair<std::shared_ptr<fendral::Writer>, std::shared_ptr<fendral::Writer>>> made;
};

} // namespace

void holdPipes(Shell& job) {
    pipeHolds holds;
    for (auto& [fd, d] : job.fds) {
        if (!d || !d->w) continue;
        if (auto w = holds.of(d->w); w != d->w) d = std::make_shared<fdesc>(fdesc{d->r, w, d->c});
    }
}

void holdPipes(fendral::Cmd& job) {
    pipeHolds holds;
    job.Stdout = holds.of(job.Stdout);
    job.Stderr = holds.of(job.Stderr);
    for (auto& d : job.Fds) d.W = holds.of(d.W);
}

bool outputBroken(const Shell& sh) {
    auto it = sh.fds.find(1);
    if (it == sh.fds.end() || !it->second) return false;
    // Asked before every command: exact type tests only.
    const fendral::Writer* w = unwatched(it->second->w.get());
    if (!w) return false;
    if (&typeid(*w) == &typeid(pipeWriter)) return static_cast<const pipeWriter*>(w)->broken();
    if (&typeid(*w) == &typeid(osPipeWriter)) return static_cast<const osPipeWriter*>(w)->broken();
    return false;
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

// A worker gives back the stack a deep task left committed once it has waited this long for
// its next task, or after this many tasks in a row: a busy worker seldom makes the system call.
constexpr std::chrono::milliseconds trimAfter{50};
constexpr int trimEvery = 64;

void workerMain(std::function<void()> fn) {
    stagePool& pl = pool();
    stageWorker self;
    int untrimmed = 0; // tasks since the last trim
    for (;;) {
        fn();
        fn = nullptr; // the task's captures go before the worker takes another
        if (++untrimmed == trimEvery) {
            trimStack();
            untrimmed = 0;
        }
        std::unique_lock lock(pl.mu);
        pl.idle.push_back(&self);
        bool trimWait = untrimmed > 0;
        while (!self.task) {
            auto wait = trimWait ? std::min(pl.idleFor, trimAfter) : pl.idleFor;
            if (self.wake.wait_for(lock, wait) != std::cv_status::timeout || self.task) continue;
            if (trimWait) {
                // Still listed meanwhile: a task handed over during the trim is seen below.
                trimWait = false;
                untrimmed = 0;
                lock.unlock();
                trimStack();
                lock.lock();
                if (self.task || pl.idleFor > trimAfter) continue;
            }
            // Still idle, so still listed: nobody can hand this worker a task any more.
            std::erase(pl.idle, &self);
            --pl.counts.live;
            return;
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
        ++pl.counts.tasks;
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

// Appends the text of literal parts, none of them an unquoted pattern or tilde, and of double
// quotes around such parts; false at any other part.
bool appendLiteral(const partList& parts, std::string& text) {
    for (const auto& part : parts) {
        if (part->kind == partKind::dq) {
            if (!appendLiteral(part->as<dqPart>()->parts, text)) return false;
            continue;
        }
        if (part->kind != partKind::lit) return false;
        std::string_view t = part->as<litPart>()->text;
        if (!part->isQuoted() && t.find_first_of("*?[~") != std::string_view::npos) return false;
        text += t;
    }
    return true;
}

// The text of a word that expands to itself alone; nothing for any other word.
std::optional<std::string> literalWord(const word& w) {
    std::string text;
    if (!appendLiteral(w.parts, text)) return std::nullopt;
    return text;
}

// Whether a stage plainly runs a program: a simple command without command substitutions whose
// name is literal text naming no special built-in, function, built-in or utility. A stage taken
// for one wrongly still runs right, only through a pipe of the system.
bool runsProgram(const Shell& sh, const command& c) {
    if (c.kind != cmdKind::simple) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty() || commandSubstIn(s)) return false;
    auto name = literalWord(*s.words[0]);
    return name && !name->empty() && !specialBuiltins().find(*name) && !sh.funcs->contains(*name) &&
           !builtinFor(sh, *name);
}

// Whether a stage only writes words it already holds: the echo or printf built-in with words
// free of command substitutions and no redirections. Such a first stage cannot wait on anything
// but its output, so it runs before the others on the shell's own thread.
bool onlyEchoes(const Shell& sh, const command& c) {
    if (c.kind != cmdKind::simple) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty() || !s.redirs.empty() || commandSubstIn(s)) return false;
    const auto& parts = s.words[0]->parts;
    if (parts.size() != 1 || parts[0]->kind != partKind::lit) return false;
    std::string_view name = parts[0]->as<litPart>()->text;
    return (name == "echo" || name == "printf") && !sh.funcs->contains(name) &&
           builtinFor(sh, name);
}

// The built-in text filters a stage may run on the shell's thread, with the options that name
// no file: a letter followed by ':' takes the rest of its word. tr has no file operands at all.
struct filterRule {
    std::string_view name;
    std::string_view options;
    bool anyWords = false;
};
constexpr filterRule filterRules[] = {
    {"tr", "", true},           {"cut", "b:c:d:f:ns"},      {"wc", "lwcm"},
    {"head", "n:c:0123456789"}, {"tail", "n:c:0123456789"}, {"sort", "bcfnruk:t:"},
    {"uniq", "cdiu"},           {"fold", "bsw:"},           {"rev", ""},
    {"nl", "b:i:n:s:v:w:"},
};

// Whether word is one cluster of options, each in options, none naming a file. A letter followed
// by ':' takes the rest of the word as its value, or the next word when it ends the cluster: then
// valueNext is set. valued is that letter (0: none).
bool optionsOnly(std::string_view word, std::string_view options, bool& valueNext, char& valued) {
    valueNext = false;
    valued = 0;
    if (word.size() < 2 || word[0] != '-' || word == "--") return false;
    for (size_t i = 1; i < word.size(); ++i) {
        size_t at = options.find(word[i]);
        if (word[i] == ':' || at == std::string_view::npos) return false;
        if (at + 1 < options.size() && options[at + 1] == ':') {
            valued = word[i];
            valueNext = i + 1 == word.size();
            return true;
        }
    }
    return true;
}

// The built-in utilities a first stage may run on the shell's thread when every file it names is
// a regular file: it then waits on nothing the later stages could be feeding. grep's first word
// after its options is the pattern unless -e gave one; seq reads no file and no input.
struct sourceRule {
    std::string_view name;
    std::string_view options;
    bool pattern = false;
    bool noFiles = false;
};
constexpr sourceRule sourceRules[] = {
    {"cat", "u"},
    {"grep", "EFGcilLnqsvxwhHe:", true},
    {"seq", "", false, true},
    {"sort", "bcfnruk:t:"},
    {"head", "n:c:0123456789"},
    {"tail", "n:c:0123456789"},
    {"cut", "b:c:d:f:ns"},
    {"wc", "lwcm"},
    {"nl", "b:i:n:s:v:w:"},
    {"fold", "bsw:"},
    {"rev", ""},
};

// The rule for c when c is a plain simple command (no redirection, no command substitution)
// whose literal first word names a built-in or utility, not a function, that rules has.
template <class Rule>
const Rule* ruleOf(const Shell& sh, const command& c, std::span<const Rule> rules) {
    if (c.kind != cmdKind::simple) return nullptr;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (s.words.empty() || !s.redirs.empty() || commandSubstIn(s)) return nullptr;
    auto name = literalWord(*s.words[0]);
    if (!name) return nullptr;
    const Rule* rule = nullptr;
    for (const Rule& r : rules)
        if (r.name == *name) rule = &r;
    if (!rule || sh.funcs->contains(*name) || !builtinFor(sh, *name)) return nullptr;
    return rule;
}

// Whether a first stage reads regular files alone, never its standard input, so that nothing
// after it in the pipeline can hold it up.
bool readsOnlyFiles(const Shell& sh, const command& c) {
    const sourceRule* rule = ruleOf<sourceRule>(sh, c, sourceRules);
    if (!rule) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (rule->noFiles) return true;
    bool options = true, needPattern = rule->pattern, valueNext = false;
    char valued = 0;
    size_t files = 0;
    for (size_t i = 1; i < s.words.size(); ++i) {
        auto w = literalWord(*s.words[i]);
        if (!w) return false;
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (options && *w == "--") {
            options = false;
            continue;
        }
        if (options && w->size() > 1 && (*w)[0] == '-') {
            if (!optionsOnly(*w, rule->options, valueNext, valued)) return false;
            if (rule->pattern && valued == 'e') needPattern = false;
            continue;
        }
        options = false;
        if (needPattern) {
            needPattern = false;
            continue;
        }
        // An option after an operand, a descriptor's name or anything but a regular file: the
        // stage may read what another stage has yet to write.
        if ((*w)[0] == '-' || descriptorPath(sh, *w) || !sh.host.files) return false;
        auto info = sh.host.files->Stat(sh.resolve(*w));
        if (!info || !info->mode.isRegular()) return false;
        ++files;
    }
    return files > 0 && !valueNext;
}

} // namespace

bool onlyFilters(const Shell& sh, const command& c) {
    const filterRule* rule = ruleOf<filterRule>(sh, c, filterRules);
    if (!rule) return false;
    const simpleCmd& s = *c.as<simpleCmd>();
    if (rule->anyWords) return true;
    bool valueNext = false;
    char valued = 0;
    for (size_t i = 1; i < s.words.size(); ++i) {
        auto w = literalWord(*s.words[i]);
        if (!w) return false;
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (!optionsOnly(*w, rule->options, valueNext, valued)) return false;
    }
    return !valueNext;
}

namespace {

bool waitsOnlyOnPipes(const Shell& sh, const command& c, int depth);

// Whether every command of the list is one that waits on nothing but its input and output, run
// in order: no job, no pipeline of its own.
bool listWaitsOnlyOnPipes(const Shell& sh, const list& l, int depth) {
    for (const listItem& item : l.items) {
        if (item.async) return false;
        auto one = [&](const pipeline& p) {
            return p.cmds.size() == 1 && waitsOnlyOnPipes(sh, *p.cmds[0], depth);
        };
        if (!one(*item.andOr->first)) return false;
        for (const andOrPart& part : item.andOr->rest)
            if (!one(*part.pipe)) return false;
    }
    return true;
}

// Whether a later stage, given the whole output of the one before, waits on nothing but its
// output: a built-in filter, an echo or printf of words it holds, a plain read, a brace group
// of such commands, or a call of a function whose body is one. It can then run on the shell's
// thread after the stage before it, as a filter does.
bool waitsOnlyOnPipes(const Shell& sh, const command& c, int depth) {
    if (onlyFilters(sh, c) || onlyEchoes(sh, c)) return true;
    if (const compound* g = c.as<compound>()) {
        const braceGroup* b = g->body->as<braceGroup>();
        return b && g->redirs.empty() && listWaitsOnlyOnPipes(sh, *b->body, depth);
    }
    const simpleCmd* s = c.as<simpleCmd>();
    if (!s || s->words.empty() || !s->redirs.empty() || commandSubstIn(*s)) return false;
    auto name = literalWord(*s->words[0]);
    if (!name || specialBuiltins().find(*name)) return false;
    auto f = sh.funcs->find(*name);
    if (f != sh.funcs->end())
        return depth < 4 && f->second && waitsOnlyOnPipes(sh, *f->second, depth + 1);
    return (*name == "read" || *name == "true" || *name == "false") && builtinFor(sh, *name);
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

    // A program shares a pipe of the system with the stage beside it, which the shell never
    // copies: the other program reads or writes it directly, an in-process stage reads or writes
    // it itself, in large blocks. Only a service of the system's processes has such pipes.
    auto* osPipes = dynamic_cast<fendral::ProgramPipes*>(sh.host.processes.get());
    std::vector<char> program(n, 0);
    if (osPipes)
        for (size_t i = 0; i < n; ++i) program[i] = runsProgram(sh, *cmds[i]);
    // What the previous stage writes into: one of the two.
    std::shared_ptr<pipeReader> prevReader;
    std::shared_ptr<fendral::File> prevOs;
    std::vector<std::function<void()>> tasks(n);
    std::vector<std::shared_ptr<pipeWriter>> outs(n);
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<Shell> copy = sh.copyShell();
        copy->pgroup = group;
        if (i + 1 == n) copy->announce = std::exchange(sh.announce, nullptr);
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
            if (program[i] || program[i + 1])
                if (auto p = osPipes->Pipe()) os = std::move(*p);
            if (os) {
                osOut = os->second;
                std::shared_ptr<fendral::Writer> w = osOut;
                if (!program[i]) w = std::make_shared<osPipeWriter>(osOut);
                copy->fds[1] = std::make_shared<fdesc>(fdesc{nullptr, w, nullptr});
                prevOs = os->first;
            } else {
                auto [r, w] = newPipe();
                if (sh.run)
                    r->interruptedBy([run = sh.run, ignores = sh.ignoresInterrupt()] {
                        return !ignores && run->interrupted.load();
                    });
                writer = w;
                outs[i] = w;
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
        tasks[i] = std::move(task);
    }

    // A first stage that only writes what it holds or reads regular files, then the stages after
    // it that wait on nothing but their output (waitsOnlyOnPipes), run one after another on this
    // thread, each on the whole output of the one before: no thread starts and nobody waits. Once
    // a stage that may wait on anything else comes, the stages not yet run start on workers, and
    // the last one runs on this thread, which would only wait otherwise. A stage run here that
    // fills its pipe starts all the stages after it, the last one too.
    size_t next = 0; // the stages before it have run or started
    bool lastHere = true;
    auto startRest = [&] {
        for (; next + 1 < n; ++next) startTask(std::move(tasks[next]));
    };
    auto spill = [&] {
        startRest();
        startTask(std::move(tasks[n - 1]));
        lastHere = false;
    };
    // A stage writing into a pipe of the system cannot run here: nothing would start its reader
    // once the pipe is full.
    if (onlyEchoes(sh, *cmds[0]) || (!program[0] && readsOnlyFiles(sh, *cmds[0]))) {
        while (next + 1 < n && outs[next] && (next == 0 || waitsOnlyOnPipes(sh, *cmds[next], 0))) {
            size_t i = next++;
            outs[i]->onFull(spill);
            tasks[i]();
            outs[i]->onFull(nullptr);
        }
    }
    startRest();
    if (lastHere) tasks[n - 1]();

    std::unique_lock lock(pr->mu);
    pr->done.wait(lock, [&] { return pr->finished == n; });
    for (auto& e : pr->errors)
        if (e) return fendral::fail(*e);
    sh.status = pr->statuses[n - 1];
    return {};
}

} // namespace ombrel
