// What the server needs of the file system beyond the C library: replacing a
// file so that a crash leaves either the old or the new one whole, and the
// system's text for the last failure.
//
// Threading: ReplaceFileWhole may run on any thread; SystemErrorText reads
// the calling thread's last error.
#pragma once

#include <string>

namespace orv::server {

// Writes `contents` to PATH.new, flushes it to the disk, then renames it over
// `path` (and, where the system needs it, flushes the folder). A crash or
// kill at any moment leaves `path` as it was or with all of `contents`. False
// with *error set to the step and the system's reason on failure.
bool ReplaceFileWhole(const std::string& path, const std::string& contents, std::string* error);

// The system's text for the last failed call of this thread (errno, or the
// last Windows or socket error): "Address already in use".
std::string SystemErrorText();

}  // namespace orv::server
