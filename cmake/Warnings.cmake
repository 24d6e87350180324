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
#
# FAST marks a module that every scrape runs through: Release builds it at
# -O2 where the rest is built for size (see CMAKE_CXX_FLAGS_RELEASE).
function(fathomly_module name)
  cmake_parse_arguments(ARG "FAST" "" "SOURCES;DEPS" ${ARGN})
  add_library(fathomly_${name} STATIC ${ARG_SOURCES})
  target_include_directories(fathomly_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fathomly_${name} PUBLIC ${ARG_DEPS} PRIVATE fathomly_warnings)
  if(ARG_FAST)
    target_compile_options(fathomly_${name} PRIVATE $<$<CONFIG:Release>:-O2>)
  endif()
endfunction()

# Test labels. Every test carries exactly one label for its module and one
# for its kind, so that `ctest -L <label>` selects by either:
#   module: the src/ module it tests (api, https, http, server, prom,
#           metrics, config, flags, logger, ratelimit, utils, webconfig) or
#           what else it checks (tools: the mock API under tools/; exporter:
#           the whole program; deploy: the files under deploy/);
#   kind:   unit        the code in this process, or child processes built
#                       for the test (the mock API, the configuration probe);
#           integration the real fathomly program;
#           peer        a real outside program reads or drives ours
#                       (Prometheus, promtool, protoc, Chromium, systemd-analyze),
#                       whether or not the fathomly program runs too.
# Further labels select groups that scripts and people pick by hand: slow
# (waits out the 10-second limit), capacity (takes every descriptor), mock
# (talks to the mock API), faults, browser, fuzz (seed replays), package.
# A test added with add_test() sets the same two labels with set_tests_properties.
set(FATHOMLY_TEST_KINDS unit integration peer)

# fathomly_check_test_labels(MODULE KIND EXTRA_LABELS) stops the configuration
# when the module or the kind is missing, the kind is unknown, or the extra
# labels name a second kind.
function(fathomly_check_test_labels name module kind)
  if(NOT module)
    message(FATAL_ERROR "test ${name}: MODULE <module> is required (see cmake/Warnings.cmake)")
  endif()
  if(NOT kind IN_LIST FATHOMLY_TEST_KINDS)
    message(FATAL_ERROR "test ${name}: KIND must be one of ${FATHOMLY_TEST_KINDS}, not '${kind}'")
  endif()
  foreach(label ${ARGN})
    if(label IN_LIST FATHOMLY_TEST_KINDS)
      message(FATAL_ERROR "test ${name}: the kind goes in KIND, not LABELS ('${label}')")
    endif()
  endforeach()
endfunction()

# fathomly_test(NAME MODULE <module> KIND <kind> [LABELS extra...] [SERIAL]
#               SOURCES... DEPS ...) defines a GoogleTest executable and
# registers its cases with CTest, labelled MODULE, KIND and LABELS.
function(fathomly_test name)
  cmake_parse_arguments(ARG "SERIAL" "MODULE;KIND" "SOURCES;DEPS;LABELS" ${ARGN})
  fathomly_check_test_labels(${name} "${ARG_MODULE}" "${ARG_KIND}" ${ARG_LABELS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main fathomly_warnings)
  target_compile_definitions(${name} PRIVATE
    FATHOMLY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FATHOMLY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A test's own code builds at -O1 with line tables only: half the time of
  # -O2 -g, and failures and stack traces still name file and line. What it
  # tests, the modules, keeps the build type's flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1;-g1>)
  # SERIAL: the test needs the machine to itself (thousands of sockets).
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  # Test names are the gtest names: a parameterised case is named by its
  # suite's name generator, never by the bytes of its parameter.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_LIST ${name}_cases
    PROPERTIES ${serial})
  # The labels are set once the cases are known: gtest_discover_tests passes
  # its PROPERTIES through a command line, which splits a list value.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(labels ${ARG_MODULE} ${ARG_KIND} ${ARG_LABELS})
  file(WRITE ${labels_file}
    "if(${name}_cases)\n"
    "  set_tests_properties(\${${name}_cases} PROPERTIES LABELS [==[${labels}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
