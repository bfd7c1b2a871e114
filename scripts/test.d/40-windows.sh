#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64; its unit tests, and the
# end-to-end tests of boardwatch.exe, run under Wine, driven by the native
# end-to-end test binary; boardwatch-report.exe and boardwatch-history.exe
# compared with the native programs; Ctrl-C typed in boardwatch-history.exe's
# console recorded as a stop. Builds those native programs itself.
# Needs: root (to install packages), Wine, packages: cmake ninja-build g++
#   g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine gzip
#   libgtest-dev libgmock-dev zlib1g-dev pkg-config libmosquitto-dev
#   nlohmann-json3-dev procps
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"
# shellcheck source=scripts/lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"

build_preset full boardwatch boardsim boardwatch-history boardwatch-report boardwatch_e2e_tests
build_preset windows
prepare_wine
native=$(build_dir full)
win=$(build_dir windows)
exe=$win/src/boardwatch.exe
wwin=$(winepath -w "$win")
wexe=$wwin\\src\\boardwatch.exe
report_exe=$win/tools/report/boardwatch-report.exe

# Windows Sockets is loaded at run time, never imported: were it imported,
# Windows would refuse to start boardwatch.exe where ws2_32.dll cannot be
# loaded, and the report below could never appear.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | grep 'DLL Name:')
! grep -qi ws2_32 <<<"$imports" || fail "boardwatch.exe imports ws2_32.dll"
# With the DLL disabled: the unhandled-failure report, byte for byte but
# for the code address, no prompt before it, and status 217.
out=$win/no-sockets.out
status=0
printf '\r\n\r\n' | WINEDLLOVERRIDES=ws2_32=d timeout 60 wine "$exe" >"$out" 2>/dev/null || status=$?
[ "$status" -eq 217 ] || fail "without ws2_32.dll, status $status, not 217"
sed -E 's/^(An unhandled exception occurred at \$)[0-9A-F]{8} :/\1ADDRESS :/' "$out" |
  cmp -s - <(printf "An unhandled exception occurred at \$ADDRESS :\r\nESocketInterfaceError : Error loading Socket interface (ws2_32.dll)!\r\n\r\n") ||
  fail "without ws2_32.dll, the report is wrong:"$'\n'"$(od -c "$out")"

# boardwatch-report.exe carries zlib and the C++ runtime: it imports
# nothing but Windows' own kernel32.dll and msvcrt.dll.
imports=$(x86_64-w64-mingw32-objdump -p "$report_exe" | grep 'DLL Name:')
! grep -Eviq 'DLL Name: (kernel32|msvcrt)\.dll$' <<<"$imports" ||
  fail "boardwatch-report.exe imports DLLs beyond Windows' own:"$'\n'"$imports"

# The unit tests under Wine, one Wine start per test binary, two binaries at
# a time: they mostly wait on Wine and on 1-second cycles, each keeps its
# files in a temporary folder of its own, takes a free port, and the one
# that schedules Windows tasks holds the lock on them (RESOURCE_LOCK).
wine_unit_tests() {
  ctest --preset windows -j2
}

# The end-to-end tests, with boardwatch.exe in place of the native program.
wine_end_to_end_tests() {
  BOARDWATCH_EXE=$exe BOARDWATCH_LAUNCHER=wine "$native/tests/e2e/boardwatch_e2e_tests"
}

