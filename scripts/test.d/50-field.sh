#!/usr/bin/env bash
# boardwatch-history in the field, from outside: logs rotated by the real
# logrotate while a fast trace is copied (not a line lost) and across a
# pause (no event invented); the filter and boardwatch killed with SIGKILL
# at random moments (no history line torn, repeated or without its trace
# line); a full disk (events kept with their own times and written once
# there is room, then what was lost; 125 when there never is); a minute's
# flood of empty datagrams at boardwatch through the filter's own rotation
# (no trace file past its limit by more than its last line, the board still
# polled by the runs that follow).
# Needs: root (to install packages, and to mount the full disk's tmpfs; a
#   file size limit stands in otherwise), packages: cmake ninja-build g++
#   logrotate gzip libgtest-dev libgmock-dev zlib1g-dev pkg-config
#   libmosquitto-dev nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"

build_preset full boardwatch boardsim boardwatch-history datagram_flood
scratch=$(mktemp -d)
board_scratch=$scratch
boardwatch=$(build_dir full)/src/boardwatch
boardsim=$(build_dir full)/tools/boardsim
filter=$(build_dir full)/tools/history/boardwatch-history
flood=$(build_dir full)/tests/field/datagram_flood
# Every board ends by itself when idle or late, whatever a check left undone.
board_limits=(--idle 10 --time-limit 90)
# Every filter run ends within this many seconds instead of never.
run_limit=60
disk=$scratch/disk
# The processes of the run under way: timeout, the filter, its command.
started=()

# stop_started: ends them; each is known, so none is left to the others.
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  started=()
}

