/*
 * Builds a shell's state from the host and copies it for subshells; it also holds what the rest of
 * the shell leans on: control errors, messages, in-memory streams, variables, paths, descriptors
 * and signal settings. New fills the descriptor table and turns the environment into variables,
 * and exported later turns those back into a block for programs, reusing the last one while
 * exportsEpoch_ stands still. A copy gets its own tables and job table but shares the run state,
 * so an interrupt reaches the whole family. Failures travel as ctl errors, which statusOf turns
 * into exit statuses, while errorf and errorMsg write the text to descriptor 2.
 */
#include "ombrel/shell.hpp"

#include "libfendral/platform.hpp"
#include "libfendral/quote.hpp"
#include "libfendral/signals.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/syntax.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

std::atomic<std::int64_t> pidCounter{firstJobId - 2};

// Ids go up in steps of two, and the atomic add gives concurrent callers different ones. fetch_add
// returns the old value, hence the second + 2: starting from firstJobId - 2, the first call gives
// firstJobId and the next firstJobId + 2.
std::int64_t nextJobId() {
    return pidCounter.fetch_add(2) + 2;
}

// The first call wins and later ones change nothing, so a waiter cannot see the id change. The id
// and the process are stored under the same lock as the flag, so whoever sees settled also sees
// both.
void jobPid::settle(std::int64_t id, std::shared_ptr<fendral::Process> p) {
    std::lock_guard lock(mu);
    if (settled) return;
    settled = true;
    pid = id;
    proc = std::move(p);
    cv.notify_all();
}

// Does not wait: before settle this is whatever proc started as, and afterwards it may still be
// null if settle was given no process.
std::shared_ptr<fendral::Process> jobPid::process() {
    std::lock_guard lock(mu);
    return proc;
}

// Blocks until settle has been called, so each path that starts a job has to settle it, failures
// included, or the waiter hangs.
std::int64_t jobPid::wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return settled; });
    return pid;
}

// ---- Control errors ----

Error exitError(int status) {
    return ctlError(ctl::exit, "exit", status);
}
Error returnError(int status) {
    return ctlError(ctl::return_, "return", status);
}
// The count n travels where the other control errors carry a status, and the message is "break"
// for both kinds; only the ctl kind tells them apart.
Error loopError(int n, bool continue_) {
    return ctlError(continue_ ? ctl::continueLoop : ctl::breakLoop, "break", n);
}
Error fatalError(int status) {
    return ctlError(ctl::fatal, "fatal", status);
}
Error interruptError() {
    return ctlError(ctl::interrupt, "interrupted");
}

int statusOf(const Shell& sh, const Error& err) {
    switch (ctlOf(err)) {
    case ctl::exit:
    case ctl::fatal:
    case ctl::return_: // a return that ends a subshell, stage or job gives it its status
        return err.status;
    case ctl::interrupt:
        // 128 plus 2, the number of SIGINT, as shells report a command ended by that signal.
        return 130;
    default:
        // Breaks, continues and ordinary errors carry no exit status of their own, so the shell's
        // last one stands. A loop count must not be taken for a status here.
        return sh.status;
    }
}

int statusOf(const Shell& sh, const Status& st) {
    return st ? sh.status : statusOf(sh, st.error());
}

bool isReturnOrLoop(const Error& err) {
    return isCtl(err, ctl::return_) || isCtl(err, ctl::breakLoop) || isCtl(err, ctl::continueLoop);
}

// ---- Messages ----

namespace {
// Width counts bytes, not characters, and longer text is kept whole. Left alignment wins over a
// zero fill. Zeros go between the sign and the digits: "-5" at width 4 becomes "-005", not "00-5".
void pad(std::string& out, const std::string& s, size_t width, bool left, char fill) {
    if (s.size() >= width) {
        out += s;
    } else if (left) {
        out += s;
        out.append(width - s.size(), ' ');
    } else if (fill == '0' && !s.empty() && s[0] == '-') {
        out += '-';
        out.append(width - s.size(), '0');
        out.append(s, 1);
    } else {
        out.append(width - s.size(), fill);
        out += s;
    }
}
} // namespace

