# shellcheck shell=bash disable=SC2034,SC2154  # lists and paths for the caller; scratch, programs from it
# The Debian package as the package suites see it; sourced after suite.sh.
# 60-deb checks the .deb and leaves it in deb_folder; 61-deb-install installs
# that one, or builds it when the folder holds none or the build is newer.

deb_folder=$(build_dir package)/deb

# The unit files and everything else the package installs, as paths below /.
system_unit=lib/systemd/system/boardwatch@.service
user_unit=usr/lib/systemd/user/boardwatch@.service
package_files=(
  usr/bin/boardwatch usr/bin/boardsim usr/bin/boardwatch-history usr/bin/boardwatch-report
  usr/share/man/man1/boardwatch.1.gz usr/share/man/man1/boardsim.1.gz usr/share/man/man1/boardwatch-history.1.gz
  usr/share/man/man1/boardwatch-report.1.gz
  usr/share/doc/boardwatch/README.Debian usr/share/doc/boardwatch/protocol.md
  usr/share/doc/boardwatch/copyright usr/share/doc/boardwatch/changelog.gz
  usr/share/boardwatch/klaxon-short.wav "$system_unit" "$user_unit" usr/lib/sysusers.d/boardwatch.conf
  etc/boardwatch/example.answers)

# pack_deb <folder>: packs build/package's programs into a .deb in the folder.
pack_deb() {
  cpack --preset package -B "$1" >/dev/null
}

# take_shared_deb: sets deb to the .deb in deb_folder, packed again first
# when there is none or build/package was built after it (ninja's log
# changes only when it builds something).
take_shared_deb() {
  local debs
  build_preset package
  debs=("$deb_folder"/boardwatch_*.deb)
  if [ ! "${debs[0]}" -nt "$(build_dir package)/.ninja_log" ]; then
    rm -rf "$deb_folder"
    pack_deb "$deb_folder"
    debs=("$deb_folder"/boardwatch_*.deb)
  fi
  deb=${debs[0]}
}

# verify_unit <unit file> [--user]: systemd-analyze finds nothing to say
# about the unit as instance "board", run by the manager the option names
# (most mistakes are warnings with status 0, so any output fails). The
# programs are looked up in $programs, man pages in MANPATH; the unit's copy
# goes to $scratch.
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
