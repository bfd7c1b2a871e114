#!/usr/bin/env bash
# The Debian package installed for real, on a machine where boardwatch is
# not installed (CI): its user and files are there, the system unit's
# command line runs as that user against a simulated board and refuses a
# wrong answers file, its logs are rotated, and it is purged with an enabled
# instance. Installs the .deb that 60-deb left, or packs one.
# Needs: root (to install and purge the package), packages: cmake ninja-build
#   g++ dpkg-dev systemd logrotate zlib1g-dev pkg-config libmosquitto-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"
# shellcheck source=scripts/lib/runs.sh
source "$ROOT/scripts/lib/runs.sh"
# shellcheck source=scripts/lib/package.sh
source "$ROOT/scripts/lib/package.sh"

[ "$(id -u)" -eq 0 ] || skip "not root; the package was not installed"
if [ "$(dpkg-query -W -f='${db:Status-Status}' boardwatch 2>/dev/null)" = installed ]; then
  skip "boardwatch is installed here; the package was not installed over it"
fi

scratch=$(mktemp -d)
board_scratch=$scratch
# Every board ends by itself when idle or late, whatever a check left undone.
board_limits=(--idle 20 --time-limit 60)
installed=
cleanup() {
  stop_board
  if [ -n "$installed" ]; then
    rm -f /etc/boardwatch/board.answers /etc/boardwatch/bad.answers
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq boardwatch >/dev/null 2>&1
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

take_shared_deb
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/apt.out" 2>&1 ||
  fail "the package did not install:"$'\n'"$(tail -n 20 "$scratch/apt.out")"
for file in "${package_files[@]}"; do
  [ -f "/$file" ] || fail "/$file was not installed"
done
getent passwd boardwatch >/dev/null || fail "the package did not create the user boardwatch"
id -nG boardwatch | grep -qw audio || fail "the user boardwatch is not in the group audio"
[ "$(stat -c %U:%G:%a /var/log/boardwatch)" = boardwatch:adm:2750 ] ||
  fail "/var/log/boardwatch is $(stat -c %U:%G:%a /var/log/boardwatch), not boardwatch:adm:2750"
programs=/usr/bin
verify_unit "/$system_unit"
verify_unit "/$user_unit" --user

# The system unit's command line, run as its user with its umask and
# systemd's standard input, against a board that sees motion for two
# cycles and then switches off: the filter gives boardwatch the answers
# file itself. (systemd itself may not run here.)
start_board /usr/bin/boardsim "${board_limits[@]}" --cycles 2 --motion 1
printf '127.0.0.1\n%s\n' "$board_port" >/etc/boardwatch/board.answers
check=$(runuser -u boardwatch -- boardwatch-history --check-answers /etc/boardwatch/board.answers 2>&1) ||
  fail "the check refuses the board's answers: $check"
[ -z "$check" ] || fail "the check of right answers wrote: $check"
# $BOARDWATCH_NOTICES, unset, gives no word, as systemd has it; one run
# without --restart, whose runs again and again the filter's own tests
# cover, so that the command ends with the board's orderly end.
command=$(sed -n 's/^ExecStart=//p' "/$system_unit")
command=${command//\$BOARDWATCH_NOTICES/}
[[ $command == *" --restart "* ]] || fail "the system unit's filter does not restart boardwatch"
one_run=${command/ --restart / }
# shellcheck disable=SC2086  # split into words as systemd splits it
(umask 0027 && timeout 30 runuser -u boardwatch -- ${one_run//%i/board} \
  </dev/null >"$scratch/service.out" 2>&1) ||
  fail_run /var/log/boardwatch/board.log "the service's command did not end with status 0"
wait_board || fail_run /var/log/boardwatch/board.log "boardsim did not see the service's orderly end"
[ ! -s "$scratch/service.out" ] || fail "the service's command wrote: $(head -n 5 "$scratch/service.out")"
expect_orderly_end /var/log/boardwatch/board.log
events=$(cut -d ' ' -f 2- /var/log/boardwatch/board.history)
[ "$events" = "start 127.0.0.1:$board_port"$'\nmotion-seen\nalarm-started\nswitch-off' ] ||
  fail "the service's history is:"$'\n'"$(cat /var/log/boardwatch/board.history)"

# A wrong answers file: the unit's command ends with 78 (the unit then
# does not restart), names the line and runs nothing.
printf 'localhost\n%s\n' "$board_port" >/etc/boardwatch/bad.answers
status=0
# shellcheck disable=SC2086  # split into words as systemd splits it
(umask 0027 && timeout 30 runuser -u boardwatch -- ${command//%i/bad} \
  </dev/null >"$scratch/bad.out" 2>&1) || status=$?
[ "$status" -eq 78 ] || fail "the service's command ended with $status after a wrong answers file, not 78"
grep -q "^RestartPreventExitStatus=$status\$" "/$system_unit" || fail "the system unit restarts after status $status"
[[ $(cat "$scratch/bad.out") == "boardwatch-history: /etc/boardwatch/bad.answers:1: not an IPv4 address"* ]] ||
  fail "the service's command said: $(head -n 5 "$scratch/bad.out")"
for file in bad.log bad.history bad.history.state; do
  [ ! -e "/var/log/boardwatch/$file" ] || fail "a wrong answers file still made $file"
done

# logrotate accepts the file, and rotates the trace and the history as
# the user boardwatch: renamed, the newest rotation left uncompressed
# (the filter may still write to it until it reopens), and new empty
# files in their place.
logrotate -d -s "$scratch/logrotate.state" /etc/logrotate.d/boardwatch >"$scratch/logrotate.out" 2>&1 ||
  fail "logrotate -d: $(cat "$scratch/logrotate.out")"
! grep -qi 'error' "$scratch/logrotate.out" || fail "logrotate -d: $(grep -i error "$scratch/logrotate.out")"
cp /var/log/boardwatch/board.log "$scratch/board.log"
logrotate -f -s "$scratch/logrotate.state" /etc/logrotate.d/boardwatch || fail "logrotate -f failed"
cmp -s /var/log/boardwatch/board.log.1 "$scratch/board.log" || fail "logrotate did not rename board.log to board.log.1"
for file in board.log board.history; do
  [ "$(stat -c %U:%G:%a:%s "/var/log/boardwatch/$file" 2>/dev/null)" = boardwatch:adm:640:0 ] ||
    fail "logrotate left $file as $(stat -c %U:%G:%a:%s "/var/log/boardwatch/$file" 2>&1), not boardwatch:adm:640:0"
  [ "$(stat -c %U "/var/log/boardwatch/$file.1" 2>/dev/null)" = boardwatch ] ||
    fail "logrotate left no $file.1 of the user boardwatch"
done
[ -s /var/log/boardwatch/board.history.state ] || fail "logrotate touched board.history.state"

# Instances enabled by hand: their links go with the purge.
enabled_links=(/etc/systemd/system/multi-user.target.wants/boardwatch@board.service
  /etc/systemd/user/default.target.wants/boardwatch@board.service)
made_dirs=()
for link in "${enabled_links[@]}"; do
  [ -d "${link%/*}" ] || made_dirs+=("${link%/*}")
  mkdir -p "${link%/*}"
  ln -s "/$system_unit" "$link"
done

rm /etc/boardwatch/board.answers /etc/boardwatch/bad.answers
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq boardwatch >"$scratch/apt.out" 2>&1 ||
  fail "the package did not purge:"$'\n'"$(tail -n 20 "$scratch/apt.out")"
installed=
for path in /var/log/boardwatch /etc/boardwatch /etc/logrotate.d/boardwatch "/$system_unit" /usr/bin/boardwatch \
  "${enabled_links[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is left after the purge"; fi
done
[ ${#made_dirs[@]} -eq 0 ] || rmdir "${made_dirs[@]}"
leftovers=$(find /etc /var /tmp -xdev -user boardwatch 2>/dev/null)
[ -z "$leftovers" ] || fail "files of the user boardwatch are left after the purge: $leftovers"
# Debian keeps a system user after a purge: files it owned elsewhere
# would otherwise pass to the next user given its id.
getent passwd boardwatch >/dev/null || fail "the purge removed the user boardwatch"
echo "$suite_name: installed, run as boardwatch@board, rotated and purged"
