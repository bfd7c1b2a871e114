# The release packages, checked as a user gets them: the Debian package from
# build/default is unpacked and linted, its programs run against each other,
# its man pages render and its systemd unit parses; the Windows zip from
# build/windows (when the Windows suite built it) holds both programs, and
# boardwatch.exe and the restart loop run under Wine.
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev dpkg-dev file lintian man-db groff-base
(
  scratch=$(mktemp -d)
  board_pid=
  trap '[ -z "$board_pid" ] || kill "$board_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

  fail() {
    echo "60-package: $*"
    exit 1
  }

  # fail_run <output> <message>: fails, showing how the run and the board ended.
  fail_run() {
    fail "$2; boardwatch's last lines:"$'\n'"$(tail -n 5 "$1")"$'\n'"boardsim's:"$'\n'"$(tail -n 5 "$scratch/board-events.log")"
  }

  # start_board <boardsim> <options>...: a simulated board on a free loopback
  # port, ending by itself when idle; sets board_pid and board_port.
  start_board() {
    local program=$1 log=$scratch/board.log
    shift
    "$program" --port 0 --log "$scratch/board-events.log" --idle 20 --time-limit 60 "$@" >"$log" &
    board_pid=$!
    for _ in $(seq 50); do
      board_port=$(sed -n 's/^boardsim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
      [ -z "$board_port" ] || return 0
      sleep 0.1
    done
    fail "boardsim did not start listening"
  }

  stop_board() {
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
    board_pid=
  }

  # expect_lost_board <status> <output>: boardwatch showed both prompts, then
  # gave up on a board that did not answer, with exit status 1.
  expect_lost_board() {
    [ "$1" -eq 1 ] || fail_run "$2" "boardwatch ended with status $1, not 1"
    [[ $(head -c 200 "$2") == "Enter Arduino IP Address: ["*"]: Enter the Arduino's UDP port[8888]: "* ]] ||
      fail_run "$2" "boardwatch did not start with its two prompts"
    [ "$(tail -n 1 "$2")" = $'p2a_getStr returned false\r' ] || fail_run "$2" "boardwatch's last line is wrong"
  }

  # --- The Debian package.
  cmake --preset default >/dev/null
  cmake --build --preset default
  cpack --config "$ROOT/build/default/CPackConfig.cmake" -B "$scratch" -G DEB
  deb=$(echo "$scratch"/boardwatch_*.deb)
  root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  bin=$root/usr/bin
  doc=$root/usr/share/doc/boardwatch
  man1=$root/usr/share/man/man1
  for file in "$bin/boardwatch" "$bin/boardsim" "$man1/boardwatch.1.gz" "$man1/boardsim.1.gz" \
    "$doc/README.md" "$doc/protocol.md" "$doc/copyright" "$doc/changelog.gz" \
    "$doc/examples/boardwatch.service"; do
    [ -f "$file" ] || fail "${file#"$root"} is not in the package"
  done

  # Errors and warnings fail. What is left is informational: no bindnow, no
  # fortified functions and a .comment section in the programs, which are
  # choices of the build's compiler flags, not of the package.
  lintian --fail-on error,warning "$deb"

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
  start_board "$bin/boardsim" --fault 1:drop
  status=0
  printf '127.0.0.1\n%s\n' "$board_port" | timeout 20 "$bin/boardwatch" >"$scratch/lost.out" || status=$?
  stop_board
  expect_lost_board "$status" "$scratch/lost.out"

  start_board "$bin/boardsim" --cycles 1 --motion 1
  printf '127.0.0.1\n%s\n' "$board_port" | timeout 20 "$bin/boardwatch" >"$scratch/orderly.out" ||
    fail_run "$scratch/orderly.out" "boardwatch did not end with status 0 after the orderly end"
  wait "$board_pid" || fail_run "$scratch/orderly.out" "boardsim did not see the orderly end"
  board_pid=

  # The unit as installed runs /usr/bin/boardwatch; here it runs the unpacked
  # one. systemd-analyze reports most mistakes as warnings with status 0, so
  # any output at all fails.
  unit=$doc/examples/boardwatch.service
  grep -qx 'ExecStart=/usr/bin/boardwatch' "$unit" || fail "the unit does not start /usr/bin/boardwatch"
  if command -v systemd-analyze >/dev/null; then
    sed "s|^ExecStart=/usr/bin/boardwatch$|ExecStart=$bin/boardwatch|" "$unit" >"$scratch/boardwatch.service"
    report=$(MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/boardwatch.service" 2>&1) ||
      fail "systemd-analyze: $report"
    [ -z "$report" ] || fail "systemd-analyze: $report"
  else
    echo "60-package: no systemd-analyze here; the unit file was not verified"
  fi

  # --- The Windows zip.
  if [ -f "$ROOT/build/windows/CPackConfig.cmake" ]; then
    export WINEDEBUG=-all
    # Reproducible: with SOURCE_DATE_EPOCH at the last commit, the files'
    # times and the time that strip writes into the programs are that one,
    # so packing the same build twice gives the same zip.
    SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
    for pass in 1 2; do
      cpack --config "$ROOT/build/windows/CPackConfig.cmake" -B "$scratch/windows$pass" -G ZIP >/dev/null
    done
    zip=$(echo "$scratch"/windows1/boardwatch-*-win64.zip)
    cmp -s "$zip" "$scratch/windows2/${zip##*/}" || fail "two packings of one build give different zips"

    # Its files sit at its root, nothing else; the texts have CR LF line ends.
    listing=$(cmake -E tar tf "$zip" | sort)
    [ "$listing" = "$(printf '%s\n' LICENSE.txt NOTICES.txt README.txt boardsim.exe \
      boardwatch-loop.cmd boardwatch-task.xml boardwatch.exe klaxon-short.wav)" ] ||
      fail "the zip holds:"$'\n'"$listing"
    exe_dir=$scratch/windows
    mkdir "$exe_dir"
    (cd "$exe_dir" && cmake -E tar xf "$zip")
    for file in LICENSE.txt NOTICES.txt README.txt boardwatch-loop.cmd boardwatch-task.xml; do
      ! grep -qv $'\r$' "$exe_dir/$file" || fail "$file has lines without CR LF"
    done
    cmp -s "$exe_dir/LICENSE.txt" <(sed 's/$/\r/' "$ROOT/LICENSE") || fail "LICENSE.txt is not the LICENSE"
    cmp -s "$exe_dir/klaxon-short.wav" "$ROOT/contrib/sound/klaxon-short.wav" ||
      fail "klaxon-short.wav is not the project's alarm sound"
    for part in "GCC RUNTIME LIBRARY EXCEPTION" "the mingw-w64 project" "winpthreads" \
      "GNU GENERAL PUBLIC LICENSE"; do
      grep -q "$part" "$exe_dir/NOTICES.txt" || fail "NOTICES.txt does not name $part"
    done
    version=$(sed -n 's/^project(boardwatch VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")
    texts=$(strings -e l "$exe_dir/boardwatch.exe")
    grep -qx "$version" <<<"$texts" || fail "boardwatch.exe has no version resource"
    stamp=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S %Y')
    for file in boardwatch.exe boardsim.exe; do
      header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe_dir/$file")
      grep -qx "Time/Date[[:space:]]*$stamp" <<<"$header" || fail "$file is not stamped with the last commit's time"
    done

    # Wine's Task Scheduler takes the task (it refuses a malformed one).
    task=boardwatch-check-$$
    wine schtasks /create /tn "$task" /xml "$(winepath -w "$exe_dir/boardwatch-task.xml")" >/dev/null 2>&1 ||
      fail "schtasks refuses boardwatch-task.xml"
    wine schtasks /delete /f /tn "$task" >/dev/null 2>&1

    start_board "$bin/boardsim" --fault 1:drop
    status=0
    printf '127.0.0.1\r\n%s\r\n' "$board_port" |
      timeout 60 wine "$exe_dir/boardwatch.exe" >"$scratch/wine-lost.out" 2>/dev/null || status=$?
    stop_board
    expect_lost_board "$status" "$scratch/wine-lost.out"

    # The loop with the answers beside it and no alarm sound in C:\tmp: it
    # copies the sound there, starts boardwatch again after the lost first
    # request (status 1), and again after the orderly end (status 0, when the
    # board ends too). The third run is the last one waited for: the loop never
    # ends by itself, so it is stopped then, and that run soon ends without a
    # board.
    alarm=$(winepath -u 'C:\tmp\klaxon-short.wav')
    rm -f "$alarm"
    start_board "$bin/boardsim" --fault 1:drop --cycles 1
    printf '127.0.0.1\r\n%s\r\n' "$board_port" >"$exe_dir/boardwatch.answers"
    loop_out=$scratch/loop.out
    : >"$loop_out"
    timeout 120 wine cmd /c "$(winepath -w "$exe_dir/boardwatch-loop.cmd")" >"$loop_out" 2>/dev/null &
    loop_pid=$!
    for _ in $(seq 90); do
      if [ "$(grep -c '^Enter Arduino IP Address' "$loop_out")" -ge 3 ] || ! kill -0 "$loop_pid" 2>/dev/null; then
        break
      fi
      sleep 1
    done
    kill "$loop_pid" 2>/dev/null || true
    wait "$loop_pid" 2>/dev/null || true
    wait "$board_pid" || fail_run "$loop_out" "boardsim did not see the loop's orderly end"
    board_pid=
    [ "$(grep -c '^Enter Arduino IP Address' "$loop_out")" -ge 3 ] ||
      fail_run "$loop_out" "the loop did not start boardwatch three times"
    [ "$(grep -a 'ended with status\|HR_Connect' "$loop_out" | tr -d '\r' | head -n 5)" = "$(printf '%s\n' \
      "  HR_Connect: 127.0.0.1:$board_port" \
      "boardwatch ended with status 1; starting it again in 1 second." \
      "  HR_Connect: 127.0.0.1:$board_port" \
      "boardwatch ended with status 0; starting it again in 1 second." \
      "  HR_Connect: 127.0.0.1:$board_port")" ] ||
      fail_run "$loop_out" "the loop did not answer from boardwatch.answers or did not restart after each end"
    cmp -s "$alarm" "$ROOT/contrib/sound/klaxon-short.wav" || fail "the loop did not put the alarm sound in C:\tmp"
  else
    echo "60-package: build/windows is not configured; the zip was not checked"
  fi
)
