# SPDX-License-Identifier: GPL-3.0-or-later
# Configures SOURCE with VESK_MODULE_ONLY into BINARY, where GoogleTest and
# Google Benchmark cannot be found and pkg-config knows only what
# vesk-build-module checks for, and builds the module alone: what a package
# manager's first-use build does on a system with only those packages.
#   cmake -DSOURCE=... -DBINARY=... -DEMACS=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P module_only.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${BINARY})
set(PC_DIR ${BINARY}-pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/module_pkg_config.cmake)
set(ENV{PKG_CONFIG_LIBDIR} ${PC_DIR})
unset(ENV{PKG_CONFIG_PATH})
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
# What a required package requires is on the pkg-config path too (libtiff-4
# for gdk-pixbuf-2.0): what the build asks pkg-config for by name must be
# what vesk-build-module checks for.
file(STRINGS ${BINARY}/CMakeCache.txt asked REGEX "^__pkg_config_arguments_")
foreach(entry IN LISTS asked)
  string(REGEX REPLACE "^[^=]*=" "" entry "${entry}")
  foreach(module IN LISTS entry)
    string(REGEX REPLACE "[<>=].*" "" module "${module}")
    if(NOT module MATCHES "^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$"
       AND NOT module IN_LIST checked)
      message(FATAL_ERROR "the module-only configure asked pkg-config for ${module}, \
which vesk-build-module does not check for")
    endif()
  endforeach()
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
