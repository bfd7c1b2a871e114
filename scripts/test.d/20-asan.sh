#!/usr/bin/env bash
# The whole native suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. LeakSanitizer checks every process as it ends:
# the end-to-end and reliability runs of the real executable expect an empty
# standard error and their exact exit status, so each of them, the orderly
# end and the stops alike, also shows that nothing leaked. The tests labelled
# "long" (measures over minutes) run in the native suite only. The others
# run two at a time, as in the native suite (each keeps its own files and
# ports).
# Needs: root (to install packages), packages: cmake ninja-build g++
#   libgtest-dev libgmock-dev zlib1g-dev chromium pkg-config libmosquitto-dev
#   mosquitto openssl nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

build_preset asan
ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -LE long -j2
