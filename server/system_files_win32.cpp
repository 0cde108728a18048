#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <stdio.h>

#include "server/system_files.h"

namespace orv::server {
namespace {

constexpr char kNewSuffix[] = ".new";

std::string TextOf(DWORD code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string out(text, length);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error) {
  const std::string fresh = path + kNewSuffix;
  FILE* file = fopen(fresh.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + fresh;
    return false;
  }
  const bool written = fwrite(contents.data(), 1, contents.size(), file) == contents.size() && fflush(file) == 0 &&
                       _commit(_fileno(file)) == 0;
  if (fclose(file) != 0 || !written) {
    DeleteFileA(fresh.c_str());
    *error = "cannot write " + fresh;
    return false;
  }
  if (!MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot rename " + fresh + " to " + path + " (" + TextOf(GetLastError()) + ")";
    return false;
  }
  return true;
}

// Winsock keeps its own last error; a failed bind reports there.
std::string SystemErrorText() {
  const int socketError = WSAGetLastError();
  return TextOf(socketError != 0 ? static_cast<DWORD>(socketError) : GetLastError());
}

}  // namespace orv::server
