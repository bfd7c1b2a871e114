#!/usr/bin/env bash
# The Debian package, checked as a user gets it: built twice from nothing in
# build/package and byte-identical, unpacked and linted, its depends,
# copyright, changelog and man pages right, its programs run against each
# other, and its units parse and score as hardened. The .deb is left in
# build/package/deb for 61-deb-install.
# Needs: root (to install packages), packages: cmake ninja-build g++ dpkg-dev
#   file lintian man-db groff-base systemd zlib1g-dev pkg-config libmosquitto-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"
# shellcheck source=scripts/lib/runs.sh
source "$ROOT/scripts/lib/runs.sh"
# shellcheck source=scripts/lib/package.sh
source "$ROOT/scripts/lib/package.sh"

boards_in_scratch
# Every board ends by itself when idle or late, whatever a check left undone.
board_limits=(--idle 20 --time-limit 60)

# expect_exposure <unit file>: systemd's exposure score of the system unit
# is at most 2.0 (0 is fully locked down, 10 fully exposed).
expect_exposure() {
  local score
  cp "$1" "$scratch/boardwatch@board.service"
  score=$(systemd-analyze security --offline=true "$scratch/boardwatch@board.service" 2>&1 |
    sed -n 's/.*Overall exposure level for boardwatch@board\.service: \([0-9.]*\) .*/\1/p')
  [ -n "$score" ] || fail "systemd-analyze security gave no exposure score"
  echo "$suite_name: the system unit's exposure score: $score"
  awk -v score="$score" 'BEGIN { exit !(score <= 2.0) }' || fail "the system unit's exposure $score is above 2.0"
}

# Two builds from nothing, byte for byte the same package.
cmake --preset package >/dev/null
cmake --build --preset package --clean-first
pack_deb "$scratch/first"
cmake --build --preset package --clean-first >/dev/null
rm -rf "$deb_folder"
pack_deb "$deb_folder"
deb=$(echo "$deb_folder"/boardwatch_*.deb)
cmp -s "$scratch"/first/boardwatch_*.deb "$deb" || fail "two builds of one commit gave different packages"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
doc=$root/usr/share/doc/boardwatch
man1=$root/usr/share/man/man1

for file in "${package_files[@]}"; do
  [ -f "$root/$file" ] || fail "/$file is not in the package"
done
cmp -s "$root/usr/share/boardwatch/klaxon-short.wav" "$ROOT/contrib/sound/klaxon-short.wav" ||
  fail "the packaged alarm sound is not contrib/sound/klaxon-short.wav"
# The system unit plays only with aplay; the user unit may play through a
# sound server. boardwatch-report reads compressed histories with zlib,
# and boardwatch-history's MQTT outlet uses libmosquitto, both of which
# dpkg-shlibdeps finds.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"systemd | systemd-standalone-sysusers | systemd-sysusers"* &&
  $depends =~ (^|, )alsa-utils(,|$) && $depends =~ (^|, )zlib1g( |,|$) &&
  $depends =~ (^|, )libmosquitto1( |,|$) ]] ||
  fail "the package depends on: $depends"
[ -z "$(dpkg-deb -f "$deb" Recommends)" ] || fail "the package recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "pipewire-bin | pulseaudio-utils" ] ||
  fail "the package suggests: $(dpkg-deb -f "$deb" Suggests)"
[ "$(cat "$root/etc/boardwatch/example.answers")" = $'127.0.0.1\n8888' ] ||
  fail "example.answers is not the two default answers"
conffiles=$(dpkg-deb -I "$deb" conffiles)
[ "$conffiles" = $'/etc/boardwatch/example.answers\nremove-on-upgrade /etc/logrotate.d/boardwatch' ] ||
  fail "the conffiles are: $conffiles"

# Nothing at all, down to pedantic and informational tags.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" \
  2> >(grep -v '^running with root privileges is not recommended!$' >&2)

# The copyright file's licence is LICENSE's, word for word: its last
# License paragraph with the leading blank and the "." of empty lines gone.
diff <(awk '/^License: / { start = NR } { line[NR] = $0 }
            END { for (i = start + 1; i <= NR; i++) print line[i] }' "$doc/copyright" |
       sed 's/^ //; s/^\.$//') <(tail -n +5 "$ROOT/LICENSE") >/dev/null ||
  fail "the copyright file's licence differs from LICENSE"

version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^boardwatch ($version) " ||
  fail "the changelog's newest entry is not for version $version"

for page in "$man1"/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "${page##*/} renders with warnings: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || fail "${page##*/} does not render"
done

# The packaged programs against each other: a board that never answers,
# then one that runs a cycle with motion to the orderly end.
start_board "$bin/boardsim" "${board_limits[@]}" --fault 1:drop
status=0
printf '127.0.0.1\n%s\n' "$board_port" | timeout 20 "$bin/boardwatch" >"$scratch/lost.out" || status=$?
stop_board
expect_lost_board "$status" "$scratch/lost.out"

start_board "$bin/boardsim" "${board_limits[@]}" --cycles 1 --motion 1
printf '127.0.0.1\n%s\n' "$board_port" | timeout 20 "$bin/boardwatch" >"$scratch/orderly.out" ||
  fail_run "$scratch/orderly.out" "boardwatch did not end with status 0 after the orderly end"
wait_board || fail_run "$scratch/orderly.out" "boardsim did not see the orderly end"
expect_orderly_end "$scratch/orderly.out"

# The units as unpacked, running the unpacked programs.
programs=$bin
export MANPATH=$root/usr/share/man
verify_unit "$root/$system_unit"
verify_unit "$root/$user_unit" --user
unset MANPATH
expect_exposure "$root/$system_unit"
