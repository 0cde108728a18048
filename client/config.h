// The "mp.ini" reader: three lines, "Port=%d", "ServerIP=%s", "PlayerName=%s",
// in that order, each matched from its first character, case-sensitively.
//
// Failures: a line that does not match keeps its field as it was. A missing
// file, or one with fewer than three lines, keeps the fields it did not reach
// and logs one WARN line that names the file. A host or name longer than its
// field is cut to it. Lines longer than kConfigLineChars are read in parts,
// the next part taking the next line's turn.
// Threading: the script thread, before any network thread exists.
#pragma once

#include <cstdio>

#include "client/client_state.h"

namespace orv::client {

constexpr char kConfigFileName[] = "mp.ini";
constexpr int kConfigLineChars = 127;

// Reads the lines of an open file into *config; returns the number of lines
// read (0 to 3).
int ReadConfigLines(std::FILE* file, ClientConfig* config);
enum class ConfigResult { Read, Short, Unreadable };
// The line shown on screen for a file that was not read in full; null for Read.
const char* ConfigProblemText(ConfigResult result);
// Opens `path` (relative to the current directory), reads it and logs the
// host and the name as INFO lines.
ConfigResult ReadConfigFile(const char* path, ClientConfig* config);

}  // namespace orv::client
