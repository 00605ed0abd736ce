# Every dependency is a Debian package installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
# Textures: both libraries are fuzzed upstream, which matters for downloaded images.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# Colliders and ray casts: Bullet's collision library in single precision, like our vectors.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)

find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(CLI11 REQUIRED)

# Standalone Asio is headers only (the TCP socket and the test game server).
find_path(QORVALE_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(qorvale::asio INTERFACE IMPORTED)
target_include_directories(qorvale::asio INTERFACE ${QORVALE_ASIO_INCLUDE_DIR})
target_link_libraries(qorvale::asio INTERFACE Threads::Threads)

# Debian ships cpp-httplib compiled with OpenSSL support: the header declares, the shared
# library implements, and the header must be read with the same switch for the layouts to
# match. Only its server is used, for the demo's and the tests' update servers on 127.0.0.1.
find_library(QORVALE_CPP_HTTPLIB cpp-httplib REQUIRED)
add_library(qorvale::httplib UNKNOWN IMPORTED)
set_target_properties(qorvale::httplib PROPERTIES IMPORTED_LOCATION ${QORVALE_CPP_HTTPLIB})
target_compile_definitions(qorvale::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(qorvale::httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

if(QORVALE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QORVALE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
