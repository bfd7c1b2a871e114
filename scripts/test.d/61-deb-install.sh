#!/usr/bin/env bash
# The Debian package installed for real, on a machine where boardwatch is
# not installed (CI), as an upgrade of 0.1.0, whose logrotate file (changed
# by the administrator) it puts aside: its user and files are there, the system unit's command line runs
# as that user against a simulated board, rotates the logs at the unit's
# sizes and refuses a wrong answers file, and the package is purged with an
# enabled instance. Installs the .deb that 60-deb left, or packs one.
# Needs: root (to install and purge the package), packages: cmake ninja-build
#   g++ dpkg-dev systemd zlib1g-dev pkg-config libmosquitto-dev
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

# install_deb <deb> <what>: installs the package, or upgrades to it.
install_deb() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$1" >"$scratch/apt.out" 2>&1 ||
    fail "$2 did not install:"$'\n'"$(tail -n 20 "$scratch/apt.out")"
}

# Up to 0.1.0 the package shipped /etc/logrotate.d/boardwatch: that release,
# as dpkg knows it, is this package with that version and that conffile
# (which this one lists to be removed on upgrade).
take_shared_deb
old_logrotate=/etc/logrotate.d/boardwatch
dpkg-deb -R "$deb" "$scratch/old"
sed -i 's/^Version: .*/Version: 0.1.0/' "$scratch/old/DEBIAN/control"
mkdir -p "$scratch/old${old_logrotate%/*}"
printf '/var/log/boardwatch/*.log {\n\tdaily\n\trotate 14\n}\n' >"$scratch/old$old_logrotate"
sed -i "s|^remove-on-upgrade $old_logrotate\$|$old_logrotate|" "$scratch/old/DEBIAN/conffiles"
dpkg-deb -b --root-owner-group "$scratch/old" "$scratch/boardwatch_0.1.0_amd64.deb" >/dev/null
installed=1
install_deb "$scratch/boardwatch_0.1.0_amd64.deb" "boardwatch 0.1.0"
[ -f "$old_logrotate" ] || fail "boardwatch 0.1.0 did not install $old_logrotate"
# Changed by the administrator: dpkg keeps the change where logrotate does
# not read it (logrotate skips *.dpkg-old), and the purge deletes it.
echo '# changed here' >>"$old_logrotate"
cp "$old_logrotate" "$scratch/changed_logrotate"
install_deb "$deb" "the package"
[ "$(dpkg-query -W -f='${Version}' boardwatch)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the upgrade left boardwatch $(dpkg-query -W -f='${Version}' boardwatch)"
[ ! -e "$old_logrotate" ] || fail "the upgrade from 0.1.0 left $old_logrotate"
cmp -s "$old_logrotate.dpkg-old" "$scratch/changed_logrotate" ||
  fail "the upgrade did not keep the changed $old_logrotate as $old_logrotate.dpkg-old"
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
# file itself. (systemd itself may not run here.) The log and the history
# are at the unit's rotation sizes already (the log a sparse file), so the
# run's first line rotates the log and its first event the history.
log_limit=$((100 << 20))
history_limit=$((10 << 20))
filler_event='2026-12-12T21:05:20+01:00 motion-cleared'
truncate -s "$log_limit" /var/log/boardwatch/board.log
awk -v line="$filler_event" -v lines=$((history_limit / (${#filler_event} + 1) + 1)) \
  'BEGIN { for (i = 0; i < lines; i++) print line }' >/var/log/boardwatch/board.history
chown boardwatch:adm /var/log/boardwatch/board.log /var/log/boardwatch/board.history
chmod 0640 /var/log/boardwatch/board.log /var/log/boardwatch/board.history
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
[[ $command == *" --rotate 100M,8 --rotate-history 10M,4 "* ]] ||
  fail "the system unit's filter does not keep the logs to the units' sizes: $command"
one_run=${command/ --restart / }
# shellcheck disable=SC2086  # split into words as systemd splits it
(umask 0027 && timeout 30 runuser -u boardwatch -- ${one_run//%i/board} \
  </dev/null >"$scratch/service.out" 2>&1) ||
  fail_run /var/log/boardwatch/board.log "the service's command did not end with status 0"
wait_board || fail_run /var/log/boardwatch/board.log "boardsim did not see the service's orderly end"
[ ! -s "$scratch/service.out" ] || fail "the service's command wrote: $(head -n 5 "$scratch/service.out")"
# The run's trace: its first line, after the filler, and then the new log.
{
  tail -c +$((log_limit + 1)) /var/log/boardwatch/board.log.1
  cat /var/log/boardwatch/board.log
} >"$scratch/trace"
expect_orderly_end "$scratch/trace"
[ "$(head -n 1 "$scratch/trace" | wc -c)" -eq $(($(stat -c %s /var/log/boardwatch/board.log.1) - log_limit)) ] ||
  fail "the log was not rotated at the first line end past 100 MiB"
[ "$(head -n -1 /var/log/boardwatch/board.history.1 | sort -u)" = "$filler_event" ] ||
  fail "the history was not rotated after its first event past 10 MiB"
events=$(tail -n 1 /var/log/boardwatch/board.history.1 | cat - /var/log/boardwatch/board.history | cut -d ' ' -f 2-)
[ "$events" = "start 127.0.0.1:$board_port"$'\nmotion-seen\nalarm-started\nswitch-off' ] ||
  fail "the service's history is:"$'\n'"$(tail -n 1 /var/log/boardwatch/board.history.1)"$'\n'"$(cat /var/log/boardwatch/board.history)"
for file in board.log board.log.1 board.history board.history.1; do
  [ "$(stat -c %U:%G:%a "/var/log/boardwatch/$file")" = boardwatch:adm:640 ] ||
    fail "the service left $file as $(stat -c %U:%G:%a "/var/log/boardwatch/$file"), not boardwatch:adm:640"
done
if [ ! -s /var/log/boardwatch/board.history.state ] || [ -e /var/log/boardwatch/board.history.state.1 ]; then
  fail "the rotation touched board.history.state"
fi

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
for path in /var/log/boardwatch /etc/boardwatch "$old_logrotate.dpkg-old" "/$system_unit" /usr/bin/boardwatch \
  "${enabled_links[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is left after the purge"; fi
done
[ ${#made_dirs[@]} -eq 0 ] || rmdir "${made_dirs[@]}"
leftovers=$(find /etc /var /tmp -xdev -user boardwatch 2>/dev/null)
[ -z "$leftovers" ] || fail "files of the user boardwatch are left after the purge: $leftovers"
# Debian keeps a system user after a purge: files it owned elsewhere
# would otherwise pass to the next user given its id.
getent passwd boardwatch >/dev/null || fail "the purge removed the user boardwatch"
echo "$suite_name: upgraded from 0.1.0 (its changed logrotate file put aside), run as boardwatch@board, rotated and purged"
