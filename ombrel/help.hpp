// The help tables (a usage line and a one-line summary for every command name) and the help
// built-in.
#pragma once

#include <map>
#include <string_view>

#include "ombrel/builtins.hpp"

namespace ombrel {

// Command name to usage line, and to summary; one row for each name of the two command tables.
const std::map<std::string_view, std::string_view>& helpUsage();
const std::map<std::string_view, std::string_view>& helpSummary();

} // namespace ombrel
