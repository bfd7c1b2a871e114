# How test binaries are built and registered. Every suite goes through
# boardwatch_add_gtest, so how tests run (natively, or through an emulator
# when cross-compiling) is decided in this one place.
include(GoogleTest)

# GoogleTest: the installed package natively. When cross-compiling, the
# installed libraries are for the build machine, so Debian's sources (package
# googletest) are built with the cross compiler instead.
set(BOARDWATCH_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built when cross-compiling")
if(NOT TARGET GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF)
    # Defines GTest::gtest, GTest::gtest_main and GTest::gmock as the package does.
    add_subdirectory(${BOARDWATCH_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# boardwatch_add_gtest(<name> <sources>... [RESOURCE_LOCK <resource>]
#                      [LONG_TESTS <filter>]): a GoogleTest binary linked with
# the product's libraries and the shared test support. Its tests never run at
# the same time as others holding the same resource lock. The tests that
# match the GoogleTest filter take minutes: they get the label "long", which
# the sanitizer suite leaves out (ctest -LE long).
function(boardwatch_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE_LOCK;LONG_TESTS" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE boardwatch_support GTest::gtest_main GTest::gmock)
  set(properties)
  if(arg_RESOURCE_LOCK)
    set(properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Each start of an emulated binary is slow: one ctest test per binary.
    add_test(NAME ${name} COMMAND ${name})
    if(properties)
      set_tests_properties(${name} PROPERTIES ${properties})
    endif()
  elseif(arg_LONG_TESTS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "-${arg_LONG_TESTS}"
      PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "${arg_LONG_TESTS}"
      PROPERTIES LABELS long ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
  endif()
endfunction()
