# A private PulseAudio daemon with null devices as a CTest fixture (see pulse_fixture.sh).
#
#   include(${CMAKE_SOURCE_DIR}/tests/media/PulseFixture.cmake)
#   tolvane_use_pulse(<test> ...)   CTest starts the daemon before these tests (fixture "pulse"),
#                                   stops it afterwards, and gives them PULSE_SERVER.
#
# Each ctest run has its own daemon in <build>/pulse-fixture/ctest-<pid> (cmake/ctest_fixture.sh),
# so two runs in one build folder do not share or restart each other's devices.
include_guard(GLOBAL)

set(TOLVANE_PULSE_DIR "${CMAKE_BINARY_DIR}/pulse-fixture")

add_test(NAME pulse_start COMMAND "${TOLVANE_CTEST_FIXTURE}" pulse start "${TOLVANE_PULSE_DIR}")
add_test(NAME pulse_stop COMMAND "${TOLVANE_CTEST_FIXTURE}" pulse stop "${TOLVANE_PULSE_DIR}")
set_tests_properties(pulse_start PROPERTIES FIXTURES_SETUP pulse TIMEOUT 60 LABELS audio)
set_tests_properties(pulse_stop PROPERTIES FIXTURES_CLEANUP pulse TIMEOUT 30 LABELS audio)
# One daemon per ctest run; tests sharing its devices must not overlap either.
set_tests_properties(pulse_start pulse_stop PROPERTIES RESOURCE_LOCK pulse-fixture)

function(tolvane_use_pulse)
  foreach(test_name IN LISTS ARGN)
    tolvane_require_fixture_runner(${test_name})
    set_property(TEST ${test_name} APPEND PROPERTY FIXTURES_REQUIRED pulse)
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "TOLVANE_PULSE_FIXTURE=${TOLVANE_PULSE_DIR}")
    set_property(TEST ${test_name} APPEND PROPERTY RESOURCE_LOCK pulse-devices)
    set_property(TEST ${test_name} APPEND PROPERTY LABELS audio)
  endforeach()
endfunction()
