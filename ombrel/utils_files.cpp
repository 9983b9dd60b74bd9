/*
 * Implements the shell's file commands, such as copying, moving, removing and listing, together
 * with the helpers they use for options, input, error text and output. A command parses its words,
 * turns operands into host paths with sh.resolve, works through the host's file service, and on a
 * failed operand prints a message and usually goes on with the next, returning a nonzero status at
 * the end. Descriptor 1 is shared state: outputGuard swaps in a watch that records write errors
 * and puts the old entry back when it goes. Buffered output forms a chain per thread, so
 * stdoutBuffer objects have to be destroyed in the reverse order of their creation.
 */
#include "ombrel/utils_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <typeinfo>

#include "libfendral/ioblock.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;

// The whole line is put together first and written with one call. The 3 extra bytes are the colon,
// the space and the newline.
void utilErrorMsg(const Shell& sh, std::string_view name, std::string_view msg) {
    std::string line;
    line.reserve(name.size() + msg.size() + 3);
    line.append(name);
    line += ": ";
    line.append(msg);
    line += '\n';
    sh.writeErr(line);
}

namespace {

// Matches the exact type, which makes the static_cast valid; a class derived from outputWatch
// gives null, as does a descriptor without a writer.
outputWatch* watchOf(const fdRef& d) {
    if (!d || !d->w) return nullptr;
    fendral::Writer& w = *d->w;
    return typeid(w) == typeid(outputWatch) ? static_cast<outputWatch*>(&w) : nullptr;
}

// For diff and grep a status of 1 already has a meaning (files differ, nothing matched), so
// trouble needs 2.
int failStatusOf(std::string_view name) {
    return name == "diff" || name == "grep" || name == "ls" || name == "sort" ? 2 : 1;
}

} // namespace

// A broken pipe is passed over in silence, since the reader simply went away. With a watch on
// descriptor 1 the error is noted there and outputGuard::status can report it; otherwise the
// message is printed at once.
void writeFailed(const Shell& sh, std::string_view name, const Error& e) {
    if (e.is(Errc::brokenPipe)) return;
    auto it = sh.fds.find(1);
    if (outputWatch* w = it != sh.fds.end() ? watchOf(it->second) : nullptr)
        w->note(e);
    else
        utilError(sh, name, "write error: %s", errText(e));
}

outputGuard::outputGuard(Shell& sh) : sh_(sh) {
    auto it = sh.fds.find(1);
    // saved_ stays null when descriptor 1 has no entry, and the destructor then erases the entry
    // instead of restoring one.
    if (it != sh.fds.end()) saved_ = it->second;
    std::shared_ptr<fendral::Writer> w = sh.stdout_();
    // Inside another guard the writer below the outer watch is taken, so watches don't stack and
    // an error is noted by the inner guard alone.
    if (outputWatch* outer = watchOf(saved_)) w = outer->inner();
    watch_ = std::make_shared<outputWatch>(std::move(w));
    // Only the writer is replaced; the other two members are carried over from the saved
    // descriptor.
    mine_ = std::make_shared<const fdesc>(
        fdesc{saved_ ? saved_->r : nullptr, watch_, saved_ ? saved_->c : nullptr});
    sh.fds[1] = mine_;
}

outputGuard::~outputGuard() {
    auto it = sh_.fds.find(1);
    // If something else has replaced descriptor 1 in the meantime, that newer entry is left in
    // place.
    if (it == sh_.fds.end() || it->second != mine_) return;
    if (saved_)
        it->second = saved_;
    else
        sh_.fds.erase(it);
}

// Raises the status but doesn't lower it: after a write error sort goes from 0 to 2, while a cat
// that already had 3 keeps 3.
int outputGuard::status(std::string_view name, int st) {
    auto e = watch_->failure();
    if (!e) return st;
    utilError(sh_, name, "write error: %s", errText(*e));
    return std::max(st, failStatusOf(name));
}

std::string errText(const Error& e) {
    if (e.is(Errc::notExist)) return "No such file or directory";
    if (e.is(Errc::exist)) return "File exists";
    if (e.is(Errc::permission)) return "Permission denied";
    if (e.is(Errc::notDir)) return "Not a directory";
    if (e.is(Errc::isDir)) return "Is a directory";
    if (e.is(Errc::notEmpty)) return "Directory not empty";
    // Errors without a fixed text above use the text of their cause, with a lowercase ASCII first
    // letter raised by subtracting 32, as in 'a' (97) to 'A' (65).
    std::string text = fendral::FileErrorCause(e).text();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

bool optResult::has(char c) const {
    for (const auto& o : opts)
        if (o.c == c) return true;
    return false;
}

// Searches from the end, so the last use of a repeated option wins. The pointer refers into opts
// and is good only while that list is unchanged.
const std::string* optResult::value(char c) const {
    for (auto it = opts.rbegin(); it != opts.rend(); ++it)
        if (it->c == c) return &it->v;
    return nullptr;
}

// Reads options that take no value; words must not include the command name. Parsing stops at the
// first operand, so in "a -r" the -r is an operand too. "-rf -- -x" gives the options r and f and
// the operand "-x".
optResult parseFlags(const Shell& sh, std::string_view name, std::span<const std::string> words,
                     std::string_view letters) {
    optResult res;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            // Steps over the "--" itself, which is not an operand.
            ++i;
            break;
        }
        // A lone "-" is an operand; cat, for one, reads it as standard input.
        if (w.size() < 2 || w[0] != '-') break;
        for (size_t j = 1; j < w.size(); ++j) {
            if (letters.find(w[j]) == std::string_view::npos) {
                utilError(sh, name, "invalid option -- '%c'", w[j]);
                // Returns a fresh result, so ok is false and the options gathered so far are
                // dropped.
                return optResult{};
            }
            res.opts.push_back({w[j], {}});
        }
    }
    res.operands.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    res.ok = true;
    return res;
}