# The same histories give the native program and the .exe the same page,
# byte for byte, whether written to a file or to standard output. Two
# boards over three days: hall rotated twice (the oldest gzip-compressed,
# the next with CR LF line ends), with a loss, a gap line, an unreadable
# line, one out of time order and details to escape.
compare_report_pages() {
  local report_native=$native/tools/report/boardwatch-report
  local pages=$win/report-check
  rm -rf "$pages"
  mkdir -p "$pages"
  printf '%s\n' \
    '2026-12-11T07:00:00+01:00 start 127.0.0.1:8888' \
    '2026-12-11T07:00:00+01:00 switch-on' \
    '2026-12-11T09:12:30+01:00 motion-seen' \
    '2026-12-11T09:12:31+01:00 alarm-started' \
    '2026-12-11T09:14:00+01:00 motion-cleared' \
    '2026-12-11T22:00:00+01:00 switch-off' | gzip -n >"$pages/hall.history.2.gz"
  printf '%s\r\n' \
    '2026-12-12T06:30:00+01:00 switch-on' \
    '2026-12-12T13:05:12+01:00 board-lost status=1 last="<p2a_getStr> & more"' \
    '2026-12-12T13:40:03+01:00 start 127.0.0.1:8888' >"$pages/hall.history.1"
  printf '%s\n' \
    '2026-12-13T08:00:00+01:00 motion-seen' \
    'not a history line' \
    '2026-12-13T07:59:00+01:00 motion-cleared' \
    '2026-12-13T09:00:00+01:00 log-gap bytes=8325 since=2026-12-13T08:59:58+01:00' >"$pages/hall.history"
  printf '%s\n' \
    '2026-12-10T20:00:00+01:00 start 127.0.0.1:8889' \
    '2026-12-12T02:10:30+01:00 address-unusable error="sendto: 10049 & | % ^ <unusable>"' \
    '2026-12-12T06:30:01+01:00 start 127.0.0.1:8889' \
    '2026-12-13T03:00:00+01:00 motion-seen' >"$pages/garage.history"
  # Relative names, so that both pages name the files alike.
  report_args=(--days 3 --now 2026-12-13T18:00:00+01:00
    hall.history hall.history.1 hall.history.2.gz garage.history)
  (
    cd "$pages" || fail "cannot enter $pages"
    timeout 60 "$report_native" --output native.html "${report_args[@]}" ||
      fail "the native boardwatch-report failed"
    timeout 60 wine "$report_exe" --output windows.html "${report_args[@]}" 2>/dev/null ||
      fail "boardwatch-report.exe failed"
    timeout 60 wine "$report_exe" "${report_args[@]}" >windows-stdout.html 2>/dev/null ||
      fail "boardwatch-report.exe to standard output failed"
  )
  grep -q 'data-file="hall.history.2.gz" data-lines="6"' "$pages/native.html" ||
    fail "the native page did not read hall.history.2.gz"
  for page in windows.html windows-stdout.html; do
    cmp "$pages/native.html" "$pages/$page" || fail "$page differs from native.html"
  done
  echo "$suite_name: boardwatch-report.exe's page is the native one ($(wc -c <"$pages/native.html") bytes)"
}

# boardwatch-history.exe keeps the same history as the native filter: one
# scripted board, run through each, the histories equal apart from times
# and ports.
# filter_scratch <folder>: for a check that runs the filters against the
# board: a fresh scratch folder (scratch), boards that end with the check
# (a subshell), and answers <name> to write <name>.answers for the board.
filter_scratch() {
  scratch=$1
  rm -rf "$scratch"
  mkdir -p "$scratch"
  board_scratch=$scratch
  trap stop_board EXIT
  board_limits=(--idle 30 --time-limit 120)
  answers() { printf '127.0.0.1\n%s\n' "$board_port" >"$scratch/$1.answers"; }
}

compare_histories() (
  filter_scratch "$win/history-check"
  # A history line without its time, and the port as PORT.
  untimed() { sed -E 's/^[^ ]+ //; s/(127\.0\.0\.1):[0-9]+/\1:PORT/' "$1"; }
  for side in native windows; do
    start_board "$native/tools/boardsim" "${board_limits[@]}" --cycles 3 --motion 0110
    answers "$side"
    if [ "$side" = native ]; then
      timeout 120 "$native/tools/history/boardwatch-history" --answers "$scratch/native.answers" \
        "$scratch/native.log" "$scratch/native.history" -- "$native/src/boardwatch" >/dev/null ||
        fail "the native filter failed"
    else
      timeout 120 wine "$win/tools/history/boardwatch-history.exe" \
        --answers "$(winepath -w "$scratch/windows.answers")" "$(winepath -w "$scratch/windows.log")" \
        "$(winepath -w "$scratch/windows.history")" -- "$(winepath -w "$exe")" \
        >/dev/null 2>&1 || fail "boardwatch-history.exe failed"
    fi
    wait_board || fail "the board of the $side run ended badly"
  done
  cmp -s <(untimed "$scratch/native.history") <(untimed "$scratch/windows.history") ||
    fail "the histories differ:"$'\n'"$(paste -d '|' "$scratch/native.history" "$scratch/windows.history")"
  echo "$suite_name: native and Windows histories agree:"
  paste -d '|' "$scratch/native.history" "$scratch/windows.history"
)

