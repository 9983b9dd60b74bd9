// Redirections: applying them to the shell's descriptor table and undoing them, and opening
// their targets (files, /dev/null and the paths that name the shell's own descriptors).
#include "ombrel/redir.hpp"

#include <algorithm>
#include <limits>

#include "libfendral/numparse.hpp"
#include "ombrel/lexer.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

// The caller has already written the message with errorf when it returns this, so the error only
// marks the failure and carries no detail.
Error errRedirect() {
    return Error(Errc::other, "redirection failed");
}
Error errFileExists() {
    return Error(Errc::exist, "file exists");
}

// The first inPlace changes live inside the object and later ones go to rest_, so a command with
// few redirections adds nothing there. at(i) covers both in the order they were added.
redirUndo::change& redirUndo::add() {
    if (count_ < inPlace) return first_[count_++];
    ++count_;
    return rest_.emplace_back();
}

// Works in two passes: the table is put back first, and only then are the opened files closed, so
// no restored descriptor is left pointing at a closed file. Entries without saved are skipped, as
// an earlier change holds the original.
void redirUndo::undo(Shell& sh) {
    for (size_t i = 0; i < count_; ++i) {
        change& c = at(i);
        if (!c.saved) continue;
        // No old record means that the descriptor was not open before, so it is removed again.
        if (c.old)
            sh.fds[c.fd] = std::move(c.old);
        else
            sh.fds.erase(c.fd);
    }
    for (size_t i = 0; i < count_; ++i) {
        change& c = at(i);
        if (c.file) (void)c.file->Close();
        c = change();
    }
    rest_.clear();
    // With the count back at 0, a second undo does nothing.
    count_ = 0;
}

namespace {

// Checks the range before narrowing, so a huge number cannot wrap round to a valid descriptor. A
// negative one gets through and then fails the table lookup.
std::optional<int> parseFd(std::string_view s) {
    auto v = fendral::parseInt(s);
    if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(*v);
}

// Text of a here-document that is not expanded. A body that is one literal part gives that part's
// text, any other quoted body its raw source, and a missing one the empty string.
std::string heredocText(const redir& r) {
    if (!r.target) return {};
    if (r.quoted) {
        if (r.target->parts.size() == 1)
            if (auto* lp = r.target->parts[0]->as<litPart>()) return std::string(lp->text);
        return std::string(r.target->raw);
    }
    return {};
}

} // namespace

// Applies the redirections from left to right, each seeing the table the earlier ones left, so >f
// 2>&1 sends both to f while 2>&1 >f does not. On failure the earlier ones are undone here; on
// success the caller gets the record with which to undo them.
Result<redirUndo> redirect(Shell& sh, const treeVec<redirRef>& redirs) {
    redirUndo u;
    for (const redirRef& rp : redirs) {
        const redir& r = *rp;
        // A negative fd means none was written: operators starting with < then take 0, the others
        // 1.
        int fd = r.fd >= 0 ? static_cast<int>(r.fd) : (r.op[0] == '<' ? 0 : 1);
        auto failWith = [&](Error e) -> Result<redirUndo> {
            u.undo(sh);
            return fendral::fail(std::move(e));
        };
        fdRef next;
        std::shared_ptr<fendral::File> opened;
        bool close = false;
        if (r.op == "<<" || r.op == "<<-") {
            std::vector<std::string> pieces;
            if (r.quoted || !r.target) {
                pieces.push_back(heredocText(r));
            } else if (r.plain) {
                auto t = sh.expandPlainHeredoc(r.target->raw);
                if (!t) return failWith(t.error());
                pieces.push_back(std::move(*t));
            } else if (r.relex) {
                // Each piece's records go before the next piece is lexed.
                auto done = eachHeredocPiece(r.target->raw, 0, [&](const word& w) -> Status {
                    auto t = sh.expandString(&w);
                    if (!t) return fendral::fail(t.error());
                    pieces.push_back(std::move(*t));
                    return {};
                });
                // Two outcomes are kept apart: an error from expanding a piece ends the
                // redirection, while a false value means that the text could not be cut into
                // pieces.
                if (!done) return failWith(done.error());
                if (!*done) {
                    // Cut at parse time, so never met; lexing it whole is still right.
                    pieces.clear();
                    lexer sub = newLexer(r.target->raw, nullptr);
                    wordRef w = sub.scanWord(modeHeredoc, false);
                    auto t = w ? sh.expandString(w.get()) : Result<std::string>(std::string());
                    if (!t) return failWith(t.error());
                    pieces.push_back(std::move(*t));
                }
            } else {
                auto t = sh.expandString(r.target.get());
                if (!t) return failWith(t.error());
                pieces.push_back(std::move(*t));
            }
            // The body is fully expanded by now and read from memory, so there is no file for undo
            // to close.
            next = std::make_shared<fdesc>(
                fdesc{std::make_shared<stringReader>(std::move(pieces)), nullptr, nullptr});
        } else {
            auto t = sh.expandString(r.target.get());
            if (!t) return failWith(t.error());
            const std::string& target = *t;
            if (r.op == "<&" || r.op == ">&") {
                if (target == "-") {
                    close = true;
                } else {
                    auto n = parseFd(target);
                    auto it = n ? sh.fds.find(*n) : sh.fds.end();
                    if (it == sh.fds.end() || !it->second) {
                        sh.errorf("%s: Bad file descriptor", target);
                        return failWith(errRedirect());
                    }
                    // Shares the record instead of copying it, and takes what the source
                    // descriptor refers to at this moment.
                    next = it->second;
                }
            } else {
                auto o = openTarget(sh, target, r.op);
                if (!o) {
                    sh.errorf("cannot %s %s: %s", r.op == "<" ? "open" : "create", target,
                              describe(o.error(), r.op));
                    return failWith(errRedirect());
                }
                // Stays null for /dev/null and descriptor paths, whose records are shared and must
                // not be closed by undo.
                opened = std::move(o->file);
                next = std::move(o->fd);
            }
        }
        // Added only once everything that can fail is over, so failWith never undoes a half-made
        // change.
        redirUndo::change& c = u.add();
        c.fd = fd;
        c.file = std::move(opened);
        c.saved = true;
        // Only the first change to a descriptor keeps the original. For >a >b the second entry
        // finds fd 1 at index 0 and drops saved; otherwise undo would put a back instead of the
        // original output.
        for (size_t i = 0; i + 1 < u.count_ && c.saved; ++i) c.saved = u.at(i).fd != fd;
        auto it = sh.fds.find(fd);
        if (c.saved && it != sh.fds.end()) c.old = it->second;
        if (close) {
            if (it != sh.fds.end()) sh.fds.erase(it);
        } else if (it != sh.fds.end()) {
            it->second = std::move(next);
        } else {
            sh.fds.emplace(fd, std::move(next));
        }
    }
    return u;
}

