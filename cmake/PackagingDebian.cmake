# The Debian package: what `cmake --install` puts where. Included by Packaging.
#
# The programs, man pages and documents go below the install prefix. The
# service files name the programs in /usr/bin and go to the system places
# where Debian 12 keeps them, so they are installed only with the prefix
# /usr, as the package installs (cpack stages it with DESTDIR); an install
# elsewhere, such as /usr/local, gets no services.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(programs boardwatch boardsim boardwatch-history boardwatch-report)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# As in Debian's own packages, the installed programs lose the .comment
# section (the compiler's name and version) that strip keeps.
foreach(program IN LISTS programs)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
    COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md
              ${contrib}/debian/README.Debian ${contrib}/debian/copyright
        DESTINATION ${doc_dir})
install(FILES ${contrib}/sound/klaxon-short.wav
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${CPACK_PACKAGE_NAME})

# boardwatch_install_service_file(<source> <folder>): installs the file into
# the absolute folder (below DESTDIR) when the prefix is /usr.
function(boardwatch_install_service_file source folder)
  install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION \"${folder}\" TYPE FILE FILES \"${source}\")
  endif()")
endfunction()
boardwatch_install_service_file(${contrib}/systemd/system/boardwatch@.service /lib/systemd/system)
boardwatch_install_service_file(${contrib}/systemd/user/boardwatch@.service /usr/lib/systemd/user)
boardwatch_install_service_file(${contrib}/sysusers/boardwatch.conf /usr/lib/sysusers.d)
boardwatch_install_service_file(${contrib}/debian/example.answers /etc/boardwatch)

set(man_pages)
boardwatch_gzip(man_pages docs/man/boardwatch.1 docs/man/boardsim.1 docs/man/boardwatch-history.1
  docs/man/boardwatch-report.1)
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
# systemd-sysusers creates the service's user (postinst). The system service
# can play only through ALSA, with aplay: without it the alarm is silent, so
# alsa-utils is a dependency. On a desktop the user service may play through
# PipeWire or PulseAudio instead.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers | systemd-sysusers, alsa-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-bin | pulseaudio-utils")
# conffiles has dpkg remove 0.1.0's logrotate file on upgrade
# (remove-on-upgrade), which dpkg understands since 1.20.6: that dpkg must
# unpack the package.
set(CPACK_DEBIAN_PACKAGE_PREDEPENDS "dpkg (>= 1.20.6)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${contrib}/debian/conffiles ${contrib}/debian/postinst ${contrib}/debian/prerm
    ${contrib}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "boardwatch polls a microcontroller board on the local network once a second:
it asks whether the board's switch is on and whether motion is seen, lights
the board's LED and sounds an alarm on motion, and ends when the switch goes
off. Every step is traced on standard output.
.
The package holds systemd services that supervise one board each, as a
system user or in a person's desktop session, restarting boardwatch a second
after it ends; boardwatch-history, which time-stamps the events of a trace;
boardwatch-report, which shows the last days of those events as a web page;
a default alarm sound; and boardsim, a simulated board with fault injection,
for trying boardwatch out without hardware.")