// Works like printf for a small set of verbs, but each argument knows its own kind, so a verb that
// does not match it still prints something sensible. For example "%03d|%-4s|" with 7 and "ab"
// gives "007|ab  |". Arguments left over are ignored.
std::string formatv(std::string_view fmt, std::initializer_list<fmtArg> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        // A lone % at the very end has no verb to go with it and is copied as it is.
        if (c != '%' || i + 1 == fmt.size()) {
            out += c;
            continue;
        }
        size_t start = i++;
        bool left = false;
        char fill = ' ';
        for (; i < fmt.size() && (fmt[i] == '-' || fmt[i] == '0'); ++i) {
            if (fmt[i] == '-')
                left = true;
            else
                fill = '0';
        }
        size_t width = 0;
        for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
            width = width * 10 + static_cast<size_t>(fmt[i] - '0');
        // The text ended within a directive, as in "50%5": from the % on it is copied unchanged.
        if (i == fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char verb = fmt[i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Too few arguments leave a visible mark, such as "%!s(MISSING)", and the rest of the text
        // is still formatted.
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const fmtArg& a = *next++;
        std::string s;
        switch (verb) {
        case 'd':
            s = a.what() == fmtArg::kind::text ? a.text() : std::to_string(a.number());
            break;
        case 'c':
            if (a.what() == fmtArg::kind::text)
                s = a.text();
            else
                fendral::appendUtf8(s, static_cast<char32_t>(a.number()));
            break;
        case 'q':
            s = fendral::quoteText(a.what() == fmtArg::kind::text ? a.text()
                                                                  : std::to_string(a.number()));
            break;
        default: // s, v
            if (a.what() == fmtArg::kind::text)
                s = a.text();
            else if (a.what() == fmtArg::kind::character)
                fendral::appendUtf8(s, static_cast<char32_t>(a.number()));
            else
                s = std::to_string(a.number());
        }
        // The zero flag counts for %d alone; other verbs pad with spaces.
        pad(out, s, width, left, verb == 'd' ? fill : ' ');
    }
    return out;
}

// ---- Streams ----

Result<size_t> lockedWriter::Write(std::string_view data) {
    std::lock_guard lock(mu);
    return w->Write(data);
}

// The lock is held for the entire transfer, so a slow source keeps other users of this writer
// waiting until it is done.
Result<size_t> lockedWriter::WriteFrom(fendral::Reader& from, size_t most) {
    std::lock_guard lock(mu);
    return w->WriteFrom(from, most);
}

Error errBadFd() {
    return Error(Errc::closed, "Bad file descriptor");
}

Result<size_t> closedWriter::Write(std::string_view) {
    return std::unexpected(errBadFd());
}

// Fills the buffer across pieces: with "ab" and "cde" a read of 4 gives "abcd" and leaves pos_ at
// 2 in the second piece. End of input is reported only when nothing at all was read; an empty
// buffer gives 0 without an error.
Result<size_t> stringReader::Read(std::span<char> buf) {
    std::lock_guard lock(mu);
    if (buf.empty()) return 0;
    size_t n = 0;
    while (n < buf.size() && piece_ < pieces_.size()) {
        std::string& p = pieces_[piece_];
        size_t k = std::min(buf.size() - n, p.size() - pos_);
        std::memcpy(buf.data() + n, p.data() + pos_, k);
        n += k;
        pos_ += k;
        if (pos_ == p.size()) {
            // Swapping with an empty string releases the memory of a used-up piece at once, where
            // clear() could keep it; a large text is thus freed while it is being read.
            std::string().swap(p);
            ++piece_;
            pos_ = 0;
        }
    }
    if (n == 0) return std::unexpected(fendral::eofError());
    return n;
}

// The flag is looked at once, before reading, which is enough because Read does not wait for more
// input. A result of 0 without an error means stopped, not the end.
Result<size_t> stringReader::ReadUnlessStopped(std::span<char> buf, const std::atomic<bool>& stop) {
    if (stop.load()) return 0;
    return Read(buf);
}

fendral::Status stringReader::PutBack(std::string_view data) {
    std::lock_guard lock(mu);
    if (data.empty()) return {};
    // Usual case: the text is what was just read from this piece, so stepping back is enough.
    // After "abcd" from "ab" and "cde", putting back "d" moves pos_ from 2 to 1, while "bcd" is
    // longer than pos_ and goes the long way below, giving "bcd" and then "e".
    if (piece_ < pieces_.size() && pos_ >= data.size() &&
        pieces_[piece_].compare(pos_ - data.size(), data.size(), data) == 0) {
        pos_ -= data.size();
        return {};
    }
    // Text read across pieces (or not read from here) goes in as a piece of its own.
    if (piece_ < pieces_.size()) pieces_[piece_].erase(0, pos_);
    // pos_ now applies to the inserted piece, which takes the place of the current one. The
    // current piece had its read part cut off above, because its own position is lost here.
    pos_ = 0;
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(piece_), std::string(data));
    return {};
}

