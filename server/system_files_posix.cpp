#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "server/system_files.h"

namespace orv::server {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr char kNewSuffix[] = ".new";

bool Fail(const std::string& what, std::string* error) {
  *error = what + " (" + SystemErrorText() + ")";
  return false;
}

bool WriteAll(int fd, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error) {
  const std::string fresh = path + kNewSuffix;
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail("cannot create " + fresh, error);
  if (!WriteAll(fd, contents) || fsync(fd) != 0) {
    const std::string reason = SystemErrorText();
    close(fd);
    unlink(fresh.c_str());
    *error = "cannot write " + fresh + " (" + reason + ")";
    return false;
  }
  if (close(fd) != 0) return Fail("cannot write " + fresh, error);
  if (rename(fresh.c_str(), path.c_str()) != 0) return Fail("cannot rename " + fresh + " to " + path, error);
  // The rename itself lasts only once the folder is on the disk too.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

std::string SystemErrorText() { return strerror(errno); }

}  // namespace orv::server
