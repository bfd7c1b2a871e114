#!/usr/bin/env bash
# Fuzzing: every libFuzzer target in fuzz/ runs for a bounded time, starting
# from its seed corpus, and the run counts are reported. New inputs go to a
# scratch folder, never into the committed corpus. A target that breaks a
# property or trips a sanitizer leaves its input as build/fuzz/<target>-crash-*.
# A run's summary gives its executions and the last rate libFuzzer reported.
#
# BOARDWATCH_FUZZ_SECONDS sets the processor time per target (default 40).
# libFuzzer runs on one core, so the targets run side by side, each for
# seconds * targets / cores of wall clock (no fewer than the seconds): with
# 3 targets on 2 cores, 40 * 3 / 2 = 60 s at once instead of 3 * 40 = 120 s
# one after another, each target still on a core for about 40 s.
# Needs: root (to install packages), packages: cmake ninja-build clang
#   libclang-rt-14-dev zlib1g-dev pkg-config libmosquitto-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"

fuzz_targets=()
for fuzz_source in "$ROOT"/fuzz/fuzz_*.cc; do
  fuzz_targets+=("$(basename "$fuzz_source" .cc)")
done
build_preset fuzz "${fuzz_targets[@]}"
fuzz_build=$(build_dir fuzz)
fuzz_scratch=$(mktemp -d)
trap 'rm -rf "$fuzz_scratch"' EXIT

cores=$(nproc)
at_once=$((${#fuzz_targets[@]} < cores ? ${#fuzz_targets[@]} : cores))
fuzz_seconds=${BOARDWATCH_FUZZ_SECONDS:-40}
wall_seconds=$(((fuzz_seconds * ${#fuzz_targets[@]} + at_once - 1) / at_once))

# fuzz <target>: one bounded run of the target, its output in its log.
fuzz() {
  mkdir "$fuzz_scratch/$1"
  "$fuzz_build/fuzz/$1" -max_total_time="$wall_seconds" -timeout=10 -artifact_prefix="$fuzz_build/$1-" \
    "$fuzz_scratch/$1" "$ROOT/fuzz/corpus/$1" >"$fuzz_build/$1.log" 2>&1
}

echo "$suite_name: ${#fuzz_targets[@]} targets side by side on $cores cores, $wall_seconds s each"
fuzz_runs=()
for fuzz_target in "${fuzz_targets[@]}"; do
  fuzz "$fuzz_target" &
  fuzz_runs+=($!)
done
failed=()
for i in "${!fuzz_targets[@]}"; do
  wait "${fuzz_runs[$i]}" || failed+=("${fuzz_targets[$i]}")
done
for fuzz_target in "${failed[@]}"; do
  tail -n 40 "$fuzz_build/$fuzz_target.log"
  echo "fuzz: $fuzz_target failed; its log: $fuzz_build/$fuzz_target.log"
done
[ ${#failed[@]} -eq 0 ] || exit 1
for fuzz_target in "${fuzz_targets[@]}"; do
  fuzz_log=$fuzz_build/$fuzz_target.log
  echo "fuzz: $fuzz_target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$fuzz_log")," \
    "$(grep -o 'exec/s: [0-9]*' "$fuzz_log" | tail -n 1)"
done
