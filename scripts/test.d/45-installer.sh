#!/usr/bin/env bash
# The Windows installer, as a user gets it: built twice from build/windows
# (byte-identical), installed silently with a first board into a scratch
# Wine prefix, the board's task started by hand against a simulated board,
# then uninstalled silently. What only a real Windows shows (the Task
# Scheduler running the task, logon triggers, the alarm heard) is not
# checked here.
# Needs: root (to install packages), Wine, packages: cmake ninja-build g++
#   g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine nsis
#   libgtest-dev libgmock-dev zlib1g-dev pkg-config libmosquitto-dev
#   nlohmann-json3-dev
set -euo pipefail
# shellcheck source=scripts/lib/suite.sh
source "$(dirname "$0")/../lib/suite.sh"
# shellcheck source=scripts/lib/board.sh
source "$ROOT/scripts/lib/board.sh"
# shellcheck source=scripts/lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"

scratch=$(mktemp -d)
board_scratch=$scratch
filter_pid=
cleanup() {
  stop_board
  if [ -n "$filter_pid" ]; then
    kill "$filter_pid" 2>/dev/null || true
    wait "$filter_pid" 2>/dev/null || true
  fi
  if [ -d "$scratch/prefix" ]; then
    WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine's own prefix is made once (40-windows does it too); a copy of it is
# a fresh Windows for this suite, quicker than `wineboot -i` here.
prepare_wine
configure_preset windows
build_preset full boardsim >/dev/null

# --- Two builds of one commit: the same installer, byte for byte.
win=$(build_dir windows)
version=$(sed -n 's/^project(boardwatch VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")
installer=$win/boardwatch-$version-setup.exe
for pass in 1 2; do
  rm -f "$installer"
  cmake --build --preset windows --target installer >/dev/null
  cp "$installer" "$scratch/setup$pass.exe"
done
cmp -s "$scratch/setup1.exe" "$scratch/setup2.exe" || fail "two builds of one commit gave different installers"
echo "$suite_name: the installer has $(stat -c %s "$installer") bytes"
texts=$(strings -e l "$installer")
for pair in "ProductVersion $version" "CompanyName The boardwatch authors"; do
  grep -qx "${pair#* }" <<<"$texts" || fail "the installer's version resource lacks ${pair%% *}"
done

export WINEPREFIX=$scratch/prefix
cp -a "$HOME/.wine" "$WINEPREFIX"
# In this Windows, the user's folders as Unix paths.
windows_folder() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')"; }
local_data=$(windows_folder LOCALAPPDATA)
menu=$(windows_folder APPDATA)/Microsoft/Windows/Start\ Menu/Programs/boardwatch
tasks=$WINEPREFIX/drive_c/windows/system32/tasks
program_dir=$local_data/Programs/boardwatch
data=$local_data/boardwatch
# Whatever earlier runs left in the copied prefix goes first.
rm -rf "$program_dir" "$data" "$menu" "$tasks"/boardwatch-*
# Every file of this Windows but its temporary ones, for what the
# uninstall leaves.
files() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print | sort); }
files >"$scratch/before"

# --- A silent install with a first board.
start_board "$(build_dir full)/tools/boardsim" --idle 120 --time-limit 180 --cycles 3 --motion 1
timeout 120 wine "$installer" /S /BOARD=hall /ADDRESS=127.0.0.1 "/PORT=$board_port" >/dev/null 2>&1 ||
  fail "the silent install failed"
installed=(boardwatch.exe boardsim.exe boardwatch-history.exe boardwatch-boards.exe boardwatch-report.exe
  klaxon-short.wav
  LICENSE.txt NOTICES.txt README.txt try-boardwatch.cmd add-board.cmd uninstall.exe)
for file in "${installed[@]}"; do
  [ -f "$program_dir/$file" ] || fail "$file was not installed"
done
for entry in "Try boardwatch with the simulated board" "Add a board" Logs README; do
  [ -s "$menu/$entry.lnk" ] || fail "the Start menu has no entry \"$entry\""
