#include "ombrel/utils_text.hpp"

#include "ombrel/textutils.hpp"

namespace ombrel {

readLinesResult readLines(fendral::Reader& r) {
    readLinesResult res;
    std::string data;
    std::string buf(65536, '\0');
    for (;;) {
        auto n = r.Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) res.err = n.error();
            break;
        }
        data.append(buf.data(), *n);
    }
    res.noFinalNewline = !data.empty() && data.back() != '\n';
    for (std::string_view line : splitLines(data)) res.lines.emplace_back(line);
    return res;
}

} // namespace ombrel
