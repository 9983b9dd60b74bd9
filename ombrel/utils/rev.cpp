// rev: reverses each line.
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilRev(Shell& sh, const argList& args);

const utilRecord revRecord{.name = "rev",
                           .entry = utilRev,
                           .group = "textutils",
                           .usage = "rev [file...]",
                           .summary = "Reverse each line",
                           .system = false};

int utilRev(Shell& sh, const argList& args) {
    stdoutBuffer out(sh);
    return eachInput(sh, "rev", std::span(args).subspan(1),
                     [&](std::string_view, std::string_view data) {
                         forEachLine(data, [&](std::string_view line) {
                             std::u32string cps = fendral::decodeUtf8(line);
                             std::string& o = out.out();
                             for (auto it = cps.rbegin(); it != cps.rend(); ++it)
                                 fendral::appendUtf8(o, *it);
                             o.push_back('\n');
                             out.commit();
                         });
                     });
}

} // namespace ombrel
