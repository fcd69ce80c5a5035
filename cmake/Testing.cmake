# tolvane_add_test(name SOURCES a.cpp b.cpp [LIBS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# Builds one Qt Test executable against the app library and registers it with CTest, headless.
# Every suite's time limit is multiplied by TOLVANE_TEST_TIMEOUT_SCALE (sanitizer builds run slower).
set(TOLVANE_TEST_TIMEOUT_SCALE 1 CACHE STRING "Multiplier for every suite's time limit")
function(tolvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE app Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TOLVANE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;TOLVANE_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
