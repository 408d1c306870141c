cmake_minimum_required(VERSION 3.25)
# The DLLs vesk-core.dll imports (objdump -p) must all come with Windows:
# the compiler's C++, gcc and thread runtimes are linked in, so that a
# stock Emacs loads the DLL with nothing beside it.
#   cmake -DOBJDUMP=... -DMODULE=... -P check_dll_imports.cmake
set(system_dlls kernel32.dll user32.dll gdi32.dll ole32.dll d3d11.dll dxgi.dll
  windowscodecs.dll msvcrt.dll ucrtbase.dll)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(imports "")
set(foreign "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
  # The UCRT's API sets stand for ucrtbase.dll in a native MSYS2 build.
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-crt-[a-z0-9-]+\\.dll$")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  list(JOIN foreign " " foreign)
  message(FATAL_ERROR "${MODULE} imports DLLs Windows does not have: ${foreign}")
endif()
if(NOT "kernel32.dll" IN_LIST imports)
  message(FATAL_ERROR "no import table read from ${MODULE}")
endif()
list(JOIN imports " " imports)
message(STATUS "imports only system DLLs: ${imports}")
