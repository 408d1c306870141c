cmake_minimum_required(VERSION 3.25)
# Lays out TREE the way a package archive builds vesk from the recipe in
# SOURCE/recipes/vesk (each match of a :files entry at the top, by its
# own name), then checks that the Lisp files and the manual are there, that
# vesk.el finds the sources from there, and that the module configures and
# builds from that tree alone.
#   cmake -DSOURCE=... -DTREE=... -DBINARY=... -DEMACS=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DMODULE_ONLY=.../module_only.cmake -P recipe_tree.cmake
file(READ ${SOURCE}/recipes/vesk recipe)
string(REGEX MATCH ":files[ \t\r\n]*\\(([^)]*)\\)" files_form "${recipe}")
if(NOT files_form)
  message(FATAL_ERROR "recipes/vesk has no :files list")
endif()
string(REGEX MATCHALL "\"[^\"]+\"" specs "${CMAKE_MATCH_1}")

file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE})
foreach(spec IN LISTS specs)
  string(REPLACE "\"" "" spec "${spec}")
  file(GLOB matches LIST_DIRECTORIES true ${SOURCE}/${spec})
  if(NOT matches)
    message(FATAL_ERROR "recipes/vesk: ${spec} matches nothing")
  endif()
  file(COPY ${matches} DESTINATION ${TREE})
endforeach()

foreach(wanted vesk.el vesk-2d.el vesk.texi CMakeLists.txt include/vesk_abi.h
               src/vesk_exports.txt)
  if(NOT EXISTS ${TREE}/${wanted})
    message(FATAL_ERROR "the recipe does not ship ${wanted}")
  endif()
endforeach()

# vesk.el sits beside CMakeLists.txt here, not one level below it.
execute_process(
  COMMAND ${EMACS} --batch -Q -L ${TREE} --eval
    "(progn (require 'vesk) (kill-emacs (if (equal (vesk--root) (file-name-as-directory \"${TREE}\")) 0 1)))"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vesk.el does not find the sources beside it in ${TREE}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${TREE} -DBINARY=${BINARY} -DEMACS=${EMACS}
    -DC_COMPILER=${C_COMPILER} -DCXX_COMPILER=${CXX_COMPILER} -P ${MODULE_ONLY}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the module does not build from the recipe's files")
endif()
