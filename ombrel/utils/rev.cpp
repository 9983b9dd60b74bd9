// rev: reverses each line.
#include <cstring>
#include <vector>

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

namespace {

// The length of the character at i: a valid sequence as a whole, any other byte alone.
size_t charAt(std::string_view line, size_t i) {
    if (static_cast<unsigned char>(line[i]) < 0x80) return 1;
    char32_t c;
    size_t n = fendral::utf8Sequence(line, i, c);
    return n == 0 ? 1 : n;
}

// Copies the characters of piece in reverse order to the bytes that end at to.
void reverseTo(std::string_view piece, char* to) {
    for (size_t i = 0; i < piece.size();) {
        size_t n = charAt(piece, i);
        to -= n;
        std::memcpy(to, piece.data() + i, n);
        i += n;
    }
}

} // namespace

int utilRev(Shell& sh, const argList& args) {
    stdoutBuffer out(sh);
    std::vector<size_t> cuts;
    std::string piece;
    return eachInput(
        sh, "rev", std::span(args).subspan(1), [&](std::string_view, std::string_view data) {
            forEachLine(data, [&](std::string_view line) {
                if (line.size() < fendral::BufWriter::blockSize) {
                    std::string& o = out.out();
                    const size_t at = o.size();
                    o.resize(at + line.size());
                    reverseTo(line, o.data() + at + line.size());
                    o.push_back('\n');
                    out.commit();
                    return;
                }
                // A long line is cut into blocks at character boundaries, which go
                // out last first, each reversed: no copy of the whole line is made.
                cuts.assign(1, 0);
                for (size_t i = 0; i < line.size();) {
                    i += charAt(line, i);
                    if (i - cuts.back() >= fendral::BufWriter::blockSize || i == line.size())
                        cuts.push_back(i);
                }
                for (size_t k = cuts.size() - 1; k > 0; --k) {
                    std::string_view p = line.substr(cuts[k - 1], cuts[k] - cuts[k - 1]);
                    piece.resize(p.size());
                    reverseTo(p, piece.data() + p.size());
                    out.write(piece);
                }
                out.put('\n');
            });
        });
}

} // namespace ombrel
