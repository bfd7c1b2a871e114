#!/usr/bin/env bash
# The Windows zip, as a user gets it: packed twice from build/windows and
# byte-identical, its files at its root with CR LF texts, every program
# carrying its version and the last commit's time, and boardwatch.exe from
# it running under Wine against a simulated board that never answers.
# Builds the windows preset (cpack builds all of it before it installs) and
# the native boardsim, both at once when 40-windows built them already.
# Needs: root (to install packages), Wine, packages: cmake ninja-build g++
#   g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine
#   libgtest-dev libgmock-dev zlib1g-dev pkg-config libmosquitto-dev
#   nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"
# shellcheck source=scripts/lib/runs.sh
source "$ROOT/scripts/lib/runs.sh"
# shellcheck source=scripts/lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"

boards_in_scratch
# Every board ends by itself when idle or late, whatever a check left undone.
board_limits=(--idle 20 --time-limit 60)

build_preset windows
build_preset full boardsim
prepare_wine

# Reproducible: with SOURCE_DATE_EPOCH at the last commit, the files'
# times and the time that strip writes into the programs are that one,
# so packing the same build twice gives the same zip.
SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for pass in 1 2; do
  cpack --config "$(build_dir windows)/CPackConfig.cmake" -B "$scratch/windows$pass" -G ZIP >/dev/null
done
zip=$(echo "$scratch"/windows1/boardwatch-*-win64.zip)
cmp -s "$zip" "$scratch/windows2/${zip##*/}" || fail "two packings of one build give different zips"

# Its files sit at its root, nothing else; the texts have CR LF line ends.
listing=$(cmake -E tar tf "$zip" | sort)
[ "$listing" = "$(printf '%s\n' LICENSE.txt NOTICES.txt README.txt boardsim.exe \
  boardwatch-boards.exe boardwatch-history.exe boardwatch-report.exe boardwatch.exe klaxon-short.wav)" ] ||
  fail "the zip holds:"$'\n'"$listing"
exe_dir=$scratch/windows
mkdir "$exe_dir"
(cd "$exe_dir" && cmake -E tar xf "$zip")
for file in LICENSE.txt NOTICES.txt README.txt; do
  ! grep -qv $'\r$' "$exe_dir/$file" || fail "$file has lines without CR LF"
done
cmp -s "$exe_dir/LICENSE.txt" <(sed 's/$/\r/' "$ROOT/LICENSE") || fail "LICENSE.txt is not the LICENSE"
cmp -s "$exe_dir/klaxon-short.wav" "$ROOT/contrib/sound/klaxon-short.wav" ||
  fail "klaxon-short.wav is not the project's alarm sound"
for part in "GCC RUNTIME LIBRARY EXCEPTION" "the mingw-w64 project" "winpthreads" \
  "Jean-loup Gailly and Mark Adler" "GNU GENERAL PUBLIC LICENSE"; do
  grep -q "$part" "$exe_dir/NOTICES.txt" || fail "NOTICES.txt does not name $part"
done
version=$(sed -n 's/^project(boardwatch VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")
for file in boardwatch.exe boardsim.exe boardwatch-history.exe boardwatch-boards.exe boardwatch-report.exe; do
  texts=$(strings -e l "$exe_dir/$file")
  { grep -qx "$version" <<<"$texts" && grep -qx "$file" <<<"$texts"; } ||
    fail "$file has no version resource naming it"
done
stamp=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S %Y')
for file in boardwatch.exe boardsim.exe boardwatch-history.exe boardwatch-boards.exe boardwatch-report.exe; do
  header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe_dir/$file")
  grep -qx "Time/Date[[:space:]]*$stamp" <<<"$header" || fail "$file is not stamped with the last commit's time"
done

start_board "$(build_dir full)/tools/boardsim" "${board_limits[@]}" --fault 1:drop
status=0
printf '127.0.0.1\r\n%s\r\n' "$board_port" |
  timeout 60 wine "$exe_dir/boardwatch.exe" >"$scratch/wine-lost.out" 2>/dev/null || status=$?
stop_board
expect_lost_board "$status" "$scratch/wine-lost.out"
echo "$suite_name: ${zip##*/}, $(stat -c %s "$zip") bytes, packed twice alike; boardwatch.exe from it ran under Wine"
