# shellcheck shell=bash disable=SC2034  # the board_ variables are for the caller
# Starting and stopping the simulated board, for the scripts that run
# boardwatch against one; sourced.
#
# The caller sets board_scratch to a folder of its own, defines
# fail <message> (which must end the script), and calls stop_board when it
# ends, e.g. from an EXIT trap. One board runs at a time.
board_pid=
board_address=
board_port=
board_events=
boards_started=0

# start_board <boardsim> <option>...: a simulated board on a free loopback
# port, unless an option names another; waits until it listens (10 seconds at
# the most) and sets board_pid, board_address, board_port and board_events
# (the file of its log). Every board writes files of its own, so the port is
# never read from an earlier board's output; the output file exists before the
# board starts, since the background shell may open it after the first look.
start_board() {
  local program=$1 out listening
  shift
  boards_started=$((boards_started + 1))
  out=${board_scratch:?}/board$boards_started.out
  board_events=$board_scratch/board$boards_started.events
  : >"$out"
  "$program" --port 0 --log "$board_events" "$@" >"$out" 2>&1 &
  board_pid=$!
  for _ in $(seq 100); do
    listening=$(sed -n 's/^boardsim listening on \(127\.[0-9.]*:[0-9]*\)$/\1/p' "$out")
    if [ -n "$listening" ]; then
      board_address=${listening%:*}
      board_port=${listening##*:}
      return 0
    fi
    kill -0 "$board_pid" 2>/dev/null || fail "boardsim ended before it listened: $(cat "$out")"
    sleep 0.1
  done
  fail "boardsim did not start listening within 10 seconds"
}

# wait_board: waits for the board to end by itself; returns its exit status.
wait_board() {
  local status=0
  wait "$board_pid" || status=$?
  board_pid=
  return "$status"
}

# stop_board: ends the board, if one runs.
stop_board() {
  [ -n "$board_pid" ] || return 0
  kill "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  board_pid=
}

# boards_in_scratch: for a suite whose only cleanup is its boards and its
# scratch folder: sets board_scratch (and scratch, the same folder) to a new
# folder, which goes with any board still running when the suite ends.
boards_in_scratch() {
  board_scratch=$(mktemp -d)
  scratch=$board_scratch
  trap 'stop_board; rm -rf "$board_scratch"' EXIT
}
