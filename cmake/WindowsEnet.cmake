# ENet for the Win32 flavour. No ENet for mingw is packaged, so the adapter is
# compiled against Debian's ENet headers (they carry ENet's Windows part) and
# linked against enet.dll through an import library made here from enet.def.
# Only the enet/ folder is put on the include path: all of /usr/include would
# hide mingw's own C headers behind the Linux ones.
# Result: ENET_INCLUDE_DIR and ENET_LIBRARY (a target), as find_library and
# find_path give them on Linux.
set(_enet_headers /usr/include/enet)
if(NOT EXISTS ${_enet_headers}/win32.h)
  message(FATAL_ERROR "ENet headers with the Windows part not found in ${_enet_headers} (libenet-dev)")
endif()
set(ENET_INCLUDE_DIR ${CMAKE_BINARY_DIR}/enet-include)
file(MAKE_DIRECTORY ${ENET_INCLUDE_DIR})
file(CREATE_LINK ${_enet_headers} ${ENET_INCLUDE_DIR}/enet SYMBOLIC)

set(_enet_def ${CMAKE_SOURCE_DIR}/cmake/enet.def)
set(_enet_implib ${CMAKE_BINARY_DIR}/enet-import/libenet.dll.a)
add_custom_command(OUTPUT ${_enet_implib}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/enet-import
  COMMAND ${CMAKE_DLLTOOL} --input-def ${_enet_def} --dllname enet.dll --output-lib ${_enet_implib}
  DEPENDS ${_enet_def}
  COMMENT "Import library for enet.dll")
add_custom_target(orv_enet_import DEPENDS ${_enet_implib})
add_library(orv_enet INTERFACE)
# ENET_DLL: the functions come from a DLL (dllimport); ws2_32 for the
# byte-order helpers that ENet's header maps to Winsock.
target_compile_definitions(orv_enet INTERFACE ENET_DLL)
target_link_libraries(orv_enet INTERFACE ${_enet_implib} ws2_32)
add_dependencies(orv_enet orv_enet_import)
set(ENET_LIBRARY orv_enet)
