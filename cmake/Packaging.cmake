# What `cmake --install` puts where, and the package `cpack` builds from it in
# a built tree: a Debian package on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME boardwatch)
set(CPACK_PACKAGE_VENDOR "boardwatch maintainers")
set(CPACK_PACKAGE_CONTACT "boardwatch maintainers <maintainers@boardwatch.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervisor for a network-attached board over UDP")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(contrib ${PROJECT_SOURCE_DIR}/contrib)
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_dir})

# boardwatch_gzip(<list> <sources>...): gzips each source (a path relative
# to the project) into the packaging folder at build time and appends the
# result to <list>. No name or time stamp goes into the gzip header, so the
# same sources always give the same package.
function(boardwatch_gzip list)
  set(outputs ${${list}})
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME)
    set(output ${packaging_dir}/${name}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  set(${list} ${outputs} PARENT_SCOPE)
endfunction()

if(WIN32)
  # One folder: the programs, the restart loop and the README as a CR LF text
  # file that every Windows editor shows as written.
  install(TARGETS boardwatch boardsim RUNTIME DESTINATION .)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${packaging_dir}/README.txt "${readme}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${packaging_dir}/README.txt ${contrib}/windows/boardwatch-loop.cmd DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  install(TARGETS boardwatch boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
                ${contrib}/debian/copyright
          DESTINATION ${doc_dir})
  install(FILES ${contrib}/systemd/boardwatch.service DESTINATION ${doc_dir}/examples)

  set(man_pages)
  boardwatch_gzip(man_pages docs/man/boardwatch.1 docs/man/boardsim.1)
  set(changelog)
  boardwatch_gzip(changelog contrib/debian/changelog)
  add_custom_target(boardwatch_gzipped_docs ALL DEPENDS ${man_pages} ${changelog})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog} DESTINATION ${doc_dir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "boardwatch polls a microcontroller board on the local network once a second:
it asks whether the board's switch is on and whether motion is seen, lights
the board's LED and sounds an alarm on motion, and ends when the switch goes
off. Every step is traced on standard output.
.
The package also holds boardsim, a simulated board with fault injection, for
trying boardwatch out without hardware.")
endif()

include(CPack)
