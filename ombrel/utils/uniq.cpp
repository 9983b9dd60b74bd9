// uniq: reports or drops repeated lines.
#include <algorithm>

#include "libfendral/numfmt.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilUniq(Shell& sh, const argList& args);

const utilRecord uniqRecord{.name = "uniq",
                            .entry = utilUniq,
                            .group = "textutils",
                            .usage = "uniq [-cdiu] [input [output]]",
                            .summary = "Report or drop repeated lines",
                            .system = false};

namespace {

// Equal under simple case folding of their code points.
bool equalFold(std::string_view a, std::string_view b) {
    // The two indexes move separately because characters that fold alike may differ in length: "k"
    // takes one byte, the Kelvin sign U+212A three.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x < 0x80 && y < 0x80) {
            if (x != y && fendral::foldCase(x) != fendral::foldCase(y)) return false;
            ++i, ++j;
            continue;
        }
        // As soon as one side is not ASCII both are decoded, and the calls themselves move i and j
        // on; this path has no other step.
        if (fendral::foldCase(fendral::decodeUtf8At(a, i)) !=
            fendral::foldCase(fendral::decodeUtf8At(b, j)))
            return false;
    }
    // A string that is only the beginning of the other ends the loop without a mismatch, so both
    // must be used up.
    return i == a.size() && j == b.size();
}

} // namespace

int utilUniq(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "uniq", std::span(args).subspan(1), "cdiu", optMode::tryLine);
    if (!p.ok) return 1;
    if (p.operands.size() > 2)
        return usageError(sh, "uniq", "extra operand %s", quoteValue(p.operands[2]));
    const bool count = p.has('c'), rep = p.has('d'), uniq = p.has('u'), fold = p.has('i');
    std::shared_ptr<fendral::File> file;
    std::shared_ptr<fendral::Writer> w = sh.stdout_();
    if (p.operands.size() == 2) {
        auto f = createOutput(sh, p.operands[1], false);
        if (!f) {
            utilError(sh, "uniq", "%s: %s", p.operands[1], errText(f.error()));
            return 1;
        }
        file = *f;
        w = file;
    }
    int status;
    {
        // The inner block ends this writer's life before the file under it is closed below.
        fendral::BufWriter out(*w);
        std::vector<std::string> in(p.operands.begin(),
                                    p.operands.begin() +
                                        std::min<std::ptrdiff_t>(1, std::ssize(p.operands)));
        // Holds the piece the run's line came in once the loop has gone on past it.
        growBuffer held;
        // A view of the current run's first line, pointing into the piece being read or into held.
        std::string_view first;
        bool firstInPiece = false;
        std::int64_t n = 0;
        auto emit = [&] {
            // n is 0 only before the first line, so empty input prints nothing. With both -d and
            // -u a run of 1 fails the second test and a run of 2 the third, so no line is printed.
            if (n == 0 || (rep && n == 1) || (uniq && n != 1)) return;
            if (count) {
                std::string& o = out.out();
                fendral::appendPadded(o, fendral::decimal(n), 7, false);
                o.push_back(' ');
            }
            out.write(first);
            out.put('\n');
        };
        status = eachInputPiece(sh, "uniq", in, [&](std::string_view, inputPiece& piece) {
            forEachLine(
                piece.data(),
                [&](std::string_view line) {
                    if (n > 0 && (line == first || (fold && equalFold(line, first)))) {
                        ++n;
                        return;
                    }
                    // The finished run goes out before first and n are overwritten. Its text is
                    // still valid, as held changes only after the whole piece was scanned.
                    emit();
                    first = line;
                    firstInPiece = true;
                    n = 1;
                },
                piece.clean());
            // A piece that only continues the run leaves held alone, since first still points into
            // it.
            if (firstInPiece) {
                piece.keepIn(held);
                firstInPiece = false;
            }
        });
        // The last run has no differing line after it to print it.
        emit();
        // A failed flush is reported and the file dropped here, so the close below does not run a
        // second time.
        if (!out.flush() && file) {
            writeFailed(sh, "uniq", *out.error());
            (void)file->Close();
            file.reset();
        }
    }
    if (file)
        if (auto c = file->Close(); !c) writeFailed(sh, "uniq", c.error());
    return status;
}

} // namespace ombrel
