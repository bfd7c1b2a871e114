# Fuzzing: every libFuzzer target in fuzz/ runs for a bounded time, starting
# from its seed corpus, and the run counts are reported. New inputs go to a
# scratch folder, never into the committed corpus. A target that breaks a
# property or trips a sanitizer leaves its input as build/fuzz/<target>-crash-*.
# A run's summary gives its executions and the last rate libFuzzer reported.
#
# BOARDWATCH_FUZZ_SECONDS sets the time per target (default 40).
need_packages cmake ninja-build clang libclang-rt-14-dev zlib1g-dev pkg-config libmosquitto-dev
fuzz_targets=()
for fuzz_source in "$ROOT"/fuzz/fuzz_*.cc; do
  fuzz_targets+=("$(basename "$fuzz_source" .cc)")
done
cmake --preset fuzz
cmake --build --preset fuzz --target "${fuzz_targets[@]}"
for fuzz_target in "${fuzz_targets[@]}"; do
  fuzz_scratch=$(mktemp -d)
  fuzz_log="$ROOT/build/fuzz/$fuzz_target.log"
  if ! "$ROOT/build/fuzz/fuzz/$fuzz_target" -max_total_time="${BOARDWATCH_FUZZ_SECONDS:-40}" \
      -timeout=10 -artifact_prefix="$ROOT/build/fuzz/$fuzz_target-" \
      "$fuzz_scratch" "$ROOT/fuzz/corpus/$fuzz_target" >"$fuzz_log" 2>&1; then
    tail -n 40 "$fuzz_log"
    rm -rf "$fuzz_scratch"
    echo "fuzz: $fuzz_target failed; its log: $fuzz_log"
    exit 1
  fi
  rm -rf "$fuzz_scratch"
  echo "fuzz: $fuzz_target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$fuzz_log")," \
    "$(grep -o 'exec/s: [0-9]*' "$fuzz_log" | tail -n 1)"
done