Result<size_t> bufferWriter::Write(std::string_view data) {
    std::lock_guard lock(mu);
    buf_.append(data);
    return data.size();
}

std::string bufferWriter::contents() const {
    std::lock_guard lock(mu);
    return buf_;
}

// Hands over the text and empties the buffer under one lock, so nothing written in between is lost
// or returned twice.
std::string bufferWriter::take() {
    std::lock_guard lock(mu);
    return std::exchange(buf_, std::string());
}

// ---- The shell ----

std::unique_ptr<Shell> New(std::string arg0, fendral::Host host) {
    auto sh = std::make_unique<Shell>();
    sh->host = std::move(host);
    sh->arg0 = std::move(arg0);
    sh->dir = sh->host.Dir.empty() ? "/" : sh->host.Dir;
    // The mask the process started with (InitProcess); 022 when nothing remembered one.
    sh->umask = fendral::StartUmask().value_or(022);
    sh->jobs = std::make_shared<jobTable>();
    sh->run = std::make_shared<runState>();

    std::shared_ptr<fendral::Reader> in = sh->host.Stdin;
    if (!in) in = std::make_shared<emptyReader>();
    std::shared_ptr<fendral::Writer> out = sh->host.Stdout;
    if (!out) out = std::make_shared<discardWriter>();
    std::shared_ptr<fendral::Writer> err = sh->host.Stderr;
    if (!err) err = std::make_shared<discardWriter>();
    auto lout = std::make_shared<lockedWriter>(out);
    // When both outputs are the same stream they must share one lockedWriter: two wrappers would
    // have two locks, and output and error text could mix within a write.
    std::shared_ptr<lockedWriter> lerr = out == err ? lout : std::make_shared<lockedWriter>(err);
    // A host stream that is a closed one (the process started with it closed) leaves its
    // descriptor closed.
    if (!dynamic_cast<const closedReader*>(in.get()))
        sh->fds[0] = std::make_shared<const fdesc>(fdesc{in, nullptr, nullptr});
    if (!dynamic_cast<const closedWriter*>(out.get()))
        sh->fds[1] = std::make_shared<const fdesc>(fdesc{nullptr, lout, nullptr});
    if (!dynamic_cast<const closedWriter*>(err.get()))
        sh->fds[2] = std::make_shared<const fdesc>(fdesc{nullptr, lerr, nullptr});
    // Descriptors 0 to 2 come from the streams above, so entries for them are passed over here, as
    // are those with neither a reader nor a writer.
    for (const fendral::CmdFd& d : sh->host.Inherited)
        if (d.Fd > 2 && (d.R || d.W))
            sh->fds[d.Fd] = std::make_shared<const fdesc>(fdesc{d.R, d.W, nullptr});

    // The environment lives on in the variables; the host keeps no copy for every copy of the
    // shell to duplicate.
    // Each entry's text becomes its value in place.
    std::vector<std::string> env = std::exchange(sh->host.Env, {});
    Shell::varTable& vars = sh->vars.mut();
    for (std::string& e : env) {
        // The name ends at the first =, so "A=b=c" gives A the value "b=c". Entries without a
        // valid name are dropped and do not reach programs either, as the host's list is now
        // empty.
        size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0 || !isName(std::string_view(e).substr(0, eq)))
            continue;
        // The key is copied out before the entry is cut down to its value. If a name occurs twice,
        // the later entry wins.
        variable& v = vars.try_emplace(e.substr(0, eq)).first->second;
        e.erase(0, eq + 1);
        v.value = std::move(e);
        v.set = true;
        v.exported = true;
    }
    // These come after the environment because setDefault leaves variables that are already set
    // alone.
    sh->setDefault("IFS", " \t\n");
    sh->setDefault("PS1", "$ ");
    sh->setDefault("PS2", "> ");
    sh->setDefault("PS4", "+ ");
    sh->setDefault("OPTIND", "1");
    // Unlike the defaults, PWD and PPID replace whatever the environment said about them.
    vars["PWD"] = variable{sh->dir, true, true, false};
    sh->pid = fendral::ProcessId();
    vars["PPID"] = variable{std::to_string(fendral::ParentProcessId()), true, false, false};
    return sh;
}

