# shellcheck shell=bash
# Wine for the suites that run the Windows build; sourced.

# prepare_wine: Wine without its debug output, and its prefix (~/.wine) made
# before anything timed: Wine's first start creates it, which takes seconds,
# and its notes about the missing display are noise. The first start returns
# while the new prefix's wineserver still holds its registry in memory; it is
# waited for, so that no test starts beside a prefix still being made and the
# registry is on disk whatever later ends the wineserver.
prepare_wine() {
  export WINEDEBUG=-all
  wine cmd /c exit >/dev/null 2>&1
  timeout 120 wineserver -w || true
}