// Asks on the error output and reads the answer to the end of its line, though only the first
// character counts: "yes" is a yes. An empty line, the end of input or a read error before the
// first character leaves first at 0, which is a no.
bool confirm(const Shell& sh, std::string_view question) {
    sh.writeErr(question);
    auto in = sh.stdin_();
    // A byte at a time, so that the next question finds its own answer.
    char first = 0, c = 0;
    for (bool start = true;; start = false) {
        auto n = in->Read(std::span<char>(&c, 1));
        if (!n || *n == 0 || c == '\n') break;
        if (start) first = c;
    }
    return first == 'y' || first == 'Y';
}

// The file is moved out first, so a second call finds none and returns success. Standard input is
// opened with a null file and so stays open here for whoever reads it next.
fendral::Status input::close() {
    if (!file) return {};
    auto f = std::move(file);
    r.reset();
    return f->Close();
}

namespace {
// The newest live stdoutBuffer on this thread; through outer_ the buffers form a stack.
thread_local stdoutBuffer* innermostOut = nullptr;
} // namespace

// The held writer has to exist before BufWriter is given *held, so the order of the base classes
// matters.
stdoutBuffer::stdoutBuffer(const Shell& sh)
    : detail::heldWriter{sh.stdout_()}, fendral::BufWriter(*held), outer_(innermostOut) {
    innermostOut = this;
}

stdoutBuffer::~stdoutBuffer() {
    // Correct only if this buffer is the innermost one and dies on the thread that made it.
    innermostOut = outer_;
}

// Flushes the innermost buffer alone, and does nothing when there is none.
void flushPendingOutput() {
    if (innermostOut) (void)innermostOut->flush();
}

bool pendingOutputFailed() {
    return innermostOut && innermostOut->failed();
}

// A native handle is asked directly whether it is a regular file; any other reader counts as
// non-blocking if it can read at a given position.
bool readMayBlock(fendral::Reader& r) {
    if (auto* h = dynamic_cast<fendral::NativeHandle*>(&r))
        return !fendral::HandleIsRegularFile(h->nativeHandle());
    // The in-memory files of the tests are regular; pipes and consoles are not.
    return dynamic_cast<fendral::PositionedReader*>(&r) == nullptr;
}

fendral::Result<input> openInput(const Shell& sh, std::string_view operand) {
    if (operand == "-") {
        auto r = sh.stdin_();
        bool blocks = readMayBlock(*r);
        // The null file tells input::close that there is nothing here to close.
        return input{std::move(r), nullptr, 0, blocks};
    }
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    std::string path = sh.resolve(operand);
    // A failed Stat is not reported here, since opening the file gives the error that matters. The
    // folder test comes first, so a folder gets the same error whatever opening one would do.
    auto info = sh.host.files->Stat(path);
    if (info && info->IsDir()) return fendral::fail(fendral::isDirError());
    auto f = sh.host.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return std::unexpected(f.error());
    // The size is a hint for regular files only; 0 means it is unknown or the file is empty.
    size_t hint =
        info && info->mode.isRegular() && info->size > 0 ? static_cast<size_t>(info->size) : 0;
    bool blocks = !(info && info->mode.isRegular());
    return input{*f, *f, hint, blocks};
}

bool interrupted(const Shell& sh) {
    // Relaxed order is enough, as the flag is merely polled and no other data is read on the
    // strength of it. Without a run nothing counts as interrupted.
    return sh.run && sh.run->interrupted.load(std::memory_order_relaxed);
}

} // namespace ombrel

// ---- The file utilities ----

namespace ombrel {

namespace {

using fendral::FileInfo;
using fendral::Files;
using fendral::FileType;
using fendral::Status;

// Output of a utility: descriptor 1 behind a block buffer; write errors are ignored.
Files& files(const Shell& sh) {
    // Needs sh.host.files to be set; it is dereferenced without a test.
    return *sh.host.files;
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string p(dir);
    // Adds a slash only where one is missing: "/" and "a" give "/a", not "//a". An empty dir also
    // gives "/a".
    if (p.empty() || p.back() != '/') p += '/';
    p.append(name);
    return p;
}

// The last part of a path as written: trailing "/" removed, then what follows the last "/";
// "/" for a path of slashes only, "." for an empty one.
std::string lastPart(std::string_view s) {
    if (s.empty()) return ".";
    size_t end = s.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    // For "a/b//" this leaves "a/b", and the part after the last slash is "b".
    s = s.substr(0, end + 1);
    size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

bool samePath(std::string_view a, std::string_view b) {
#ifdef _WIN32
    // On Windows ASCII letters match in either case; bytes outside ASCII still have to be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lo(a[i]) != lo(b[i])) return false;
    }
    return true;
#else
    return a == b;
#endif
}

// True when inner is outer itself or lies below it.
bool within(std::string_view inner, std::string_view outer) {
    if (samePath(inner, outer)) return true;
    // The general test below expects a slash right after outer, which for "/" and "/a" would be
    // the letter a, so the root needs its own case.
    if (outer == "/") return !inner.empty() && inner[0] == '/';
    // The slash test keeps "/ab" from counting as part of "/a".
    return inner.size() > outer.size() && inner[outer.size()] == '/' &&
           samePath(inner.substr(0, outer.size()), outer);
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
    // An inode number of 0 is taken as no identity at all, so two such files don't match. The copy
    // code compares paths as well for that reason.
    return a.ino != 0 && a.dev == b.dev && a.ino == b.ino;
}

// Returns 1 on success and 0 on an empty word, a digit outside 0 to 7 or a value above 32 bits;
// out is then untouched. "755" runs through 7 and 61 to 493.
int parseOctalWord(std::string_view w, std::uint32_t& out) {
    if (w.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '7') return 0;
        v = v * 8 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so v * 8 + 7 stays far inside 64 bits.
        if (v > 0xffffffffu) return 0;
    }
    out = static_cast<std::uint32_t>(v);
    return 1;
}

} // namespace

// ---- cat ----

