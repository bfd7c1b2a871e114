# The Windows zip: what `cmake --install` puts in it. Included by Packaging.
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