# ctrl_c_run <name> <delay>: boardwatch.exe through boardwatch-history.exe
# in a pseudo-terminal of its own, where Wine turns a typed Ctrl-C into a
# console control event for every program on that console, against the
# board of this shell, with <name>.answers, <name>.log and <name>.history in
# scratch (wscratch: the same folder as Windows names it); Ctrl-C is typed
# <delay> seconds after boardwatch's first poll. Prints the event the history
# got for the run's end, without its time; nothing when none came.
ctrl_c_run() {
  local name=$1 delay=$2 log=$scratch/$1.log history=$scratch/$1.history command
  answers "$name"
  command="wine $(printf '%q ' "$win/tools/history/boardwatch-history.exe" \
    --answers "$wscratch\\$name.answers" "$wscratch\\$name.log" "$wscratch\\$name.history" \
    -- "$wexe")"
  {
    # Typed once boardwatch polls (at most 30 s); the input then stays
    # open until the run's end is written (at most 30 s more).
    for _ in $(seq 600); do grep -q '@isSwitchOn' "$log" 2>/dev/null && break; sleep 0.05; done
    sleep "$delay"
    printf '\003'
    for _ in $(seq 600); do
      grep -Eq '^[^ ]+ (stopped|board-lost) ' "$history" 2>/dev/null && break
      sleep 0.05
    done
  } | timeout 120 script -qc "$command" /dev/null >/dev/null
  sed -nE 's/^[^ ]+ ((stopped|board-lost) )/\1/p' "$history"
}