int utilCat(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "cat", std::span(args).subspan(1), "u");
    if (!o.ok) return 1;
    if (o.operands.empty()) o.operands.push_back("-");
    auto out = sh.stdout_();
    int st = 0;
    fendral::IOBlock buf;
    for (const auto& op : o.operands) {
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, "cat", "%s: %s", op, errText(in.error()));
            st = 1;
            continue;
        }
        bool stop = false;
        for (;;) {
            // Asked before each read, so a long copy can be stopped between blocks.
            if (interrupted(sh)) {
                (void)in->close();
                return 1;
            }
            auto n = in->r->Read(buf);
            if (!n) {
                // The end of input may come as an eof error or as a read of zero bytes; neither is
                // a failure.
                if (!n.error().is(Errc::eof)) {
                    utilError(sh, "cat", "%s: %s", op, errText(n.error()));
                    st = 1;
                }
                break;
            }
            if (*n == 0) break;
            // A failed write ends the whole copy; the caller's watch reports it.
            if (!out->Write(std::string_view(buf.data(), *n))) {
                stop = true;
                break;
            }
        }
        (void)in->close();
        if (stop) return 1;
    }
    return st;
}

// ---- mkdir, rmdir, touch ----

int utilMkdir(Shell& sh, const argList& args) {
    bool parents = false, haveMode = false, dashes = false;
    std::uint32_t mode = 0;
    std::vector<std::string> ops;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Options and operands may be mixed here, unlike in parseFlags; after "--" everything is
        // an operand.
        if (dashes || w.size() < 2 || w[0] != '-') {
            ops.push_back(w);
        } else if (w == "--") {
            dashes = true;
        } else if (w == "-p") {
            parents = true;
        } else if (w == "-m" && i + 1 < args.size()) {
            const std::string& m = args[++i];
            if (!parseOctalWord(m, mode)) {
                utilError(sh, "mkdir", "invalid mode '%s'", m);
                return 1;
            }
            haveMode = true;
        } else {
            utilError(sh, "mkdir", "invalid option -- '%c'", w[1]);
            return 1;
        }
    }
    if (ops.empty()) {
        utilError(sh, "mkdir", "missing operand");
        return 1;
    }
    // With a umask of 022 this is 0755. A mode given with -m is passed on as it stands, without
    // the umask.
    std::uint32_t plain = 0777 & ~sh.umask;
    std::uint32_t own = haveMode ? mode : plain;
    int st = 0;
    for (const auto& op : ops) {
        std::string path = sh.resolve(op);
        if (!parents) {
            if (auto r = files(sh).Mkdir(path, own); !r) {
                utilError(sh, "mkdir", "cannot create directory '%s': %s", op, errText(r.error()));
                st = 1;
            }
            continue;
        }
        std::vector<std::string> missing;
        bool bad = false;
        // Climbs from the wanted folder until something exists, collecting what is missing with
        // the deepest first. If only "/a" exists, "/a/b/c" gives "/a/b/c", "/a/b". It relies on an
        // absolute path, as every step cuts at the last slash until "/" is reached.
        for (std::string p = path; p != "/";) {
            auto fi = files(sh).Stat(p);
            if (fi) {
                // An existing file in the way can't hold folders, so nothing is created for this
                // operand.
                if (!fi->IsDir()) bad = true;
                break;
            }
            missing.push_back(p);
            size_t slash = p.rfind('/');
            p = slash == 0 ? "/" : p.substr(0, slash);
        }
        if (bad) {
            utilError(sh, "mkdir", "cannot create directory '%s': Not a directory", op);
            st = 1;
            continue;
        }
        // Runs backwards so that a parent exists before its child. Index 0 is the folder asked
        // for, the only one to get the -m mode; the others get owner write and search permission
        // (0300) even if the umask removes it, or the next folder couldn't be made inside.
        for (size_t k = missing.size(); k-- > 0;) {
            std::uint32_t m = k == 0 && haveMode ? mode : (plain | 0300);
            auto r = files(sh).Mkdir(missing[k], m);
            // Another process may have made the folder since the check above, and that is as good
            // as making it here.
            if (!r && !r.error().is(fendral::Errc::exist)) {
                utilError(sh, "mkdir", "cannot create directory '%s': %s", op, errText(r.error()));
                st = 1;
                break;
            }
        }
    }
    return st;
}

int utilRmdir(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "rmdir", std::span(args).subspan(1), "p");
    if (!o.ok) return 1;
    if (o.operands.empty()) {
        utilError(sh, "rmdir", "missing operand");
        return 1;
    }
    bool parents = o.has('p');
    int st = 0;
    for (const auto& op : o.operands) {
        std::string cur = op;
        // With -p the loop goes on to the parent after a successful removal: "a/b/c", then "a/b",
        // then "a". The first failure ends the climb for this operand.
        for (;;) {
            std::string path = sh.resolve(cur);
            // Links are not followed: a link to a folder is no folder to remove.
            auto fi = files(sh).Lstat(path);
            Status r = fi ? (fi->IsDir() ? files(sh).Remove(path)
                                         : Status(std::unexpected(fendral::notDirError())))
                          : Status(std::unexpected(fi.error()));
            if (!r) {
                utilError(sh, "rmdir", "failed to remove '%s': %s", cur, errText(r.error()));
                st = 1;
                break;
            }
            if (!parents) break;
            size_t end = cur.find_last_not_of('/');
            std::string trimmed = end == std::string::npos ? "/" : cur.substr(0, end + 1);
            std::string parent;
            size_t slash = trimmed.rfind('/');
            if (trimmed == "/")
                parent = "/";
            else if (slash == std::string::npos)
                parent = ".";
            else {
                parent = trimmed.substr(0, slash);
                // Doubled slashes go too: "a//b" is cut to "a/" and then to "a".
                size_t e2 = parent.find_last_not_of('/');
                parent = e2 == std::string::npos ? "/" : parent.substr(0, e2 + 1);
            }
            // Ends at the root, whose parent is itself, and where a relative operand has no
            // further part.
            if (parent == cur || parent == ".") break;
            cur = parent;
        }
    }
    return st;
}

