# Writes what the built program prints for one flag to a file, optionally
# compressed the way Debian wants it (see GzipFile.cmake).
#
#   cmake -DPROGRAM=<path> -DFLAG=<--flag> -DOUTPUT=<file> [-DGZIP=ON]
#         [-DEMULATOR=<qemu-aarch64>] -P WriteProgramOutput.cmake
#
# The program runs in an empty directory of its own with
# NEXTDNS_CONFIG_PATH unset, so that the default of --config.file in the
# manual page is the one a fresh start on any machine shows, not a file
# lying around the build tree.
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM FLAG OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "WriteProgramOutput.cmake: -D${required}= is missing")
  endif()
endforeach()

set(work_dir ${OUTPUT}.run)
file(REMOVE_RECURSE ${work_dir})
file(MAKE_DIRECTORY ${work_dir})
unset(ENV{NEXTDNS_CONFIG_PATH})
set(ENV{COLUMNS} 80)

set(text ${OUTPUT}.txt)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${FLAG}
                WORKING_DIRECTORY ${work_dir}
                OUTPUT_FILE ${text}
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
file(REMOVE_RECURSE ${work_dir})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${FLAG} failed (${status}):\n${errors}")
endif()
file(SIZE ${text} size)
if(size EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${FLAG} printed nothing")
endif()

if(GZIP)
  set(INPUT ${text})
  include(${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake)
  file(REMOVE ${text})
else()
  file(RENAME ${text} ${OUTPUT})
endif()
