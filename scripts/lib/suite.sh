# shellcheck shell=bash
# What every suite in scripts/test.d begins with; sourced. A suite is a
# process of its own: what it shares with the others goes through these
# files and the build folders, never through the shell that started it.
#
# Sets ROOT (the checkout, also the working folder from here on) and
# suite_name, defines fail, skip, build_dir, configure_preset and
# build_preset, and installs the packages that the suite's own header names
# (as root; otherwise a suite that lacks one is skipped):
#
#   # Needs: root (for ...), Wine, packages: cmake ninja-build
#   #   g++ zlib1g-dev
#
# The "# Needs:" comment goes on over the lines right after it that begin
# with "#   " (three spaces); the packages are what follows "packages:".
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$ROOT" || exit
suite_name=$(basename "$0" .sh)
# shellcheck source=scripts/lib/packages.sh
source "$ROOT/scripts/lib/packages.sh"

# fail <message>: ends the suite with the message.
fail() {
  echo "$suite_name: $*"
  exit 1
}

# skip <reason>: ends the suite as one that cannot run here, with the reason
# (one line) for scripts/test's table.
readonly kSuiteSkipped=77
skip() {
  echo "$suite_name: skipped: $*"
  [ -z "${SUITE_SKIP_REASON_FILE:-}" ] || echo "$*" >"$SUITE_SKIP_REASON_FILE"
  exit "$kSuiteSkipped"
}

# build_dir <preset>: the build folder of a CMake configure preset.
build_dir() {
  echo "$ROOT/build/$1"
}

# configure_preset <preset>: configures the preset's folder unless it is
# configured already (ninja configures again whenever a CMakeLists.txt
# changed).
configure_preset() {
  [ -f "$(build_dir "$1")/build.ninja" ] || cmake --preset "$1" >/dev/null
}

# build_preset <preset> [target]...: configures the preset's folder and
# builds the targets, all of them when none is named. Both are incremental:
# seconds when an earlier suite built the same.
build_preset() {
  local preset=$1 targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  configure_preset "$preset"
  cmake --build --preset "$preset" "${targets[@]}"
}

# suite_packages <suite file>: the packages its "# Needs:" header names.
suite_packages() {
  awk '/^# Needs:/ { needs = 1; text = $0; next }
       needs && /^#   / { text = text " " substr($0, 2); next }
       needs { exit }
       END { if (sub(/.*packages:/, "", text)) print text }' "$1"
}

read -r -a suite_needs <<<"$(suite_packages "$0" | tr '\n' ' ')"
if [ "$(id -u)" -ne 0 ]; then
  suite_missing=$(missing_packages "${suite_needs[@]}" | tr '\n' ' ')
  [ -z "$suite_missing" ] || skip "not root; please install: ${suite_missing% }"
fi
need_packages "${suite_needs[@]}"
