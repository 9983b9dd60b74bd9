// A test program's command table holds the utilities, as the shell program's does.
#include "ombrel/builtins.hpp"
#include "ombrel/utils/table.hpp"

namespace {
const bool registered = (ombrel::UseUtilities(ombrel::utilityRecords()), true);
} // namespace
