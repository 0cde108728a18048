#include "server/start_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "server/ban_list.h"
#include "server/system_files.h"

namespace orv::server {
namespace {

namespace fs = std::filesystem;

std::string Reason() { return errno != 0 ? std::strerror(errno) : "unknown reason"; }

// The folder a file of `path` lies in; "." for a bare name.
fs::path FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool IsFolder(const fs::path& folder) {
  std::error_code code;
  return fs::is_directory(folder, code);
}

// Its kind, or not_found (also when it cannot be looked at: opening it then
// names the reason).
fs::file_type KindOf(const std::string& path) {
  std::error_code code;
  return fs::status(path, code).type();
}

// Read as the start reads it, so that both refuse the same files with the
// same line.
void CheckBanFile(const std::string& path, std::vector<std::string>* faults) {
  std::string contents;
  std::string error;
  switch (ReadRegularFile(path, kMaxBanFileBytes, &contents, &error)) {
    case FileRead::kRead:
      return;
    case FileRead::kFailed:
      faults->push_back(error);
      return;
    case FileRead::kMissing:
      if (!IsFolder(FolderOf(path))) {
        faults->push_back("the ban file's folder " + FolderOf(path).string() + " does not exist (ban file " + path + ")");
      }
      return;
  }
}

void CheckLog(const std::string& path, std::vector<std::string>* faults) {
  const fs::file_type kind = KindOf(path);
  // A FIFO would block the opening until a reader comes. A device
  // (/dev/null, a terminal) is as good as a file; a folder fails to open.
  if (kind == fs::file_type::fifo || kind == fs::file_type::socket || kind == fs::file_type::block) {
    faults->push_back("cannot open the log " + path + " (not a regular file)");
    return;
  }
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    faults->push_back("cannot open the log " + path + " (" + Reason() + ")");
    return;
  }
  std::fclose(file);
  if (kind == fs::file_type::not_found) std::remove(path.c_str());
}

// The modes are read from the folder; the data folder may be absent (the
// game modes create it) but must not be something else.
void CheckGameModeFolders(const ServerSettings& settings, std::vector<std::string>* faults) {
  const fs::file_type scripts = KindOf(settings.scriptsFolder);
  if (scripts == fs::file_type::not_found) {
    faults->push_back("the scripts folder " + settings.scriptsFolder + " does not exist");
  } else if (scripts != fs::file_type::directory) {
    faults->push_back("the scripts folder " + settings.scriptsFolder + " is not a folder");
  }
  const fs::file_type data = KindOf(settings.dataFolder);
  if (data != fs::file_type::not_found && data != fs::file_type::directory) {
    faults->push_back("the data folder " + settings.dataFolder + " is not a folder");
  }
}

}  // namespace

std::vector<std::string> CheckStartFiles(const ServerSettings& settings) {
  std::vector<std::string> faults;
  CheckBanFile(settings.banFile, &faults);
  if (!settings.logFile.empty()) CheckLog(settings.logFile, &faults);
  if (!settings.scriptsFolder.empty()) CheckGameModeFolders(settings, &faults);
  return faults;
}

}  // namespace orv::server
