# LiveKit's native client library (liblivekit_ffi) and its protocol bindings.
#
# scripts/setup-livekit-ffi.sh unpacks the pinned PyPI `livekit` wheel into
# .cache/livekit-ffi/<version>/ (run here at configure time when that folder is incomplete).
# This module then provides:
#
#   livekit::ffi          imported MODULE library: the prebuilt liblivekit_ffi.so / livekit_ffi.dll.
#                         The app loads it at run time (next to the executable first, then the
#                         build-time path in TOLVANE_LIVEKIT_FFI_LIBRARY), so no import library is
#                         needed on Windows.
#   livekit_ffi_proto     static PIC library of the C++ bindings, generated at build time with
#                         protoc --descriptor_set_in from the descriptors embedded in the same wheel.
#                         Link it into exactly one binary (the app library): protobuf refuses a
#                         descriptor registered twice in one process.
#   tolvane_deploy_livekit_ffi(<target>)   copies the library and its licence next to <target>'s
#                         binary after each build (the Windows executable needs it there).
include_guard(GLOBAL)

set(_lkffi_script "${CMAKE_SOURCE_DIR}/scripts/setup-livekit-ffi.sh")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_lkffi_script}")
file(STRINGS "${_lkffi_script}" _lkffi_pin REGEX "^LIVEKIT_FFI_VERSION=")
string(REGEX REPLACE "^LIVEKIT_FFI_VERSION=\"([^\"]+)\".*" "\\1" TOLVANE_LIVEKIT_FFI_VERSION "${_lkffi_pin}")
if(NOT TOLVANE_LIVEKIT_FFI_VERSION)
  message(FATAL_ERROR "LIVEKIT_FFI_VERSION not found in ${_lkffi_script}")
endif()

set(TOLVANE_LIVEKIT_FFI_ROOT "${CMAKE_SOURCE_DIR}/.cache/livekit-ffi" CACHE PATH
    "Where scripts/setup-livekit-ffi.sh unpacks the LiveKit FFI library (one folder per version)")
set(_lkffi_dir "${TOLVANE_LIVEKIT_FFI_ROOT}/${TOLVANE_LIVEKIT_FFI_VERSION}")
if(WIN32)
  set(_lkffi_lib "${_lkffi_dir}/windows-x86_64/livekit_ffi.dll")
  set(_lkffi_platform --windows)
else()
  set(_lkffi_lib "${_lkffi_dir}/linux-x86_64/liblivekit_ffi.so")
  set(_lkffi_platform --linux)
endif()
set(_lkffi_descriptors "${_lkffi_dir}/proto/livekit_ffi.pb")
set(_lkffi_files "${_lkffi_dir}/proto/files.txt")

if(NOT EXISTS "${_lkffi_lib}" OR NOT EXISTS "${_lkffi_descriptors}" OR NOT EXISTS "${_lkffi_files}")
  find_program(TOLVANE_BASH bash)
  if(NOT TOLVANE_BASH)
    message(FATAL_ERROR "LiveKit FFI ${TOLVANE_LIVEKIT_FFI_VERSION} is missing and bash was not found: "
                        "run scripts/setup-livekit-ffi.sh ${_lkffi_platform} (Git Bash on Windows)")
  endif()
  message(STATUS "Fetching LiveKit FFI ${TOLVANE_LIVEKIT_FFI_VERSION}")
  execute_process(COMMAND "${TOLVANE_BASH}" "${_lkffi_script}" ${_lkffi_platform}
                  RESULT_VARIABLE _lkffi_rc)
  if(NOT _lkffi_rc EQUAL 0 OR NOT EXISTS "${_lkffi_lib}")
    message(FATAL_ERROR "scripts/setup-livekit-ffi.sh failed (${_lkffi_rc})")
  endif()
endif()

add_library(livekit::ffi MODULE IMPORTED GLOBAL)
set_target_properties(livekit::ffi PROPERTIES IMPORTED_LOCATION "${_lkffi_lib}")
set(TOLVANE_LIVEKIT_FFI_LIBRARY "${_lkffi_lib}")
set(TOLVANE_LIVEKIT_FFI_LICENSE "${_lkffi_dir}/LICENSE.md")

# --- C++ bindings ----------------------------------------------------------------------------
file(STRINGS "${_lkffi_files}" _lkffi_protos)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_lkffi_files}")
set(_lkffi_out "${CMAKE_BINARY_DIR}/livekit_ffi_proto")
set(_lkffi_sources)
foreach(_proto IN LISTS _lkffi_protos)
  string(REGEX REPLACE "\\.proto$" "" _base "${_proto}")
  list(APPEND _lkffi_sources "${_lkffi_out}/${_base}.pb.cc" "${_lkffi_out}/${_base}.pb.h")
endforeach()

if(TARGET protobuf::protoc)
  set(_lkffi_protoc protobuf::protoc)
else()
  set(_lkffi_protoc "${Protobuf_PROTOC_EXECUTABLE}")
endif()
add_custom_command(
  OUTPUT ${_lkffi_sources}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_lkffi_out}"
  COMMAND ${_lkffi_protoc} "--descriptor_set_in=${_lkffi_descriptors}" "--cpp_out=${_lkffi_out}" ${_lkffi_protos}
  DEPENDS "${_lkffi_descriptors}" "${_lkffi_files}"
  COMMENT "Generating the LiveKit FFI bindings (${TOLVANE_LIVEKIT_FFI_VERSION})"
  VERBATIM)

add_library(livekit_ffi_proto STATIC ${_lkffi_sources})
set_target_properties(livekit_ffi_proto PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(livekit_ffi_proto PUBLIC "${_lkffi_out}")
target_link_libraries(livekit_ffi_proto PUBLIC protobuf::libprotobuf)
# Generated code is not ours to warn about.
target_compile_options(livekit_ffi_proto PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-w>)

function(tolvane_deploy_livekit_ffi target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TOLVANE_LIVEKIT_FFI_LIBRARY}" "$<TARGET_FILE_DIR:${target}>"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TOLVANE_LIVEKIT_FFI_LICENSE}"
            "$<TARGET_FILE_DIR:${target}>/livekit_ffi-LICENSE.md"
    VERBATIM)
endfunction()
