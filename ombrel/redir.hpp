// Redirections: applying them to the shell's descriptor table and undoing them, and opening
// their targets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

// What redirect changed: undo() puts the saved descriptors back and closes the opened files.
// Dropped without undo (exec), it leaves the redirections in place.
class redirUndo {
  public:
    void undo(Shell& sh);

  private:
    friend fendral::Result<redirUndo> redirect(Shell& sh, const treeVec<redirRef>& redirs);
    // One redirection: the descriptor it changed with what that held before, where it was the
    // first to change it (null: the descriptor was absent), and the file it opened.
    struct change {
        int fd = 0;
        bool saved = false;
        fdRef old;
        std::shared_ptr<fendral::File> file;
    };
    // The first changes in place, which a command seldom passes; the rest beside them.
    static constexpr size_t inPlace = 2;
    change first_[inPlace];
    std::vector<change> rest_;
    size_t count_ = 0;
    change& at(size_t i) { return i < inPlace ? first_[i] : rest_[i - inPlace]; }
    change& add();
};

// The error of a failed redirection (already reported).
fendral::Error errRedirect();
// The noclobber refusal.
fendral::Error errFileExists();

// Applies redirections in order. On failure what was done is undone and the error returned:
// errRedirect, or the fatal error of an expansion.
fendral::Result<redirUndo> redirect(Shell& sh, const treeVec<redirRef>& redirs);

struct openedTarget {
    fdRef fd;
    std::shared_ptr<fendral::File> file; // to close afterwards; null for /dev/null
};
// The descriptor that a path names in the shell's own descriptor table: /dev/stdin, /dev/stdout,
// /dev/stderr and /dev/fd/N (after resolving against the current folder), on every platform.
std::optional<int> descriptorPath(const Shell& sh, std::string_view path);
// The record of descriptor n, or errBadFd when it is not open.
fendral::Result<fdRef> openDescriptor(const Shell& sh, int n);
// Opens the (expanded) target of one of < > >> >| <>; writes nothing. A descriptor path
// duplicates that descriptor.
fendral::Result<openedTarget> openTarget(Shell& sh, std::string_view target, std::string_view op);
// The short reason shown for an opening failure.
std::string describe(const fendral::Error& err, std::string_view op);

} // namespace ombrel
