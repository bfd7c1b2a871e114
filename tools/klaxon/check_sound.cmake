# Runs the generator and compares its output with the committed sound.
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "klaxon failed with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "klaxon no longer writes ${EXPECTED}; if the change is meant, "
                      "regenerate it: klaxon ${EXPECTED}")
endif()