// Drops parameters by moving first_ forward, leaving the list itself in place and possibly shared.
// Dropping as many as there are, or more, leaves an empty list. With 200 unshared parameters
// shifted one at a time, the list is compacted when 101 are gone and 99 remain.
void paramList::shift(size_t n) {
    first_ += n;
    if (first_ >= t_->size()) {
        *this = paramList();
        return;
    }
    // Once the dropped ones outnumber the rest they go, each moved once on average.
    if (first_ >= 64 && first_ > size() && !t_.shared()) (void)own();
}

// Gives a list that may be changed, with the first live parameter at index 0. A shared list is
// replaced by a new one rather than altered under its other holders; first_ is then 0 and the
// erase removes nothing.
paramList::list& paramList::own() {
    if (t_.shared()) {
        t_ = vector();
        first_ = 0;
    }
    list& l = t_.mut();
    l.erase(l.begin(), l.begin() + std::ptrdiff_t(first_));
    first_ = 0;
    return l;
}

std::unique_ptr<Shell> Shell::copyShell() const {
    auto c = std::make_unique<Shell>();
    c->host = host;
    c->vars = vars;
    c->funcs = funcs;
    c->funcSrc = funcSrc;
    c->aliases = aliases;
    c->arg0 = arg0;
    c->args = args;
    c->status = status;
    c->dir = dir;
    c->opts = opts;
    // The table is the copy's own but the records in it are shared, so a redirection in the
    // subshell leaves the parent's descriptors alone while both write to the same streams.
    c->fds = fds;
    // Traps that run an action stay behind; the copy shares the table when only ignored ones
    // are set.
    if (std::all_of(traps->begin(), traps->end(), [](const auto& t) { return t.second.empty(); })) {
        c->traps = traps;
    } else {
        for (const auto& [cond, action] : *traps)
            if (action.empty()) c->traps.mut().emplace(cond, action);
    }
    c->lineno = lineno;
    c->umask = umask;
    c->Interactive = Interactive;
    // Jobs belong to the shell that started them, so the copy begins with none; the run state on
    // the next line is shared, which is how an interrupt gets to it.
    c->jobs = std::make_shared<jobTable>();
    c->run = run;
    c->pgroup = pgroup;
    c->term = term;
    c->subshell = true;
    c->ignoredSignals = ignoredSignals;
    c->programsApart = programsApart;
    c->background = background;
    c->funcDepth = funcDepth;
    c->loopDepth = loopDepth;
    c->inTrap = inTrap;
    c->trapStatus = trapStatus;
    c->pid = pid;
    c->errexitIgnored = errexitIgnored;
    c->substRunner = substRunner;
    // The block and its epoch go together: the copy can use the parent's environment until it
    // changes an exported variable itself.
    c->exportedLast_ = exportedLast_;
    c->exportsEpoch_ = exportsEpoch_;
    return c;
}

std::optional<std::string> Shell::Var(std::string_view name) const {
    if (const std::string* v = VarRef(name)) return *v;
    return std::nullopt;
}

