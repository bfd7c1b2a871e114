#!/usr/bin/env bash
# The native build: unit tests and end-to-end tests.
# Needs: root (to install packages), packages: cmake ninja-build g++
#   libgtest-dev libgmock-dev zlib1g-dev chromium pkg-config libmosquitto-dev
#   mosquitto openssl nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

build_preset full
# The tests labelled long measure over minutes and mostly wait: they run
# beside the others, their output shown once both are done. The others run
# two at a time, as most wait on 1-second cycles: each test keeps its files
# in a temporary folder named after it (and its process), boards and
# brokers take free ports, and the tests that need the default port hold
# the lock on it (RESOURCE_LOCK).
long_log=$(mktemp)
ctest --preset full -L long >"$long_log" 2>&1 &
long_tests=$!
ctest --preset full -LE long -j2
long_status=0
wait "$long_tests" || long_status=$?
cat "$long_log"
rm -f "$long_log"
[ "$long_status" -eq 0 ]
