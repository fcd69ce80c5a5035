# gRPC for C++ and its code generator plugin (GRPC_CPP_PLUGIN); shared by the main build and the
# fuzz targets' own clang project.
find_package(gRPC CONFIG QUIET)
if(NOT gRPC_FOUND)
  # Debian ships gRPC without a CMake package on some releases; fall back to pkg-config.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
  add_library(gRPC::grpc++ ALIAS PkgConfig::GRPCPP)
  find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
else()
  set(GRPC_CPP_PLUGIN $<TARGET_FILE:gRPC::grpc_cpp_plugin>)
endif()