// Null means unset, which differs from set but empty; a variable that exists without being set
// counts as unset. The pointer leads into the table, so use it before the variable or the table
// changes.
const std::string* Shell::VarRef(std::string_view name) const {
    auto it = vars->find(name);
    if (it == vars->end() || !it->second.set) return nullptr;
    return &it->second.value;
}

namespace {
Status readOnlyError(const Shell& sh, std::string_view name) {
    sh.errorf("%s: is read only", name);
    return std::unexpected(fatalError(2));
}
} // namespace

// Lets a caller find out, with the message already written, that an assignment would be refused,
// without changing anything.
Status Shell::assignable(std::string_view name) const {
    auto it = vars->find(name);
    if (it != vars->end() && it->second.readonly) return readOnlyError(*this, name);
    return {};
}

Status Shell::setVar(std::string_view name, std::string value) {
    // A read-only variable is there already, so it is never added.
    varTable& t = vars.mut();
    auto it = t.find(name);
    if (it == t.end()) it = t.emplace(std::string(name), variable{}).first;
    variable& v = it->second;
    // Tested before the value is stored, so a refused assignment leaves the old one in place.
    if (v.readonly) return readOnlyError(*this, name);
    v.value = std::move(value);
    v.set = true;
    if (opts.allexport) v.exported = true;
    // Must follow the allexport line, so that a variable exported by this very assignment counts
    // too. Without the step exported() would hand programs the old value.
    if (v.exported) ++exportsEpoch_;
    return {};
}

void Shell::setDefault(const std::string& name, std::string value) {
    auto it = vars->find(name);
    if (it != vars->end() && it->second.set) return;
    variable& v = vars.mut()[name];
    // Reads the flag before it is cleared below.
    if (v.exported) ++exportsEpoch_;
    v.value = std::move(value);
    v.set = true;
    v.exported = false;
}

// An environment with the count of changes to exported variables and the allexport option it
// was built with.
struct exportedEnv {
    Shell::envBlock env;
    std::uint64_t epoch;
    // Switching allexport changes which variables belong in the block without touching any
    // variable, so the epoch alone would not show it.
    bool all;
};

namespace {

bool isExported(const variable& v, bool all) {
    return v.set && (v.exported || all);
}

// Whether the exported variables of vars are those env was built from, with the same values.
[[maybe_unused]] bool stillExported(const Shell::varTable& vars, bool all, const exportedEnv& e) {
    // Entries have distinct names, so equal counts plus a match for each entry prove both sets the
    // same.
    size_t n = 0;
    for (const auto& [name, v] : vars) n += isExported(v, all);
    if (n != e.env->size()) return false;
    for (const std::string& entry : *e.env) {
        size_t eq = entry.find('=');
        auto it = vars.find(std::string_view(entry).substr(0, eq));
        if (it == vars.end() || !isExported(it->second, all) ||
            std::string_view(entry).substr(eq + 1) != it->second.value)
            return false;
    }
    return true;
}

} // namespace

// The pointers lead into vars and hold only while that table is unchanged.
std::vector<const varTable::value_type*> sortedVars(const varTable& vars) {
    std::vector<const varTable::value_type*> out;
    out.reserve(vars.size());
    for (const auto& e : vars) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
    return out;
}

// Gives the sorted name=value block for a program, with extra taking precedence: if X is 1 in the
// shell and extra has X as 2, only "X=2" goes in. Only a block built without extra is kept, since
// extra belongs to one command. Though const, this stores the block in exportedLast_, and later
// callers share it.
Shell::envBlock Shell::exported(const std::map<std::string, std::string>& extra) const {
    bool all = opts.allexport;
    if (extra.empty() && exportedLast_ && exportedLast_->epoch == exportsEpoch_ &&
        exportedLast_->all == all) {
        // Every change to an exported variable counts in the epoch.
        assert(stillExported(*vars, all, *exportedLast_));
        return exportedLast_->env;
    }
    auto env = std::make_shared<std::vector<std::string>>();
    for (const auto& [name, v] : *vars) {
        if (!isExported(v, all) || extra.contains(name)) continue;
        std::string& e = env->emplace_back();
        e.reserve(name.size() + 1 + v.value.size());
        e.append(name).append(1, '=').append(v.value);
    }
    for (const auto& [name, value] : extra) env->push_back(name + "=" + value);
    std::sort(env->begin(), env->end());
    if (!extra.empty()) return env;
    auto e = std::make_shared<exportedEnv>();
    e->env = std::move(env);
    e->epoch = exportsEpoch_;
    e->all = all;
    exportedLast_ = e;
    return exportedLast_->env;
}

