cmake_minimum_required(VERSION 3.25)
# Makes the Windows zip with scripts/package-windows from the cross build
# in BUILD, unpacks it and checks it: exactly the DLL, the Lisp files, the
# licence, the README and the manual, in one folder named for the version;
# the files as in the sources; the DLL's exports and imports.
#   cmake -DSOURCE=... -DBUILD=... -DOUT=... -DVERSION=... -DOBJDUMP=...
#         -P check_package.cmake
set(name vesk-${VERSION}-windows-x86_64)
file(REMOVE_RECURSE ${OUT})
# Warnings are errors, as in the cross build the Wine tests make.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env CI=true
    ${SOURCE}/scripts/package-windows --build-dir ${BUILD} --out ${OUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/package-windows failed (${rc})")
endif()
if(NOT EXISTS ${OUT}/${name}.zip)
  message(FATAL_ERROR "no ${name}.zip in ${OUT}")
endif()

set(unpacked ${OUT}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${OUT}/${name}.zip
  WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${name}.zip")
endif()

file(GLOB lisp RELATIVE ${SOURCE}/lisp ${SOURCE}/lisp/*.el)
set(from_source ${lisp} LICENSE README.md)
list(TRANSFORM lisp PREPEND ${SOURCE}/lisp/ OUTPUT_VARIABLE sources)
list(APPEND sources ${SOURCE}/LICENSE ${SOURCE}/README.md)
set(expected ${from_source} vesk-core.dll vesk.info)
list(TRANSFORM expected PREPEND ${name}/)
list(SORT expected)
file(GLOB_RECURSE found LIST_DIRECTORIES FALSE RELATIVE ${unpacked} ${unpacked}/*)
list(SORT found)
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " found)
  list(JOIN expected "\n  " expected)
  message(FATAL_ERROR "${name}.zip holds\n  ${found}\nand not\n  ${expected}")
endif()
foreach(file source IN ZIP_LISTS from_source sources)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${source} ${unpacked}/${name}/${file}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} in ${name}.zip is not the source's ${source}")
  endif()
endforeach()

set(MODULE ${unpacked}/${name}/vesk-core.dll)
set(EXPORTS ${SOURCE}/src/vesk_exports.txt)
include(${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check_dll_imports.cmake)
