// Utility groups, the set -o option list, and the regular-table lookup with the group and
// backfill rules.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/builtins.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

struct utilityGroup {
    std::string_view name;
    std::vector<std::string_view> members;
};

// The groups in group-number order; a set -o switch of the group's name turns its members off.
const std::vector<utilityGroup>& utilityGroups();
// The group number of a member, or -1.
int groupOf(std::string_view name);

// The names that command -p runs as the system's own programs.
bool isSystemUtility(std::string_view name);

// One set -o option.
struct longOption {
    std::string name;
    std::function<bool(const options&)> get;
    std::function<void(options&, bool)> set;
};

// backfill, then one switch per group.
const std::vector<longOption>& longOptions();
// The letter options by their long names, then longOptions.
const std::vector<longOption>& allOptions();
// The names of allOptions joined by blanks.
const std::string& optionNames();

// The regular built-in or utility that runs for a name, or null: a member of a group that is
// off, or (under backfill) one that a program on PATH replaces, is passed over.
builtinFunc builtinFor(const Shell& sh, std::string_view name);
// The row of the built-in or utility that name runs, or null (as builtinFor).
const commandRow<builtinFunc>* builtinRowFor(const Shell& sh, std::string_view name);
// The directories of PATH in order, each made absolute; an empty entry is the current one.
std::vector<std::string> pathDirs(const Shell& sh);
// The program file for a name without "/" in dirs, with the extensions of the shell's own
// PATHEXT where the platform tries extensions.
fendral::Result<std::string> lookPath(const Shell& sh, const std::string& name,
                                      const std::vector<std::string>& dirs);
// The program PATH gives for a name, or empty.
std::string pathLookup(const Shell& sh, std::string_view name);

} // namespace ombrel
