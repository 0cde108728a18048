/*
 * The Windows side of the same contract. ReadRegularFile opens with CreateFileA and sharing flags
 * that let others write or delete meanwhile, refuses anything GetFileType does not call a disk
 * file, checks the size and reads it with one ReadFile. ReplaceFileWhole writes a ".new" file
 * through stdio, commits it with _commit, then moves it over the target. TextOf turns system codes
 * into the reasons shown.
 */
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

// A missing folder on the way counts as missing too, the same as ENOENT does on POSIX.
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* contents, std::string* error) {
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, so it fails here;
  // a pipe or a device opens, and GetFileType tells it from a disk file.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return FileRead::kMissing;
    *error = path + ": cannot be read (" + TextOf(code) + ")";
    return FileRead::kFailed;
  }
  bool good = false;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *error = path + ": not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    *error = path + ": cannot be read (" + TextOf(GetLastError()) + ")";
  } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    *error = path + ": over " + std::to_string(maxBytes) + " bytes";
  } else {
    std::string read(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile entirely, so no pointer into an empty string is passed.
    good = read.empty() || ReadFile(file, &read[0], static_cast<DWORD>(read.size()), &got, nullptr);
    if (good) {
      read.resize(read.empty() ? 0 : got);  // a file cut short meanwhile reads as what is left
      *contents = std::move(read);
    } else {
      *error = path + ": cannot be read (" + TextOf(GetLastError()) + ")";
    }
  }
  CloseHandle(file);
  return good ? FileRead::kRead : FileRead::kFailed;
}

bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error) {
  const std::string fresh = path + kNewSuffix;
  FILE* file = fopen(fresh.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + fresh;
    return false;
  }
  const bool written = fwrite(contents.data(), 1, contents.size(), file) == contents.size() && fflush(file) == 0 &&
                       _commit(_fileno(file)) == 0;
  // fclose comes first in this condition, so the file is closed on every path before DeleteFileA
  // removes it.
  if (fclose(file) != 0 || !written) {
    DeleteFileA(fresh.c_str());
    *error = "cannot write " + fresh;
    return false;
  }
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target, and
  // MOVEFILE_WRITE_THROUGH returns only once the move has been written to the disk.
  if (!MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot rename " + fresh + " to " + path + " (" + TextOf(GetLastError()) + ")";
    return false;
  }
  return true;
}

// Winsock keeps its own last error; a failed bind reports there.
std::string SystemErrorText() {
  // A nonzero Winsock error takes precedence, so GetLastError is used only when Winsock reports
  // nothing.
  const int socketError = WSAGetLastError();
  return TextOf(socketError != 0 ? static_cast<DWORD>(socketError) : GetLastError());
}

}  // namespace orv::server
