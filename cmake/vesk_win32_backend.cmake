# The Windows backend behind the host, GPU and text interfaces: Win32
# windows, Direct3D 11 with HLSL compiled at run time, DirectWrite,
# Direct2D and WIC.  Included by the top-level CMakeLists.txt when the
# target is Windows; defines the same object libraries the Linux backend
# does, and vesk_win32_libs, what they link with.
file(GLOB VESK_GPU_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gpu/vesk_d3d11_win32*.cpp)
add_library(vesk_gpu_objs OBJECT ${VESK_GPU_SOURCES})

file(GLOB VESK_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/vesk_host_win32*.cpp)
list(APPEND VESK_HOST_SOURCES ${CMAKE_SOURCE_DIR}/src/host/vesk_host_list_win32.cpp)
add_library(vesk_host_objs OBJECT ${VESK_HOST_SOURCES})

file(GLOB VESK_MEDIA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/text/vesk_text_win32*.cpp)
add_library(vesk_media_objs OBJECT ${VESK_MEDIA_SOURCES})

target_sources(vesk_core_objs PRIVATE src/host/vesk_win32.cpp)

# dcomp, d3dcompiler, dwrite and d2d1 are loaded at run time; the rest are
# system DLLs every Windows has.  The C++ and thread runtimes are linked
# in, so the DLL needs nothing from the compiler at run time.
add_library(vesk_win32_libs INTERFACE)
target_link_libraries(vesk_win32_libs INTERFACE
  d3d11 dxgi user32 gdi32 ole32 windowscodecs uuid)
target_link_options(vesk_win32_libs INTERFACE -static)
foreach(objs vesk_gpu_objs vesk_host_objs vesk_media_objs vesk_core_objs)
  # Windows headers without min/max macros, at the Windows 10 level.
  target_compile_definitions(${objs} PUBLIC NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endforeach()
