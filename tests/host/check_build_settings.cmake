# A configure without the dev preset is a production configure: it must not trust (or need) the
# local stack's development CA. Only the dev preset (and presets inheriting it) names that file.
# -DSOURCE_DIR
set(CMAKE_SOURCE_DIR "${SOURCE_DIR}")
include("${SOURCE_DIR}/cmake/Settings.cmake")
if(NOT TOLVANE_EXTRA_CA_FILE STREQUAL "")
  message(FATAL_ERROR "the extra CA defaults to \"${TOLVANE_EXTRA_CA_FILE}\" outside the dev preset")
endif()

file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(dev_ca "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  if(name STREQUAL "dev")
    string(JSON dev_ca ERROR_VARIABLE missing GET "${presets}" configurePresets ${i} cacheVariables TOLVANE_EXTRA_CA_FILE)
  endif()
endforeach()
if(NOT dev_ca STREQUAL "\${sourceDir}/devstack/.state/tls/ca.pem")
  message(FATAL_ERROR "the dev preset does not trust the local stack's CA (got \"${dev_ca}\")")
endif()
