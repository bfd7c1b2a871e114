# Builds the Windows installer; run by the `installer` target as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DOUTFILE=... -P BuildInstaller.cmake
# It installs the build, stripped, into a fresh staging folder (the zip's
# files, from the same install() rules) and has makensis pack that folder
# with contrib/windows/installer.nsi. SOURCE_DATE_EPOCH, from the
# environment or else the source tree's last commit, is the time strip
# writes into the programs, so one commit always gives the same installer.
set(CPACK_BOARDWATCH_SOURCE_DIR ${SOURCE_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/PackagingSourceDate.cmake)

find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(FATAL_ERROR "the installer needs makensis (Debian's package nsis)")
endif()

set(stage ${BUILD_DIR}/installer-stage)
file(REMOVE_RECURSE ${stage})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --strip
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD
    -DVERSION=${VERSION}
    -DSTAGE=${stage}
    -DCONTRIB=${SOURCE_DIR}/contrib/windows
    -DOUTFILE=${OUTFILE}
    ${SOURCE_DIR}/contrib/windows/installer.nsi
  COMMAND_ERROR_IS_FATAL ANY)
