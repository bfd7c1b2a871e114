# The Windows zip: what `cmake --install` puts in it. Included by Packaging.
# Everything sits at the zip's root, so that Explorer's "Extract All" gives
# one folder: the programs, the restart loop and its scheduled task, the
# alarm sound, and the texts for the user with CR LF line ends, as every
# Windows editor shows them.
install(TARGETS boardwatch boardsim boardwatch-history RUNTIME DESTINATION .)
# boardwatch.exe carries its version, as Explorer's Properties show it.
enable_language(RC)
configure_file(${contrib}/windows/boardwatch.rc.in ${packaging_dir}/boardwatch.rc @ONLY)
target_sources(boardwatch PRIVATE ${packaging_dir}/boardwatch.rc)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaging_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES
  ${packaging_dir}/LICENSE.txt
  ${contrib}/windows/NOTICES.txt
  ${contrib}/windows/README.txt
  ${contrib}/windows/boardwatch-loop.cmd
  ${contrib}/windows/boardwatch-task.xml
  ${contrib}/sound/klaxon-short.wav
  DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