# ctrl_c_scratch <folder in win>: filter_scratch, and wscratch for
# ctrl_c_run, from the build folder's Windows name (winepath is a Wine
# program: asked once).
ctrl_c_scratch() {
  local inside=${1#"$win"/}
  filter_scratch "$1"
  wscratch=$wwin\\${inside//\//\\}
}

# Ctrl-C typed in the console right after boardwatch's first poll ends
# boardwatch.exe, which shares the filter's console; the history records the
# stop.
ctrl_c_is_recorded() (
  ctrl_c_scratch "$win/ctrl-c-check"
  start_board "$native/tools/boardsim" "${board_limits[@]}" --cycles 100
  local end
  end=$(ctrl_c_run ctrl-c 0)
  [[ $end == "stopped status="* ]] ||
    fail "Ctrl-C was not recorded as stopped:"$'\n'"$(cat "$scratch/ctrl-c.history")"
  echo "$suite_name: Ctrl-C right after boardwatch.exe's first poll, recorded as: $end"
)

# A control event reaches boardwatch.exe and the filter each on a thread of
# its own, in no fixed order: boardwatch may be gone before the filter's
# handler has run. Ctrl-C typed at random moments of boardwatch's poll cycle
# (up to ctrl_c_spread_ms after its first poll), 20 times with nothing else of
# this check running, then 10 times while another Wine program keeps a
# processor busy, must each be recorded as stopped. Several filters run at
# once, each in a pseudo-terminal of its own against a board of its own.
# The moments come from a seed, printed; BOARDWATCH_CTRL_C_SEED=<seed> plays
# the same moments again.
ctrl_c_lanes=5
ctrl_c_idle_runs=4    # a lane's, with nothing else of the check running
ctrl_c_loaded_runs=2  # a lane's, with a processor busy
ctrl_c_spread_ms=1200 # past a poll cycle: a second's pause and the exchange

# ctrl_c_lane <phase> <lane> <runs> <seed>: the lane's runs, one after
# another; prints for each its phase, lane, run, moment (in ms after the
# first poll) and what the history got. The moments come from a 64-bit
# linear congruential generator (Knuth's MMIX constants) in bash's
# arithmetic, which wraps: the same on every bash, unlike RANDOM.
ctrl_c_lane() (
  local phase=$1 lane=$2 runs=$3 state=$4 run ms end
  ctrl_c_scratch "$win/ctrl-c-random/$phase-$lane"
  board_limits=(--idle 30 --time-limit 300)
  start_board "$native/tools/boardsim" "${board_limits[@]}" --cycles 100000
  for run in $(seq "$runs"); do
    state=$((state * 6364136223846793005 + 1442695040888963407))
    ms=$((((state >> 33) & 0x7fffffff) % ctrl_c_spread_ms))
    end=$(ctrl_c_run "$run" "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))")
    echo "$phase lane $lane run $run at ${ms}ms: ${end:-nothing}"
  done
)

# ctrl_c_phase <phase> <runs per lane>: the lanes side by side.
ctrl_c_phase() {
  local lane lanes=()
  for lane in $(seq "$ctrl_c_lanes"); do
    ctrl_c_lane "$1" "$lane" "$2" "$((seed + lane + ${#phases[@]} * ctrl_c_lanes))" \
      >"$outcomes/$1-$lane.out" 2>&1 &
    lanes+=($!)
  done
  for lane in "${lanes[@]}"; do wait "$lane" || true; done
  phases+=("$1")
}

# processor_time <pid>: the processor time (user and system) the process has
# had, in hundredths of a second (Linux: /proc's clock ticks).
processor_time() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%d", ($12 + $13) * 100 / tick }' \
    "/proc/$1/stat"
}

# in_seconds <hundredths>: as seconds with one decimal.
in_seconds() {
  echo "$(($1 / 100)).$(($1 % 100 / 10))"
}

ctrl_c_at_random_moments() (
  local seed=${BOARDWATCH_CTRL_C_SEED:-$((RANDOM * 32768 + RANDOM))} outcomes=$win/ctrl-c-random
  local phases=() busy busy_program busy_before loaded_since wrong started=$SECONDS
  rm -rf "$outcomes"
  mkdir -p "$outcomes"
  echo "$suite_name: Ctrl-C at random moments, seed $seed"
  ctrl_c_phase idle "$ctrl_c_idle_runs"
  # A Wine program that keeps a processor busy (a bounded loop in cmd.exe),
  # ended with the phase.
  timeout 300 wine 'C:\windows\system32\cmd.exe' /c 'for /L %i in (1,1,100000000) do @rem' \
    >/dev/null 2>&1 &
  busy=$!
  trap 'kill "$busy" 2>/dev/null || true' EXIT
  # The phase begins once the loop runs: Wine has started cmd.exe, which has
  # had a fifth of a second of processor time (10 s at the most).
  for _ in $(seq 100); do
    busy_program=$(pgrep -P "$busy") && [ "$(processor_time "$busy_program")" -ge 20 ] && break
    sleep 0.1
  done
  [ -n "$busy_program" ] || fail "the busy Wine program did not start"
  busy_before=$(processor_time "$busy_program")
  loaded_since=$SECONDS
  ctrl_c_phase loaded "$ctrl_c_loaded_runs"
  echo "$suite_name: the busy program had" \
    "$(in_seconds $(($(processor_time "$busy_program") - busy_before))) s of processor time" \
    "in the $((SECONDS - loaded_since)) s of its phase"
  kill "$busy" 2>/dev/null || true
  cat "$outcomes"/*.out
  for phase in "${phases[@]}"; do
    echo "$suite_name: $phase: $(cat "$outcomes/$phase"-*.out | grep -c ': stopped status=') of" \
      "$(cat "$outcomes/$phase"-*.out | grep -c ' run ') Ctrl-Cs recorded as stopped"
  done
  echo "$suite_name: Ctrl-C at random moments took $((SECONDS - started)) s"
  wrong=$(cat "$outcomes"/*.out | grep -v ': stopped status=' || true)
  [ -z "$wrong" ] || fail "Ctrl-C not recorded as stopped (seed $seed):"$'\n'"$wrong"
)

# side_by_side <check>...: runs the checks (functions) at once, as they
# mostly wait on Wine and on the board's cycles and share no files; each
# one's output goes to a file of its own, shown once all have ended. Wine
# runs them all in its one prefix, under its one wineserver.
side_by_side() {
  local outputs=$win/side-by-side checks=("$@") check i runs=() failed=()
  rm -rf "$outputs"
  mkdir -p "$outputs"
  for check in "$@"; do
    "$check" >"$outputs/$check.out" 2>&1 &
    runs+=($!)
  done
  for i in "${!runs[@]}"; do
    wait "${runs[$i]}" || failed+=("${checks[$i]}")
  done
  for check in "$@"; do
    echo "--- $check"
    cat "$outputs/$check.out"
  done
  for check in "${failed[@]}"; do
    echo "$suite_name: $check failed; its output: $outputs/$check.out"
  done
  [ ${#failed[@]} -eq 0 ]
}

side_by_side wine_unit_tests wine_end_to_end_tests ctrl_c_at_random_moments compare_report_pages \
  compare_histories ctrl_c_is_recorded
