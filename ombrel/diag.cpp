/*
 * Writes the error lines of commands, settles where a failed write is reported, and reads yes/no
 * answers. A write failure goes to the watch on descriptor 1 if there is one, else straight out as
 * an error line.
 */
#include "ombrel/diag.hpp"

#include <span>
#include <string>

#include "ombrel/inputwait.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;

void utilErrorMsg(const Shell& sh, std::string_view name, std::string_view msg) {
    std::string line;
    line.reserve(name.size() + msg.size() + 3);
    line.append(name);
    line += ": ";
    line.append(msg);
    line += '\n';
    sh.writeErr(line);
}

void writeFailed(const Shell& sh, std::string_view name, const Error& e) {
    if (e.is(Errc::brokenPipe)) return;
    auto it = sh.fds.find(1);
    if (outputWatch* w = it != sh.fds.end() ? watchOf(it->second) : nullptr)
        w->note(e);
    else
        utilError(sh, name, "write error: %s", errText(e));
}

bool confirm(const Shell& sh, std::string_view question) {
    sh.writeErr(question);
    auto in = sh.stdin_();
    // A byte at a time, so that the next question finds its own answer.
    char first = 0, c = 0;
    // Only the first byte decides, but the line is read to its end. An empty line leaves first at
    // 0, which is a no.
    for (bool start = true;; start = false) {
        if (!awaitInput(sh, *in)) return false;
        auto n = in->Read(std::span<char>(&c, 1));
        if (!n || *n == 0 || c == '\n') break;
        if (start) first = c;
    }
    return first == 'y' || first == 'Y';
}

} // namespace ombrel
