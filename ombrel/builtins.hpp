// The command tables: the special built-ins and the regular built-ins and in-process utilities,
// both filled once from the start-up lists in builtins.cpp, and the shell's own regular
// built-ins true, false and echo.
#pragma once

#include <cstdint>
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

// One command: the table's row and the help's. The regular built-ins' rows are in builtins.cpp,
// the utilities' records in their own files (ombrel/utils/table.hpp).
template <class F> struct commandRow {
    std::string_view name;
    F entry;
    std::string_view group; // the utility group, empty for none
    std::string_view usage, summary;
    bool system;         // command -p runs the system's program of this name
    int failStatus = 1;  // the status of a run whose output could not be written, at the least
    bool silent = false; // writes nothing on descriptor 1, so that its output needs no watch
};

// A table of rows in start-up order, looked up by name.
template <class F> class commandTable {
  public:
    explicit commandTable(std::vector<commandRow<F>> rows);
    // The entry of a name, or null.
    F find(std::string_view name) const;
    // The row of a name, or null.
    const commandRow<F>* row(std::string_view name) const;
    std::span<const commandRow<F>> rows() const { return rows_; }

  private:
    std::vector<commandRow<F>> rows_;
    std::vector<std::uint32_t> slots_; // by name hash, open addressing: a row's index + 1, or 0
};

// The 15 special built-ins and the 58 regular built-ins and utilities.
const commandTable<specialFunc>& specialBuiltins();
const commandTable<builtinFunc>& builtins();

// The in-process utilities' records, handed over by the program before its first command: the
// command table takes them in after the built-ins when it is first read.
void UseUtilities(std::span<const commandRow<builtinFunc>* const> records);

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

int biTrue(Shell& sh, const argList& args);
int biFalse(Shell& sh, const argList& args);
int biEcho(Shell& sh, const argList& args);

// Entries that other files of the shell define; the utilities' are in ombrel/utils/table.hpp.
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
int biEdit(Shell& sh, const argList& args);
int biHelp(Shell& sh, const argList& args);
int biJobs(Shell& sh, const argList& args);
int biFg(Shell& sh, const argList& args);
int biBg(Shell& sh, const argList& args);
int biVi(Shell& sh, const argList& args); // vi and view

} // namespace ombrel
