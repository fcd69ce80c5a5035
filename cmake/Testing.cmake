# tolvane_add_test(name SOURCES a.cpp b.cpp [LIBS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# Builds one Qt Test executable against the app library and registers it with CTest, headless.
# Every suite's time limit is multiplied by TOLVANE_TEST_TIMEOUT_SCALE (sanitizer builds run slower).
# Suites run through cmake/ctest_fixture.sh, which points them at their ctest run's own fixtures.
set(TOLVANE_TEST_TIMEOUT_SCALE 1 CACHE STRING "Multiplier for every suite's time limit")
set(TOLVANE_CTEST_FIXTURE "${CMAKE_CURRENT_LIST_DIR}/ctest_fixture.sh")

# Fixture users must be suites from tolvane_add_test: only they learn where their run's fixture is.
function(tolvane_require_fixture_runner test_name)
  get_test_property(${test_name} TOLVANE_FIXTURE_RUNNER runner)
  if(NOT runner)
    message(FATAL_ERROR "${test_name} uses a CTest fixture but was not added with tolvane_add_test")
  endif()
endfunction()

function(tolvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE app Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND "${TOLVANE_CTEST_FIXTURE}" run $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TOLVANE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    TOLVANE_FIXTURE_RUNNER ON
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;TOLVANE_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
