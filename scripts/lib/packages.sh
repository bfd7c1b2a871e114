# shellcheck shell=bash
# Installing what a script needs from Debian's packages; sourced by the
# scripts that build or measure boardwatch.
#
# need_packages <debian-package>...: installs the ones that are missing. As
# root it runs apt-get (updating the package lists once per script run), its
# output on standard error so a script's own output stays clean; otherwise it
# names what to install and ends the script.
packages_lists_updated=0

# missing_packages <debian-package>...: the ones not installed, one per line.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$pkg"
  done
}

need_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$0: please install: ${missing[*]}" >&2
    exit 1
  fi
  if [ "$packages_lists_updated" -eq 0 ]; then
    apt-get update -qq >&2
    packages_lists_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
