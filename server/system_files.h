// What the server needs of the file system beyond the C library: reading a
// file that must be a plain one, replacing a file so that a crash leaves
// either the old or the new one whole, and the system's text for the last
// failure.
//
// Threading: ReadRegularFile and ReplaceFileWhole may run on any thread;
// SystemErrorText reads the calling thread's last error.
#pragma once

#include <cstddef>
#include <string>

namespace orv::server {

enum class FileRead { kRead, kMissing, kFailed };

// Reads all of PATH into *contents. kMissing when there is no such file (or
// folder on its way). kFailed, with *error one line naming the path, when it
// cannot be read, is larger than maxBytes, or is anything but a regular file:
// a FIFO, a device or a folder is refused without waiting on it, so a writer
// that never comes cannot hold the caller up.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* contents, std::string* error);

// Writes `contents` to PATH.new, flushes it to the disk, then renames it over
// `path` (and, where the system needs it, flushes the folder). A crash or
// kill at any moment leaves `path` as it was or with all of `contents`. False
// with *error set to the step and the system's reason on failure.
bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error);

// The system's text for the last failed call of this thread (errno, or the
// last Windows or socket error): "Address already in use".
std::string SystemErrorText();

}  // namespace orv::server
