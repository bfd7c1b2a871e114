#!/usr/bin/env bash
# A machine without libmosquitto: the README's first command from a fresh
# build folder, with libmosquitto hidden from the build by an empty
# PKG_CONFIG_LIBDIR (configure looks for it through pkg-config only, so no
# file of the system moves). The run ends in order; configure says in one
# line that the filter is built without MQTT; the filter's tests, which
# there are those that need no broker (the MQTT ones are not registered),
# pass; the filter links no libmosquitto, says so in --help and refuses
# --mqtt, supervising on.
# Needs: root (to install packages), packages: cmake ninja-build g++
#   libgtest-dev libgmock-dev zlib1g-dev pkg-config binutils
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

export PKG_CONFIG_LIBDIR=
build=$ROOT/build/without-mqtt
rm -rf "$build"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The README's first command, two cycles: its trace ends with the
# switch-off sequence of the end-to-end transcripts, status 0.
status=0
BOARDWATCH_BUILD_DIR=$build scripts/run --cycles 2 >"$scratch/trace" 2>"$scratch/run.err" ||
  status=$?
[ "$status" -eq 0 ] ||
  fail "scripts/run ended with status $status:"$'\n'"$(tail -n 20 "$scratch/run.err")"
sed -n '/^@isSwitchOn: returns 0/,$p' tests/e2e/expected/switch_off_first_poll.txt >"$scratch/orderly-end"
tail -n "$(wc -l <"$scratch/orderly-end")" "$scratch/trace" | cmp -s - "$scratch/orderly-end" ||
  fail "the trace does not end as an orderly switch-off:"$'\n'"$(tail -n 25 "$scratch/trace")"

# Configure's one line about MQTT.
mqtt_lines=$(grep MQTT "$scratch/run.err" || true)
[ "$mqtt_lines" = "-- boardwatch-history: built without MQTT: pkg-config finds no libmosquitto" ] ||
  fail "configure's lines about MQTT are not the one expected:"$'\n'"$mqtt_lines"

# The filter and its tests, in the same folder: every test registered in
# tools/history, which without MQTT are those that need no broker.
log=$(cmake --build "$build" --target tools/history/all 2>&1) || { echo "$log"; exit 1; }
ctest --test-dir "$build/tools/history" -j2 --no-tests=error --output-on-failure >"$scratch/ctest" ||
  { cat "$scratch/ctest"; fail "the filter's tests failed"; }
echo "$suite_name: the filter's tests without MQTT: $(grep 'tests passed' "$scratch/ctest")"

filter=$build/tools/history/boardwatch-history
needed=$(readelf -d "$filter" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd ' ')
! grep -qi mosquitto <<<"$needed" || fail "boardwatch-history needs libmosquitto: $needed"
"$filter" --help | grep -q '^  This build has no MQTT (it was built without libmosquitto' ||
  fail "--help does not say that this build has no MQTT"

# --mqtt is refused with one line; the command still runs and its status is
# the filter's.
status=0
"$filter" --mqtt mqtt://127.0.0.1 "$scratch/log" "$scratch/history" -- sh -c 'exit 3' \
  2>"$scratch/refusal" || status=$?
[ "$status" -eq 3 ] || fail "with --mqtt the filter ended with status $status, not the command's 3"
[ "$(cat "$scratch/refusal")" = "boardwatch-history: this build has no MQTT: --mqtt is left out (use --hook)" ] ||
  fail "--mqtt is not refused as expected: $(cat "$scratch/refusal")"
echo "$suite_name: boardwatch-history needs $needed; says so in --help; refuses --mqtt"
