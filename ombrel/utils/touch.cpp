// touch: makes files, or sets their times.
#include <chrono>

#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

// Declared here because touchRecord takes its address before the definition.
int utilTouch(Shell& sh, const argList& args);

const utilRecord touchRecord{.name = "touch",
                             .entry = utilTouch,
                             .group = "coreutils",
                             .usage = "touch [-acm] file...",
                             .summary = "Make files, or set their times",
                             .system = true};

int utilTouch(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "touch", std::span(args).subspan(1), "cam");
    if (!o.ok) return 1;
    if (o.operands.empty()) {
        utilError(sh, "touch", "missing file operand");
        return 1;
    }
    bool noCreate = o.has('c');
    // Read once, before the loop, so that all operands of one call get exactly the same time.
    auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    int st = 0;
    for (const auto& op : o.operands) {
        std::string path = sh.resolve(op);
        // Any failure of Stat counts as a missing file. With -c the operand is then passed over
        // without a message and without changing the status.
        if (!files(sh).Stat(path)) {
            if (noCreate) continue;
            // No truncating flag is given, so a file that appears between Stat and this call keeps
            // its contents. With a umask of 022 the new file gets 0644.
            auto f = files(sh).OpenFile(path, fendral::open::wronly | fendral::open::create,
                                        0666 & ~sh.umask);
            if (!f) {
                utilError(sh, "touch", "cannot touch '%s': %s", op, errText(f.error()));
                // A failure is remembered, and the remaining operands are still handled.
                st = 1;
                continue;
            }
            (void)(*f)->Close();
        }
        // A file just made comes here too, so it carries the same time as the existing ones.
        if (auto r = files(sh).Chtimes(path, now, now); !r) {
            utilError(sh, "touch", "setting times of '%s': %s", op, errText(r.error()));
            st = 1;
        }
    }
    return st;
}

} // namespace ombrel
