# Syntax-checks every Win32-only C++ file (no Qt in them) with the MinGW-w64 cross compiler and
# compiles the Windows resource script with its windres.
# The Qt files with Windows-only branches are also syntax-checked for Windows, against this
# system's Qt headers (close enough for a syntax check; warnings there are not ours).
# -DCXX -DWINDRES -DSOURCE_DIR -DVERSION_DIR -DAPP_BINARY_DIR -DQT_INCLUDES (|-separated) -DWORK_DIR
if(NOT CXX OR NOT WINDRES OR NOT EXISTS "${CXX}" OR NOT EXISTS "${WINDRES}")
  message("MinGW-w64 cross tools not found (package g++-mingw-w64-x86-64): Win32 sources not checked")
  return()
endif()

file(GLOB_RECURSE sources
  "${SOURCE_DIR}/host/win32_*.cpp"
  "${SOURCE_DIR}/app/*_win32.cpp"
  "${SOURCE_DIR}/app/*/win32_*.cpp")
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no Win32 sources found under ${SOURCE_DIR}")
endif()

set(failed "")
foreach(source IN LISTS sources)
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only -municode -DUNICODE -D_UNICODE
            -Wall -Wextra -Werror -Wno-unused-parameter
            -I "${SOURCE_DIR}/host" -I "${SOURCE_DIR}/app" "${source}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
  if(result EQUAL 0)
    message("ok      ${shown}")
  else()
    message("FAILED  ${shown}\n${output}")
    list(APPEND failed "${shown}")
  endif()
endforeach()

string(REPLACE "|" ";" qt_includes "${QT_INCLUDES}")
set(qt_include_flags "")
foreach(dir IN LISTS qt_includes)
  list(APPEND qt_include_flags -I "${dir}")
endforeach()
foreach(shown host/main.cpp host/host_window.cpp app/platform/link_channel.cpp app/platform/platform_global_shortcuts.cpp)
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only -DUNICODE -D_UNICODE -Wno-attributes
            -I "${SOURCE_DIR}/host" -I "${SOURCE_DIR}/app" -I "${VERSION_DIR}" -I "${APP_BINARY_DIR}"
            ${qt_include_flags} "${SOURCE_DIR}/${shown}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(result EQUAL 0)
    message("ok      ${shown} (Windows branches)")
  else()
    message("FAILED  ${shown} (Windows branches)\n${output}")
    list(APPEND failed "${shown}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(rc "${SOURCE_DIR}/host/resources/Tolvane.rc")
foreach(variant plain embedded_manifest)
  set(defines "")
  if(variant STREQUAL "embedded_manifest")
    set(defines -DTOLVANE_EMBED_MANIFEST)
  endif()
  execute_process(
    COMMAND "${WINDRES}" ${defines} -I "${SOURCE_DIR}/host/resources" -I "${VERSION_DIR}"
            "${rc}" -O coff -o "${WORK_DIR}/Tolvane_${variant}.res.o"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(result EQUAL 0)
    message("ok      host/resources/Tolvane.rc (${variant})")
  else()
    message("FAILED  host/resources/Tolvane.rc (${variant})\n${output}")
    list(APPEND failed "Tolvane.rc (${variant})")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "Win32 checks failed: ${failed}")
endif()
