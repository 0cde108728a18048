# Header-only libraries from Debian's packages, as INTERFACE targets:
#   orv_cli11         CLI11 (libcli11-dev), <CLI/CLI.hpp>
#   orv_tomlplusplus  toml++ (libtomlplusplus-dev), <toml++/toml.h>, header-only
# On Linux their headers lie on the compiler's own path. The Win32 flavour
# gets a folder of its own holding only the library's folder, since all of
# /usr/include would hide mingw's C headers behind the Linux ones.
function(orv_header_library target folder probe package)
  set(_system /usr/include/${folder})
  if(NOT EXISTS ${_system}/${probe})
    message(FATAL_ERROR "${_system}/${probe} not found: install ${package} (tools/bootstrap.sh)")
  endif()
  add_library(${target} INTERFACE)
  if(WIN32)
    set(_dir ${CMAKE_BINARY_DIR}/header-libraries/${target})
    file(MAKE_DIRECTORY ${_dir})
    if(NOT EXISTS ${_dir}/${folder})
      file(CREATE_LINK ${_system} ${_dir}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} SYSTEM INTERFACE ${_dir})
  endif()
endfunction()

orv_header_library(orv_cli11 CLI CLI.hpp libcli11-dev)
orv_header_library(orv_tomlplusplus toml++ toml.h libtomlplusplus-dev)

# cpp-httplib (libcpp-httplib-dev, a compiled library) with nlohmann-json
# (nlohmann-json3-dev): the server's status page and the tests that read it.
# Neither is packaged for mingw.
if(NOT WIN32)
  find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  add_library(orv_httplib INTERFACE)
  target_include_directories(orv_httplib INTERFACE ${HTTPLIB_INCLUDE_DIR} ${NLOHMANN_JSON_INCLUDE_DIR})
  target_link_libraries(orv_httplib INTERFACE ${HTTPLIB_LIBRARY} Threads::Threads)
  # The library was built with these; its header must be read the same way.
  target_compile_definitions(orv_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
endif()
