cmake_minimum_required(VERSION 3.25)
# Builds the Info manual and fails on any error or warning makeinfo
# prints (it has no switch that makes warnings errors).
#   cmake -DMAKEINFO=... -DTEXI=... -DINFO=... -P check_info.cmake
execute_process(
  COMMAND ${MAKEINFO} --no-split -o ${INFO} ${TEXI}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "makeinfo ${TEXI} (exit ${status}):\n${out}${err}")
endif()