int utilTouch(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "touch", std::span(args).subspan(1), "cam");
    if (!o.ok) return 1;
    if (o.operands.empty()) {
        utilError(sh, "touch", "missing file operand");
        return 1;
    }
    bool noCreate = o.has('c');
    // Taken once, so that every operand gets the same time. The cast fixes the unit, since the
    // clock's own tick differs between platforms.
    auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    int st = 0;
    for (const auto& op : o.operands) {
        std::string path = sh.resolve(op);
        // A Stat that fails for some other reason lands here too, and opening the file then
        // reports the cause. The open doesn't truncate, so a file that appears in between keeps
        // its contents.
        if (!files(sh).Stat(path)) {
            if (noCreate) continue;
            auto f = files(sh).OpenFile(path, fendral::open::wronly | fendral::open::create,
                                        0666 & ~sh.umask);
            if (!f) {
                utilError(sh, "touch", "cannot touch '%s': %s", op, errText(f.error()));
                st = 1;
                continue;
            }
            (void)(*f)->Close();
        }
        if (auto r = files(sh).Chtimes(path, now, now); !r) {
            utilError(sh, "touch", "setting times of '%s': %s", op, errText(r.error()));
            st = 1;
        }
    }
    return st;
}

// ---- basename, dirname, umask ----

int utilBasename(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    if (i >= args.size()) {
        utilError(sh, "basename", "missing operand");
        return 1;
    }
    const std::string& s = args[i];
    std::string res;
    size_t end = s.find_last_not_of('/');
    if (end == std::string::npos) {
        // An empty operand prints an empty line, and one made of slashes alone prints "/"; the
        // suffix is not tried on either.
        res = s.empty() ? "" : "/";
    } else {
        std::string_view t(s.data(), end + 1);
        size_t slash = t.rfind('/');
        res = std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
        if (i + 1 < args.size()) {
            const std::string& suf = args[i + 1];
            // A suffix must be shorter than the name: "main.c" with ".c" gives "main", but ".c"
            // with ".c" stays as it is.
            if (res != suf && res.size() > suf.size() &&
                res.compare(res.size() - suf.size(), suf.size(), suf) == 0)
                res.resize(res.size() - suf.size());
        }
    }
    res += '\n';
    (void)sh.stdout_()->Write(res);
    return 0;
}

int utilDirname(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    if (i >= args.size()) {
        utilError(sh, "dirname", "missing operand");
        return 1;
    }
    const std::string& s = args[i];
    std::string res;
    size_t end = s.find_last_not_of('/');
    if (end == std::string::npos) {
        res = s.empty() ? "." : "/";
    } else {
        // Trailing slashes go first, then the last part, then the slashes before it: "/usr/lib/"
        // gives "/usr", "a//b" gives "a" and "/usr" gives "/".
        std::string_view t(s.data(), end + 1);
        size_t slash = t.rfind('/');
        if (slash == std::string_view::npos) {
            res = ".";
        } else {
            t = t.substr(0, slash);
            size_t e2 = t.find_last_not_of('/');
            res = e2 == std::string_view::npos ? "/" : std::string(t.substr(0, e2 + 1));
        }
    }
    res += '\n';
    (void)sh.stdout_()->Write(res);
    return 0;
}

int biUmask(Shell& sh, const argList& args) {
    size_t i = 1;
    bool symbolic = false;
    // -S affects only how the mask is printed; with a number after it the mask is still set.
    if (i < args.size() && args[i] == "-S") {
        symbolic = true;
        ++i;
    }
    if (i < args.size()) {
        std::uint32_t m = 0;
        // Anything above 0777 is refused and leaves the old mask in force.
        if (!parseOctalWord(args[i], m) || m > 0777) {
            sh.errorf("umask: Illegal number: %s", args[i]);
            return 2;
        }
        sh.umask = m;
        return 0;
    }
    std::string out;
    if (symbolic) {
        const char* who[] = {"u=", "g=", "o="};
        for (int k = 0; k < 3; ++k) {
            if (k) out += ',';
            out += who[k];
            // The shifts are 6, 3 and 0 for user, group and others. The letters show what the mask
            // lets through, so 022 prints "u=rwx,g=rx,o=rx".
            unsigned shift = static_cast<unsigned>(6 - 3 * k);
            if (!(sh.umask & (04u << shift))) out += 'r';
            if (!(sh.umask & (02u << shift))) out += 'w';
            if (!(sh.umask & (01u << shift))) out += 'x';
        }
    } else {
        out = "0";
        // Prints three octal digits from the highest down, after the leading 0: 022 becomes
        // "0022".
        for (int k = 2; k >= 0; --k) out += static_cast<char>('0' + ((sh.umask >> (3 * k)) & 7));
    }
    out += '\n';
    (void)sh.stdout_()->Write(out);
    return 0;
}

} // namespace ombrel

// ---- ls ----