namespace {

// Whether p is as cleanPath gives it back already: no empty, "." or ".." element and no slash at
// the end but that of "/" itself.
bool isClean(std::string_view p) {
    const size_t n = p.size();
    if (n == 0) return false;
    const char* s = p.data();
    if (s[n - 1] == '/') return n == 1;
    // An element begins at 0 in a relative path and after every slash; none can be at the end.
    auto bad = [&](size_t i) {
        if (s[i] == '/') return true;
        if (s[i] != '.') return false;
        // The end is tested before the next character is read. Only "." and ".." as whole elements
        // are bad: in "/a/..b" the two dots are followed by b, so the path is clean.
        return i + 1 == n || s[i + 1] == '/' ||
               (s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '/'));
    };
    // A leading ".." is refused too, although cleanParts keeps it: "../a" takes the longer way and
    // comes out the same.
    if (s[0] != '/' && bad(0)) return false;
    for (size_t i = 0; i + 1 < n; ++i)
        if (s[i] == '/' && bad(i + 1)) return false;
    return true;
}

// cleanPath's work on a path that isClean refused.
std::string cleanParts(std::string_view p) {
    bool rooted = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view e = p.substr(i, j - i);
        i = j + 1;
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            // A ".." with nothing left to cancel is kept in a relative path and dropped at the
            // root: "a/../../b" gives "../b", but "/../a" gives "/a".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(e);
            continue;
        }
        parts.push_back(e);
    }
    if (parts.empty()) return rooted ? "/" : ".";
    std::string out;
    for (std::string_view e : parts) {
        if (rooted || !out.empty()) out += '/';
        out.append(e);
    }
    return out;
}

} // namespace

std::string cleanPath(std::string_view p) {
    return isClean(p) ? std::string(p) : cleanParts(p);
}

std::string Shell::resolve(std::string_view p) const {
    std::string out;
    resolveInto(out, p);
    return out;
}

// Writes into the caller's string so that its memory can be reused. An empty path stands for the
// current folder.
void Shell::resolveInto(std::string& out, std::string_view p) const {
    if (p.empty()) p = dir;
    if (p.empty() || p[0] == '/') {
        if (isClean(p))
            out.assign(p);
        else
            out = cleanParts(p);
        return;
    }
    // p must not be a view into out, which is overwritten here before p is appended.
    out.assign(dir);
    out += '/';
    out.append(p);
    // With "/" as the current folder, "a" first becomes "//a" and is cleaned to "/a". cleanParts
    // builds a separate string, so its views into out hold until the assignment.
    if (!isClean(out)) out = cleanParts(out);
}

std::shared_ptr<fendral::Reader> Shell::stdin_() const {
    static const auto closed = std::make_shared<closedReader>();
    auto r = programStdin();
    return r ? r : closed;
}

// Not null even when descriptor 1 is closed or open for reading only: writes then fail with
// errBadFd, so a command can report them.
std::shared_ptr<fendral::Writer> Shell::stdout_() const {
    static const auto closed = std::make_shared<closedWriter>();
    auto w = programOutput(1);
    return w ? w : closed;
}

// With descriptor 2 closed, text is silently discarded instead of failing, as there is nowhere to
// report the failure.
std::shared_ptr<fendral::Writer> Shell::stderr_() const {
    static const auto discard = std::make_shared<discardWriter>();
    auto w = programOutput(2);
    return w ? w : discard;
}

std::shared_ptr<fendral::Reader> Shell::programStdin() const {
    auto it = fds.find(0);
    return it == fds.end() || !it->second ? nullptr : it->second->r;
}

std::shared_ptr<fendral::Writer> Shell::programOutput(int fd) const {
    auto it = fds.find(fd);
    return it == fds.end() || !it->second ? nullptr : it->second->w;
}

