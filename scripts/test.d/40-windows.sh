# The Windows build: cross-compiled with MinGW-w64; its unit tests, and the
# end-to-end tests of boardwatch.exe, run under Wine. Runs after the native
# suite, whose end-to-end test binary drives the .exe here.
need_packages cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine64 wine
(
  export WINEDEBUG=-all
  fail() {
    echo "40-windows: $*"
    exit 1
  }
  # Wine's first start creates its prefix, which takes seconds: done once
  # here, before anything timed. Its notes about the missing display are noise.
  wine cmd /c exit >/dev/null 2>&1
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows

  # Windows Sockets is loaded at run time, never imported: were it imported,
  # Windows would refuse to start boardwatch.exe where ws2_32.dll cannot be
  # loaded, and the report below could never appear.
  exe=$ROOT/build/windows/src/boardwatch.exe
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | grep 'DLL Name:')
  ! grep -qi ws2_32 <<<"$imports" || fail "boardwatch.exe imports ws2_32.dll"
  # With the DLL disabled: the unhandled-failure report, byte for byte but
  # for the code address, no prompt before it, and status 217.
  out=$ROOT/build/windows/no-sockets.out
  status=0
  printf '\r\n\r\n' | WINEDLLOVERRIDES=ws2_32=d timeout 60 wine "$exe" >"$out" 2>/dev/null || status=$?
  [ "$status" -eq 217 ] || fail "without ws2_32.dll, status $status, not 217"
  sed -E 's/^(An unhandled exception occurred at \$)[0-9A-F]{8} :/\1ADDRESS :/' "$out" |
    cmp -s - <(printf "An unhandled exception occurred at \$ADDRESS :\r\nESocketInterfaceError : Error loading Socket interface (ws2_32.dll)!\r\n\r\n") ||
    fail "without ws2_32.dll, the report is wrong:"$'\n'"$(od -c "$out")"

  e2e_tests=$ROOT/build/default/tests/e2e/boardwatch_e2e_tests
  if [ -x "$e2e_tests" ]; then
    BOARDWATCH_EXE=$ROOT/build/windows/src/boardwatch.exe BOARDWATCH_LAUNCHER=wine "$e2e_tests"
  else
    echo "40-windows: $e2e_tests is not built; boardwatch.exe end-to-end tests skipped"
  fi
)
