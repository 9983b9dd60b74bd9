// The command tables: the special built-ins and the regular built-ins and in-process utilities,
// both filled once from the start-up lists in builtins.cpp, and the shell's own regular
// built-ins true, false and echo.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"

namespace ombrel {

class Shell;

using argList = std::vector<std::string>;

// A regular built-in or utility: the argument words (the first is the command name as typed);
// returns the exit status, which the dispatcher stores.
using builtinFunc = int (*)(Shell& sh, const argList& args);
// A special built-in: sets the status itself and returns no error or a control error.
using specialFunc = fendral::Status (*)(Shell& sh, const argList& args);

template <class F> struct commandRow {
    std::string_view name;
    F entry;
    std::string_view group; // the utility group, empty for none
};

// A table of rows in start-up order, looked up by name.
template <class F> class commandTable {
  public:
    explicit commandTable(std::vector<commandRow<F>> rows);
    // The entry of a name, or null.
    F find(std::string_view name) const;
    std::span<const commandRow<F>> rows() const { return rows_; }

  private:
    std::vector<commandRow<F>> rows_;
    std::vector<size_t> byName_; // indices into rows_, sorted by name
};

// The 15 special built-ins and the 58 regular built-ins and utilities.
const commandTable<specialFunc>& specialBuiltins();
const commandTable<builtinFunc>& builtins();

// Appends text to buf with echo's backslash escapes read; true when \c asked to stop.
bool echoEscapes(std::string& buf, std::string_view text);

// The control-flow special built-ins.
fendral::Status biDot(Shell& sh, const argList& args);
fendral::Status biBreak(Shell& sh, const argList& args); // break and continue
fendral::Status biEval(Shell& sh, const argList& args);
fendral::Status biExec(Shell& sh, const argList& args);
fendral::Status biExit(Shell& sh, const argList& args);
fendral::Status biReturn(Shell& sh, const argList& args);

// A value for re-input: single-quoted, an inner quote written as '"'"'.
std::string quoteValue(std::string_view v);
// The canonical trap condition of a word (a number, a name, with or without SIG, any case).
std::optional<std::string> trapCondition(std::string_view word);
// Says what a name stands for on descriptor 1, in the short (command -v) or verbose (command -V,
// type) form; false when it stands for nothing.
bool describeCommand(Shell& sh, const std::string& name, bool verbose);

struct segment;
// Splits read's line by IFS into the variables names[1...] (names[0] is the command word).
void assignRead(Shell& sh, const argList& names, const std::vector<segment>& pieces);

int biTrue(Shell& sh, const argList& args);
int biFalse(Shell& sh, const argList& args);
int biEcho(Shell& sh, const argList& args);

// Entries that other files define. A row in builtins.cpp names its entry here once the file that
// owns the command provides it.
fendral::Status biExport(Shell& sh, const argList& args);
fendral::Status biSet(Shell& sh, const argList& args);
fendral::Status biShift(Shell& sh, const argList& args);
fendral::Status biTimes(Shell& sh, const argList& args);
fendral::Status biTrap(Shell& sh, const argList& args);
fendral::Status biUnset(Shell& sh, const argList& args);
int biCd(Shell& sh, const argList& args);
int biPwd(Shell& sh, const argList& args);
int biRead(Shell& sh, const argList& args);
int biWait(Shell& sh, const argList& args);
int biCommand(Shell& sh, const argList& args);
int biType(Shell& sh, const argList& args);
int biAlias(Shell& sh, const argList& args);
int biUnalias(Shell& sh, const argList& args);
int biTest(Shell& sh, const argList& args);
int biEdit(Shell& sh, const argList& args);
int utilFind(Shell& sh, const argList& args);
int biHelp(Shell& sh, const argList& args);
int biJobs(Shell& sh, const argList& args);
int biFg(Shell& sh, const argList& args);
int biBg(Shell& sh, const argList& args);
int utilCut(Shell& sh, const argList& args);
int utilTr(Shell& sh, const argList& args);
int utilUniq(Shell& sh, const argList& args);
int utilNl(Shell& sh, const argList& args);
int utilTee(Shell& sh, const argList& args);
int utilPaste(Shell& sh, const argList& args);
int utilComm(Shell& sh, const argList& args);
int utilFold(Shell& sh, const argList& args);
int utilExpand(Shell& sh, const argList& args);
int utilRev(Shell& sh, const argList& args);
int utilSeq(Shell& sh, const argList& args);
int utilOd(Shell& sh, const argList& args);
int utilXxd(Shell& sh, const argList& args);
int utilBase64(Shell& sh, const argList& args);
int utilCksum(Shell& sh, const argList& args);
int utilSha256sum(Shell& sh, const argList& args);
int utilMd5sum(Shell& sh, const argList& args);
int utilDiff(Shell& sh, const argList& args);
int utilSed(Shell& sh, const argList& args);
int utilXargs(Shell& sh, const argList& args);
int utilCat(Shell& sh, const argList& args);
int utilLs(Shell& sh, const argList& args);
int utilCp(Shell& sh, const argList& args);
int utilMv(Shell& sh, const argList& args);
int utilRm(Shell& sh, const argList& args);
int utilMkdir(Shell& sh, const argList& args);
int utilRmdir(Shell& sh, const argList& args);
int utilTouch(Shell& sh, const argList& args);
int utilBasename(Shell& sh, const argList& args);
int utilDirname(Shell& sh, const argList& args);
int biPrintf(Shell& sh, const argList& args);
int biUmask(Shell& sh, const argList& args);
int utilGrep(Shell& sh, const argList& args);
int utilSort(Shell& sh, const argList& args);
int utilWc(Shell& sh, const argList& args);
int utilHead(Shell& sh, const argList& args);
int utilTail(Shell& sh, const argList& args);
int biVi(Shell& sh, const argList& args); // vi and view

} // namespace ombrel
