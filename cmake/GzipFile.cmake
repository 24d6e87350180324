# Compresses a file the way Debian wants it: gzip -9n (no name, no time
# stamp, so the same input always gives the same bytes).
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P GzipFile.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${INPUT} failed (${status})")
endif()
