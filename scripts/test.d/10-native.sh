#!/usr/bin/env bash
# The native build: unit tests and end-to-end tests.
# Needs: root (to install packages), packages: cmake ninja-build g++
#   libgtest-dev libgmock-dev zlib1g-dev chromium pkg-config libmosquitto-dev
#   mosquitto openssl nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

build_preset default
# The tests labelled long measure over minutes and mostly wait: they run
# beside the others, their output shown once both are done.
long_log=$(mktemp)
ctest --preset default -L long >"$long_log" 2>&1 &
long_tests=$!
ctest --preset default -LE long
long_status=0
wait "$long_tests" || long_status=$?
cat "$long_log"
rm -f "$long_log"
[ "$long_status" -eq 0 ]