std::optional<int> descriptorPath(const Shell& sh, std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::string joined;
    std::string_view full = path;
    // full is a view into joined, which is declared outside the branch so that it outlives it.
    if (path[0] != '/') full = joined = sh.resolve(path);
    if (!full.starts_with("/dev/")) return std::nullopt;
    std::string_view rest = full.substr(5);
    if (rest == "stdin") return 0;
    if (rest == "stdout") return 1;
    if (rest == "stderr") return 2;
    if (!rest.starts_with("fd/")) return std::nullopt;
    rest.remove_prefix(3);
    // Nine digits give at most 999999999, which fits an int, so the parse below needs no check.
    // Longer numbers are treated as ordinary paths.
    if (rest.empty() || rest.size() > 9 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<int>(*fendral::parseInt(rest));
}

// Gives the shell's own record, not a new opening of the file, so both descriptors share it. A
// record with neither a reader nor a writer counts as closed.
Result<fdRef> openDescriptor(const Shell& sh, int n) {
    auto it = sh.fds.find(n);
    if (it == sh.fds.end() || !it->second || (!it->second->r && !it->second->w))
        return fendral::fail(errBadFd());
    return it->second;
}

Result<openedTarget> openTarget(Shell& sh, std::string_view target, std::string_view op) {
    namespace of = fendral::open;
    // Resolved once: a relative target's descriptor path is the resolved one's. Into a buffer
    // of the thread's, which keeps its room from one redirection to the next.
    thread_local std::string path;
    sh.resolveInto(path, target);
    // An absolute target is tested as written, a relative one by its resolved path: with /dev as
    // the current directory, stdout gives descriptor 1.
    if (auto n = descriptorPath(sh, !target.empty() && target[0] == '/' ? target : path)) {
        auto d = openDescriptor(sh, *n);
        if (!d) return fendral::fail(d.error());
        return openedTarget{*d, nullptr};
    }
    if (target == "/dev/null") {
        // The null device holds nothing: every redirection to it shares one record each way.
        static const fdRef in =
            std::make_shared<const fdesc>(fdesc{std::make_shared<nullReader>(), nullptr, nullptr});
        static const fdRef both = std::make_shared<const fdesc>(
            fdesc{std::make_shared<nullReader>(), std::make_shared<nullWriter>(), nullptr});
        return openedTarget{op == "<" ? in : both, nullptr};
    }
    // Checked only now, so that descriptor paths and /dev/null work on a host without files.
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    int flags = 0;
    if (op == "<")
        flags = of::rdonly;
    else if (op == "<>")
        flags = of::rdwr | of::create;
    else if (op == ">>")
        flags = of::wronly | of::create | of::append;
    else
        flags = of::wronly | of::create | of::trunc;
    // With a umask of 022, 0666 becomes 0644.
    std::uint32_t perm = 0666 & ~sh.umask;
    Result<std::shared_ptr<fendral::File>> f;
    if (op == ">" && sh.opts.noclobber) {
        // Create exclusively, so that no file can appear between a check and the open; an
        // existing file that is not a regular one (a device) is opened as it is.
        f = sh.host.files->OpenFile(path, of::wronly | of::create | of::excl, perm);
        if (!f && f.error().is(Errc::exist)) {
            auto info = sh.host.files->Stat(path);
            // A failed Stat is refused like a regular file, since nothing then shows that
            // overwriting is harmless.
            if (!info || info->mode.isRegular()) return fendral::fail(errFileExists());
            // Without the create flag, so if the device has vanished since the check, this fails
            // instead of making a new file.
            f = sh.host.files->OpenFile(path, of::wronly, perm);
        }
    } else {
        f = sh.host.files->OpenFile(path, flags, perm);
    }
    if (!f) return fendral::fail(f.error());
    auto d = std::make_shared<fdesc>();
    // Both directions get the same file whatever the operator; the flags it was opened with decide
    // which of them works.
    d->r = *f;
    d->w = *f;
    return openedTarget{d, *f};
}

// Only < says that the file is missing. The other operators create it, so for them notExist points
// at the directory. Other errors give just their cause where there is one, as the caller's message
// already names the target.
std::string describe(const Error& err, std::string_view op) {
    if (err.is(Errc::notExist)) return op == "<" ? "No such file" : "Directory nonexistent";
    if (err.is(Errc::permission)) return "Permission denied";
    if (err.is(Errc::exist)) return "File exists";
    if (err.cause()) return fendral::FileErrorCause(err).text();
    return err.text();
}

} // namespace ombrel
