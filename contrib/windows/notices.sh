#!/bin/sh
# Prints NOTICES.txt for the Windows zip, with CR LF line ends: the licence
# terms of what the statically linked .exe files carry besides boardwatch's
# own code, taken word for word from the copyright files of the Debian
# packages that build them. Run it again after those packages change:
#   contrib/windows/notices.sh > contrib/windows/NOTICES.txt
set -eu
gcc=/usr/share/doc/gcc-mingw-w64-base/copyright
mingw=/usr/share/doc/mingw-w64-common/copyright
zlib=/usr/share/doc/libz-mingw-w64-dev/copyright
gpl=/usr/share/common-licenses/GPL-3

# paragraphs <file> <pattern>: the blank-line separated paragraphs of a
# Debian copyright file whose first line matches pattern.
paragraphs() {
  awk -v RS= -v pattern="$2" '{ split($0, line, "\n") } line[1] ~ pattern { print $0 "\n" }' "$1"
}

{
  cat <<'HEAD'
Third-party notices for boardwatch's Windows programs (the .exe files)

Every program is linked statically. Besides boardwatch's own code (see
LICENSE.txt) each one carries parts of the GCC runtime libraries (libstdc++
and libgcc), of the MinGW-w64 runtime and of its winpthreads library;
boardwatch-report.exe carries zlib too. Their terms follow, as the copyright
files of the Debian packages used to build the programs (gcc-mingw-w64-base,
mingw-w64-common, libz-mingw-w64-dev) state them.


1. libstdc++ and libgcc
=======================

HEAD
  # The GCC statement up to the list of runtime libraries, without the
  # paragraph that points at Debian's copy of the GPL (it ends this file).
  sed -n '/^GCC is Copyright/,/^ - libvtv$/p' "$gcc" |
    sed '/^On Debian GNU\/Linux systems/,/^$/d'
  echo
  echo "The complete text of the GNU General Public License, version 3, is at"
  echo "the end of this file."
  echo
  sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^requirements of the license of GCC\.$/p' "$gcc"
  cat <<'HEAD'


2. The MinGW-w64 runtime
========================

HEAD
  # Everything of the C runtime but the profiling support (used only with
  # -pg), then the licences those paragraphs name.
  paragraphs "$mingw" '^Files: (\*|mingw-w64-crt/(crt|gdtoa|math|misc|stdio))'
  cat <<'HEAD'

3. winpthreads
==============

HEAD
  paragraphs "$mingw" '^Files: mingw-w64-libraries/winpthreads/(\*|include|src)'
  cat <<'HEAD'

4. zlib
=======

HEAD
  paragraphs "$zlib" '^(Files: \*|License: Zlib)$'
  cat <<'HEAD'

Licences named above
====================

HEAD
  paragraphs "$mingw" '^License: (BSD-3-clause|expat|BSD-2-clause-NetBSD|ISC|public-domain)$'
  cat <<'HEAD'

GNU General Public License, version 3
=====================================

HEAD
  cat "$gpl"
} | sed 's/$/\r/'