namespace ombrel {

namespace {

// name is what gets printed, full is the path used to read the folder when it is listed in turn.
struct lsEntry {
    std::string name;
    std::string full;
    fendral::FileInfo fi;
};

struct lsFlags {
    bool a = false, A = false, d = false, l = false, F = false, r = false, R = false, t = false,
         S = false;
};

// Newest first with -t, largest first with -S; if both are set, the time decides and the size
// breaks ties. Names settle what is left, by byte value. -r reverses the finished order, ties
// included.
void sortLs(std::vector<lsEntry>& es, const lsFlags& f) {
    std::stable_sort(es.begin(), es.end(), [&](const lsEntry& x, const lsEntry& y) {
        if (f.t && x.fi.modTime != y.fi.modTime) return x.fi.modTime > y.fi.modTime;
        if (f.S && x.fi.size != y.fi.size) return x.fi.size > y.fi.size;
        return x.name < y.name;
    });
    if (f.r) std::reverse(es.begin(), es.end());
}

std::string modeString(const fendral::FileMode& m) {
    std::string s = "----------";
    switch (m.type) {
    case fendral::FileType::dir:
        s[0] = 'd';
        break;
    case fendral::FileType::symlink:
        s[0] = 'l';
        break;
    case fendral::FileType::namedPipe:
        s[0] = 'p';
        break;
    case fendral::FileType::socket:
        s[0] = 's';
        break;
    case fendral::FileType::charDevice:
        s[0] = 'c';
        break;
    case fendral::FileType::device:
        s[0] = 'b';
        break;
    default:
        break;
    }
    static const char letters[] = "rwxrwxrwx";
    // Bit 0400 belongs to s[1] and bit 01 to s[9], since s[0] holds the type.
    for (int i = 0; i < 9; ++i)
        if (m.perm & (0400u >> i)) s[static_cast<size_t>(i + 1)] = letters[i];
    // The special bits share the place of the execute bits, and a capital shows that execute is
    // not set: 04755 gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
    if (m.perm & 04000) s[3] = (m.perm & 0100) ? 's' : 'S';
    if (m.perm & 02000) s[6] = (m.perm & 010) ? 's' : 'S';
    if (m.perm & 01000) s[9] = (m.perm & 01) ? 't' : 'T';
    return s;
}

std::string lsName(const lsEntry& e, const lsFlags& f) {
    if (!f.F) return e.name;
    const auto& m = e.fi.mode;
    // The type is tested before the execute bits, because folders normally have those set too and
    // would get a "*".
    if (m.isDir()) return e.name + "/";
    if (m.isSymlink()) return e.name + "@";
    if (m.perm & 0111) return e.name + "*";
    if (m.type == fendral::FileType::namedPipe) return e.name + "|";
    return e.name;
}

// now is in seconds since 1970. Both layouts are 12 characters wide, so the names after them line
// up without padding.
std::string lsDate(fendral::Time t, std::int64_t now) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // The cast rounds towards zero, so -1.5 seconds becomes -1 and must be lowered to -2.
    if (t.time_since_epoch().count() < 0 && secs * 1000000000 != t.time_since_epoch().count())
        --secs; // floor for times before 1970
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &tt) != 0) tm = std::tm{};
#else
    if (!localtime_r(&tt, &tm)) tm = std::tm{};
#endif
    char buf[32];
    // After a failed conversion tm is all zeros and the date prints as "Jan  0  1900"; the range
    // test keeps the table index valid in any case.
    const char* mon = months[tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0];
    // Files older than 182 days, or more than an hour ahead of now, show the year in place of the
    // time of day.
    if (secs < now - 182LL * 86400 || secs > now + 3600)
        std::snprintf(buf, sizeof buf, "%s %2d  %4d", mon, tm.tm_mday, tm.tm_year + 1900);
    else
        std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d", mon, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buf;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. An
// accented letter stored as two bytes counts as one.
size_t textWidth(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

void pad(std::string& out, size_t n) {
    out.append(n, ' ');
}

// The long format needs two passes: the first builds the texts and finds the widest of each
// column, the second pads to those widths. rows and es share their indexes.
void lsLines(fendral::BufWriter& out, const std::vector<lsEntry>& es, const lsFlags& f,
             std::int64_t now) {
    if (!f.l) {
        for (const auto& e : es) {
            out.write(lsName(e, f));
            out.put('\n');
        }
        return;
    }
    struct row {
        std::string owner, group, size, date;
    };
    std::vector<row> rows;
    rows.reserve(es.size());
    size_t wo = 0, wg = 0, ws = 0;
    for (const auto& e : es) {
        auto [o, g] = fendral::FileOwner(e.fi);
        row r{std::move(o), std::move(g), std::to_string(e.fi.size), lsDate(e.fi.modTime, now)};
        wo = std::max(wo, textWidth(r.owner));
        wg = std::max(wg, textWidth(r.group));
        ws = std::max(ws, r.size.size());
        rows.push_back(std::move(r));
    }
    std::string line;
    for (size_t i = 0; i < es.size(); ++i) {
        const row& r = rows[i];
        line = modeString(es[i].fi.mode);
        line += " 1 ";
        line += r.owner;
        pad(line, wo - textWidth(r.owner) + 1);
        line += r.group;
        pad(line, wg - textWidth(r.group) + 1);
        // Sizes are padded in front and so stand at the right edge: next to 1200, a size of 5 gets
        // three spaces. Owner and group are padded behind.
        pad(line, ws - r.size.size());
        line += r.size;
        line += ' ';
        line += r.date;
        line += ' ';
        line += lsName(es[i], f);
        line += '\n';
        out.write(line);
    }
}

// Holds what the recursive listing shares. first suppresses the blank line before the very first
// listing, and status keeps the failure of a folder while others are still listed.
struct lsRun {
    Shell& sh;
    lsFlags f;
    fendral::BufWriter& out;
    std::int64_t now;
    bool headers = false;
    bool first = false;
    int status = 0;

    void listDir(const std::string& display, const std::string& full) {
        if (interrupted(sh)) {
            status = 2;
            return;
        }
        if (!first) out.put('\n');
        first = false;
        if (headers) {
            out.write(display);
            out.write(":\n");
        }
        auto ents = files(sh).ReadDir(full);
        if (!ents) {
            // Sends the buffered listing out before the message, so that the two appear in the
            // right order.
            out.flush();
            utilError(sh, "ls", "cannot open directory '%s': %s", display, errText(ents.error()));
            status = 2;
            return;
        }
        std::vector<lsEntry> list;
        list.reserve(ents->size() + 2);
        if (f.a) {
            for (const char* dot : {".", ".."}) {
                // The entries "." and ".." are added here for -a and not for -A; one that can't be
                // read is left out without a message.
                std::string p = cleanPath(full + "/" + dot);
                if (auto fi = files(sh).Stat(p)) list.push_back({dot, p, *fi});
            }
        }
        for (auto& de : *ents) {
            if (!de.name.empty() && de.name[0] == '.' && !f.a && !f.A) continue;
            // Must come before the next line, which moves the name away.
            std::string p = joinPath(full, de.name);
            list.push_back({std::move(de.name), std::move(p), std::move(de.info)});
        }
        ents->clear();
        sortLs(list, f);
        if (f.l) {
            std::int64_t total = 0;
            // Rounds each size up to whole units of 1024 bytes: 0 counts as 0, 1 as 1 and 1025 as
            // 2.
            for (const auto& e : list) total += (e.fi.size + 1023) / 1024;
            out.write(formatf("total %d\n", static_cast<long long>(total)));
        }
        lsLines(out, list, f, now);
        if (!f.R) return;
        for (const auto& e : list) {
            // With -a the list holds "." and "..", and following them would recurse without end.
            if (!e.fi.IsDir() || e.name == "." || e.name == "..") continue;
            listDir(cleanPath(display + "/" + e.name), e.full);
        }
    }
};

} // namespace