cleanup() {
  stop_started
  stop_board
  if mountpoint -q "$disk" 2>/dev/null; then umount "$disk"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The shape of every history line: TIME WORD[ DETAILS].
time_pattern='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}'
words='start|switch-on|switch-off|motion-seen|motion-cleared|alarm-started|board-lost|stopped'
words+='|address-unusable|answers-unusable|log-gap|history-gap'
line_pattern="^$time_pattern ($words)( [^ ].*)?\$"

# child_of <pid>: the first child of a process, once it has one (5 s at
# most); fails when there is none by then or the process ended.
child_of() {
  local children
  for _ in $(seq 50); do
    children=$(cat "/proc/$1/task/$1/children" 2>/dev/null) || return 1
    if [ -n "$children" ]; then
      echo "${children%% *}"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# gone <pid> <seconds>: the process ended (a zombie counts: not every
# init here reaps the orphans), now or within the time.
gone() {
  local state
  for _ in $(seq 0 $(($2 * 10))); do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || state=
    if [ -z "$state" ] || [ "$state" = Z ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# launch <stderr> <argument>...: the filter with the arguments in the
# background, bounded in time; sets timeout_pid, filter_pid and command_pid
# (empty when that one ended already: a board switched off ends a run at
# once). Under the file size limit if one is set, with SIGXFSZ ignored so a
# write past it fails instead of ending the filter.
launch() {
  local errors=$1
  shift
  (
    trap '' XFSZ
    [ -z "$size_limit" ] || ulimit -f "$size_limit"
    exec timeout "$run_limit" "$filter" "$@" </dev/null 2>"$errors"
  ) &
  timeout_pid=$!
  filter_pid=$(child_of "$timeout_pid") || filter_pid=
  command_pid=
  [ -z "$filter_pid" ] || command_pid=$(child_of "$filter_pid") || command_pid=
  read -r -a started <<<"$timeout_pid $filter_pid $command_pid"
  [ -n "$command_pid" ] || gone "$timeout_pid" 1 || fail "the filter did not start its command: $(cat "$errors")"
}
size_limit=

# finish: waits for the filter's end; sets status to its exit status.
finish() {
  status=0
  wait "$timeout_pid" 2>/dev/null || status=$?
}

# epoch <history line>: its time in seconds since the epoch.
epoch() {
  date -d "${1%% *}" +%s
}

# answers <file>: boardwatch's two answers for the board that runs now.
answers() {
  printf '127.0.0.1\n%s\n' "$board_port" >"$1"
}

# rotation_conf <folder> <postrotate command> <output>: a logrotate file for
# the LOG and HISTORY files in the folder, as someone who rotates a filter's
# files with logrotate rather than --rotate writes it: each file renamed and
# created again as the current user and group, the newest rotation
# compressed a rotation later (the filter may write to it until it has
# reopened), the command as each block's postrotate script.
rotation_conf() {
  local user group block
  user=$(id -un)
  group=$(id -gn)
  : >"$3"
  for block in log history; do
    cat >>"$3" <<EOF
$1/*.$block {
	su $user $group
	create 0640 $user $group
	daily
	rotate 14
	compress
	delaycompress
	missingok
	notifempty
	sharedscripts
	postrotate
		$2
	endscript
}
EOF
  done
  chmod 0644 "$3"
}

# rotated <file>: the file's rotated copies, oldest first, then the file.
rotated() {
  local n
  for n in $(seq 30 -1 1); do
    if [ -f "$1.$n.gz" ]; then
      zcat "$1.$n.gz"
    elif [ -f "$1.$n" ]; then
      cat "$1.$n"
    fi
  done
  cat "$1"
}

# --- 1. Rotation while a fast trace is copied: numbered CR LF lines, a
# thousand at a time, until the rotations are done.
dir=$scratch/rotation
mkdir "$dir"
log=$dir/board.log
generator='BEGIN {
  for (batch = 0; batch < 100 || (getline line < stop) < 0; batch++) {
    close(stop)
    for (i = 1; i <= 1000; i++) printf "%09d\r\n", batch * 1000 + i
    fflush()
    system("sleep 0.01")
  }
  print batch * 1000 > count
}'
launch "$scratch/rotation.err" "$log" "$dir/board.history" -- \
  awk -v stop="$scratch/stop" -v count="$scratch/count" "$generator"
rotation_conf "$dir" "kill -USR1 $filter_pid" "$scratch/rotation.conf"
rotations=0
for _ in $(seq 12); do
  # The log has something in it again: notifempty would skip it otherwise.
  for _ in $(seq 100); do
    [ ! -s "$log" ] || break
    sleep 0.1
  done
  [ -s "$log" ] || fail "the filter copied nothing for 10 seconds"
  ! gone "$filter_pid" 0 || fail "the filter ended before rotation $((rotations + 1)): $(cat "$scratch/rotation.err")"
  sleep 0.2
  logrotate -f -s "$scratch/logrotate.state" "$scratch/rotation.conf" ||
    fail "logrotate failed at rotation $((rotations + 1))"
  rotations=$((rotations + 1))
done
touch "$scratch/stop"
finish
[ "$status" -eq 0 ] || fail "the filter over the generator ended with $status: $(cat "$scratch/rotation.err")"
[ ! -s "$scratch/rotation.err" ] || fail "the filter wrote: $(cat "$scratch/rotation.err")"
lines=$(cat "$scratch/count")
awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "%09d\r\n", i }' >"$scratch/expected"
rotated "$log" >"$scratch/copied"
lost=$(comm -23 "$scratch/expected" <(sort -u "$scratch/copied") | wc -l)
copied=$(wc -l <"$scratch/copied")
echo "$suite_name: rotations done: $rotations, lines copied: $copied of $lines, lines lost: $lost"
[ "$lost" -eq 0 ] || fail "$lost lines were lost across the rotations"
cmp -s "$scratch/expected" "$scratch/copied" ||
  fail "the rotated logs are not the trace byte for byte: $(cmp "$scratch/expected" "$scratch/copied")"

# A pause across a rotation: the switch reported off, the history rotated,
# the switch still off at the next start: nothing happened.
dir=$scratch/pause
mkdir "$dir"
history=$dir/board.history
rotation_conf "$dir" true "$scratch/pause.conf"
for run in 1 2; do
  start_board "$boardsim" "${board_limits[@]}" --cycles 0
  answers "$scratch/answers"
  timeout "$run_limit" "$filter" --answers "$scratch/answers" "$dir/board.log" "$history" -- "$boardwatch" ||
    fail "the paused run $run did not end with status 0"
  wait_board || fail "the board of paused run $run did not see the orderly end"
  if [ "$run" -eq 1 ]; then
    [ "$(tail -n 1 "$history" | cut -d ' ' -f 2-)" = switch-off ] ||
      fail "the history does not end with switch-off: $(cat "$history")"
    cp "$history.state" "$scratch/paused.state" 2>/dev/null || fail "the filter left no $history.state"
    logrotate -f -s "$scratch/logrotate.state" "$scratch/pause.conf" || fail "logrotate failed on the pause"
    [ -f "$history.1" ] || fail "logrotate did not rotate the history"
  fi
done
invented=$(wc -l <"$history")
echo "$suite_name: events invented after a pause across rotation: $invented"
[ "$invented" -eq 0 ] || fail "the run after the rotated pause wrote: $(cat "$history")"
cmp -s "$history.state" "$scratch/paused.state" ||
  fail "the state is no longer the switch-off: $(cat "$history.state")"

# --- 2. SIGKILL at random moments to the filter, boardwatch or both, over
# boards that see motion and switch off; one log and history for all runs.
dir=$scratch/kills
mkdir "$dir"
log=$dir/board.log
history=$dir/board.history
: >"$log"
: >"$history"
RANDOM=50
kills=0
runs=0
violations=0
victims=(filter boardwatch both)

# violation <message>: counts a broken promise and says which.
violation() {
  violations=$((violations + 1))
  echo "$suite_name: run $runs (killed $victim after ${pause}s): $*"
}

# at_most <count> <limit> <what>: the count is at most the limit.
at_most() {
  [ "$1" -le "$2" ] || violation "$3: $1 events for $2 trace lines"
}

# count <pattern>: the run's history lines that match.
count() { grep -c -- "$1" "$scratch/run.history" || true; }
# traced <line>: the run's trace lines that are the line.
traced() { grep -a -c -x -- "$1"$'\r' "$scratch/run.log" || true; }

# check_run <log part> <history part> <first second> <filter status>:
# the run's history lines against its trace.
check_run() {
  local run_log=$1 run_history=$2 since=$3 status=$4 line connects
  if [ -s "$run_history" ] && [ "$(tail -c 1 "$run_history")" != "" ]; then
    violation "the history ends inside a line"
  fi
  while IFS= read -r line; do
    [[ $line =~ $line_pattern ]] || violation "malformed line: $line"
    [ "$(epoch "$line")" -ge "$since" ] || violation "a line older than the run: $line"
  done <"$run_history"
  [ -z "$(sort "$run_history" | uniq -d)" ] || violation "repeated lines: $(sort "$run_history" | uniq -d)"
  # A run that writes anything writes start first.
  [ ! -s "$run_history" ] || [[ $(head -n 1 "$run_history") =~ ^[^\ ]+\ start( |$) ]] ||
    violation "the run's first event is not start: $(head -n 1 "$run_history")"
  at_most "$(count ' switch-on$')" "$(traced '@isSwitchOn: returns 1')" switch-on
  at_most "$(count ' switch-off$')" "$(traced '@isSwitchOn: returns 0')" switch-off
  at_most "$(count ' motion-seen$')" "$(traced '@isMotionDetected: returns 1')" motion-seen
  at_most "$(count ' motion-cleared$')" "$(traced '@isMotionDetected: returns 0')" motion-cleared
  at_most "$(count ' alarm-started$')" "$(traced '  ok to play the sound')" alarm-started
  at_most "$(count ' start')" 1 start
  at_most "$(count ' board-lost ')" 1 board-lost
  at_most "$(count ' \(log-gap\|history-gap\|address-unusable\) ')" 0 "gaps or address-unusable"
  # start names the connect line's address, or none when none came.
  connects=$(grep -a -c '^  HR_Connect: ' "$run_log" || true)
  while IFS= read -r line; do
    if [ "$line" = start ]; then
      [ "$connects" -eq 0 ] || violation "start without the connect line's address"
    else
      grep -a -q -x -F -- "  HR_Connect: ${line#start }"$'\r' "$run_log" ||
        violation "start with an address not traced: $line"
    fi
  done < <(grep ' start\( \|$\)' "$run_history" | cut -d ' ' -f 2-)
  # stopped only when boardwatch was killed; surely when the filter saw it.
  if [ "$victim" = filter ]; then
    at_most "$(count ' stopped ')" 0 "stopped with boardwatch not killed"
  fi
  if [ "$victim" = boardwatch ] && [ "$status" -eq 137 ]; then
    [[ $(tail -n 1 "$run_history") == *" stopped status=137 "* ]] ||
      violation "boardwatch was killed, but the history does not end with stopped status=137"
  fi
  # The state: a copy of the history's line, once there is one.
  if [ -e "$history.state" ]; then
    line=$(cat "$history.state")
    if ! [[ $line =~ $line_pattern ]] || [ "$(wc -l <"$history.state")" -ne 1 ]; then
      violation "malformed state file: $line"
    fi
    [[ $line != *" log-gap "* && $line != *" history-gap "* ]] || violation "a gap line as the state: $line"
    grep -q -x -F -- "$line" "$history" || violation "the state is no history line: $line"
  elif [ -s "$history" ]; then
    violation "a history without a state file"
  fi
}

SECONDS=0
while [ "$runs" -lt 30 ] && [ "$SECONDS" -lt 90 ]; do
  runs=$((runs + 1))
  # A new board once the last one switched off and ended: on for 3 cycles
  # with motion in the middle ones, then off.
  if [ -z "$board_pid" ] || gone "$board_pid" 0; then
    [ -z "$board_pid" ] || wait_board || true
    start_board "$boardsim" "${board_limits[@]}" --cycles 3 --motion 0110
    answers "$scratch/answers"
  fi
  log_size=$(stat -c %s "$log")
  history_size=$(stat -c %s "$history")
  since=$(date +%s)
  launch "$scratch/kill.err" --answers "$scratch/answers" "$log" "$history" -- "$boardwatch"
  victim=${victims[RANDOM % 3]}
  pause_ms=$((200 + RANDOM % 2301))
  printf -v pause '%d.%03d' $((pause_ms / 1000)) $((pause_ms % 1000))
  sleep "$pause"
  case $victim in
    filter) read -r -a targets <<<"$filter_pid" ;;
    boardwatch) read -r -a targets <<<"$command_pid" ;;
    both) read -r -a targets <<<"$filter_pid $command_pid" ;;
  esac
  if [ ${#targets[@]} -gt 0 ]; then
    kill -9 "${targets[@]}" 2>/dev/null || true
    kills=$((kills + 1))
  fi
  finish
  [ -z "$command_pid" ] || gone "$command_pid" 10 ||
    violation "boardwatch lived on for 10 seconds after its filter's end"
  stop_started
  cat "$scratch/kill.err" >>"$scratch/kills.err"
  tail -c +$((log_size + 1)) "$log" >"$scratch/run.log"
  tail -c +$((history_size + 1)) "$history" >"$scratch/run.history"
  check_run "$scratch/run.log" "$scratch/run.history" "$since" "$status"
done
stop_board
echo "$suite_name: kills: $kills, runs: $runs, history lines: $(wc -l <"$history"), violations: $violations"
[ "$violations" -eq 0 ] || fail "$violations violations; the history:"$'\n'"$(cat "$history")"
[ ! -s "$scratch/kills.err" ] || fail "the filter wrote: $(sort -u "$scratch/kills.err")"

# --- 3. A full disk: a small tmpfs as root; otherwise a file size limit,
# the files filled up to it by the filler.
mkdir "$disk"
log=$disk/board.log
history=$disk/board.history
limit_kb=64
if [ "$(id -u)" -eq 0 ]; then
  mount -t tmpfs -o size=${limit_kb}k tmpfs "$disk" || fail "cannot mount a tmpfs"
else
  size_limit=$limit_kb
fi

# fill_disk: no room left for LOG or HISTORY.
fill_disk() {
  if [ "$(id -u)" -eq 0 ]; then
    dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null || true
  else
    head -c $((limit_kb * 1024)) /dev/zero >"$log"
    head -c $((limit_kb * 1024)) < <(yes filler.) >"$history"
  fi
}

# free_disk: room again.
free_disk() {
  if [ "$(id -u)" -eq 0 ]; then
    rm "$disk/filler"
  else
    : >"$log"
    : >"$history"
  fi
}

# The disk freed a second after the alarm, the switch off later.
fill_disk
start_board "$boardsim" "${board_limits[@]}" --cycles 8 --motion 01110000
answers "$scratch/answers"
launch "$scratch/full.err" --answers "$scratch/answers" "$log" "$history" -- "$boardwatch"
for _ in $(seq 300); do
  [ "$(grep -c ' recv .*(switch?)$' "$board_events")" -lt 4 ] || break
  sleep 0.1
done
[ "$(grep -c ' recv .*(switch?)$' "$board_events")" -ge 4 ] || fail "boardwatch did not reach the 4th cycle"
sleep 1.1
freed=$(date +%s)
free_disk
finish
stop_started
wait_board || fail "the board did not see the orderly end after the full disk"
cp "$history" "$scratch/freed.history"
echo "$suite_name: the history after a full disk freed at $(date -d "@$freed" +%T):"
sed 's/^/  /' "$scratch/freed.history"
[ "$status" -eq 0 ] || fail "the freed run ended with $status: $(cat "$scratch/full.err")"
[ "$(grep -c "^boardwatch-history: cannot write $log: " "$scratch/full.err")" -eq 1 ] ||
  fail "the full log was not reported once: $(cat "$scratch/full.err")"
[ "$(grep -v ' \(log\|history\)-gap ' "$history" | cut -d ' ' -f 2-)" = \
  "start 127.0.0.1:$board_port"$'\nmotion-seen\nalarm-started\nmotion-cleared\nswitch-off' ] ||
  fail "the events of the freed run are wrong"
gap=$(grep -n ' log-gap bytes=[1-9][0-9]* since=' "$history") || fail "no log-gap line"
gap_at=${gap%%:*}
gap=${gap#*:}
[ "$(epoch "$gap")" -ge "$freed" ] || fail "the log-gap line has a time before the disk was freed"
[ "$(epoch "${gap##*since=}")" -le "$(epoch "$(head -n 1 "$history")")" ] ||
  fail "the log's loss began after the first event"
for word in start motion-seen alarm-started; do
  line=$(grep -n " $word\( \|$\)" "$history")
  [ "${line%%:*}" -lt "$gap_at" ] || fail "$word was written after the log-gap line"
  [ "$(epoch "${line#*:}")" -lt "$freed" ] || fail "$word does not carry its own time: ${line#*:}"
done
while IFS= read -r line; do
  [ "$(epoch "$line")" -ge "$freed" ] || fail "a line after the log-gap with an earlier time: $line"
done < <(tail -n +"$gap_at" "$history")

# The disk full to the end: 125, and the full log reported once.
if [ "$(id -u)" -eq 0 ]; then rm -f "$log" "$history" "$history".state*; fi
fill_disk
start_board "$boardsim" "${board_limits[@]}" --cycles 2 --motion 01
answers "$scratch/answers"
launch "$scratch/full.err" --answers "$scratch/answers" "$log" "$history" -- "$boardwatch"
finish
stop_started
wait_board || fail "the board did not see the orderly end on the full disk"
[ "$status" -eq 125 ] || fail "the run on a full disk ended with $status, not 125"
[ "$(grep -c "^boardwatch-history: cannot write $log: " "$scratch/full.err")" -eq 1 ] ||
  fail "the full log was not reported once: $(cat "$scratch/full.err")"
[ -z "$(sort "$scratch/full.err" | uniq -d)" ] || fail "a failure reported twice: $(cat "$scratch/full.err")"
echo "$suite_name: a disk full to the end: status 125, reported: $(sort -u "$scratch/full.err" | tr '\n' ' ')"

# --- 4. A flood of empty datagrams at boardwatch for a minute, from one
# loopback sender as fast as it goes, through the filter as the units run
# it: restarting boardwatch, rotating its files. The trace's limit is scaled
# down from the units' 100M so that it rotates within the minute, with the
# units' 8 old files kept; the history's from 10M likewise.
#
# Every datagram boardwatch reads is a trace line ("  HR_ReadCount: 0",
# 19 bytes). The filter checks the log's size before each chunk it copies
# from boardwatch's pipe (up to 64 KiB) and again after each rotation in
# it, and cuts the chunk right after the first CR LF that leaves the file at
# the limit or more. boardwatch writes each line, CR LF included, in one
# write, so no read splits a line end: what the flood writes to a file past
# its limit is the rest of one line. No trace file is ever larger than the
# limit less one byte plus its longest line.
dir=$scratch/flood
mkdir "$dir"
log=$dir/board.log
history=$dir/board.history
flood_seconds=60
flood_datagrams=120000000  # 2 million a second at most
log_limit=$((4 << 20))
log_kept=8
history_limit=512
history_kept=4
size_limit=
run_limit=$((flood_seconds + 30))

# requests <word>: how many requests of that kind the board has received.
requests() { grep -c " recv .*($1)\$" "$board_events" || true; }

# await_request <word> <more than> <seconds>: the board receives one more
# request of that kind within the time.
await_request() {
  for _ in $(seq $(($3 * 10))); do
    [ "$(requests "$1")" -le "$2" ] || return 0
    sleep 0.1
  done
  return 1
}

start_board "$boardsim" --idle 20 --time-limit $((flood_seconds + 40)) --cycles 1000000
answers "$scratch/answers"
launch "$scratch/flood.err" --restart --answers "$scratch/answers" --rotate "$log_limit,$log_kept" \
  --rotate-history "$history_limit,$history_kept" "$log" "$history" -- "$boardwatch"
# boardwatch of the first run is not killed at the end: it may have ended
# and its id gone to another process; the filter ends its runs itself.
read -r -a started <<<"$timeout_pid $filter_pid"
await_request alive 0 10 || fail "the first cycle did not reach the board"
switch_queries=$(requests 'switch?')
figures=$(timeout $((flood_seconds + 10)) "$flood" --from 127.0.0.2 --child-of "$filter_pid" \
  --seconds "$flood_seconds" --count "$flood_datagrams" --watch "$log") ||
  fail "the flood did not run: $figures"
switch_queries=$(($(requests 'switch?') - switch_queries))
alive=$(requests alive)
await_request alive "$alive" 10 || fail "no cycle reached the board within 10 s of the flood's end"
kill -TERM "$filter_pid" 2>/dev/null || true
finish
started=()
stop_board
[ "$status" -eq 143 ] || fail "the filter stopped after the flood ended with $status, not 143"
[ ! -s "$scratch/flood.err" ] || fail "the filter wrote: $(cat "$scratch/flood.err")"

# figure <name>: the flood's figure of that name.
figure() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<" $figures"; }
runs=$(figure sockets)
rotations=$(figure shrank)
largest=$(figure largest)
echo "$suite_name: the flood: $figures"
[ "$runs" -ge 2 ] || fail "no run ended under the flood and was started again: $figures"
[ "$switch_queries" -ge "$runs" ] ||
  fail "$runs runs under the flood, but only $switch_queries switch queries reached the board"
[ -f "$log.1" ] || fail "the log never rotated under the flood"
[ ! -e "$log.$((log_kept + 1))" ] || fail "more than $log_kept old logs are kept"
[ ! -e "$history.$((history_kept + 1))" ] || fail "more than $history_kept old histories are kept"

# Every old trace file ends with the first line end that took it to the
# limit; the live one, sampled every millisecond, never passed that bound.
longest=$(cat "$log"* | LC_ALL=C awk '{ if (length($0) + 1 > n) n = length($0) + 1 } END { print n }')
bound=$((log_limit - 1 + longest))
for file in "$log".[0-9]*; do
  size=$(stat -c %s "$file")
  last=$(tail -n 1 "$file" | wc -c)
  tail -c 2 "$file" | cmp -s - <(printf '\r\n') || fail "$file does not end with a line end"
  if [ "$size" -lt "$log_limit" ] || [ $((size - last)) -ge "$log_limit" ]; then
    fail "$file ($size bytes, its last line $last) was not rotated at the first line end past $log_limit"
  fi
done
[ "$largest" -le "$bound" ] || fail "the log reached $largest bytes, past $bound"
[ "$(grep -a -c -x $'  HR_ReadCount: 0\r' "$log.1")" -gt 0 ] || fail "the flood did not reach the trace"
for file in "$history".[0-9]*; do
  [ ! -e "$file" ] || [ "$(stat -c %s "$file")" -ge "$history_limit" ] || fail "$file was rotated before its limit"
done
# The history tells of a run the flood ended, and of one that reached the
# board after it.
rotated "$history" >"$scratch/flood.history"
[[ $(cut -d ' ' -f 2 "$scratch/flood.history" | tr '\n' ' ') == *"board-lost "*"start "* ]] ||
  fail "the history does not show a lost board reached again:"$'\n'"$(cat "$scratch/flood.history")"
written=$((rotations * log_limit + $(stat -c %s "$log")))
echo "$suite_name: flood: ${flood_seconds} s from one sender at $(figure rate) datagrams a second;" \
  "$runs runs flooded, $switch_queries switch queries reached the board; the log grew by about" \
  "$((written / flood_seconds)) bytes a second, rotated $rotations times; the largest log sampled" \
  "(of $(figure samples)): $largest bytes, the bound $bound (limit $log_limit, longest line $longest);" \
  "all trace files: $(cat "$log"* | wc -c) bytes, the history: $(wc -c <"$scratch/flood.history") bytes"
