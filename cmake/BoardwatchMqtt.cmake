# Whether boardwatch-history gets its MQTT outlet (libmosquitto), as the
# cache setting BOARDWATCH_MQTT asks:
#   AUTO  (the default) when pkg-config finds libmosquitto, asked again at
#         every configure; otherwise one line says the filter is built without
#   ON    libmosquitto is required: configuring fails without it
#   OFF   never
# The Windows build never has it (there is no Windows build of libmosquitto):
# AUTO leaves it out there, ON is an error.
#
# Sets BOARDWATCH_HISTORY_MQTT (TRUE or FALSE) and, when TRUE, defines the
# imported target PkgConfig::MOSQUITTO in the including folder.
set(BOARDWATCH_MQTT AUTO CACHE STRING
    "boardwatch-history's MQTT outlet (libmosquitto, found through pkg-config): AUTO, ON or OFF")
set(boardwatch_mqtt_choices AUTO ON OFF)
set_property(CACHE BOARDWATCH_MQTT PROPERTY STRINGS ${boardwatch_mqtt_choices})
string(TOUPPER "${BOARDWATCH_MQTT}" boardwatch_mqtt_choice)
if(NOT boardwatch_mqtt_choice IN_LIST boardwatch_mqtt_choices)
  message(FATAL_ERROR "BOARDWATCH_MQTT is \"${BOARDWATCH_MQTT}\": it must be AUTO, ON or OFF")
endif()

set(boardwatch_mqtt_line "boardwatch-history: built without MQTT")

# The folders pkg-config searches, as the environment sets them: a .pc file
# that appears there or goes away makes the build configure again.
function(boardwatch_pkg_config_folders folders_var)
  set(searched "$ENV{PKG_CONFIG_PATH}")
  if(DEFINED ENV{PKG_CONFIG_LIBDIR})
    string(APPEND searched ":$ENV{PKG_CONFIG_LIBDIR}")
  else()
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --variable pc_path pkg-config
      OUTPUT_VARIABLE built_in OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND searched ":${built_in}")
  endif()
  string(REPLACE ":" ";" searched "${searched}")
  set(folders)
  foreach(folder IN LISTS searched)
    # Only folders that exist: ninja would take a missing one as always out
    # of date and configure at every build.
    if(IS_DIRECTORY "${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  set(${folders_var} ${folders} PARENT_SCOPE)
endfunction()

set(BOARDWATCH_HISTORY_MQTT FALSE)
if(WIN32)
  if(boardwatch_mqtt_choice STREQUAL "ON")
    message(FATAL_ERROR "BOARDWATCH_MQTT is ON, but the Windows build has no MQTT: there is no"
      " Windows build of libmosquitto (use AUTO or OFF; boardwatch-history.exe has --hook)")
  endif()
  message(STATUS "${boardwatch_mqtt_line}: there is no Windows build of libmosquitto")
elseif(boardwatch_mqtt_choice STREQUAL "OFF")
  message(STATUS "${boardwatch_mqtt_line} (BOARDWATCH_MQTT is OFF)")
else()
  if(boardwatch_mqtt_choice STREQUAL "ON")
    find_package(PkgConfig QUIET REQUIRED)
  else()
    find_package(PkgConfig QUIET)
  endif()
  if(PKG_CONFIG_FOUND)
    # pkg_check_modules keeps a module found once without asking pkg-config
    # again; forgetting that mark makes every configure ask, so a library
    # removed since is noticed.
    unset(__pkg_config_checked_MOSQUITTO CACHE)
    pkg_check_modules(MOSQUITTO QUIET IMPORTED_TARGET libmosquitto)
    boardwatch_pkg_config_folders(boardwatch_pkg_config_searched)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${boardwatch_pkg_config_searched})
  endif()
  if(MOSQUITTO_FOUND)
    set(BOARDWATCH_HISTORY_MQTT TRUE)
    message(STATUS "boardwatch-history: with MQTT (libmosquitto ${MOSQUITTO_VERSION})")
  elseif(boardwatch_mqtt_choice STREQUAL "ON")
    message(FATAL_ERROR "BOARDWATCH_MQTT is ON, but pkg-config finds no libmosquitto (Debian:"
      " libmosquitto-dev); AUTO builds boardwatch-history without MQTT")
  elseif(PKG_CONFIG_FOUND)
    message(STATUS "${boardwatch_mqtt_line}: pkg-config finds no libmosquitto")
  else()
    message(STATUS "${boardwatch_mqtt_line}: no pkg-config to find libmosquitto with")
  endif()
endif()