int utilLs(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "ls", std::span(args).subspan(1), "aAdlFrRtS1");
    // A usage error gives 2, like the other failures of ls.
    if (!o.ok) return 2;
    lsFlags f;
    f.a = o.has('a');
    f.A = o.has('A');
    f.d = o.has('d');
    f.l = o.has('l');
    f.F = o.has('F');
    f.r = o.has('r');
    f.R = o.has('R');
    f.t = o.has('t');
    f.S = o.has('S');
    bool many = o.operands.size() >= 2;
    if (o.operands.empty()) o.operands.push_back(".");
    stdoutBuffer out(sh);
    lsRun run{sh, f, out,
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count()};
    std::vector<lsEntry> filesGroup, dirs;
    for (const auto& op : o.operands) {
        std::string full = sh.resolve(op);
        auto fi = files(sh).Stat(full);
        if (!fi) {
            utilError(sh, "ls", "cannot access '%s': %s", op, errText(fi.error()));
            run.status = 2;
            continue;
        }
        // With -d a folder is shown as an entry of its own, so it joins the files.
        lsEntry e{op, std::move(full), std::move(*fi)};
        (e.fi.IsDir() && !f.d ? dirs : filesGroup).push_back(std::move(e));
    }
    sortLs(filesGroup, f);
    sortLs(dirs, f);
    lsLines(out, filesGroup, f, run.now);
    // Set before the first listDir, which reads both. When files were printed, first is false and
    // a blank line sets them off from the first folder.
    run.headers = many || f.R;
    run.first = filesGroup.empty();
    for (const auto& d : dirs) run.listDir(d.name, d.full);
    return run.status;
}

// ---- cp, mv, rm ----

namespace {

// Whether -i is in force: the later of -i and -f wins.
bool asking(const optResult& o) {
    for (auto it = o.opts.rbegin(); it != o.opts.rend(); ++it) {
        if (it->c == 'i') return true;
        if (it->c == 'f') return false;
    }
    return false;
}

// sources[i] goes to dests[i], both still unresolved. With ok false the message has already been
// printed.
struct targetList {
    std::vector<std::string> sources, dests;
    bool ok = false;
};

// The last operand is the target. If it is an existing folder, each source gets its own last part
// inside it: "a/x b dir" gives "dir/x" and "dir/b".
targetList targets(Shell& sh, std::string_view name, const std::vector<std::string>& ops) {
    targetList t;
    if (ops.empty()) {
        utilError(sh, name, "missing file operand");
        return t;
    }
    if (ops.size() == 1) {
        utilError(sh, name, "missing destination file operand after '%s'", ops[0]);
        return t;
    }
    const std::string& target = ops.back();
    auto fi = files(sh).Stat(sh.resolve(target));
    bool isDir = fi && fi->IsDir();
    // Several sources can't share one plain file as their destination.
    if (ops.size() > 2 && !isDir) {
        utilError(sh, name, "target '%s': Not a directory", target);
        return t;
    }
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        t.sources.push_back(ops[i]);
        if (isDir) {
            std::string last = lastPart(ops[i]);
            // A source of "/" has no last part to add, so the target itself is used.
            t.dests.push_back(last == "/" ? cleanPath(target) : cleanPath(target + "/" + last));
        } else {
            // Kept as written, so that namesFolder can still see a trailing slash.
            t.dests.push_back(target);
        }
    }
    t.ok = true;
    return t;
}

// A name written with a trailing slash names a folder; the host reads it without the slash, so a
// file (or a link to one) reached that way is refused here instead of being used as named.
bool namesFolder(std::string_view op) {
    return op.size() > 1 && op.back() == '/';
}

bool slashOnFile(const Shell& sh, std::string_view op) {
    if (!namesFolder(op)) return false;
    // Stat follows links, so a link to a folder passes. A missing path gives false too and is left
    // to the caller's own check.
    auto fi = files(sh).Stat(sh.resolve(op));
    return fi && !fi->IsDir();
}

fendral::Error plainError(std::string text) {
    return fendral::Error(fendral::Errc::other, std::move(text));
}

// Opening dst truncates it, so the caller must first make sure it isn't the source, as copyTree
// does; otherwise the data would be gone before it is read.
Status copyFile(Shell& sh, const std::string& src, const std::string& dst,
                const fendral::FileMode& mode) {
    auto in = files(sh).OpenFile(src, fendral::open::rdonly, 0);
    if (!in) return std::unexpected(in.error());
    auto out = files(sh).OpenFile(
        dst, fendral::open::wronly | fendral::open::create | fendral::open::trunc,
        mode.perm & 0777 & ~sh.umask);
    if (!out) {
        (void)(*in)->Close();
        return std::unexpected(out.error());
    }
    std::string buf(64 * 1024, '\0');
    // Converts to true while there is no error, so "!failure" below means that something has
    // failed.
    Status failure;
    for (;;) {
        auto n = (*in)->Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) failure = std::unexpected(n.error());
            break;
        }
        if (*n == 0) break;
        std::string_view chunk(buf.data(), *n);
        // A write may take just a part of the chunk, so the rest is offered again.
        while (!chunk.empty()) {
            auto w = (*out)->Write(chunk);
            if (!w) {
                failure = std::unexpected(w.error());
                break;
            }
            chunk.remove_prefix(*w);
        }
        // The break above leaves only the inner loop; this one ends the copy.
        if (!failure) break;
    }
    if (!failure) {
        (void)(*out)->Close();
        (void)(*in)->Close();
        return failure;
    }
    // The result of closing is passed on, because some write errors show up only then. After an
    // earlier failure that first error is returned instead.
    Status closed = (*out)->Close();
    (void)(*in)->Close();
    return closed;
}

