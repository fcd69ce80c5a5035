# Third-party packages. On Debian they come from apt (scripts/setup-apt.sh); on Windows from the
# vcpkg manifest (vcpkg.json).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Protobuf REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/Grpc.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SndFile.cmake)
qcoro_enable_coroutines()
