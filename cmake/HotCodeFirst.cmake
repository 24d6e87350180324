# Links a program with the code its start-up and its scrapes run placed
# together at the front of its text, in the order of cmake/hot-functions.txt
# (written by scripts/update-hot-functions.sh).
#
# Why: most of the statically linked code (OpenSSL's every algorithm, the
# parts of yaml-cpp and the C++ runtime nobody calls) is never run, but in
# link order the few kilobytes that do run are spread over all of it. The
# kernel maps a program's file pages in blocks of 64 kB and more around each
# page touched, so scattered code keeps nearly all of the text resident; kept
# together, about half of it stays out of memory.
#
# Needs LLVM's linker, lld 15 or newer (GNU ld has no symbol ordering, and
# lld only packs relative relocations from version 15). Names in the list
# that a build lacks (another architecture's assembly, renamed functions)
# are skipped, so a stale list only costs memory, never correctness.
option(FATHOMLY_HOT_CODE_FIRST "Link with lld, the code start-up and scrapes run placed first" ON)
set(FATHOMLY_HOT_FUNCTIONS ${CMAKE_CURRENT_LIST_DIR}/hot-functions.txt)

function(fathomly_link_hot_code_first target)
  if(NOT FATHOMLY_HOT_CODE_FIRST OR NOT FATHOMLY_STATIC_LIBRARIES)
    return()
  endif()
  find_program(FATHOMLY_LLD NAMES ld.lld-16 ld.lld-17 ld.lld-18 ld.lld-19 ld.lld-15 ld.lld)
  if(NOT FATHOMLY_LLD)
    message(WARNING "lld not found: ${target} is linked in link order (install lld-16)")
    return()
  endif()
  execute_process(COMMAND ${FATHOMLY_LLD} --version OUTPUT_VARIABLE lld_version)
  string(REGEX MATCH "LLD ([0-9]+)" lld_major "${lld_version}")
  if(CMAKE_MATCH_1 LESS 15)
    message(WARNING "${FATHOMLY_LLD} is older than lld 15: ${target} is linked in link order")
    return()
  endif()
  # GCC runs "ld.lld" for -fuse-ld=lld and looks for it first in -B's
  # directory: give it the versioned program under that name.
  set(linker_dir ${CMAKE_BINARY_DIR}/lld)
  file(MAKE_DIRECTORY ${linker_dir})
  file(CREATE_LINK ${FATHOMLY_LLD} ${linker_dir}/ld.lld SYMBOLIC)
  target_link_options(${target} PRIVATE -fuse-ld=lld -B${linker_dir}/
    -Wl,--symbol-ordering-file=${FATHOMLY_HOT_FUNCTIONS} -Wl,--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${FATHOMLY_HOT_FUNCTIONS})
endfunction()
