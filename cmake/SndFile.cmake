# libsndfile, which decodes soundboard clips; Debian ships it without a CMake package. Shared by
# the main build and the fuzz targets' own clang project.
find_package(SndFile CONFIG QUIET)
if(NOT SndFile_FOUND)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  add_library(SndFile::sndfile ALIAS PkgConfig::SNDFILE)
endif()