// The source folders being copied, outermost first, so that a link back to one of them stops
// the copy instead of recursing without end.
struct copyHow {
    // -p: gives a copied file the source's modification time.
    bool preserve = false;
    bool ask = false; // -i: before replacing an existing file
};

// shown is the destination as the user named it, for the -i question.
Status copyTree(Shell& sh, const std::string& src, const std::string& dst, const std::string& shown,
                const copyHow& how, std::vector<fendral::FileInfo>& stack) {
    // Copies a file, or a folder with its contents, and stops at the first error. Links are
    // followed, so what they point to is copied.
    if (interrupted(sh)) return std::unexpected(interruptError());
    auto fi = files(sh).Stat(src);
    if (!fi) return std::unexpected(fi.error());
    if (fi->IsDir()) {
        for (const auto& up : stack)
            if (sameFile(up, *fi)) return std::unexpected(plainError("symbolic link loop"));
        // The depth limit also ends loops on hosts without inode numbers, where sameFile can't
        // recognize a folder.
        if (stack.size() >= 512) return std::unexpected(plainError("file name too long"));
        // Adds 0700 so that a read-only source folder doesn't give a copy that can't be filled:
        // 0555 becomes 0755. An existing folder is accepted and merged into.
        auto r = files(sh).Mkdir(dst, ((fi->mode.perm & 0777) | 0700) & ~sh.umask);
        if (!r && !r.error().is(fendral::Errc::exist)) return r;
        auto ents = files(sh).ReadDir(src);
        if (!ents) return std::unexpected(ents.error());
        stack.push_back(*fi);
        for (const auto& de : *ents) {
            auto c = copyTree(sh, joinPath(src, de.name), joinPath(dst, de.name),
                              joinPath(shown, de.name), how, stack);
            if (!c) {
                // The stack must hold only the folders above the current one, so the entry is
                // taken off on this way out as well; a leftover would make a later copy look like
                // a loop.
                stack.pop_back();
                return c;
            }
        }
        stack.pop_back();
        return {};
    }
    if (samePath(src, dst))
        return std::unexpected(plainError("source and destination are the same file"));
    // Finds hard links and links to the source that the path comparison misses. It has to come
    // before copyFile truncates the destination.
    auto d = files(sh).Stat(dst);
    if (d && sameFile(*d, *fi))
        return std::unexpected(plainError("source and destination are the same file"));
    // An answer of no skips this file and counts as success, so the rest of the tree is still
    // copied.
    if (d && how.ask && !confirm(sh, formatf("cp: overwrite '%s'? ", shown))) return {};
    if (auto r = copyFile(sh, src, dst, fi->mode); !r) return r;
    if (how.preserve) (void)files(sh).Chtimes(dst, fi->modTime, fi->modTime);
    return {};
}

} // namespace

int utilCp(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "cp", std::span(args).subspan(1), "fpRri");
    if (!o.ok) return 1;
    auto t = targets(sh, "cp", o.operands);
    if (!t.ok) return 1;
    bool recursive = o.has('R') || o.has('r');
    int st = 0;
    for (size_t i = 0; i < t.sources.size(); ++i) {
        const std::string& op = t.sources[i];
        std::string src = sh.resolve(op), dst = sh.resolve(t.dests[i]);
        auto fi = files(sh).Stat(src);
        // Turns a file named with a trailing slash into an error, which the next test reports like
        // a missing source.
        if (fi && slashOnFile(sh, op)) fi = std::unexpected(fendral::notDirError());
        if (!fi) {
            utilError(sh, "cp", "cannot stat '%s': %s", op, errText(fi.error()));
            st = 1;
            continue;
        }
        if (!fi->IsDir() && namesFolder(t.dests[i])) {
            utilError(sh, "cp", "cannot create regular file '%s': Not a directory", t.dests[i]);
            st = 1;
            continue;
        }
        if (fi->IsDir() && !recursive) {
            utilError(sh, "cp", "-r not specified; omitting directory '%s'", op);
            st = 1;
            continue;
        }
        // The copy would become part of its own source. The test also catches a folder copied onto
        // itself.
        if (fi->IsDir() && within(dst, src)) {
            utilError(sh, "cp", "cannot copy a directory, '%s', into itself, '%s'", op, t.dests[i]);
            st = 1;
            continue;
        }
        if (!fi->IsDir()) {
            auto d = files(sh).Stat(dst);
            // copyTree makes the same test for files inside folders; here the message can name
            // both operands.
            if (samePath(src, dst) || (d && sameFile(*d, *fi))) {
                utilError(sh, "cp", "'%s' and '%s' are the same file", op, t.dests[i]);
                st = 1;
                continue;
            }
        }
        std::vector<fendral::FileInfo> stack;
        copyHow how{o.has('p'), asking(o)};
        if (auto r = copyTree(sh, src, dst, t.dests[i], how, stack); !r) {
            // An interrupt ends the command without a message and leaves the remaining operands
            // alone.
            if (r.error().is(fendral::Errc::interruptCtl)) return 1;
            utilError(sh, "cp", "cannot create regular file '%s': %s", t.dests[i],
                      errText(r.error()));
            st = 1;
        }
    }
    return st;
}

int utilMv(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "mv", std::span(args).subspan(1), "fi");
    if (!o.ok) return 1;
    auto t = targets(sh, "mv", o.operands);
    if (!t.ok) return 1;
    const bool ask = asking(o);
    int st = 0;
    for (size_t i = 0; i < t.sources.size(); ++i) {
        const std::string& op = t.sources[i];
        std::string src = sh.resolve(op), dst = sh.resolve(t.dests[i]);
        // Looks at the link itself, since a rename moves the link and not what it points to.
        auto fi = files(sh).Lstat(src);
        if (fi && slashOnFile(sh, op)) fi = std::unexpected(fendral::notDirError());
        if (!fi) {
            utilError(sh, "mv", "cannot stat '%s': %s", op, errText(fi.error()));
            st = 1;
            continue;
        }
        // A folder may be renamed to a new name written with a slash; a file may not.
        if (!fi->IsDir() && namesFolder(t.dests[i])) {
            utilError(sh, "mv", "cannot move '%s' to '%s': Not a directory", op, t.dests[i]);
            st = 1;
            continue;
        }
        // Lstat makes a dangling link count as something to overwrite. The question is asked only
        // if there is such an entry, and a no leaves the status unchanged.
        if (ask && files(sh).Lstat(dst) &&
            !confirm(sh, formatf("mv: overwrite '%s'? ", t.dests[i])))
            continue;
        if (auto r = files(sh).Rename(src, dst); !r) {
            utilError(sh, "mv", "cannot move '%s' to '%s': %s", op, t.dests[i], errText(r.error()));
            st = 1;
        }
    }
    return st;
}

