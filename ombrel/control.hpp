// The shell's control flow (exit, return, break, continue, fatal errors, interrupts) and its
// syntax errors, as host errors of kind Errc::control: the shell numbers them in `code`.
#pragma once

#include <string>
#include <utility>

#include "libfendral/error.hpp"

namespace ombrel {

enum class ctl {
    none, // not a control error
    exit,
    return_,
    breakLoop,
    continueLoop,
    fatal,
    interrupt,
    syntax,      // `status` holds the line
    plainSyntax, // a syntax error whose text has no "Syntax error: " ("Bad substitution")
    incomplete,  // the input ended inside a construct; never printed
};

inline fendral::Error ctlError(ctl kind, std::string message, int status = 0) {
    fendral::Error e(fendral::Errc::control, std::move(message));
    e.code = int(kind);
    e.status = status;
    return e;
}

// Which control error this error alone is; ctl::none for any other error.
inline ctl ctlOf(const fendral::Error& e) {
    return e.kind() == fendral::Errc::control ? ctl(e.code) : ctl::none;
}

// This error or the first error it wraps that is the control error; null when there is none.
inline const fendral::Error* findCtl(const fendral::Error& e, ctl kind) {
    for (const fendral::Error* p = &e; p; p = p->cause())
        if (ctlOf(*p) == kind) return p;
    return nullptr;
}

inline bool isCtl(const fendral::Error& e, ctl kind) {
    return findCtl(e, kind) != nullptr;
}
inline bool isInterrupt(const fendral::Error& e) {
    return isCtl(e, ctl::interrupt);
}
inline bool isLoop(ctl k) {
    return k == ctl::breakLoop || k == ctl::continueLoop;
}
inline bool isSyntax(const fendral::Error& e) {
    return isCtl(e, ctl::syntax) || isCtl(e, ctl::plainSyntax);
}
// Exit, return, break, continue and fatal errors: the ones that end a subshell or a stage with
// its status rather than reach the caller.
inline bool unwinds(ctl k) {
    return k == ctl::exit || k == ctl::fatal || k == ctl::return_ || isLoop(k);
}

} // namespace ombrel