done
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\boardwatch'
values=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
program_path=$(winepath -w "$program_dir")
for value in "DisplayName REG_SZ boardwatch" "DisplayVersion REG_SZ $version" \
  "Publisher REG_SZ The boardwatch authors" "InstallLocation REG_SZ $program_path" \
  "UninstallString REG_SZ \"$program_path\\uninstall.exe\"" \
  "QuietUninstallString REG_SZ \"$program_path\\uninstall.exe\" /S" \
  "NoModify REG_DWORD 0x1" "NoRepair REG_DWORD 0x1"; do
  read -r name type content <<<"$value"
  grep -qxF "    $name    $type    $content" <<<"$values" ||
    fail "the uninstall key lacks $value; it holds:"$'\n'"$values"
done
[ -f "$data/hall.answers" ] || fail "the board hall has no answers file"
[ "$(tr -d '\r' <"$data/hall.answers")" = $'127.0.0.1\n'"$board_port" ] ||
  fail "hall.answers holds: $(od -c "$data/hall.answers")"
[ -f "$tasks/boardwatch-hall" ] || fail "the board hall has no task"

# --- What the task runs, started by hand: Wine's schtasks /run starts
# nothing, and Wine keeps the task without its action (an empty <Exec/>),
# so the command is the one boardwatch-boards documents, with this
# installation's folders.
data_path=$(winepath -w "$data")
words=(--restart --rotate "100M,8" --rotate-history "10M,4" --answers "$data_path\hall.answers"
  "$data_path\logs\hall.log" "$data_path\logs\hall.history" -- "$program_path\boardwatch.exe")
history=$data/logs/hall.history
timeout 120 wine "$program_dir/boardwatch-history.exe" "${words[@]}" >"$scratch/filter.out" 2>&1 &
filter_pid=$!
for _ in $(seq 600); do
  grep -q ' switch-off$' "$history" 2>/dev/null && break
  kill -0 "$filter_pid" 2>/dev/null || break
  sleep 0.1
done
wait_board || fail "the board's run through the task's command ended badly"
events=$(cut -d ' ' -f 2- "$history" | head -n 4)
[ "$events" = "start 127.0.0.1:$board_port"$'\nmotion-seen\nalarm-started\nswitch-off' ] ||
  fail "the board's history is:"$'\n'"$(cat "$history")"$'\n'"the filter said: $(cat "$scratch/filter.out")"
# The task stopped as Task Scheduler's End stops it: the filter ends, and
# boardwatch.exe with it (its job object).
kill "$filter_pid" 2>/dev/null || true
wait "$filter_pid" 2>/dev/null || true
filter_pid=
timeout 60 wineserver -w || fail "boardwatch.exe outlived its stopped filter"

# --- A silent uninstall. NSIS's uninstaller runs from a copy in %TEMP%;
# all of this prefix's programs have ended when wineserver does.
timeout 120 wine "$program_dir/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
timeout 120 wineserver -w || fail "the uninstaller did not end"
for path in "$program_dir" "$menu" "$tasks/boardwatch-hall"; do
  [ ! -e "$path" ] || fail "${path#"$WINEPREFIX"/} is left after the uninstall"
done
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall key is left after the uninstall"
# The boards' tasks go; their answers, logs and histories stay.
for file in hall.answers logs/hall.log logs/hall.history; do
  [ -s "$data/$file" ] || fail "the uninstall removed $file"
done
# Left: the boards' files, the alarm sound in C:\tmp, and the user's
# (empty) program folder, which Windows keeps for every per-user program.
left=$(comm -13 "$scratch/before" <(files))
echo "$suite_name: left after the install and uninstall:"$'\n'"$left"
unexpected=$(grep -Ev '^\./users/[^/]+/AppData/Local/(boardwatch(/.*)?|Programs)$|^\./tmp(/klaxon-short\.wav)?$' <<<"$left" || true)
[ -z "$unexpected" ] || fail "the uninstall left:"$'\n'"$unexpected"
[ -z "$(ls -A "$local_data/Programs" 2>/dev/null)" ] || fail "the uninstall left files in ${local_data#"$WINEPREFIX"/}/Programs"
