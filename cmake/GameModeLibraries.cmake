# The libraries under the game modes, as the same targets in every flavour:
#   orv_lua          Lua 5.4, its C API (scripting/ puts sol2 on top)
#   SQLite::SQLite3  SQLite (store/: a database per mode, the accounts)
#   orv_argon2       Argon2's reference code (store/: password hashes)
# The Linux flavours take them from Debian's packages (liblua5.4-dev,
# libsqlite3-dev, libargon2-dev; their :i386 builds for x86), installed by
# tools/bootstrap.sh. No mingw build of them is packaged, so the Win32 flavour
# compiles them here from their unchanged sources beside the project folder
# (ORV_LUA_SOURCE, ORV_SQLITE_SOURCE, ORV_ARGON2_SOURCE) into static libraries
# that orvaned.exe holds: a Windows server needs no DLL for its game modes.

if(NOT WIN32)
  find_path(ORV_LUA_INCLUDE_DIR lua.h PATHS /usr/include/lua5.4 NO_DEFAULT_PATH)
  find_library(ORV_LUA_LIBRARY NAMES lua5.4)
  if(NOT ORV_LUA_INCLUDE_DIR OR NOT ORV_LUA_LIBRARY)
    message(FATAL_ERROR "Lua 5.4 not found: install liblua5.4-dev (tools/bootstrap.sh)")
  endif()
  add_library(orv_lua INTERFACE)
  target_include_directories(orv_lua SYSTEM INTERFACE ${ORV_LUA_INCLUDE_DIR})
  target_link_libraries(orv_lua INTERFACE ${ORV_LUA_LIBRARY})
  # Debian's Lua is compiled as C: sol2 reads its headers inside extern "C".
  target_compile_definitions(orv_lua INTERFACE SOL_USING_CXX_LUA=0)

  find_package(SQLite3 REQUIRED)

  find_library(ORV_ARGON2_LIBRARY argon2 REQUIRED)
  find_path(ORV_ARGON2_INCLUDE_DIR argon2.h REQUIRED)
  add_library(orv_argon2 INTERFACE)
  target_include_directories(orv_argon2 SYSTEM INTERFACE ${ORV_ARGON2_INCLUDE_DIR})
  target_link_libraries(orv_argon2 INTERFACE ${ORV_ARGON2_LIBRARY})
  return()
endif()

set(ORV_LUA_SOURCE ${PROJECT_SOURCE_DIR}/../shared/lua-5.4.4 CACHE PATH "Lua 5.4 source folder (Win32 flavour)")
set(ORV_SQLITE_SOURCE ${PROJECT_SOURCE_DIR}/../shared/sqlite-3.49.2 CACHE PATH "SQLite amalgamation folder (Win32 flavour)")
set(ORV_ARGON2_SOURCE ${PROJECT_SOURCE_DIR}/../shared/argon2-20171227 CACHE PATH "Argon2 reference source folder (Win32 flavour)")

# orv_foreign_sources(<var> <what> <setting> <folder> <files...>): the files'
# full paths in <var>; stops the configure with one message naming the folder
# when it or one of the files is missing.
function(orv_foreign_sources var what setting folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "${what} source not found: the folder ${folder} is missing "
      "(the Win32 flavour compiles ${what} from it; put it there or name another "
      "with -D${setting}=FOLDER)")
  endif()
  set(paths "")
  foreach(file ${ARGN})
    if(NOT EXISTS "${folder}/${file}")
      message(FATAL_ERROR "${what} source incomplete: ${folder}/${file} is missing")
    endif()
    list(APPEND paths "${folder}/${file}")
  endforeach()
  set(${var} ${paths} PARENT_SCOPE)
endfunction()

# Code from elsewhere is compiled with warnings off: the project's warnings,
# as errors, would fail the build on what its authors accept.
function(orv_foreign_library target)
  target_compile_options(${target} PRIVATE -w)
endfunction()

