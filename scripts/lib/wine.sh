# shellcheck shell=bash
# Wine for the suites that run the Windows build; sourced.

# prepare_wine: Wine without its debug output, its prefix (~/.wine) made
# before anything timed: Wine's first start creates it, which takes seconds,
# and its notes about the missing display are noise.
prepare_wine() {
  export WINEDEBUG=-all
  wine cmd /c exit >/dev/null 2>&1
}
