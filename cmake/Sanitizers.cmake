# FATHOMLY_SANITIZE builds everything of ours (libraries, the exporter, the
# mock API, the tests) with a sanitizer:
#   -DFATHOMLY_SANITIZE=address,undefined   AddressSanitizer (with leak
#                                           checking) and UBSan
#   -DFATHOMLY_SANITIZE=thread              ThreadSanitizer
# Empty (the default) builds without. Include this file before any target is
# defined: the flags are directory-wide and reach every target made after it.
set(FATHOMLY_SANITIZE "" CACHE STRING
    "Sanitizers to build with: empty, \"address,undefined\" or \"thread\"")
set_property(CACHE FATHOMLY_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(FATHOMLY_SANITIZE STREQUAL "")
  return()
endif()
if(NOT FATHOMLY_SANITIZE MATCHES "^(address,undefined|thread)$")
  message(FATAL_ERROR
    "FATHOMLY_SANITIZE must be empty, \"address,undefined\" or \"thread\", "
    "not \"${FATHOMLY_SANITIZE}\"")
endif()
if(FATHOMLY_FUZZ AND NOT FATHOMLY_SANITIZE STREQUAL "address,undefined")
  # The fuzz targets bring AddressSanitizer, which does not mix with
  # ThreadSanitizer. With address,undefined one build serves both the test
  # suite and the fuzzers.
  message(FATAL_ERROR "FATHOMLY_FUZZ goes only with FATHOMLY_SANITIZE=address,undefined")
endif()

set(fathomly_sanitizer_flags -fsanitize=${FATHOMLY_SANITIZE} -fno-omit-frame-pointer)
if(FATHOMLY_SANITIZE MATCHES "undefined")
  # Undefined behaviour ends the program like any other report, so a test
  # run cannot pass over it with a line on standard error.
  list(APPEND fathomly_sanitizer_flags -fno-sanitize-recover=undefined)
endif()
add_compile_options(${fathomly_sanitizer_flags})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis reports false "may be used uninitialized" warnings
  # in instrumented code (std::regex, std::function), which -Werror turns
  # into errors. The sanitizers themselves check the real thing at run time.
  add_compile_options(-Wno-maybe-uninitialized)
  if(FATHOMLY_SANITIZE STREQUAL "thread")
    # Boost.Asio's fenced blocks use std::atomic_thread_fence, which GCC
    # warns ThreadSanitizer does not model. The warning is about the
    # library's code; what it could cost is a report too many, never one
    # too few, and a run with zero reports stays conclusive.
    add_compile_options(-Wno-tsan)
  endif()
endif()
add_link_options(${fathomly_sanitizer_flags})
message(STATUS "Sanitizers: ${FATHOMLY_SANITIZE}")
