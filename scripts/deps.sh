#!/bin/sh
# Installs the Debian packages that building and testing need. Run as root.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    cmake ninja-build g++ ccache git ca-certificates pkg-config \
    libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev libre2-dev unicode-data \
    dash tmux vim hyperfine time clang-format \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 >/dev/null