# Lua: the core and the standard libraries as Lua's own makefile lists them
# (not lua.c and luac.c, the stand-alone programs; not the test harness
# ltests.c or onelua.c of a source checkout). A release's tarball has them in
# src/, a checkout at its top. Compiled as C; luaconf.h turns on its Windows
# parts itself (LUA_USE_WINDOWS) on _WIN32.
set(_lua_dir ${ORV_LUA_SOURCE})
if(EXISTS ${ORV_LUA_SOURCE}/src/lua.h)
  set(_lua_dir ${ORV_LUA_SOURCE}/src)
endif()
orv_foreign_sources(ORV_LUA_SOURCES "Lua 5.4" ORV_LUA_SOURCE ${_lua_dir}
  lapi.c lcode.c lctype.c ldebug.c ldo.c ldump.c lfunc.c lgc.c llex.c lmem.c lobject.c lopcodes.c
  lparser.c lstate.c lstring.c ltable.c ltm.c lundump.c lvm.c lzio.c
  lauxlib.c lbaselib.c lcorolib.c ldblib.c liolib.c lmathlib.c loadlib.c loslib.c lstrlib.c ltablib.c
  lutf8lib.c linit.c lua.h luaconf.h lualib.h lauxlib.h)
list(FILTER ORV_LUA_SOURCES INCLUDE REGEX "\\.c$")
file(STRINGS ${_lua_dir}/lua.h _lua_version REGEX "^#define LUA_VERSION_NUM[ \t]+[0-9]+")
if(NOT _lua_version MATCHES "504$")
  message(FATAL_ERROR "${_lua_dir} is not Lua 5.4 (lua.h: ${_lua_version}); the game modes need Lua 5.4")
endif()
add_library(orv_lua STATIC ${ORV_LUA_SOURCES})
orv_foreign_library(orv_lua)
# What users of Lua may include: its four public headers, linked into a
# folder of their own (a checkout's top holds Lua's internal headers too).
set(_lua_public ${CMAKE_BINARY_DIR}/lua-include)
file(MAKE_DIRECTORY ${_lua_public})
foreach(header lua.h luaconf.h lualib.h lauxlib.h)
  file(CREATE_LINK ${_lua_dir}/${header} ${_lua_public}/${header} SYMBOLIC)
endforeach()
target_include_directories(orv_lua PRIVATE ${_lua_dir})
target_include_directories(orv_lua SYSTEM INTERFACE ${_lua_public})
# Lua compiled as C: sol2 reads its headers inside extern "C" (sol2's
# default too, as no lua.hpp is on the path; said here so that it stays so).
target_compile_definitions(orv_lua INTERFACE SOL_USING_CXX_LUA=0)

# SQLite: its one-file amalgamation with its default options (thread-safe;
# the Windows file layer is sqlite3.c's own).
orv_foreign_sources(ORV_SQLITE_SOURCES "SQLite" ORV_SQLITE_SOURCE ${ORV_SQLITE_SOURCE} sqlite3.c sqlite3.h)
add_library(orv_sqlite3 STATIC ${ORV_SQLITE_SOURCE}/sqlite3.c)
orv_foreign_library(orv_sqlite3)
target_include_directories(orv_sqlite3 SYSTEM PUBLIC ${ORV_SQLITE_SOURCE})
# The name CMake's FindSQLite3 gives on Linux, so that folders link one name.
add_library(SQLite::SQLite3 ALIAS orv_sqlite3)

# Argon2: the portable reference code (ref.c, not the SSE opt.c), with its
# Windows threads (thread.c) for hashes of more than one lane.
orv_foreign_sources(ORV_ARGON2_SOURCES "Argon2" ORV_ARGON2_SOURCE ${ORV_ARGON2_SOURCE}
  src/argon2.c src/core.c src/encoding.c src/ref.c src/thread.c src/blake2/blake2b.c include/argon2.h)
list(FILTER ORV_ARGON2_SOURCES INCLUDE REGEX "\\.c$")
add_library(orv_argon2 STATIC ${ORV_ARGON2_SOURCES})
orv_foreign_library(orv_argon2)
target_include_directories(orv_argon2 PRIVATE ${ORV_ARGON2_SOURCE}/src)
target_include_directories(orv_argon2 SYSTEM PUBLIC ${ORV_ARGON2_SOURCE}/include)
