# The licences page's content, generated after the app library is linked from the licence files of
# what it really loads (GenerateLicenses.cmake), compiled into the OBJECT library `tolvane_licenses`
# as the Qt resource :/licenses. Link that into every binary that shows the page.
#
# TOLVANE_LICENSE_SOURCE: "debian" (ldd + dpkg; the Linux build) or "vcpkg" (every installed port's
# copyright file under VCPKG_INSTALLED_DIR/VCPKG_TARGET_TRIPLET/share; the Windows build).
include_guard(GLOBAL)

if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
  set(_licenses_default vcpkg)
else()
  set(_licenses_default debian)
endif()
set(TOLVANE_LICENSE_SOURCE ${_licenses_default} CACHE STRING "Where licence files come from: debian or vcpkg")
set(TOLVANE_VCPKG_SHARE "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/share" CACHE PATH
    "vcpkg's share folder of the target triplet (vcpkg licence source)")

function(tolvane_add_licenses target)
  set(out "${CMAKE_BINARY_DIR}/licenses")
  get_filename_component(ffi_name "${TOLVANE_LIVEKIT_FFI_LIBRARY}" NAME)
  # The LiveKit library is loaded at run time, so ldd never names it; its licence is the wheel's.
  set(extras "LiveKit FFI (livekit wheel),${TOLVANE_LIVEKIT_FFI_VERSION},loaded at run time,${TOLVANE_LIVEKIT_FFI_LICENSE},${ffi_name}")
  # Header-only dependencies, compiled into the app.
  set(headers "")
  get_target_property(json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS json_dirs)
    if(EXISTS "${dir}/nlohmann/json.hpp")
      list(APPEND headers "${dir}/nlohmann/json.hpp")
      break()
    endif()
  endforeach()
  string(REPLACE ";" "|" headers "${headers}")
  set(generator "${CMAKE_SOURCE_DIR}/cmake/GenerateLicenses.cmake")
  add_custom_command(
    OUTPUT "${out}/licenses_qrc.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DMODE=${TOLVANE_LICENSE_SOURCE}"
            "-DBINARIES=$<TARGET_FILE:app>|${TOLVANE_LIVEKIT_FFI_LIBRARY}"
            "-DHEADERS=${headers}" "-DEXTRAS=${extras}"
            "-DSKIP=$<TARGET_FILE_NAME:app>|${ffi_name}"
            "-DVCPKG_SHARE=${TOLVANE_VCPKG_SHARE}" "-DOUT_DIR=${out}/files" -P "${generator}"
    COMMAND Qt6::rcc --name licenses -o "${out}/licenses_qrc.cpp.new" "${out}/files/licenses.qrc"
    # Unchanged licences leave the compiled resource alone.
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${out}/licenses_qrc.cpp.new" "${out}/licenses_qrc.cpp"
    DEPENDS app "${generator}" "${TOLVANE_LIVEKIT_FFI_LICENSE}"
    COMMENT "Collecting the licences of the linked libraries"
    VERBATIM)
  add_library(${target} OBJECT "${out}/licenses_qrc.cpp")
  target_link_libraries(${target} PRIVATE Qt6::Core)
endfunction()
