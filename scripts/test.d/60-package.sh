# The release packages, checked as a user gets them. The Debian package is
# built twice from build/package and must come out byte-identical; it is
# unpacked and linted, its programs run against each other, its man pages
# render, and its units parse and score as hardened. As root, on a machine
# where boardwatch is not installed (CI), it is also installed for real: its
# user and files are checked, the system unit's command line runs as that
# user against a simulated board and refuses a wrong answers file, its logs
# are rotated, and it is purged with an enabled instance.
# The Windows zip from build/windows (when the Windows suite built it) holds
# the programs, and boardwatch.exe runs under Wine.
need_packages cmake ninja-build g++ dpkg-dev file lintian man-db groff-base systemd logrotate \
  zlib1g-dev pkg-config libmosquitto-dev
(
  # shellcheck source=scripts/lib/board.sh
  source "$ROOT/scripts/lib/board.sh"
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

  fail() {
    echo "60-package: $*"
    exit 1
  }

  # fail_run <output> <message>: fails, showing how the run and the board ended.
  fail_run() {
    fail "$2; boardwatch's last lines:"$'\n'"$(tail -n 5 "$1")"$'\n'"boardsim's:"$'\n'"$(tail -n 5 "$board_events")"
  }

  # expect_prompts <output>: boardwatch began with its two prompts.
  expect_prompts() {
    [[ $(head -c 200 "$1") == "Enter Arduino IP Address: ["*"]: Enter the Arduino's UDP port[8888]: "* ]] ||
      fail_run "$1" "boardwatch did not start with its two prompts"
  }

  # expect_lost_board <status> <output>: boardwatch showed both prompts, then
  # gave up on a board that did not answer, with exit status 1.
  expect_lost_board() {
    [ "$1" -eq 1 ] || fail_run "$2" "boardwatch ended with status $1, not 1"
    expect_prompts "$2"
    [ "$(tail -n 1 "$2")" = $'p2a_getStr returned false\r' ] || fail_run "$2" "boardwatch's last line is wrong"
  }

  # expect_orderly_end <output>: a run that ended as the board's switch went off.
  expect_orderly_end() {
    expect_prompts "$1"
    [ "$(tail -n 1 "$1")" = $'  HR_SocketClose: \r' ] || fail_run "$1" "boardwatch's last line is not the orderly end's"
  }

  # verify_unit <unit file> [--user]: systemd-analyze finds nothing to say
  # about the unit as instance "board", run by the manager the option names
  # (most mistakes are warnings with status 0, so any output fails). The
  # programs are looked up in $programs, man pages in MANPATH.
  verify_unit() {
    local manager=${2:-} file report
    file=$scratch/units$manager/boardwatch@board.service
    mkdir -p "${file%/*}" "$scratch/runtime"
    sed "s|/usr/bin/|$programs/|g" "$1" >"$file"
    # shellcheck disable=SC2086  # no option at all for the system manager
    report=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze $manager verify "$file" 2>&1) ||
      fail "systemd-analyze $manager verify: $report"
    [ -z "$report" ] || fail "systemd-analyze $manager verify: $report"
  }

  # expect_exposure <unit file>: systemd's exposure score of the system unit
  # is at most 2.0 (0 is fully locked down, 10 fully exposed).
  expect_exposure() {
    local score
    cp "$1" "$scratch/boardwatch@board.service"
    score=$(systemd-analyze security --offline=true "$scratch/boardwatch@board.service" 2>&1 |
      sed -n 's/.*Overall exposure level for boardwatch@board\.service: \([0-9.]*\) .*/\1/p')
    [ -n "$score" ] || fail "systemd-analyze security gave no exposure score"
    echo "60-package: the system unit's exposure score: $score"
    awk -v score="$score" 'BEGIN { exit !(score <= 2.0) }' || fail "the system unit's exposure $score is above 2.0"
  }

  # --- The Debian package, built twice from nothing, byte for byte the same.
  cmake --preset package >/dev/null
  cmake --build --preset package --clean-first
  cpack --preset package -B "$scratch/first" >/dev/null
  cmake --build --preset package --clean-first >/dev/null
  cpack --preset package -B "$scratch" >/dev/null
  deb=$(echo "$scratch"/boardwatch_*.deb)
  cmp -s "$scratch"/first/boardwatch_*.deb "$deb" || fail "two builds of one commit gave different packages"
  root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  bin=$root/usr/bin
  doc=$root/usr/share/doc/boardwatch
  man1=$root/usr/share/man/man1
  system_unit=lib/systemd/system/boardwatch@.service
  user_unit=usr/lib/systemd/user/boardwatch@.service
  package_files=(
    usr/bin/boardwatch usr/bin/boardsim usr/bin/boardwatch-history usr/bin/boardwatch-report
    usr/share/man/man1/boardwatch.1.gz usr/share/man/man1/boardsim.1.gz usr/share/man/man1/boardwatch-history.1.gz
    usr/share/man/man1/boardwatch-report.1.gz
    usr/share/doc/boardwatch/README.Debian usr/share/doc/boardwatch/protocol.md
    usr/share/doc/boardwatch/copyright usr/share/doc/boardwatch/changelog.gz
    usr/share/boardwatch/klaxon-short.wav "$system_unit" "$user_unit" usr/lib/sysusers.d/boardwatch.conf
    etc/logrotate.d/boardwatch etc/boardwatch/example.answers)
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
  [ "$conffiles" = $'/etc/boardwatch/example.answers\n/etc/logrotate.d/boardwatch' ] ||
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

  # --- The package installed for real, then purged.
  if [ "$(id -u)" -ne 0 ]; then
    echo "60-package: not root; the package was not installed"
  elif [ "$(dpkg-query -W -f='${db:Status-Status}' boardwatch 2>/dev/null)" = installed ]; then
    echo "60-package: boardwatch is installed here; the package was not installed over it"
  else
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
      [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the purge"
    done
    [ ${#made_dirs[@]} -eq 0 ] || rmdir "${made_dirs[@]}"
    leftovers=$(find /etc /var /tmp -xdev -user boardwatch 2>/dev/null)
    [ -z "$leftovers" ] || fail "files of the user boardwatch are left after the purge: $leftovers"
    # Debian keeps a system user after a purge: files it owned elsewhere
    # would otherwise pass to the next user given its id.
    getent passwd boardwatch >/dev/null || fail "the purge removed the user boardwatch"
    echo "60-package: installed, run as boardwatch@board, rotated and purged"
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
      grep -qx "$version" <<<"$texts" && grep -qx "$file" <<<"$texts" ||
        fail "$file has no version resource naming it"
    done
    stamp=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S %Y')
    for file in boardwatch.exe boardsim.exe boardwatch-history.exe boardwatch-boards.exe boardwatch-report.exe; do
      header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe_dir/$file")
      grep -qx "Time/Date[[:space:]]*$stamp" <<<"$header" || fail "$file is not stamped with the last commit's time"
    done

    start_board "$bin/boardsim" "${board_limits[@]}" --fault 1:drop
    status=0
    printf '127.0.0.1\r\n%s\r\n' "$board_port" |
      timeout 60 wine "$exe_dir/boardwatch.exe" >"$scratch/wine-lost.out" 2>/dev/null || status=$?
    stop_board
    expect_lost_board "$status" "$scratch/wine-lost.out"
  else
    echo "60-package: build/windows is not configured; the zip was not checked"
  fi
)
