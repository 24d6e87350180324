# Every dependency comes from Debian's packages (scripts/install-deps.sh).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
# The exporter links the libraries Debian ships as static archives into
# itself (OpenSSL, yaml-cpp, fmt, libdeflate and the C++ runtime): only the
# code it uses is then loaded, and a small board keeps megabytes of
# shared-library pages free.
option(FATHOMLY_STATIC_LIBRARIES
       "Link OpenSSL, yaml-cpp, fmt, libdeflate and the C++ runtime statically" ON)
if(FATHOMLY_STATIC_LIBRARIES)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL REQUIRED)
if(FATHOMLY_STATIC_LIBRARIES)
  # Each function and object in a section of its own, so that the linker
  # leaves out what the program never calls.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()
find_package(yaml-cpp REQUIRED)
# yaml-cpp's package names its shared library; the static archive sits
# beside it.
add_library(fathomly_yaml_cpp INTERFACE)
if(FATHOMLY_STATIC_LIBRARIES)
  find_library(YAML_CPP_STATIC_LIBRARY NAMES libyaml-cpp.a REQUIRED)
  get_target_property(yaml_cpp_includes yaml-cpp INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(fathomly_yaml_cpp SYSTEM INTERFACE ${yaml_cpp_includes})
  target_link_libraries(fathomly_yaml_cpp INTERFACE ${YAML_CPP_STATIC_LIBRARY})
else()
  target_link_libraries(fathomly_yaml_cpp INTERFACE yaml-cpp)
endif()
find_package(nlohmann_json 3 REQUIRED)
find_package(prometheus-cpp REQUIRED COMPONENTS core)
find_package(fmt REQUIRED)
# Debian ships fmt as a shared library only; a static build compiles it in
# from its headers instead, so that no shared library pulls the shared C++
# runtime back in.
add_library(fathomly_fmt INTERFACE)
if(FATHOMLY_STATIC_LIBRARIES)
  target_link_libraries(fathomly_fmt INTERFACE fmt::fmt-header-only)
else()
  target_link_libraries(fathomly_fmt INTERFACE fmt::fmt)
endif()
# Libraries without a CMake package are found with pkg-config.
find_package(PkgConfig REQUIRED)
# HTTP/2 framing and HPACK (libnghttp2-dev).
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
# gzip of the answers (libdeflate-dev); the static archive sits beside the
# shared library.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(fathomly_libdeflate INTERFACE)
if(FATHOMLY_STATIC_LIBRARIES)
  find_library(LIBDEFLATE_STATIC_LIBRARY NAMES libdeflate.a HINTS ${LIBDEFLATE_LIBRARY_DIRS}
               REQUIRED)
  target_include_directories(fathomly_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIRS})
  target_link_libraries(fathomly_libdeflate INTERFACE ${LIBDEFLATE_STATIC_LIBRARY})
else()
  target_link_libraries(fathomly_libdeflate INTERFACE PkgConfig::LIBDEFLATE)
endif()

# bcrypt for the web configuration's password hashes: crypt_r of the
# system's libxcrypt (libcrypt-dev), which has no CMake package.
find_path(CRYPT_INCLUDE_DIR crypt.h REQUIRED)
find_library(CRYPT_LIBRARY crypt REQUIRED)
add_library(crypt INTERFACE)
target_include_directories(crypt SYSTEM INTERFACE ${CRYPT_INCLUDE_DIR})
target_link_libraries(crypt INTERFACE ${CRYPT_LIBRARY})

# kainjow mustache is a single header without a CMake package.
find_path(MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
add_library(mustache INTERFACE)
target_include_directories(mustache SYSTEM INTERFACE ${MUSTACHE_INCLUDE_DIR})

# Boost.Beast and Asio are header-only; this target carries their settings.
add_library(beast INTERFACE)
target_link_libraries(beast INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(beast INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
# Debug builds keep Boost's assertions on, through our handler
# (src/boost_assert), which lets one wrong assertion of Boost 1.74's HTTP
# parser pass.
target_compile_definitions(beast INTERFACE $<$<CONFIG:Debug>:BOOST_ENABLE_ASSERT_HANDLER>)
target_link_libraries(beast INTERFACE fathomly_boost_assert)

if(FATHOMLY_BUILD_TESTS OR FATHOMLY_BUILD_BENCH)
  # The HTTP client of the tests and the load tools; the exporter has its own.
  find_package(CURL REQUIRED)
  # zlib reads the exporter's gzip answers back as a scraper would, and is one
  # of the libraries the gzip benchmark weighs.
  find_package(ZLIB REQUIRED)
endif()
if(FATHOMLY_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The tests read our protobuf exposition back with the protobuf library.
  find_package(Protobuf REQUIRED)
  include(GoogleTest)
endif()
if(FATHOMLY_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
