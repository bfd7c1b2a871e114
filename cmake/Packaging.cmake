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

# Two packages built from one commit are byte-identical: cpack stamps the
# files with SOURCE_DATE_EPOCH, which PackagingSourceDate sets from the last
# commit unless the environment gives it.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingSourceDate.cmake)
set(CPACK_BOARDWATCH_SOURCE_DIR ${PROJECT_SOURCE_DIR})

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
  include(PackagingWindows)
else()
  include(PackagingDebian)
endif()

include(CPack)
