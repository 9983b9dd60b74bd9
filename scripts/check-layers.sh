#!/bin/sh
# Fails, naming each place, when a file of the shell's core includes a utility's header: the
# utilities stand on the core, never the other way round (the program's entry hands the core
# their records). Tests are outside the rule.
set -e
cd "$(dirname "$0")/.."
found=$(git ls-files 'ombrel/*.cpp' 'ombrel/*.hpp' |
  grep -v '^ombrel/utils/' | grep -Ev '_(test|testutil|fuzz)\.(cpp|hpp)$' |
  xargs grep -n '#include "ombrel/utils/' || true)
if [ -n "$found" ]; then
  echo "the shell's core includes a utility's header:" >&2
  echo "$found" >&2
  exit 1
fi
