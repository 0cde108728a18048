# Writes OUTPUT, a C++ source with the table of server/panel_files.h: every
# file directly in DIR (names of letters, digits, '.', '_', '-' only), its
# bytes as an array. Run as a script: cmake -DDIR=... -DOUTPUT=... -P EmbedFiles.cmake
file(GLOB files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(arrays "")
set(rows "")
set(index 0)
foreach(name IN LISTS files)
  if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
    continue()
  endif()
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # An empty file still needs an array of one element.
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}};\n")
  string(APPEND rows "      {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Written by cmake/EmbedFiles.cmake from the files of panel/; not to be edited.
#include \"server/panel_files.h\"

namespace orv::server {
namespace {

${arrays}
}  // namespace

const std::vector<PanelFile>& PanelFiles() {
  static const std::vector<PanelFile> kFiles = {
${rows}  };
  return kFiles;
}

}  // namespace orv::server
")
file(WRITE "${OUTPUT}" "${text}")
