# The Windows zip: what `cmake --install` puts in it. Included by Packaging.
# Everything sits at the zip's root, so that Explorer's "Extract All" gives
# one folder: the programs, the alarm sound, and the texts for the user with
# CR LF line ends, as every Windows editor shows them. The installer (target
# `installer`, with makensis) packs the same files.
install(TARGETS boardwatch boardsim boardwatch-history boardwatch-boards boardwatch-report
        RUNTIME DESTINATION .)
# Every program carries its version, as Explorer's Properties show it.
enable_language(RC)
foreach(program_and_description IN ITEMS
    "boardwatch|${PROJECT_DESCRIPTION}"
    "boardsim|A simulated board for boardwatch, with fault injection"
    "boardwatch-history|Runs boardwatch, keeps its trace and dates its events"
    "boardwatch-boards|Adds, lists and removes the boards boardwatch supervises"
    "boardwatch-report|Shows the last days of the boards' histories as a web page")
  string(REPLACE "|" ";" parts "${program_and_description}")
  list(GET parts 0 program)
  list(GET parts 1 program_description)
  configure_file(${contrib}/windows/boardwatch.rc.in ${packaging_dir}/${program}.rc @ONLY)
  target_sources(${program} PRIVATE ${packaging_dir}/${program}.rc)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaging_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${contrib}/windows/README.txt ${packaging_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES
  ${packaging_dir}/LICENSE.txt
  ${contrib}/windows/NOTICES.txt
  ${packaging_dir}/README.txt
  ${contrib}/sound/klaxon-short.wav
  DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)

# The installer, boardwatch-VERSION-setup.exe in the build folder: built by
# `cmake --build --preset windows --target installer` with the project's own
# NSIS script (per user, 64-bit; CPack's NSIS template is 32-bit and asks for
# an administrator). makensis is looked for when the target is built, not
# here, so a folder configured before NSIS was installed still builds it.
set(installer ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-setup.exe)
add_custom_command(
  OUTPUT ${installer}
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DVERSION=${PROJECT_VERSION} -DOUTFILE=${installer} -P ${PROJECT_SOURCE_DIR}/cmake/BuildInstaller.cmake
  DEPENDS boardwatch boardsim boardwatch-history boardwatch-boards boardwatch-report
    ${PROJECT_SOURCE_DIR}/cmake/BuildInstaller.cmake
    ${contrib}/windows/installer.nsi ${contrib}/windows/try-boardwatch.cmd ${contrib}/windows/add-board.cmd
    ${contrib}/windows/README.txt ${contrib}/windows/NOTICES.txt ${contrib}/sound/klaxon-short.wav
  VERBATIM)
add_custom_target(installer DEPENDS ${installer})
