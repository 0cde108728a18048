/*
 * The POSIX side of the file helpers. ReadRegularFile opens the path without blocking, uses fstat
 * to check that it is a regular file no larger than maxBytes, then reads it in chunks.
 * ReplaceFileWhole writes a sibling ".new" file, fsyncs it, renames it over the target and fsyncs
 * the folder. Each failure becomes one line through Fail, which appends strerror(errno), so it has
 * to run before any other call can change errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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
    // A write that returns zero for a non-empty request also counts as a failure, so the loop
    // cannot spin without making progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Examples: "conf/bans.txt" gives "conf", "/bans.txt" gives "/", and "bans.txt" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a file that is not a regular one is, for the line that refuses it.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return " (a folder)";
  if (S_ISFIFO(mode)) return " (a FIFO)";
  if (S_ISSOCK(mode)) return " (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return " (a device)";
  return "";
}

// Reads to the end, refusing more than maxBytes (the file may grow while it is read).
bool ReadAll(int fd, std::size_t maxBytes, std::string* contents) {
  constexpr std::size_t kChunkBytes = 1 << 16;
  std::string read;
  char chunk[kChunkBytes];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // The limit is checked again here because fstat only saw the size at open. Setting EFBIG makes
    // the caller's Fail line report the file as too large.
    if (read.size() + static_cast<std::size_t>(n) > maxBytes) {
      errno = EFBIG;
      return false;
    }
    read.append(chunk, static_cast<std::size_t>(n));
  }
  *contents = std::move(read);
  return true;
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* contents, std::string* error) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FileRead::kMissing;
    Fail(path + ": cannot be read", error);
    return FileRead::kFailed;
  }
  struct stat info {};
  bool good = false;
  // Every branch below leaves the descriptor open so that the single close after them releases it
  // on each path.
  if (fstat(fd, &info) != 0) {
    Fail(path + ": cannot be read", error);
  } else if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file" + KindOf(info.st_mode);
  } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    *error = path + ": over " + std::to_string(maxBytes) + " bytes";
  } else if (!ReadAll(fd, maxBytes, contents)) {
    Fail(path + ": cannot be read", error);
  } else {
    good = true;
  }
  close(fd);
  return good ? FileRead::kRead : FileRead::kFailed;
}

bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error) {
  const std::string fresh = path + kNewSuffix;
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail("cannot create " + fresh, error);
  if (!WriteAll(fd, contents) || fsync(fd) != 0) {
    // The reason is captured before close and unlink, which could overwrite errno.
    const std::string reason = SystemErrorText();
    close(fd);
    // The partial ".new" file is removed so that only the untouched original remains.
    unlink(fresh.c_str());
    *error = "cannot write " + fresh + " (" + reason + ")";
    return false;
  }
  if (close(fd) != 0) return Fail("cannot write " + fresh, error);
  // rename replaces an existing target atomically, so a reader sees either the old file or the new
  // one.
  if (rename(fresh.c_str(), path.c_str()) != 0) return Fail("cannot rename " + fresh + " to " + path, error);
  // The rename itself lasts only once the folder is on the disk too.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened or synced, the call still succeeds, because the rename has
  // already taken place.
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

std::string SystemErrorText() { return strerror(errno); }

}  // namespace orv::server
