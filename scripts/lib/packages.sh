# shellcheck shell=bash
# Installing what a script needs from Debian's packages; sourced by the
# scripts that build or measure boardwatch. As root both functions run
# apt-get for the missing ones (updating the package lists once per script
# run), its output on standard error so a script's own output stays clean.
#
# need_packages <debian-package>...: as another user, names the missing ones
# and ends the script.
# want_packages <debian-package>...: for parts the build leaves out without
# them: as another user, names the missing ones and goes on.
packages_lists_updated=0

need_packages() {
  install_missing_packages required "$@"
}

want_packages() {
  install_missing_packages optional "$@"
}

# missing_packages <debian-package>...: the ones not installed, one per line.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$pkg"
  done
}

# install_missing_packages required|optional <debian-package>...
install_missing_packages() {
  local need=$1 missing=()
  shift
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    if [ "$need" = optional ]; then
      echo "$0: optional, not installed (what needs them is left out): ${missing[*]}" >&2
      return 0
    fi
    echo "$0: please install: ${missing[*]}" >&2
    exit 1
  fi
  if [ "$packages_lists_updated" -eq 0 ]; then
    apt-get update -qq >&2
    packages_lists_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
