# The Windows build: cross-compiled with MinGW-w64; its unit tests, and the
# end-to-end tests of boardwatch.exe, run under Wine. Runs after the native
# suite, whose end-to-end test binary drives the .exe here.
need_packages cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine64 wine
(
  export WINEDEBUG=-all
  # Wine's first start creates its prefix, which takes seconds: done once
  # here, before anything timed. Its notes about the missing display are noise.
  wine cmd /c exit >/dev/null 2>&1
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows

  e2e_tests=$ROOT/build/default/tests/e2e/boardwatch_e2e_tests
  if [ -x "$e2e_tests" ]; then
    BOARDWATCH_EXE=$ROOT/build/windows/src/boardwatch.exe BOARDWATCH_LAUNCHER=wine "$e2e_tests"
  else
    echo "40-windows: $e2e_tests is not built; boardwatch.exe end-to-end tests skipped"
  fi
)
