// cat: copies its inputs to standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <typeinfo>

#include "libfendral/ioblock.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::FileInfo;
using fendral::Files;
using fendral::FileType;
using fendral::Status;

const utilRecord catRecord{
    "cat", utilCat, "coreutils", "cat [-u] [file...]", "Print files one after another", true};

int utilCat(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "cat", std::span(args).subspan(1), "u");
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
            if (interrupted(sh)) {
                (void)in->close();
                return 1;
            }
            auto n = in->r->Read(buf);
            if (!n) {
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

} // namespace ombrel
