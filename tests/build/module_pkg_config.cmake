# SPDX-License-Identifier: GPL-3.0-or-later
# Fills PC_DIR with links to the pkg-config files of the modules that
# vesk-build-module checks for (vesk--build-requirements in vesk.el, read
# from SOURCE with EMACS) and of what they require, public and private,
# and nothing else.  With PKG_CONFIG_LIBDIR set to PC_DIR a module build
# sees only those: one that needs more fails.  Included, it leaves the
# modules of the table in `checked'.
#   cmake -DSOURCE=... -DEMACS=... -DPC_DIR=... -P module_pkg_config.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${EMACS} --batch -Q -L ${SOURCE}/lisp -L ${SOURCE} --eval
    "(progn (require 'vesk) (princ (mapconcat (lambda (row) (nth 1 row)) (seq-filter (lambda (row) (eq (car row) 'pkg)) vesk--build-requirements) \";\")))"
  OUTPUT_VARIABLE checked
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR checked STREQUAL "")
  message(FATAL_ERROR "cannot read the pkg-config modules vesk.el checks for")
endif()

file(REMOVE_RECURSE ${PC_DIR})
file(MAKE_DIRECTORY ${PC_DIR})
set(pending ${checked})
set(seen "")
while(pending)
  list(POP_FRONT pending name)
  if(name IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${name})
  execute_process(COMMAND pkg-config --variable=pcfiledir ${name}
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${name}")
  endif()
  file(CREATE_LINK ${dir}/${name}.pc ${PC_DIR}/${name}.pc SYMBOLIC)
  foreach(kind requires requires-private)
    execute_process(COMMAND pkg-config --print-${kind} ${name}
      OUTPUT_VARIABLE lines RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --print-${kind} ${name} failed")
    endif()
    # One module a line, maybe followed by a version condition.
    string(REGEX MATCHALL "(^|\n)[^ \n]+" required "${lines}")
    foreach(module IN LISTS required)
      string(STRIP "${module}" module)
      list(APPEND pending ${module})
    endforeach()
  endforeach()
endwhile()
