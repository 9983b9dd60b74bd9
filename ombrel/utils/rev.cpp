// rev: reverses each line.
#include <cstring>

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
                             std::string& o = out.out();
                             const size_t at = o.size();
                             o.resize(at + line.size());
                             // Each character is copied to its place from the end: a valid
                             // sequence as a whole, any other byte alone and unchanged.
                             char* to = o.data() + at + line.size();
                             for (size_t i = 0; i < line.size();) {
                                 char32_t c;
                                 size_t n = static_cast<unsigned char>(line[i]) < 0x80
                                                ? 1
                                                : fendral::utf8Sequence(line, i, c);
                                 if (n == 0) n = 1;
                                 to -= n;
                                 std::memcpy(to, line.data() + i, n);
                                 i += n;
                             }
                             o.push_back('\n');
                             out.commit();
                         });
                     });
}

} // namespace ombrel
