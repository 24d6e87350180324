# Every dependency comes from Debian's packages (scripts/install-deps.sh).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GnuTLS REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(prometheus-cpp REQUIRED COMPONENTS core)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)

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
