#!/bin/sh
# Fails, naming each place, when a tracked C++ file differs from the layout in .clang-format.
set -e
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
