# The local service stack (devstack/) as a CTest fixture.
#
#   tolvane_use_devstack(<test> ...)   the tests need the running stack: CTest starts it once
#                                      before them (fixture "devstack") and stops it afterwards;
#                                      each test gets TOLVANE_STACK_ENV=<dir>/env.json.
#
# Each ctest run has its own stack in <build>/devstack-fixture/ctest-<pid> (cmake/ctest_fixture.sh),
# so two runs in one build folder neither refuse to start nor stop each other's services. Steps that
# act on the running stack go through the same script, e.g.
#   COMMAND "${TOLVANE_CTEST_FIXTURE}" devstack livekit-start "${TOLVANE_DEVSTACK_FIXTURE_DIR}"
#
# Set-up fails (non-zero, with the tail of the stack log) when a service does not come up, so the
# dependent tests are reported as not run instead of hanging. The stack needs devstack/bin/setup.sh
# to have run (npm packages, livekit-server, TLS material).

set(TOLVANE_DEVSTACK_DIR "${CMAKE_SOURCE_DIR}/devstack")
set(TOLVANE_DEVSTACK_FIXTURE_DIR "${CMAKE_BINARY_DIR}/devstack-fixture")

add_test(NAME devstack_start COMMAND "${TOLVANE_CTEST_FIXTURE}" devstack start "${TOLVANE_DEVSTACK_FIXTURE_DIR}")
add_test(NAME devstack_stop COMMAND "${TOLVANE_CTEST_FIXTURE}" devstack stop "${TOLVANE_DEVSTACK_FIXTURE_DIR}")
set_tests_properties(devstack_start PROPERTIES FIXTURES_SETUP devstack TIMEOUT 240 LABELS devstack)
set_tests_properties(devstack_stop PROPERTIES FIXTURES_CLEANUP devstack TIMEOUT 60 LABELS devstack)
# Only one stack per ctest run.
set_tests_properties(devstack_start devstack_stop PROPERTIES RESOURCE_LOCK devstack-fixture)

# The stack's own test suite: starts its own services on free ports, independent of the fixture.
find_program(TOLVANE_NPM npm)
if(TOLVANE_NPM)
  add_test(NAME devstack_selftest COMMAND "${TOLVANE_NPM}" test WORKING_DIRECTORY "${TOLVANE_DEVSTACK_DIR}")
  set_tests_properties(devstack_selftest PROPERTIES TIMEOUT 900 LABELS devstack)
endif()

function(tolvane_use_devstack)
  foreach(test_name IN LISTS ARGN)
    tolvane_require_fixture_runner(${test_name})
    set_property(TEST ${test_name} APPEND PROPERTY FIXTURES_REQUIRED devstack)
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "TOLVANE_DEVSTACK_FIXTURE=${TOLVANE_DEVSTACK_FIXTURE_DIR}")
    set_property(TEST ${test_name} APPEND PROPERTY LABELS devstack)
  endforeach()
endfunction()
