// The panel's page: every file of the tree's panel/ folder, built into the
// program (cmake/EmbedFiles.cmake writes the table at build time), so the
// server needs no files beside it to serve the page.
//
// Threading: the table is constant.
#pragma once

#include <cstddef>
#include <vector>

namespace orv::server {

struct PanelFile {
  const char* name;  // "index.html": the file's name in panel/
  const unsigned char* data;
  std::size_t size;
};

// Every file, in the order of their names.
const std::vector<PanelFile>& PanelFiles();

}  // namespace orv::server
