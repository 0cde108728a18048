// The files and folders the server's settings name, checked as the start
// needs them, so that --check-config and the start judge alike: a setting
// that --check-config calls good does not stop the start.
//
// Threading: pure functions (they look at the file system).
#pragma once

#include <string>
#include <vector>

#include "server/server.h"

namespace orv::server {

// One line per fault, without a line end; empty when the start would find
// every file it needs:
// - the ban file, when it exists, is a regular file that can be read; when it
//   does not, its folder exists (the first ban creates it there);
// - the moderation log (--log) can be opened for appending: an existing
//   regular file or device, or a new file in a folder that exists and can be
//   written. A log created only to be checked is removed again, so the check
//   leaves the file system as it found it;
// - with game modes (--scripts), their folder exists, and the data folder
//   is one or does not exist yet (the game modes create it).
// The configuration file itself is checked as it is read (config_file.h).
std::vector<std::string> CheckStartFiles(const ServerSettings& settings);

}  // namespace orv::server