void Shell::programFds(std::vector<fendral::CmdFd>& out) const {
    out.clear();
    // The table is ordered by number, so this starts just past the three standard descriptors and
    // lists the rest in ascending order.
    for (auto it = fds.upper_bound(2); it != fds.end(); ++it)
        if (it->second && (it->second->r || it->second->w))
            out.push_back(fendral::CmdFd{it->first, it->second->r, it->second->w});
}

void Shell::writeErr(std::string_view text) const {
    auto it = fds.find(2);
    if (it == fds.end() || !it->second || !it->second->w) return;
    (void)it->second->w->Write(text);
}

void runState::interrupt() {
    // Set before the processes are told, so code that sees its process end from the interrupt
    // finds the flag already up.
    interrupted.store(true);
    interruptProcesses();
}

void runState::interruptProcesses() {
    std::lock_guard lock(mu);
    for (const auto& p : procs)
        if (p) (void)p->Interrupt();
}

void runState::noticeTaken() {
    {
        // The counter is atomic, but it is raised under the lock so that a waiter cannot test it,
        // miss this notice and then go to sleep.
        std::lock_guard lock(noticeMu_);
        notices.fetch_add(1);
    }
    noticeCv_.notify_all();
}

// seen is the count read before the caller checked its condition. If it read 4 and a notice made
// it 5 meanwhile, this returns at once; otherwise it waits for a notice, but no longer than bound.
void runState::awaitNotice(std::uint64_t seen, std::chrono::milliseconds bound) {
    if (!notified) return;
    std::unique_lock lock(noticeMu_);
    noticeCv_.wait_for(lock, bound, [&] { return notices.load() > seen; });
}

void Shell::Interrupt() {
    run->interrupt();
}

int signalOfTrap(std::string_view condition) {
    static constexpr std::pair<std::string_view, int> table[] = {
        {"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"PIPE", 13}, {"TERM", 15}};
    for (const auto& [name, sig] : table)
        if (name == condition) return sig;
    return 0;
}

// Joins the signals in ignoredSignals with those whose trap has an empty action, which means
// ignore; traps with an action add nothing.
std::uint64_t Shell::programIgnores() const {
    std::uint64_t set = ignoredSignals;
    for (const auto& [cond, action] : *traps)
        if (action.empty()) set |= fendral::signalBit(signalOfTrap(cond));
    return set;
}

// Goes through all five signals and passes false for those not ignored, so removing a trap also
// ends the ignoring. The names must match signalOfTrap's table, which gives 0 for others.
void applySignalTraps(const Shell& sh) {
    if (!sh.ownsSignals) return;
    for (std::string_view cond : {"HUP", "INT", "QUIT", "PIPE", "TERM"}) {
        auto it = sh.traps->find(cond);
        fendral::IgnoreSignal(signalOfTrap(cond), it != sh.traps->end() && it->second.empty());
    }
}

bool Shell::ignoresInterrupt() const {
    constexpr auto bit = fendral::signalBit(fendral::signalInterrupt);
    return (ignoredSignals & bit) || fendral::IgnoredAtStart(bit) ||
           (!traps->empty() && (programIgnores() & bit));
}

bool Shell::SetOption(char letter, bool on) {
    for (const shortOption& o : shortOptions) {
        if (o.letter == letter) {
            opts.*o.field = on;
            return true;
        }
    }
    return false;
}

std::string Shell::optFlags() const {
    std::string s;
    for (const shortOption& o : shortOptions)
        if (opts.*o.field) s += o.letter;
    if (Interactive) s += 'i';
    return s;
}

void Shell::errorMsg(std::string_view msg) const {
    // The line is put together first and written once, so a locked stream keeps it in one piece,
    // as in "ombrel: 2: gone: not here".
    std::string line = arg0;
    line += ": ";
    line += std::to_string(lineno);
    line += ": ";
    line.append(msg);
    line += '\n';
    writeErr(line);
}

Error Shell::unsetError(std::string_view name) const {
    errorf("%s: parameter not set", name);
    return fatalError(2);
}

} // namespace ombrel
