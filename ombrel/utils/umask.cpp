// umask: the mask of new files' permissions.
#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int biUmask(Shell& sh, const argList& args);

const utilRecord umaskRecord{.name = "umask",
                             .entry = biUmask,
                             .group = "",
                             .usage = "umask [-S] [mask]",
                             .summary = "Set or print the mask of new files' permissions",
                             .system = false};

int biUmask(Shell& sh, const argList& args) {
    // A word that is no option is the mask, which then reports what is wrong with it.
    auto p = parseOptions(sh, "umask", std::span(args).subspan(1), "S", optMode::unknownOperands);
    bool symbolic = p.has('S');
    // A mask operand is set and nothing is printed, even when -S is given.
    if (!p.operands.empty()) {
        const std::string& word = p.operands[0];
        std::uint32_t m = 0;
        // Only the nine permission bits are accepted. On a bad word the function returns before
        // the assignment, so the old mask stays in force.
        if (!parseOctalWord(word, m) || m > 0777) {
            sh.errorf("umask: Illegal number: %s", word);
            return 2;
        }
        sh.umask = m;
        return 0;
    }
    std::string out;
    if (symbolic) {
        const char* who[] = {"u=", "g=", "o="};
        for (int k = 0; k < 3; ++k) {
            if (k) out += ',';
            out += who[k];
            // The shift is 6, 3 and 0 for user, group and others.
            unsigned shift = static_cast<unsigned>(6 - 3 * k);
            // The letters show what the mask still allows, so a clear bit prints its letter: 022
            // gives u=rwx,g=rx,o=rx.
            if (!(sh.umask & (04u << shift))) out += 'r';
            if (!(sh.umask & (02u << shift))) out += 'w';
            if (!(sh.umask & (01u << shift))) out += 'x';
        }
    } else {
        out = "0";
        // Writes three octal digits from the highest down, zeros included, after the fixed leading
        // 0: a mask of 022 prints as 0022.
        for (int k = 2; k >= 0; --k) out += static_cast<char>('0' + ((sh.umask >> (3 * k)) & 7));
    }
    out += '\n';
    (void)sh.stdout_()->Write(out);
    return 0;
}

} // namespace ombrel
