# Our own code builds with warnings as errors; third-party headers are
# included as system headers so their warnings do not stop the build.
add_library(fathomly_warnings INTERFACE)
target_compile_options(fathomly_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
# GCC 12 reports -Wrestrict falsely inside libstdc++ for `"text" + std::string`
# at -O3 (GCC bug 105329), which would break every Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(fathomly_warnings INTERFACE -Wno-restrict)
endif()

# fathomly_module(NAME SOURCES... [DEPS ...]) defines the static library
# fathomly_NAME with src/ on its include path and our warning flags.
function(fathomly_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(fathomly_${name} STATIC ${ARG_SOURCES})
  target_include_directories(fathomly_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fathomly_${name} PUBLIC ${ARG_DEPS} PRIVATE fathomly_warnings)
endfunction()

# fathomly_test(NAME [SERIAL] SOURCES... DEPS ...) defines a GoogleTest executable and
# registers its cases with CTest.
function(fathomly_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main fathomly_warnings)
  target_compile_definitions(${name} PRIVATE
    FATHOMLY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FATHOMLY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # SERIAL: the test needs the machine to itself (thousands of sockets).
  if(ARG_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
