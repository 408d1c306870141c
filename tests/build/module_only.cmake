# SPDX-License-Identifier: GPL-3.0-or-later
# Configures SOURCE with VESK_MODULE_ONLY into BINARY, where GoogleTest and
# Google Benchmark cannot be found, and builds the module alone: what a
# package manager's first-use build does.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${BINARY})
find_program(NINJA ninja)
if(NINJA)
  set(generator Ninja)
else()
  set(generator "Unix Makefiles")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${generator}
    -DCMAKE_BUILD_TYPE=Release -DVESK_MODULE_ONLY=ON
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the module alone failed")
endif()
file(READ ${BINARY}/CMakeCache.txt cache)
foreach(unwanted LIBTIFF XTEST benchmark_DIR GTest_DIR)
  string(FIND "${cache}" "${unwanted}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the module-only configure looked for ${unwanted}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target vesk-core
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the module alone failed")
endif()
file(GLOB module ${BINARY}/vesk-core.*)
if(NOT module)
  message(FATAL_ERROR "no vesk-core module in ${BINARY}")
endif()
