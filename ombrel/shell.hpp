// The state of one running shell: variables, functions, options, the descriptor table and the
// links to the host, plus the small companions every built-in and utility works with.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"
#include "libfendral/io.hpp"
#include "libfendral/sync.hpp"
#include "ombrel/control.hpp"
#include "ombrel/syntax_arena.hpp"

namespace ombrel {

// The syntax tree and the job records live with their own code; the shell only holds them.
struct compound;
struct list;
struct word;
struct wordPart;
struct paramPart;
struct job;
class Shell;

// ---- Control errors ----
//
// Kinds of fendral::Error that carry exit, return, break/continue, a fatal error and an interrupt
// up through the execution. The status (or the loop count) is in Error::status.

fendral::Error exitError(int status);
fendral::Error returnError(int status);
// n levels still to leave; continue_ tells continue from break (kept in Error::flag).
fendral::Error loopError(int n, bool continue_);
fendral::Error fatalError(int status);
fendral::Error interruptError();

// An exit, return or fatal error gives its status, the interrupt 130, anything else (no error, a
// loop error) the shell's current status. Kinds are compared directly, not through causes.
int statusOf(const Shell& sh, const fendral::Error& err);
int statusOf(const Shell& sh, const fendral::Status& st);
// True when the error is, or wraps, a return or loop error.
bool isReturnOrLoop(const fendral::Error& err);

// ---- Printf-style messages ----
//
// %s (text), %d (number), %c (one character or code point), %v (a value's plain text, an error's
// text), %q (double-quoted with backslash escapes) and %%.

class fmtArg {
  public:
    enum class kind { text, number, character };
    fmtArg(std::string_view s) : kind_(kind::text), text_(s) {}
    fmtArg(const std::string& s) : kind_(kind::text), text_(s) {}
    fmtArg(const char* s) : kind_(kind::text), text_(s ? s : "") {}
    fmtArg(char c) : kind_(kind::character), num_(static_cast<unsigned char>(c)) {}
    fmtArg(char32_t c) : kind_(kind::character), num_(c) {}
    fmtArg(const fendral::Error& e) : kind_(kind::text), text_(e.text()) {}
    fmtArg(bool) = delete;
    template <class I>
    requires std::is_integral_v<I> fmtArg(I n)
        : kind_(kind::number), num_(static_cast<long long>(n)) {}

    kind what() const { return kind_; }
    const std::string& text() const { return text_; }
    long long number() const { return num_; }

