# Third-party packages. On Debian they come from apt (scripts/setup-apt.sh); on Windows from the
# vcpkg manifest (vcpkg.json).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Protobuf REQUIRED)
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
qcoro_enable_coroutines()
