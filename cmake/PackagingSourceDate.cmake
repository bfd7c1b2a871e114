# Included by cpack before it builds each package (CPACK_PROJECT_CONFIG_FILE).
# Unless the environment sets SOURCE_DATE_EPOCH, it becomes the time of the
# source tree's last commit, and every file in the package carries that time.
# Outside a git checkout the files keep their own times.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_BOARDWATCH_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
