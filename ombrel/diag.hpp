// The diagnostics of the built-ins and utilities, and their yes/no question.
#pragma once

#include <string_view>

#include "libfendral/error.hpp"
#include "ombrel/output.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// One line "name: message\n" on descriptor 2 in one write; dropped when descriptor 2 is absent
// or has no writer. The format takes the verbs of formatf.
void utilErrorMsg(const Shell& sh, std::string_view name, std::string_view msg);
template <class... A>
void utilError(const Shell& sh, std::string_view name, std::string_view fmt, const A&... a) {
    utilErrorMsg(sh, name, formatv(fmt, {fmtArg(a)...}));
}

// Reports a usage error and the Try line; returns 1.
template <class... A>
int usageError(const Shell& sh, std::string_view name, std::string_view fmt, const A&... a) {
    utilErrorMsg(sh, name, formatv(fmt, {fmtArg(a)...}));
    sh.writeErr(formatf("Try '%s --help' for more information.\n", name));
    return 1;
}

// Asks question on descriptor 2 and reads one line of descriptor 0 as the answer: yes when it
// starts with y or Y; anything else, end of input included, is no.
bool confirm(const Shell& sh, std::string_view question);

// A write of the running built-in or utility failed (to a file of its own, say): kept on the
// run's outputWatch for its one report, or reported at once as "NAME: write error: REASON" when
// the run has none. A broken pipe is never reported.
void writeFailed(const Shell& sh, std::string_view name, const fendral::Error& e);

} // namespace ombrel