  private:
    kind kind_;
    std::string text_;
    long long num_ = 0;
};

std::string formatv(std::string_view fmt, std::initializer_list<fmtArg> args);
template <class... A> std::string formatf(std::string_view fmt, const A&... a) {
    return formatv(fmt, {fmtArg(a)...});
}

// ---- Variables, descriptors, run state ----

// A table a shell shares with its copies until one of them changes it. Reads see the shared
// table; the first change through a holder that shares it works on a private clone, so a table
// that is shared is never changed and copies on other threads read it without a lock. Once the
// other holders have let go, changes are made in place again.
template <class T> class sharedTable {
  public:
    sharedTable() noexcept = default;
    sharedTable(T value) : b_(new box{{1}, std::move(value)}) {}
    sharedTable(const sharedTable& o) noexcept : b_(o.b_) {
        if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    sharedTable(sharedTable&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    sharedTable& operator=(sharedTable o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~sharedTable() { release(); }

    const T& operator*() const noexcept { return b_ ? b_->value : empty(); }
    const T* operator->() const noexcept { return &**this; }
    // The table to change, this holder's own.
    T& mut() {
        if (!b_) {
            b_ = new box{{1}, T{}};
        } else if (b_->refs.load(std::memory_order_acquire) != 1) {
            // The acquire pairs with the release of the other holders' let-go, so their reads
            // are over before this holder changes the table in place later.
            box* own = new box{{1}, b_->value};
            release();
            b_ = own;
        }
        return b_->value;
    }
    // Whether another holder shares the table (tests).
    bool shared() const noexcept { return b_ && b_->refs.load(std::memory_order_acquire) > 1; }

  private:
    struct box {
        std::atomic<long> refs;
        T value;
    };
    void release() noexcept {
        if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
        b_ = nullptr;
    }
    static const T& empty() noexcept {
        static const T e{};
        return e;
    }
    box* b_ = nullptr; // null: an empty table nobody has made yet
};

// The positional parameters. Copies share them until one side changes them, and shift moves a
// start index, so dropping parameters costs what is dropped, not what stays.
class paramList {
  public:
    using list = std::vector<std::string>;
    paramList() = default;
    paramList(list v) : t_(std::move(v)) {}
    paramList(std::initializer_list<std::string> l) : t_(list(l)) {}
    template <class It> paramList(It b, It e) : t_(list(b, e)) {}

    size_t size() const { return t_->size() - first_; }
    bool empty() const { return size() == 0; }
    const std::string& operator[](size_t i) const { return (*t_)[first_ + i]; }
    list::const_iterator begin() const { return t_->begin() + std::ptrdiff_t(first_); }
    list::const_iterator end() const { return t_->end(); }
    list vector() const { return list(begin(), end()); }

    // Drops the first n (at most size()).
    void shift(size_t n);
    void push_back(std::string s) { own().push_back(std::move(s)); }
    void clear() { *this = paramList(); }

  private:
    // This holder's own list, the dropped ones gone.
    list& own();
    sharedTable<list> t_;
    size_t first_ = 0; // the dropped ones before it stay until the list is next compacted
};

struct variable {
    std::string value;
    bool set = false; // an existing variable that is not set counts as unset and is not exported
    bool exported = false;
    bool readonly = false;
};

// The variables by name, hashed (found by string_view too): a look-up costs the same however
// many there are. Listings sort the names themselves (sortedVars).
struct varNameHash {
    using is_transparent = void;
    // Not noexcept, so that the table keeps each name's hash beside it: a look-up then compares
    // hashes before names and never hashes a stored name again.
    size_t operator()(std::string_view s) const {
        // FNV-1a: names are short, and the table's prime bucket count spreads the bits.
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
using varTable = std::unordered_map<std::string, variable, varNameHash, std::equal_to<>>;
// The entries of a table in bytewise order of their names.
std::vector<const varTable::value_type*> sortedVars(const varTable& vars);

// One descriptor: a reader, a writer (either may be absent) and a closer nobody calls; files
// opened by redirections are closed through the redirection's own list. Records are shared
// between descriptors and between copies of the shell and are never changed after they are made.
struct fdesc {
    std::shared_ptr<fendral::Reader> r;
    std::shared_ptr<fendral::Writer> w;
    std::function<fendral::Status()> c;
};
using fdRef = std::shared_ptr<const fdesc>;

// The interrupt scope of a shell and its copies.
struct runState {
    std::atomic<bool> interrupted{false};
    std::mutex mu; // guards procs and watch
    // A vector, so that a start in a loop registers its program without an allocation.
    std::vector<std::shared_ptr<fendral::Process>> procs;
    // Run once before the first process is registered (the program entry starts its interrupt
    // watcher there, so runs that start no process never start it).
    std::function<void()> watch;

    // Registers a running process; the caller holds mu.
    void add(std::shared_ptr<fendral::Process> p) {
        if (watch) std::exchange(watch, nullptr)();
        procs.push_back(std::move(p));
    }
    // Takes a registered process off; the caller holds mu.
    void remove(const std::shared_ptr<fendral::Process>& p) {
        auto it = std::find(procs.begin(), procs.end(), p);
        if (it == procs.end()) return;
        *it = std::move(procs.back());
        procs.pop_back();
    }
    // Sets the flag and interrupts the registered processes; safe from any task.
    void interrupt();
    // Interrupts the registered processes alone, for a notifier that has set the flag itself:
    // setting it again later could undo the prompt's clearing of an answered interrupt.
    void interruptProcesses();

    // The system's interrupt notices, in a scope the program entry feeds with them (notified):
    // how many have been passed on to the processes. Where every program takes the console's
    // Ctrl+C on its own (Windows), a program can end of it before the shell's own notice has
    // come; the shell then waits for that notice, so that it lands on the command it interrupted
    // and not on the next one.
    bool notified = false; // set before any task starts
    std::atomic<std::uint64_t> notices{0};
    // Counts a notice as passed on and wakes whoever awaits one.
    void noticeTaken();
    // Waits, at most bound, until a notice after the first seen ones has been passed on; at
    // once in a scope that gets no notices.
    void awaitNotice(std::uint64_t seen, std::chrono::milliseconds bound);

  private:
    fendral::Mutex noticeMu_;
    fendral::CondVar noticeCv_;
};

// Shared by the stages of one in-process pipeline.
struct pipeGroup {
    std::mutex mu; // guards first
    std::shared_ptr<fendral::Process> first;
};

// The process of a background job: the stage child it runs in, or the program it started as its
// last stage, told by the task that runs the job. Settled once, with the id or with 0 when the
// stage started none.
struct jobPid {
    fendral::Mutex mu;
    fendral::CondVar cv;
    bool settled = false;
    std::int64_t pid = 0;
    std::shared_ptr<fendral::Process> proc; // once settled; null with pid 0
    // Told by whoever waits for the process that it stopped, with the stop's status; set before
    // the job starts.
    std::function<void(int)> stopped;

    // The first call counts; later ones change nothing.
    void settle(std::int64_t id, std::shared_ptr<fendral::Process> p = nullptr);
    // Waits until settled: the id, or 0.
    std::int64_t wait();
    // The process once settled; null before, and when there is none.
    std::shared_ptr<fendral::Process> process();
};

// The background and stopped jobs of one shell. The job record belongs to the job code.
struct jobTable {
    std::mutex mu; // guards byID, last, lastPid and every job's stopped flag
    std::map<std::int64_t, std::shared_ptr<job>> byID;
    std::int64_t last = 0;           // id of the newest background job, 0 when none
    std::shared_ptr<jobPid> lastPid; // its program's id when it has one ($!)
};

// Job ids come from one process-wide counter: odd numbers above 4,194,304, so no process can
// have one (above the largest id Linux gives; Windows ids are multiples of 4), and a kill of
// an in-process job's id reaches nothing. Ascending in the order the jobs were filed.
inline constexpr std::int64_t firstJobId = 4194305;
extern std::atomic<std::int64_t> pidCounter; // the last id given, firstJobId - 2 at start
std::int64_t nextJobId();

// The writer behind descriptors 1 and 2: each write holds the mutex, so concurrent stages and
// jobs never interleave inside one write. It offers the descriptor of what it wraps, so that a
// program gets the shell's own terminal, console, file or pipe itself.
class lockedWriter : public fendral::Writer {
  public:
    explicit lockedWriter(std::shared_ptr<fendral::Writer> w) : w(std::move(w)) {}
    fendral::Result<size_t> Write(std::string_view data) override;
    fendral::Result<size_t> WriteFrom(fendral::Reader& from, size_t most) override;
    long long nativeHandle() const override { return fendral::nativeHandleOf(w.get()); }
    const std::shared_ptr<fendral::Writer>& inner() const { return w; }

  private:
    std::mutex mu;
    std::shared_ptr<fendral::Writer> w;
};

// What a closed descriptor writes to: every write fails with "Bad file descriptor".
class closedWriter : public fendral::Writer {
  public:
    fendral::Result<size_t> Write(std::string_view data) override;
};
fendral::Error errBadFd();

// A writer that accepts and drops everything.
class discardWriter : public fendral::Writer {
  public:
    fendral::Result<size_t> Write(std::string_view data) override { return data.size(); }
};

// What a closed descriptor reads from: every read fails with "Bad file descriptor".
class closedReader : public fendral::Reader {
  public:
    fendral::Result<size_t> Read(std::span<char>) override { return std::unexpected(errBadFd()); }
};

// A reader at end of input at once.
class emptyReader : public fendral::Reader {
  public:
    fendral::Result<size_t> Read(std::span<char>) override {
        return std::unexpected(fendral::eofError());
    }
};

// The null device of a redirection (/dev/null): the same to the shell's own commands, the
// platform's null device to a program.
class nullReader final : public emptyReader, public fendral::NullDevice {};
class nullWriter final : public discardWriter, public fendral::NullDevice {};

// A reader over a fixed text (here-documents, tests), whole or in pieces; a piece read to its
// end is let go at once.
class stringReader : public fendral::Reader {
  public:
    explicit stringReader(std::string text) { pieces_.push_back(std::move(text)); }
    explicit stringReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override;
    fendral::Status PutBack(std::string_view data) override;
    // Its reads never wait, so a copier feeding a program can always be waited for: it gives
    // back whole what it took when the program ends.
    fendral::Result<size_t> ReadUnlessStopped(std::span<char> buf,
                                              const std::atomic<bool>& stop) override;

  private:
    std::mutex mu;
    std::vector<std::string> pieces_;
    size_t piece_ = 0; // the piece being read
    size_t pos_ = 0;   // within it
};

// A writer that collects everything in memory (command substitution, tests). Safe for
// concurrent writers.
class bufferWriter : public fendral::Writer {
  public:
    fendral::Result<size_t> Write(std::string_view data) override;
    std::string contents() const;
    // Takes the contents out, leaving the buffer empty.
    std::string take();

  private:
    mutable std::mutex mu;
    std::string buf_;
};

// ---- Options ----

// The set options and the utility group switches. A new shell has every field false, so every
// group is on.
struct options {
    bool allexport = false;
    bool noclobber = false;
    bool errexit = false;
    bool noglob = false;
    bool noexec = false;
    bool nounset = false;
    bool verbose = false;
    bool xtrace = false;
    bool backfill = false;
    std::array<bool, 8> groupOff{}; // by group number; true: the group is off
};

// One single-letter option: its letter (case-sensitive), long name and field.
struct shortOption {
    char letter;
    const char* name;
    bool options::*field;
};

// In the order of $- and of the set -o listing.
inline constexpr std::array<shortOption, 8> shortOptions{{
    {'a', "allexport", &options::allexport},
    {'C', "noclobber", &options::noclobber},
    {'e', "errexit", &options::errexit},
    {'f', "noglob", &options::noglob},
    {'n', "noexec", &options::noexec},
    {'u', "nounset", &options::nounset},
    {'v', "verbose", &options::verbose},
    {'x', "xtrace", &options::xtrace},
}};

// ---- Expansion records ----

// One piece of expanded text. Only a segment with exp set and quoted clear is split.
struct segment {
    std::string text;
    bool quoted = false;
    bool exp = false;
};

// One field under construction. A quoted field survives even when it holds no text.
struct field {
    std::vector<segment> segs;
    bool quoted = false;
};

class fieldBuilder;
struct exportedEnv;

// ---- The shell ----

class Shell {
  public:
    Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    fendral::Host host; // as handed to New; absent streams stay absent here
    // The tables a copy shares with the shell it was made from until one of them changes one
    // (read through * and ->, changed through mut()).
    using varTable = ombrel::varTable;
    using funcTable = std::map<std::string, std::shared_ptr<const compound>, std::less<>>;
    using textTable = std::map<std::string, std::string, std::less<>>;
    sharedTable<varTable> vars;
    sharedTable<funcTable> funcs; // bodies shared, never changed
    sharedTable<textTable> funcSrc;
    sharedTable<textTable> aliases;
    std::string arg0;
    paramList args;
    int status = 0;
    std::string dir; // absolute slash path
    options opts;
    std::map<int, fdRef> fds;
    sharedTable<textTable> traps; // an empty action ignores the condition
    std::int64_t lineno = 0;
    std::uint32_t umask = 022;
    bool Interactive = false;
    std::shared_ptr<jobTable> jobs;
    std::shared_ptr<runState> run;
    std::shared_ptr<pipeGroup> pgroup;
    std::shared_ptr<fendral::KeyTerminal> term;
    bool subshell = false;
    // The signals this shell and its programs ignore whatever its traps say (SIGINT and SIGQUIT
    // in a background job of a shell without job control); copies keep them.
    std::uint64_t ignoredSignals = 0;
    // The shell whose traps set the process's own dispositions: the one the program entry or a
    // stage child made. Copies never get it.
    bool ownsSignals = false;
    // Its programs are process groups of their own apart from the terminal: the editor's
    // commands, whose interrupt comes as a key and must reach a program's children too.
    bool programsApart = false;
    // Runs inside a background job, whose programs' ends are not told on standard error: they
    // would come in the middle of whatever the shell does then (its job report tells them).
    bool background = false;
    // Runs a background job's one program, which is a job of its own away from the terminal.
    bool ownJob = false;
    int funcDepth = 0;
    int loopDepth = 0;
    bool inTrap = false;
    // In a trap's action: the status a bare exit gives there, the one from before the action.
    int trapStatus = 0;
    // Nesting of the contexts that ignore errexit (a condition, an and-or list but its last
    // part, a ! pipeline): set -e inside them takes effect only after them.
    int errexitIgnored = 0;
    // The status is a failure that arose while errexit was ignored; a compound command (not a
    // subshell) ending with it does not end the shell.
    bool ignoredFailure = false;
    // Command substitutions performed so far: a command of assignments alone keeps the status
    // of the last one it performed.
    std::uint64_t substRuns = 0;
    std::int64_t pid = 0; // $$: the process id of the shell (a subshell's is its parent's)
    // Set on the shell that runs a background job's last stage: the first simple command run
    // there tells the program's id (or none) through it. Copies never get it.
    std::shared_ptr<jobPid> announce;
    // What command substitution runs its list with on the copy; null: the executor (runList).
    // Only a test or fuzzer that must not run real commands puts a stand-in here; copies keep it.
    fendral::Status (*substRunner)(Shell&, const list&) = nullptr;

    // The current directory. (The last status is read from the status field: a member named
    // Status would hide fendral::Status inside every member function.)
    const std::string& Dir() const { return dir; }

    // A copy for a subshell, command substitution, pipeline stage, background job or editor
    // command: the tables shared until either side changes one (descriptor records and function
    // bodies are never changed), an empty job table, only the ignoring traps; host, run state,
    // pipeline group and key terminal shared. Nothing the copy does reaches this shell.
    std::unique_ptr<Shell> copyShell() const;

    // The value when the variable exists and is set.
    std::optional<std::string> Var(std::string_view name) const;
    // The same without a copy: the stored value, null when absent or not set; valid until the
    // variable table changes.
    const std::string* VarRef(std::string_view name) const;
    // Sets a variable (creating it); a read-only one is reported and gives a fatal error 2.
    fendral::Status setVar(std::string_view name, std::string value);
    // The read-only test of setVar alone, for prefix assignments that never reach setVar.
    fendral::Status assignable(std::string_view name) const;
    // Sets a variable only when it is absent or not set, not exported.
    void setDefault(const std::string& name, std::string value);
    // The environment for a started program, sorted bytewise; extra entries replace variables of
    // the same name. Without extra entries, the one built last while the exported variables are
    // as they were then: a loop that starts a program each round builds it once.
    using envBlock = std::shared_ptr<const std::vector<std::string>>;
    envBlock exported(const std::map<std::string, std::string>& extra = {}) const;
    // Counts a change to the exported variables made other than through setVar or setDefault:
    // an export, an unset, a table replaced or restored.
    void exportsChanged() { ++exportsEpoch_; }
    // An absolute, cleaned slash path; relative paths are joined to dir.
    std::string resolve(std::string_view p) const;
    // resolve into out, whose room is reused; p must not view out.
    void resolveInto(std::string& out, std::string_view p) const;

    // The command's standard streams. (The names stdin/stdout/stderr are macros on some
    // platforms.) Input: descriptor 0's reader or a closedReader; output: descriptor 1's writer
    // or a closedWriter; diagnostics: descriptor 2's writer or a writer that drops everything.
    std::shared_ptr<fendral::Reader> stdin_() const;
    std::shared_ptr<fendral::Writer> stdout_() const;
    std::shared_ptr<fendral::Writer> stderr_() const;
    // The same as a started program gets them: a descriptor that is closed, or not open that
    // way, is no stream at all (the program gets it closed), never a stand-in that a copier
    // would have to feed or drain.
    std::shared_ptr<fendral::Reader> programStdin() const;
    std::shared_ptr<fendral::Writer> programOutput(int fd) const;
    // The open descriptors above 2, in ascending order, as a started program gets them: out's
    // entries replaced, its room kept (a start reuses one vector).
    void programFds(std::vector<fendral::CmdFd>& out) const;
    // Writes text to descriptor 2 when it has a writer.
    void writeErr(std::string_view text) const;

    // Interrupts what runs in the shell's interrupt scope; safe from any task.
    void Interrupt();
    // The signals a program started here begins with ignored: ignoredSignals and those whose
    // trap action is empty (signalBit of fendral's signals.hpp).
    std::uint64_t programIgnores() const;
    // Whether the interrupt is ignored here, so that its flag stops nothing.
    bool ignoresInterrupt() const;

    // Sets a single-letter option; false for a letter that is not an option.
    bool SetOption(char letter, bool on);
    // The letters of the options that are on, then i when interactive: the value of $-.
    std::string optFlags() const;

    // The stage record (stage.hpp) for running command in a separate process of this program, as
    // JSON; none for an empty command, a function without its source text, or a text JSON
    // cannot carry. A job's record marks its shell as running a background job.
    std::optional<std::string> stageState(std::string_view command, bool job = false) const;

    // One shell diagnostic on descriptor 2: "$0: line: message".
    template <class... A> void errorf(std::string_view fmt, const A&... a) const {
        errorMsg(formatv(fmt, {fmtArg(a)...}));
    }
    void errorMsg(std::string_view msg) const;
    // "%s: parameter not set" through errorf; returns the fatal error.
    fendral::Error unsetError(std::string_view name) const;

    // ---- Expansion ----
    fendral::Result<std::vector<std::string>> expandWords(const wordList& words);
    fendral::Result<std::vector<std::string>> expandFields(const word& w);
    fendral::Result<std::string> expandString(const word* w);
    // The same for a here-document body whose only expansions are parameters
    // (eachPlainHeredocPart), expanded straight from its text.
    fendral::Result<std::string> expandPlainHeredoc(std::string_view body);
    fendral::Result<std::string> expandAssign(const word* w);
    fendral::Result<std::string> expandPattern(const word* w);
    // Runs a command list on a copy and returns its output without trailing newlines.
    fendral::Result<std::string> commandSubst(const list& prog);
    // Evaluates an arithmetic expression (already expanded); errors are reported here.
    fendral::Result<std::int64_t> arith(std::string_view expr);
    // The existing paths that match a pattern, sorted bytewise.
    std::vector<std::string> globPattern(std::string_view pattern);
    // The same paths added to the end of out; returns how many.
    size_t globInto(std::string_view pattern, std::vector<std::string>& out);
    std::vector<field> splitField(const field& f) const;
    // Adds the paths a field matches to out, or the field itself when it matches none.
    void glob(const field& f, std::vector<std::string>& out);
    // A parameter's value and whether it counts as set.
    std::pair<std::string, bool> paramValue(std::string_view name) const;
    std::string ifsJoin() const;

  private:
    friend class fieldBuilder;
    friend std::unique_ptr<Shell> New(std::string arg0, fendral::Host host);
    enum class expandMode { fields, string };
    fendral::Status expandParts(fieldBuilder& b, const partList& parts, bool tildeOK,
                                expandMode mode);
    fendral::Status expandParam(fieldBuilder& b, const paramPart& p, expandMode mode);
    void expandArgs(fieldBuilder& b, const paramPart& p, expandMode mode);
    fendral::Status expandFieldsInto(const word& w, std::vector<std::string>& out);
    bool onlyEmptyAt(const partList& parts) const;
    std::string tilde(std::string_view text, bool only) const;
    // The environment exported() built last, shared with copies made since.
    mutable std::shared_ptr<const exportedEnv> exportedLast_;
    std::uint64_t exportsEpoch_ = 0;
};

// A new top-level shell from $0 and the host record.
std::unique_ptr<Shell> New(std::string arg0, fendral::Host host);

// True once an interrupt (Ctrl+C) reached the shell's run state: long loops of utilities test it
// and stop, since an in-process utility has no process to kill.
// The signal number of a trap condition (HUP 1, INT 2, QUIT 3, PIPE 13, TERM 15); 0 for EXIT.
int signalOfTrap(std::string_view condition);

// In the shell that owns the process's dispositions: ignores in the process what its traps
// ignore and gives back the rest.
void applySignalTraps(const Shell& sh);

inline bool interrupted(const Shell& sh) {
    return sh.run && sh.run->interrupted.load(std::memory_order_relaxed) && !sh.ignoresInterrupt();
}

// Slash-path cleaning: runs of slashes become one, "." goes, ".." removes the element before it
// (staying at the root), no trailing slash; an empty result is ".".
std::string cleanPath(std::string_view p);

} // namespace ombrel
