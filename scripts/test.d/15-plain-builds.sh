#!/usr/bin/env bash
# Builds as users and distributions build: a plain configure with no preset,
# Release, with GCC and with clang. Warnings are not errors there, so the
# suite fails on any warning the build prints.
# Needs: root (to install packages), packages: cmake ninja-build g++ clang
#   libgtest-dev libgmock-dev zlib1g-dev pkg-config libmosquitto-dev
#   nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

for compiler in g++ clang++; do
  dir=$(build_dir "plain-$compiler")
  CXX=$compiler cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  log=$(cmake --build "$dir" 2>&1) || { echo "$log"; exit 1; }
  if grep -q 'warning:' <<<"$log"; then
    echo "$log"
    fail "a plain Release build with $compiler printed warnings"
  fi
  echo "plain Release build with $compiler: clean"
done