namespace {

// The -i question for removing one entry.
std::string removeQuestion(const fendral::FileInfo& fi, std::string_view shown) {
    using fendral::FileType;
    // Stays in use for types without a case below, such as devices.
    std::string_view what = "file";
    switch (fi.mode.type) {
    case FileType::regular:
        what = fi.size == 0 ? "regular empty file" : "regular file";
        break;
    case FileType::dir:
        what = "directory";
        break;
    case FileType::symlink:
        what = "symbolic link";
        break;
    case FileType::namedPipe:
        what = "fifo";
        break;
    case FileType::socket:
        what = "socket";
        break;
    default:
        break;
    }
    return formatf("rm: remove %s '%s'? ", what, shown);
}

// shown names the path as the user wrote it, for the questions of -i (ask). True when the entry
// is gone; an entry the user keeps keeps the folders holding it too, without asking about them.
fendral::Result<bool> removeTree(Shell& sh, const std::string& path, const std::string& shown,
                                 bool ask) {
    if (interrupted(sh)) return std::unexpected(interruptError());
    // A link to a folder is seen as a link here, so it is removed itself and its target is not
    // entered.
    auto fi = files(sh).Lstat(path);
    if (!fi) return std::unexpected(fi.error());
    if (fi->IsDir()) {
        auto ents = files(sh).ReadDir(path);
        if (!ents) return std::unexpected(ents.error());
        // An empty folder skips this question and gets just the one about removing it.
        if (ask && !ents->empty() &&
            !confirm(sh, formatf("rm: descend into directory '%s'? ", shown)))
            return false;
        bool all = true;
        for (const auto& de : *ents) {
            auto r = removeTree(sh, joinPath(path, de.name), joinPath(shown, de.name), ask);
            if (!r) return r;
            // A kept entry doesn't stop the loop, so the ones after it are still handled; an error
            // does.
            all = all && *r;
        }
        if (!all) return false;
    }
    // For a folder this comes after its contents are gone, since it can be removed only when
    // empty.
    if (ask && !confirm(sh, removeQuestion(*fi, shown))) return false;
    if (auto r = files(sh).Remove(path); !r) return std::unexpected(r.error());
    return true;
}

// The root, a drive root (/c) and a network share root (//server/share).
bool isRootFolder(std::string_view operand, std::string_view resolved) {
    if (resolved == "/") return true;
    // A path such as "/c" is a drive root in either case of the letter, and the test is the same
    // on every platform.
    if (resolved.size() == 2 &&
        ((resolved[1] >= 'a' && resolved[1] <= 'z') || (resolved[1] >= 'A' && resolved[1] <= 'Z')))
        return true;
    // The double slash is looked for in the operand as written, while the parts are counted in the
    // resolved path: "/server/share" has two slashes and is refused, "/server/share/x" has three
    // and is not.
    if (operand.size() > 2 && operand.substr(0, 2) == "//" && operand[2] != '/') {
        size_t parts = 0;
        for (size_t i = 0; i < resolved.size(); ++i)
            if (resolved[i] == '/') ++parts;
        return parts <= 2;
    }
    return false;
}

} // namespace

int utilRm(Shell& sh, const argList& args) {
    auto o = parseFlags(sh, "rm", std::span(args).subspan(1), "fiRr");
    if (!o.ok) return 1;
    // force and ask are separate: with "-f -i" missing files are passed over and questions are
    // still asked.
    bool force = o.has('f'), recursive = o.has('R') || o.has('r'), ask = asking(o);
    if (o.operands.empty()) {
        if (force) return 0;
        utilError(sh, "rm", "missing operand");
        return 1;
    }
    int st = 0;
    for (const auto& op : o.operands) {
        std::string path = sh.resolve(op);
        auto fi = files(sh).Lstat(path);
        if (!fi) {
            if (!force) {
                utilError(sh, "rm", "cannot remove '%s': %s", op, errText(fi.error()));
                st = 1;
            }
            continue;
        }
        if (!fi->IsDir() && slashOnFile(sh, op)) {
            utilError(sh, "rm", "cannot remove '%s': Not a directory", op);
            st = 1;
            continue;
        }
        // Links end up here too, even one to a folder, so -r doesn't reach through them.
        if (!fi->IsDir()) {
            if (ask && !confirm(sh, removeQuestion(*fi, op))) continue;
            if (auto r = files(sh).Remove(path); !r) {
                utilError(sh, "rm", "cannot remove '%s': %s", op, errText(r.error()));
                st = 1;
            }
            continue;
        }
        if (!recursive) {
            utilError(sh, "rm", "cannot remove '%s': Is a directory", op);
            st = 1;
            continue;
        }
        // Looks at the operand as the user wrote it, so "a/.." is refused as well. This test and
        // the next must stay ahead of removeTree, which has no such checks.
        std::string last = lastPart(op);
        if (last == "." || last == "..") {
            utilError(sh, "rm", "refusing to remove '.' or '..' directory: skipping '%s'", op);
            st = 1;
            continue;
        }
        if (isRootFolder(op, path)) {
            utilError(sh, "rm", "refusing to remove the root folder '%s'", op);
            st = 1;
            continue;
        }
        // A result of false means the user kept something, which is not an error and leaves the
        // status as it was.
        if (auto r = removeTree(sh, path, op, ask); !r) {
            if (r.error().is(fendral::Errc::interruptCtl)) return 1;
            utilError(sh, "rm", "cannot remove '%s': %s", op, errText(r.error()));
            st = 1;
        }
    }
    return st;
}

} // namespace ombrel
