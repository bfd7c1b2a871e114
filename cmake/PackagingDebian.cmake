# The Debian package: what `cmake --install` puts where. Included by Packaging.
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
